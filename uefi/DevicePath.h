// SPDX-License-Identifier: MIT
//
// Device path node layouts by type and subtype. Every node is byte-packed and
// starts with the 4-byte EFI_DEVICE_PATH_PROTOCOL header; the offsets in the
// static_asserts are those the text conversion and the matchers read.
// Variable-length tails (strings, address lists) follow the fixed part and are
// not members: a node's Length tells how far they go.
#pragma once

#include "uefi/Base.h"
#include "uefi/DevicePathNode.h"
#include "uefi/Guid.h"

// Node types.
#define HARDWARE_DEVICE_PATH  0x01
#define ACPI_DEVICE_PATH      0x02
#define MESSAGING_DEVICE_PATH 0x03
#define MEDIA_DEVICE_PATH     0x04
#define BBS_DEVICE_PATH       0x05

// Hardware subtypes.
#define HW_PCI_DP        0x01
// Subtype numbers are reused between types: 0x01 is a PCI node under type 1, ACPI under 2, ATAPI
// under 3, a hard drive under 4 and BBS under 5. Code must therefore test Type and SubType
// together before it casts a node to one of the structs below.
#define HW_PCCARD_DP     0x02
#define HW_MEMMAP_DP     0x03
#define HW_VENDOR_DP     0x04
#define HW_CONTROLLER_DP 0x05
#define HW_BMC_DP        0x06

// ACPI subtypes.
#define ACPI_DP          0x01
#define ACPI_EXTENDED_DP 0x02
#define ACPI_ADR_DP      0x03
#define ACPI_NVDIMM_DP   0x04

// Messaging subtypes.
#define MSG_ATAPI_DP               0x01
#define MSG_SCSI_DP                0x02
#define MSG_FIBRECHANNEL_DP        0x03
#define MSG_1394_DP                0x04
#define MSG_USB_DP                 0x05
#define MSG_I2O_DP                 0x06
// The numbers 0x07 and 0x08 have no name in this list, so a table indexed by messaging subtype
// needs entries for the gap.
#define MSG_INFINIBAND_DP          0x09
#define MSG_VENDOR_DP              0x0A
#define MSG_MAC_ADDR_DP            0x0B
#define MSG_IPv4_DP                0x0C
#define MSG_IPv6_DP                0x0D
#define MSG_UART_DP                0x0E
#define MSG_USB_CLASS_DP           0x0F
#define MSG_USB_WWID_DP            0x10
#define MSG_DEVICE_LOGICAL_UNIT_DP 0x11
#define MSG_SATA_DP                0x12
#define MSG_ISCSI_DP               0x13
#define MSG_VLAN_DP                0x14
#define MSG_FIBRECHANNELEX_DP      0x15
#define MSG_SASEX_DP               0x16
#define MSG_NVME_NAMESPACE_DP      0x17
#define MSG_URI_DP                 0x18
#define MSG_UFS_DP                 0x19
#define MSG_SD_DP                  0x1A
#define MSG_BLUETOOTH_DP           0x1B
#define MSG_WIFI_DP                0x1C
#define MSG_EMMC_DP                0x1D
#define MSG_BLUETOOTH_LE_DP        0x1E
#define MSG_DNS_DP                 0x1F

// Media subtypes.
#define MEDIA_HARDDRIVE_DP             0x01
#define MEDIA_CDROM_DP                 0x02
#define MEDIA_VENDOR_DP                0x03
#define MEDIA_FILEPATH_DP              0x04
#define MEDIA_PROTOCOL_DP              0x05
#define MEDIA_PIWG_FW_FILE_DP          0x06
#define MEDIA_PIWG_FW_VOL_DP           0x07
#define MEDIA_RELATIVE_OFFSET_RANGE_DP 0x08
#define MEDIA_RAM_DISK_DP              0x09

// BBS subtype.
#define BBS_BBS_DP 0x01

// Compressed EISA identifiers: the low 16 bits hold the three-letter vendor
// ("PNP" = 0x41D0), the high 16 bits the product number.
#define PNP_EISA_ID_CONST  0x41D0U
// Name is not masked, so it has to fit in 16 bits or it would spill into the product number. The
// shift is done in the type of Num, which is why EISA_PNP_ID casts to UINT32 first: a plain int of
// 0x8000 or more would be shifted into the sign bit.
#define EISA_ID(Name, Num) ((UINT32)((Name) | ((Num) << 16)))
// EISA_PNP_ID(0x0A03) gives 0x0A030000 | 0x41D0 = 0x0A0341D0.
#define EISA_PNP_ID(PnpId) EISA_ID(PNP_EISA_ID_CONST, (UINT32)(PnpId))
// The cast comes before the shift so that a signed argument cannot drag sign bits into the result:
// 0x0A0341D0 gives 0x0A03. The vendor half is dropped, so check it separately when it matters.
#define EISA_ID_TO_NUM(Id) ((UINT32)(Id) >> 16)
// Selects the vendor half: (Id & PNP_EISA_ID_MASK) == PNP_EISA_ID_CONST tells whether an
// identifier is a PNP one, as it is for 0x0A0341D0.
#define PNP_EISA_ID_MASK   0xFFFFU

#pragma pack(push, 1)

//
// Hardware nodes (type 1)
//

struct PCI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // The function comes before the device, the reverse of the usual device.function notation, so
  // code that prints or fills the node must not go by position.
  UINT8 Function;
  UINT8 Device;
};

struct PCCARD_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 FunctionNumber;
};

struct MEMMAP_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 MemoryType;
  // Offset 8 is aligned only relative to the node. Nodes follow one another without padding and
  // some have odd lengths, so a node can begin at any address. Read the field through the packed
  // struct or copy it out; a plain UINT64 pointer to it loses the knowledge that it may be
  // unaligned.
  EFI_PHYSICAL_ADDRESS StartingAddress;
  EFI_PHYSICAL_ADDRESS EndingAddress;
};

// Hardware, messaging and media vendor nodes share this layout; vendor data
// of (Length - 20) bytes may follow.
struct VENDOR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // The GUID decides what the bytes from offset 20 mean. Compare it, and check Length, before
  // treating the node as one of the longer layouts that start the same way, such as the UART flow
  // control or SAS node.
  EFI_GUID Guid;
};

struct CONTROLLER_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ControllerNumber;
};

#define BMC_INTERFACE_TYPE_UNKNOWN 0x00
#define BMC_INTERFACE_TYPE_KCS     0x01
#define BMC_INTERFACE_TYPE_SMIC    0x02
#define BMC_INTERFACE_TYPE_BT      0x03

struct BMC_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 InterfaceType;
  // The single InterfaceType byte leaves the address at offset 5. Declaring it as bytes makes
  // readers copy all eight out into an integer instead of loading them directly.
  UINT8 BaseAddress[8]; // u64, unaligned
};

//
// ACPI nodes (type 2)
//

struct ACPI_HID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // A compressed EISA identifier in the form EISA_PNP_ID builds, so a PNP device can be matched by
  // comparing the whole 32-bit value.
  UINT32 HID;
  UINT32 UID;
};

// Followed by three zero-terminated ASCII strings: HIDSTR, UIDSTR, CIDSTR.
struct ACPI_EXTENDED_HID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
  // The strings start right after this field, at offset 16. An empty string still takes its
  // terminator, so a node with three empty strings is 19 bytes long. UIDSTR and CIDSTR have no
  // fixed offset: they are found by walking past the strings before them, and that walk has to
  // stop at Length.
  UINT32 CID;
};

// Followed by (Length - 8) / 4 further u32 addresses.
struct ACPI_ADR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // The first address is part of the fixed layout, so a node always has room for one. With a
  // Length of 16 there are (16 - 8) / 4 = 2 more, three in all.
  UINT32 ADR;
};

//
// Messaging nodes (type 3)
//

struct ATAPI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 PrimarySecondary; // 0 primary, 1 secondary
  UINT8 SlaveMaster;      // 0 master, 1 slave
  UINT16 Lun;
};

struct SCSI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 Pun;
  UINT16 Lun;
};

struct FIBRECHANNEL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Takes up offsets 4 to 7 so that WWN lands at offset 8.
  UINT32 Reserved;
  UINT64 WWN;
  UINT64 Lun;
};

struct FIBRECHANNELEX_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  // Same offsets as in FIBRECHANNEL_DEVICE_PATH, but WWN and Lun are byte arrays here. Their order
  // is the order in memory; loading them as a UINT64 on a little-endian machine would turn the
  // printed digits around.
  UINT8 WWN[8];
  UINT8 Lun[8];
};

struct F1394_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  // Despite its name this is a 64-bit integer, not a 16-byte EFI_GUID, so the GUID helpers do not
  // apply to it.
  UINT64 Guid;
};

struct USB_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 ParentPortNumber;
  UINT8 InterfaceNumber;
};

struct USB_CLASS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // By the UEFI convention 0xFFFF in VendorId or ProductId matches any value, so a matcher cannot
  // simply compare these fields for equality.
  UINT16 VendorId;
  UINT16 ProductId;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
};

// Followed by the UCS-2 serial number, (Length - 10) / 2 characters, not
// necessarily zero-terminated.
struct USB_WWID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Two bytes wide, unlike the one-byte InterfaceNumber of USB_DEVICE_PATH. The serial number
  // begins at offset 10, so a Length of 26 means (26 - 10) / 2 = 8 characters, and a reader must
  // stop at that count instead of looking for a terminator.
  UINT16 InterfaceNumber;
  UINT16 VendorId;
  UINT16 ProductId;
};

struct DEVICE_LOGICAL_UNIT_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Lun;
};

// Bit 15 of PortMultiplierPortNumber, set when the drive hangs directly on the controller port. It
// is a mask to test with &, since other bits may be set too, as in 0xFFFF.
#define SATA_HBA_DIRECT_CONNECT_FLAG 0x8000

struct SATA_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 HBAPortNumber;
  UINT16 PortMultiplierPortNumber;
  UINT16 Lun;
};

struct I2O_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Tid;
};

struct INFINIBAND_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ResourceFlags;
  // A 16-byte identifier kept as raw bytes. It fills offsets 8 to 23, which puts the three 64-bit
  // fields at 24, 32 and 40.
  UINT8 PortGid[16];
  UINT64 ServiceId;
  UINT64 TargetPortId;
  UINT64 DeviceId;
};

// Network addresses as device path nodes store them.
struct EFI_MAC_ADDRESS {
  // Sized for the longest hardware address, whatever the interface type. With a 6-byte Ethernet
  // address the other 26 bytes are still present in the node, so IfType stays at offset 36.
  UINT8 Addr[32];
};
struct EFI_IPv4_ADDRESS {
  UINT8 Addr[4];
};
struct EFI_IPv6_ADDRESS {
  UINT8 Addr[16];
};
union EFI_IP_ADDRESS {
  // The union takes 16 bytes even when it holds an IPv4 address, which uses just the first four.
  // Arrays of it therefore have a fixed stride for both families.
  UINT32 Addr[4];
  EFI_IPv4_ADDRESS v4;
  EFI_IPv6_ADDRESS v6;
};

struct MAC_ADDR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_MAC_ADDRESS MacAddress;
  UINT8 IfType; // 0 or 1: a 6-byte Ethernet address
};

struct IPv4_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_IPv4_ADDRESS LocalIpAddress;
  EFI_IPv4_ADDRESS RemoteIpAddress;
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT16 Protocol;
  // Has to be one byte wide: the gateway follows at offset 19, and a wider BOOLEAN would shift
  // both remaining addresses.
  BOOLEAN StaticIpAddress;
  // A node with a Length of 19 ends just before this field. Compare Length with the full 27 bytes
  // before reading the gateway or the mask, or the read runs into the next node.
  EFI_IPv4_ADDRESS GatewayIpAddress;
  EFI_IPv4_ADDRESS SubnetMask;
};

struct IPv6_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_IPv6_ADDRESS LocalIpAddress;
  EFI_IPv6_ADDRESS RemoteIpAddress;
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT16 Protocol;
  UINT8 IpAddressOrigin; // 0 static, 1 stateless, 2 stateful
  // IPv6 gives the prefix as a bit count where the IPv4 node stores a full mask, so the two nodes
  // cannot share the code that handles their tails.
  UINT8 PrefixLength;
  EFI_IPv6_ADDRESS GatewayIpAddress;
};

struct UART_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Fills offsets 4 to 7 so that BaudRate lands at offset 8.
  UINT32 Reserved;
  UINT64 BaudRate;
  UINT8 DataBits;
  UINT8 Parity;
  UINT8 StopBits;
};

// A messaging vendor node with the UART flow control GUID.
#define UART_FLOW_CONTROL_HARDWARE 0x00000001U
// These values are separate bits of FlowControlMap and are tested with &, not by comparing the
// whole field.
#define UART_FLOW_CONTROL_XON_XOFF 0x00000002U

struct UART_FLOW_CONTROL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
  // Sits directly after the vendor part, at offset 20. The node has the type and subtype of any
  // messaging vendor node, so only the GUID and a Length of at least 24 show that this field
  // exists.
  UINT32 FlowControlMap;
};

// A messaging vendor node with the SAS GUID.
struct SAS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
  // Follows the GUID at offset 20 and brings SasAddress to offset 24. A messaging vendor node of
  // only 20 bytes does not reach this far, so check Length as well as the GUID.
  UINT32 Reserved;
  UINT64 SasAddress;
  UINT64 Lun;
  UINT16 DeviceTopology;
  UINT16 RelativeTargetPort;
};

struct SASEX_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // This form has its own subtype, MSG_SASEX_DP, and needs no GUID, which makes it 24 bytes
  // against 44 for the SAS vendor node. The address and Lun are byte arrays in memory order,
  // whereas SAS_DEVICE_PATH holds them as integers.
  UINT8 SasAddress[8];
  UINT8 Lun[8];
  UINT16 DeviceTopology;
  UINT16 RelativeTargetPort;
};

// The login options are bits combined in LoginOption: 0x0002 | 0x0008 = 0x000A asks for both the
// header and the data digest.
#define ISCSI_LOGIN_OPTION_HEADER_DIGEST_CRC32C 0x0002
#define ISCSI_LOGIN_OPTION_DATA_DIGEST_CRC32C   0x0008
#define ISCSI_LOGIN_OPTION_AUTHMETHOD_NON       0x0800
#define ISCSI_LOGIN_OPTION_CHAP_UNI             0x1000

// Followed by the ASCII target name up to the end of the node.
struct ISCSI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 NetworkProtocol; // 0 = TCP
  UINT16 LoginOption;
  UINT8 Lun[8];
  // The target name starts at offset 18, directly after this field, and its size is Length - 18: a
  // Length of 50 leaves 32 characters. Nothing in the layout promises a terminator, so bound the
  // copy by that size.
  UINT16 TargetPortalGroupTag;
};

struct VLAN_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 VlanId;
};

struct NVME_NAMESPACE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 NamespaceId;
  // Eight bytes, despite a name that suggests a 16-byte UUID.
  UINT64 NamespaceUuid; // IEEE EUI-64
};

// Followed by the URI bytes up to the end of the node.
struct URI_DEVICE_PATH {
  // The header is the whole fixed part, so the URI is Length - 4 bytes long and a Length of 4
  // means an empty URI.
  EFI_DEVICE_PATH_PROTOCOL Header;
};

struct UFS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Pun;
  UINT8 Lun;
};

struct SD_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SlotNumber;
};

struct EMMC_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // The layout equals that of SD_DEVICE_PATH; only the subtype, 0x1D against 0x1A, tells the two
  // apart.
  UINT8 SlotNumber;
};

struct BLUETOOTH_ADDRESS {
  UINT8 Address[6];
};

struct BLUETOOTH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  BLUETOOTH_ADDRESS BD_ADDR;
};

struct BLUETOOTH_LE_ADDRESS {
  UINT8 Address[6];
  // This extra byte makes the address 7 bytes and the node 11, against 10 for
  // BLUETOOTH_DEVICE_PATH. Two LE addresses are the same only if the type matches as well.
  UINT8 Type;
};

struct BLUETOOTH_LE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  BLUETOOTH_LE_ADDRESS Address;
};

struct WIFI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // The field always takes 32 bytes. The name ends at the first zero byte or, for one that fills
  // the field, after 32 bytes, so string functions need that limit.
  UINT8 SSId[32]; // not necessarily zero-terminated
};

// Followed by (Length - 5) / 16 EFI_IP_ADDRESS entries.
struct DNS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Selects the v4 or v6 member for the entries that follow. It does not change their size: a
  // Length of 37 holds (37 - 5) / 16 = 2 addresses in either case.
  UINT8 IsIPv6;
};

//
// Media nodes (type 4)
//

#define MBR_TYPE_PCAT                       0x01
#define MBR_TYPE_EFI_PARTITION_TABLE_HEADER 0x02
#define NO_DISK_SIGNATURE                   0x00
// SignatureType values say how to read Signature, while the MBR_TYPE values above describe the
// partition table format. Both sets use 0x01 and 0x02, so mixing them up would not be caught by
// the compiler.
#define SIGNATURE_TYPE_MBR                  0x01
#define SIGNATURE_TYPE_GUID                 0x02

struct HARDDRIVE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 PartitionNumber;
  // Start and size are counted in logical blocks, not bytes, so they depend on the block size of
  // the disk.
  UINT64 PartitionStart;
  UINT64 PartitionSize;
  // Look at SignatureType before using these bytes: for SIGNATURE_TYPE_MBR compare just the first
  // 4, for SIGNATURE_TYPE_GUID all 16, and for NO_DISK_SIGNATURE they identify nothing.
  UINT8 Signature[16]; // the MBR signature in the first 4 bytes, or the GPT partition GUID
  UINT8 MBRType;
  UINT8 SignatureType;
};

struct CDROM_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 BootEntry;
  UINT64 PartitionStart;
  UINT64 PartitionSize;
};

// Followed by the zero-terminated UCS-2 path name.
struct FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // One element stands in for a string of any length, which makes sizeof the struct 6 although the
  // fixed part is 4 bytes.
  CHAR16 PathName[1];
};
// Use this in place of sizeof when computing a node's length, or the node comes out one character
// too long. A name of two characters plus terminator needs 4 + 3 * 2 = 10 bytes.
#define SIZE_OF_FILEPATH_DEVICE_PATH OFFSET_OF(FILEPATH_DEVICE_PATH, PathName)

struct MEDIA_PROTOCOL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Protocol;
};

struct MEDIA_FW_VOL_FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // The protocol, firmware file and firmware volume nodes all have one GUID at offset 4. The
  // subtype alone says what that GUID names, so it must be checked first.
  EFI_GUID FvFileName;
};

struct MEDIA_FW_VOL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvName;
};

struct MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Fills offsets 4 to 7 so that the two 64-bit offsets land at 8 and 16.
  UINT32 Reserved;
  UINT64 StartingOffset;
  UINT64 EndingOffset;
};

struct MEDIA_RAM_DISK_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // The low half comes first, as on any little-endian machine: the address is StartingAddr[0] |
  // ((UINT64)StartingAddr[1] << 32). Without the cast the shift would be done in 32 bits.
  UINT32 StartingAddr[2]; // u64, unaligned
  UINT32 EndingAddr[2];   // u64, unaligned
  // One of the RAM disk type GUIDs defined below. It sits at offset 20, after the addresses, so
  // this node cannot be read through VENDOR_DEVICE_PATH.
  EFI_GUID TypeGuid;
  UINT16 Instance;
};

//
// BBS nodes (type 5)
//

#define BBS_TYPE_FLOPPY           0x01
#define BBS_TYPE_HARDDRIVE        0x02
#define BBS_TYPE_CDROM            0x03
#define BBS_TYPE_PCMCIA           0x04
#define BBS_TYPE_USB              0x05
#define BBS_TYPE_EMBEDDED_NETWORK 0x06
// The values jump from 0x06 to 0x80 and 0xFF, so a name lookup needs a switch or a range check
// rather than a short array indexed by type.
#define BBS_TYPE_BEV              0x80
#define BBS_TYPE_UNKNOWN          0xFF

// Followed by the zero-terminated ASCII description.
struct BBS_BBS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 DeviceType;
  // The description starts at offset 8. It is left out of the struct so that sizeof gives exactly
  // the fixed part; an empty description still adds its terminator, for a total of 9 bytes.
  UINT16 StatusFlag;
  // CHAR8 String[];
};

#pragma pack(pop)

//
// Vendor GUIDs that give a vendor node its meaning.
//

// Messaging vendor nodes of terminal types.
#define EFI_PC_ANSI_GUID                                                                           \
  EFI_GUID_VALUE(0xE0C14753, 0xF9BE, 0x11D2, 0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D)
#define EFI_VT_100_GUID                                                                            \
  EFI_GUID_VALUE(0xDFA66065, 0xB419, 0x11D3, 0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D)
#define EFI_VT_100_PLUS_GUID                                                                       \
  EFI_GUID_VALUE(0x7BAEC70B, 0x57E0, 0x4C76, 0x8E, 0x87, 0x2F, 0x9E, 0x28, 0x08, 0x83, 0x43)
#define EFI_VT_UTF8_GUID                                                                           \
  EFI_GUID_VALUE(0xAD15A0D6, 0x8BEC, 0x4ACF, 0xA0, 0x73, 0xD0, 0x1D, 0xE7, 0x7E, 0x2D, 0x88)
// Marks a messaging vendor node that can be read as UART_FLOW_CONTROL_DEVICE_PATH.
#define DEVICE_PATH_MESSAGING_UART_FLOW_CONTROL                                                    \
  EFI_GUID_VALUE(0x37499A9D, 0x542F, 0x4C89, 0xA0, 0x26, 0x35, 0xDA, 0x14, 0x20, 0x94, 0xE4)
// Marks a messaging vendor node that can be read as SAS_DEVICE_PATH.
#define EFI_SAS_DEVICE_PATH_GUID                                                                   \
  EFI_GUID_VALUE(0xD487DDB4, 0x008B, 0x11D9, 0xAF, 0xDC, 0x00, 0x10, 0x83, 0xFF, 0xCA, 0x4D)
#define EFI_DEBUGPORT_PROTOCOL_GUID                                                                \
  EFI_GUID_VALUE(0xEBA4E8D2, 0x3858, 0x41EC, 0xA2, 0x81, 0x26, 0x47, 0xBA, 0x96, 0x60, 0xD0)

// RAM disk type GUIDs.
#define EFI_VIRTUAL_DISK_GUID                                                                      \
  EFI_GUID_VALUE(0x77AB535A, 0x45FC, 0x624B, 0x55, 0x60, 0xF7, 0xB2, 0x81, 0xD1, 0xF9, 0x6E)
#define EFI_VIRTUAL_CD_GUID                                                                        \
  EFI_GUID_VALUE(0x3D5ABD30, 0x4175, 0x87CE, 0x6D, 0x64, 0xD2, 0xAD, 0xE5, 0x23, 0xC4, 0xBB)
#define EFI_PERSISTENT_VIRTUAL_DISK_GUID                                                           \
  EFI_GUID_VALUE(0x5CEA02C9, 0x4D07, 0x69D3, 0x26, 0x9F, 0x44, 0x96, 0xFB, 0xE0, 0x96, 0xF9)
#define EFI_PERSISTENT_VIRTUAL_CD_GUID                                                             \
  EFI_GUID_VALUE(0x08018188, 0x42CD, 0xBB48, 0x10, 0x0F, 0x53, 0x87, 0xD5, 0x3D, 0xED, 0x3D)

// The device path protocol itself, installed on every device handle.
#define EFI_DEVICE_PATH_PROTOCOL_GUID                                                              \
  EFI_GUID_VALUE(0x09576E91, 0x6D3F, 0x11D2, 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B)
// Installed on the handle of a loaded image rather than of a device; it gives the path the image
// was loaded from.
#define EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID                                                 \
  EFI_GUID_VALUE(0xBC62157E, 0x3E33, 0x4FEC, 0x99, 0x20, 0x2D, 0x3B, 0x36, 0xD7, 0x50, 0xDF)

//
// Layouts: the byte offsets every reader of these nodes relies on.
//
static_assert(sizeof(PCI_DEVICE_PATH) == 6 && OFFSET_OF(PCI_DEVICE_PATH, Function) == 4 &&
                  OFFSET_OF(PCI_DEVICE_PATH, Device) == 5,
              "PCI node");
// An odd size such as this one is why the node after it may start at an odd address.
static_assert(sizeof(PCCARD_DEVICE_PATH) == 5, "PC Card node");
static_assert(sizeof(MEMMAP_DEVICE_PATH) == 24 &&
                  OFFSET_OF(MEMMAP_DEVICE_PATH, StartingAddress) == 8 &&
                  OFFSET_OF(MEMMAP_DEVICE_PATH, EndingAddress) == 16,
              "memory mapped node");
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20 && OFFSET_OF(VENDOR_DEVICE_PATH, Guid) == 4,
              "vendor node");
static_assert(sizeof(CONTROLLER_DEVICE_PATH) == 8, "controller node");
static_assert(sizeof(BMC_DEVICE_PATH) == 13 && OFFSET_OF(BMC_DEVICE_PATH, BaseAddress) == 5,
              "BMC node");
static_assert(sizeof(ACPI_HID_DEVICE_PATH) == 12 && OFFSET_OF(ACPI_HID_DEVICE_PATH, UID) == 8,
              "ACPI node");
static_assert(sizeof(ACPI_EXTENDED_HID_DEVICE_PATH) == 16 &&
                  OFFSET_OF(ACPI_EXTENDED_HID_DEVICE_PATH, CID) == 12,
              "expanded ACPI node");
static_assert(sizeof(ACPI_ADR_DEVICE_PATH) == 8, "ACPI _ADR node");
static_assert(sizeof(ATAPI_DEVICE_PATH) == 8 && OFFSET_OF(ATAPI_DEVICE_PATH, Lun) == 6,
              "ATAPI node");
static_assert(sizeof(SCSI_DEVICE_PATH) == 8 && OFFSET_OF(SCSI_DEVICE_PATH, Lun) == 6, "SCSI node");
static_assert(sizeof(FIBRECHANNEL_DEVICE_PATH) == 24 &&
                  OFFSET_OF(FIBRECHANNEL_DEVICE_PATH, WWN) == 8 &&
                  OFFSET_OF(FIBRECHANNEL_DEVICE_PATH, Lun) == 16,
              "Fibre Channel node");
static_assert(sizeof(FIBRECHANNELEX_DEVICE_PATH) == 24 &&
                  OFFSET_OF(FIBRECHANNELEX_DEVICE_PATH, Lun) == 16,
              "Fibre Channel Ex node");
static_assert(sizeof(F1394_DEVICE_PATH) == 16 && OFFSET_OF(F1394_DEVICE_PATH, Guid) == 8,
              "1394 node");
static_assert(sizeof(USB_DEVICE_PATH) == 6 && OFFSET_OF(USB_DEVICE_PATH, InterfaceNumber) == 5,
              "USB node");
// The members add up to 4 + 2 + 2 + 3 = 11. Without the packing the 16-bit members would round the
// size up to 12, and this check would fail.
static_assert(sizeof(USB_CLASS_DEVICE_PATH) == 11 &&
                  OFFSET_OF(USB_CLASS_DEVICE_PATH, DeviceClass) == 8 &&
                  OFFSET_OF(USB_CLASS_DEVICE_PATH, DeviceProtocol) == 10,
              "USB class node");
static_assert(sizeof(USB_WWID_DEVICE_PATH) == 10 &&
                  OFFSET_OF(USB_WWID_DEVICE_PATH, VendorId) == 6 &&
                  OFFSET_OF(USB_WWID_DEVICE_PATH, ProductId) == 8,
              "USB WWID node");
static_assert(sizeof(DEVICE_LOGICAL_UNIT_DEVICE_PATH) == 5, "logical unit node");
static_assert(sizeof(SATA_DEVICE_PATH) == 10 && OFFSET_OF(SATA_DEVICE_PATH, Lun) == 8, "SATA node");
static_assert(sizeof(I2O_DEVICE_PATH) == 8, "I2O node");
static_assert(sizeof(INFINIBAND_DEVICE_PATH) == 48 &&
                  OFFSET_OF(INFINIBAND_DEVICE_PATH, PortGid) == 8 &&
                  OFFSET_OF(INFINIBAND_DEVICE_PATH, ServiceId) == 24 &&
                  OFFSET_OF(INFINIBAND_DEVICE_PATH, DeviceId) == 40,
              "InfiniBand node");
static_assert(sizeof(MAC_ADDR_DEVICE_PATH) == 37 && OFFSET_OF(MAC_ADDR_DEVICE_PATH, IfType) == 36,
              "MAC node");
// 4 + 4 + 4 + 2 + 2 + 2 + 1 + 4 + 4 = 27. The offsets around StaticIpAddress also pin the width of
// BOOLEAN to one byte.
static_assert(sizeof(IPv4_DEVICE_PATH) == 27 && OFFSET_OF(IPv4_DEVICE_PATH, RemoteIpAddress) == 8 &&
                  OFFSET_OF(IPv4_DEVICE_PATH, Protocol) == 16 &&
                  OFFSET_OF(IPv4_DEVICE_PATH, StaticIpAddress) == 18 &&
                  OFFSET_OF(IPv4_DEVICE_PATH, GatewayIpAddress) == 19 &&
                  OFFSET_OF(IPv4_DEVICE_PATH, SubnetMask) == 23,
              "IPv4 node");
static_assert(sizeof(IPv6_DEVICE_PATH) == 60 &&
                  OFFSET_OF(IPv6_DEVICE_PATH, RemoteIpAddress) == 20 &&
                  OFFSET_OF(IPv6_DEVICE_PATH, Protocol) == 40 &&
                  OFFSET_OF(IPv6_DEVICE_PATH, IpAddressOrigin) == 42 &&
                  OFFSET_OF(IPv6_DEVICE_PATH, PrefixLength) == 43 &&
                  OFFSET_OF(IPv6_DEVICE_PATH, GatewayIpAddress) == 44,
              "IPv6 node");
static_assert(sizeof(UART_DEVICE_PATH) == 19 && OFFSET_OF(UART_DEVICE_PATH, BaudRate) == 8 &&
                  OFFSET_OF(UART_DEVICE_PATH, StopBits) == 18,
              "UART node");
static_assert(sizeof(UART_FLOW_CONTROL_DEVICE_PATH) == 24 &&
                  OFFSET_OF(UART_FLOW_CONTROL_DEVICE_PATH, FlowControlMap) == 20,
              "UART flow control node");
// 4 + 16 + 4 + 8 + 8 + 2 + 2 = 44, which also relies on EFI_GUID being 16 bytes.
static_assert(sizeof(SAS_DEVICE_PATH) == 44 && OFFSET_OF(SAS_DEVICE_PATH, Reserved) == 20 &&
                  OFFSET_OF(SAS_DEVICE_PATH, SasAddress) == 24 &&
                  OFFSET_OF(SAS_DEVICE_PATH, Lun) == 32 &&
                  OFFSET_OF(SAS_DEVICE_PATH, DeviceTopology) == 40 &&
                  OFFSET_OF(SAS_DEVICE_PATH, RelativeTargetPort) == 42,
              "SAS node");
static_assert(sizeof(SASEX_DEVICE_PATH) == 24 && OFFSET_OF(SASEX_DEVICE_PATH, Lun) == 12 &&
                  OFFSET_OF(SASEX_DEVICE_PATH, DeviceTopology) == 20 &&
                  OFFSET_OF(SASEX_DEVICE_PATH, RelativeTargetPort) == 22,
              "SAS Ex node");
static_assert(sizeof(ISCSI_DEVICE_PATH) == 18 && OFFSET_OF(ISCSI_DEVICE_PATH, LoginOption) == 6 &&
                  OFFSET_OF(ISCSI_DEVICE_PATH, Lun) == 8 &&
                  OFFSET_OF(ISCSI_DEVICE_PATH, TargetPortalGroupTag) == 16,
              "iSCSI node");
static_assert(sizeof(VLAN_DEVICE_PATH) == 6, "VLAN node");
static_assert(sizeof(NVME_NAMESPACE_DEVICE_PATH) == 16 &&
                  OFFSET_OF(NVME_NAMESPACE_DEVICE_PATH, NamespaceUuid) == 8,
              "NVMe node");
static_assert(sizeof(URI_DEVICE_PATH) == 4, "URI node");
static_assert(sizeof(UFS_DEVICE_PATH) == 6, "UFS node");
static_assert(sizeof(SD_DEVICE_PATH) == 5 && sizeof(EMMC_DEVICE_PATH) == 5, "SD and eMMC nodes");
static_assert(sizeof(BLUETOOTH_DEVICE_PATH) == 10, "Bluetooth node");
static_assert(sizeof(BLUETOOTH_LE_DEVICE_PATH) == 11, "Bluetooth LE node");
static_assert(sizeof(WIFI_DEVICE_PATH) == 36, "Wi-Fi node");
// The size of EFI_IP_ADDRESS is checked here too because it is the stride of the address list, the
// 16 in (Length - 5) / 16.
static_assert(sizeof(DNS_DEVICE_PATH) == 5 && sizeof(EFI_IP_ADDRESS) == 16, "DNS node");
// 4 + 4 + 8 + 8 + 16 + 1 + 1 = 42. With natural alignment the 64-bit fields would pad the struct
// to 48, so this catches a lost pack directive.
static_assert(sizeof(HARDDRIVE_DEVICE_PATH) == 42 &&
                  OFFSET_OF(HARDDRIVE_DEVICE_PATH, PartitionStart) == 8 &&
                  OFFSET_OF(HARDDRIVE_DEVICE_PATH, PartitionSize) == 16 &&
                  OFFSET_OF(HARDDRIVE_DEVICE_PATH, Signature) == 24 &&
                  OFFSET_OF(HARDDRIVE_DEVICE_PATH, MBRType) == 40 &&
                  OFFSET_OF(HARDDRIVE_DEVICE_PATH, SignatureType) == 41,
              "hard drive node");
static_assert(sizeof(CDROM_DEVICE_PATH) == 24 && OFFSET_OF(CDROM_DEVICE_PATH, PartitionStart) == 8,
              "CD-ROM node");
// Tests the offset of the name, not sizeof, which would count the one placeholder character.
static_assert(SIZE_OF_FILEPATH_DEVICE_PATH == 4, "file path node");
static_assert(sizeof(MEDIA_PROTOCOL_DEVICE_PATH) == 20, "media protocol node");
static_assert(sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) == 20 &&
                  sizeof(MEDIA_FW_VOL_DEVICE_PATH) == 20,
              "firmware file and volume nodes");
static_assert(sizeof(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH) == 24 &&
                  OFFSET_OF(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH, StartingOffset) == 8,
              "relative offset node");
// 4 + 8 + 8 + 16 + 2 = 38. EndingAddr at 12 is not a multiple of 8, which is why both addresses
// are split into 32-bit halves.
static_assert(sizeof(MEDIA_RAM_DISK_DEVICE_PATH) == 38 &&
                  OFFSET_OF(MEDIA_RAM_DISK_DEVICE_PATH, EndingAddr) == 12 &&
                  OFFSET_OF(MEDIA_RAM_DISK_DEVICE_PATH, TypeGuid) == 20 &&
                  OFFSET_OF(MEDIA_RAM_DISK_DEVICE_PATH, Instance) == 36,
              "RAM disk node");
static_assert(sizeof(BBS_BBS_DEVICE_PATH) == 8 && OFFSET_OF(BBS_BBS_DEVICE_PATH, StatusFlag) == 6,
              "BBS node");

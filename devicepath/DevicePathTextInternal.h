// SPDX-License-Identifier: MIT
//
// What the node text functions share: the growing text accumulator, bounded
// field readers over a node, and the functions of the node text table, one
// source file per node family.
#pragma once

#include "common/Format.h"
#include "devicepath/DevicePathUtilities.h"
#include "uefi/DevicePath.h"
#include "uefi/Uefi.h"

// The text built so far: Count characters (without the terminating zero) in
// a pool buffer of Capacity bytes. Starts all zero, with no buffer.
struct PATH_TEXT {
  CHAR16 *Buffer;
  UINTN Count;
  UINTN Capacity;
};

// Appends the text of Format (UCS-2) and its arguments; see AppendText.
VOID AppendTextArguments(IN OUT PATH_TEXT *Text, IN const CHAR16 *Format,
                         IN FORMAT_ARGUMENTS Arguments);

// Appends formatted text, growing the buffer when the text does not fit. An
// append that cannot grow the buffer is left out.
template <typename... T>
VOID AppendText(IN OUT PATH_TEXT *Text, IN const CHAR16 *Format, T... Arguments) {
  const UINT64 Slots[sizeof...(T) + 1] = {FormatDetail::ToSlot(Arguments)..., 0};
  AppendTextArguments(Text, Format, FORMAT_ARGUMENTS{Slots, sizeof...(T)});
}

// Appends Count bytes of Node from Offset as two hex digits each, the bytes
// past the node's end left out.
VOID AppendNodeHexBytes(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                        IN UINTN Offset, IN UINTN Count);

// The conversion hands each node function a private copy of the node that is
// followed by NODE_COPY_PADDING zero bytes, so a text field that runs to the
// node's end is always terminated. The field readers below read only inside
// the node: a field that lies (partly) past the node's Length reads as zero,
// a text field that starts past it reads as an empty string.
#define NODE_COPY_PADDING 4

inline UINTN NodeLength(IN const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return DevicePathNodeLength(Node);
}

inline UINT64 NodeUnsigned(IN const EFI_DEVICE_PATH_PROTOCOL *Node, IN UINTN Offset,
                           IN UINTN Width) {
  if (Offset + Width > NodeLength(Node)) {
    return 0;
  }
  const UINT8 *Bytes = (const UINT8 *)Node + Offset;
  UINT64 Value = 0;
  for (UINTN Index = Width; Index > 0; Index--) {
    Value = (Value << 8) | Bytes[Index - 1];
  }
  return Value;
}

inline UINT8 NodeU8(IN const EFI_DEVICE_PATH_PROTOCOL *Node, IN UINTN Offset) {
  return (UINT8)NodeUnsigned(Node, Offset, 1);
}
inline UINT16 NodeU16(IN const EFI_DEVICE_PATH_PROTOCOL *Node, IN UINTN Offset) {
  return (UINT16)NodeUnsigned(Node, Offset, 2);
}
inline UINT32 NodeU32(IN const EFI_DEVICE_PATH_PROTOCOL *Node, IN UINTN Offset) {
  return (UINT32)NodeUnsigned(Node, Offset, 4);
}
inline UINT64 NodeU64(IN const EFI_DEVICE_PATH_PROTOCOL *Node, IN UINTN Offset) {
  return NodeUnsigned(Node, Offset, 8);
}

// The GUID at Offset (all zero when it does not fit in the node).
inline EFI_GUID NodeGuid(IN const EFI_DEVICE_PATH_PROTOCOL *Node, IN UINTN Offset) {
  EFI_GUID Guid = {};
  if (Offset + sizeof(EFI_GUID) <= NodeLength(Node)) {
    Guid.Data1 = NodeU32(Node, Offset);
    Guid.Data2 = NodeU16(Node, Offset + 4);
    Guid.Data3 = NodeU16(Node, Offset + 6);
    for (UINTN Index = 0; Index < 8; Index++) {
      Guid.Data4[Index] = NodeU8(Node, Offset + 8 + Index);
    }
  }
  return Guid;
}

// The 8-bit text at Offset, ended by its own zero or by the padding after the
// node.
inline const CHAR8 *NodeAscii(IN const EFI_DEVICE_PATH_PROTOCOL *Node, IN UINTN Offset) {
  return Offset <= NodeLength(Node) ? (const CHAR8 *)Node + Offset : "";
}

// The UCS-2 text at Offset, ended like NodeAscii.
inline const CHAR16 *NodeUnicode(IN const EFI_DEVICE_PATH_PROTOCOL *Node, IN UINTN Offset) {
  return Offset <= NodeLength(Node) ? (const CHAR16 *)((const UINT8 *)Node + Offset) : u"";
}

// A node text function: appends the text of Node (the private copy) to Text.
typedef VOID (*DEVICE_PATH_TO_TEXT)(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                                    IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts);

struct DEVICE_PATH_TO_TEXT_ROW {
  UINT8 Type;
  UINT8 SubType;
  DEVICE_PATH_TO_TEXT ToText;
};

// The row of the node text table for Type and SubType (first match), or NULL
// when the node has no row and takes the fall-back form.
const DEVICE_PATH_TO_TEXT_ROW *FindDevicePathToTextRow(IN UINT8 Type, IN UINT8 SubType);

// The function of the row for the end-of-instance node; the conversion puts
// no "/" before its ",".
VOID EndInstanceToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                       IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts);

// The form of every node without a row: the type's name and the subtype,
// then the body bytes in hex.
VOID FallBackToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                    IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts);

// The generic vendor form "Ven<Kind>(GUID[,data])".
VOID VendorFormToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                      IN const CHAR16 *Kind);

// The SAS topology text from the topology word. WithTrailingComma selects the
// form of the SAS vendor node ("...,") over that of the SasEx node.
VOID AppendSasTopology(IN OUT PATH_TEXT *Text, IN UINT16 Topology, IN BOOLEAN WithTrailingComma);

// The 16 bytes at Offset in the IPv6 form (eight groups, no zero compression).
VOID AppendIpv6Address(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                       IN UINTN Offset);

// The 4 bytes at Offset as a dotted IPv4 address.
VOID AppendIpv4Address(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                       IN UINTN Offset);

// Node text functions, by family.
#define DECLARE_DEVICE_PATH_TO_TEXT(Name)                                                          \
  VOID Name(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,                       \
            IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts)

// Hardware (type 1).
DECLARE_DEVICE_PATH_TO_TEXT(PciToText);
DECLARE_DEVICE_PATH_TO_TEXT(PcCardToText);
DECLARE_DEVICE_PATH_TO_TEXT(MemoryMappedToText);
DECLARE_DEVICE_PATH_TO_TEXT(HardwareVendorToText);
DECLARE_DEVICE_PATH_TO_TEXT(ControllerToText);
DECLARE_DEVICE_PATH_TO_TEXT(BmcToText);
// ACPI (type 2).
DECLARE_DEVICE_PATH_TO_TEXT(AcpiToText);
DECLARE_DEVICE_PATH_TO_TEXT(AcpiExpandedToText);
DECLARE_DEVICE_PATH_TO_TEXT(AcpiAdrToText);
// Messaging (type 3): storage buses.
DECLARE_DEVICE_PATH_TO_TEXT(AtapiToText);
DECLARE_DEVICE_PATH_TO_TEXT(ScsiToText);
DECLARE_DEVICE_PATH_TO_TEXT(FibreToText);
DECLARE_DEVICE_PATH_TO_TEXT(FibreExToText);
DECLARE_DEVICE_PATH_TO_TEXT(SasExToText);
DECLARE_DEVICE_PATH_TO_TEXT(NvmeToText);
DECLARE_DEVICE_PATH_TO_TEXT(UfsToText);
DECLARE_DEVICE_PATH_TO_TEXT(SdToText);
DECLARE_DEVICE_PATH_TO_TEXT(EmmcToText);
DECLARE_DEVICE_PATH_TO_TEXT(I1394ToText);
DECLARE_DEVICE_PATH_TO_TEXT(SataToText);
DECLARE_DEVICE_PATH_TO_TEXT(I2oToText);
DECLARE_DEVICE_PATH_TO_TEXT(LogicalUnitToText);
DECLARE_DEVICE_PATH_TO_TEXT(UartToText);
// Messaging (type 3): USB.
DECLARE_DEVICE_PATH_TO_TEXT(UsbToText);
DECLARE_DEVICE_PATH_TO_TEXT(UsbWwidToText);
DECLARE_DEVICE_PATH_TO_TEXT(UsbClassToText);
// Messaging (type 3): network.
DECLARE_DEVICE_PATH_TO_TEXT(MacToText);
DECLARE_DEVICE_PATH_TO_TEXT(Ipv4ToText);
DECLARE_DEVICE_PATH_TO_TEXT(Ipv6ToText);
DECLARE_DEVICE_PATH_TO_TEXT(InfinibandToText);
DECLARE_DEVICE_PATH_TO_TEXT(IscsiToText);
DECLARE_DEVICE_PATH_TO_TEXT(VlanToText);
DECLARE_DEVICE_PATH_TO_TEXT(DnsToText);
DECLARE_DEVICE_PATH_TO_TEXT(UriToText);
DECLARE_DEVICE_PATH_TO_TEXT(BluetoothToText);
DECLARE_DEVICE_PATH_TO_TEXT(WifiToText);
DECLARE_DEVICE_PATH_TO_TEXT(BluetoothLeToText);
// Messaging (type 3): vendor, with its shortcuts.
DECLARE_DEVICE_PATH_TO_TEXT(MessagingVendorToText);
// Media (type 4).
DECLARE_DEVICE_PATH_TO_TEXT(HardDriveToText);
DECLARE_DEVICE_PATH_TO_TEXT(CdromToText);
DECLARE_DEVICE_PATH_TO_TEXT(MediaVendorToText);
DECLARE_DEVICE_PATH_TO_TEXT(MediaProtocolToText);
DECLARE_DEVICE_PATH_TO_TEXT(FilePathToText);
DECLARE_DEVICE_PATH_TO_TEXT(FirmwareVolumeToText);
DECLARE_DEVICE_PATH_TO_TEXT(FirmwareFileToText);
DECLARE_DEVICE_PATH_TO_TEXT(RelativeOffsetToText);
DECLARE_DEVICE_PATH_TO_TEXT(RamDiskToText);
// BIOS boot specification (type 5).
DECLARE_DEVICE_PATH_TO_TEXT(BbsToText);

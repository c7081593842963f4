// SPDX-License-Identifier: MIT
//
// Option names: "UEFI: " for UEFI options, then the most specific device
// name a builder finds, then the partition.
#include "bootselect/options/BbsDeviceTypes.h"
#include "bootselect/options/BootOptionNaming.h"
#include "bootselect/options/OptionDevices.h"
#include "common/ControllerName.h"
#include "common/Format.h"
#include "common/Hii.h"
#include "common/Memory.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "common/String.h"
#include "devicepath/DevicePathUtilities.h"
#include "uefi/Protocol/LoadFile.h"

// Builds the display name of a boot option and stores it as the option's Description.
// BuildOptionName is the entry point: it tries the builders in mNameBuilders until one returns a
// length above 0, then puts prefix, name and partition together in a work buffer. The helpers
// exchange lengths in characters without the terminator, and 0 means "no text", which hands the
// turn to the next builder. Fixed words come from the HII strings through GetBootOptionString,
// some with an English fallback.
static const EFI_GUID gLoadFileGuid = EFI_LOAD_FILE_PROTOCOL_GUID;
static const EFI_GUID gDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

// The partition string is fetched into 60 bytes.
#define PARTITION_TEXT_CAPACITY 30U
// A protocol or IP text ("HTTP ", "IPv6 ") is short.
#define NETWORK_TEXT_CAPACITY 32U
// Real-mode addresses end at the top of the first MiB plus the high area.
#define REAL_MODE_ADDRESS_LIMIT 0x110000U

// Appends Text at Buffer[Length] within Capacity characters; returns the new length.
static UINTN AppendText(IN OUT CHAR16 *Buffer, IN UINTN Length, IN UINTN Capacity,
                        IN const CHAR16 *Text) {
  // One slot is kept for the terminator, so a capacity of 30 takes at most 29 characters and
  // longer text is cut. Length must already be below Capacity, because the terminator is written
  // even when nothing is copied.
  while (*Text != 0 && Length + 1 < Capacity) {
    Buffer[Length++] = *Text++;
  }
  Buffer[Length] = 0;
  return Length;
}

UINTN GetBootOptionString(IN BOOT_OPTION_STRING_ID Id, IN const CHAR16 *Fallback OPTIONAL,
                          OUT CHAR16 *Buffer, IN UINTN Capacity) {
  if (Capacity == 0) {
    return 0;
  }
  UINTN Size = Capacity * sizeof(CHAR16);
  // Size goes in as bytes, not characters. A failed look-up falls through to the code below, which
  // discards whatever Buffer holds.
  if (gHiiHandle != NULL && GetHiiString((EFI_STRING_ID)Id, Buffer, &Size) == EFI_SUCCESS) {
    Buffer[Capacity - 1] = 0;
    return StrLenBounded(Buffer, Capacity);
  }
  Buffer[0] = 0;
  if (Fallback == NULL) {
    return 0;
  }
  return AppendText(Buffer, 0, Capacity, Fallback);
}

// Asks GetDeviceName for the controller's name and, for a network boot handle, puts the boot
// protocol and IP version in front. The result also feeds the identity string, so a change of
// wording here changes identities as well as displayed names.
UINTN BuildControllerName(IN const BOOT_OPTION *Option, OUT CHAR16 *Buffer, IN UINTN Capacity) {
  if (Option->DeviceHandle == NULL || Capacity == 0) {
    return 0;
  }
  EFI_HANDLE Handle = GetWholeDiskHandle(Option->DeviceHandle);
  CHAR16 ProtocolText[NETWORK_TEXT_CAPACITY] = {0};
  CHAR16 IpText[NETWORK_TEXT_CAPACITY] = {0};
  VOID *LoadFile = NULL;
  // Handles without the load file protocol, or without a MAC node in their path, leave both texts
  // empty and get the bare device name.
  if (gBS->HandleProtocol(Handle, (EFI_GUID *)&gLoadFileGuid, &LoadFile) == EFI_SUCCESS) {
    EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handle);
    EFI_DEVICE_PATH_PROTOCOL *Mac =
        FindDevicePathNode(Path, MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP);
    if (Mac != NULL) {
      // The controller is the handle whose path ends right after the MAC node.
      UINTN PrefixSize = (UINTN)((UINT8 *)DevicePathNextNode(Mac) - (UINT8 *)Path);
      // The prefix needs a copy because its end node would otherwise overwrite the node after the
      // MAC in the handle's own path. With a 12-byte ACPI, a 6-byte PCI and a 37-byte MAC node,
      // PrefixSize is 55 and 59 bytes are allocated.
      EFI_DEVICE_PATH_PROTOCOL *Prefix =
          (EFI_DEVICE_PATH_PROTOCOL *)PoolAlloc(PrefixSize + END_DEVICE_PATH_LENGTH);
      if (Prefix != NULL) {
        CopyMem(Prefix, Path, PrefixSize);
        DevicePathSetEndNode((EFI_DEVICE_PATH_PROTOCOL *)((UINT8 *)Prefix + PrefixSize),
                             END_ENTIRE_DEVICE_PATH_SUBTYPE);
        EFI_DEVICE_PATH_PROTOCOL *Remaining = Prefix;
        EFI_HANDLE Controller = NULL;
        // LocateDevicePath accepts the closest parent too and moves Remaining to the part it could
        // not match. Only an end node there proves an exact match; without that test the PCI
        // parent could be taken for the network controller.
        if (gBS->LocateDevicePath((EFI_GUID *)&gDevicePathGuid, &Remaining, &Controller) ==
                EFI_SUCCESS &&
            DevicePathIsEnd(Remaining)) {
          Handle = Controller;
        }
        PoolFree(Prefix);
      }
      BOOLEAN Http = FALSE;
      // The walk starts behind the MAC node. The length test also ends it at a node shorter than
      // its header, since a length of 0 would never advance.
      for (EFI_DEVICE_PATH_PROTOCOL *Node = DevicePathNextNode(Mac);
           DevicePathNodeLength(Node) >= sizeof(EFI_DEVICE_PATH_PROTOCOL) && !DevicePathIsEnd(Node);
           Node = DevicePathNextNode(Node)) {
        if (IsNodeOf(Node, MESSAGING_DEVICE_PATH, MSG_IPv4_DP)) {
          GetBootOptionString(BootStringIpv4, u"IP4 ", IpText, NETWORK_TEXT_CAPACITY);
        } else if (IsNodeOf(Node, MESSAGING_DEVICE_PATH, MSG_IPv6_DP)) {
          GetBootOptionString(BootStringIpv6, u"IP6 ", IpText, NETWORK_TEXT_CAPACITY);
        } else if (IsNodeOf(Node, MESSAGING_DEVICE_PATH, MSG_URI_DP)) {
          Http = TRUE;
        }
      }
      // Decided after the walk because the URI node can follow the IP node: MAC, IPv4, URI gives
      // HTTP, while MAC, IPv4 alone gives PXE.
      if (Http) {
        GetBootOptionString(BootStringHttp, u"HTTP ", ProtocolText, NETWORK_TEXT_CAPACITY);
      } else {
        GetBootOptionString(BootStringPxe, u"PXE ", ProtocolText, NETWORK_TEXT_CAPACITY);
      }
    }
  }
  CHAR16 *Name = NULL;
  if (GetDeviceName(Handle, &Name) != EFI_SUCCESS || Name == NULL) {
    return 0;
  }
  // The fallback texts carry their own trailing space, so the format needs none: "PXE ", "IP4 "
  // and a name X give "PXE IP4 X".
  FormatUnicode(Buffer, Capacity * sizeof(CHAR16), u"%s%s%s", ProtocolText, IpText, Name);
  return TrimTrailingSpaces(Buffer, StrLenBounded(Buffer, Capacity));
}

UINTN BuildBbsDescription(IN const BOOT_OPTION *Option, OUT CHAR16 *Buffer, IN UINTN Capacity) {
  if (Option->BbsEntry == NULL || Capacity == 0) {
    return 0;
  }
  // Segment times 16 plus offset: F000h:1234h becomes F1234h. The highest pair, FFFFh:FFFFh, gives
  // 10FFEFh, still under REAL_MODE_ADDRESS_LIMIT.
  UINTN Address =
      (UINTN)Option->BbsEntry->DescStringSegment * 16 + (UINTN)Option->BbsEntry->DescStringOffset;
  if (Address == 0) {
    return 0;
  }
  // The text lies in real-mode memory; it is read no further than the
  // buffer holds or the real-mode address space reaches.
  const CHAR8 *Text = (const CHAR8 *)Address;
  UINTN Length = 0;
  while (Length + 1 < Capacity && Address + Length < REAL_MODE_ADDRESS_LIMIT && Text[Length] != 0) {
    // Going through UINT8 keeps a character above 7Fh from being sign-extended: E9h becomes 00E9h,
    // not FFE9h.
    Buffer[Length] = (CHAR16)(UINT8)Text[Length];
    Length++;
  }
  Buffer[Length] = 0;
  return TrimTrailingSpaces(Buffer, Length);
}

struct NODE_NAME {
  UINT8 Type;
  UINT8 SubType;
  BOOT_OPTION_STRING_ID Id;
};

// Each type and subtype pair occurs once, so the search in NameNodes can run through the whole
// table without a break.
static const NODE_NAME mNodeNames[] = {
    {MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, BootStringAtapi},
    {MESSAGING_DEVICE_PATH, MSG_SCSI_DP, BootStringScsi},
    {MESSAGING_DEVICE_PATH, MSG_USB_DP, BootStringUsb},
    {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, BootStringNetworkCard},
    {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, BootStringHardDrive},
    {MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, BootStringCdDvdDrive},
};

// BBS device types 1 to 6, then 80h, then any other type.
static BOOT_OPTION_STRING_ID BbsTypeString(IN UINT16 DeviceType) {
  static const BOOT_OPTION_STRING_ID Types[] = {
      BootStringRemovableDrive, BootStringHardDrive, BootStringCdDvdDrive,
      BootStringPcmcia,         BootStringUsb,       BootStringNetworkCard};
  if (DeviceType >= 1 && DeviceType <= 6) {
    // The table order follows the type numbers: type 2 reads Types[1], the hard drive string.
    return Types[DeviceType - 1];
  }
  return DeviceType == BBS_DEVICE_TYPE_BEV ? BootStringBev : BootStringUnknownDevice;
}

// Names Path node by node: each node with a string adds it and a space.
static UINTN NameNodes(IN const EFI_DEVICE_PATH_PROTOCOL *Path, IN UINTN PathSize,
                       OUT CHAR16 *Buffer, IN UINTN Capacity) {
  if (Path == NULL || Capacity == 0) {
    return 0;
  }
  UINTN Length = 0;
  Buffer[0] = 0;
  // Tested before the walk because the shell's vendor and firmware file nodes have no row in
  // mNodeNames and would yield no name.
  if (IsBuiltInShellPath(Path, PathSize)) {
    CHAR16 Text[NETWORK_TEXT_CAPACITY];
    if (GetBootOptionString(BootStringBuiltInShell, NULL, Text, NETWORK_TEXT_CAPACITY) != 0) {
      Length = AppendText(Buffer, Length, Capacity, Text);
      Length = AppendText(Buffer, Length, Capacity, u" ");
    }
    return TrimTrailingSpaces(Buffer, Length);
  }
  UINTN Offset = 0;
  // The subtraction cannot wrap: Offset grows only by a NodeLength already checked against the
  // bytes left.
  while (PathSize - Offset >= sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    const EFI_DEVICE_PATH_PROTOCOL *Node =
        (const EFI_DEVICE_PATH_PROTOCOL *)((const UINT8 *)Path + Offset);
    UINTN NodeLength = DevicePathNodeLength(Node);
    // Any end node stops the walk, so only the first path of a list that holds several contributes
    // to the name.
    if (NodeLength < sizeof(EFI_DEVICE_PATH_PROTOCOL) || NodeLength > PathSize - Offset ||
        DevicePathIsEndType(Node)) {
      break;
    }
    // Signed, so that -1 can stand for a node without a string; such a node is skipped and the
    // walk goes on.
    INTN Id = -1;
    if (Node->Type == BBS_DEVICE_PATH && NodeLength >= sizeof(BBS_BBS_DEVICE_PATH)) {
      Id = BbsTypeString(((const BBS_BBS_DEVICE_PATH *)Node)->DeviceType);
    } else {
      for (UINTN Index = 0; Index < sizeof(mNodeNames) / sizeof(mNodeNames[0]); Index++) {
        if (IsNodeOf(Node, mNodeNames[Index].Type, mNodeNames[Index].SubType)) {
          Id = mNodeNames[Index].Id;
        }
      }
    }
    if (Id > 0) {
      CHAR16 Text[NETWORK_TEXT_CAPACITY];
      if (GetBootOptionString((BOOT_OPTION_STRING_ID)Id, NULL, Text, NETWORK_TEXT_CAPACITY) != 0) {
        Length = AppendText(Buffer, Length, Capacity, Text);
        Length = AppendText(Buffer, Length, Capacity, u" ");
      }
    }
    Offset += NodeLength;
  }
  return TrimTrailingSpaces(Buffer, Length);
}

static UINTN NameDeviceNodes(IN const BOOT_OPTION *Option, OUT CHAR16 *Buffer, IN UINTN Capacity) {
  EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Option->DeviceHandle);
  return Path == NULL ? 0 : NameNodes(Path, DevicePathSize(Path), Buffer, Capacity);
}

static UINTN NameOptionNodes(IN const BOOT_OPTION *Option, OUT CHAR16 *Buffer, IN UINTN Capacity) {
  return NameNodes(Option->FilePathList, (UINTN)Option->FilePathListLength, Buffer, Capacity);
}

typedef UINTN (*OPTION_TEXT_BUILDER)(IN const BOOT_OPTION *Option, OUT CHAR16 *Buffer,
                                     IN UINTN Capacity);

// The order is the preference: the controller's own name, the BBS description, the nodes of the
// device's path, then those of the option's path. The closing NULL ends the loop in
// BuildOptionName.
static const OPTION_TEXT_BUILDER mNameBuilders[] = {
    BuildControllerName, BuildBbsDescription, NameDeviceNodes, NameOptionNodes, NULL,
};

UINTN BuildOptionName(IN OUT BOOT_OPTION *Option) {
  CHAR16 *Work = (CHAR16 *)PoolAllocZeroed(BOOT_OPTION_NAME_CAPACITY * sizeof(CHAR16));
  CHAR16 *Part = (CHAR16 *)PoolAllocZeroed(BOOT_OPTION_NAME_CAPACITY * sizeof(CHAR16));
  if (Work == NULL || Part == NULL) {
    PoolFree(Work);
    PoolFree(Part);
    return 0;
  }
  BOOLEAN Legacy = IsLegacyBootOption(Option);
  UINTN Length = 0;
  // Legacy options get neither this prefix nor the partition suffix further down.
  if (!Legacy) {
    Length = GetBootOptionString(BootStringUefiPrefix, u"UEFI: ", Work, BOOT_OPTION_NAME_CAPACITY);
  }
  UINTN NameLength = 0;
  for (UINTN Index = 0; mNameBuilders[Index] != NULL && NameLength == 0; Index++) {
    // Clears what a builder without a result may have left in Part.
    Part[0] = 0;
    NameLength = mNameBuilders[Index](Option, Part, BOOT_OPTION_NAME_CAPACITY);
  }
  if (NameLength == 0) {
    GetBootOptionString(BootStringUnknownDevice, u"Unknown Device", Part,
                        BOOT_OPTION_NAME_CAPACITY);
  }
  Length = AppendText(Work, Length, BOOT_OPTION_NAME_CAPACITY, Part);
  if (!Legacy) {
    EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Option->DeviceHandle);
    const HARDDRIVE_DEVICE_PATH *HardDrive = (const HARDDRIVE_DEVICE_PATH *)FindDevicePathNode(
        Path, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP);
    CHAR16 Partition[PARTITION_TEXT_CAPACITY];
    // The length is checked before PartitionNumber is read. There is no fallback text, so a failed
    // look-up drops the suffix.
    if (HardDrive != NULL &&
        DevicePathNodeLength(&HardDrive->Header) >= sizeof(HARDDRIVE_DEVICE_PATH) &&
        GetBootOptionString(BootStringPartition, NULL, Partition, PARTITION_TEXT_CAPACITY) != 0) {
      // Part can be reused because the name is already in Work. A string "Partition" and number 2
      // give ", Partition 2".
      FormatUnicode(Part, BOOT_OPTION_NAME_CAPACITY * sizeof(CHAR16), u", %s %d", Partition,
                    (INT32)HardDrive->PartitionNumber);
      Length = AppendText(Work, Length, BOOT_OPTION_NAME_CAPACITY, Part);
    }
  }
  CHAR16 *Description = (CHAR16 *)PoolAllocCopy((Length + 1) * sizeof(CHAR16), Work);
  PoolFree(Work);
  PoolFree(Part);
  if (Description == NULL) {
    return 0;
  }
  // The old name is released only once the new copy exists, so a failed allocation leaves the
  // option with its previous Description.
  PoolFree(Option->Description);
  Option->Description = Description;
  return Length;
}

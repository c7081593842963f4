// SPDX-License-Identifier: MIT
//
// Text of media nodes (type 4): partitions, CD-ROM boot entries, file paths,
// firmware volumes and files, offset ranges and RAM disks.
#include "devicepath/DevicePathTextInternal.h"

namespace {

// Prints media nodes by reading fixed byte offsets through the bounded field readers and passing
// the values to AppendText. Functions that print just a GUID share AppendGuidNode and differ in
// the format they pass. RAM disk nodes choose their format from a table searched by GUID, with a
// general form when no row matches. No state is kept besides the text being built, and a numeric
// field past the node's end prints as zero instead of stopping the text.
struct RAM_DISK_KIND {
  EFI_GUID Type;
  const CHAR16 *Format;
};

// The formats take start, end and instance in that order, so a new row must accept the same three
// arguments. The search stops at the NULL Format, so the Type of the last row is never compared.
const RAM_DISK_KIND mRamDiskKinds[] = {
    {EFI_VIRTUAL_DISK_GUID, u"VirtualDisk(0x%lx,0x%lx,%d)"},
    {EFI_VIRTUAL_CD_GUID, u"VirtualCD(0x%lx,0x%lx,%d)"},
    {EFI_PERSISTENT_VIRTUAL_DISK_GUID, u"PersistentVirtualDisk(0x%lx,0x%lx,%d)"},
    {EFI_PERSISTENT_VIRTUAL_CD_GUID, u"PersistentVirtualCD(0x%lx,0x%lx,%d)"},
    {{}, NULL},
};

// Format must hold one %g, which takes the address of a GUID, so the field is first read into a
// local.
VOID AppendGuidNode(PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, const CHAR16 *Format) {
  EFI_GUID Guid = NodeGuid(Node, 4);
  AppendText(Text, Format, &Guid);
}

} // namespace

VOID HardDriveToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                     IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  UINT32 Partition = NodeU32(Node, 4);
  UINT8 SignatureType = NodeU8(Node, 41);
  // Each branch ends on an open comma for the start and size appended last. The MBR form uses 4
  // bytes of the signature field: partition 1, signature 0x12345678, start 0x800 and size 0x1000
  // give HD(1,MBR,0x12345678,0x800,0x1000).
  if (SignatureType == SIGNATURE_TYPE_MBR) {
    AppendText(Text, u"HD(%d,%s,0x%08x,", Partition, u"MBR", NodeU32(Node, 24));
  } else if (SignatureType == SIGNATURE_TYPE_GUID) {
    EFI_GUID Signature = NodeGuid(Node, 24);
    AppendText(Text, u"HD(%d,%s,%g,", Partition, u"GPT", &Signature);
  } else {
    // Any other signature type prints as its number, with 0 in place of the signature.
    AppendText(Text, u"HD(%d,%d,0,", Partition, SignatureType);
  }
  AppendText(Text, u"0x%lx,0x%lx)", NodeU64(Node, 8), NodeU64(Node, 16));
}

VOID CdromToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                 IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  if (DisplayOnly) {
    AppendText(Text, u"CDROM(0x%x)", NodeU32(Node, 4));
    return;
  }
  AppendText(Text, u"CDROM(0x%x,0x%lx,0x%lx)", NodeU32(Node, 4), NodeU64(Node, 8),
             NodeU64(Node, 16));
}

VOID MediaProtocolToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                         IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  AppendGuidNode(Text, Node, u"Media(%g)");
}

VOID FilePathToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                    IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  // A name that is not terminated inside the node ends at the padding after
  // the node copy.
  AppendText(Text, u"%s", NodeUnicode(Node, 4));
}

VOID FirmwareVolumeToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                          IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  AppendGuidNode(Text, Node, u"Fv(%g)");
}

VOID FirmwareFileToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                        IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  AppendGuidNode(Text, Node, u"FvFile(%g)");
}

VOID RelativeOffsetToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                          IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  AppendText(Text, u"Offset(0x%lx,0x%lx)", NodeU64(Node, 8), NodeU64(Node, 16));
}

VOID RamDiskToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                   IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  UINT64 Start = NodeU64(Node, 4);
  UINT64 End = NodeU64(Node, 12);
  EFI_GUID Type = NodeGuid(Node, 20);
  UINT16 Instance = NodeU16(Node, 36);
  for (const RAM_DISK_KIND *Kind = mRamDiskKinds; Kind->Format != NULL; Kind++) {
    if (CompareGuid(&Type, &Kind->Type)) {
      AppendText(Text, Kind->Format, Start, End, Instance);
      return;
    }
  }
  // An unlisted type keeps its GUID in the text as a fourth value.
  AppendText(Text, u"RamDisk(0x%lx,0x%lx,%d,%g)", Start, End, Instance, &Type);
}

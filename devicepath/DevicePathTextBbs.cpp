// SPDX-License-Identifier: MIT
//
// Text of BIOS boot specification nodes (type 5), of the end-of-instance
// node, and the fall-back form of every node without a row of its own.
#include "devicepath/DevicePathTextInternal.h"

namespace {

// Prints BIOS boot nodes, the separator between device path instances, and a generic form for
// nodes without a row in the node table. The two name tables are indexed directly by type number,
// and a type they do not cover is printed as a number.
const CHAR16 *const mBbsDeviceTypeNames[] = {
    NULL, u"Floppy", u"HD", u"CDROM", u"PCMCIA", u"USB", u"Network",
};

const CHAR16 *const mNodeTypeNames[] = {
    NULL, u"HardwarePath", u"AcpiPath", u"Msg", u"MediaPath", u"BbsPath",
};

} // namespace

VOID BbsToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
               IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  UINT16 DeviceType = NodeU16(Node, 4);
  const CHAR8 *Description = NodeAscii(Node, 8);
  // Entry 0 is NULL and must not reach "%s". Type 2 prints as HD, while 0 and 7 print as 0x0 and
  // 0x7.
  if (DeviceType >= 1 && DeviceType < ARRAY_COUNT(mBbsDeviceTypeNames)) {
    AppendText(Text, u"BBS(%s,%a", mBbsDeviceTypeNames[DeviceType], Description);
  } else {
    AppendText(Text, u"BBS(0x%x,%a", DeviceType, Description);
  }
  if (DisplayOnly) {
    AppendText(Text, u")");
  } else {
    AppendText(Text, u",0x%x)", NodeU16(Node, 6));
  }
}

VOID EndInstanceToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                       IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  // ConvertDevicePathToText checks for this routine and for a trailing comma, so no "/" appears on
  // either side of the separator.
  AppendText(Text, u",");
}

VOID FallBackToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                    IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  if (Node->Type >= 1 && Node->Type < ARRAY_COUNT(mNodeTypeNames)) {
    AppendText(Text, u"%s(%d", mNodeTypeNames[Node->Type], Node->SubType);
  } else {
    AppendText(Text, u"Path(%d,%d", Node->Type, Node->SubType);
  }
  UINTN Length = NodeLength(Node);
  // A node with only a header gets no comma. Type 1, subtype 9 prints "HardwarePath(9)", or
  // "HardwarePath(9,ABCD)" with the data bytes AB CD.
  if (Length > sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    AppendText(Text, u",");
    AppendNodeHexBytes(Text, Node, sizeof(EFI_DEVICE_PATH_PROTOCOL),
                       Length - sizeof(EFI_DEVICE_PATH_PROTOCOL));
  }
  AppendText(Text, u")");
}

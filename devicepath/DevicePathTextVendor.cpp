// SPDX-License-Identifier: MIT
//
// Text of vendor nodes (hardware, messaging and media share one form) and
// the shortcuts that name well-known messaging vendor GUIDs: terminal types,
// UART flow control, SAS and the debug port.
#include "devicepath/DevicePathTextInternal.h"

namespace {

// Prints vendor nodes, whose body is a GUID followed by optional data; the data begins at 20,
// after the 4-byte header and the 16-byte GUID. VendorFormToText writes the general form for
// whatever kind name it is given. For messaging nodes, and only when shortcuts are allowed, the
// GUID is first searched in a table whose functions write a special text instead.
// AppendSasTopology serves both the SAS shortcut here and the SasEx node.
const UINTN VENDOR_DATA_OFFSET = 20;

constexpr EFI_GUID mPcAnsiGuid =
    EFI_GUID_VALUE(0xE0C14753, 0xF9BE, 0x11D2, 0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D);
constexpr EFI_GUID mVt100Guid =
    EFI_GUID_VALUE(0xDFA66065, 0xB419, 0x11D3, 0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D);
constexpr EFI_GUID mVt100PlusGuid =
    EFI_GUID_VALUE(0x7BAEC70B, 0x57E0, 0x4C76, 0x8E, 0x87, 0x2F, 0x9E, 0x28, 0x08, 0x83, 0x43);
constexpr EFI_GUID mVtUtf8Guid =
    EFI_GUID_VALUE(0xAD15A0D6, 0x8BEC, 0x4ACF, 0xA0, 0x73, 0xD0, 0x1D, 0xE7, 0x7E, 0x2D, 0x88);
constexpr EFI_GUID mUartFlowControlGuid =
    EFI_GUID_VALUE(0x37499A9D, 0x542F, 0x4C89, 0xA0, 0x26, 0x35, 0xDA, 0x14, 0x20, 0x94, 0xE4);
constexpr EFI_GUID mSasGuid =
    EFI_GUID_VALUE(0xD487DDB4, 0x008B, 0x11D9, 0xAF, 0xDC, 0x00, 0x10, 0x83, 0xFF, 0xCA, 0x4D);
constexpr EFI_GUID mDebugPortGuid =
    EFI_GUID_VALUE(0xEBA4E8D2, 0x3858, 0x41EC, 0xA2, 0x81, 0x26, 0x47, 0xBA, 0x96, 0x60, 0xD0);

// Node goes unused here, but the parameter is needed to fit the function pointer in the shortcut
// table.
VOID PcAnsiToText(PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  AppendText(Text, u"VenPcAnsi()");
}

VOID Vt100ToText(PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  AppendText(Text, u"VenVt100()");
}

VOID Vt100PlusToText(PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  AppendText(Text, u"VenVt100Plus()");
}

VOID VtUtf8ToText(PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  AppendText(Text, u"VenUtf8()");
}

// Flow-control map value 3 has no name; the node then prints nothing.
VOID UartFlowControlToText(PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  static const CHAR16 *const Names[] = {u"None", u"Hardware", u"XonXoff"};
  // Only the low two bits count, so a stored value of 5 gives 1 and prints Hardware.
  UINT32 Map = NodeU32(Node, VENDOR_DATA_OFFSET) & 0x3;
  if (Map < ARRAY_COUNT(Names)) {
    AppendText(Text, u"UartFlowCtrl(%s)", Names[Map]);
  }
}

VOID SasToText(PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  AppendText(Text, u"SAS(0x%lx,0x%lx,0x%x,", NodeU64(Node, 24), NodeU64(Node, 32),
             NodeU16(Node, 42));
  // TRUE asks for the comma that separates the topology from the last field.
  AppendSasTopology(Text, NodeU16(Node, 40), TRUE);
  // The first data word, at 20, prints last, after the fields that follow it in the node.
  AppendText(Text, u"0x%x)", NodeU32(Node, VENDOR_DATA_OFFSET));
}

VOID DebugPortToText(PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  AppendText(Text, u"DebugPort()");
}

// Pairs a GUID with the function that prints its node; these functions take no display flags,
// since the caller has already applied AllowShortcuts.
struct VENDOR_SHORTCUT {
  const EFI_GUID *Guid;
  VOID (*ToText)(PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node);
};

// The NULL Guid ends the search, so new rows go above it.
const VENDOR_SHORTCUT mMessagingVendorShortcuts[] = {
    {&mPcAnsiGuid, PcAnsiToText},
    {&mVt100Guid, Vt100ToText},
    {&mVt100PlusGuid, Vt100PlusToText},
    {&mVtUtf8Guid, VtUtf8ToText},
    {&mUartFlowControlGuid, UartFlowControlToText},
    {&mSasGuid, SasToText},
    {&mDebugPortGuid, DebugPortToText},
    {NULL, NULL},
};

} // namespace

VOID VendorFormToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                      IN const CHAR16 *Kind) {
  EFI_GUID Vendor = NodeGuid(Node, 4);
  AppendText(Text, u"Ven%s(%g", Kind, &Vendor);
  UINTN Length = NodeLength(Node);
  // The check leaves out the comma when there is no data and keeps the subtraction from wrapping
  // on a short node. A length of 22 with data bytes 01 and 02 ends the text in ",0102)".
  if (Length > VENDOR_DATA_OFFSET) {
    AppendText(Text, u",");
    AppendNodeHexBytes(Text, Node, VENDOR_DATA_OFFSET, Length - VENDOR_DATA_OFFSET);
  }
  AppendText(Text, u")");
}

// Every path writes four fields, so the text around it keeps its shape. For 0x0332 the low four
// bits give kind 2, bits 0x10 and 0x20 are set and the high byte is 3, which prints
// SATA,External,Direct,0x4.
VOID AppendSasTopology(IN OUT PATH_TEXT *Text, IN UINT16 Topology, IN BOOLEAN WithTrailingComma) {
  const CHAR16 *Comma = WithTrailingComma ? u"," : u"";
  UINT16 Kind = Topology & 0x0F;
  // Bits 0x10 to 0x40 and the high byte are ignored here, so 0x0010 also prints NoTopology.
  if ((Topology & 0x8F) == 0) {
    AppendText(Text, u"NoTopology,0,0,0%s", Comma);
    return;
  }
  // Kinds above 2, or any word with bit 0x80 set, print as the raw number: 0x81 gives 0x81,0,0,0.
  if (Kind > 2 || (Topology & 0x80) != 0) {
    AppendText(Text, u"0x%x,0,0,0%s", Topology, Comma);
    return;
  }
  AppendText(Text, u"%s,%s,%s,", (Topology & 0x10) != 0 ? u"SATA" : u"SAS",
             (Topology & 0x20) != 0 ? u"External" : u"Internal",
             (Topology & 0x40) != 0 ? u"Expanded" : u"Direct");
  // Kind 1 does not use the high byte and prints 0.
  if (Kind == 1) {
    AppendText(Text, u"0%s", Comma);
  } else {
    // The high byte holds the count less one. The sum is computed as an int, so 0xFF gives 0x100
    // and does not wrap.
    AppendText(Text, u"0x%x%s", (Topology >> 8) + 1, Comma);
  }
}

VOID MessagingVendorToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                           IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  if (AllowShortcuts) {
    EFI_GUID Vendor = NodeGuid(Node, 4);
    for (const VENDOR_SHORTCUT *Shortcut = mMessagingVendorShortcuts; Shortcut->Guid != NULL;
         Shortcut++) {
      if (CompareGuid(&Vendor, Shortcut->Guid)) {
        // A matching shortcut ends the work even if its function appends nothing; the general form
        // is not used as a second try.
        Shortcut->ToText(Text, Node);
        return;
      }
    }
  }
  VendorFormToText(Text, Node, u"Msg");
}

VOID MediaVendorToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                       IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  // Media nodes have no shortcuts, so AllowShortcuts has no effect.
  VendorFormToText(Text, Node, u"Media");
}

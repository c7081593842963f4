// SPDX-License-Identifier: MIT
//
// Text of ACPI nodes (type 2): the plain ACPI node with its PNP shortcuts,
// the expanded ACPI node with its id strings, and the _ADR node.
#include "devicepath/DevicePathTextInternal.h"

namespace {

// Turns ACPI device path nodes into text appended to a PATH_TEXT. A numeric id holds a packed
// vendor code in its low half and a product number in its high half, and the product number
// selects the named shortcuts. The plain node searches a name table. The expanded node is first
// decoded into numbers and strings, then printed as a root bridge, in a short form or in full,
// depending on DisplayOnly and on which fields are set.
const UINT32 PNP_PCI_ROOT = 0x0A03;
const UINT32 PNP_PCIE_ROOT = 0x0A08;

struct PNP_NAME {
  UINT32 Product;
  const CHAR16 *Format;
};

// The NULL Format ends the search in AcpiToText, so new rows go before it. Each format receives
// the UID as its only argument.
const PNP_NAME mPnpNames[] = {
    {0x0301, u"Keyboard(0x%x)"},
    {0x0401, u"ParallelPort(0x%x)"},
    {0x0501, u"Serial(0x%x)"},
    {0x0604, u"Floppy(0x%x)"},
    {PNP_PCI_ROOT, u"PciRoot(0x%x)"},
    {PNP_PCIE_ROOT, u"PcieRoot(0x%x)"},
    {0, NULL},
};

UINT32 ProductNumber(UINT32 Id) {
  return Id >> 16;
}

// "%c%c%c%04X": three letters packed in five bits each, then the product
// number.
struct EISA_TEXT {
  // Three letters, four hexadecimal digits and the terminator fill all eight places.
  CHAR16 Chars[8];
};

// Adding 0x40 turns a field value of 1 into "A". The low half of 0x0A0341D0 holds 16, 14 and 16,
// which gives "PNP", and the whole id becomes "PNP0A03".
EISA_TEXT EisaText(UINT32 Id) {
  EISA_TEXT Eisa = {};
  FormatUnicode(Eisa.Chars, sizeof(Eisa.Chars), u"%c%c%c%04X", ((Id >> 10) & 0x1F) + 0x40,
                ((Id >> 5) & 0x1F) + 0x40, (Id & 0x1F) + 0x40, ProductNumber(Id));
  return Eisa;
}

// The offset just after the zero-terminated text at Offset, or the node's end
// when the text is not terminated inside the node.
UINTN AfterAscii(const EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset) {
  UINTN Length = NodeLength(Node);
  const UINT8 *Bytes = (const UINT8 *)Node;
  for (UINTN Index = Offset; Index < Length; Index++) {
    if (Bytes[Index] == 0) {
      return Index + 1;
    }
  }
  return Length;
}

struct EXPANDED_ACPI {
  UINT32 Hid;
  UINT32 Uid;
  UINT32 Cid;
  const CHAR8 *HidStr;
  const CHAR8 *UidStr;
  const CHAR8 *CidStr;
};

EXPANDED_ACPI ReadExpandedAcpi(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  const UINTN StringsOffset = 16;
  // The strings lie back to back in the order HID, UID, CID, so each offset depends on the one
  // before. An empty HID string at 16 puts the UID string at 17.
  UINTN UidOffset = AfterAscii(Node, StringsOffset);
  UINTN CidOffset = AfterAscii(Node, UidOffset);
  return EXPANDED_ACPI{NodeU32(Node, 4),           NodeU32(Node, 8),
                       NodeU32(Node, 12),          NodeAscii(Node, StringsOffset),
                       NodeAscii(Node, UidOffset), NodeAscii(Node, CidOffset)};
}

// The display form of PCI and PCI Express roots: the UID when it is set,
// else the UID string.
VOID RootBridgeText(PATH_TEXT *Text, const CHAR16 *Name, const EXPANDED_ACPI &Acpi) {
  if (Acpi.Uid != 0) {
    AppendText(Text, u"%s(0x%x)", Name, Acpi.Uid);
  } else {
    AppendText(Text, u"%s(%a)", Name, Acpi.UidStr);
  }
}

BOOLEAN ExpandedAcpiRootText(PATH_TEXT *Text, const EXPANDED_ACPI &Acpi) {
  UINT32 HidProduct = ProductNumber(Acpi.Hid);
  UINT32 CidProduct = ProductNumber(Acpi.Cid);
  // A PCI Express HID wins over a PCI CID: HID product 0x0A08 with CID product 0x0A03 fails this
  // test and prints as PcieRoot below.
  if (HidProduct == PNP_PCI_ROOT || (CidProduct == PNP_PCI_ROOT && HidProduct != PNP_PCIE_ROOT)) {
    RootBridgeText(Text, u"PciRoot", Acpi);
    return TRUE;
  }
  if (HidProduct == PNP_PCIE_ROOT || CidProduct == PNP_PCIE_ROOT) {
    RootBridgeText(Text, u"PcieRoot", Acpi);
    return TRUE;
  }
  return FALSE;
}

} // namespace

VOID AcpiToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  UINT32 Hid = NodeU32(Node, 4);
  UINT32 Uid = NodeU32(Node, 8);
  // The table's product numbers have their meaning only under the PNP vendor code, so other ids
  // are printed whole.
  if ((Hid & PNP_EISA_ID_MASK) != PNP_EISA_ID_CONST) {
    AppendText(Text, u"Acpi(0x%08x,0x%x)", Hid, Uid);
    return;
  }
  for (const PNP_NAME *Name = mPnpNames; Name->Format != NULL; Name++) {
    if (Name->Product == ProductNumber(Hid)) {
      AppendText(Text, Name->Format, Uid);
      return;
    }
  }
  AppendText(Text, u"Acpi(PNP%04x,0x%x)", ProductNumber(Hid), Uid);
}

VOID AcpiExpandedToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                        IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  EXPANDED_ACPI Acpi = ReadExpandedAcpi(Node);
  // The root bridge helper appends text itself, so DisplayOnly must be tested first. When it
  // returns FALSE it has appended nothing.
  if (DisplayOnly && ExpandedAcpiRootText(Text, Acpi)) {
    return;
  }
  EISA_TEXT Hid = EisaText(Acpi.Hid);
  EISA_TEXT Cid = EisaText(Acpi.Cid);
  if (Acpi.HidStr[0] == 0 && Acpi.CidStr[0] == 0 && Acpi.UidStr[0] != 0) {
    // EisaText would turn a zero CID into "@@@0000", so a plain 0 is printed instead.
    if (Acpi.Cid == 0) {
      AppendText(Text, u"AcpiExp(%s,0,%a)", Hid.Chars, Acpi.UidStr);
    } else {
      AppendText(Text, u"AcpiExp(%s,%s,%a)", Hid.Chars, Cid.Chars, Acpi.UidStr);
    }
    return;
  }
  if (!DisplayOnly) {
    AppendText(Text, u"AcpiEx(%s,%s,0x%x,%a,%a,%a)", Hid.Chars, Cid.Chars, Acpi.Uid, Acpi.HidStr,
               Acpi.CidStr, Acpi.UidStr);
    return;
  }
  // In the display form each field appears once, as its number when that is not zero, else as its
  // string. A zero HID with the string "ABC0001", no CID and UID 2 give "AcpiEx(ABC0001,,0x2)".
  if (Acpi.Hid != 0) {
    AppendText(Text, u"AcpiEx(%s,", Hid.Chars);
  } else {
    AppendText(Text, u"AcpiEx(%a,", Acpi.HidStr);
  }
  if (Acpi.Cid != 0) {
    AppendText(Text, u"%s,", Cid.Chars);
  } else {
    AppendText(Text, u"%a,", Acpi.CidStr);
  }
  if (Acpi.Uid != 0) {
    AppendText(Text, u"0x%x)", Acpi.Uid);
  } else {
    AppendText(Text, u"%a)", Acpi.UidStr);
  }
}

VOID AcpiAdrToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                   IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  UINTN Length = NodeLength(Node);
  AppendText(Text, u"AcpiAdr(0x%x", NodeU32(Node, 4));
  // The test keeps the subtraction from wrapping on a short node. A length of 18 gives two further
  // values, at offsets 8 and 12, and the last two bytes are ignored.
  UINTN Further = Length > 8 ? (Length - 8) / 4 : 0;
  for (UINTN Index = 0; Index < Further; Index++) {
    AppendText(Text, u",0x%x", NodeU32(Node, 8 + 4 * Index));
  }
  AppendText(Text, u")");
}

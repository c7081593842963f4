// SPDX-License-Identifier: MIT
//
// Text of USB messaging nodes: the port node, the WWID node and the class
// node with its named classes.
#include "common/Pool.h"
#include "devicepath/DevicePathTextInternal.h"

namespace {

// Prints USB nodes: the port node directly, the WWID node through a temporary copy of its serial
// number, and the class node by a name where one is known. UsbClassToText first looks up the class
// in a table, then tries the subclass names of class 254, and otherwise prints all numbers in a
// general form.
struct USB_CLASS_NAME {
  UINT8 Class;
  const CHAR16 *Name;
};

// The walk ends at the NULL Name, so class 0 is never matched and takes the general form.
const USB_CLASS_NAME mUsbClassNames[] = {
    {1, u"UsbAudio"},  {2, u"UsbCDCControl"},   {3, u"UsbHID"},
    {6, u"UsbImage"},  {7, u"UsbPrinter"},      {8, u"UsbMassStorage"},
    {9, u"UsbHub"},    {10, u"UsbCDCData"},     {11, u"UsbSmartCard"},
    {14, u"UsbVideo"}, {220, u"UsbDiagnostic"}, {224, u"UsbWireless"},
    {0, NULL},
};

// Class 254 (application specific) names its subclasses 1 to 3.
const UINT8 USB_CLASS_APPLICATION_SPECIFIC = 254;
// Indexed directly by subclass; the NULL fills slot 0, which the caller's range check keeps out of
// use.
const CHAR16 *const mApplicationSubclassNames[] = {
    NULL,
    u"UsbDeviceFirmwareUpdate",
    u"UsbIrdaBridge",
    u"UsbTestAndMeasurement",
};

const CHAR16 *UsbClassName(UINT8 Class) {
  for (const USB_CLASS_NAME *Entry = mUsbClassNames; Entry->Name != NULL; Entry++) {
    if (Entry->Class == Class) {
      return Entry->Name;
    }
  }
  return NULL;
}

} // namespace

VOID UsbToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
               IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  AppendText(Text, u"USB(0x%x,0x%x)", NodeU8(Node, 4), NodeU8(Node, 5));
}

VOID UsbWwidToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                   IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  // The serial number fills the rest of the node and need not be
  // terminated; it is printed from a terminated copy of its whole characters.
  const UINTN SerialOffset = 10;
  UINTN Length = NodeLength(Node);
  // Only whole characters count: a length of 17 gives (17 - 10) / 2 = 3, and the odd byte is
  // dropped. A length of 10 or less gives an empty serial between the quotes.
  UINTN SerialChars = Length > SerialOffset ? (Length - SerialOffset) / sizeof(CHAR16) : 0;
  // The extra zeroed character is the terminator.
  auto *Serial = (CHAR16 *)PoolAllocZeroed((SerialChars + 1) * sizeof(CHAR16));
  // Without memory for the copy the node adds no text at all.
  if (Serial == NULL) {
    return;
  }
  for (UINTN Index = 0; Index < SerialChars; Index++) {
    Serial[Index] = NodeU16(Node, SerialOffset + Index * sizeof(CHAR16));
  }
  AppendText(Text, u"UsbWwid(0x%x,0x%x,0x%x,\"%s\")", NodeU16(Node, 6), NodeU16(Node, 8),
             NodeU16(Node, 4), Serial);
  // Must come after the append, which reads the string through this pointer.
  PoolFree(Serial);
}

VOID UsbClassToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                    IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  UINT16 VendorId = NodeU16(Node, 4);
  UINT16 ProductId = NodeU16(Node, 6);
  UINT8 Class = NodeU8(Node, 8);
  UINT8 SubClass = NodeU8(Node, 9);
  UINT8 Protocol = NodeU8(Node, 10);
  const CHAR16 *Name = UsbClassName(Class);
  if (Name != NULL) {
    // The name replaces the class number, so class 3 prints as UsbHID with vendor, product,
    // subclass and protocol.
    AppendText(Text, u"%s(0x%x,0x%x,0x%x,0x%x)", Name, VendorId, ProductId, SubClass, Protocol);
    return;
  }
  // The array has 4 slots, so subclasses 1 to 3 pass. The name then covers class and subclass, and
  // neither number is printed.
  if (Class == USB_CLASS_APPLICATION_SPECIFIC && SubClass >= 1 &&
      SubClass < ARRAY_COUNT(mApplicationSubclassNames)) {
    AppendText(Text, u"%s(0x%x,0x%x,0x%x)", mApplicationSubclassNames[SubClass], VendorId,
               ProductId, Protocol);
    return;
  }
  AppendText(Text, u"UsbClass(0x%x,0x%x,0x%x,0x%x,0x%x)", VendorId, ProductId, Class, SubClass,
             Protocol);
}

// SPDX-License-Identifier: MIT
//
// Text of hardware nodes (type 1).
#include "devicepath/DevicePathTextInternal.h"

// Prints each kind of hardware node as a name followed by its fields in hexadecimal, read at fixed
// offsets after the 4-byte header. The routines share the signature through which the conversion
// loop calls them, and none uses the two flags, so the display form equals the full form.
VOID PciToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
               IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  // The two bytes are printed in reverse order: 0x00 at offset 4 and 0x1F at offset 5 give
  // "Pci(0x1F,0x0)".
  AppendText(Text, u"Pci(0x%x,0x%x)", NodeU8(Node, 5), NodeU8(Node, 4));
}

VOID PcCardToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                  IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  AppendText(Text, u"PcCard(0x%x)", NodeU8(Node, 4));
}

VOID MemoryMappedToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                        IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  AppendText(Text, u"MemoryMapped(0x%x,0x%lx,0x%lx)", NodeU32(Node, 4), NodeU64(Node, 8),
             NodeU64(Node, 16));
}

VOID HardwareVendorToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                          IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  VendorFormToText(Text, Node, u"Hw");
}

VOID ControllerToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                      IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  AppendText(Text, u"Ctrl(0x%x)", NodeU32(Node, 4));
}

VOID BmcToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
               IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  // The 64-bit field follows a single byte, so it starts at the unaligned offset 5.
  AppendText(Text, u"BMC(0x%x,0x%lx)", NodeU8(Node, 4), NodeU64(Node, 5));
}

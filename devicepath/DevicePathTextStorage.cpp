// SPDX-License-Identifier: MIT
//
// Text of messaging nodes (type 3) for storage buses and serial ports.
#include "devicepath/DevicePathTextInternal.h"

// Prints storage bus and serial port nodes, each function reading its fields at fixed offsets and
// appending them to the shared text. Whether a field is read as a number or appended as hex bytes
// decides its digit order, since numbers are assembled little-endian and hex bytes keep the node's
// order. The SasEx function leaves its topology word to AppendSasTopology, which the SAS vendor
// node uses too. DisplayOnly matters for the ATAPI node alone, where it reduces the text to the
// LUN.
VOID AtapiToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                 IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  UINT16 Lun = NodeU16(Node, 6);
  if (DisplayOnly) {
    AppendText(Text, u"Ata(0x%x)", Lun);
    return;
  }
  // Only the value 1 selects Secondary or Slave; any other value prints as Primary or Master.
  AppendText(Text, u"Ata(%s,%s,0x%x)", NodeU8(Node, 4) == 1 ? u"Secondary" : u"Primary",
             NodeU8(Node, 5) == 1 ? u"Slave" : u"Master", Lun);
}

VOID ScsiToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  AppendText(Text, u"Scsi(0x%x,0x%x)", NodeU16(Node, 4), NodeU16(Node, 6));
}

VOID FibreToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                 IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  // Both fields print as numbers without leading zeros, so the bytes 01 02 03 04 05 06 07 08
  // appear as 0x807060504030201.
  AppendText(Text, u"Fibre(0x%lx,0x%lx)", NodeU64(Node, 8), NodeU64(Node, 16));
}

VOID FibreExToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                   IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  AppendText(Text, u"FibreEx(0x");
  // Unlike FibreToText, this keeps the node's byte order and all leading zeros: the bytes 01 02 03
  // 04 05 06 07 08 appear as 0x0102030405060708.
  AppendNodeHexBytes(Text, Node, 8, 8);
  AppendText(Text, u",0x");
  AppendNodeHexBytes(Text, Node, 16, 8);
  AppendText(Text, u")");
}

VOID SasExToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                 IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  AppendText(Text, u"SasEx(0x");
  AppendNodeHexBytes(Text, Node, 4, 8);
  AppendText(Text, u",0x");
  AppendNodeHexBytes(Text, Node, 12, 8);
  // The word at 22 prints before the topology word at 20, so the text order is the reverse of the
  // node order.
  AppendText(Text, u",0x%x,", NodeU16(Node, 22));
  // FALSE leaves out the trailing comma, because the closing bracket follows directly.
  AppendSasTopology(Text, NodeU16(Node, 20), FALSE);
  AppendText(Text, u")");
}

VOID NvmeToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  // The namespace's IEEE EUI-64 prints with its last byte first.
  AppendText(Text, u"NVMe(0x%x,%02x-%02x-%02x-%02x-%02x-%02x-%02x-%02x)", NodeU32(Node, 4),
             NodeU8(Node, 15), NodeU8(Node, 14), NodeU8(Node, 13), NodeU8(Node, 12),
             NodeU8(Node, 11), NodeU8(Node, 10), NodeU8(Node, 9), NodeU8(Node, 8));
}

VOID UfsToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
               IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  AppendText(Text, u"UFS(0x%x,0x%x)", NodeU8(Node, 4), NodeU8(Node, 5));
}

VOID SdToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
              IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  AppendText(Text, u"SD(0x%x)", NodeU8(Node, 4));
}

VOID EmmcToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  AppendText(Text, u"eMMC(0x%x)", NodeU8(Node, 4));
}

VOID I1394ToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                 IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  // The width is fixed at 16 digits with no 0x prefix, so 0x1234 prints as 0000000000001234.
  AppendText(Text, u"I1394(%016lx)", NodeU64(Node, 8));
}

VOID SataToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  AppendText(Text, u"Sata(0x%x,0x%x,0x%x)", NodeU16(Node, 4), NodeU16(Node, 6), NodeU16(Node, 8));
}

VOID I2oToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
               IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  AppendText(Text, u"I2O(0x%x)", NodeU32(Node, 4));
}

VOID LogicalUnitToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                       IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  AppendText(Text, u"Unit(0x%x)", NodeU8(Node, 4));
}

VOID UartToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  static const CHAR16 ParityLetters[] = u"DNEOMS";
  // The strings carry the closing bracket of the whole text, so the stop bits must be appended
  // last. They are also passed as the format itself and must not contain a percent sign.
  static const CHAR16 *const StopBits[] = {u"D)", u"1)", u"1.5)", u"2)"};
  UINT64 BaudRate = NodeU64(Node, 8);
  UINT8 DataBits = NodeU8(Node, 16);
  UINT8 Parity = NodeU8(Node, 17);
  UINT8 Stop = NodeU8(Node, 18);
  // Zero stands for the default rate and, below, the default data bits. Values of 115200, 8, 1 and
  // 1 give Uart(115200,8,N,1), while a node too short for any field gives
  // Uart(DEFAULT,DEFAULT,D,D).
  if (BaudRate == 0) {
    AppendText(Text, u"Uart(DEFAULT,");
  } else {
    AppendText(Text, u"Uart(%ld,", BaudRate);
  }
  if (DataBits == 0) {
    AppendText(Text, u"DEFAULT,");
  } else {
    AppendText(Text, u"%d,", DataBits);
  }
  // The limit is 6 and not the array's size of 7, which would also admit the string's terminating
  // zero.
  AppendText(Text, u"%c,", Parity < 6 ? ParityLetters[Parity] : u'x');
  AppendText(Text, Stop < ARRAY_COUNT(StopBits) ? StopBits[Stop] : u"x)");
}

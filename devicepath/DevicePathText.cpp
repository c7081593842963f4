// SPDX-License-Identifier: MIT
//
// The conversion loop and the growing text accumulator. Each node is found in
// the node text table (DevicePathTextTable.cpp) and converted from a private
// copy, so its fields are read from an aligned block that ends where the node
// ends.
#include "devicepath/DevicePathText.h"

#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "devicepath/DevicePathTextInternal.h"

namespace {

const UINT32 TEXT_MODE = FORMAT_OUTPUT_UNICODE | FORMAT_FORMAT_UNICODE;

// Makes room for Needed more characters and the terminator. The buffer grows
// to hold twice what the append needs beyond the text so far, and at least to
// twice its old size: growing by a multiple of each append alone would copy
// the whole text every few appends, which makes long nodes (a DNS node with
// thousands of addresses, a vendor node of 64 KiB) take time quadratic in
// their length.
BOOLEAN ReserveText(PATH_TEXT *Text, UINTN Needed) {
  if ((Text->Count + Needed) * sizeof(CHAR16) + sizeof(CHAR16) <= Text->Capacity) {
    return TRUE;
  }
  UINTN NewCapacity = (Text->Count + 2 + 2 * Needed) * sizeof(CHAR16);
  if (NewCapacity < 2 * Text->Capacity) {
    NewCapacity = 2 * Text->Capacity;
  }
  VOID *Grown = PoolRealloc(Text->Count * sizeof(CHAR16), NewCapacity, Text->Buffer);
  if (Grown == NULL) {
    return FALSE;
  }
  Text->Buffer = (CHAR16 *)Grown;
  Text->Capacity = NewCapacity;
  return TRUE;
}

// A pool copy of the node followed by zero padding (see NODE_COPY_PADDING).
EFI_DEVICE_PATH_PROTOCOL *CopyNode(const EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Length) {
  auto *Copy = (EFI_DEVICE_PATH_PROTOCOL *)PoolAllocZeroed(Length + NODE_COPY_PADDING);
  if (Copy != NULL) {
    gBS->CopyMem(Copy, (VOID *)Node, Length);
  }
  return Copy;
}

CHAR16 *NewEmptyText() {
  auto *Empty = (CHAR16 *)PoolAlloc(sizeof(CHAR16));
  if (Empty != NULL) {
    *Empty = 0;
  }
  return Empty;
}

} // namespace

VOID AppendTextArguments(IN OUT PATH_TEXT *Text, IN const CHAR16 *Format,
                         IN FORMAT_ARGUMENTS Arguments) {
  UINTN Needed = FormatCore(NULL, 0, TEXT_MODE | FORMAT_COUNT_ONLY, Format, Arguments);
  if (Needed == 0 || !ReserveText(Text, Needed)) {
    return;
  }
  // Room for exactly the counted text and its terminator: the formatter
  // refuses capacities above its limit, and more room is never needed.
  Text->Count += FormatCore(Text->Buffer + Text->Count, Needed + 1, TEXT_MODE, Format, Arguments);
}

// Byte dumps of long nodes (vendor data, unknown nodes, up to 64 KiB) go into
// the text a chunk at a time, each byte as two upper-case hex digits (what
// "%02x" prints), rather than one append per byte.
VOID AppendNodeHexBytes(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                        IN UINTN Offset, IN UINTN Count) {
  static const CHAR16 HexDigits[] = u"0123456789ABCDEF";
  const UINTN CHUNK_BYTES = 64;
  CHAR16 Chunk[CHUNK_BYTES * 2 + 1];
  UINTN Length = NodeLength(Node);
  UINTN End = Offset + Count < Length ? Offset + Count : Length;
  for (UINTN Start = Offset; Start < End; Start += CHUNK_BYTES) {
    UINTN Used = 0;
    for (UINTN Index = Start; Index < End && Index < Start + CHUNK_BYTES; Index++) {
      UINT8 Byte = NodeU8(Node, Index);
      Chunk[Used++] = HexDigits[Byte >> 4];
      Chunk[Used++] = HexDigits[Byte & 0xF];
    }
    Chunk[Used] = 0;
    AppendText(Text, u"%s", Chunk);
  }
}

CHAR16 *ConvertDevicePathToText(IN const EFI_DEVICE_PATH_PROTOCOL *DevicePath OPTIONAL,
                                IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  if (DevicePath == NULL) {
    return NULL;
  }
  PATH_TEXT Text = {};
  const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath;
  while (!DevicePathIsEnd(Node)) {
    UINTN Length = DevicePathNodeLength(Node);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      break;
    }
    const DEVICE_PATH_TO_TEXT_ROW *Row = FindDevicePathToTextRow(Node->Type, Node->SubType);
    DEVICE_PATH_TO_TEXT ToText = Row != NULL ? Row->ToText : FallBackToText;
    // Nodes within an instance are joined by "/", instances by "," alone.
    if (Text.Count > 0 && ToText != EndInstanceToText && Text.Buffer[Text.Count - 1] != u',') {
      AppendText(&Text, u"/");
    }
    EFI_DEVICE_PATH_PROTOCOL *Copy = CopyNode(Node, Length);
    if (Copy != NULL) {
      ToText(&Text, Copy, DisplayOnly, AllowShortcuts);
      PoolFree(Copy);
    }
    Node = DevicePathNextNode(Node);
  }
  if (Text.Buffer == NULL) {
    return NewEmptyText();
  }
  return Text.Buffer;
}

// SPDX-License-Identifier: MIT
#include "bootselect/options/LoadOptionLayout.h"

#include "devicepath/DevicePathUtilities.h"
#include "uefi/DevicePath.h"
#include "uefi/LoadOption.h"

#define LOAD_OPTION_MIN_SIZE 8U

// The size of the device path at Path (its end-of-path node included) when
// it ends inside Limit bytes, every node before the end is at least a header
// long and of a known type (hardware, ACPI, messaging, media, BBS or end),
// and those nodes add up to at most DEVICE_PATH_KNOWN_TYPES_MAX_SIZE; else 0.
// The end-of-path node counts as its 4-byte header whatever its Length says,
// as device path sizes are measured: what follows is the next path of the
// list (the list's last end node is checked for Length 4 separately).
static UINTN BoundedKnownPathSize(IN const UINT8 *Path, IN UINTN Limit) {
  UINTN Offset = 0;
  while (Limit - Offset >= sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    const EFI_DEVICE_PATH_PROTOCOL *Node = (const EFI_DEVICE_PATH_PROTOCOL *)(Path + Offset);
    if (DevicePathIsEnd(Node)) {
      return Offset + END_DEVICE_PATH_LENGTH;
    }
    UINTN Length = DevicePathNodeLength(Node);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > Limit - Offset) {
      return 0;
    }
    if ((Node->Type < HARDWARE_DEVICE_PATH || Node->Type > BBS_DEVICE_PATH) &&
        Node->Type != END_DEVICE_PATH_TYPE) {
      return 0;
    }
    Offset += Length;
    if (Offset > DEVICE_PATH_KNOWN_TYPES_MAX_SIZE) {
      return 0;
    }
  }
  return 0;
}

BOOLEAN GetLoadOptionLayout(IN const VOID *Buffer, IN UINTN Size,
                            OUT LOAD_OPTION_LAYOUT *Layout OPTIONAL) {
  const UINT8 *Bytes = (const UINT8 *)Buffer;
  if (Buffer == NULL || Size < LOAD_OPTION_MIN_SIZE) {
    return FALSE;
  }
  UINTN FilePathListLength = (UINTN)Bytes[4] | ((UINTN)Bytes[5] << 8);
  UINTN HeaderSize = sizeof(EFI_LOAD_OPTION_HEADER);
  if (FilePathListLength < END_DEVICE_PATH_LENGTH || FilePathListLength >= Size - HeaderSize) {
    return FALSE;
  }
  // The description must end inside the bytes the file path list leaves.
  UINTN DescriptionRoom = Size - HeaderSize - FilePathListLength;
  if (DescriptionRoom < sizeof(CHAR16)) {
    return FALSE;
  }
  UINTN DescriptionSize = 0;
  for (UINTN Offset = 0; Offset + sizeof(CHAR16) <= DescriptionRoom; Offset += sizeof(CHAR16)) {
    if (Bytes[HeaderSize + Offset] == 0 && Bytes[HeaderSize + Offset + 1] == 0) {
      DescriptionSize = Offset + sizeof(CHAR16);
      break;
    }
  }
  if (DescriptionSize == 0) {
    return FALSE;
  }
  const UINT8 *List = Bytes + HeaderSize + DescriptionSize;
  UINTN Left = FilePathListLength;
  while (Left >= END_DEVICE_PATH_LENGTH) {
    UINTN PathSize = BoundedKnownPathSize(List + (FilePathListLength - Left), Left);
    if (PathSize == 0) {
      return FALSE;
    }
    Left -= PathSize;
  }
  const UINT8 *LastNode = List + FilePathListLength - END_DEVICE_PATH_LENGTH;
  if (Left != 0 || !DevicePathIsEnd((const EFI_DEVICE_PATH_PROTOCOL *)LastNode) ||
      DevicePathNodeLength((const EFI_DEVICE_PATH_PROTOCOL *)LastNode) != END_DEVICE_PATH_LENGTH) {
    return FALSE;
  }
  if (Layout != NULL) {
    Layout->Attributes = (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8) | ((UINT32)Bytes[2] << 16) |
                         ((UINT32)Bytes[3] << 24);
    Layout->Description = Bytes + HeaderSize;
    Layout->DescriptionSize = DescriptionSize;
    Layout->FilePathList = (const EFI_DEVICE_PATH_PROTOCOL *)List;
    Layout->FilePathListLength = FilePathListLength;
    Layout->OptionalData = List + FilePathListLength;
    Layout->OptionalDataSize = Size - HeaderSize - DescriptionSize - FilePathListLength;
  }
  return TRUE;
}

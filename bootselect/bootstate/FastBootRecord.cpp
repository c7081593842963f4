// SPDX-License-Identifier: MIT
#include "bootselect/bootstate/FastBootRecord.h"

#include "common/Memory.h"
#include "devicepath/DevicePathUtilities.h"

// Reads two kinds of raw bytes, a stored FastBootOption record and a description in real-mode
// memory, and tests each step against a limit first. No state is kept; the parsed parts point into
// the caller's buffer.
#define DESCRIPTION_CHECKSUM_MAX_BYTES 50
// The real-mode address space ends here (segment FFFFh, offset FFFFh).
#define REAL_MODE_ADDRESS_END 0x10FFF0U

BOOLEAN ParseFastBootOption(IN const VOID *Data, IN UINTN Size, IN BOOLEAN Uefi,
                            OUT FAST_BOOT_OPTION_LAYOUT *Layout) {
  UINTN PathSize = 0;
  if (Data == NULL || !DevicePathIsWellFormedWithin(Data, Size, &PathSize)) {
    return FALSE;
  }
  Layout->DevicePath = (const EFI_DEVICE_PATH_PROTOCOL *)Data;
  Layout->DevicePathSize = PathSize;
  Layout->OptionalData = NULL;
  Layout->OptionalDataSize = 0;
  if (!Uefi) {
    return TRUE;
  }
  UINT32 Length = 0;
  if (Size - PathSize < sizeof(Length)) {
    return FALSE;
  }
  const UINT8 *Bytes = (const UINT8 *)Data;
  CopyMem(&Length, Bytes + PathSize, sizeof(Length));
  // The path lies inside the data and the test above left room for the length, so the subtractions
  // cannot wrap. With Size 60 and a 40-byte path, Length may be at most 60 - 40 - 4 = 16.
  if (Length > Size - PathSize - sizeof(Length)) {
    return FALSE;
  }
  Layout->OptionalDataSize = Length;
  Layout->OptionalData = Length == 0 ? NULL : Bytes + PathSize + sizeof(Length);
  return TRUE;
}

UINT16 DescriptionChecksum(IN UINTN Address) {
  if (Address == 0) {
    return 0;
  }
  const UINT8 *Text = (const UINT8 *)Address;
  UINT16 Sum = 0;
  // The limits are tested before the byte is read. The text "AB" gives 41h + 42h = 83h.
  for (UINTN Index = 0; Index < DESCRIPTION_CHECKSUM_MAX_BYTES &&
                        Address + Index < REAL_MODE_ADDRESS_END && Text[Index] != 0;
       Index++) {
    Sum = (UINT16)(Sum + Text[Index]);
  }
  return Sum;
}

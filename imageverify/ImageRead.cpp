// SPDX-License-Identifier: MIT
#include "common/ModuleGlobals.h"
#include "imageverify/ImageInfo.h"
#include "imageverify/VerificationState.h"

// Serves bounded reads from an image held in memory. Both read routines share one range check and
// differ in where the size comes from: BoundedImageRead takes Handle as the raw bytes and relies
// on gVerification.ImageSize being set for that image, while BufferImageRead takes an IMAGE_BUFFER
// that brings its own size.
#define MAX_IMAGE_READ_END 0xFFFFFFFFULL

// Copies [FileOffset, FileOffset + *ReadSize) of a Size-byte buffer; refuses
// ranges past its end or past 4 GiB, and a start at or past the end.
static EFI_STATUS CopyBoundedRange(IN const VOID *Source, IN UINTN Size, IN UINTN FileOffset,
                                   IN UINTN *ReadSize, OUT VOID *Buffer) {
  if (Source == NULL || ReadSize == NULL || Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Each subtraction follows the test that keeps it from wrapping. With Size 100 and FileOffset
  // 90, a *ReadSize of 10 passes; 11 is refused whole, not shortened.
  if (FileOffset > MAX_IMAGE_READ_END || MAX_IMAGE_READ_END - FileOffset < *ReadSize ||
      FileOffset >= Size || *ReadSize > Size - FileOffset) {
    return EFI_INVALID_PARAMETER;
  }
  gBS->CopyMem(Buffer, (UINT8 *)Source + FileOffset, *ReadSize);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BoundedImageRead(IN VOID *Handle, IN UINTN FileOffset, IN OUT UINTN *ReadSize,
                                   OUT VOID *Buffer) {
  return CopyBoundedRange(Handle, gVerification.ImageSize, FileOffset, ReadSize, Buffer);
}

EFI_STATUS EFIAPI BufferImageRead(IN VOID *Handle, IN UINTN FileOffset, IN OUT UINTN *ReadSize,
                                  OUT VOID *Buffer) {
  const IMAGE_BUFFER *Image = (const IMAGE_BUFFER *)Handle;
  if (Image == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return CopyBoundedRange(Image->Buffer, Image->Size, FileOffset, ReadSize, Buffer);
}

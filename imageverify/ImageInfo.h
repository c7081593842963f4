// SPDX-License-Identifier: MIT
//
// The PE32, PE32+ and TE header reader. It reads the image only through a
// read callback, so the same checks serve the verifier (over the image in
// hand) and the measurement (over its own buffer), and it validates every
// header field it relies on before it uses it.
#pragma once

#include "uefi/Uefi.h"

// Reads *ReadSize bytes at FileOffset into Buffer. A read is good only when
// it returns EFI_SUCCESS and leaves *ReadSize unchanged.
typedef EFI_STATUS(EFIAPI *IMAGE_READ_CALLBACK)(IN VOID *Handle, IN UINTN FileOffset,
                                                IN OUT UINTN *ReadSize, OUT VOID *Buffer);

struct IMAGE_INFO_RECORD {
  VOID *Handle;             // set by the caller: the callback's context
  IMAGE_READ_CALLBACK Read; // set by the caller
  UINT32 PeHeaderOffset;
  BOOLEAN IsTe;
  UINT16 Machine;
  UINT16 ImageType;    // the PE or TE Subsystem
  UINT64 ImageAddress; // the linked base address
  UINT64 SizeOfHeaders;
};

// The context of BufferImageRead: a buffer and the number of bytes it holds.
struct IMAGE_BUFFER {
  const VOID *Buffer;
  UINTN Size;
};

// Validates the headers and fills the record. EFI_SUCCESS; EFI_UNSUPPORTED
// for a failed check (including a machine other than x64, IA-32, EBC or
// AArch64) or a short read; otherwise the failing read's status.
EFI_STATUS ReadImageInfo(IN OUT IMAGE_INFO_RECORD *Record);

// Read callback over the image in hand (gVerification); Handle is its buffer.
// EFI_INVALID_PARAMETER for NULL arguments or a range that is not wholly
// inside the image (or beyond 4 GiB); EFI_SUCCESS otherwise.
EFI_STATUS EFIAPI BoundedImageRead(IN VOID *Handle, IN UINTN FileOffset, IN OUT UINTN *ReadSize,
                                   OUT VOID *Buffer);

// The same copy over an IMAGE_BUFFER given as Handle, bounded by its Size.
EFI_STATUS EFIAPI BufferImageRead(IN VOID *Handle, IN UINTN FileOffset, IN OUT UINTN *ReadSize,
                                  OUT VOID *Buffer);

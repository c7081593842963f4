// SPDX-License-Identifier: MIT
//
// The parts of a stored EFI_LOAD_OPTION, found with every read bounded by
// the size of the variable: Boot#### is written by operating systems and by
// anyone with runtime access, so nothing in it is trusted.
#pragma once

#include "uefi/Uefi.h"

struct LOAD_OPTION_LAYOUT {
  UINT32 Attributes;
  // The description with its terminator (unaligned inside the buffer).
  const UINT8 *Description;
  UINTN DescriptionSize;
  const EFI_DEVICE_PATH_PROTOCOL *FilePathList;
  UINTN FilePathListLength;
  const UINT8 *OptionalData;
  UINTN OptionalDataSize;
};

// TRUE when the Size bytes at Buffer are a valid load option: a header, a
// terminated description of at least one character slot, and a file path
// list of one or more device paths of known node types, each closed by an
// end-of-path node, that fill FilePathListLength exactly. On TRUE, *Layout
// (when given) receives the parts.
BOOLEAN GetLoadOptionLayout(IN const VOID *Buffer, IN UINTN Size,
                            OUT LOAD_OPTION_LAYOUT *Layout OPTIONAL);

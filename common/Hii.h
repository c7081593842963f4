// SPDX-License-Identifier: MIT
//
// The driver's HII strings: registering the package list carried in its
// image, the current platform language, language selection over
// ";"-separated tag lists, and string lookup with language fallback.
#pragma once

#include "uefi/Protocol/Hii.h"
#include "uefi/Uefi.h"

// The driver's own package-list handle, set by RegisterHiiPackages and read
// by GetHiiString.
extern EFI_HII_HANDLE gHiiHandle;

// Registers the package list on the driver's image handle with the HII
// database (no driver handle) and keeps its handle in gHiiHandle.
//   EFI_SUCCESS  *Handle (and gHiiHandle) is the new package list's handle.
//   other        the status of OpenProtocol (no package list on the image),
//                of LocateProtocol (no HII database) or of NewPackageList.
EFI_STATUS RegisterHiiPackages(OUT EFI_HII_HANDLE *Handle);

// The current language: PlatformLang as last read (into a buffer the library
// keeps), or "en-US" when it cannot be read or is not a terminated string.
// The result stays valid until the next call; the caller does not free it.
const CHAR8 *GetPlatformLang(VOID);

// Chooses a language of Supported (";"-separated tags) for the first of the
// candidates that matches one: a candidate matches an entry when they agree
// in at least one leading character and either agree up to a "-" or agree
// over the whole candidate (so "en" matches "en-US", "en-US" matches "en" and
// "en-GB", "en" does not match "fr-FR"). A candidate ends at its terminator
// or at ";". Returns a new pool copy of the chosen entry, which the caller
// frees, or NULL when no candidate matches (or the copy cannot be made).
// Candidates may be NULL-terminated; a NULL candidate ends the list.
CHAR8 *SelectLanguageFromList(IN const CHAR8 *Supported, IN const CHAR8 *const *Candidates,
                              IN UINTN CandidateCount);

template <typename... T> CHAR8 *SelectLanguage(IN const CHAR8 *Supported, T... Candidates) {
  const CHAR8 *const List[] = {static_cast<const CHAR8 *>(Candidates)..., NULL};
  return SelectLanguageFromList(Supported, List, sizeof...(T));
}

// Reads string StringId of the driver's package list in the best language:
// the current language, then "en-US", then the package list's first language;
// a language the string is missing in gives way to each language of the list
// in turn. *BufferSize is in bytes.
//   EFI_SUCCESS            the string is in Buffer.
//   EFI_NOT_FOUND          no HII string protocol, no language list, or no
//                          language to choose.
//   EFI_BUFFER_TOO_SMALL   *BufferSize holds the size needed.
//   other                  GetString's status.
EFI_STATUS GetHiiString(IN EFI_STRING_ID StringId, OUT EFI_STRING Buffer, IN OUT UINTN *BufferSize);

// SPDX-License-Identifier: MIT
//
// Deferred images: until end-of-DXE, images that do not come from the
// platform firmware are refused and listed, so that the boot manager can
// load them once the platform is locked. An image let through between
// end-of-DXE and the SMM ready-to-lock installation stops the platform when
// that installation comes.
#pragma once

#include "uefi/Protocol/DeferredImageLoad.h"
#include "uefi/Uefi.h"

struct DEFERRED_IMAGE_ENTRY {
  EFI_DEVICE_PATH_PROTOCOL *DevicePath; // the driver's own copy
  UINT8 BootPolicy;
  UINT8 Loaded; // let through after end-of-DXE
};

struct DEFERRED_IMAGE_LIST {
  DEFERRED_IMAGE_ENTRY *Entries;
  UINTN Count;
  UINT8 EndOfDxeSeen;
  UINT8 LetThroughAfterEndOfDxe;
};

extern DEFERRED_IMAGE_LIST gDeferredImages;
extern EFI_DEFERRED_IMAGE_LOAD_PROTOCOL gDeferredImageLoad;

// The deferral check for a non-firmware image with bytes.
//   EFI_SUCCESS        no path, or end-of-DXE has been seen.
//   EFI_ACCESS_DENIED  before end-of-DXE: the image is held back (and listed
//                      when it is new and memory allows).
EFI_STATUS DeferImageIfEarly(IN const EFI_DEVICE_PATH_PROTOCOL *File OPTIONAL,
                             IN BOOLEAN BootPolicy);

// The Deferred Image Load protocol's entry. Index 0 first drops the entries
// let through since.
//   EFI_SUCCESS            *ImageDevicePath is the list's own copy (not to be
//                          freed), *Image NULL, *ImageSize 0.
//   EFI_INVALID_PARAMETER  a NULL argument.
//   EFI_NOT_FOUND          ImageIndex is past the last entry.
EFI_STATUS EFIAPI GetImageInfo(IN EFI_DEFERRED_IMAGE_LOAD_PROTOCOL *This, IN UINTN ImageIndex,
                               OUT EFI_DEVICE_PATH_PROTOCOL **ImageDevicePath, OUT VOID **Image,
                               OUT UINTN *ImageSize, OUT BOOLEAN *BootPolicy);

// End-of-DXE group notification: remembers that end-of-DXE has come.
VOID EFIAPI EndOfDxeNotify(IN EFI_EVENT Event, IN VOID *Context);

// SMM ready-to-lock notification: once the protocol is installed it closes
// its event and, when an image was let through after end-of-DXE, reports the
// illegal state and stops the platform.
VOID EFIAPI ReadyToLockNotify(IN EFI_EVENT Event, IN VOID *Context);

// Forgets the list, the flags and the cached status-code protocol.
VOID ResetDeferredImages(VOID);

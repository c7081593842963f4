// SPDX-License-Identifier: MIT
#include "imageverify/DeferredImages.h"

#include "common/HardwareAccess.h"
#include "common/Memory.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "devicepath/DevicePathUtilities.h"
#include "imageverify/ImageBytes.h"
#include "uefi/PlatformGuids.h"
#include "uefi/Protocol/Smm.h"
#include "uefi/Protocol/StatusCode.h"

// Refuses and lists images until end-of-DXE, then lets them pass but remembers that one did.
// DeferImageIfEarly makes that choice from the flag EndOfDxeNotify sets, and GetImageInfo hands
// the list out by index. ReadyToLockNotify finally looks at the remembered pass and, if there was
// one, reports an illegal state and halts. All of them work on gDeferredImages, whose entries and
// path copies live in pool memory.
static const EFI_GUID gDeferReadyToLockGuid = EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID;
static const EFI_GUID gDeferStatusCodeGuid = EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID;
static const EFI_GUID gImageVerifyCallerId = IMAGE_VERIFY_FILE_GUID;

// The illegal-state report made before the platform stops.
#define ILLEGAL_STATE_CODE_TYPE  (EFI_ERROR_CODE | EFI_ERROR_UNRECOVERED)
#define ILLEGAL_STATE_CODE_VALUE (EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_EC_ILLEGAL_SOFTWARE_STATE)

DEFERRED_IMAGE_LIST gDeferredImages = {NULL, 0, 0, 0};
EFI_DEFERRED_IMAGE_LOAD_PROTOCOL gDeferredImageLoad = {GetImageInfo};

static EFI_STATUS_CODE_RUNTIME_PROTOCOL *mDeferStatusCode = NULL;

// Forgets the pool pointers without freeing them, because they may come from an earlier entry
// whose pool is gone.
VOID ResetDeferredImages(VOID) {
  gDeferredImages.Entries = NULL;
  gDeferredImages.Count = 0;
  gDeferredImages.EndOfDxeSeen = 0;
  gDeferredImages.LetThroughAfterEndOfDxe = 0;
  mDeferStatusCode = NULL;
}

// The first entry for File: the same pointer, or the same bytes over File's
// size (which is 0 for a malformed path, so the first entry matches then).
static DEFERRED_IMAGE_ENTRY *FindDeferredImage(IN const EFI_DEVICE_PATH_PROTOCOL *File) {
  UINTN Size = DevicePathSizeStrict(File);
  for (UINTN Index = 0; Index < gDeferredImages.Count; Index++) {
    DEFERRED_IMAGE_ENTRY *Entry = &gDeferredImages.Entries[Index];
    if (Entry->DevicePath == File) {
      return Entry;
    }
    // A listed copy may be shorter than File; compare only what both hold.
    if (Size == 0 || (DevicePathSizeStrict(Entry->DevicePath) == Size &&
                      BytesEqual(Entry->DevicePath, File, Size))) {
      return Entry;
    }
  }
  return NULL;
}

static VOID ListDeferredImage(IN const EFI_DEVICE_PATH_PROTOCOL *File, IN BOOLEAN BootPolicy) {
  UINTN Count = gDeferredImages.Count;
  // Count grows only after both allocations succeed, so a listed entry has a path. If the copy
  // fails, the larger array is kept with its last slot unused, and the next call writes that same
  // index. Failure is not reported: the caller refuses the image either way.
  DEFERRED_IMAGE_ENTRY *Grown = (DEFERRED_IMAGE_ENTRY *)PoolRealloc(
      Count * sizeof(DEFERRED_IMAGE_ENTRY), (Count + 1) * sizeof(DEFERRED_IMAGE_ENTRY),
      gDeferredImages.Entries);
  if (Grown == NULL) {
    return;
  }
  gDeferredImages.Entries = Grown;
  // GetImageInfo hands this path out long after the call, when the caller's File may no longer
  // exist.
  EFI_DEVICE_PATH_PROTOCOL *Copy = DevicePathDuplicateStrict(File);
  if (Copy == NULL) {
    return;
  }
  Grown[Count].DevicePath = Copy;
  Grown[Count].BootPolicy = BootPolicy ? 1 : 0;
  Grown[Count].Loaded = 0;
  gDeferredImages.Count = Count + 1;
}

EFI_STATUS DeferImageIfEarly(IN const EFI_DEVICE_PATH_PROTOCOL *File OPTIONAL,
                             IN BOOLEAN BootPolicy) {
  if (File == NULL) {
    return EFI_SUCCESS;
  }
  DEFERRED_IMAGE_ENTRY *Entry = FindDeferredImage(File);
  if (gDeferredImages.EndOfDxeSeen) {
    // Set for an unlisted image too, since ReadyToLockNotify acts on any such pass. The entry
    // itself is only marked: removing it now would shift the indexes of an enumeration in
    // progress.
    gDeferredImages.LetThroughAfterEndOfDxe = 1;
    if (Entry != NULL) {
      Entry->Loaded = 1;
    }
    return EFI_SUCCESS;
  }
  // An image refused again is not listed twice and keeps the BootPolicy of its first request.
  if (Entry == NULL) {
    ListDeferredImage(File, BootPolicy);
  }
  return EFI_ACCESS_DENIED;
}

// Drops the entries let through since the last enumeration, keeping the
// others in their order.
static VOID CompactDeferredImages(VOID) {
  // Works in place: Kept never passes Index, so no unread entry is overwritten. With A, B, C
  // listed and B loaded, B's path is freed, C moves from index 2 to 1 and Count becomes 2. The
  // array keeps its allocation.
  UINTN Kept = 0;
  for (UINTN Index = 0; Index < gDeferredImages.Count; Index++) {
    DEFERRED_IMAGE_ENTRY Entry = gDeferredImages.Entries[Index];
    if (Entry.Loaded) {
      PoolFree(Entry.DevicePath);
      continue;
    }
    gDeferredImages.Entries[Kept++] = Entry;
  }
  gDeferredImages.Count = Kept;
}

EFI_STATUS EFIAPI GetImageInfo(IN EFI_DEFERRED_IMAGE_LOAD_PROTOCOL *This, IN UINTN ImageIndex,
                               OUT EFI_DEVICE_PATH_PROTOCOL **ImageDevicePath, OUT VOID **Image,
                               OUT UINTN *ImageSize, OUT BOOLEAN *BootPolicy) {
  if (This == NULL || ImageSize == NULL || Image == NULL || ImageDevicePath == NULL ||
      BootPolicy == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Callers count up from 0 until EFI_NOT_FOUND, so compacting only at 0 keeps the later indexes
  // steady. It also frees the paths of dropped entries, so pointers to those from an earlier
  // enumeration end here.
  if (ImageIndex == 0) {
    CompactDeferredImages();
  }
  if (ImageIndex >= gDeferredImages.Count) {
    return EFI_NOT_FOUND;
  }
  const DEFERRED_IMAGE_ENTRY *Entry = &gDeferredImages.Entries[ImageIndex];
  *ImageDevicePath = Entry->DevicePath;
  *BootPolicy = Entry->BootPolicy ? TRUE : FALSE;
  *Image = NULL;
  *ImageSize = 0;
  return EFI_SUCCESS;
}

VOID EFIAPI EndOfDxeNotify(IN EFI_EVENT Event, IN VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  gDeferredImages.EndOfDxeSeen = 1;
}

static VOID ReportIllegalState(VOID) {
  if (mDeferStatusCode == NULL &&
      EFI_ERROR(gBS->LocateProtocol(&gDeferStatusCodeGuid, NULL, (VOID **)&mDeferStatusCode))) {
    // A failed lookup must leave NULL, or the next call would take the pointer as found.
    mDeferStatusCode = NULL;
    return;
  }
  mDeferStatusCode->ReportStatusCode(ILLEGAL_STATE_CODE_TYPE, ILLEGAL_STATE_CODE_VALUE, 0,
                                     &gImageVerifyCallerId, NULL);
}

VOID EFIAPI ReadyToLockNotify(IN EFI_EVENT Event, IN VOID *Context) {
  (VOID) Context;
  VOID *Interface = NULL;
  // The notification can run before the protocol is installed. It then returns with the event
  // still open, so that a later signal gets another chance.
  if (EFI_ERROR(gBS->LocateProtocol(&gDeferReadyToLockGuid, NULL, &Interface))) {
    return;
  }
  // Closed before the check, so the check runs once even when nothing was let through.
  gBS->CloseEvent(Event);
  if (gDeferredImages.LetThroughAfterEndOfDxe) {
    // Code from outside the firmware ran before the platform was locked:
    // the platform must not boot.
    ReportIllegalState();
    CpuDeadLoop();
  }
}

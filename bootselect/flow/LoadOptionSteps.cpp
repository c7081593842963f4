// SPDX-License-Identifier: MIT
//
// Driver#### and SysPrep#### share one walk: read the order variable, read
// each option it names into one reused buffer, load the option's first
// device path, and start the image when its code type is the one the kind
// of option allows. They differ in that type, in whether the load options
// are taken back after the start, and in the reconnect that only drivers
// may ask for.
#include "bootselect/flow/LoadOptionSteps.h"

#include "bootselect/flow/BootLaunch.h"
#include "bootselect/flow/BootSelectState.h"
#include "bootselect/flow/ConnectEverything.h"
#include "bootselect/options/LoadOptionLayout.h"
#include "common/Format.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "common/Variable.h"
#include "uefi/LoadOption.h"
#include "uefi/Protocol/LoadedImage.h"

static const EFI_GUID gGlobalVariableGuid = EFI_GLOBAL_VARIABLE;
static const EFI_GUID gLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;

// "SysPrep" + four digits + terminator.
#define LOAD_OPTION_NAME_CHARS 12

struct LOAD_OPTION_KIND {
  const CHAR16 *OrderName;
  const CHAR16 *NameFormat;
  // Drivers run as boot-services or runtime code; applications as loader code.
  BOOLEAN Drivers;
};

static const LOAD_OPTION_KIND gDriverOptions = {u"DriverOrder", u"Driver%04X", TRUE};
static const LOAD_OPTION_KIND gSysPrepOptions = {u"SysPrepOrder", u"SysPrep%04X", FALSE};

static BOOLEAN MayStart(IN const LOAD_OPTION_KIND *Kind, IN EFI_MEMORY_TYPE CodeType) {
  if (Kind->Drivers) {
    return CodeType == EfiBootServicesCode || CodeType == EfiRuntimeServicesCode;
  }
  return CodeType == EfiLoaderCode;
}

// Loads the option's first device path. A short-form path (HD(...)/File(...),
// the form efibootmgr writes) names its partition only and is loaded through
// the partition's full path when the path as stored cannot be loaded.
static EFI_STATUS LoadOptionImage(IN const EFI_DEVICE_PATH_PROTOCOL *Path, OUT EFI_HANDLE *Image) {
  EFI_STATUS Status =
      gBS->LoadImage(FALSE, gImageHandle, (EFI_DEVICE_PATH_PROTOCOL *)Path, NULL, 0, Image);
  if (!EFI_ERROR(Status)) {
    return Status;
  }
  if (*Image != NULL) {
    gBS->UnloadImage(*Image);
    *Image = NULL;
  }
  EFI_DEVICE_PATH_PROTOCOL *PartitionPath = NULL;
  EFI_DEVICE_PATH_PROTOCOL *Expanded = ExpandShortFormPath(Path, &PartitionPath);
  if (Expanded == NULL) {
    return Status;
  }
  Status = gBS->LoadImage(FALSE, gImageHandle, Expanded, NULL, 0, Image);
  PoolFree(Expanded);
  return Status;
}

// Loads and, when its type allows, starts the option's image. Returns TRUE
// when the image was started and its start succeeded.
static BOOLEAN LoadAndStart(IN const LOAD_OPTION_KIND *Kind, IN const LOAD_OPTION_LAYOUT *Layout) {
  EFI_HANDLE Image = NULL;
  if (EFI_ERROR(LoadOptionImage(Layout->FilePathList, &Image))) {
    return FALSE;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(Image, (EFI_GUID *)&gLoadedImageGuid, (VOID **)&Loaded)) ||
      Loaded == NULL || !MayStart(Kind, Loaded->ImageCodeType)) {
    // An image of the wrong kind is never started; it is not kept loaded.
    gBS->UnloadImage(Image);
    return FALSE;
  }
  BOOLEAN GaveOptions = Layout->OptionalDataSize != 0;
  if (GaveOptions) {
    Loaded->LoadOptionsSize = (UINT32)Layout->OptionalDataSize;
    Loaded->LoadOptions = (VOID *)Layout->OptionalData;
  }
  EFI_STATUS Status = gBS->StartImage(Image, NULL, NULL);
  // A driver stays loaded after its start: it must not keep pointing into
  // the option buffer, which is reused for the next option.
  if (GaveOptions && Kind->Drivers && !EFI_ERROR(Status)) {
    Loaded->LoadOptionsSize = 0;
    Loaded->LoadOptions = NULL;
  }
  return EFI_ERROR(Status) ? FALSE : TRUE;
}

// Runs the options of one kind; returns TRUE when a started driver asked for
// the devices to be connected again.
static BOOLEAN RunLoadOptions(IN const LOAD_OPTION_KIND *Kind) {
  VOID *Order = NULL;
  UINTN OrderSize = 0;
  if (EFI_ERROR(
          ReadVariableToPool(Kind->OrderName, &gGlobalVariableGuid, NULL, &OrderSize, &Order))) {
    PoolFree(Order);
    return FALSE;
  }
  BOOLEAN Reconnect = FALSE;
  VOID *Option = NULL;
  UINTN Capacity = 0;
  for (UINTN Index = 0; Index < OrderSize / sizeof(UINT16); Index++) {
    const UINT8 *Entry = (const UINT8 *)Order + Index * sizeof(UINT16);
    UINT16 Number = (UINT16)(Entry[0] | (Entry[1] << 8));
    CHAR16 Name[LOAD_OPTION_NAME_CHARS];
    FormatUnicode(Name, sizeof(Name), Kind->NameFormat, Number);
    UINTN Size = Capacity;
    EFI_STATUS Status = ReadVariableToPool(Name, &gGlobalVariableGuid, NULL, &Size, &Option);
    if (Option == NULL) {
      Capacity = 0;
      continue;
    }
    if (EFI_ERROR(Status)) {
      continue;
    }
    Capacity = Size > Capacity ? Size : Capacity;
    // Anyone with runtime access may have written the option: its parts are
    // only used when they lie inside what was read.
    LOAD_OPTION_LAYOUT Layout;
    if (!GetLoadOptionLayout(Option, Size, &Layout) ||
        (Layout.Attributes & LOAD_OPTION_ACTIVE) == 0) {
      continue;
    }
    if (LoadAndStart(Kind, &Layout) && Kind->Drivers &&
        (Layout.Attributes & LOAD_OPTION_FORCE_RECONNECT) != 0) {
      Reconnect = TRUE;
    }
  }
  PoolFree(Option);
  PoolFree(Order);
  return Reconnect;
}

VOID RunDriverOptions(VOID) {
  if (!RunLoadOptions(&gDriverOptions)) {
    return;
  }
  for (UINTN Index = 0; Index < mBdsHandleCount; Index++) {
    gBS->DisconnectController(mBdsHandles[Index], NULL, NULL);
  }
  ConnectAllHandles();
}

VOID RunSysPrepOptions(VOID) {
  RunLoadOptions(&gSysPrepOptions);
}

// SPDX-License-Identifier: MIT
#include "common/ModuleGlobals.h"

#include "common/LibraryCaches.h"

// Holds the image handle and service tables that library routines use, so InitializeModuleGlobals
// must run before them with a non-NULL SystemTable.
EFI_HANDLE gImageHandle = NULL;
EFI_SYSTEM_TABLE *gST = NULL;
EFI_BOOT_SERVICES *gBS = NULL;
EFI_RUNTIME_SERVICES *gRT = NULL;

VOID InitializeModuleGlobals(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;
  ResetLibraryCaches();
}

// SPDX-License-Identifier: MIT
//
// The only symbol the ImageVerify image exports: the entry the loader calls.
#include "imageverify/DriverEntry.h"

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI
_ModuleEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  return ImageVerifyDriverEntry(ImageHandle, SystemTable);
}

// SPDX-License-Identifier: MIT
//
// The only symbol the BootSelect image exports: the entry the loader calls.
#include "bootselect/flow/DriverEntry.h"

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI
_ModuleEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  return BootSelectDriverEntry(ImageHandle, SystemTable);
}

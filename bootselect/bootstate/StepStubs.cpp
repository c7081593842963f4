// SPDX-License-Identifier: MIT
//
// Boot flow steps of this folder whose subject (the boot request and fast-boot
// steps) is not built yet. Each keeps its place in the boot flow table and does nothing; a step
// moves out of this file into the file of its subject when it is built.
#include "bootselect/flow/BootFlowSteps.h"

EFI_STATUS TryFastBoot(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS ReadBootNextClass(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS ResolveBootNextClass(VOID) {
  return EFI_SUCCESS;
}

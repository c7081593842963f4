// SPDX-License-Identifier: MIT
//
// Boot flow steps of this folder whose subject (the first-boot and default
// order steps) is not built yet. Each keeps its place in the boot flow table
// and does nothing; a step moves out of this file into the file of its
// subject when it is built.
#include "bootselect/flow/BootFlowSteps.h"

EFI_STATUS ConnectPciBridges(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS DetectFirstBoot(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS ApplyFirstBootOrder(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS SaveDefaultBootOrder(VOID) {
  return EFI_SUCCESS;
}

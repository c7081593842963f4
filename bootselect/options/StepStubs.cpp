// SPDX-License-Identifier: MIT
//
// Boot flow steps of this folder whose subject (the boot option steps) is not built
// yet. Each keeps its place in the boot flow table and does nothing; a step
// moves out of this file into the file of its subject when it is built.
#include "bootselect/flow/BootFlowSteps.h"

EFI_STATUS NormalizeOsLoaderOptions(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS AddBuiltInShellOption(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS RemoveShellOptionUnderSecureBoot(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS RefreshFirmwareOptions(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS SaveSpecialOptions(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS RestoreSpecialOptions(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS ApplyNewOptionPolicy(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS HideUnmatchedLegacyOptions(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS SaveLegacyDevOrder(VOID) {
  return EFI_SUCCESS;
}

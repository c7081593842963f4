// SPDX-License-Identifier: MIT
//
// Boot flow steps of this folder whose subject (the platform policy steps) is not built
// yet. Each keeps its place in the boot flow table and does nothing; a step
// moves out of this file into the file of its subject when it is built.
#include "bootselect/flow/BootFlowSteps.h"

EFI_STATUS CacheHandleList(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS PublishFirmwareIdentity(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS ApplyManufacturingPolicy(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS ApplySecureBootSetup(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS PostDelay(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS SignalBootState(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS ProcessDriverOptions(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS ProcessSysPrepOptions(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS ApplyFirmwareUpdatePolicy(VOID) {
  return EFI_SUCCESS;
}

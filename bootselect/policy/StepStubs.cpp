// SPDX-License-Identifier: MIT
//
// Boot flow steps of this folder whose subject (the platform policy steps) is not built
// yet. Each keeps its place in the boot flow table and does nothing; a step
// moves out of this file into the file of its subject when it is built.
#include "bootselect/flow/BootFlowSteps.h"

EFI_STATUS ConfigureVideoPolicy0(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS WatchGopPlatformData(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS SelectVideoController(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS ConfigureVideoPolicy2(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS ApplyTrustedDevicePolicy(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS ApplyGopOutputSelection(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS ConnectGopOutput(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS ApplyPciDevicePolicy(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS ConfigureVideoPolicy6(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS ApplyRaidDriverBlocking(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS InstallHandleFilter(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS ApplyTrustedDeviceToggle(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS ApplyVirtualDevicePolicy(VOID) {
  return EFI_SUCCESS;
}

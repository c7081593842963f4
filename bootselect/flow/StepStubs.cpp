// SPDX-License-Identifier: MIT
//
// Boot flow steps of this folder whose subject (the platform, console and launch steps) is not
// built yet. Each keeps its place in the boot flow table and does nothing; a step moves out of this
// file into the file of its subject when it is built.
#include "bootselect/flow/BootFlowSteps.h"

EFI_STATUS SnapshotHandles(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS StartImageVerification(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS NoOperation(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS ConnectRootBridges(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS PrepareLegacyUsbRecords(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS EndOfDxe(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS StartDeferredImages(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS ConnectRootBridgesAgain(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS ArmPreBootResetCheck(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS ReportConsoleOutInit(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS ConnectVideo(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS ConnectConOut(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS MarkConOutReady(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS ReportConsoleInInit(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS ConnectConIn(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS MarkConInReady(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS ConnectEverything(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS SaveConsoleVariables(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS ShadowLegacyOptionRoms(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS SignalConnectDone(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS PublishFirmwareLoadFile(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS DispatchDrivers(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS ClearCapsuleUpdateData(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS RunPreBootHook(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS ReleaseReservedMemory(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS PublishBootCapabilities(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS BootFromBootOrder(VOID) {
  return EFI_SUCCESS;
}

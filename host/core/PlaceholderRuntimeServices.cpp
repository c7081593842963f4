// SPDX-License-Identifier: MIT
//
// The runtime-services table a Platform starts with, until the variable store
// and reset handling are plugged in with Platform::SetRuntimeServices. Every
// service answers EFI_UNSUPPORTED; ResetSystem, which may not return into the
// firmware, ends the boot.
#include "host/core/BootEnd.h"
#include "host/core/Platform.h"

namespace hostdxe {

namespace {

// Supplies entries with the right signatures for each slot that FillPlaceholderRuntimeServices
// sets, so firmware calling through the table does not meet a null function pointer there. Apart
// from ResetSystem, the entries ignore their arguments and leave output parameters untouched, so a
// caller has to test the status before reading any result. They keep no state and do not need an
// active Platform.
EFI_STATUS EFIAPI GetTime(EFI_TIME *, EFI_TIME_CAPABILITIES *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetTime(EFI_TIME *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetWakeupTime(BOOLEAN *, BOOLEAN *, EFI_TIME *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetWakeupTime(BOOLEAN, EFI_TIME *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetVirtualAddressMap(UINTN, UINTN, UINT32, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ConvertPointer(UINTN, VOID **) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetVariable(const CHAR16 *, const EFI_GUID *, UINT32 *, UINTN *, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetNextVariableName(UINTN *, CHAR16 *, EFI_GUID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetVariable(const CHAR16 *, const EFI_GUID *, UINT32, UINTN, const VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetNextHighMonotonicCount(UINT32 *) {
  return EFI_UNSUPPORTED;
}
// Maps the reset type to a BootEndReason and hands it to EndBoot with the caller's status. The
// data size and reset data are dropped.
VOID EFIAPI ResetSystem(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN, VOID *) {
  // Types other than warm, shutdown and cold, unknown values included, fall through to
  // PlatformReset.
  BootEndReason Reason = ResetType == EfiResetWarm       ? BootEndReason::WarmReset
                         : ResetType == EfiResetShutdown ? BootEndReason::Shutdown
                         : ResetType == EfiResetCold     ? BootEndReason::ColdReset
                                                         : BootEndReason::PlatformReset;
  EndBoot(BootEnded{Reason, ResetStatus, "ResetSystem on a platform without runtime services"});
}
EFI_STATUS EFIAPI UpdateCapsule(EFI_CAPSULE_HEADER **, UINTN, EFI_PHYSICAL_ADDRESS) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI QueryCapsuleCapabilities(EFI_CAPSULE_HEADER **, UINTN, UINT64 *,
                                           EFI_RESET_TYPE *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI QueryVariableInfo(UINT32, UINT64 *, UINT64 *, UINT64 *) {
  return EFI_UNSUPPORTED;
}

} // namespace

// Sets the function pointers and leaves Table.Hdr alone. The Platform constructor writes the
// header afterwards and computes the CRC last, once the entries are final, because the checksum
// covers them too.
void FillPlaceholderRuntimeServices(EFI_RUNTIME_SERVICES &Table) {
  Table.GetTime = GetTime;
  Table.SetTime = SetTime;
  Table.GetWakeupTime = GetWakeupTime;
  Table.SetWakeupTime = SetWakeupTime;
  Table.SetVirtualAddressMap = SetVirtualAddressMap;
  Table.ConvertPointer = ConvertPointer;
  Table.GetVariable = GetVariable;
  Table.GetNextVariableName = GetNextVariableName;
  Table.SetVariable = SetVariable;
  Table.GetNextHighMonotonicCount = GetNextHighMonotonicCount;
  Table.ResetSystem = ResetSystem;
  Table.UpdateCapsule = UpdateCapsule;
  Table.QueryCapsuleCapabilities = QueryCapsuleCapabilities;
  Table.QueryVariableInfo = QueryVariableInfo;
}

} // namespace hostdxe

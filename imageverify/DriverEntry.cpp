// SPDX-License-Identifier: MIT
#include "imageverify/DriverEntry.h"

#include "common/Memory.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "common/ProtocolNotify.h"
#include "common/Variable.h"
#include "imageverify/DeferredImages.h"
#include "imageverify/ImageAuthentication.h"
#include "imageverify/ImageMeasurementHandler.h"
#include "imageverify/ImageOrigin.h"
#include "imageverify/ImageVerifyState.h"
#include "imageverify/NotifyOnce.h"
#include "imageverify/SecurityHandlerTable.h"
#include "imageverify/SecurityProtocols.h"
#include "imageverify/TrustedFirmwareVolumes.h"
#include "uefi/Event.h"
#include "uefi/ImageSecurity.h"
#include "uefi/Protocol/Platform/CryptoService.h"
#include "uefi/Protocol/Platform/Signals.h"
#include "uefi/Protocol/Smm.h"
#include "uefi/VariableGuids.h"

// Brings the image verifier up in two stages. The entry resets the module state, registers the
// device blocking and measurement handlers, installs the security and deferred-image protocols and
// sets up the notifications. Signature verification joins later: when the start signal is
// installed, VerifierStartNotify fills gImageVerifyState with the policy, the Secure Boot flag and
// the crypto service, and then registers its handler. The entry returns EFI_SUCCESS whatever its
// steps return.
static const EFI_GUID gVerificationStartGuid = VERIFICATION_START_SIGNAL_GUID;
static const EFI_GUID gSecureBootSetupGuid = SECURE_BOOT_SETUP_VARIABLE_GUID;
static const EFI_GUID gEntryCryptoServiceGuid = CRYPTO_SERVICE_PROTOCOL_GUID;
static const EFI_GUID gEntrySecurityGuid = EFI_SECURITY_ARCH_PROTOCOL_GUID;
static const EFI_GUID gEntrySecurity2Guid = EFI_SECURITY2_ARCH_PROTOCOL_GUID;
static const EFI_GUID gEntryDeferredImageLoadGuid = EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID;
static const EFI_GUID gEntryEndOfDxeGuid = EFI_END_OF_DXE_EVENT_GROUP_GUID;
static const EFI_GUID gEntryReadyToLockGuid = EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID;

// The policy record's built-in value, kept while SecureBootSetup is missing.
static const UINT8 gBuiltInPolicyRecord[POLICY_RECORD_SIZE] = {0x01,
                                                               0x00,
                                                               0x00,
                                                               0x01,
                                                               IMAGE_POLICY_DENY_ON_FAILURE,
                                                               IMAGE_POLICY_DENY_ON_FAILURE,
                                                               IMAGE_POLICY_DENY_ON_FAILURE};

// A driver image starts with fresh module state; an image loaded again (or a
// test that runs the entry once more) must not see what an earlier entry left
// behind in another platform's pool.
static VOID ResetImageVerifyModuleState(VOID) {
  gSecurityHandlerTable.Entries = NULL;
  gSecurityHandlerTable.Count = 0;
  gSecurityHandlerTable.Capacity = 0;
  gSecurityHandlerTable.MeasurementCount = 0;
  // Secure Boot counts as on until VerifierStartNotify reads the variable, the same value
  // ReadSecureBootFlag falls back to. The crypto service likewise stays NULL until then.
  gImageVerifyState.SecureBoot = 1;
  CopyMem(gImageVerifyState.PolicyRecord, gBuiltInPolicyRecord, POLICY_RECORD_SIZE);
  gImageVerifyState.CryptoService = NULL;
  gImageVerifyState.GetImageOrigin = GetImageOrigin;
  ResetTrustedFirmwareVolumes();
  ResetDeviceBlockingCheck();
  ResetDeferredImages();
  ResetImageMeasurement();
}

static UINT8 ReadSecureBootFlag(VOID) {
  VOID *Data = NULL;
  UINTN Size = 0;
  // An unreadable or empty variable counts as 1, so losing it does not switch Secure Boot off. The
  // size test also protects the one-byte read below, and Data is released on this path because a
  // successful read may have allocated it.
  if (EFI_ERROR(ReadGlobalVariableAlloc(EFI_SECURE_BOOT_MODE_NAME, &Data, &Size)) || Size == 0) {
    PoolFree(Data);
    return 1;
  }
  // Only the first byte counts, and it is returned as stored: a value of 2 comes back as 2, not 1.
  UINT8 Flag = *(const UINT8 *)Data;
  PoolFree(Data);
  return Flag;
}

VOID EFIAPI VerifierStartNotify(IN EFI_EVENT Event, IN VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  // Passes the buffer's capacity in and gets the variable's length back. A longer variable makes
  // GetVariable fail, and the record in force stays.
  UINTN Size = POLICY_RECORD_SIZE;
  UINT8 Record[POLICY_RECORD_SIZE];
  // The record is taken only when the whole variable fits: a partial read
  // leaves the value as it was.
  if (!EFI_ERROR(gRT->GetVariable((CHAR16 *)u"SecureBootSetup", &gSecureBootSetupGuid, NULL, &Size,
                                  Record))) {
    // A shorter variable replaces only the leading bytes: one of 3 bytes changes bytes 0 to 2, and
    // the rest keep their earlier values.
    CopyMem(gImageVerifyState.PolicyRecord, Record, Size);
  }
  // These three bytes are set after the copy, so SecureBootSetup cannot relax them; set before it,
  // the variable's own bytes would win.
  gImageVerifyState.PolicyRecord[POLICY_RECORD_OPTION_ROM_INDEX] = IMAGE_POLICY_DENY_ON_FAILURE;
  gImageVerifyState.PolicyRecord[POLICY_RECORD_REMOVABLE_INDEX] = IMAGE_POLICY_DENY_ON_FAILURE;
  gImageVerifyState.PolicyRecord[POLICY_RECORD_FIXED_MEDIA_INDEX] = IMAGE_POLICY_DENY_ON_FAILURE;
  gImageVerifyState.SecureBoot = ReadSecureBootFlag();
  CRYPTO_SERVICE_PROTOCOL *Crypto = NULL;
  // Without the protocol the state gets NULL, not a pointer from an earlier run or a failed
  // lookup.
  if (EFI_ERROR(gBS->LocateProtocol(&gEntryCryptoServiceGuid, NULL, (VOID **)&Crypto))) {
    Crypto = NULL;
  }
  gImageVerifyState.CryptoService = Crypto;
  // Registered last, so the handler's first call already finds the policy, flag and crypto service
  // in place.
  RegisterSecurityHandler(ImageVerificationHandler, IMAGE_VERIFICATION_HANDLER_OPERATIONS);
}

static VOID CreateVerifierStartNotification(VOID) {
  EFI_EVENT Event = NULL;
  VOID *Registration = NULL;
  // Only a later installation of the start signal fires the event.
  CreateProtocolNotify(&gVerificationStartGuid, VerifierStartNotify, &Event, &Registration);
}

static VOID InstallProtocols(VOID) {
  // A NULL handle asks for a new one. Both security protocols go on the same handle in one call,
  // which installs both or neither; the deferred-image protocol gets a handle of its own.
  EFI_HANDLE SecurityHandle = NULL;
  gBS->InstallMultipleProtocolInterfaces(&SecurityHandle, &gEntrySecurity2Guid, &gSecurity2Protocol,
                                         &gEntrySecurityGuid, &gSecurityProtocol, NULL);
  EFI_HANDLE DeferredHandle = NULL;
  gBS->InstallMultipleProtocolInterfaces(&DeferredHandle, &gEntryDeferredImageLoadGuid,
                                         &gDeferredImageLoad, NULL);
}

static VOID CreateDeferralNotifications(VOID) {
  EFI_EVENT EndOfDxe = NULL;
  // The event belongs to the end-of-DXE group, so EndOfDxeNotify runs when any event of that group
  // is signalled, by whichever code does it.
  gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, EndOfDxeNotify, NULL, &gEntryEndOfDxeGuid,
                     &EndOfDxe);
  EFI_EVENT ReadyToLock = NULL;
  VOID *Registration = NULL;
  CreateNotifyAndSignalOnce(&gEntryReadyToLockGuid, ReadyToLockNotify, &ReadyToLock, &Registration);
}

EFI_STATUS ImageVerifyDriverEntry(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  // Must come first: it receives the system table, and the later steps call through gBS and gRT.
  InitializeModuleGlobals(ImageHandle, SystemTable);
  // Must precede the first RegisterSecurityHandler, since it empties the handler table.
  ResetImageVerifyModuleState();
  LoadFirmwareLayoutRecords();
  StartFirmwareVolumeTracking();
  RegisterSecurityHandler(DeviceBlockingCheck, SEC_OP_VERIFY_IMAGE | SEC_OP_CONNECT_POLICY);
  // One more try when the first call left tracking not started; after it the entry goes on either
  // way.
  if (!FirmwareVolumeTrackingStarted()) {
    StartFirmwareVolumeTracking();
  }
  CreateVerifierStartNotification();
  RegisterSecurityHandler(ImageMeasurementHandler, IMAGE_MEASUREMENT_HANDLER_OPERATIONS);
  // Installed once the two handlers above are in the table, so the first caller of the security
  // protocols already meets them.
  InstallProtocols();
  CreateDeferralNotifications();
  return EFI_SUCCESS;
}

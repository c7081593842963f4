// SPDX-License-Identifier: MIT
#include "host/devices/platform/keys/KeyManagementService.h"

#include "bootselect/SetupOffsets.h"
#include "uefi/VariableGuids.h"

namespace hostdxe::platform {

namespace {
// Restores the machine's default key set in two protocol calls, Prepare and then Apply. The shims
// turn This into the owning service; Prepare sets Staged, and a successful Apply enrolls the keys,
// clears the request byte and resets Staged. A refusal by the access check keeps Staged set, so
// Apply can be tried again without another Prepare.
constexpr EFI_GUID SetupGuid = SETUP_VARIABLE_GUID;
constexpr EFI_GUID SystemAccessGuid = SYSTEM_ACCESS_VARIABLE_GUID;
} // namespace

KeyManagementService::KeyManagementService(VariableStore &Store, SecureBootKeySet Keys)
    : Variables(Store), DefaultKeys(std::move(Keys)) {
  Shim.Protocol.Prepare = &KeyManagementService::PrepareShim;
  Shim.Protocol.Apply = &KeyManagementService::ApplyShim;
  Shim.Owner = this;
}

EFI_STATUS EFIAPI KeyManagementService::PrepareShim(KEY_MANAGEMENT_PROTOCOL *This) {
  // Protocol is the first member of ProtocolShim, so This is also the shim's address, provided it
  // is the table that Protocol() returned.
  return This == nullptr ? EFI_INVALID_PARAMETER
                         : reinterpret_cast<ProtocolShim *>(This)->Owner->Prepare();
}

EFI_STATUS EFIAPI KeyManagementService::ApplyShim(KEY_MANAGEMENT_PROTOCOL *This) {
  return This == nullptr ? EFI_INVALID_PARAMETER
                         : reinterpret_cast<ProtocolShim *>(This)->Owner->Apply();
}

EFI_STATUS KeyManagementService::Prepare() {
  Staged = !DefaultKeys.Empty();
  Note(Staged ? "prepared" : "no default key set to restore");
  return Staged ? EFI_SUCCESS : EFI_NOT_READY;
}

EFI_STATUS KeyManagementService::Apply() {
  if (!Staged) {
    Note("apply without prepare");
    return EFI_NOT_READY;
  }
  auto Access = Variables.Find(u"SystemAccess", SystemAccessGuid);
  // The data must be exactly one zero byte: a missing variable or two zero bytes are refused as
  // well.
  if (!Access || Access->Data != std::vector<std::uint8_t>{0}) {
    Note("refused: SystemAccess is not 0");
    return EFI_ACCESS_DENIED;
  }
  EnrollKeySet(Variables, DefaultKeys);
  ClearRequest();
  Staged = false;
  Note("default keys restored");
  return EFI_SUCCESS;
}

void KeyManagementService::ClearRequest() {
  auto Setup = Variables.Find(u"Setup", SetupGuid);
  // A Setup variable too short to hold the request byte is left alone rather than extended.
  if (Setup && Setup->Data.size() > SETUP_KEY_SERVICE_REQUEST_OFFSET) {
    Setup->Data[SETUP_KEY_SERVICE_REQUEST_OFFSET] = 0;
    Variables.Put(std::move(*Setup));
  }
}

void KeyManagementService::Note(const char *Result) {
  if (Trace *Events = Trace::Active()) {
    Events->Record(TraceKind::Note, {{"what", "key-management"}, {"result", Result}});
  }
}

} // namespace hostdxe::platform

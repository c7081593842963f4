// SPDX-License-Identifier: MIT
#include "host/devices/platform/keys/DefaultKeyProvisioning.h"

#include "uefi/VariableGuids.h"

namespace hostdxe::platform {

// Enrolls the default keys through EnrollKeySet when the SecureBootSetup record is exactly 7 bytes
// long and starts with 1, 0, 1. Any other record, or none, returns false without a note. The
// record is left unchanged, so the same request passes again until something else clears it.
bool ProvisionDefaultKeys(VariableStore &Store, const SecureBootKeySet &Keys, Trace *Events) {
  constexpr EFI_GUID SetupGuid = SECURE_BOOT_SETUP_VARIABLE_GUID;
  auto Setup = Store.Find(u"SecureBootSetup", SetupGuid);
  if (!Setup || Setup->Data.size() != 7 || Setup->Data[0] != 1 || Setup->Data[1] != 0 ||
      Setup->Data[2] != 1) {
    return false;
  }
  if (Keys.Empty()) {
    if (Events) {
      Events->Record(TraceKind::Note,
                     {{"what", "default-keys"}, {"result", "requested, but the machine has none"}});
    }
    return false;
  }
  EnrollKeySet(Store, Keys);
  if (Events) {
    Events->Record(TraceKind::Note, {{"what", "default-keys"}, {"result", "enrolled"}});
  }
  return true;
}

} // namespace hostdxe::platform

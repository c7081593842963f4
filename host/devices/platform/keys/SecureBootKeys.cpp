// SPDX-License-Identifier: MIT
#include "host/devices/platform/keys/SecureBootKeys.h"

#include "uefi/ImageSecurity.h"
#include "uefi/RuntimeServices.h"
#include "uefi/VariableGuids.h"

namespace hostdxe::platform {

namespace {

// Writes the Secure Boot key variables and derives the mode variables from what is stored.
// EnrollKeySet hands each of the four lists to Replace, and PublishSecureBootMode reads PK back
// from the store, so the mode shows newly enrolled keys only when it is published after the
// enrollment.
constexpr EFI_GUID GlobalGuid = EFI_GLOBAL_VARIABLE;
constexpr EFI_GUID DatabaseGuid = EFI_IMAGE_SECURITY_DATABASE_GUID;
constexpr EFI_GUID SecureBootSetupGuid = SECURE_BOOT_SETUP_VARIABLE_GUID;
constexpr UINT32 VolatileAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

void Replace(VariableStore &Store, const char16_t *Name, const EFI_GUID &Guid,
             const std::vector<std::uint8_t> &Lists) {
  if (Lists.empty()) {
    Store.Erase(Name, Guid);
    return;
  }
  auto Stored = Store.Find(Name, Guid);
  // The attributes count as well as the data: the same lists under other attributes are written
  // again, while an identical variable is not.
  if (!Stored || Stored->Attributes != EnrolledKeyAttributes || Stored->Data != Lists) {
    Store.Put({Name, Guid, EnrolledKeyAttributes, Lists});
  }
}

} // namespace

void EnrollKeySet(VariableStore &Store, const SecureBootKeySet &Keys) {
  Replace(Store, u"PK", GlobalGuid, Keys.Pk);
  Replace(Store, u"KEK", GlobalGuid, Keys.Kek);
  Replace(Store, u"db", DatabaseGuid, Keys.Db);
  Replace(Store, u"dbx", DatabaseGuid, Keys.Dbx);
}

void PublishSecureBootMode(VariableStore &Store) {
  auto Pk = Store.Find(u"PK", GlobalGuid);
  bool Enrolled = Pk && !Pk->Data.empty();
  auto Setup = Store.Find(u"SecureBootSetup", SecureBootSetupGuid);
  // A missing or empty record counts as enabled. With a PK enrolled and a first byte of 0,
  // SetupMode and SecureBoot are both 0.
  bool Enabled = !Setup || Setup->Data.empty() || Setup->Data[0] == 1;
  Store.Put({u"SetupMode", GlobalGuid, VolatileAttributes, {Enrolled ? UINT8{0} : UINT8{1}}});
  Store.Put(
      {u"SecureBoot", GlobalGuid, VolatileAttributes, {Enrolled && Enabled ? UINT8{1} : UINT8{0}}});
}

} // namespace hostdxe::platform

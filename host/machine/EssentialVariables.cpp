// SPDX-License-Identifier: MIT
#include "host/machine/EssentialVariables.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include "uefi/ImageSecurity.h"
#include "uefi/VariableGuids.h"

namespace hostdxe::machine {

namespace {

// Names the variables a boot depends on, as pairs of name and vendor GUID, in two lists. The first
// is fixed and covers the Secure Boot state. The second starts with fixed global names, then
// follows the order variables in the given store to the options they number, and ends with what
// the store holds from the platform's own vendors. Names are not checked against the store, so a
// key may have no variable behind it.
constexpr EFI_GUID Global = EFI_GLOBAL_VARIABLE;

// Kind#### names of the numbers List holds (u16 each, little-endian), in
// upper- and then lower-case hex, as the firmware reads them.
void AddListedOptions(const VariableStore &Store, std::u16string_view List,
                      std::u16string_view Kind, std::vector<VariableKey> &Into) {
  std::optional<Variable> Listed = Store.Find(List, Global);
  if (!Listed) {
    return;
  }
  // An odd last byte is ignored: five bytes give two numbers, and an empty or one-byte list gives
  // none.
  for (std::size_t Offset = 0; Offset + 1 < Listed->Data.size(); Offset += 2) {
    // The bytes 0A 00 give 10, and so the names Boot000A and Boot000a for the kind Boot. A number
    // without hex letters gives the same name twice.
    const unsigned Number = Listed->Data[Offset] | Listed->Data[Offset + 1] << 8;
    for (const char *Format : {"%04X", "%04x"}) {
      // A number from two bytes is at most FFFF, so there are always exactly four digits plus the
      // terminator, and copying four characters below is enough.
      char Digits[8];
      std::snprintf(Digits, sizeof Digits, Format, Number);
      Into.push_back({std::u16string(Kind) + std::u16string(Digits, Digits + 4), Global});
    }
  }
}

// The vendors of the platform's own variables (its set-up records, boot
// state, fast-boot record, device orders).
constexpr EFI_GUID FirmwareVendors[] = {
    SETUP_VARIABLE_GUID,
    SA_SETUP_VARIABLE_GUID,
    PCH_SETUP_VARIABLE_GUID,
    SECURE_BOOT_SETUP_VARIABLE_GUID,
    SYSTEM_ACCESS_VARIABLE_GUID,
    OEM_SECURE_BOOT_STATUS_VARIABLE_GUID,
    OEM_MANUFACTURE_KEY_VARIABLE_GUID,
    OEM_MANUFACTURE_MODE_VARIABLE_GUID,
    PLATFORM_CONFIGURATION_CHANGE_VARIABLE_GUID,
    LEGACY_DEV_ORDER_VARIABLE_GUID,
    DEFAULT_BOOT_ORDER_VARIABLE_GUID,
    DEFAULT_LEGACY_DEV_ORDER_VARIABLE_GUID,
    NEW_OPTION_POLICY_VARIABLE_GUID,
    BOOT_FLOW_VARIABLE_GUID,
    FAST_BOOT_VARIABLE_GUID,
    PLATFORM_RUNTIME_VARIABLE_GUID,
    BOOT_STATE_VARIABLE_GUID,
    CAPSULE_UPDATE_DATA_VARIABLE_GUID,
    TRUSTED_DEVICE_VARIABLE_GUID,
    GOP_OUTPUT_DEVICE_VARIABLE_GUID,
};

bool IsFirmwareVendor(const EFI_GUID &Guid) {
  return std::any_of(std::begin(FirmwareVendors), std::end(FirmwareVendors),
                     [&](const EFI_GUID &Vendor) { return Vendor == Guid; });
}

} // namespace

std::vector<VariableKey> SecureBootStateVariables() {
  constexpr EFI_GUID Databases = EFI_IMAGE_SECURITY_DATABASE_GUID;
  return {{u"PK", Global},
          {u"KEK", Global},
          {u"db", Databases},
          {u"dbx", Databases},
          {u"dbt", Databases},
          {u"AuditMode", Global},
          {u"SecureBootSetup", SECURE_BOOT_SETUP_VARIABLE_GUID},
          {u"OemSecurebootStatus", OEM_SECURE_BOOT_STATUS_VARIABLE_GUID}};
}

std::vector<VariableKey> VariablesTheBootNeeds(const VariableStore &Store) {
  std::vector<VariableKey> Needed;
  for (const char16_t *Name :
       {u"BootOrder", u"BootNext", u"DriverOrder", u"SysPrepOrder", u"ConIn", u"ConOut", u"ErrOut",
        u"Timeout", u"PlatformLang", u"Lang", u"OsIndications"}) {
    Needed.push_back({Name, Global});
  }
  // BootNext holds a single number and is read as a list of one. Its option comes first, and
  // appears again if BootOrder names it too.
  AddListedOptions(Store, u"BootNext", u"Boot", Needed);
  AddListedOptions(Store, u"DriverOrder", u"Driver", Needed);
  AddListedOptions(Store, u"SysPrepOrder", u"SysPrep", Needed);
  AddListedOptions(Store, u"BootOrder", u"Boot", Needed);
  // Two vendors of SecureBootStateVariables are also firmware vendors, so SecureBootSetup and
  // OemSecurebootStatus can turn up in both lists.
  for (const Variable &Each : Store.List()) {
    if (IsFirmwareVendor(Each.Guid)) {
      Needed.push_back({Each.Name, Each.Guid});
    }
  }
  return Needed;
}

} // namespace hostdxe::machine

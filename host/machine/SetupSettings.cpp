// SPDX-License-Identifier: MIT
#include "host/machine/SetupSettings.h"

#include <algorithm>
#include <iterator>

#include "uefi/VariableGuids.h"

namespace hostdxe::machine {

namespace {

// The Setup record's length in bytes. Each Setup switch's offset plus width must stay within it,
// since SetSwitch throws on a position past the end.
constexpr std::size_t SetupSize = 4381;
constexpr std::size_t OptionRomPolicyOffset =
    0xD97; // five bytes: filter, network, storage, video, other
// The offsets of uefi_devices, built_in_applications, optical_devices, network_devices and
// usb_devices in SetupSwitches. FactoryRecord sets these bytes to 1, so a switch moved there must
// be moved here too.
constexpr std::size_t BootDeviceKindOffsets[] = {3917, 3922, 3923, 3924, 3925};
// FactoryRecord gives these attributes to all three records.
constexpr UINT32 NvBsRt =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// A name's position is the byte stored, so the order is part of the record format: "none" is 0 and
// "both" is 3. New names can only go at the end without changing the meaning of existing ones.
const std::vector<std::string> OptionRomChoices = {"none", "uefi", "legacy", "both"};

} // namespace

// The list is built on the first call, and later calls return the same object. Its order matters
// where two switches share a byte: built_in_applications at 3922 and
// secure_boot_incompatible_option at 0xF52 are the same position, so if a machine file sets both,
// ReadSetupTable applies the later entry last and that value stays.
const std::vector<SetupSwitch> &SetupSwitches() {
  using enum SetupRecord;
  using enum SwitchKind;
  static const std::vector<SetupSwitch> Switches = {
      {"boot_filter",
       Setup,
       OptionRomPolicyOffset,
       1,
       Named,
       {"all", "legacy", "uefi"},
       "which boot devices a machine with a compatibility BIOS keeps (factory: uefi)"},
      {"network_option_rom", Setup, OptionRomPolicyOffset + 1, 1, Named, OptionRomChoices,
       "what may drive network controllers (factory: none)"},
      {"storage_option_rom", Setup, OptionRomPolicyOffset + 2, 1, Named, OptionRomChoices,
       "what may drive mass-storage controllers (factory: uefi)"},
      {"video_option_rom", Setup, OptionRomPolicyOffset + 3, 1, Named, OptionRomChoices,
       "what may drive display controllers (factory: uefi)"},
      {"other_option_rom", Setup, OptionRomPolicyOffset + 4, 1, Named, OptionRomChoices,
       "what may drive other controllers (factory: uefi)"},
      {"uefi_devices", Setup, 3917, 1, Flag, {}, "UEFI boot devices are bootable (factory: true)"},
      {"network_last",
       Setup,
       3919,
       1,
       Number,
       {},
       "1 = network options get the lowest priority; 2 = network classes sort last (factory: 0)"},
      {"built_in_applications",
       Setup,
       3922,
       1,
       Flag,
       {},
       "the firmware's own applications are bootable (factory: true)"},
      {"optical_devices", Setup, 3923, 1, Flag, {}, "optical drives are bootable (factory: true)"},
      {"network_devices", Setup, 3924, 1, Flag, {}, "network devices are bootable (factory: true)"},
      {"usb_devices", Setup, 3925, 1, Flag, {}, "USB devices are bootable (factory: true)"},
      {"post_delay",
       Setup,
       0xDCA,
       1,
       Number,
       {},
       "seconds the boot waits before the boot options (factory: 0)"},
      {"load_options",
       Setup,
       0xEDD,
       1,
       Flag,
       {},
       "Driver#### and SysPrep#### options are run (factory: false)"},
      {"platform_control_a",
       Setup,
       0xEFB,
       1,
       Flag,
       {},
       "the boot asks the platform control service for (1, 1, 0) (factory: false)"},
      {"platform_control_b",
       Setup,
       0xF50,
       1,
       Flag,
       {},
       "the boot asks the platform control service for (1, 0, 0) (factory: false)"},
      {"display_selection",
       Setup,
       0xD8C,
       4,
       Number,
       {},
       "the display selection, kept within the platform's maximum (factory: 0)"},
      {"secure_boot_incompatible_option",
       Setup,
       0xF52,
       1,
       Flag,
       {},
       "the set-up option that must be off while Secure Boot is enabled: the built-in "
       "applications byte (factory: true)"},
      {"key_service_request",
       Setup,
       0xEE5,
       1,
       Flag,
       {},
       "the set-up screen asks for the key-management service (factory: false)"},
      {"secure_boot_enable",
       SecureBootSetup,
       0,
       1,
       Flag,
       {},
       "Secure Boot enabled in the Secure Boot set-up record (factory record 01 00 00 01 04 04 "
       "04, created only when a key sets one of its fields)"},
      {"key_mode",
       SecureBootSetup,
       1,
       1,
       Number,
       {},
       "0 = standard keys; non-zero = the alternative key mode"},
      {"default_key_request",
       SecureBootSetup,
       2,
       1,
       Flag,
       {},
       "default-key provisioning is pending"},
      {"new_option_policy",
       NewOptionPolicy,
       0,
       1,
       Named,
       {"keep", "first", "last"},
       "where options for newly found OS loaders go (the NewOptionPolicy variable, created only "
       "when set)"},
  };
  return Switches;
}

// Each call builds a fresh record, so a caller may change the result without affecting later
// calls. The factory values quoted in the Meaning texts of SetupSwitches come from the bytes
// written here and must be kept in step with them.
VariableSetting FactoryRecord(SetupRecord Record) {
  VariableSetting Out;
  Out.Attributes = NvBsRt;
  switch (Record) {
  case SetupRecord::Setup: {
    Out.Name = u"Setup";
    Out.Guid = SETUP_VARIABLE_GUID;
    // Zero is the factory value of the Setup switches not covered by the two steps below, such as
    // post_delay and load_options.
    Out.Data.assign(SetupSize, 0);
    for (std::size_t Offset : BootDeviceKindOffsets) {
      Out.Data[Offset] = 1;
    }
    // In the order of the five policy switches: boot_filter 2 is "uefi", network_option_rom 0 is
    // "none", and storage, video and other 1 are "uefi". They fill offsets 0xD97 to 0xD9B.
    const std::uint8_t OptionRomPolicy[] = {2, 0, 1, 1, 1};
    std::copy(std::begin(OptionRomPolicy), std::end(OptionRomPolicy),
              Out.Data.begin() + OptionRomPolicyOffset);
    break;
  }
  case SetupRecord::SecureBootSetup:
    Out.Name = u"SecureBootSetup";
    Out.Guid = SECURE_BOOT_SETUP_VARIABLE_GUID;
    // The first three bytes are secure_boot_enable (1), key_mode (0) and default_key_request (0).
    // No switch reaches the other four, so they keep these values unless the file gives its own
    // variable.
    Out.Data = {0x01, 0x00, 0x00, 0x01, 0x04, 0x04, 0x04};
    break;
  case SetupRecord::NewOptionPolicy:
    Out.Name = u"NewOptionPolicy";
    Out.Guid = NEW_OPTION_POLICY_VARIABLE_GUID;
    // Index 0 in the switch's names, "keep".
    Out.Data = {0};
    break;
  }
  return Out;
}

std::size_t ShortestSetupSize() {
  std::size_t End = 0;
  for (const SetupSwitch &Switch : SetupSwitches()) {
    if (Switch.Record == SetupRecord::Setup) {
      End = std::max(End, Switch.Offset + Switch.Width);
    }
  }
  return End;
}

// Writes Width bytes and leaves the rest of the record alone. For display_selection, value 0x0102
// puts 02 01 00 00 at 0xD8C to 0xD8F. Value bits beyond the width are dropped without an error, so
// callers must check the range first, as SwitchValue does for numbers.
void SetSwitch(VariableSetting &Record, const SetupSwitch &Switch, std::uint64_t Value) {
  for (std::size_t Index = 0; Index < Switch.Width; Index++) {
    // Using at() makes a record that is too short throw std::out_of_range instead of being written
    // past its end. ReadSetupTable checks the size beforehand to report the key instead.
    Record.Data.at(Switch.Offset + Index) = static_cast<std::uint8_t>(Value >> (8 * Index));
  }
}

} // namespace hostdxe::machine

// SPDX-License-Identifier: MIT
#include "host/machine/FastBootTable.h"

namespace hostdxe::machine {

// Collects the policy in a local FastBoot and stores it in Machine only after Finish, so an error
// thrown on the way leaves Machine.FastBoot unchanged, just as a missing table does.
void ReadFastBootTable(TableReader &Root, const std::string &Source, MachineDescription &Machine) {
  const toml::table *Table = Root.SubTable("fast_boot");
  if (Table == nullptr) {
    return;
  }
  TableReader Reader(*Table, "fast_boot", Source);
  platform::FastBootDescription FastBoot;
  struct Switch {
    const char *Key;
    bool *Field;
  };
  // The pointers lead into the local FastBoot, so this list must not outlive the function. A new
  // switch needs only a line here.
  const Switch Switches[] = {
      {"enabled", &FastBoot.Enabled},
      {"recording", &FastBoot.Recording},
      {"check_boot_order", &FastBoot.CheckBootOrder},
      {"check_description_checksum", &FastBoot.CheckDescriptionChecksum},
      {"skip_boot_flow_service", &FastBoot.SkipBootFlowService},
      {"hibernation_rule", &FastBoot.HibernationRule},
      {"connect_video_always", &FastBoot.ConnectVideoAlways},
      {"connect_ps2_devices", &FastBoot.ConnectPs2Devices},
      {"input_connections", &FastBoot.InputConnections},
      {"serial_console", &FastBoot.SerialConsole},
      {"connect_nvme", &FastBoot.ConnectNvme},
      {"connect_class1_subclass9", &FastBoot.ConnectClass1Subclass9},
      {"veto", &FastBoot.Veto},
  };
  // A key that is absent keeps the default the description's own type gave the field.
  for (const Switch &Entry : Switches) {
    *Entry.Field = Reader.Boolean(Entry.Key).value_or(*Entry.Field);
  }
  // The position of the name becomes the enum value, "boot-disk" being 0, so these names must
  // follow the order of FastBootStorage; the same holds for usb below.
  if (auto Storage = Reader.Choice("storage", {"boot-disk", "all-disks", "none"})) {
    FastBoot.Storage = static_cast<platform::FastBootStorage>(*Storage);
  }
  if (auto Usb = Reader.Choice("usb", {"off", "on", "on-then-disconnect"})) {
    FastBoot.Usb = static_cast<platform::FastBootUsb>(*Usb);
  }
  FastBoot.ResumeFastBoots =
      Reader.Integer<std::uint32_t>("resume_fast_boots", 0, 0xFFFFFFFF).value_or(0);
  Reader.Finish();
  Machine.FastBoot = FastBoot;
}

} // namespace hostdxe::machine

// SPDX-License-Identifier: MIT
#include "host/machine/FactoryTables.h"

#include <algorithm>
#include <cstdio>

#include "host/devices/platform/keys/SignatureDatabaseFile.h"
#include "host/machine/PciPlacement.h"
#include "uefi/VariableGuids.h"

namespace hostdxe::machine {

namespace {

// The factory tool's variables: written into a new store, as the tool does
// before the board's first boot.
void AddFactoryVariable(MachineDescription &Machine, const char16_t *Name, const EFI_GUID &Guid,
                        std::vector<std::uint8_t> Data) {
  // These attributes keep the variable across resets and let it be read both by boot code and by
  // the running system.
  Machine.InitialVariables.push_back(
      {Name, Guid,
       EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
       std::move(Data)});
}

// One key file or an array of them, each signature lists or certificates;
// their lists are joined.
std::vector<std::uint8_t> ReadKeyFiles(TableReader &Reader, std::string_view Key,
                                       const std::filesystem::path &Base) {
  std::vector<std::uint8_t> Lists;
  // A missing key gives an empty list, which is not an error here; ReadSecureBootKeys decides
  // which keys must come together.
  const toml::node *Node = Reader.Take(Key);
  if (Node == nullptr) {
    return Lists;
  }
  const std::vector<const toml::node *> Files = TableReader::OneOrMany(*Node);
  for (const toml::node *File : Files) {
    auto Name = File->value<std::string>();
    // The type is tested first because Name holds no value for a node that is not a string. An
    // empty name is refused, since joined to Base it would name the folder itself.
    if (!File->is_string() || Name->empty()) {
      Reader.Fail(Key, File, "a key file or an array of key files");
    }
    try {
      // Lists are appended in the order the files are given. An absolute name replaces Base, as
      // the path operator defines.
      auto Read = platform::ReadSignatureDatabaseFile(Base / *Name);
      Lists.insert(Lists.end(), Read.begin(), Read.end());
    } catch (const InputFileError &Error) {
      Reader.Fail(Key, File,
                  "a key file of signature lists or DER/PEM certificates (" +
                      std::string(Error.what()) + ")");
    }
  }
  return Lists;
}

} // namespace

// Each variable is added only if its key is present, so leaving a key out differs from giving it
// as zero or false: the first adds no variable, the second adds one holding 0. Without the table,
// the machine is left as it was.
void ReadFactoryTable(TableReader &Root, const std::string &Source, MachineDescription &Machine) {
  const toml::table *Table = Root.SubTable("factory");
  if (Table == nullptr) {
    return;
  }
  TableReader Reader(*Table, "factory", Source);
  // Choice returns the position in the list, and that position is the byte stored: closed is 0 and
  // open is 1. Reordering the names would change the stored values.
  if (auto State = Reader.Choice("state", {"closed", "open"})) {
    AddFactoryVariable(Machine, u"OemSecurebootStatus", OEM_SECURE_BOOT_STATUS_VARIABLE_GUID,
                       {static_cast<std::uint8_t>(*State)});
  }
  if (auto Key = Reader.Integer<std::uint8_t>("manufacturing_key", 0, 255)) {
    AddFactoryVariable(Machine, u"OemManufactureKey", OEM_MANUFACTURE_KEY_VARIABLE_GUID, {*Key});
  }
  if (auto Mode = Reader.Boolean("manufacturing_mode")) {
    AddFactoryVariable(Machine, u"OemManufactureMode", OEM_MANUFACTURE_MODE_VARIABLE_GUID,
                       {static_cast<std::uint8_t>(*Mode ? 1 : 0)});
  }
  if (auto Change = Reader.Integer<std::uint32_t>("platform_configuration_change", 0, 0xFFFFFFFF)) {
    // The number is stored with its low byte first, whatever the host's byte order: 0x12345678
    // becomes 78 56 34 12.
    std::vector<std::uint8_t> Bytes(4);
    for (std::size_t Index = 0; Index < Bytes.size(); Index++) {
      Bytes[Index] = static_cast<std::uint8_t>(*Change >> (8 * Index));
    }
    AddFactoryVariable(Machine, u"PlatformConfigurationChange",
                       PLATFORM_CONFIGURATION_CHANGE_VARIABLE_GUID, std::move(Bytes));
  }
  // Unlike the variables above, a missing key here means the same as an explicit 0.
  Machine.ResetGuardRegister =
      Reader.Integer<std::uint32_t>("reset_guard_register", 0, 0xFFFFFFFF).value_or(0);
  Reader.Finish();
}

void ReadSecureBootKeys(TableReader &Root, const std::string &Source,
                        const std::filesystem::path &Base, MachineDescription &Machine) {
  const toml::table *Table = Root.SubTable("secure_boot_keys");
  if (Table == nullptr) {
    return;
  }
  TableReader Reader(*Table, "secure_boot_keys", Source);
  Machine.DefaultKeys.Pk = ReadKeyFiles(Reader, "pk", Base);
  Machine.DefaultKeys.Kek = ReadKeyFiles(Reader, "kek", Base);
  Machine.DefaultKeys.Db = ReadKeyFiles(Reader, "db", Base);
  Machine.DefaultKeys.Dbx = ReadKeyFiles(Reader, "dbx", Base);
  Machine.KeyManagement = Reader.Boolean("key_management").value_or(false);
  // This catches a table that gives kek, db or dbx while the key set still counts as empty, for
  // example one with only db. A table without any key files passes, so key_management can be given
  // alone.
  if (Machine.DefaultKeys.Empty() &&
      !(Machine.DefaultKeys.Kek.empty() && Machine.DefaultKeys.Db.empty() &&
        Machine.DefaultKeys.Dbx.empty())) {
    Reader.Fail("pk", nullptr, "a platform key with the other keys (a key set without PK)");
  }
  Reader.Finish();
}

// Machine.RootBridges must already hold the other PCI devices, both for the address check and
// because each bridge is added there as a PCI device too.
void ReadIsaBridges(TableReader &Root, const std::string &Source, MachineDescription &Machine) {
  for (const toml::table *Table : Root.Tables("isa_bridge")) {
    TableReader Reader(*Table, "isa_bridge", Source);
    isa::IsaBridgeDescription Bridge;
    Bridge.Bus = Reader.Integer<std::uint8_t>("pci_bus", 0, 255).value_or(0);
    // The default address is 00:1F.0. Two tables that both leave it out clash, and the second one
    // fails.
    Bridge.Device = Reader.Integer<std::uint8_t>("pci_device", 0, 31).value_or(31);
    Bridge.Function = Reader.Integer<std::uint8_t>("pci_function", 0, 7).value_or(0);
    if (const PciDeviceDescription *Taken =
            PciDeviceAt(Machine, {0, Bridge.Bus, Bridge.Device, Bridge.Function})) {
      char Text[128];
      std::snprintf(Text, sizeof Text,
                    "an address no other PCI device has (%02X:%02X.%X is a device of class "
                    "%02X/%02X)",
                    Bridge.Bus, Bridge.Device, Bridge.Function, Taken->BaseClass, Taken->SubClass);
      Reader.Fail("pci_device", Table->get("pci_device"), Text);
    }
    if (const toml::node *Devices = Reader.Take("devices")) {
      const toml::array *Array = Devices->as_array();
      if (Array == nullptr) {
        Reader.Fail("devices", Devices, "an array of device kinds");
      }
      const auto &Names = isa::IsaDeviceKindNames();
      for (const toml::node &Entry : *Array) {
        auto Name = Entry.value<std::string>();
        // An entry that is not a string is treated like an unknown name, so both end in the same
        // error.
        auto Found = Name ? std::find(Names.begin(), Names.end(), *Name) : Names.end();
        if (Found == Names.end()) {
          Reader.Fail("devices", &Entry,
                      "one of serial, parallel, floppy, ps2-keyboard, ps2-mouse");
        }
        // The position in the name list is used as the enum value, so IsaDeviceKindNames must keep
        // the order of IsaDeviceKind. A kind listed twice is added twice.
        Bridge.Devices.push_back(static_cast<isa::IsaDeviceKind>(Found - Names.begin()));
      }
    }
    Reader.Finish();
    PciDeviceDescription Device;
    Device.Bus = Bridge.Bus;
    Device.Device = Bridge.Device;
    Device.Function = Bridge.Function;
    Device.DeviceId = 0x7A06;
    Device.BaseClass = 0x06;
    Device.SubClass = 0x01;
    Device.Embedded = true;
    // Adding the bridge inside the loop lets the address check see it when the next table is read.
    // With no root bridge, at(0) throws std::out_of_range.
    Machine.RootBridges.at(0).Devices.push_back(Device);
    Machine.IsaBridges.push_back(std::move(Bridge));
  }
}

} // namespace hostdxe::machine

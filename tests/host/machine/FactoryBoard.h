// SPDX-License-Identifier: MIT
//
// A board on its way from the factory line to Secure Boot, as the factory
// tests boot it: an SSD whose OS loader is unsigned and tried first, a USB
// stick whose loader is signed under the test PKI, and the default keys (PK,
// KEK and db: the test CA) in a [secure_boot_keys] table. The factory state
// and Setup come from a machine-file fragment.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/machine/MachineFile.h"
#include "tests/host/machine/SecureBootDisks.h"

namespace hostdxe::machine {

class FactoryBoard {
public:
  using Bytes = std::vector<std::uint8_t>;

  // Files holds what the machine file names (the CA certificate); it is
  // created here and removed with the board.
  explicit FactoryBoard(std::filesystem::path Directory) : Files(std::move(Directory)) {
    std::filesystem::create_directories(Files);
    Unsigned = BuildOsLoaderImage("unsigned debian shim");
    Signed = SignedLoader(Files / "sign");
    WriteBytes(Files / "ca.der", hostdxe::testing::TestPki::Get().CaCertificate);
    Ssd = SystemDisk("EFI\\debian\\shimx64.efi", Unsigned, "FAC70000-0000-4000-8000-000000000001",
                     "FAC70000-0001-4000-8000-000000000001");
    Stick = SystemDisk("EFI\\BOOT\\BOOTX64.EFI", Signed, "FAC70000-0000-4000-8000-000000000002",
                       "FAC70000-0001-4000-8000-000000000002");
  }
  ~FactoryBoard() { std::filesystem::remove_all(Files); }
  FactoryBoard(const FactoryBoard &) = delete;
  FactoryBoard &operator=(const FactoryBoard &) = delete;

  // Open, the manufacturing key set. IncompatibleOptionOn: Setup has the
  // option that cannot work with Secure Boot (the built-in applications)
  // on, as the factory Setup does.
  static std::string OpenState(bool ManufacturingMode, bool IncompatibleOptionOn = false) {
    return std::string(R"(
[factory]
state = "open"
manufacturing_key = 1
platform_configuration_change = 0
reset_guard_register = 0x12C0C001
manufacturing_mode = )") +
           (ManufacturingMode ? "true" : "false") + R"(
[setup]
secure_boot_enable = false
secure_boot_incompatible_option = )" +
           (IncompatibleOptionOn ? "true" : "false") + "\n";
  }

  // The board with the factory state and Setup of State.
  MachineDescription With(const std::string &State, bool KeyManagement = false) const {
    std::string Text = State + R"(
[secure_boot_keys]
pk = "ca.der"
kek = "ca.der"
db = "ca.der"
key_management = )" + std::string(KeyManagement ? "true" : "false") +
                       R"(
[[pci]]
device = 0x14
class = 0x0C
subclass = 0x03
interface = 0x30
[[pci]]
device = 0x17
class = 0x01
subclass = 0x06
interface = 0x01
[[disk]]
controller = "ahci"
pci_device = 0x17
[[disk]]
controller = "usb"
pci_device = 0x14
port = 1
)";
    MachineDescription Machine = ParseMachine(Text, "factory.toml", Files);
    // The drives' media are built in memory rather than read from files.
    Machine.StorageControllers.at(0).Drives.at(0).Disk = Ssd;
    Machine.StorageControllers.at(1).Drives.at(0).Disk = Stick;
    return Machine;
  }

  const Bytes &UnsignedLoader() const { return Unsigned; }
  const Bytes &SignedLoaderImage() const { return Signed; }

private:
  std::filesystem::path Files;
  Bytes Unsigned;
  Bytes Signed;
  std::shared_ptr<storage::BlockDevice> Ssd;
  std::shared_ptr<storage::BlockDevice> Stick;
};

} // namespace hostdxe::machine

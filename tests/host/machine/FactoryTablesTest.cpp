// SPDX-License-Identifier: MIT
//
// The machine file's [factory], [secure_boot_keys] and [[isa_bridge]]
// tables: what they put into the machine, and the errors for bad values.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "host/machine/MachineFile.h"
#include "tests/host/machine/SecureBootDisks.h"
#include "tests/imageverify/support/TestPki.h"
#include "uefi/VariableGuids.h"

namespace hostdxe::machine {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Fixture for parsing small machine files. It fills a scratch directory with good and bad key
// files, parses text whose relative key paths resolve there, and hands a test either the parsed
// description or the error's text.
class FactoryTables : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's files. Tests
    // within one process reuse the name, as TearDown removes the directory each time.
    Dir = std::filesystem::temp_directory_path() /
          ("hostdxe-factory-tables-" + std::to_string(::getpid()));
    std::filesystem::create_directories(Dir);
    WriteBytes(Dir / "ca.der", hostdxe::testing::TestPki::Get().CaCertificate);
    WriteBytes(Dir / "junk.bin", {1, 2, 3});
    ::mkfifo((Dir / "keys.fifo").c_str(), 0600);
    // A link's own type is not that of its target, so this entry shows that a FIFO is also refused
    // when reached through a link.
    std::filesystem::create_symlink(Dir / "keys.fifo", Dir / "link-to.fifo");
    WriteBytes(Dir / "big.esl", {});
    // Extending the empty file sets its length without writing the data: 2u << 20 is 2097152
    // bytes, the count the size error must quote.
    std::filesystem::resize_file(Dir / "big.esl", 2u << 20);
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }

  // "test.toml" is just the name that error messages start with; the text comes from the string.
  MachineDescription Parse(const std::string &Text) { return ParseMachine(Text, "test.toml", Dir); }
  // Returns the message of a MachineFileError, or "no error" when the text parses, so a wrongly
  // accepted value shows up in the failure output. Other exceptions pass through and fail the
  // test.
  std::string ErrorOf(const std::string &Text) {
    try {
      Parse(Text);
    } catch (const MachineFileError &Error) {
      return Error.what();
    }
    return "no error";
  }
  // Finds a variable by name and GUID together. An empty optional means it was not set at all,
  // which differs from being set with empty data.
  static std::optional<Bytes> Initial(const MachineDescription &Machine, const std::u16string &Name,
                                      const EFI_GUID &Guid) {
    for (const VariableSetting &Each : Machine.InitialVariables) {
      if (Each.Name == Name && Each.Guid == Guid) {
        // 7 is 1 | 2 | 4: non-volatile, boot-service and runtime access. A mismatch fails the test
        // but still returns the data.
        EXPECT_EQ(Each.Attributes, 7u);
        return Each.Data;
      }
    }
    return std::nullopt;
  }

  std::filesystem::path Dir;
};

TEST_F(FactoryTables, TheFactoryStateBecomesTheToolsVariables) {
  MachineDescription Machine = Parse(R"(
[factory]
state = "open"
manufacturing_key = 7
manufacturing_mode = true
platform_configuration_change = 0x01020304
reset_guard_register = 0x00C08000
)");
  EXPECT_EQ(Initial(Machine, u"OemSecurebootStatus", OEM_SECURE_BOOT_STATUS_VARIABLE_GUID),
            Bytes{1});
  EXPECT_EQ(Initial(Machine, u"OemManufactureKey", OEM_MANUFACTURE_KEY_VARIABLE_GUID), Bytes{7});
  EXPECT_EQ(Initial(Machine, u"OemManufactureMode", OEM_MANUFACTURE_MODE_VARIABLE_GUID), Bytes{1});
  // The integer is stored low byte first, so 0x01020304 becomes 4, 3, 2, 1.
  EXPECT_EQ(
      Initial(Machine, u"PlatformConfigurationChange", PLATFORM_CONFIGURATION_CHANGE_VARIABLE_GUID),
      (Bytes{4, 3, 2, 1}));
  EXPECT_EQ(Machine.ResetGuardRegister, 0x00C08000u);

  MachineDescription Closed = Parse("[factory]\nstate = \"closed\"\n");
  // A closed state is written as an explicit 0, while a key left out of the table creates no
  // variable.
  EXPECT_EQ(Initial(Closed, u"OemSecurebootStatus", OEM_SECURE_BOOT_STATUS_VARIABLE_GUID),
            Bytes{0});
  EXPECT_FALSE(Initial(Closed, u"OemManufactureKey", OEM_MANUFACTURE_KEY_VARIABLE_GUID));
}

TEST_F(FactoryTables, KeyFilesBecomeSignatureListsAndTheServiceIsOptional) {
  MachineDescription Machine = Parse(R"(
[secure_boot_keys]
pk = "ca.der"
db = ["ca.der", "ca.der"]
key_management = true
)");
  const Bytes &Ca = hostdxe::testing::TestPki::Get().CaCertificate;
  // A signature list holding one certificate has a 28-byte header, then a 16-byte owner GUID, then
  // the DER bytes.
  EXPECT_EQ(Machine.DefaultKeys.Pk.size(), 28 + 16 + Ca.size());
  // Each db file gets a list with its own header, and naming a file twice keeps both. One shared
  // list would be 28 bytes shorter.
  EXPECT_EQ(Machine.DefaultKeys.Db.size(), 2 * (28 + 16 + Ca.size()));
  EXPECT_TRUE(Machine.DefaultKeys.Kek.empty());
  EXPECT_TRUE(Machine.KeyManagement);
  EXPECT_FALSE(Parse("name = \"plain\"\n").KeyManagement);
}

TEST_F(FactoryTables, AnIsaBridgeIsAPciDeviceWithItsLegacyDevices) {
  MachineDescription Machine =
      Parse("[[isa_bridge]]\npci_device = 31\ndevices = [\"serial\", \"floppy\", \"serial\"]\n");
  ASSERT_EQ(Machine.IsaBridges.size(), 1u);
  // The order and the repeated "serial" are both kept.
  EXPECT_EQ(Machine.IsaBridges[0].Devices,
            (std::vector<isa::IsaDeviceKind>{isa::IsaDeviceKind::Serial, isa::IsaDeviceKind::Floppy,
                                             isa::IsaDeviceKind::Serial}));
  // The text has no [[pci]] table, so the device found here comes from the [[isa_bridge]] table
  // alone.
  const auto &Devices = Machine.RootBridges.at(0).Devices;
  auto Bridge = std::find_if(Devices.begin(), Devices.end(),
                             [](const PciDeviceDescription &Each) { return Each.Device == 31; });
  ASSERT_NE(Bridge, Devices.end());
  // Base class 06h with subclass 01h is the PCI class code of an ISA bridge.
  EXPECT_EQ(Bridge->BaseClass, 0x06);
  EXPECT_EQ(Bridge->SubClass, 0x01);
}

TEST_F(FactoryTables, BadValuesNameTheKey) {
  struct Case {
    const char *Text;
    // A part of the message, not all of it. The first two missing.der cases check its start and
    // its end separately, since the scratch path between them varies.
    const char *Expected;
  } Cases[] = {
      {"[factory]\nstate = \"ajar\"\n", "test.toml:2: factory.state: expected closed or open"},
      {"[factory]\nmanufacturing_key = 256\n", "factory.manufacturing_key: expected an integer"},
      {"[factory]\nmanufacturing_mode = 1\n", "factory.manufacturing_mode: expected true or false"},
      {"[factory]\nstatus = 1\n", "factory.status: unknown key"},
      {"[secure_boot_keys]\npk = \"missing.der\"\n",
       "test.toml:2: secure_boot_keys.pk: expected a key file of signature lists or DER/PEM "
       "certificates ("},
      {"[secure_boot_keys]\npk = \"missing.der\"\n", "missing.der: no such file)"},
      // Only regular files are read: neither of these may hang or fill memory.
      {"[secure_boot_keys]\npk = \".\"\n", "a directory, not a regular file"},
      {"[secure_boot_keys]\npk = \"keys.fifo\"\n", "keys.fifo: a FIFO, not a regular file"},
      {"[secure_boot_keys]\npk = \"link-to.fifo\"\n", "link-to.fifo: a FIFO, not a regular file"},
      {"[secure_boot_keys]\npk = \"/dev/zero\"\n", "/dev/zero: a character device, not a regular"},
      {"[secure_boot_keys]\ndb = \"big.esl\"\n",
       "big.esl: 2097152 bytes; a key file has at most 1 MiB"},
      {"[secure_boot_keys]\npk = \"junk.bin\"\n", "junk.bin: neither EFI_SIGNATURE_LIST records"},
      {"[secure_boot_keys]\npk = [1]\n", "secure_boot_keys.pk: expected a key file"},
      {"[secure_boot_keys]\ndb = \"ca.der\"\n", "secure_boot_keys.pk: expected a platform key"},
      {"[[isa_bridge]]\ndevices = [\"modem\"]\n", "isa_bridge.devices: expected one of serial"},
      {"[[isa_bridge]]\npci_device = 32\n", "isa_bridge.pci_device: expected an integer from 0"},
      {"[[pci]]\ndevice = 31\nclass = 2\n[[isa_bridge]]\n",
       "test.toml:4: isa_bridge.pci_device: expected an address no other PCI device has (00:1F.0 "
       "is "
       "a device of class 02/00)"},
      {"[[isa_bridge]]\npci_device = 30\n[[isa_bridge]]\npci_device = 30\n",
       "test.toml:4: isa_bridge.pci_device: expected an address no other PCI device has"},
  };
  // In the address clashes, the reported line is that of the pci_device key, or of the table
  // header when the key is left out. The case without the key also shows the default address:
  // 00:1F.0, device 31.
  for (const Case &Each : Cases) {
    EXPECT_NE(ErrorOf(Each.Text).find(Each.Expected), std::string::npos)
        << Each.Text << " gave: " << ErrorOf(Each.Text);
  }
}

} // namespace
} // namespace hostdxe::machine

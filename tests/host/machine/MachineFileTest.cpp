// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <sys/stat.h>

#include "host/core/GuidText.h"
#include "host/machine/MachineFile.h"
#include "host/machine/SetupSettings.h"
#include "tests/support/TemporaryDirectory.h"
#include "uefi/VariableGuids.h"

namespace hostdxe::machine {
namespace {

// Feeds short TOML machine descriptions to the parser and checks either the MachineDescription
// that comes back or the text of the MachineFileError it throws. Most tests go through Parse, and
// ErrorOf turns a refusal into a string so that a test can search it for the file, line, key and
// expectation. Tests of keys that name files use a fixture, which fills a temporary directory with
// unsuitable and suitable files and parses relative to it. Tests of disks go one step further and
// read blocks back through the parsed drives. The last two tests leave inline text behind and
// check the documentation and the example machines in the source tree.
MachineDescription Parse(const std::string &Text) {
  // The second argument is the file name that errors begin with, as in "test.toml:2: ...". The
  // third is the folder that relative paths start from, which is why a missing boot image is
  // reported as ./missing.efi.
  return ParseMachine(Text, "test.toml", ".");
}

// Gives the message of the refusal, or "no error" when the text parses, so a case that is wrongly
// accepted fails its search and prints that phrase. An exception of another type is not caught
// here and fails the test itself.
std::string ErrorOf(const std::string &Text) {
  try {
    // The parsed description is dropped: what matters here is whether the call throws.
    Parse(Text);
  } catch (const MachineFileError &Error) {
    return Error.what();
  }
  return "no error";
}

TEST(MachineFile, ReadsFirmwareDevicesDisksAndVariables) {
  MachineDescription Machine = Parse(R"(
name = "two disks"
[firmware]
boot_mode = "recovery"
SecureBoot = 1
pcd = { "0x248" = true, "0x193" = 3 }

[[pci]]
device = 0x17
class = 1
subclass = 6
interface = 1
embedded = true

[[disk]]
controller = "ahci"
pci_device = 0x17
port = 2
serial = "S1"
esp_loaders = ["EFI\\BOOT\\BOOTX64.EFI"]

[[variable]]
name = "Timeout"
data = "0500"
)");
  EXPECT_EQ(Machine.Name, "two disks");
  EXPECT_EQ(Machine.Firmware.BootMode, static_cast<EFI_BOOT_MODE>(BOOT_IN_RECOVERY_MODE));
  // The type of the value picks the map: true for 0x248 lands among the booleans and the integer 3
  // for 0x193 among the 8-bit values. The quoted hexadecimal keys become numeric token numbers.
  EXPECT_TRUE(Machine.PcdBooleans.at(0x248));
  EXPECT_EQ(Machine.Pcd8.at(0x193), 3);
  // The text names no root bridge, yet the [[pci]] device needs one to sit on, so exactly one is
  // expected. These size checks are ASSERTs because the lines after them index into the vectors.
  ASSERT_EQ(Machine.RootBridges.size(), 1u);
  ASSERT_EQ(Machine.RootBridges[0].Devices.size(), 1u);
  EXPECT_TRUE(Machine.RootBridges[0].Devices[0].Embedded);
  ASSERT_EQ(Machine.StorageControllers.size(), 1u);
  ASSERT_EQ(Machine.StorageControllers[0].Drives.size(), 1u);
  EXPECT_EQ(Machine.StorageControllers[0].Drives[0].Port, 2);
  // The disk table has esp_loaders but no image key, so this block device is built by the host and
  // not opened from a file.
  EXPECT_NE(Machine.StorageControllers[0].Drives[0].Disk, nullptr);
  // Variables from [[variable]] and those set through firmware keys are kept in separate lists:
  // Timeout is the single entry here, and SecureBoot is not counted with it.
  ASSERT_EQ(Machine.InitialVariables.size(), 1u);
  // Data is read as pairs of hexadecimal digits in the order written, so "0500" gives the bytes 5,
  // 0 and is not treated as a number.
  EXPECT_EQ(Machine.InitialVariables[0].Data, (std::vector<std::uint8_t>{5, 0}));
  ASSERT_EQ(Machine.BootVariables.size(), 1u); // SecureBoot
}

// Controllers for the tables that hang devices below them: xHCI at 00:14.0
// (lines 1-5), AHCI at 00:17.0 (1-4).
const std::string Xhci = "[[pci]]\ndevice = 0x14\nclass = 0x0C\nsubclass = 3\ninterface = 0x30\n";
const std::string Ahci = "[[pci]]\ndevice = 0x17\nclass = 1\nsubclass = 6\n";

// A Setup variable of Size bytes (its data key on line 4).
std::string SetupOf(std::size_t Size) {
  return "[[variable]]\nname = \"Setup\"\nguid = \"EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9\"\n"
         "data = \"" +
         std::string(2 * Size, '1') + "\"\n";
}

// A table of refused inputs with the message each must give. Where two complaints are possible,
// the case also fixes which comes first: "0g0" has an odd number of digits and a bad one, and the
// bad digit is reported, while "abc" has good digits and is refused for its odd count.
TEST(MachineFile, ErrorsNameTheKeyTheLineAndWhatWasExpected) {
  struct Case {
    // Built at run time because several cases put a shared controller or a generated name in
    // front. Adding a line to such a shared text moves the line numbers the messages are matched
    // against.
    std::string Text;
    const char *Expected;
  } Cases[] = {
      {"nmae = \"typo\"\n", "test.toml:1: nmae: unknown key; did you mean name?"},
      {"frobnicate = 1\n", "test.toml:1: frobnicate: unknown key"},
      {"[[disk]]\ncontroler = \"ahci\"\npci_device = 1\n",
       "test.toml:2: disk.controler: unknown key; did you mean controller?"},
      {"[firmware]\nmemory_mb = 64\nboot_mode = \"warp\"\n",
       "test.toml:3: firmware.boot_mode: expected one of full, minimal"},
      {"[[variable]]\nname = \"X\"\ndata = \"0g0\"\n",
       "test.toml:3: variable.data: expected hexadecimal digits only, not 'g'"},
      {"[setup]\nusb_device = false\n",
       "test.toml:2: setup.usb_device: unknown key; did you mean usb_devices?"},
      {"[setup]\nboot_filter = \"some\"\n",
       "test.toml:2: setup.boot_filter: expected one of all, legacy or uefi"},
      {"[setup]\npost_delay = 256\n", "test.toml:2: setup.post_delay: expected an integer from 0"},
      {"[firmware]\nboot_mode = 3\n", "test.toml:2: firmware.boot_mode: expected a string"},
      {"[firmware]\nboot_mode = \"warp\"\n", "firmware.boot_mode: expected one of full"},
      {"[[pci]]\ndevice = 40\nclass = 1\n",
       "test.toml:2: pci.device: expected an integer from 0 to 31"},
      {"[[disk]]\ncontroller = \"scsi\"\npci_device = 1\n",
       "disk.controller: expected one of ahci"},
      {"[[variable]]\nname = \"X\"\ndata = \"abc\"\n",
       "test.toml:3: variable.data: expected an even number"},
      {"name = \n", "test.toml:1:"},
      {"[[pci]]\ndevice = 2\nclass = 3\n[[display]]\npci_device = 2\nmodes = [\"1024-768\"]\n",
       "test.toml:6: display.modes: expected a mode such as"},
      {"[[pci]]\ndevice = 2\nclass = 3\n[[display]]\npci_device = 2\noutputs = [-1]\n",
       "display.outputs: expected an _ADR"},
      {"[[keyboard]]\nport = 2\n", "keyboard.pci_device: expected the USB host controller"},
      {"[[pci]]\ndevice = 3\nclass = 2\n[[nic]]\npci_device = 3\nmac = \"00:11:22:33:44\"\n",
       "test.toml:6: nic.mac: expected a MAC"},
      {"[[pci]]\ndevice = 3\nclass = 2\n[[nic]]\npci_device = 3\nboot_image = \"missing.efi\"\n",
       "nic.boot_image: expected a readable file (./missing.efi: no such file)"},
      // Inputs that used to pass here and fail later in the boot.
      {"[[variable]]\nname = \"a/b\"\n",
       "test.toml:2: variable.name: expected a name a store file"},
      {"[[variable]]\nname = \"X\"\nattributes = 0x41\n",
       "test.toml:3: variable.attributes: expected boot-service access (2)"},
      {"[[variable]]\nname = \"X\"\nattributes = 1\n",
       "variable.attributes: expected boot-service"},
      {"[[disk]]\ncontroller = \"nvme\"\npci_device = 0x1D\nesp_loaders = [\"\"]\n",
       "test.toml:3: disk.pci_device: expected the location of a [[pci]] device"},
      {"[[pci]]\ndevice = 0x1D\nclass = 1\nsubclass = 6\n"
       "[[disk]]\ncontroller = \"nvme\"\npci_device = 0x1D\n",
       "test.toml:7: disk.pci_device: expected an NVMe controller: the [[pci]] device there has "
       "class 01/06/00, not 01/08"},
      {"[[pci]]\ndevice = 0x1D\nclass = 1\nsubclass = 8\n"
       "[[disk]]\ncontroller = \"nvme\"\npci_device = 0x1D\nesp_loaders = [\"\"]\n",
       "test.toml:8: disk.esp_loaders: expected a loader path"},
      {"[[pci]]\ndevice = 0x1D\nclass = 1\nsubclass = 8\n"
       "[[disk]]\ncontroller = \"nvme\"\npci_device = 0x1D\nport = 1\n"
       "[[disk]]\ncontroller = \"nvme\"\npci_device = 0x1D\nport = 1\n",
       "test.toml:12: disk.port: expected a port no other disk"},
      {"[[pci]]\ndevice = 2\nclass = 3\n[[pci]]\ndevice = 2\nclass = 2\n",
       "test.toml:5: pci.device: expected an address no other [[pci]] device has"},
      {"[firmware]\npcd = { \"-1\" = true }\n",
       "test.toml:2: firmware.pcd.-1: expected a token number"},
      {"[firmware]\npcd = { \"0x1FFFFFFFF\" = 1 }\n", "firmware.pcd.0x1FFFFFFFF: expected a token"},
      {"[[disk]]\ncontroller = \"ahci\"\npci_device = 0x17\nimage = \".\"\n",
       "disk.pci_device: expected the location"},
      // Nonsense that used to load: devices sharing what a real machine has
      // once, on the wrong controller or none, ports a controller lacks.
      {Xhci +
           "[[keyboard]]\npci_device = 0x14\nport = 2\n[[keyboard]]\npci_device = 0x14\nport = 2\n",
       "test.toml:11: keyboard.port: expected a root port no other keyboard uses (2 has one)"},
      {Xhci + "[[disk]]\ncontroller = \"usb\"\npci_device = 0x14\nport = 4\nserial = \"S1\"\n"
              "[[keyboard]]\npci_device = 0x14\n",
       "test.toml:11: keyboard.port: expected a root port no USB disk uses (4 has the disk "
       "HOSTDXE DISK S1)"},
      {"[[keyboard]]\npci_device = 0x14\n",
       "test.toml:2: keyboard.pci_device: expected the location of a [[pci]] device that is a USB "
       "(xHCI) controller (none is at 00:14.0)"},
      {Ahci + "[[keyboard]]\npci_device = 0x17\n",
       "test.toml:6: keyboard.pci_device: expected a USB (xHCI) controller: the [[pci]] device "
       "there has class 01/06/00, not 0C/03/30"},
      {"[[pci]]\ndevice = 3\nclass = 2\n[[nic]]\npci_device = 3\n[[nic]]\npci_device = 3\n",
       "test.toml:7: nic.pci_device: expected a controller no other [[nic]] describes"},
      {"[[pci]]\ndevice = 3\nclass = 3\n[[nic]]\npci_device = 3\n",
       "test.toml:5: nic.pci_device: expected a network controller: the [[pci]] device there has "
       "class 03/00/00, not 02"},
      {"[[nic]]\npci_device = 0x1F\npci_function = 6\n",
       "test.toml:2: nic.pci_device: expected the location of a [[pci]] device that is a network "
       "controller (none is at 00:1F.6)"},
      {"[[pci]]\ndevice = 2\nclass = 3\n[[display]]\npci_device = 2\n[[display]]\npci_device = 2\n",
       "test.toml:7: display.pci_device: expected a controller no other [[display]] describes"},
      {"[[display]]\npci_device = 2\n",
       "test.toml:2: display.pci_device: expected the location of a [[pci]] device that is a "
       "display controller"},
      {"[[variable]]\nname = \"X\"\ndata = \"01\"\n[[variable]]\nname = \"X\"\ndata = \"02\"\n",
       "test.toml:5: variable.name: expected a variable no other [[variable]] gives (line 2 gives "
       "X "
       "of GUID 8be4df61-93ca-11d2-aa0d-00e098032b8c already)"},
      {"[[variable]]\nname = \"" + std::string(201, 'N') + "\"\ndata = \"01\"\n",
       "test.toml:2: variable.name: expected a name a store file can have: no '/', at most 200 "
       "bytes"},
      {"[[variable]]\nname = \"X\"\ndata = \"\"\n",
       "test.toml:3: variable.data: expected the variable's bytes in hexadecimal, at least one"},
      {"[[variable]]\nname = \"X\"\n", "test.toml:1: variable.data: expected the variable's bytes"},
      {"[[variable]]\nname = \"X\"\ndata = \"01\uff10\"\n",
       "test.toml:3: variable.data: expected hexadecimal digits only, not '\uff10' (U+FF10)"},
      {SetupOf(1),
       "test.toml:4: variable.data: expected a Setup of at least 3926 bytes, which holds every "
       "switch the firmware reads (the last, usb_devices, at offset 3925; the factory record has "
       "4381), not 1"},
      {SetupOf(3925), "test.toml:4: variable.data: expected a Setup of at least 3926 bytes"},
      {Ahci + "[[disk]]\ncontroller = \"ahci\"\npci_device = 0x17\n"
              "esp_loaders = [\"EFI\\\\BOOT\\\\X.EFI\", \"efi\\\\boot\\\\x.efi\"]\n",
       "test.toml:8: disk.esp_loaders: expected loader paths listed once (efi\\boot\\x.efi is "
       "listed "
       "twice)"},
      {Ahci + "[[disk]]\ncontroller = \"ahci\"\npci_device = 0x17\n"
              "esp_loaders = [\"EFI\\\\BOOT\", \"EFI\\\\BOOT\\\\X.EFI\"]\n",
       "test.toml:8: disk.esp_loaders: expected loader paths none of which is another's folder"},
      {Ahci + "[[disk]]\ncontroller = \"ahci\"\npci_device = 0x17\nesp_loaders = [\"A.EFI\"]\n"
              "[[disk]]\ncontroller = \"ahci\"\npci_device = 0x17\nesp_loaders = [\"A.EFI\"]\n",
       "test.toml:9: disk.port: expected a port no other disk of this controller uses (0 is "
       "taken)"},
      {Ahci + "[[disk]]\ncontroller = \"ahci\"\npci_device = 0x17\nport = 32\n",
       "test.toml:8: disk.port: expected an AHCI port from 0 to 31"},
      {"[[pci]]\ndevice = 0x1F\nfunction = 2\nclass = 1\nsubclass = 1\n"
       "[[disk]]\ncontroller = \"ide\"\npci_device = 0x1F\npci_function = 2\nport = 4\n",
       "test.toml:10: disk.port: expected an IDE channel x 2 + device from 0 to 3"},
      {"[[pci]]\ndevice = 0x1D\nclass = 1\nsubclass = 8\n"
       "[[disk]]\ncontroller = \"nvme\"\npci_device = 0x1D\nport = 0\n",
       "test.toml:8: disk.port: expected an NVMe namespace id from 1 to 1024"},
      {Xhci + "[[disk]]\ncontroller = \"usb\"\npci_device = 0x14\nport = 256\n",
       "test.toml:9: disk.port: expected a USB root port from 0 to 255"},
  };
  // EXPECT and not ASSERT, so one wrong message does not hide the cases after it. The text is
  // printed with the actual message because the cases have no names.
  for (const Case &Each : Cases) {
    EXPECT_NE(ErrorOf(Each.Text).find(Each.Expected), std::string::npos)
        << Each.Text << " gave: " << ErrorOf(Each.Text);
  }
}

// Both tables refer to PCI devices by location, so the text declares a device of class 3 for the
// display and one of class 0C/03/30 for the keyboard. Without those the parser refuses the
// reference.
TEST(MachineFile, ReadsDisplaysAndKeyboards) {
  MachineDescription Machine = Parse("[[pci]]\ndevice = 2\nclass = 3\n"
                                     "[[pci]]\ndevice = 0x14\nclass = 0x0C\nsubclass = 3\n"
                                     "interface = 0x30\n"
                                     "[[display]]\npci_device = 2\nmodes = [\"1280x720\"]\n"
                                     "outputs = [0x80010300]\n"
                                     "[[keyboard]]\npci_device = 0x14\nport = 3\nkeys = \"y\"\n");
  ASSERT_EQ(Machine.Displays.size(), 1u);
  EXPECT_EQ(Machine.Displays[0].Device, 2);
  ASSERT_EQ(Machine.Displays[0].Modes.size(), 1u);
  // The mode is one string in the file, "1280x720", and is split at the x into two numbers.
  EXPECT_EQ(Machine.Displays[0].Modes[0].Width, 1280u);
  EXPECT_EQ(Machine.Displays[0].Modes[0].Height, 720u);
  EXPECT_EQ(Machine.Displays[0].Outputs, (std::vector<std::uint32_t>{0x80010300}));
  ASSERT_EQ(Machine.Keyboards.size(), 1u);
  EXPECT_EQ(Machine.Keyboards[0].Port, 3);
  // The keys are held as UTF-16 text, hence the u prefix on the expected value.
  EXPECT_EQ(Machine.Keyboards[0].Keys, u"y");
}

// The controller is at device 0x1F, function 6, so the [[nic]] table has to give pci_function as
// well: leaving it out would look for function 0, where no device is declared.
TEST(MachineFile, ReadsNetworkControllers) {
  MachineDescription Machine =
      Parse("[[pci]]\ndevice = 0x1F\nfunction = 6\nclass = 2\n"
            "[[nic]]\npci_device = 0x1F\npci_function = 6\nmac = \"02:00:5e:10:00:01\"\n"
            "pxe_ipv6 = false\nhttp_uri = \"http://boot/x.efi\"\nboot_loader = \"net\"\n");
  ASSERT_EQ(Machine.Nics.size(), 1u);
  const net::NicDescription &Nic = Machine.Nics[0];
  EXPECT_EQ(Nic.Mac, (std::array<std::uint8_t, 6>{0x02, 0x00, 0x5E, 0x10, 0x00, 0x01}));
  // The text turns off pxe_ipv6 and says nothing of IPv4, so this checks that IPv4 is on by
  // default and that the two switches are independent.
  EXPECT_TRUE(Nic.PxeIpv4);
  EXPECT_FALSE(Nic.PxeIpv6);
  EXPECT_EQ(Nic.HttpUri, "http://boot/x.efi");
  // No boot_image file is named: boot_loader = "net" alone must supply an image. The null check
  // comes first because the next line dereferences the pointer.
  ASSERT_NE(Nic.BootImage, nullptr);
  // The first byte of the "MZ" signature that PE executables start with, a cheap sign that the
  // bytes are a program.
  EXPECT_EQ((*Nic.BootImage)[0], 'M');
}

// Parses twice to tell the two possible files of the volume apart: by default it holds the shell
// alone, and with the shell off and an order given it holds the order alone.
TEST(MachineFile, FirmwareVolumeHoldsTheShellAndTheFirstBootOrder) {
  MachineDescription Plain = Parse("name = \"plain\"\n");
  ASSERT_EQ(Plain.Volumes.size(), 1u);
  ASSERT_EQ(Plain.Volumes[0].Files.size(), 1u); // the built-in shell only
  EXPECT_EQ(Plain.Volumes[0].Files[0].Sections[0].Type, EFI_SECTION_PE32);

  // With shell = false the count stays at one, but the file is now the boot order, so the section
  // type has to be checked too.
  MachineDescription Machine = Parse("[firmware_volume]\nshell = false\n"
                                     "first_boot_order = [0x42, 0x2D]\n");
  ASSERT_EQ(Machine.Volumes[0].Files.size(), 1u);
  const fv::FvSection &Blob = Machine.Volumes[0].Files[0].Sections.at(0);
  EXPECT_EQ(Blob.Type, EFI_SECTION_FREEFORM_SUBTYPE_GUID);
  // The subtype GUID, the count, then the codes.
  ASSERT_EQ(Blob.Data.size(), 16u + 2u + 4u);
  // The first byte of the subtype GUID, which is stored inside the section's data ahead of the
  // payload. That moves the count to offset 16 and the codes to offset 18.
  EXPECT_EQ(Blob.Data[0], 0x5F);
  EXPECT_EQ(Blob.Data[16], 2);
  // Codes take two bytes with the low byte first: 0x42 is at 18 and 19, 0x2D at 20 and 21. Two
  // codes therefore make 4 of the 22 bytes.
  EXPECT_EQ(Blob.Data[18], 0x42);
  EXPECT_EQ(Blob.Data[20], 0x2D);
}

// The table is optional as a whole: a file that never mentions [legacy_bios] must give an empty
// value, not a table without entries.
TEST(MachineFile, ReadsTheLegacyBiosTable) {
  EXPECT_FALSE(Parse("name = \"uefi only\"\n").LegacyBios);
  MachineDescription Machine = Parse("[legacy_bios]\n[[legacy_bios.bbs]]\ntype = \"cdrom\"\n"
                                     "priority = 0\npci_device = 0x17\ndescription = \"DVD\"\n");
  ASSERT_TRUE(Machine.LegacyBios);
  ASSERT_EQ(Machine.LegacyBios->Entries.size(), 1u);
  // The type is written as a word and stored as a number: "cdrom" becomes 3.
  EXPECT_EQ(Machine.LegacyBios->Entries[0].DeviceType, 0x03);
  EXPECT_EQ(Machine.LegacyBios->Entries[0].BootPriority, 0);
  EXPECT_EQ(Machine.LegacyBios->Entries[0].Device, 0x17u);
  EXPECT_EQ(Machine.LegacyBios->Entries[0].Description, "DVD");
}

TEST(MachineFile, ReadsThePlatformServices) {
  MachineDescription Machine = Parse(
      "[platform]\ntcg = true\nsmm_communication = true\n[platform.smbios]\nversion = \"F12\"\n");
  EXPECT_TRUE(Machine.Tcg);
  // image_measurement is not in the text, so it must stay off although tcg is on: one switch does
  // not bring the other with it.
  EXPECT_FALSE(Machine.ImageMeasurement);
  EXPECT_TRUE(Machine.SmmCommunication);
  ASSERT_TRUE(Machine.Smbios);
  EXPECT_EQ(Machine.Smbios->Version, "F12");
  // The table sets the version alone, so the vendor has to come from the default.
  EXPECT_EQ(Machine.Smbios->Vendor, "hostdxe");
  MachineDescription Updatable = Parse("[platform]\n[[platform.firmware_image]]\n"
                                       "type_guid = \"4A1D6E2B-11C3-4F0A-9E21-553B7C102D01\"\n"
                                       "version = 12\n");
  ASSERT_EQ(Updatable.FirmwareImages.size(), 1u);
  EXPECT_EQ(Updatable.FirmwareImages[0].Version, 12u);
  // No name was given for the version, so it is made from the number: 12 becomes the text "12".
  EXPECT_EQ(Updatable.FirmwareImages[0].VersionName, u"12");
}

// Covers keys whose effect shows up elsewhere in the description: the ROM keys on the PCI device,
// and the display's chosen output as a variable.
TEST(MachineFile, ReadsTheGraphicsAndTrustedDeviceModulesAndAddInCardRoms) {
  MachineDescription Machine = Parse(R"(
[[pci]]
device = 0x1C
class = 2
legacy_rom = true
uefi_driver = true
[[pci]]
device = 2
class = 3
[[display]]
pci_device = 2
outputs = [0x80010100, 0x80010300]
chosen_output = 0x80010300
[platform.graphics]
maximum_display_selection = 2
init_request = true
[platform.trusted_devices]
mode = 3
start_status = "already-started"
handle_filter = true
override_path = "030F0B00FFFFFFFF030101 7FFF0400"
virtual_devices = 2
)");
  // Devices keep the order of the file, so index 0 is the card at 0x1C. The reference points into
  // Machine and is good while Machine lives.
  const PciDeviceDescription &Card = Machine.RootBridges[0].Devices[0];
  EXPECT_TRUE(Card.LegacyRom);
  // Both legacy_rom and uefi_driver are set, yet the list has one entry: the legacy ROM is
  // recorded by its flag.
  EXPECT_EQ(Card.OptionRoms.size(), 1u);
  // The text has no [[variable]] table. The one variable here comes from chosen_output, which is
  // how the firmware is told of the choice.
  ASSERT_EQ(Machine.InitialVariables.size(), 1u);
  EXPECT_EQ(Machine.InitialVariables[0].Name, u"QorGopOutputDp");
  // The exact bytes matter because the variable holds a binary device path. The chosen output
  // 0x80010300 can be seen in it with the low byte first, as 00, 03, 01, 80.
  EXPECT_EQ(
      Machine.InitialVariables[0].Data,
      (std::vector<std::uint8_t>{0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0,    0,
                                 0,    0,    0x01, 0x01, 0x06, 0x00, 0x00, 0x02, 0x02, 0x03,
                                 0x08, 0x00, 0x00, 0x03, 0x01, 0x80, 0x7F, 0xFF, 0x04, 0x00}));
  ASSERT_TRUE(Machine.Graphics);
  EXPECT_EQ(Machine.Graphics->MaximumDisplaySelection, 2u);
  EXPECT_TRUE(Machine.Graphics->InitRequest);
  ASSERT_TRUE(Machine.TrustedDevices);
  EXPECT_EQ(Machine.TrustedDevices->Mode, 3);
  // The word "already-started" is turned into the EFI status constant when the file is parsed.
  EXPECT_EQ(Machine.TrustedDevices->StartStatus, EFI_ALREADY_STARTED);
  EXPECT_TRUE(Machine.TrustedDevices->HandleFilter);
  // The space between the two groups is skipped: 22 digits and 8 digits give 11 + 4 = 15 bytes.
  EXPECT_EQ(Machine.TrustedDevices->OverridePath.size(), 15u);
  EXPECT_EQ(Machine.TrustedDevices->VirtualDevices, 2u);
}

TEST(MachineFile, AMalformedOverridePathIsRefused) {
  // A device path node starts with a type, a subtype and a two-byte length that counts those four
  // bytes. The first path ends before its length, the second claims 11 bytes and has 6, the third
  // claims 2, less than its own header, and the fourth is a whole node with no end node after it.
  // The strings carry their own quotes because they are pasted in as TOML values.
  for (const char *Path :
       {"\"030F\"", "\"030F0B00FFFF\"", "\"030F0200 7FFF0400\"", "\"030F0B00FFFFFFFF030101\""}) {
    std::string Text = std::string("[platform.trusted_devices]\noverride_path = ") + Path + "\n";
    EXPECT_NE(ErrorOf(Text).find("platform.trusted_devices.override_path: expected a device path"),
              std::string::npos)
        << Path << " gave: " << ErrorOf(Text);
  }
}

// Numbers may be written in decimal or hexadecimal even inside a quoted key: "272" is register
// 0x110. The value 0x800000000 needs more than 32 bits, so it also shows that values are not cut
// short.
TEST(MachineFile, ReadsTheSpiFlashAndTheMsrs) {
  MachineDescription Machine =
      Parse("[firmware]\nmsr = { \"0xCE\" = 0x800000000, \"272\" = 2 }\n"
            "[spi_flash]\njedec_id = 0x190201\nsize_kb = 32768\nimage = \"flash.bin\"\n"
            "status = 0x1C\ntop_swap = true\nbios_guard = true\n");
  EXPECT_EQ(Machine.Msrs,
            (std::map<std::uint32_t, std::uint64_t>{{0xCE, 0x800000000}, {0x110, 2}}));
  ASSERT_TRUE(Machine.SpiFlash);
  EXPECT_EQ(Machine.SpiFlash->Chip.JedecId, 0x190201u);
  // The key is in KiB and the field in bytes: 32768 KiB is 32 MiB, or 32 << 20.
  EXPECT_EQ(Machine.SpiFlash->Chip.Size, 32ull << 20);
  EXPECT_EQ(Machine.SpiFlash->Chip.Status, 0x1C);
  // flash.bin need not exist for this to parse, since a missing flash image is accepted at load.
  // The path is kept for later use.
  ASSERT_TRUE(Machine.SpiFlash->ImageFile);
  EXPECT_EQ(Machine.SpiFlash->ImageFile->filename(), "flash.bin");
  EXPECT_TRUE(Machine.SpiFlash->TopSwap);
  EXPECT_TRUE(Machine.SpiFlash->BiosGuard);
  // 3000 lies between 2048 and 4096, so it is not a power of two.
  EXPECT_NE(ErrorOf("[spi_flash]\nsize_kb = 3000\n").find("spi_flash.size_kb: expected a power"),
            std::string::npos);
  EXPECT_NE(ErrorOf("[spi_flash]\njedec = 1\n").find("spi_flash.jedec: unknown key"),
            std::string::npos);
  EXPECT_NE(ErrorOf("[firmware]\nmsr = { \"x\" = 1 }\n").find("firmware.msr.x"), std::string::npos);
}

// Finds a variable among the defaults by name alone, without comparing GUIDs, and gives null if
// there is none. The result points into Machine.DefaultVariables, so Machine must outlive it and
// the vector must not change meanwhile.
const VariableSetting *DefaultNamed(const MachineDescription &Machine, std::u16string_view Name) {
  for (const VariableSetting &Each : Machine.DefaultVariables) {
    if (Each.Name == Name) {
      return &Each;
    }
  }
  return nullptr;
}

// Each bound is checked while the text is parsed, so the error can name the key that broke it. The
// inputs are chosen to break one bound at a time.
TEST(MachineFile, LargeInputsAreRefusedWhereTheyAreWritten) {
  // These digits stand for 65536 bytes. The limit covers name and data together, so the data alone
  // would use it up and the name takes it over.
  const std::string Big(2 * 0x10000, 'a');
  EXPECT_NE(ErrorOf("[[variable]]\nname = \"Big\"\ndata = \"" + Big + "\"\n")
                .find("test.toml:3: variable.data: expected a name and data of at most 65536"),
            std::string::npos);
  // There is no data key either, so this also shows that the name is checked before the missing
  // data is reported.
  EXPECT_NE(ErrorOf("[[variable]]\nname = \"" + std::string(210, 'N') + "\"\n")
                .find("variable.name: expected a name a store file can have"),
            std::string::npos);
  std::string Many;
  // Each variable is 60000 bytes and passes the limit for one, but twenty of them make 1200000
  // bytes, more than the store takes.
  for (int Index = 0; Index < 20; Index++) {
    Many += "[[variable]]\nname = \"V" + std::to_string(Index) + "\"\ndata = \"" +
            std::string(2 * 60000, '0') + "\"\n";
  }
  EXPECT_NE(ErrorOf(Many).find("variable.data: expected variables that fit in the store together"),
            std::string::npos)
      << ErrorOf(Many);
  std::string Bbs = "[legacy_bios]\n";
  // Two descriptions make 60000 bytes and stay under 64 KiB, which is 65536. The third brings the
  // sum to 90000.
  for (int Index = 0; Index < 3; Index++) {
    Bbs += "[[legacy_bios.bbs]]\ndescription = \"" + std::string(30000, 'D') + "\"\n";
  }
  EXPECT_NE(
      ErrorOf(Bbs).find("legacy_bios.bbs.description: expected descriptions of at most 64 KiB"),
      std::string::npos);
  std::string Codes = "[firmware_volume]\nfirst_boot_order = [";
  // One code more than the limit. 65535 is the largest number the two-byte count in the stored
  // boot order can hold; 65536 would wrap to 0. The comma after the last code is allowed in a TOML
  // array.
  for (int Index = 0; Index < 65536; Index++) {
    Codes += "1,";
  }
  Codes += "]\n";
  EXPECT_NE(ErrorOf(Codes).find("firmware_volume.first_boot_order: expected at most 65535"),
            std::string::npos);
}

// The accepted side of the bounds above, so that a check made too strict by one is noticed as
// well.
TEST(MachineFile, WhatARealMachineHasOnceOrAtTheEdgeOfItsBoundsStillLoads) {
  // 200 bytes is the longest name allowed; the table of errors refuses 201.
  EXPECT_NO_THROW(Parse("[[variable]]\nname = \"" + std::string(200, 'N') + "\"\ndata = \"01\"\n"));
  // The last switch is the byte at offset 3925, so 3926 bytes are the fewest that contain it.
  EXPECT_NO_THROW(Parse(SetupOf(3926)));
  // A variable is identified by its name and GUID together. The first X takes the default GUID and
  // the second gives another, so they are two variables.
  EXPECT_NO_THROW(Parse("[[variable]]\nname = \"X\"\ndata = \"01\"\n[[variable]]\nname = \"X\"\n"
                        "guid = \"3B8A1C4E-1D2F-4A5B-9C6D-7E8F90A1B2C3\"\ndata = \"02\"\n"));
  // A USB disk and a keyboard may share a controller as long as their root ports differ.
  EXPECT_NO_THROW(Parse(Xhci + "[[disk]]\ncontroller = \"usb\"\npci_device = 0x14\nport = 1\n"
                               "[[keyboard]]\npci_device = 0x14\nport = 2\n"));
  EXPECT_NO_THROW(Parse(Ahci + "[[disk]]\ncontroller = \"ahci\"\npci_device = 0x17\nport = 31\n"));
}

TEST(MachineFile, AMachineHoldsAtMost256Disks) {
  // A second USB controller is needed because one has just 256 ports, 0 to 255. Without it the
  // 257th disk would have to reuse a port and be refused for that instead.
  std::string Text =
      Xhci + "[[pci]]\ndevice = 0x15\nclass = 0x0C\nsubclass = 3\ninterface = 0x30\n";
  // Disks 0 to 255 fill the ports of the controller at 0x14. Disk 256 goes to 0x15 with port 256 %
  // 256 = 0, which is free there, so the number of disks is the one thing wrong.
  for (unsigned Disk = 0; Disk < 257; Disk++) {
    Text +=
        "[[disk]]\ncontroller = \"usb\"\npci_device = " + std::to_string(Disk < 256 ? 0x14 : 0x15) +
        "\nport = " + std::to_string(Disk % 256) + "\n";
  }
  EXPECT_NE(ErrorOf(Text).find("disk.controller: expected at most 256 disks in a machine (this is "
                               "disk 257)"),
            std::string::npos)
      << ErrorOf(Text);
}

// Files a machine file names, of every kind that is not what the key needs.
class MachineFileInputs : public ::testing::Test {
protected:
  // Runs before each test of the fixture. The names made here are the ones the test texts refer
  // to.
  void SetUp() override {
    std::filesystem::create_directories(Dir / "a-directory");
    // Opening a FIFO for reading normally waits until someone opens it for writing, and nobody
    // does. The parser has to look at the kind of file first, or the test would hang.
    for (const char *Fifo : {"disk.fifo", "flash.fifo", "boot.fifo"}) {
      ::mkfifo((Dir / Fifo).c_str(), 0600);
    }
    // 1000 is not a multiple of 512, which spoils a disk image. 4096 and 64 << 10 = 65536 are the
    // wrong and the right size for a chip with size_kb = 64.
    Write("odd.img", 1000);
    Write("small-flash.bin", 4096);
    Write("flash.bin", 64 << 10);
    // The link leads to an image of the right size, so being a link is the sole reason to refuse
    // it.
    std::filesystem::create_symlink(Dir / "flash.bin", Dir / "flash.link");
  }
  // Makes a file of Size zero bytes. The stream is a temporary and closes at the end of the
  // statement, so the file is complete when the function returns.
  void Write(const char *Name, std::size_t Size) {
    std::ofstream(Dir / Name, std::ios::binary) << std::string(Size, '\0');
  }
  // The counterpart of ErrorOf for texts that name files: relative names are looked up in the
  // fixture's directory, and messages start with "inputs.toml".
  std::string ErrorIn(const std::string &Text) {
    try {
      ParseMachine(Text, "inputs.toml", Dir);
    } catch (const MachineFileError &Error) {
      return Error.what();
    }
    return "no error";
  }
  // Must stay above Dir: members are initialised in the order they are declared, and Dir is taken
  // from this one.
  testing::TemporaryDirectory Temporary{"hostdxe-machine-inputs"};
  const std::filesystem::path &Dir = Temporary.Path();
};

TEST_F(MachineFileInputs, FilesThatAreNotWholeRegularFilesAreRefusedAtLoad) {
  const std::string Nvme = "[[pci]]\ndevice = 0x1D\nclass = 1\nsubclass = 8\n"
                           "[[disk]]\ncontroller = \"nvme\"\npci_device = 0x1D\nport = 1\nimage = ";
  const std::string Flash = "[spi_flash]\nsize_kb = 64\nimage = ";
  const std::string Nic = "[[pci]]\ndevice = 3\nclass = 2\n[[nic]]\npci_device = 3\nboot_image = ";
  struct Case {
    std::string Text;
    // A string and not a pointer as in the earlier table, because some messages contain the
    // temporary directory's path, which is known only at run time.
    std::string Expected;
  } Cases[] = {
      {Nvme + "\"a-directory\"\n",
       "inputs.toml:9: disk.image: expected a readable disk image file (" +
           (Dir / "a-directory").string() + ": a directory, not a regular file)"},
      {Nvme + "\"disk.fifo\"\n", "disk.fifo: a FIFO, not a regular file"},
      {Nvme + "\"/dev/zero\"\n", "/dev/zero: a character device, not a regular file"},
      {Nvme + "\"odd.img\"\n", "disk.image: expected an image whose size is a multiple of 512 "
                               "bytes (" +
                                   (Dir / "odd.img").string() + " holds 1000)"},
      {Flash + "\"flash.fifo\"\n", "inputs.toml:3: spi_flash.image: expected a flash image file (" +
                                       (Dir / "flash.fifo").string() +
                                       ": a FIFO, not a regular file)"},
      {Flash + "\"/dev/zero\"\n", "/dev/zero: a character device, not a regular file"},
      {Flash + "\"a-directory\"\n", "a-directory: a directory, not a regular file"},
      {Flash + "\"small-flash.bin\"\n", "inputs.toml:3: spi_flash.image: expected a flash image of "
                                        "the chip's 65536 bytes (" +
                                            (Dir / "small-flash.bin").string() + " holds 4096)"},
      {Flash + "\"flash.link\"\n", "flash.link: a symbolic link"},
      {Nic + "\"boot.fifo\"\n", "inputs.toml:6: nic.boot_image: expected a readable file (" +
                                    (Dir / "boot.fifo").string() + ": a FIFO, not a regular file)"},
  };
  for (const Case &Each : Cases) {
    EXPECT_NE(ErrorIn(Each.Text).find(Each.Expected), std::string::npos)
        << Each.Text << " gave: " << ErrorIn(Each.Text);
  }
  // A flash image that is missing is made at the first boot; one of the
  // chip's size is the chip.
  EXPECT_EQ(ErrorIn(Flash + "\"new-flash.bin\"\n"), "no error");
  EXPECT_EQ(ErrorIn(Flash + "\"flash.bin\"\n"), "no error");
}

TEST_F(MachineFileInputs, ADiskImageIsReadWhereItIsAndTheBootsWritesDoNotReachIt) {
  // A terabyte image holding a few written blocks: reading it whole would
  // not fit in memory.
  constexpr std::uint64_t Size = std::uint64_t{1} << 40;
  {
    // The braces around this stream close it before the image is parsed, so what was written has
    // reached the file.
    std::ofstream Image(Dir / "huge.img", std::ios::binary);
    Image << "first block";
    // Seeking past the end and writing there leaves a gap, which file systems with sparse files
    // store without using space for it. The 10 letters and 502 zeros written next fill the last
    // block and end the file at exactly 2^40 bytes.
    Image.seekp(static_cast<std::streamoff>(Size - 512));
    Image << "last block" << std::string(502, '\0');
  }
  MachineDescription Machine = ParseMachine(
      "[[pci]]\ndevice = 0x1D\nclass = 1\nsubclass = 8\n"
      "[[disk]]\ncontroller = \"nvme\"\npci_device = 0x1D\nport = 1\nimage = \"huge.img\"\n",
      "inputs.toml", Dir);
  // A reference to a disk that Machine owns, so Machine has to stay alive for the rest of the
  // test.
  storage::BlockDevice &Disk = *Machine.StorageControllers.at(0).Drives.at(0).Disk;
  // 2^40 / 512 is 2^31 blocks, a number that a signed 32-bit count could not hold.
  EXPECT_EQ(Disk.BlockCount(), Size / 512);
  std::vector<std::uint8_t> Block(512);
  // Blocks are numbered from 0, so the last is the count less one.
  Disk.Read(Size / 512 - 1, Block);
  EXPECT_EQ(std::string(Block.begin(), Block.begin() + 10), "last block");
  // A pattern that differs from the file's first block, so that reading back the old contents
  // cannot pass for the written data.
  std::fill(Block.begin(), Block.end(), 0xA5);
  Disk.Write(0, Block);
  std::vector<std::uint8_t> Back(512);
  // Reads into a second buffer, which starts as zeros: the disk itself must return what was
  // written to it.
  Disk.Read(0, Back);
  EXPECT_EQ(Back, Block);
  // Opens the image file apart from the disk object, to see what is stored there after the write.
  std::ifstream Image(Dir / "huge.img", std::ios::binary);
  std::string Start(11, '\0');
  Image.read(Start.data(), 11);
  EXPECT_EQ(Start, "first block") << "the image file was written";
}

TEST(MachineFile, NonAsciiVariableNamesAreDecodedFromUtf8) {
  // The name is 8 bytes of UTF-8, three letters, two bytes for the e with an accent and three for
  // the euro sign, and must become 5 UTF-16 units.
  MachineDescription Machine = Parse("[[variable]]\nname = \"Caf\u00e9\u20ac\"\ndata = \"01\"\n");
  ASSERT_EQ(Machine.InitialVariables.size(), 1u);
  EXPECT_EQ(Machine.InitialVariables[0].Name, u"Caf\u00e9\u20ac");
}

// Each disk's GUID and its first partition's, in the order of the disks:
// the disk GUID sits at offset 56 of the GPT header (LBA 1), the first
// partition entry's unique GUID at 16 of LBA 2.
std::vector<std::vector<std::uint8_t>> Guids(const MachineDescription &Read) {
  std::vector<std::vector<std::uint8_t>> Out;
  for (const auto &Controller : Read.StorageControllers) {
    for (const auto &Drive : Controller.Drives) {
      // Blocks 0 to 2 are enough: the header is in block 1 and the first partition entry at the
      // start of block 2.
      std::vector<std::uint8_t> Blocks(3 * 512);
      Drive.Disk->Read(0, Blocks);
      // A disk adds two entries, its own GUID and then its partition's, so disk N is at index 2N
      // and its partition at 2N + 1. Tests below rely on this: index 2 is the second disk.
      Out.emplace_back(Blocks.begin() + 512 + 56, Blocks.begin() + 512 + 72);
      Out.emplace_back(Blocks.begin() + 1024 + 16, Blocks.begin() + 1024 + 32);
    }
  }
  return Out;
}

// A GUID as a machine file writes it, from its 16 bytes as the GPT holds them.
std::string GuidText(const std::vector<std::uint8_t> &Bytes) {
  EFI_GUID Guid;
  // Copies the bytes as they stand. A GPT keeps the first three fields of a GUID with the low byte
  // first, which is also how a little-endian host holds them in EFI_GUID. Bytes must have at least
  // 16 elements.
  std::memcpy(&Guid, Bytes.data(), sizeof Guid);
  return FormatGuid(Guid);
}

// Ends inside the USB disk's table, so a key appended by a test, such as disk_guid, belongs to the
// second disk.
const std::string TwoSystemDisks =
    "[[pci]]\ndevice = 0x17\nclass = 1\nsubclass = 6\n"
    "[[pci]]\ndevice = 0x14\nclass = 0x0C\nsubclass = 3\ninterface = 0x30\n"
    "[[disk]]\ncontroller = \"ahci\"\npci_device = 0x17\n"
    "esp_loaders = [\"EFI\\\\BOOT\\\\BOOTX64.EFI\"]\n"
    "[[disk]]\ncontroller = \"usb\"\npci_device = 0x14\nport = 1\n"
    "esp_loaders = [\"EFI\\\\BOOT\\\\BOOTX64.EFI\"]\n";

TEST(MachineFile, EveryBuiltDiskHasGuidsOfItsOwnTheSameOnEveryRead) {
  const std::string &Machine = TwoSystemDisks;
  auto First = Guids(ParseMachine(Machine, "two-disks.toml", "."));
  ASSERT_EQ(First.size(), 4u);
  // A set drops duplicates, so four elements mean that two disks and two partitions have four
  // different GUIDs.
  EXPECT_EQ(std::set<std::vector<std::uint8_t>>(First.begin(), First.end()).size(), 4u);
  // The same file name in another folder gives the same GUIDs, and another file name gives
  // different ones: the name goes into them, but the folder does not.
  EXPECT_EQ(Guids(ParseMachine(Machine, "elsewhere/two-disks.toml", ".")), First);
  EXPECT_NE(Guids(ParseMachine(Machine, "other.toml", ".")), First);

  auto Given = Guids(ParseMachine(
      Machine + "disk_guid = \"11111111-2222-4333-8444-555555555555\"\n", "two-disks.toml", "."));
  // The text form reads the first three groups as numbers, stored low byte first: 4333 becomes 33,
  // 43. The last two groups keep their order: 8444 stays 84, 44.
  EXPECT_EQ(Given[2], (std::vector<std::uint8_t>{0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x33, 0x43,
                                                 0x84, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}));
  EXPECT_NE(
      ErrorOf(Machine + "disk_guid = \"not a guid\"\n").find("disk.disk_guid: expected a GUID"),
      std::string::npos);
}

// A machine file inferred from a copied store gives the store's partition
// GUIDs, which may be any: one that is the GUID the host would derive for a
// disk is kept, and the disk gets another.
TEST(MachineFile, AGivenGuidThatTheHostWouldDeriveForADiskIsKeptAndTheDiskGetsAnother) {
  // Ends at "guid = " so that the partition's GUID can be filled in twice, first with an unrelated
  // one and then with the one that collides.
  const std::string Placed = "[[pci]]\ndevice = 0x17\nclass = 1\nsubclass = 6\n"
                             "[[disk]]\ncontroller = \"ahci\"\npci_device = 0x17\n"
                             "[[disk.partition]]\nnumber = 1\nstart = 2048\nsize = 4096\nguid = ";
  // The first parse is there to learn which GUID the host derives for this disk. The file name
  // must be the same in the second parse, or another GUID would be derived and nothing would
  // collide.
  const std::vector<std::uint8_t> Derived = Guids(
      ParseMachine(Placed + "\"11111111-2222-4333-8444-555555555555\"\n", "placed.toml", "."))[0];
  const auto OwnDisk =
      Guids(ParseMachine(Placed + "\"" + GuidText(Derived) + "\"\n", "placed.toml", "."));
  EXPECT_EQ(OwnDisk[1], Derived) << "the partition keeps the GUID the file gives";
  EXPECT_NE(OwnDisk[0], Derived) << "its disk gets another";

  // The other order of the same clash: the given GUID belongs to a disk that comes after the one
  // it collides with, so the host must know all given GUIDs before it derives the first.
  const std::vector<std::uint8_t> FirstDisk =
      Guids(ParseMachine(TwoSystemDisks, "two.toml", "."))[0];
  const auto Later = Guids(ParseMachine(
      TwoSystemDisks + "disk_guid = \"" + GuidText(FirstDisk) + "\"\n", "two.toml", "."));
  EXPECT_EQ(Later[2], FirstDisk) << "the second disk keeps the GUID the file gives";
  // The first disk had to give way, and its replacement must not match any of the other three.
  EXPECT_EQ(std::set<std::vector<std::uint8_t>>(Later.begin(), Later.end()).size(), 4u);
}

TEST(MachineFile, AMachineFileWithoutSetupGetsTheFactorySetup) {
  MachineDescription Machine = Parse("name = \"mine\"\n");
  const VariableSetting *Setup = DefaultNamed(Machine, u"Setup");
  ASSERT_NE(Setup, nullptr);
  EXPECT_EQ(Setup->Guid, EFI_GUID(SETUP_VARIABLE_GUID));
  EXPECT_EQ(Setup->Data, FactoryRecord(SetupRecord::Setup).Data);
  EXPECT_EQ(Setup->Data.size(), 4381u);
  EXPECT_EQ(Setup->Data[3917], 1); // UEFI devices bootable
  // Leaving out [setup] adds the Setup record alone; these two appear when a switch that lives in
  // them is used.
  EXPECT_EQ(DefaultNamed(Machine, u"SecureBootSetup"), nullptr);
  EXPECT_EQ(DefaultNamed(Machine, u"NewOptionPolicy"), nullptr);
}

// The switches named here are spread over three records: Setup, NewOptionPolicy and
// SecureBootSetup.
TEST(MachineFile, SetupSwitchesByNameLandAtTheirBytes) {
  MachineDescription Machine = Parse("[setup]\nusb_devices = false\nnetwork_last = 1\n"
                                     "boot_filter = \"all\"\nvideo_option_rom = \"legacy\"\n"
                                     "post_delay = 3\nload_options = true\n"
                                     "display_selection = 0x01020304\n"
                                     "new_option_policy = \"last\"\ndefault_key_request = true\n");
  const VariableSetting *Setup = DefaultNamed(Machine, u"Setup");
  ASSERT_NE(Setup, nullptr);
  // Starts from the factory record and changes just the bytes the switches own. Comparing the
  // whole record then also catches a switch that writes anywhere else.
  std::vector<std::uint8_t> Expected = FactoryRecord(SetupRecord::Setup).Data;
  Expected[3925] = 0;
  Expected[3919] = 1;
  Expected[0xD97] = 0;
  Expected[0xD9A] = 2;
  Expected[0xDCA] = 3;
  Expected[0xEDD] = 1;
  // A four-byte value stored low byte first: 0x01020304 gives 4, 3, 2, 1.
  Expected[0xD8C] = 4, Expected[0xD8D] = 3, Expected[0xD8E] = 2, Expected[0xD8F] = 1;
  EXPECT_EQ(Setup->Data, Expected);
  ASSERT_NE(DefaultNamed(Machine, u"NewOptionPolicy"), nullptr);
  EXPECT_EQ(DefaultNamed(Machine, u"NewOptionPolicy")->Data, (std::vector<std::uint8_t>{2}));
  ASSERT_NE(DefaultNamed(Machine, u"SecureBootSetup"), nullptr);
  EXPECT_EQ(DefaultNamed(Machine, u"SecureBootSetup")->Data,
            (std::vector<std::uint8_t>{1, 0, 1, 1, 4, 4, 4}));
}

TEST(MachineFile, SetupSwitchesGoOverTheFilesOwnSetup) {
  // Filled with 0xFF so that a byte taken from the factory record would stand out.
  std::string OwnSetup = "[[variable]]\nname = \"Setup\"\n"
                         "guid = \"EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9\"\n"
                         "data = \"" +
                         std::string(2 * 4381, 'f') + "\"\n";
  MachineDescription Machine = Parse(OwnSetup + "[setup]\nusb_devices = false\n");
  // A Setup given by the file stays in InitialVariables and no default is added beside it, so the
  // switch has to be applied to the file's own copy.
  EXPECT_EQ(DefaultNamed(Machine, u"Setup"), nullptr);
  ASSERT_EQ(Machine.InitialVariables.size(), 1u);
  EXPECT_EQ(Machine.InitialVariables[0].Data[3925], 0);
  // The byte next to the switch keeps the file's value, which shows that one byte was changed and
  // the rest left alone.
  EXPECT_EQ(Machine.InitialVariables[0].Data[3924], 0xFF);
}

TEST(MachineFile, EverySetupSwitchIsDocumented) {
  // HOSTDXE_SOURCE_DIR comes from the build, so the test does not depend on the working directory.
  // If the file cannot be opened, Doc is empty and the searches below fail.
  std::ifstream In(std::filesystem::path(HOSTDXE_SOURCE_DIR) / "docs" / "machine.md");
  // The extra parentheses around the first argument keep this from being read as a function
  // declaration.
  std::string Doc((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  for (const SetupSwitch &Switch : SetupSwitches()) {
    // The backquotes are part of the search, so a name that is merely the beginning of a longer
    // one does not count as documented.
    EXPECT_NE(Doc.find("`" + std::string(Switch.Name) + "`"), std::string::npos) << Switch.Name;
  }
}

TEST(MachineFile, EveryExampleMachineLoads) {
  std::filesystem::path Examples = std::filesystem::path(HOSTDXE_SOURCE_DIR) / "machines";
  // Counts the files that were tried, because a folder without any .toml file would otherwise pass
  // without testing anything.
  unsigned Loaded = 0;
  for (const auto &Entry : std::filesystem::directory_iterator(Examples)) {
    if (Entry.path().extension() == ".toml") {
      // Goes through LoadMachineFile, which takes a path, and not through ParseMachine as the
      // other tests do. A file that fails is named and the loop goes on to the next.
      EXPECT_NO_THROW(LoadMachineFile(Entry.path())) << Entry.path();
      Loaded++;
    }
  }
  EXPECT_GT(Loaded, 0u);
}

} // namespace
} // namespace hostdxe::machine

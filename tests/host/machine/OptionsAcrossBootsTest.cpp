// SPDX-License-Identifier: MIT
//
// What the boot flow does to options an OS or a user stored, and to the
// options it makes itself, across boots of the default machine with disks
// added: nothing stored is lost or overwritten, and nothing grows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/devices/legacy/LegacyBiosDescription.h"
#include "host/devices/storage/BlockDevice.h"
#include "host/devices/storage/DiskImageBuilder.h"
#include "host/machine/DefaultMachine.h"
#include "host/run/BootRunner.h"
#include "tests/host/machine/StoredBootOptions.h"
#include "tests/support/StoreInvariants.h"
#include "uefi/VariableGuids.h"

namespace hostdxe::machine {
namespace {

constexpr std::size_t SetupNetworkLastOffset = 3919;

// The default machine with Drive added on the SATA controller's port 1.
MachineDescription WithSataDrive(std::shared_ptr<storage::BlockDevice> Disk) {
  MachineDescription Machine = DefaultMachine();
  storage::AttachedDrive Drive;
  Drive.Disk = std::move(Disk);
  Drive.Port = 1;
  Drive.Serial = "HDX0SSD0002";
  Drive.Model = "HOSTDXE SSD 512GB";
  Machine.StorageControllers[0].Drives.push_back(std::move(Drive));
  return Machine;
}

// A second GPT disk whose EFI system partition holds an ubuntu shim.
MachineDescription WithUbuntuDisk() {
  storage::EfiSystemDiskSpec Spec;
  Spec.DiskGuid = storage::GuidFromText("6E6F6E65-0010-4000-8000-686F73746478");
  Spec.EspGuid = storage::GuidFromText("6E6F6E65-0011-4000-8000-686F73746478");
  Spec.Files = {{"EFI\\ubuntu\\shimx64.efi", BuildOsLoaderImage("ubuntu shim")}};
  return WithSataDrive(storage::BuildEfiSystemDisk(Spec));
}

// A fixed disk formatted as one FAT volume, without a partition table.
MachineDescription WithUnpartitionedDisk() {
  storage::FatVolumeSpec Volume;
  Volume.Files = {{"EFI\\BOOT\\BOOTX64.EFI", BuildOsLoaderImage("bare disk")}};
  return WithSataDrive(
      std::make_shared<storage::MemoryBlockDevice>(storage::BuildFatVolume(Volume)));
}

// The header, description and paths of a stored load option, without its
// optional data.
std::vector<std::uint8_t> LoadOptionBody(const std::vector<std::uint8_t> &Option) {
  std::size_t At = 6;
  while (At + 1 < Option.size() && (Option[At] != 0 || Option[At + 1] != 0)) {
    At += 2;
  }
  const std::size_t Paths = Option.size() < 6 ? 0 : (Option[4] | (Option[5] << 8));
  return std::vector<std::uint8_t>(
      Option.begin(),
      Option.begin() + static_cast<std::ptrdiff_t>(std::min(Option.size(), At + 2 + Paths)));
}

void Append32(std::vector<std::uint8_t> &Bytes, std::uint32_t Value) {
  for (int Byte = 0; Byte < 4; Byte++) {
    Bytes.push_back(static_cast<std::uint8_t>(Value >> (8 * Byte)));
  }
}

constexpr std::uint32_t FirmwareMarker = 0x4F420000;
constexpr std::uint32_t GroupMarker = 0x4F470000;
constexpr std::uint32_t MemberMarker = 0x4F4E0000;

// A group option of the firmware's own: Header's body, the group marker and
// one member entry for each of Members (a body and the firmware marker).
std::vector<std::uint8_t> GroupOption(const std::vector<std::uint8_t> &Header,
                                      const std::vector<std::vector<std::uint8_t>> &Members) {
  std::vector<std::uint8_t> Group = Header;
  Append32(Group, GroupMarker);
  for (const std::vector<std::uint8_t> &Member : Members) {
    Append32(Group, MemberMarker);
    Append32(Group, static_cast<std::uint32_t>(Member.size() + 12));
    Group.insert(Group.end(), Member.begin(), Member.end());
    Append32(Group, FirmwareMarker);
  }
  return Group;
}

// The member entries of a stored group option; 0 when it is not a group.
std::size_t GroupMemberCount(const std::vector<std::uint8_t> &Option) {
  const std::vector<std::uint8_t> Body = LoadOptionBody(Option);
  auto Read32 = [&Option](std::size_t At) {
    return static_cast<std::uint32_t>(Option[At] | (Option[At + 1] << 8) | (Option[At + 2] << 16) |
                                      (static_cast<std::uint32_t>(Option[At + 3]) << 24));
  };
  std::size_t At = Body.size();
  if (Option.size() - At < 4 || Read32(At) != GroupMarker) {
    return 0;
  }
  At += 4;
  std::size_t Count = 0;
  while (Option.size() - At >= 8 && Read32(At) == MemberMarker && Read32(At + 4) >= 8 &&
         Read32(At + 4) <= Option.size() - At) {
    Count++;
    At += Read32(At + 4);
  }
  return Count;
}

class OptionsAcrossBoots : public StoredOptionsTest {
protected:
  std::uint16_t BootCurrent(const RunResult &Result) {
    auto Handoffs = Result.Events.Find(TraceKind::OsHandoff);
    return Handoffs.size() == 1 ? static_cast<std::uint16_t>(Handoffs[0]["boot-current"])
                                : std::uint16_t{0xFFFF};
  }
  std::size_t Count(const std::vector<std::uint16_t> &Order, std::uint16_t Number) {
    return static_cast<std::size_t>(std::count(Order.begin(), Order.end(), Number));
  }
};

TEST_F(OptionsAcrossBoots, AnOsWrittenOptionListedTwiceInBootOrderSurvives) {
  const std::vector<std::uint8_t> Debian =
      OsLoadOption(u"Debian GNU/Linux", EspFilePath(u"\\EFI\\debian\\shimx64.efi"));
  Write(u"Boot0005", Debian);
  WriteBootOrder({5, 5});
  for (int Boot = 0; Boot < 2; Boot++) {
    RunResult Result = this->Boot();
    EXPECT_EQ(BootCurrent(Result), 5) << "boot " << Boot;
    EXPECT_EQ(Read(u"Boot0005"), Debian) << "boot " << Boot;
    EXPECT_EQ(Count(BootOrder(), 5), 1u) << "boot " << Boot;
    EXPECT_EQ(NumberNamed(BootOrder(), u"debian"), 0xFFFF) << "no driver-made copy replaces it";
  }
}

// An OS option for debian's loader whose full path names a root bridge the
// machine does not have, first in BootOrder: it cannot take the place of
// the firmware's option for that loader, which keeps booting debian.
TEST_F(OptionsAcrossBoots, TheFirmwaresLoaderOptionStaysBesideAnOsCopyThatDoesNotResolve) {
  Boot();
  const std::uint16_t Debian = NumberNamed(BootOrder(), u"debian");
  ASSERT_NE(Debian, 0xFFFF);
  const std::vector<std::uint8_t> Firmwares = Read(OptionName(Debian));
  // PciRoot(0x1)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0), then the ESP's short form.
  std::vector<std::uint8_t> Path = {0x02, 0x01, 12,   0,    0xD0, 0x41, 0x03, 0x0A, 1,    0,
                                    0,    0,    0x01, 0x01, 6,    0,    0,    0x17, 0x03, 0x12,
                                    10,   0,    0,    0,    0xFF, 0xFF, 0,    0};
  const std::vector<std::uint8_t> Short = EspFilePath(u"\\EFI\\debian\\shimx64.efi");
  Path.insert(Path.end(), Short.begin(), Short.end());
  Write(u"Boot0010", OsLoadOption(u"Debian (copied)", Path));
  std::vector<std::uint16_t> Order = BootOrder();
  Order.insert(Order.begin(), 0x10);
  WriteBootOrder(Order);
  RunResult Result = Boot();
  EXPECT_EQ(BootCurrent(Result), Debian);
  EXPECT_EQ(Read(OptionName(Debian)), Firmwares);
}

// The options kept while their device is away: a Windows To Go stick or a
// recovery application on a stick that is not plugged in. Through the
// whole boot flow, boot after boot, each keeps its Boot#### and its place in
// BootOrder (the copy put aside before the options without a device are
// deleted comes back).
TEST_F(OptionsAcrossBoots, AnUnpluggedSpecialOptionKeepsItsPlaceInBootOrder) {
  // PciRoot(0x0)/Pci(0x14,0x0)/USB(0x6,0x0)/HD(1,GPT,<no such partition>)/\EFI\BOOT\BOOTX64.EFI
  std::vector<std::uint8_t> Stick = {0x02, 0x01, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0,
                                     0x01, 0x01, 6,  0, 0,    0x14, 0x03, 0x05, 6, 0, 6, 0};
  std::vector<std::uint8_t> Short = EspFilePath(u"\\EFI\\BOOT\\BOOTX64.EFI");
  Short[24] ^= 0xFF; // another partition signature
  Stick.insert(Stick.end(), Short.begin(), Short.end());
  for (const char16_t *Name : {u"USB Entry for Windows To Go", u"One Click Recovery PBA"}) {
    const std::string What = Narrow(Name);
    std::filesystem::remove_all(Nvram);
    std::filesystem::create_directories(Nvram);
    Boot();
    const std::vector<std::uint8_t> Special = OsLoadOption(Name, Stick);
    Write(u"Boot0010", Special);
    std::vector<std::uint16_t> Order = BootOrder();
    Order.insert(Order.begin() + 2, 0x10);
    WriteBootOrder(Order);
    for (int Boot = 0; Boot < 2; Boot++) {
      RunResult Result = this->Boot();
      EXPECT_EQ(Result.Last().Outcome, BootOutcome::OsHandoff) << What << ", boot " << Boot;
      EXPECT_EQ(Read(u"Boot0010"), Special) << What << ", boot " << Boot;
      EXPECT_EQ(BootOrder(), Order) << What << ", boot " << Boot;
    }
  }
}

TEST_F(OptionsAcrossBoots, AnOptionOutsideBootOrderIsNeverOverwrittenByANewOne) {
  Boot();
  // What an OS leaves for a one-shot BootNext: an option not in BootOrder.
  const std::vector<std::uint8_t> Updater =
      OsLoadOption(u"Firmware Updater", EspFilePath(u"\\EFI\\debian\\fwupdx64.efi"));
  Write(u"Boot0008", Updater);
  RunResult Result = Boot(WithUbuntuDisk());
  EXPECT_EQ(Result.Last().Outcome, BootOutcome::OsHandoff) << Result.Last().Detail;
  EXPECT_EQ(Read(u"Boot0008"), Updater);
  std::uint16_t Ubuntu = NumberNamed(BootOrder(), u"ubuntu");
  ASSERT_NE(Ubuntu, 0xFFFF);
  EXPECT_NE(Ubuntu, 8);
}

TEST_F(OptionsAcrossBoots, ABootOrderOfOneRepeatedOptionOverwritesNoStoredOption) {
  Boot();
  std::vector<std::vector<std::uint8_t>> Before;
  for (std::uint16_t Number = 1; Number <= 7; Number++) {
    Before.push_back(Read(OptionName(Number)));
  }
  WriteBootOrder({5, 5});
  RunResult Result = Boot();
  EXPECT_EQ(BootCurrent(Result), 5);
  for (std::uint16_t Number = 1; Number <= 7; Number++) {
    EXPECT_EQ(Read(OptionName(Number)), Before[Number - 1]) << Narrow(OptionName(Number));
  }
  std::vector<std::uint16_t> Order = BootOrder();
  EXPECT_EQ(Order.size(), 7u);
  EXPECT_EQ(Count(Order, 5), 1u);
}

TEST_F(OptionsAcrossBoots, AFixedDiskWithoutAPartitionTableKeepsOneUefiOsOption) {
  MachineDescription Machine = WithUnpartitionedDisk();
  std::vector<std::uint16_t> First;
  for (int Boot = 0; Boot < 4; Boot++) {
    this->Boot(Machine);
    std::vector<std::u16string> Names = Descriptions();
    EXPECT_EQ(std::count(Names.begin(), Names.end(), u"UEFI OS"), 1) << "boot " << Boot;
    if (Boot == 0) {
      First = BootOrder();
    }
    EXPECT_EQ(BootOrder(), First) << "boot " << Boot;
  }
}

// Network last (Setup) and NewOptionPolicy on a first boot: the new loader
// option goes where the policy says, and the network options stay last.
TEST_F(OptionsAcrossBoots, NewOptionPlacementKeepsNetworkOptionsLast) {
  const EFI_GUID PolicyGuid = NEW_OPTION_POLICY_VARIABLE_GUID;
  struct Case {
    std::uint8_t Policy;
    std::vector<std::u16string> Order;
  };
  const std::u16string Stick = u"UEFI: Cruzer Blade, Partition 1";
  const std::u16string Shell = u"UEFI: Built-in EFI Shell";
  const std::vector<std::u16string> Network = {
      u"UEFI: PXE IPv4 Ethernet Connection", u"UEFI: PXE IPv6 Ethernet Connection",
      u"UEFI: HTTP IPv4 Ethernet Connection", u"UEFI: HTTP IPv6 Ethernet Connection"};
  auto Then = [&Network](std::vector<std::u16string> First) {
    First.insert(First.end(), Network.begin(), Network.end());
    return First;
  };
  const Case Cases[] = {
      {0, Then({u"debian", Stick, Shell})},
      {1, Then({u"debian", Stick, Shell})},
      {2, Then({Stick, Shell, u"debian"})},
  };
  for (const Case &C : Cases) {
    std::filesystem::remove_all(Nvram);
    std::filesystem::create_directories(Nvram);
    MachineDescription Machine = DefaultMachine();
    for (VariableSetting &Setting : Machine.DefaultVariables) {
      if (Setting.Name == u"Setup") {
        Setting.Data.at(SetupNetworkLastOffset) = 1;
      }
    }
    Machine.InitialVariables.push_back({u"NewOptionPolicy", PolicyGuid, 7, {C.Policy}});
    for (int Boot = 0; Boot < 2; Boot++) {
      this->Boot(Machine);
      EXPECT_EQ(Descriptions(), C.Order) << "policy " << int(C.Policy) << ", boot " << Boot;
    }
  }
}

// The factory BootFilter keeps UEFI devices only: on a machine with a
// compatibility BIOS its legacy devices get no option and are not booted.
TEST_F(OptionsAcrossBoots, TheBootFilterDropsLegacyDevicesOnAMachineWithALegacyBios) {
  constexpr std::size_t SetupBootFilterOffset = 0xD97;
  struct Case {
    std::uint8_t BootFilter;
    std::size_t LegacyOptions;
  };
  for (const Case C : {Case{2, 0}, Case{0, 1}}) {
    std::filesystem::remove_all(Nvram);
    std::filesystem::create_directories(Nvram);
    MachineDescription Machine = DefaultMachine();
    legacy::LegacyBiosDescription Bios;
    legacy::BbsEntryDescription Disk;
    Disk.BootPriority = 0;
    Disk.Device = 0x17;
    Disk.Description = "SATA hard disk";
    Bios.Entries.push_back(Disk);
    Machine.LegacyBios = Bios;
    for (VariableSetting &Setting : Machine.DefaultVariables) {
      if (Setting.Name == u"Setup") {
        Setting.Data.at(SetupBootFilterOffset) = C.BootFilter;
      }
    }
    RunResult Result = Boot(Machine);
    std::size_t Legacy = 0;
    for (std::uint16_t Number : BootOrder()) {
      const std::vector<std::uint8_t> &Bytes = Option(Number).Bytes;
      std::size_t Path = 6 + 2 * (Option(Number).Description.size() + 1);
      Legacy += Bytes.size() > Path && Bytes[Path] == 0x05 ? 1 : 0; // a BBS node first
    }
    EXPECT_EQ(Legacy, C.LegacyOptions) << "BootFilter " << int(C.BootFilter);
    EXPECT_EQ(BootCurrent(Result), NumberNamed(BootOrder(), u"debian"))
        << "BootFilter " << int(C.BootFilter);
  }
}

// An option the firmware made for a disk that is no longer there, with the
// firmware's marker after its path: PciRoot(0x0)/Pci(0x1D,0x0)/
// Sata(0x5,0xFFFF,0x0), where the machine has no controller, or, damaged,
// with a node of no known type in place of the PCI node.
std::vector<std::uint8_t> FirmwareOptionForAGoneDisk(bool Damaged) {
  std::vector<std::uint8_t> Path = {0x02, 0x01, 12,   0,    0xD0, 0x41, 0x03, 0x0A, 0,    0,  0,
                                    0,    0x01, 0x01, 6,    0,    0x00, 0x1D, 0x03, 0x12, 10, 0,
                                    5,    0,    0xFF, 0xFF, 0,    0,    0x7F, 0xFF, 4,    0};
  if (Damaged) {
    Path[12] = 0xAC;
  }
  std::vector<std::uint8_t> Option = OsLoadOption(u"SATA Port 5: Gone Disk", Path);
  Option.insert(Option.end(), {0x00, 0x00, 0x42, 0x4F}); // the firmware's marker
  return Option;
}

// Whether BootOrder names it or a power cut left it out, a driver-made option
// whose device is gone is deleted, and the store keeps its invariants.
TEST_F(OptionsAcrossBoots, ADriverMadeOptionForAGoneDiskIsDeletedListedOrNot) {
  for (bool Damaged : {false, true}) {
    for (bool Listed : {true, false}) {
      const std::string Case =
          std::string(Damaged ? "damaged, " : "") + (Listed ? "listed" : "outside BootOrder");
      std::filesystem::remove_all(Nvram);
      std::filesystem::create_directories(Nvram);
      Boot();
      const std::vector<std::uint16_t> Before = BootOrder();
      Write(u"Boot0042", FirmwareOptionForAGoneDisk(Damaged));
      if (Listed) {
        std::vector<std::uint16_t> Order = Before;
        Order.push_back(0x42);
        WriteBootOrder(Order);
      }
      RunResult Result = Boot();
      EXPECT_EQ(Result.Last().Outcome, BootOutcome::OsHandoff) << Case;
      EXPECT_TRUE(Read(u"Boot0042").empty()) << Case;
      EXPECT_EQ(BootOrder(), Before) << Case;
      EXPECT_EQ(testing::StoreInvariantViolations(Nvram), std::vector<std::string>{}) << Case;
    }
  }
}

// A group option of the firmware's own that a power cut left outside
// BootOrder is taken back as one option, whatever device class its header
// and its members have: one BootOrder entry, and one Boot#### that keeps the
// group and every member, then and at the next boot.
TEST_F(OptionsAcrossBoots, AnUnlistedGroupOptionIsListedOnceWithItsMembers) {
  Boot();
  const std::vector<std::uint8_t> Pxe = LoadOptionBody(Read(u"Boot0001"));
  const std::vector<std::uint8_t> Debian = LoadOptionBody(Read(u"Boot0005"));
  const std::vector<std::uint8_t> Shell = LoadOptionBody(Read(u"Boot0007"));
  struct Case {
    const char *What;
    std::vector<std::uint8_t> Header;
    std::vector<std::vector<std::uint8_t>> Members;
  };
  const Case Cases[] = {
      {"a network group with a network member", Pxe, {Pxe}},
      {"a shell group with a disk member", Shell, {Debian}},
      {"a network group with a network and a disk member", Pxe, {Pxe, Debian}},
  };
  for (const Case &C : Cases) {
    std::filesystem::remove_all(Nvram);
    std::filesystem::create_directories(Nvram);
    Write(u"Boot0003", GroupOption(C.Header, C.Members));
    RunResult Result = Boot();
    EXPECT_EQ(Result.Last().Outcome, BootOutcome::OsHandoff) << C.What;
    const std::vector<std::uint16_t> Order = BootOrder();
    EXPECT_EQ(Count(Order, 3), 1u) << C.What;
    const std::vector<std::uint8_t> Group = Read(u"Boot0003");
    EXPECT_EQ(GroupMemberCount(Group), C.Members.size()) << C.What;
    EXPECT_EQ(testing::StoreInvariantViolations(Nvram), std::vector<std::string>{}) << C.What;
    Boot();
    EXPECT_EQ(BootOrder(), Order) << C.What << ": the next boot";
    EXPECT_EQ(Read(u"Boot0003"), Group) << C.What << ": the next boot";
  }
}

} // namespace
} // namespace hostdxe::machine

// SPDX-License-Identifier: MIT
//
// Power cuts at every write of the platform's own sequences
// (tests/host/machine/PowerCutSweep.h says how each scenario is swept): the
// factory switch from manufacturing mode to a closed board that enforces its
// provisioned keys, and a BIOS update through BIOS Guard, cut after every
// variable write and after every erase and program of the flash.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "host/core/Trace.h"
#include "host/core/variables/VariableStore.h"
#include "host/devices/spi/FlashImage.h"
#include "host/devices/storage/DiskImageBuilder.h"
#include "host/image/HostImageRegistry.h"
#include "host/image/PeImage.h"
#include "host/machine/DefaultMachine.h"
#include "tests/host/machine/BiosGuardMachine.h"
#include "tests/host/machine/FactoryBoard.h"
#include "tests/host/machine/PowerCutSweep.h"
#include "tests/support/BiosGuardImageBuilder.h"
#include "uefi/ImageSecurity.h"
#include "uefi/Protocol/FirmwareManagement.h"
#include "uefi/VariableGuids.h"

namespace hostdxe::machine {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct NamedVariable {
  const char16_t *Name;
  EFI_GUID Guid;
};

// The variables of Names whose presence or contents differ between the two
// stores, one line each.
std::vector<std::string> DifferingVariables(const std::filesystem::path &Reference,
                                            const std::filesystem::path &Recovered,
                                            const std::vector<NamedVariable> &Names) {
  VariableStore Had(Reference);
  VariableStore Has(Recovered);
  std::vector<std::string> Lines;
  for (const NamedVariable &Each : Names) {
    std::optional<Variable> Expected = Had.Find(Each.Name, Each.Guid);
    std::optional<Variable> Found = Has.Find(Each.Name, Each.Guid);
    const std::u16string Name = Each.Name;
    const std::string Text(Name.begin(), Name.end());
    if (Expected.has_value() != Found.has_value()) {
      Lines.push_back(Text + (Found ? " is left over" : " is missing"));
    } else if (Expected && Expected->Data != Found->Data) {
      Lines.push_back(Text + " differs from the uncut run's");
    }
  }
  return Lines;
}

// The factory state, the Secure Boot set-up record and the key databases:
// what decides whether the board is closed and enforces its keys.
std::vector<NamedVariable> SecureBootState() {
  return {{u"OemSecurebootStatus", OEM_SECURE_BOOT_STATUS_VARIABLE_GUID},
          {MANUFACTURE_MARKER_NAME, OEM_MANUFACTURE_KEY_VARIABLE_GUID},
          {u"SecureBootSetup", SECURE_BOOT_SETUP_VARIABLE_GUID},
          {u"PK", EFI_GLOBAL_VARIABLE},
          {u"KEK", EFI_GLOBAL_VARIABLE},
          {u"db", EFI_IMAGE_SECURITY_DATABASE_GUID},
          {u"dbx", EFI_IMAGE_SECURITY_DATABASE_GUID}};
}

// From the factory line to the OS in four boots: the switch closes the board
// and requests its default keys, the platform provisions them, Setup's
// incompatible option is turned off, the signed loader boots (the unsigned
// one tried before it is refused). A cut anywhere must still end there: the
// board closed, its keys whole, Secure Boot enforced.
TEST_F(PowerCuts, TheFactorySwitchRecoversFromEveryCut) {
  FactoryBoard Factory(Nvram.string() + "-files");
  CutScenario Scenario{
      "the factory switch",
      Factory.With(FactoryBoard::OpenState(true, true)),
      {},
      [](const std::filesystem::path &Reference, const std::filesystem::path &Recovered) {
        return DifferingVariables(Reference, Recovered, SecureBootState());
      }};
  Sweep(Scenario);
  ASSERT_TRUE(ReferenceRun.has_value());
  EXPECT_EQ(ReferenceRun->Boots.size(), 4u);
  EXPECT_EQ(LoaderOf(*ReferenceRun), ImageSha256(Factory.SignedLoaderImage()))
      << "the uncut run ends on the signed loader";
}

// A BIOS update the way an update application on the EFI system partition
// does it: the OS leaves an update pending and puts the application first in
// BootOrder; at every boot the application gives a pending update to the
// BIOS Guard instance's SetImage and clears the request only once SetImage
// succeeded, then returns, and the next option boots the OS.
constexpr EFI_GUID UpdaterGuid =
    EFI_GUID_VALUE(0xB105C0DE, 0x0002, 0x4000, 0x80, 0x00, 0x55, 0x50, 0x44, 0x41, 0x54, 0x45);
constexpr EFI_GUID PendingGuid =
    EFI_GUID_VALUE(0xB105C0DE, 0x0003, 0x4000, 0x80, 0x00, 0x55, 0x50, 0x44, 0x41, 0x54, 0x45);
constexpr EFI_GUID FmpGuid = EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID;
constexpr std::uint32_t BiosRegionBase = 0x800000;
constexpr std::uint16_t UpdaterOption = 0x10;

EFI_STATUS RunPendingUpdate(EFI_SYSTEM_TABLE *System, const Bytes &Update) {
  CHAR16 Pending[] = u"UpdatePending";
  UINT8 Request = 0;
  UINTN Size = sizeof(Request);
  if (System->RuntimeServices->GetVariable(Pending, const_cast<EFI_GUID *>(&PendingGuid), nullptr,
                                           &Size, &Request) != EFI_SUCCESS) {
    return EFI_SUCCESS;
  }
  VOID *Interface = nullptr;
  if (System->BootServices->LocateProtocol(const_cast<EFI_GUID *>(&FmpGuid), nullptr, &Interface) !=
      EFI_SUCCESS) {
    return EFI_NOT_FOUND;
  }
  auto *Fmp = static_cast<EFI_FIRMWARE_MANAGEMENT_PROTOCOL *>(Interface);
  CHAR16 *Reason = nullptr;
  const EFI_STATUS Status =
      Fmp->SetImage(Fmp, 1, Update.data(), Update.size(), nullptr, nullptr, &Reason);
  if (Reason != nullptr) {
    System->BootServices->FreePool(Reason);
  }
  Trace::Active()->Record(TraceKind::Note, {{"what", "updater"}, {"status", Status}});
  if (Status == EFI_SUCCESS) {
    System->RuntimeServices->SetVariable(Pending, const_cast<EFI_GUID *>(&PendingGuid), 0, 0,
                                         nullptr);
  }
  return Status;
}

// Two packages, each erasing a 4 KiB block of the BIOS region and
// programming 1 KiB into it: ten flash writes in all.
Bytes SmallBiosUpdate() {
  testing::BiosGuardImageSpec Spec;
  Spec.ConfigurationHex = "0000";
  Spec.Entries = {{'1', "BIOS", 2}};
  for (std::uint32_t Block : {0u, 1u}) {
    Bytes Data(0x400);
    for (std::size_t Index = 0; Index < Data.size(); Index++) {
      Data[Index] = static_cast<std::uint8_t>(Index * 7 + Block + 1);
    }
    const std::uint32_t Address = BiosRegionBase + Block * 0x10000;
    Spec.Packages.push_back({{{1, Address, 0, 0x1000}, {2, Address, 0, 0x400}, {0}}, Data});
  }
  return testing::BuildBiosGuardImage(Spec);
}

// The default machine with its flash behind BIOS Guard (the chip in a file,
// BIOS Guard available and enabled, one firmware management instance of the
// BIOS Guard type) and the update application beside the OS loaders.
MachineDescription BiosGuardMachine(const std::filesystem::path &FlashFile) {
  MachineDescription Machine = DefaultMachine();
  storage::EfiSystemDiskSpec Disk;
  Disk.Files = {
      {"EFI\\debian\\shimx64.efi", BuildOsLoaderImage("debian shim")},
      {"EFI\\debian\\grubx64.efi", BuildOsLoaderImage("debian grub")},
      {"EFI\\BOOT\\BOOTX64.EFI", BuildOsLoaderImage("debian shim")},
      {"EFI\\update\\updater.efi", BuildHostBackedImage(UpdaterGuid, PeSubsystemEfiApplication)},
  };
  Machine.StorageControllers.at(0).Drives.at(0).Disk = storage::BuildEfiSystemDisk(Disk);
  AddBiosGuardFlash(Machine, FlashFile);
  return Machine;
}

// Where the flash differs from the uncut run's: nothing when the update was
// retried to its end.
std::vector<std::string> FlashDifference(const std::filesystem::path &Updated,
                                         const std::filesystem::path &Recovered) {
  const Bytes Expected = ReadBytes(Updated);
  const Bytes Found = ReadBytes(Recovered);
  if (Expected.size() != Found.size()) {
    return {"the flash image holds " + std::to_string(Found.size()) + " bytes, not " +
            std::to_string(Expected.size())};
  }
  if (Expected == Found) {
    return {};
  }
  const auto Differing = std::inner_product(Expected.begin(), Expected.end(), Found.begin(),
                                            std::size_t{0}, std::plus<>(), std::not_equal_to<>());
  return {"the BIOS region is not the updated one: " + std::to_string(Differing) +
          " bytes differ from the uncut run's"};
}

TEST_F(PowerCuts, ABiosGuardUpdateRecoversFromEveryCutOfItsFlashWrites) {
  const Bytes Update = SmallBiosUpdate();
  CutScenario Scenario{
      "a BIOS Guard update", BiosGuardMachine(FlashOf(Nvram)),
      [Update](SimulatedMachine &Built) {
        Built.ImageRegistry()->Register(UpdaterGuid,
                                        [Update](EFI_HANDLE, EFI_SYSTEM_TABLE *System) {
                                          return RunPendingUpdate(System, Update);
                                        });
      },
      [](const std::filesystem::path &Reference, const std::filesystem::path &Recovered) {
        std::vector<std::string> Problems = FlashDifference(FlashOf(Reference), FlashOf(Recovered));
        for (std::string &Line :
             DifferingVariables(Reference, Recovered, {{u"UpdatePending", PendingGuid}})) {
          Problems.push_back(std::move(Line));
        }
        return Problems;
      },
      true};
  // The old BIOS in the region the update rewrites.
  Bytes Old = spi::BuildDefaultFlashImage(16ull << 20);
  std::fill_n(Old.begin() + BiosRegionBase, 0x20000, 0x5A);
  WriteBytes(FlashOf(Nvram), Old);
  // As the OS leaves it: the application first in BootOrder, an update
  // pending.
  ASSERT_EQ(RunBoots(Options(Scenario.Machine, 1, Scenario.Prepare)).Last().Outcome,
            BootOutcome::OsHandoff);
  const Bytes Original = ReadBytes(FlashOf(Nvram));
  Write(OptionName(UpdaterOption),
        OsLoadOption(u"Firmware update", EspFilePath(u"\\EFI\\update\\updater.efi")));
  std::vector<std::uint16_t> Order = BootOrder();
  Order.insert(Order.begin(), UpdaterOption);
  WriteBootOrder(Order);
  Write(u"UpdatePending", {1}, PendingGuid);

  // A cut after the first package's erase and two of its pages leaves the
  // BIOS region neither old nor new.
  CopyStore(Nvram, Work());
  RunResult Cut = Run(Work(), Scenario, PowerCutPlan{1, 3, std::nullopt, PowerCutTarget::Flash}, 1);
  ASSERT_EQ(Cut.Last().Outcome, BootOutcome::PowerCut) << Cut.Last().Detail;
  const Bytes Torn = ReadBytes(FlashOf(Work()));
  ASSERT_EQ(Torn.size(), Original.size());
  EXPECT_EQ(Torn[BiosRegionBase + 0x200], 0xFF) << "erased, not yet programmed";
  EXPECT_EQ(Torn[BiosRegionBase], 1) << "programmed";
  EXPECT_EQ(Torn[BiosRegionBase + 0x10000], 0x5A) << "the second block still old";

  Sweep(Scenario);
  ASSERT_TRUE(ReferenceRun.has_value());
  EXPECT_NE(ReadBytes(FlashOf(Reference())), Original) << "the uncut run updates the flash";
}

} // namespace
} // namespace hostdxe::machine

// SPDX-License-Identifier: MIT
//
// A BIOS update delivered as an FMP capsule, end to end, on a machine whose
// SPI flash is a file with BIOS Guard and a firmware management instance of
// the BIOS Guard type: the capsule handed to the run's first boot (as
// `hostdxe boot --capsule` does) or given to UpdateCapsule by an updater the
// machine boots. The boot it waits for comes up as a flash update with a
// capsule HOB; the platform's capsule processing gives the payload to the
// BIOS Guard SetImage, and the flash file holds the new BIOS region, with
// every other byte as it was, or, for a refused update, every byte as it was.
#include <string>
#include <vector>

#include "host/core/Capsule.h"
#include "host/core/GuidText.h"
#include "host/core/Trace.h"
#include "host/devices/spi/BiosGuardImageBuilder.h"
#include "host/devices/spi/FlashImage.h"
#include "host/devices/storage/DiskImageBuilder.h"
#include "host/image/HostImageRegistry.h"
#include "host/image/PeImage.h"
#include "tests/host/machine/BiosGuardMachine.h"
#include "tests/host/machine/MachineBootFixture.h"
#include "tests/host/machine/SecureBootDisks.h"
#include "uefi/Hob.h"
#include "uefi/Protocol/Platform/FirmwareUpdate.h"
#include "uefi/SystemResourceTable.h"

namespace hostdxe::machine {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr EFI_GUID BiosGuardType = BIOS_GUARD_IMAGE_TYPE_GUID;
constexpr EFI_GUID UpdaterGuid =
    EFI_GUID_VALUE(0xB105C0DE, 0x0002, 0x4000, 0x80, 0x00, 0x43, 0x41, 0x50, 0x53, 0x55, 0x4C);
constexpr EFI_GUID UpdaterVendor =
    EFI_GUID_VALUE(0xB105C0DE, 0x0003, 0x4000, 0x80, 0x00, 0x43, 0x41, 0x50, 0x53, 0x55, 0x4C);
constexpr std::uint32_t BiosRegionBase = BiosGuardRegionBase;
// Two packages: more than one package's data, less than two.
constexpr std::size_t RegionSize = spi::BiosRegionPackageData + 0x80000;

// What the boot's hand-off list says: its boot mode and how many capsule
// HOBs it holds.
struct HandOff {
  EFI_BOOT_MODE BootMode = 0;
  unsigned Capsules = 0;
};

HandOff ReadHandOff(const VOID *List) {
  HandOff Seen;
  const auto *Hob = static_cast<const std::uint8_t *>(List);
  Seen.BootMode = reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(Hob)->BootMode;
  for (;;) {
    const auto *Header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(Hob);
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Header->HobLength == 0) {
      return Seen;
    }
    Seen.Capsules += Header->HobType == EFI_HOB_TYPE_UEFI_CAPSULE;
    Hob += Header->HobLength;
  }
}

std::vector<TraceRecord> Notes(const RunResult &Result, const char *What) {
  std::vector<TraceRecord> Found = Result.Events.Find("note");
  std::erase_if(Found, [What](const TraceRecord &R) { return R["what"] != What; });
  return Found;
}

// An updater the machine boots: it hands the capsule to UpdateCapsule once
// (a variable remembers it did), which keeps it and resets the machine.
EFI_STATUS RunUpdater(EFI_SYSTEM_TABLE *System, Bytes &Capsule) {
  EFI_RUNTIME_SERVICES *Rt = System->RuntimeServices;
  UINT8 Sent = 0;
  UINTN Size = sizeof(Sent);
  if (Rt->GetVariable(u"CapsuleSent", &UpdaterVendor, nullptr, &Size, &Sent) == EFI_SUCCESS) {
    return EFI_SUCCESS;
  }
  Sent = 1;
  Rt->SetVariable(u"CapsuleSent", &UpdaterVendor, 3, sizeof(Sent), &Sent);
  auto *Header = reinterpret_cast<EFI_CAPSULE_HEADER *>(Capsule.data());
  EFI_CAPSULE_BLOCK_DESCRIPTOR List[2] = {
      {Capsule.size(), {reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Capsule.data())}}, {0, {0}}};
  return Rt->UpdateCapsule(&Header, 1, reinterpret_cast<EFI_PHYSICAL_ADDRESS>(List));
}

// What an OS updater finds in the system resource table when the machine
// starts it: a note with each entry.
void NoteResourceTable(EFI_SYSTEM_TABLE *System) {
  constexpr EFI_GUID TableGuid = EFI_SYSTEM_RESOURCE_TABLE_GUID;
  for (UINTN Index = 0; Index < System->NumberOfTableEntries; Index++) {
    const EFI_CONFIGURATION_TABLE &Entry = System->ConfigurationTable[Index];
    if (std::memcmp(&Entry.VendorGuid, &TableGuid, sizeof(EFI_GUID)) != 0) {
      continue;
    }
    const auto *Table = static_cast<const EFI_SYSTEM_RESOURCE_TABLE *>(Entry.VendorTable);
    const auto *Resources = reinterpret_cast<const EFI_SYSTEM_RESOURCE_ENTRY *>(Table + 1);
    nlohmann::json Listed = nlohmann::json::array();
    for (UINT32 Resource = 0; Resource < Table->FwResourceCount; Resource++) {
      Listed.push_back({{"class", FormatGuid(Resources[Resource].FwClass)},
                        {"type", Resources[Resource].FwType},
                        {"version", Resources[Resource].FwVersion},
                        {"flags", Resources[Resource].CapsuleFlags},
                        {"last_attempt_status", Resources[Resource].LastAttemptStatus}});
    }
    Trace::Active()->Record(TraceKind::Note, {{"what", "resource table seen"},
                                              {"version", Table->FwResourceVersion},
                                              {"entries", std::move(Listed)}});
  }
}

class CapsuleUpdateMachineTest : public MachineBootTest {
protected:
  void SetUp() override {
    MachineBootTest::SetUp();
    // The BIOS region holds an old BIOS: an update that erases more than
    // its range, or a refused one that erases anything, shows.
    Original = FlashWithOldBios(0x400000);
    WriteBytes(Nvram / "flash.bin", Original);
  }

  MachineDescription UpdatingMachine(std::vector<Bytes> Capsules = {}) {
    MachineDescription Machine = BiosGuardMachine(UpdaterGuid, Nvram / "flash.bin");
    Machine.Capsules = std::move(Capsules);
    return Machine;
  }

  // Boots, noting each boot's hand-off list in HandOffs; the machine's
  // loader is the updater, which sends Updater when it is not empty and else
  // takes control.
  RunResult BootNoting(const MachineDescription &Machine, unsigned Boots, Bytes Updater = {}) {
    RunResult Result = BootPrepared(
        Machine,
        [Updater](SimulatedMachine &Built) mutable {
          // Boots run in child processes: what they saw comes back in the trace.
          const HandOff Seen = ReadHandOff(Built.GetPlatform().HobList());
          Trace::Active()->Record(TraceKind::Note, {{"what", "hand-off seen"},
                                                    {"boot_mode", Seen.BootMode},
                                                    {"capsules", Seen.Capsules}});
          Built.ImageRegistry()->Register(
              UpdaterGuid, [Updater](EFI_HANDLE, EFI_SYSTEM_TABLE *System) mutable {
                NoteResourceTable(System);
                return Updater.empty() ? EFI_SUCCESS : RunUpdater(System, Updater);
              });
        },
        Boots);
    for (const TraceRecord &Seen : Notes(Result, "hand-off seen")) {
      HandOffs.push_back(
          {Seen["boot_mode"].get<EFI_BOOT_MODE>(), Seen["capsules"].get<unsigned>()});
    }
    return Result;
  }

  Bytes WrittenRegion(const Bytes &Region) {
    Bytes Expected = Original;
    std::copy(Region.begin(), Region.end(), Expected.begin() + BiosRegionBase);
    return Expected;
  }

  bool CapsulesWait() {
    for (const auto &Entry : std::filesystem::directory_iterator(Nvram)) {
      if (Entry.path().filename().string().starts_with(".hostdxe-capsule")) {
        return true;
      }
    }
    return false;
  }

  Bytes Original;
  std::vector<HandOff> HandOffs;
};

TEST_F(CapsuleUpdateMachineTest, ACapsuleRewritesTheBiosRegionAndNothingElseThenTheMachineResets) {
  const Bytes Region = BiosPattern(RegionSize, 11);
  const Bytes Capsule = BuildFmpCapsule(
      {{BiosGuardType, 1, 0, spi::BuildBiosRegionUpdate(Region, BiosRegionBase), {}}});
  RunResult Result = BootNoting(UpdatingMachine({Capsule}), 2);
  ASSERT_EQ(Result.Boots.size(), 2u) << Result.Last().Detail;
  EXPECT_EQ(Result.Boots[0].Outcome, BootOutcome::ColdReset) << Result.Boots[0].Detail;
  EXPECT_EQ(Result.Boots[1].Outcome, BootOutcome::OsHandoff) << Result.Boots[1].Detail;
  ASSERT_EQ(HandOffs.size(), 2u);
  EXPECT_EQ(HandOffs[0].BootMode, BOOT_ON_FLASH_UPDATE);
  EXPECT_EQ(HandOffs[0].Capsules, 1u);
  EXPECT_EQ(HandOffs[1].BootMode, BOOT_WITH_FULL_CONFIGURATION) << "the capsule is taken";
  EXPECT_EQ(HandOffs[1].Capsules, 0u);

  const std::vector<TraceRecord> Payloads = Notes(Result, "capsule payload");
  ASSERT_EQ(Payloads.size(), 1u);
  EXPECT_EQ(Payloads[0]["status"], EFI_SUCCESS) << Payloads[0]["abort"];
  EXPECT_EQ(Notes(Result, "bios guard package").size(), 2u);
  EXPECT_TRUE(ReadBytes(Nvram / "flash.bin") == WrittenRegion(Region))
      << "the BIOS region holds the new BIOS and every other byte is as it was";
}

TEST_F(CapsuleUpdateMachineTest, ARefusedPayloadIsReportedWithItsStatusAndTheFlashStaysAsItWas) {
  Bytes Forged = spi::BuildBiosRegionUpdate(BiosPattern(RegionSize, 11), BiosRegionBase);
  Forged[0x1000] ^= 0xFF; // a byte of the first package's data
  const EFI_GUID Unknown =
      EFI_GUID_VALUE(0x0BADF00D, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xA);
  const Bytes Capsule =
      BuildFmpCapsule({{BiosGuardType, 1, 0, Forged, {}}, {Unknown, 1, 0, BiosPattern(64, 1), {}}});
  RunResult Result = BootNoting(UpdatingMachine({Capsule}), 2);
  ASSERT_EQ(Result.Boots.size(), 1u) << "no reset after a refused update";
  EXPECT_EQ(Result.Boots[0].Outcome, BootOutcome::OsHandoff) << Result.Boots[0].Detail;

  const std::vector<TraceRecord> Payloads = Notes(Result, "capsule payload");
  ASSERT_EQ(Payloads.size(), 2u);
  EXPECT_EQ(Payloads[0]["status"], EFI_ACCESS_DENIED);
  EXPECT_EQ(Payloads[0]["abort"], "Bios Guard BIOS Fmp update fail!");
  EXPECT_EQ(Payloads[1]["status"], EFI_NOT_FOUND) << "no instance has that image type";
  EXPECT_TRUE(ReadBytes(Nvram / "flash.bin") == Original) << "every byte is as it was";
  // The OS sees the BIOS in the system resource table, with the failed attempt.
  const std::vector<TraceRecord> Tables = Notes(Result, "resource table seen");
  ASSERT_EQ(Tables.size(), 1u);
  EXPECT_EQ(Tables[0]["version"], 1u);
  EXPECT_EQ(Tables[0]["entries"],
            nlohmann::json::parse(R"([{"class": "4e9c26c4-19cd-4eb5-8dcd-123cbc9c40b3", "type": 1,
                                     "version": 1, "flags": 0, "last_attempt_status": 1}])"));
}

// The two forms an updater hands the BIOS update in: an FMP capsule, or
// the bare update image behind a capsule header that names the firmware
// class of the system resource table (what fwupd makes of an image without
// a capsule header).
struct CapsuleForm {
  const char *Name;
  Bytes (*Build)(const Bytes &Image);
};

void PrintTo(const CapsuleForm &Form, std::ostream *Out) {
  *Out << Form.Name;
}

class UpdaterCapsuleTest : public CapsuleUpdateMachineTest,
                           public ::testing::WithParamInterface<CapsuleForm> {};

TEST_P(UpdaterCapsuleTest, AnUpdaterCallingUpdateCapsuleUpdatesTheFlashOnTheNextBoot) {
  const Bytes Region = BiosPattern(0x10000, 5);
  Bytes Capsule = GetParam().Build(spi::BuildBiosRegionUpdate(Region, BiosRegionBase));
  RunResult Result = BootNoting(UpdatingMachine(), 3, Capsule);
  ASSERT_EQ(Result.Boots.size(), 3u) << Result.Last().Detail;
  EXPECT_EQ(Result.Boots[0].Outcome, BootOutcome::WarmReset)
      << "UpdateCapsule resets as the capsule asks: " << Result.Boots[0].Detail;
  EXPECT_EQ(Result.Boots[1].Outcome, BootOutcome::ColdReset) << Result.Boots[1].Detail;
  ASSERT_EQ(HandOffs.size(), 3u);
  EXPECT_EQ(HandOffs[0].BootMode, BOOT_WITH_FULL_CONFIGURATION);
  EXPECT_EQ(HandOffs[1].BootMode, BOOT_ON_FLASH_UPDATE);
  EXPECT_EQ(HandOffs[1].Capsules, 1u);
  EXPECT_EQ(HandOffs[2].Capsules, 0u);
  const std::vector<TraceRecord> Payloads = Notes(Result, "capsule payload");
  ASSERT_EQ(Payloads.size(), 1u);
  EXPECT_EQ(Payloads[0].Boot, 2u);
  EXPECT_EQ(Payloads[0]["status"], EFI_SUCCESS) << Payloads[0]["abort"];
  EXPECT_TRUE(ReadBytes(Nvram / "flash.bin") == WrittenRegion(Region));
  EXPECT_FALSE(CapsulesWait()) << "the capsule is taken once";
}

INSTANTIATE_TEST_SUITE_P(
    Forms, UpdaterCapsuleTest,
    ::testing::Values(CapsuleForm{"Fmp",
                                  [](const Bytes &Image) {
                                    return BuildFmpCapsule({{BiosGuardType, 1, 0, Image, {}}});
                                  }},
                      CapsuleForm{"FirmwareClass",
                                  [](const Bytes &Image) {
                                    return BuildFirmwareClassCapsule(BiosGuardType, Image);
                                  }}),
    [](const auto &Info) { return std::string(Info.param.Name); });

} // namespace
} // namespace hostdxe::machine

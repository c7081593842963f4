// SPDX-License-Identifier: MIT
//
// A BIOS update end to end: a machine with the SPI flash in a file, BIOS
// Guard enabled on the processor, its service and SMM update handler, and a
// firmware management instance of the BIOS Guard type. An updater the
// machine boots (an application, as an OS tool would be) gives a BIOS Guard
// image to the instance's SetImage after the boot flow has put BIOS Guard
// behind it; afterwards the flash image file holds the new BIOS region.
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "host/core/Trace.h"
#include "host/devices/spi/FlashImage.h"
#include "host/devices/storage/DiskImageBuilder.h"
#include "host/image/HostImageRegistry.h"
#include "host/image/PeImage.h"
#include "tests/host/machine/BiosGuardMachine.h"
#include "tests/host/machine/MachineBootFixture.h"
#include "tests/host/machine/SecureBootDisks.h"
#include "tests/support/BiosGuardImageBuilder.h"
#include "uefi/Protocol/FirmwareManagement.h"

namespace hostdxe::machine {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::BiosGuardImageSpec;
using testing::BuildBiosGuardImage;

constexpr EFI_GUID UpdaterGuid =
    EFI_GUID_VALUE(0xB105C0DE, 0x0001, 0x4000, 0x80, 0x00, 0x55, 0x50, 0x44, 0x41, 0x54, 0x45);
constexpr EFI_GUID FmpGuid = EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID;
constexpr std::uint32_t BiosRegionBase = BiosGuardRegionBase;
constexpr std::size_t ImageSize = 0x18000;

// An update of exactly 0x18000 bytes: one package that erases the start of
// the BIOS region and programs its data there (its certificate forged when
// Forged).
Bytes BuildUpdate(Bytes &NewBios, bool Forged = false) {
  BiosGuardImageSpec Spec;
  Spec.ConfigurationHex = "0000";
  Spec.Entries = {{'1', "BIOS", 1}};
  const std::size_t Header = BuildBiosGuardImage(Spec).size();
  const std::size_t DataSize = ImageSize - Header - 48 - 3 * 16 - 524;
  NewBios.resize(DataSize);
  for (std::size_t Index = 0; Index < DataSize; Index++) {
    NewBios[Index] = static_cast<std::uint8_t>(Index * 13 + 7);
  }
  const auto Erased = static_cast<std::uint32_t>((DataSize + 0xFFF) & ~std::size_t{0xFFF});
  Spec.Packages = {{{{1, BiosRegionBase, 0, Erased},
                     {2, BiosRegionBase, 0, static_cast<std::uint32_t>(DataSize)},
                     {0}},
                    NewBios}};
  Spec.Packages[0].BadCertificate = Forged;
  return BuildBiosGuardImage(Spec);
}

// The updater: SetImage on every instance of the BIOS Guard type, each
// result recorded in the trace.
EFI_STATUS RunUpdater(EFI_SYSTEM_TABLE *System, const Bytes &Update) {
  EFI_BOOT_SERVICES *Bs = System->BootServices;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (Bs->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&FmpGuid), nullptr, &Count,
                             &Handles) != EFI_SUCCESS) {
    return EFI_NOT_FOUND;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    VOID *Interface = nullptr;
    Bs->HandleProtocol(Handles[Index], const_cast<EFI_GUID *>(&FmpGuid), &Interface);
    auto *Fmp = static_cast<EFI_FIRMWARE_MANAGEMENT_PROTOCOL *>(Interface);
    CHAR16 *Reason = nullptr;
    const EFI_STATUS Bad =
        Fmp->SetImage(Fmp, 2, Update.data(), Update.size(), nullptr, nullptr, &Reason);
    const EFI_STATUS Status =
        Fmp->SetImage(Fmp, 1, Update.data(), Update.size(), nullptr, nullptr, &Reason);
    std::string Text;
    for (const CHAR16 *C = Reason; C != nullptr && *C != 0; C++) {
      Text.push_back(static_cast<char>(*C));
    }
    if (Reason != nullptr) {
      Bs->FreePool(Reason);
    }
    Trace::Active()->Record(TraceKind::Note, {{"what", "updater"},
                                              {"index", Index},
                                              {"status", Status},
                                              {"index-2-status", Bad},
                                              {"abort", Text}});
  }
  Bs->FreePool(Handles);
  return EFI_SUCCESS;
}

// An SMM update handler that stores the chunks and refuses every image.
EFI_STATUS RefuseEveryImage(std::span<std::uint8_t> Message) {
  if (Message.size() < 2 * sizeof(std::uint64_t)) {
    return EFI_INVALID_PARAMETER;
  }
  std::uint64_t Function = 0;
  std::memcpy(&Function, Message.data(), sizeof(Function));
  const std::uint64_t Verdict =
      Function == BIOS_GUARD_FUNCTION_VALIDATE ? EFI_SECURITY_VIOLATION : EFI_SUCCESS;
  std::memcpy(Message.data() + sizeof(Function), &Verdict, sizeof(Verdict));
  return EFI_SUCCESS;
}

class BiosGuardUpdateMachineTest : public MachineBootTest {
protected:
  void SetUp() override {
    MachineBootTest::SetUp();
    // An old BIOS in the region, so that any erase or program shows.
    Original = FlashWithOldBios(0x40000);
    WriteBytes(Nvram / "flash.bin", Original);
  }

  MachineDescription UpdatingMachine() {
    return BiosGuardMachine(UpdaterGuid, Nvram / "flash.bin", 2);
  }

  RunResult BootUpdating(const MachineDescription &Machine, const Bytes &Update,
                         bool HandlerRefuses = false) {
    return BootPrepared(Machine, [Update, HandlerRefuses](SimulatedMachine &Built) {
      Built.ImageRegistry()->Register(UpdaterGuid, [Update](EFI_HANDLE, EFI_SYSTEM_TABLE *System) {
        return RunUpdater(System, Update);
      });
      if (HandlerRefuses) {
        Built.Smm()->Register(BIOS_GUARD_UPDATE_HANDLER_GUID, RefuseEveryImage);
      }
    });
  }

  Bytes FlashFile() { return ReadBytes(Nvram / "flash.bin"); }

  Bytes Original;
};

TEST_F(BiosGuardUpdateMachineTest, AnUpdateGivenToSetImageAfterBootRewritesTheFlashImageFile) {
  Bytes NewBios;
  const Bytes Update = BuildUpdate(NewBios);
  ASSERT_EQ(Update.size(), ImageSize);
  RunResult Result = BootUpdating(UpdatingMachine(), Update);
  std::vector<TraceRecord> Updates = Result.Events.Find("note");
  std::erase_if(Updates, [](const TraceRecord &R) { return R["what"] != "updater"; });
  ASSERT_EQ(Updates.size(), 2u) << Result.Last().Detail;
  EXPECT_EQ(Updates[0]["status"], EFI_SUCCESS) << Updates[0]["abort"];
  EXPECT_EQ(Updates[0]["index-2-status"], EFI_INVALID_PARAMETER);
  // The second instance keeps its own SetImage, which accepts any image.
  EXPECT_EQ(Updates[1]["status"], EFI_SUCCESS);

  std::vector<TraceRecord> Packages = Result.Events.Find("note");
  std::erase_if(Packages, [](const TraceRecord &R) { return R["what"] != "bios guard package"; });
  ASSERT_EQ(Packages.size(), 1u);
  EXPECT_EQ(Packages[0]["verdict"], 0);

  // The package's range erased and the new BIOS programmed at its start;
  // every other byte as it was.
  Bytes Expected = Original;
  const std::size_t Erased = (NewBios.size() + 0xFFF) & ~std::size_t{0xFFF};
  std::fill_n(Expected.begin() + BiosRegionBase, Erased, 0xFF);
  std::copy(NewBios.begin(), NewBios.end(), Expected.begin() + BiosRegionBase);
  EXPECT_TRUE(FlashFile() == Expected)
      << "the flash image file holds the new BIOS region and nothing else changed";
}

// A sound image the SMM handler refuses: nothing of it reaches the flash.
TEST_F(BiosGuardUpdateMachineTest, AnImageTheHandlerRefusesGivesTheValidationAbortText) {
  Bytes NewBios;
  const Bytes Update = BuildUpdate(NewBios);
  RunResult Result = BootUpdating(UpdatingMachine(), Update, true);
  std::vector<TraceRecord> Updates = Result.Events.Find("note");
  std::erase_if(Updates, [](const TraceRecord &R) { return R["what"] != "updater"; });
  ASSERT_EQ(Updates.size(), 2u);
  EXPECT_EQ(Updates[0]["status"], EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Updates[0]["abort"], "Bios Guard BIOS Fmp Validate fail!");
  EXPECT_TRUE(FlashFile() == Original) << "every byte of the flash is as it was";
}

// In a full boot, as in any other, a package BIOS Guard refuses makes
// SetImage fail with the update abort text: a forged package writes
// nothing and is not reported as written.
TEST_F(BiosGuardUpdateMachineTest, AForgedPackageFailsSetImageInAFullBoot) {
  Bytes NewBios;
  const Bytes Update = BuildUpdate(NewBios, true);
  RunResult Result = BootUpdating(UpdatingMachine(), Update);
  std::vector<TraceRecord> Updates = Result.Events.Find("note");
  std::erase_if(Updates, [](const TraceRecord &R) { return R["what"] != "updater"; });
  ASSERT_EQ(Updates.size(), 2u) << Result.Last().Detail;
  EXPECT_EQ(Updates[0]["status"], EFI_ACCESS_DENIED);
  EXPECT_EQ(Updates[0]["abort"], "Bios Guard BIOS Fmp update fail!");
  EXPECT_TRUE(FlashFile() == Original) << "every byte of the flash is as it was";
}

} // namespace
} // namespace hostdxe::machine

// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/flow/BootSelectState.h"
#include "bootselect/flow/FirmwareLoadFile.h"
#include "bootselect/flow/MemoryTypeInformation.h"
#include "host/core/BootEnd.h"
#include "host/core/DriverModel.h"
#include "host/core/HobList.h"
#include "tests/bootselect/flow/BootSelectFixture.h"
#include "tests/bootselect/flow/DevicePathBytes.h"
#include "uefi/Protocol/DeferredImageLoad.h"
#include "uefi/VariableGuids.h"

namespace hostdxe::testing {
namespace {

constexpr EFI_GUID MemoryTypeGuid = EFI_MEMORY_TYPE_INFORMATION_GUID;
constexpr EFI_GUID CapsuleVendor = CAPSULE_UPDATE_DATA_VARIABLE_GUID;
constexpr EFI_GUID DeferredGuid = EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID;

class PlatformStepsTest : public BootSelectTest {
protected:
  // Boots with a memory-type HOB holding Recorded and a usage table holding
  // Used; runs the driver entry and the BDS preparation that reads the HOB.
  void BootWithMemoryTypes(std::vector<EFI_MEMORY_TYPE_INFORMATION> Recorded,
                           std::vector<EFI_MEMORY_TYPE_INFORMATION> Used,
                           EFI_BOOT_MODE Mode = BOOT_WITH_FULL_CONFIGURATION) {
    Recorded.push_back({MemoryTypeInformationEnd, 0});
    Hobs.emplace(HobListBuilder(Mode).AddMemoryTypeInformation(Recorded).Build());
    Firmware.Services().SetHobList(
        std::span(static_cast<const std::uint8_t *>(Hobs->Data()), Hobs->Size()));
    Usage = std::move(Used);
    Usage.push_back({MemoryTypeInformationEnd, 0});
    Firmware.Services().InstallConfigurationTable(&MemoryTypeGuid, Usage.data());
    ResetMemoryTypeInformationState();
    ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
    mBootMode = Mode;
  }

  std::optional<HobList> Hobs;
  std::vector<EFI_MEMORY_TYPE_INFORMATION> Usage;
};

std::vector<EFI_MEMORY_TYPE_INFORMATION> Entries(const std::vector<UINT8> &Bytes) {
  std::vector<EFI_MEMORY_TYPE_INFORMATION> Out(Bytes.size() / sizeof(EFI_MEMORY_TYPE_INFORMATION));
  std::memcpy(Out.data(), Bytes.data(), Out.size() * sizeof(EFI_MEMORY_TYPE_INFORMATION));
  return Out;
}

TEST_F(PlatformStepsTest, GrowingTypeGetsAQuarterHeadroomAndAGrownRecordStays) {
  BootWithMemoryTypes({{EfiACPIReclaimMemory, 0}, {EfiACPIMemoryNVS, 200}},
                      {{EfiACPIReclaimMemory, 100}, {EfiACPIMemoryNVS, 100}});
  BOOLEAN ResetNeeded = TRUE;
  UpdateMemoryTypeInformation(&ResetNeeded);
  EXPECT_FALSE(ResetNeeded); // the PCD does not allow the first-boot reset
  auto Written = Firmware.GetVariable(u"MemoryTypeInformation", MemoryTypeGuid);
  ASSERT_TRUE(Written.has_value());
  auto Next = Entries(*Written);
  ASSERT_GE(Next.size(), 2u);
  EXPECT_EQ(Next[0].NumberOfPages, 125u);
  EXPECT_EQ(Next[1].NumberOfPages, 200u);
  EXPECT_TRUE(Firmware.GetVariable(u"PreviousMemoryTypeInformation", MemoryTypeGuid).has_value());
}

TEST_F(PlatformStepsTest, FirstBootGrowthOfRuntimeDataResetsOnceAndNotOnTheNextBoot) {
  Firmware.Services().Pcds().DefineBool(PCD_MEMORY_TYPE_FIRST_BOOT_RESET, true);
  BootWithMemoryTypes({{EfiRuntimeServicesData, 0}}, {{EfiRuntimeServicesData, 40}});
  BOOLEAN ResetNeeded = FALSE;
  UpdateMemoryTypeInformation(&ResetNeeded);
  EXPECT_TRUE(ResetNeeded);
  // Next boot: the previous record exists now, so no reset follows.
  BootWithMemoryTypes({{EfiRuntimeServicesData, 50}}, {{EfiRuntimeServicesData, 60}});
  UpdateMemoryTypeInformation(&ResetNeeded);
  EXPECT_FALSE(ResetNeeded);
}

TEST_F(PlatformStepsTest, PreBootResetCheckResetsColdOnTheLegacyBootSignal) {
  Firmware.Services().Pcds().DefineBool(PCD_MEMORY_TYPE_FIRST_BOOT_RESET, true);
  BootWithMemoryTypes({{EfiRuntimeServicesData, 0}}, {{EfiRuntimeServicesData, 40}});
  ArmPreBootResetCheck();
  constexpr EFI_GUID LegacyBoot = EFI_EVENT_LEGACY_BOOT_GUID;
  try {
    Firmware.Services().SignalGroup(LegacyBoot);
    FAIL() << "no reset";
  } catch (const BootEnded &End) {
    EXPECT_EQ(End.Reason, BootEndReason::ColdReset);
  }
}

TEST_F(PlatformStepsTest, RecoveryBootArmsNothing) {
  Firmware.Services().Pcds().DefineBool(PCD_MEMORY_TYPE_FIRST_BOOT_RESET, true);
  BootWithMemoryTypes({{EfiRuntimeServicesData, 0}}, {{EfiRuntimeServicesData, 40}},
                      BOOT_IN_RECOVERY_MODE);
  ArmPreBootResetCheck();
  constexpr EFI_GUID LegacyBoot = EFI_EVENT_LEGACY_BOOT_GUID;
  Firmware.Services().SignalGroup(LegacyBoot); // would reset if armed
  EXPECT_FALSE(Firmware.GetVariable(u"MemoryTypeInformation", MemoryTypeGuid).has_value());
}

TEST_F(PlatformStepsTest, CapsuleUpdateDataIsDeletedUpToTheFirstGap) {
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  for (const char16_t *Name :
       {u"CapsuleUpdateData", u"CapsuleUpdateData1", u"CapsuleUpdateData3"}) {
    Firmware.SetVariable(Name, CapsuleVendor, {1, 2, 3, 4});
  }
  ClearCapsuleUpdateData();
  EXPECT_FALSE(Firmware.GetVariable(u"CapsuleUpdateData", CapsuleVendor).has_value());
  EXPECT_FALSE(Firmware.GetVariable(u"CapsuleUpdateData1", CapsuleVendor).has_value());
  EXPECT_TRUE(Firmware.GetVariable(u"CapsuleUpdateData3", CapsuleVendor).has_value());
}

TEST_F(PlatformStepsTest, FirmwareLoadFileChecksItsArguments) {
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  UINTN Size = 0;
  EXPECT_EQ(FirmwareLoadFile(nullptr, nullptr, TRUE, nullptr, nullptr), EFI_INVALID_PARAMETER);
  Size = 16;
  EXPECT_EQ(FirmwareLoadFile(nullptr, nullptr, TRUE, &Size, nullptr), EFI_INVALID_PARAMETER);
  Bytes FileNode = Path({Node(4, 4, {'a', 0, 0, 0})});
  Size = 0;
  EXPECT_EQ(FirmwareLoadFile(nullptr, AsPath(FileNode), TRUE, &Size, nullptr),
            EFI_INVALID_PARAMETER);
  // Before end of DXE no firmware volume is known.
  EXPECT_EQ(FirmwareLoadFile(nullptr, nullptr, TRUE, &Size, nullptr), EFI_NOT_FOUND);
}

// Two deferred images: the first is refused with a security violation and
// must be unloaded, the second loads and starts.
struct DeferredImages : EFI_DEFERRED_IMAGE_LOAD_PROTOCOL {
  std::vector<Bytes> Paths;
  static EFI_STATUS EFIAPI Info(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL *This, UINTN Index,
                                EFI_DEVICE_PATH_PROTOCOL **Path, VOID **Image, UINTN *Size,
                                BOOLEAN *BootOption) {
    auto *Self = static_cast<DeferredImages *>(This);
    if (Index >= Self->Paths.size()) {
      return EFI_NOT_FOUND;
    }
    *Path = AsPath(Self->Paths[Index]);
    *Image = nullptr;
    *Size = 0;
    *BootOption = FALSE;
    return EFI_SUCCESS;
  }
};

struct ScriptedImages : ImageServices {
  int Handles = 0;
  std::vector<std::string> Log;
  EFI_STATUS LoadImage(BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *Path, VOID *, UINTN,
                       EFI_HANDLE *Image) override {
    *Image = reinterpret_cast<EFI_HANDLE>(static_cast<std::uintptr_t>(0x1000 + ++Handles));
    // The first image is the one at Pci(1,0): its PCI node starts at byte 12.
    bool Refused = reinterpret_cast<UINT8 *>(Path)[12 + 5] == 1;
    Log.push_back(Refused ? "load refused" : "load");
    return Refused ? EFI_SECURITY_VIOLATION : EFI_SUCCESS;
  }
  EFI_STATUS StartImage(EFI_HANDLE, UINTN *, CHAR16 **) override {
    Log.push_back("start");
    return EFI_SUCCESS;
  }
  EFI_STATUS UnloadImage(EFI_HANDLE) override {
    Log.push_back("unload");
    return EFI_SUCCESS;
  }
};

TEST_F(PlatformStepsTest, DeferredImageRefusedForSecurityIsUnloadedAndTheNextStarts) {
  ScriptedImages Images;
  Firmware.Services().SetImageServices(&Images);
  DeferredImages Deferred;
  Deferred.GetImageInfo = &DeferredImages::Info;
  Deferred.Paths = {Path({PciRootNode(0), PciNode(1, 0)}), Path({PciRootNode(0), PciNode(2, 0)})};
  Firmware.Services().InstallProtocol(DeferredGuid,
                                      static_cast<EFI_DEFERRED_IMAGE_LOAD_PROTOCOL *>(&Deferred));
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  StartDeferredImages();
  EXPECT_EQ(Images.Log, (std::vector<std::string>{"load refused", "unload", "load", "start"}));
  Firmware.Services().SetImageServices(nullptr);
}

} // namespace
} // namespace hostdxe::testing

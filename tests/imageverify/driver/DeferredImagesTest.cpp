// SPDX-License-Identifier: MIT
#include <vector>

#include "devicepath/DevicePathUtilities.h"
#include "host/core/BootEnd.h"
#include "host/image/HostImageRegistry.h"
#include "imageverify/DeferredImages.h"
#include "imageverify/SecurityProtocols.h"
#include "tests/imageverify/driver/OriginFixture.h"
#include "uefi/Event.h"
#include "uefi/Protocol/Smm.h"

namespace hostdxe::testing {
namespace {

// Follows images from outside firmware volumes through the boot phases, using the driver's real
// entry point and protocols. Before end-of-DXE they are refused and listed; afterwards they load,
// and listed ones that loaded leave the list when an enumeration restarts. One let through between
// end-of-DXE and ready-to-lock halts the platform when the latter arrives. The order of signals
// and loads is therefore what these tests vary.
constexpr EFI_GUID EndOfDxe = EFI_END_OF_DXE_EVENT_GROUP_GUID;
constexpr EFI_GUID ReadyToLock = EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID;
constexpr EFI_GUID ImageVerifyCaller =
    EFI_GUID_VALUE(0xF80697E9, 0x7FD6, 0x4665, 0x86, 0x46, 0x88, 0xE3, 0x3E, 0xF7, 0x1D, 0xFC);

class DeferredImagesTest : public OriginTest {
protected:
  // The layout and the volume are in place before the driver entry runs, so images in VolumeA can
  // be told from others. Each test starts before end-of-DXE.
  void SetUp() override {
    PublishLayout(LayoutTable({{VolumeA}}));
    Volume(PathBuilder().Fv(VolumeA).End());
    ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  }
  // The image bytes stay the same on each call; only path and boot policy vary.
  EFI_STATUS Load(const EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN BootPolicy = FALSE) {
    return FileAuthentication(&gSecurity2Protocol, Path, Image.data(), Image.size(), BootPolicy);
  }
  // The listed paths, enumerated from index 0 as the boot manager does.
  std::vector<std::vector<std::uint8_t>> Listed() {
    std::vector<std::vector<std::uint8_t>> Result;
    // Starting at index 0 is not a pure read: after end-of-DXE it also drops the entries that have
    // since loaded.
    for (UINTN Index = 0;; Index++) {
      EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
      // Nonzero start values prove that the call itself writes the null pointer and zero size
      // checked below.
      VOID *Bytes = reinterpret_cast<VOID *>(1);
      UINTN Size = 1;
      BOOLEAN Policy = FALSE;
      if (GetImageInfo(&gDeferredImageLoad, Index, &Path, &Bytes, &Size, &Policy) != EFI_SUCCESS) {
        break;
      }
      EXPECT_EQ(Bytes, nullptr);
      EXPECT_EQ(Size, 0u);
      const auto *Raw = reinterpret_cast<const std::uint8_t *>(Path);
      Result.emplace_back(Raw, Raw + DevicePathSize(Path));
    }
    return Result;
  }

  std::vector<std::uint8_t> Image = BuildHostBackedImage(FileB, 11);
  // These paths lead to PCI devices, not into VolumeA, which makes their images subject to
  // deferral.
  std::vector<std::uint8_t> RomA = PathBuilder().PciRoot().Pci(2).Offset().End();
  std::vector<std::uint8_t> RomB = PathBuilder().PciRoot().Pci(3).Offset().End();
};

TEST_F(DeferredImagesTest, EarlyImagesAreRefusedAndListedOncePerPath) {
  EXPECT_EQ(Load(Keep(RomA), TRUE), EFI_ACCESS_DENIED);
  EXPECT_EQ(Load(Keep(RomA), FALSE), EFI_ACCESS_DENIED) << "listed with TRUE, found with FALSE";
  EXPECT_EQ(Load(Keep(RomB)), EFI_ACCESS_DENIED) << "same bytes, another path";
  EXPECT_EQ(Listed(), (std::vector<std::vector<std::uint8_t>>{RomA, RomB}));

  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  BOOLEAN Policy = FALSE;
  VOID *Bytes = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(GetImageInfo(&gDeferredImageLoad, 0, &Path, &Bytes, &Size, &Policy), EFI_SUCCESS);
  // The policy of the first refusal is kept; the second load with FALSE did not overwrite it.
  EXPECT_TRUE(Policy);
  EXPECT_EQ(GetImageInfo(&gDeferredImageLoad, 2, &Path, &Bytes, &Size, &Policy), EFI_NOT_FOUND);
  EXPECT_EQ(GetImageInfo(nullptr, 0, &Path, &Bytes, &Size, &Policy), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetImageInfo(&gDeferredImageLoad, 0, nullptr, &Bytes, &Size, &Policy),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetImageInfo(&gDeferredImageLoad, 0, &Path, nullptr, &Size, &Policy),
            EFI_INVALID_PARAMETER);
  // Index 9 is beyond the list, yet the null argument wins: arguments are checked before the
  // index.
  EXPECT_EQ(GetImageInfo(&gDeferredImageLoad, 9, &Path, &Bytes, nullptr, &Policy),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetImageInfo(&gDeferredImageLoad, 9, &Path, &Bytes, &Size, nullptr),
            EFI_INVALID_PARAMETER);
}

TEST_F(DeferredImagesTest, FirmwareImagesAreNeverListed) {
  EXPECT_EQ(Load(Keep(PathBuilder().Fv(VolumeA).FvFile(FileB).End())), EFI_SUCCESS);
  EXPECT_EQ(Load(nullptr), EFI_SUCCESS) << "an image without a path is not deferred";
  EXPECT_TRUE(Listed().empty());
}

TEST_F(DeferredImagesTest, AfterEndOfDxeListedImagesPassAndDropOutAtTheNextEnumeration) {
  ASSERT_EQ(Load(Keep(RomA)), EFI_ACCESS_DENIED);
  ASSERT_EQ(Load(Keep(RomB)), EFI_ACCESS_DENIED);
  Firmware.Services().SignalGroup(EndOfDxe);
  EXPECT_EQ(Load(Keep(RomA)), EFI_SUCCESS);
  // The count is read directly because Listed() would itself start the enumeration that removes
  // RomA.
  EXPECT_EQ(gDeferredImages.Count, 2u) << "kept until an enumeration starts at 0";
  EXPECT_EQ(Listed(), (std::vector<std::vector<std::uint8_t>>{RomB}));
  EXPECT_EQ(Load(Keep(PathBuilder().PciRoot().Pci(4).Offset().End())), EFI_SUCCESS)
      << "new images are not listed after end-of-DXE";
  // RomB stays because it was not loaded again after the signal, and the device 4 image was not
  // added.
  EXPECT_EQ(Listed().size(), 1u);
}

TEST_F(DeferredImagesTest, AnImageLetThroughBeforeReadyToLockHaltsThePlatform) {
  Firmware.Services().SignalGroup(EndOfDxe);
  ASSERT_EQ(Load(Keep(RomA)), EFI_SUCCESS);
  // On the host a halt surfaces as a BootEnded exception. FAIL catches the case where the install
  // simply returns, which would otherwise go unnoticed.
  try {
    Firmware.Services().InstallProtocol(ReadyToLock, nullptr);
    FAIL() << "ready-to-lock returned";
  } catch (const BootEnded &End) {
    EXPECT_EQ(End.Reason, BootEndReason::Halted);
  }
  std::vector<StatusCodeRecord> Reports =
      Firmware.Services().StatusCodes().Find(0x90000002u, 0x03050007u);
  // The halt must be preceded by exactly one matching status code. The assertions stop the test
  // before an empty result or caller id is accessed.
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Reports[0].Instance, 0u);
  ASSERT_TRUE(Reports[0].CallerId.has_value());
  EXPECT_TRUE(CompareGuid(&*Reports[0].CallerId, &ImageVerifyCaller));
}

TEST_F(DeferredImagesTest, AnImageLetThroughAfterReadyToLockIsHarmless) {
  Firmware.Services().SignalGroup(EndOfDxe);
  // Nothing has been let through yet, so this first install passes quietly. The second, after RomA
  // has loaded, shows that only images before the first ready-to-lock matter.
  Firmware.Services().InstallProtocol(ReadyToLock, nullptr);
  EXPECT_EQ(Load(Keep(RomA)), EFI_SUCCESS);
  EXPECT_NO_THROW(Firmware.Services().InstallProtocol(ReadyToLock, nullptr));
  EXPECT_TRUE(Firmware.Services().StatusCodes().Find(0x90000002u, 0x03050007u).empty());
}

} // namespace
} // namespace hostdxe::testing

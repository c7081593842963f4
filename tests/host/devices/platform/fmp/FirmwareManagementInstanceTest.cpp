// SPDX-License-Identifier: MIT
//
// The descriptor's size protocol and a replaced SetImage whose failure shows
// in the last attempt status.
#include <gtest/gtest.h>

#include "host/core/Platform.h"
#include "host/devices/platform/fmp/FirmwareManagementInstance.h"

namespace {

using hostdxe::platform::FirmwareManagementInstance;

// Drives one firmware management instance through its protocol pointer: first the two-call size
// negotiation of GetImageInfo, then SetImage after its action has been replaced by a lambda. The
// order matters, because the closing query reads back the status that the earlier SetImage calls
// left behind. The same size variable is carried from query to query.
TEST(FirmwareManagementInstance, DescriptorAndReplaceableSetImage) {
  hostdxe::Platform Host;
  FirmwareManagementInstance Instance(Host.BootServices(), {{}, 7, u"BIOS", u"7.0"});
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL *Fmp = Instance.Protocol();
  // A size of zero with a null buffer makes the first query fail, but that call still writes the
  // needed size here for the second one to pass in.
  UINTN Size = 0;
  EFI_FIRMWARE_IMAGE_DESCRIPTOR Info{};
  UINT32 DescriptorVersion = 0, PackageVersion = 0;
  UINT8 Count = 0;
  UINTN DescriptorSize = 0;
  ASSERT_EQ(Fmp->GetImageInfo(Fmp, &Size, nullptr, &DescriptorVersion, &Count, &DescriptorSize,
                              &PackageVersion, nullptr),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR));
  ASSERT_EQ(Fmp->GetImageInfo(Fmp, &Size, &Info, &DescriptorVersion, &Count, &DescriptorSize,
                              &PackageVersion, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(Count, 1);
  EXPECT_EQ(Info.Version, 7u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(Info.VersionName)), u"7.0");

  std::vector<std::uint8_t> Seen;
  // The lambda copies the bytes into Seen, so they can be compared after SetImage has returned.
  Instance.ReplaceSetImage([&Seen](std::span<const std::uint8_t> Image) {
    Seen.assign(Image.begin(), Image.end());
    return EFI_VOLUME_CORRUPTED;
  });
  const std::uint8_t Capsule[] = {1, 2, 3};
  CHAR16 *Abort = nullptr;
  EXPECT_EQ(Fmp->SetImage(Fmp, 1, Capsule, sizeof(Capsule), nullptr, nullptr, &Abort),
            EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(Seen, (std::vector<std::uint8_t>{1, 2, 3}));
  // The instance reported a count of one image, so index 2 is out of range.
  EXPECT_EQ(Fmp->SetImage(Fmp, 2, Capsule, sizeof(Capsule), nullptr, nullptr, &Abort),
            EFI_INVALID_PARAMETER);
  Fmp->GetImageInfo(Fmp, &Size, &Info, &DescriptorVersion, &Count, &DescriptorSize, &PackageVersion,
                    nullptr);
  EXPECT_NE(Info.LastAttemptStatus, 0u);
}

} // namespace

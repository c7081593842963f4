// SPDX-License-Identifier: MIT
//
// The descriptors an instance answers are read within the buffer given to
// it, whatever count and size it reports.
#include <gtest/gtest.h>

#include "host/core/Platform.h"
#include "host/devices/platform/fmp/ImageDescriptors.h"

namespace {

using hostdxe::platform::ReadImageDescriptors;

// Asks for room for one descriptor, fills it, then claims ten of them in a
// size ten times as large.
EFI_STATUS EFIAPI OverclaimingImageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *, UINTN *Size,
                                        EFI_FIRMWARE_IMAGE_DESCRIPTOR *Info, UINT32 *Version,
                                        UINT8 *Count, UINTN *DescriptorSize, UINT32 *,
                                        CHAR16 **PackageName) {
  *Version = 3;
  *DescriptorSize = sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR);
  if (PackageName != nullptr) {
    *PackageName = nullptr;
  }
  if (Info == nullptr || *Size < sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR)) {
    *Size = sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR);
    return EFI_BUFFER_TOO_SMALL;
  }
  *Info = {};
  Info->ImageIndex = 1;
  *Count = 10;
  *Size = 10 * sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR);
  return EFI_SUCCESS;
}

TEST(ImageDescriptors, AnInstanceClaimingMoreThanItsBufferHeldGivesOnlyWhatFits) {
  hostdxe::Platform Host;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL Fmp{};
  Fmp.GetImageInfo = OverclaimingImageInfo;
  const auto Found = ReadImageDescriptors(Host.BootServices(), &Fmp);
  ASSERT_EQ(Found.Descriptors.size(), 1u);
  EXPECT_EQ(Found.Descriptors[0].ImageIndex, 1);
}

} // namespace

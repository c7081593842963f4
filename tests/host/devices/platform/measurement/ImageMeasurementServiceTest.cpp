// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <vector>

#include "host/devices/platform/measurement/ImageMeasurementService.h"
#include "uefi/DevicePath.h"
#include "uefi/Protocol/BlockIo.h"
#include "uefi/Protocol/Tcg.h"

namespace hostdxe {
namespace {

constexpr EFI_GUID MeasurementGuid = IMAGE_MEASUREMENT_PROTOCOL_GUID;
constexpr EFI_GUID TcgGuid = EFI_TCG_PROTOCOL_GUID;
constexpr EFI_GUID BlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID;
constexpr EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

TEST(ImageMeasurementService, RecordsImagesAndTheDisksItFinds) {
  Platform Host;
  ImageMeasurementService Service(Host, true);
  EXPECT_EQ(Host.FindHandles(TcgGuid).size(), 1u);
  IMAGE_MEASUREMENT_PROTOCOL *Protocol = nullptr;
  ASSERT_EQ(Host.BootServices()->LocateProtocol(&MeasurementGuid, nullptr,
                                                reinterpret_cast<VOID **>(&Protocol)),
            EFI_SUCCESS);

  std::vector<std::uint8_t> Disk = {
      HARDWARE_DEVICE_PATH,           HW_PCI_DP, 6, 0, 0, 4, END_DEVICE_PATH_TYPE,
      END_ENTIRE_DEVICE_PATH_SUBTYPE, 4,         0};
  std::vector<std::uint8_t> Elsewhere = Disk;
  Elsewhere[5] = 5;
  EFI_BLOCK_IO_PROTOCOL BlockIo{};
  EFI_HANDLE Handle = Host.InstallProtocol(DevicePathGuid, Disk.data());
  Host.InstallProtocol(BlockIoGuid, &BlockIo, Handle);

  auto *DiskPath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Disk.data());
  EXPECT_EQ(Protocol->MeasureGpt(DiskPath), EFI_SUCCESS);
  EXPECT_EQ(Protocol->MeasureGpt(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Elsewhere.data())),
            EFI_NOT_FOUND);
  std::vector<std::uint8_t> Image(100, 0x5A);
  EXPECT_EQ(Protocol->MeasureImage(0, Image.data(), Image.size(), 0x400000, 10, 0, nullptr),
            EFI_SUCCESS);

  ASSERT_EQ(Service.Records().size(), 2u);
  EXPECT_TRUE(Service.Records()[0].PartitionTable);
  EXPECT_EQ(Service.Records()[0].DevicePath, Disk);
  EXPECT_FALSE(Service.Records()[1].PartitionTable);
  EXPECT_EQ(Service.Records()[1].DevicePath, std::nullopt);
  EXPECT_EQ(Service.Records()[1].ImageSize, 100u);
  EXPECT_EQ(Service.Records()[1].ImageAddress, 0x400000u);
  EXPECT_EQ(Service.Records()[1].ImageType, 10u);
}

} // namespace
} // namespace hostdxe

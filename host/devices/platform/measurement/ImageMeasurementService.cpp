// SPDX-License-Identifier: MIT
#include "host/devices/platform/measurement/ImageMeasurementService.h"

#include <stdexcept>

#include "uefi/Protocol/BlockIo.h"
#include "uefi/Protocol/Tcg.h"

namespace hostdxe {

ImageMeasurementService *ImageMeasurementService::Active = nullptr;

namespace {

constexpr EFI_GUID MeasurementGuid = IMAGE_MEASUREMENT_PROTOCOL_GUID;
constexpr EFI_GUID TcgGuid = EFI_TCG_PROTOCOL_GUID;
constexpr EFI_GUID BlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID;

// The path's bytes up to and including its first end node (a node shorter
// than its header ends the copy as an end node would); nullopt for NULL.
std::optional<std::vector<std::uint8_t>> PathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> Bytes;
  const auto *Node = reinterpret_cast<const std::uint8_t *>(Path);
  for (;;) {
    std::size_t Length = Node[2] | (Node[3] << 8);
    bool IsEnd = Node[0] == 0x7F;
    if (Length < 4 || IsEnd) {
      Bytes.insert(Bytes.end(), Node, Node + 4);
      return Bytes;
    }
    Bytes.insert(Bytes.end(), Node, Node + Length);
    Node += Length;
  }
}

} // namespace

ImageMeasurementService::ImageMeasurementService(Platform &Platform, bool TcgPresent)
    : Host(Platform) {
  if (Active != nullptr) {
    throw std::logic_error("an image measurement service is already installed");
  }
  Protocol.MeasureImage = MeasureImage;
  Protocol.MeasureGpt = MeasureGpt;
  Host.InstallProtocol(MeasurementGuid, &Protocol);
  if (TcgPresent) {
    Host.InstallProtocol(TcgGuid, &TcgInterface);
  }
  Active = this;
}

ImageMeasurementService::~ImageMeasurementService() {
  Active = nullptr;
}

EFI_STATUS EFIAPI ImageMeasurementService::MeasureImage(
    UINTN, VOID *FileBuffer, UINTN FileSize, EFI_PHYSICAL_ADDRESS ImageAddress, UINT16 ImageType,
    UINTN, const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (Active == nullptr || FileBuffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Active->Log.push_back({false, PathBytes(DevicePath), FileSize, ImageAddress, ImageType});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
ImageMeasurementService::MeasureGpt(const EFI_DEVICE_PATH_PROTOCOL *DiskDevicePath) {
  if (Active == nullptr || DiskDevicePath == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_DEVICE_PATH_PROTOCOL *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DiskDevicePath);
  EFI_HANDLE Disk = nullptr;
  if (Active->Host.BootServices()->LocateDevicePath(&BlockIoGuid, &Remaining, &Disk) !=
      EFI_SUCCESS) {
    return EFI_NOT_FOUND;
  }
  Active->Log.push_back({true, PathBytes(DiskDevicePath), 0, 0, 0});
  return EFI_SUCCESS;
}

} // namespace hostdxe

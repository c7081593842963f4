// SPDX-License-Identifier: MIT
//
// The image measurement service of the platform, as the image verifier calls
// it: MeasureImage records the image (its size, linked address, subsystem
// and device path) and MeasureGpt records the disk whose partition table was
// measured, answering EFI_SUCCESS when the path names a device with Block
// I/O and EFI_NOT_FOUND otherwise. Nothing is
// extended into a TPM; the records are the event log a test or the trace
// reads. The members take no interface pointer, so the service reaches its
// object through one active-service pointer: only one may be installed at a
// time (a second one throws std::logic_error).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "host/core/Platform.h"
#include "uefi/Protocol/Platform/ImageMeasurement.h"

namespace hostdxe {

struct ImageMeasurementRecord {
  bool PartitionTable = false; // true: a MeasureGpt call that measured a disk
  std::optional<std::vector<std::uint8_t>> DevicePath; // nullopt for a NULL path
  std::uint64_t ImageSize = 0;
  EFI_PHYSICAL_ADDRESS ImageAddress = 0;
  std::uint16_t ImageType = 0;
};

class ImageMeasurementService {
public:
  // Installs the protocol on a new handle of Host. With TcgPresent the TCG
  // protocol is installed too (its presence is what the verifier tests).
  explicit ImageMeasurementService(Platform &Host, bool TcgPresent = false);
  ~ImageMeasurementService();
  ImageMeasurementService(const ImageMeasurementService &) = delete;
  ImageMeasurementService &operator=(const ImageMeasurementService &) = delete;

  const std::vector<ImageMeasurementRecord> &Records() const { return Log; }

private:
  static EFI_STATUS EFIAPI MeasureImage(UINTN Reserved0, VOID *FileBuffer, UINTN FileSize,
                                        EFI_PHYSICAL_ADDRESS ImageAddress, UINT16 ImageType,
                                        UINTN Reserved1,
                                        const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
  static EFI_STATUS EFIAPI MeasureGpt(const EFI_DEVICE_PATH_PROTOCOL *DiskDevicePath);

  static ImageMeasurementService *Active;

  Platform &Host;
  IMAGE_MEASUREMENT_PROTOCOL Protocol{};
  std::uint8_t TcgInterface = 0;
  std::vector<ImageMeasurementRecord> Log;
};

} // namespace hostdxe

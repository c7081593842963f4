// SPDX-License-Identifier: MIT
//
// The platform's image measurement service: MeasureImage and MeasureGpt
// record what they were given (sizes, image type, device paths as hex) in
// the boot's trace as "measurement" notes and in a list for tests; nothing
// is extended into a TPM. A machine may also have a TCG protocol, which is
// installed for its presence only (firmware asks whether one exists).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uefi/BootServices.h"
#include "uefi/Protocol/Platform/ImageMeasurement.h"
#include "uefi/Status.h"

namespace hostdxe::platform {

struct Measurement {
  std::string What; // "image" or "gpt"
  std::uint64_t Size = 0;
  std::uint16_t ImageType = 0;
  std::string Path; // hex, empty when none was given
};

class ImageMeasurementService {
public:
  // Installs the service (and, with Tcg, the TCG protocol) on a new handle.
  // Throws std::runtime_error when an install fails.
  ImageMeasurementService(EFI_BOOT_SERVICES *BootServices, bool Tcg);
  ~ImageMeasurementService();
  ImageMeasurementService(const ImageMeasurementService &) = delete;
  ImageMeasurementService &operator=(const ImageMeasurementService &) = delete;

  const std::vector<Measurement> &Measurements() const { return Taken; }

private:
  void Record(Measurement Entry);
  static EFI_STATUS EFIAPI MeasureImage(UINTN Reserved0, VOID *FileBuffer, UINTN FileSize,
                                        EFI_PHYSICAL_ADDRESS ImageAddress, UINT16 ImageType,
                                        UINTN Reserved1,
                                        const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
  static EFI_STATUS EFIAPI MeasureGpt(const EFI_DEVICE_PATH_PROTOCOL *DiskDevicePath);

  EFI_BOOT_SERVICES *Bs;
  IMAGE_MEASUREMENT_PROTOCOL Protocol{};
  bool TcgInstalled = false;
  EFI_HANDLE Handle = nullptr;
  std::vector<Measurement> Taken;
};

} // namespace hostdxe::platform

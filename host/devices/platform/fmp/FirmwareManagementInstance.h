// SPDX-License-Identifier: MIT
//
// One EFI_FIRMWARE_MANAGEMENT_PROTOCOL instance with a single updatable
// image: GetImageInfo answers its descriptor (version 4) with the usual size
// protocol, and SetImage hands the image to a replaceable handler (by
// default one that accepts it and records it in the trace). The other
// functions answer EFI_UNSUPPORTED.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "uefi/BootServices.h"
#include "uefi/Protocol/FirmwareManagement.h"
#include "uefi/Status.h"

namespace hostdxe::platform {

struct FirmwareImageDescription {
  EFI_GUID ImageTypeId{};
  std::uint32_t Version = 1;
  std::u16string Name = u"System Firmware";
  std::u16string VersionName = u"1";
};

class FirmwareManagementInstance {
public:
  using SetImageHandler = std::function<EFI_STATUS(std::span<const std::uint8_t> Image)>;

  // Installs the instance on a new handle. Throws std::runtime_error when
  // the install fails.
  FirmwareManagementInstance(EFI_BOOT_SERVICES *BootServices, FirmwareImageDescription Image);
  ~FirmwareManagementInstance();
  FirmwareManagementInstance(const FirmwareManagementInstance &) = delete;
  FirmwareManagementInstance &operator=(const FirmwareManagementInstance &) = delete;

  void ReplaceSetImage(SetImageHandler Handler) { OnSetImage = std::move(Handler); }
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL *Protocol() { return &Shim.Protocol; }

private:
  struct ProtocolShim {
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL Protocol;
    FirmwareManagementInstance *Owner;
  };
  static FirmwareManagementInstance *Self(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This);
  static EFI_STATUS EFIAPI GetImageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This,
                                        UINTN *ImageInfoSize,
                                        EFI_FIRMWARE_IMAGE_DESCRIPTOR *ImageInfo,
                                        UINT32 *DescriptorVersion, UINT8 *DescriptorCount,
                                        UINTN *DescriptorSize, UINT32 *PackageVersion,
                                        CHAR16 **PackageVersionName);
  static EFI_STATUS EFIAPI GetImage(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *, UINT8, VOID *, UINTN *);
  static EFI_STATUS EFIAPI SetImage(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINT8 ImageIndex,
                                    const VOID *Image, UINTN ImageSize, const VOID *VendorCode,
                                    EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress,
                                    CHAR16 **AbortReason);
  static EFI_STATUS EFIAPI CheckImage(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *, UINT8, const VOID *,
                                      UINTN, UINT32 *);
  static EFI_STATUS EFIAPI GetPackageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *, UINT32 *, CHAR16 **,
                                          UINT32 *, UINT64 *, UINT64 *);
  static EFI_STATUS EFIAPI SetPackageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *, const VOID *, UINTN,
                                          const VOID *, UINT32, const CHAR16 *);

  EFI_BOOT_SERVICES *Bs;
  FirmwareImageDescription Image;
  SetImageHandler OnSetImage;
  std::uint32_t LastAttemptVersion = 0;
  std::uint32_t LastAttemptStatus = 0;
  ProtocolShim Shim{};
  EFI_HANDLE Handle = nullptr;
};

} // namespace hostdxe::platform

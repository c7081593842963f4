// SPDX-License-Identifier: MIT
#include "host/devices/platform/fmp/FirmwareManagementInstance.h"

#include <stdexcept>

#include "host/core/Trace.h"

namespace hostdxe::platform {

namespace {
// Presents a single updatable image through the firmware management protocol. Calls arrive at
// static functions, and those that need the instance recover it from the protocol pointer with
// Self. SetImage hands the bytes to the current handler and keeps the result as the last attempt
// status, which the next GetImageInfo reports. The protocol stays installed from the constructor
// to the destructor, so the object must live as long as anyone may call it.
constexpr EFI_GUID FmpGuid = EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID;
// Image indexes in this protocol count from 1 up to the number of descriptors, and there is one
// descriptor.
constexpr UINT8 OnlyImageIndex = 1;
constexpr UINT32 LastAttemptSuccess = 0;
constexpr UINT32 LastAttemptUnsuccessful = 1;
} // namespace

FirmwareManagementInstance::FirmwareManagementInstance(EFI_BOOT_SERVICES *BootServices,
                                                       FirmwareImageDescription Description)
    : Bs(BootServices), Image(std::move(Description)) {
  // The default handler is in place before the protocol is installed, so SetImage has something to
  // call from the start. It accepts the image even when no trace is active.
  OnSetImage = [](std::span<const std::uint8_t> Bytes) {
    if (Trace *Log = Trace::Active()) {
      Log->Record(TraceKind::Note, {{"what", "firmware image set"}, {"size", Bytes.size()}});
    }
    return EFI_SUCCESS;
  };
  Shim.Protocol = {GetImageInfo, GetImage, SetImage, CheckImage, GetPackageInfo, SetPackageInfo};
  Shim.Owner = this;
  // Handle is null on entry, which asks the boot services for a new handle; they write it back for
  // the destructor to use. After a failure the throw keeps the destructor from running, so nothing
  // is uninstalled that was never installed.
  if (EFI_ERROR(Bs->InstallProtocolInterface(&Handle, const_cast<EFI_GUID *>(&FmpGuid),
                                             EFI_NATIVE_INTERFACE, &Shim.Protocol))) {
    throw std::runtime_error("firmware management: the instance could not be installed");
  }
}

FirmwareManagementInstance::~FirmwareManagementInstance() {
  // The interface pointer must be the one given at install time, as the boot services match on it.
  Bs->UninstallProtocolInterface(Handle, const_cast<EFI_GUID *>(&FmpGuid), &Shim.Protocol);
}

FirmwareManagementInstance *
FirmwareManagementInstance::Self(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This) {
  // The cast relies on Protocol being the first member of ProtocolShim. A null This comes back as
  // null, which callers turn into EFI_INVALID_PARAMETER.
  return This == nullptr ? nullptr : reinterpret_cast<ProtocolShim *>(This)->Owner;
}

EFI_STATUS EFIAPI FirmwareManagementInstance::GetImageInfo(
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINTN *ImageInfoSize,
    EFI_FIRMWARE_IMAGE_DESCRIPTOR *ImageInfo, UINT32 *DescriptorVersion, UINT8 *DescriptorCount,
    UINTN *DescriptorSize, UINT32 *PackageVersion, CHAR16 **PackageVersionName) {
  FirmwareManagementInstance *Fmp = Self(This);
  if (Fmp == nullptr || ImageInfoSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The size is tested before the other pointers, so a first call with size 0 and null outputs
  // learns the needed size and gets EFI_BUFFER_TOO_SMALL.
  if (*ImageInfoSize < sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR)) {
    *ImageInfoSize = sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR);
    return EFI_BUFFER_TOO_SMALL;
  }
  if (ImageInfo == nullptr || DescriptorVersion == nullptr || DescriptorCount == nullptr ||
      DescriptorSize == nullptr || PackageVersion == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *ImageInfo = {};
  ImageInfo->ImageIndex = OnlyImageIndex;
  ImageInfo->ImageTypeId = Fmp->Image.ImageTypeId;
  ImageInfo->ImageId = OnlyImageIndex;
  // Both name pointers lead into strings this object owns, not to copies: the caller must not free
  // them, and they end with the instance.
  ImageInfo->ImageIdName = reinterpret_cast<CHAR16 *>(Fmp->Image.Name.data());
  ImageInfo->Version = Fmp->Image.Version;
  ImageInfo->VersionName = reinterpret_cast<CHAR16 *>(Fmp->Image.VersionName.data());
  ImageInfo->AttributesSupported = IMAGE_ATTRIBUTE_IMAGE_UPDATABLE | IMAGE_ATTRIBUTE_RESET_REQUIRED;
  ImageInfo->AttributesSetting = IMAGE_ATTRIBUTE_IMAGE_UPDATABLE | IMAGE_ATTRIBUTE_RESET_REQUIRED;
  ImageInfo->LastAttemptVersion = Fmp->LastAttemptVersion;
  ImageInfo->LastAttemptStatus = Fmp->LastAttemptStatus;
  *ImageInfoSize = sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR);
  *DescriptorVersion = EFI_FIRMWARE_IMAGE_DESCRIPTOR_VERSION;
  *DescriptorCount = 1;
  *DescriptorSize = sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR);
  *PackageVersion = 0xFFFFFFFF; // no package version
  if (PackageVersionName != nullptr) {
    *PackageVersionName = nullptr;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FirmwareManagementInstance::GetImage(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *, UINT8,
                                                       VOID *, UINTN *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FirmwareManagementInstance::SetImage(
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINT8 ImageIndex, const VOID *Image, UINTN ImageSize,
    const VOID *, EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress, CHAR16 **AbortReason) {
  FirmwareManagementInstance *Fmp = Self(This);
  if (Fmp == nullptr || Image == nullptr || ImageSize == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // Cleared before the index check, so a call with a wrong index also leaves no stale reason
  // behind.
  if (AbortReason != nullptr) {
    *AbortReason = nullptr;
  }
  if (ImageIndex != OnlyImageIndex) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = EFI_DEVICE_ERROR;
  // No C++ exception may cross into the firmware caller. A handler that throws, or an empty one
  // (std::bad_function_call), ends as EFI_DEVICE_ERROR.
  try {
    Status = Fmp->OnSetImage({static_cast<const std::uint8_t *>(Image), ImageSize});
  } catch (...) {
    Status = EFI_DEVICE_ERROR;
  }
  // Calls refused for their arguments returned earlier and leave the last status as it was; only a
  // handler's answer changes it, to 0 or 1.
  Fmp->LastAttemptStatus = EFI_ERROR(Status) ? LastAttemptUnsuccessful : LastAttemptSuccess;
  // Progress is reported once, as 100 percent, and not at all when the handler fails.
  if (!EFI_ERROR(Status) && Progress != nullptr) {
    Progress(100);
  }
  return Status;
}

EFI_STATUS EFIAPI FirmwareManagementInstance::CheckImage(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *, UINT8,
                                                         const VOID *, UINTN, UINT32 *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FirmwareManagementInstance::GetPackageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *,
                                                             UINT32 *, CHAR16 **, UINT32 *,
                                                             UINT64 *, UINT64 *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FirmwareManagementInstance::SetPackageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *,
                                                             const VOID *, UINTN, const VOID *,
                                                             UINT32, const CHAR16 *) {
  return EFI_UNSUPPORTED;
}

} // namespace hostdxe::platform

// SPDX-License-Identifier: MIT
#include "host/devices/platform/fmp/ImageDescriptors.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace hostdxe::platform {

namespace {
// Collects the image descriptors of the firmware management instances in a boot.
// FirmwareManagementInstances lists the handles and passes each interface to ReadImageDescriptors,
// which asks for the size, fetches the data and copies the descriptors out, so the results outlive
// the read buffer.
constexpr EFI_GUID FmpGuid = EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID;
} // namespace

InstanceImages ReadImageDescriptors(EFI_BOOT_SERVICES *Bs, EFI_FIRMWARE_MANAGEMENT_PROTOCOL *Fmp) {
  InstanceImages Found;
  Found.Fmp = Fmp;
  UINTN Size = 0;
  UINT8 Count = 0;
  UINTN DescriptorSize = 0;
  UINT32 PackageVersion = 0;
  CHAR16 *PackageName = nullptr;
  // The size query is meant to fail with EFI_BUFFER_TOO_SMALL. Any other status, success included,
  // or a size of 0 yields no descriptors.
  if (Fmp->GetImageInfo(Fmp, &Size, nullptr, &Found.DescriptorVersion, &Count, &DescriptorSize,
                        &PackageVersion, &PackageName) != EFI_BUFFER_TOO_SMALL ||
      Size == 0) {
    return Found;
  }
  // Whole 64-bit words keep the buffer aligned for the descriptors: a size of 100 gives 13 words,
  // or 104 bytes.
  std::vector<std::uint64_t> Buffer((Size + 7) / 8, 0);
  auto *Descriptors = reinterpret_cast<std::uint8_t *>(Buffer.data());
  if (EFI_ERROR(Fmp->GetImageInfo(
          Fmp, &Size, reinterpret_cast<EFI_FIRMWARE_IMAGE_DESCRIPTOR *>(Descriptors),
          &Found.DescriptorVersion, &Count, &DescriptorSize, &PackageVersion, &PackageName))) {
    return Found;
  }
  if (PackageName != nullptr) {
    Bs->FreePool(PackageName);
  }
  // The size an instance reports back is believed only as far as the buffer
  // it was given.
  const std::size_t Held = std::min<std::size_t>(Size, Buffer.size() * sizeof(Buffer[0]));
  const std::size_t Stride = DescriptorSize;
  for (std::size_t Index = 0; Index < Count; Index++) {
    // The instance's own stride is used, so longer descriptors of a later version still line up.
    // With 300 bytes held and a stride of 128, index 2 would need 384 and ends the walk.
    if (Stride < sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR) || (Index + 1) * Stride > Held) {
      return Found;
    }
    EFI_FIRMWARE_IMAGE_DESCRIPTOR Descriptor;
    std::memcpy(&Descriptor, Descriptors + Index * Stride, sizeof(Descriptor));
    Found.Descriptors.push_back(Descriptor);
  }
  return Found;
}

std::vector<InstanceImages> FirmwareManagementInstances(EFI_BOOT_SERVICES *Bs) {
  std::vector<InstanceImages> Instances;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (Bs->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&FmpGuid), nullptr, &Count,
                             &Handles) != EFI_SUCCESS) {
    return Instances;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    VOID *Interface = nullptr;
    if (Bs->HandleProtocol(Handles[Index], const_cast<EFI_GUID *>(&FmpGuid), &Interface) !=
            EFI_SUCCESS ||
        Interface == nullptr) {
      // One failing handle does not cost the others their entries.
      continue;
    }
    Instances.push_back(
        ReadImageDescriptors(Bs, static_cast<EFI_FIRMWARE_MANAGEMENT_PROTOCOL *>(Interface)));
  }
  Bs->FreePool(Handles);
  return Instances;
}

} // namespace hostdxe::platform

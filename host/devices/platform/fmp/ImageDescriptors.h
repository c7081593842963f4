// SPDX-License-Identifier: MIT
//
// The firmware management instances of a boot and the image descriptors
// each answers from GetImageInfo, read as the platform's own modules read
// them (capsule processing, the system resource table): the usual size
// protocol first, then the descriptors, walked within the size the
// instance gave. The descriptors' name pointers belong to the instance.
#pragma once

#include <vector>

#include "uefi/BootServices.h"
#include "uefi/Protocol/FirmwareManagement.h"
#include "uefi/Status.h"

namespace hostdxe::platform {

struct InstanceImages {
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL *Fmp = nullptr;
  UINT32 DescriptorVersion = 0;
  std::vector<EFI_FIRMWARE_IMAGE_DESCRIPTOR> Descriptors;
};

// Fmp's descriptors: none when it answers none, and only those before the
// first that is smaller than the version this platform knows or lies past
// the size it gave (or the buffer it was given, when it claims more).
InstanceImages ReadImageDescriptors(EFI_BOOT_SERVICES *Bs, EFI_FIRMWARE_MANAGEMENT_PROTOCOL *Fmp);

// Every instance in handle order, with its descriptors.
std::vector<InstanceImages> FirmwareManagementInstances(EFI_BOOT_SERVICES *Bs);

} // namespace hostdxe::platform

// SPDX-License-Identifier: MIT
//
// The image and driver-model services that the core's tables route to but do
// not implement: the image loader and the driver model install themselves
// here. Until they do, every call answers EFI_UNSUPPORTED (and the handle
// database's disconnect attempts simply fail, so BY_DRIVER opens stay).
#pragma once

#include "uefi/Uefi.h"

namespace hostdxe {

class DriverModel {
public:
  virtual ~DriverModel() = default;
  virtual EFI_STATUS ConnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                       EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
                                       BOOLEAN Recursive) {
    return EFI_UNSUPPORTED;
  }
  virtual EFI_STATUS DisconnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                          EFI_HANDLE ChildHandle) {
    return EFI_UNSUPPORTED;
  }
};

class ImageServices {
public:
  virtual ~ImageServices() = default;
  virtual EFI_STATUS LoadImage(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                               EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer,
                               UINTN SourceSize, EFI_HANDLE *ImageHandle) {
    return EFI_UNSUPPORTED;
  }
  virtual EFI_STATUS StartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData) {
    return EFI_UNSUPPORTED;
  }
  virtual EFI_STATUS Exit(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize,
                          CHAR16 *ExitData) {
    return EFI_UNSUPPORTED;
  }
  virtual EFI_STATUS UnloadImage(EFI_HANDLE ImageHandle) { return EFI_UNSUPPORTED; }
};

} // namespace hostdxe

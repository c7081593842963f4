// SPDX-License-Identifier: MIT
//
// The base of the host's device drivers: a C++ object behind an
// EFI_DRIVER_BINDING_PROTOCOL, so that what gets connected depends on what
// the boot flow connects, as on real hardware. The EFIAPI shims turn any
// exception into EFI_DEVICE_ERROR; nothing is thrown across the boundary.
#pragma once

#include <span>
#include <utility>

#include "uefi/BootServices.h"
#include "uefi/Protocol/DriverBinding.h"
#include "uefi/Status.h"

namespace hostdxe::storage {

class HostDriverBinding {
public:
  // Version orders the drivers that ConnectController tries (higher first).
  HostDriverBinding(EFI_BOOT_SERVICES *BootServices, UINT32 Version);
  virtual ~HostDriverBinding() = default;
  HostDriverBinding(const HostDriverBinding &) = delete;
  HostDriverBinding &operator=(const HostDriverBinding &) = delete;

  // Installs the binding on ImageHandle, or on a new handle when it is NULL,
  // which then serves as image and binding handle.
  EFI_STATUS Install(EFI_HANDLE ImageHandle = nullptr);
  EFI_STATUS Uninstall();
  EFI_DRIVER_BINDING_PROTOCOL *Binding() { return &Shim.Protocol; }
  EFI_HANDLE DriverHandle() const { return Shim.Protocol.DriverBindingHandle; }

protected:
  virtual EFI_STATUS Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) = 0;
  virtual EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) = 0;
  virtual EFI_STATUS Stop(EFI_HANDLE Controller, UINTN NumberOfChildren,
                          EFI_HANDLE *ChildHandleBuffer) = 0;

  // OpenProtocol on behalf of this driver.
  EFI_STATUS Open(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID **Interface,
                  EFI_HANDLE Controller, UINT32 Attributes);
  EFI_STATUS Close(EFI_HANDLE Handle, const EFI_GUID &Protocol, EFI_HANDLE Controller);

  using InterfacePair = std::pair<const EFI_GUID *, VOID *>;
  // Installs every interface on *Handle (a new handle when NULL), or none:
  // on a failure the ones already installed are removed again.
  EFI_STATUS InstallAll(EFI_HANDLE *Handle, std::span<const InterfacePair> Interfaces);
  // Removes every interface from Handle, or none: when one cannot be
  // removed (a driver still holds it), the ones removed are put back.
  EFI_STATUS UninstallAll(EFI_HANDLE Handle, std::span<const InterfacePair> Interfaces);

  EFI_BOOT_SERVICES *Bs;

private:
  struct BindingShim {
    EFI_DRIVER_BINDING_PROTOCOL Protocol;
    HostDriverBinding *Owner;
  };
  static HostDriverBinding *Self(EFI_DRIVER_BINDING_PROTOCOL *This);
  static EFI_STATUS EFIAPI SupportedShim(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                         EFI_DEVICE_PATH_PROTOCOL *Remaining);
  static EFI_STATUS EFIAPI StartShim(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL *Remaining);
  static EFI_STATUS EFIAPI StopShim(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                    UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer);

  BindingShim Shim{};
};

} // namespace hostdxe::storage

// SPDX-License-Identifier: MIT
#include "host/devices/storage/HostDriverBinding.h"

namespace hostdxe::storage {

namespace {
constexpr EFI_GUID DriverBindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID;
}

HostDriverBinding::HostDriverBinding(EFI_BOOT_SERVICES *BootServices, UINT32 Version)
    : Bs(BootServices) {
  Shim.Protocol = {SupportedShim, StartShim, StopShim, Version, nullptr, nullptr};
  Shim.Owner = this;
}

EFI_STATUS HostDriverBinding::Install(EFI_HANDLE ImageHandle) {
  EFI_HANDLE Handle = ImageHandle;
  EFI_STATUS Status = Bs->InstallProtocolInterface(&Handle, &DriverBindingGuid,
                                                   EFI_NATIVE_INTERFACE, &Shim.Protocol);
  if (!EFI_ERROR(Status)) {
    Shim.Protocol.ImageHandle = Handle;
    Shim.Protocol.DriverBindingHandle = Handle;
  }
  return Status;
}

EFI_STATUS HostDriverBinding::Uninstall() {
  if (DriverHandle() == nullptr) {
    return EFI_NOT_STARTED;
  }
  EFI_STATUS Status =
      Bs->UninstallProtocolInterface(DriverHandle(), &DriverBindingGuid, &Shim.Protocol);
  if (!EFI_ERROR(Status)) {
    Shim.Protocol.DriverBindingHandle = nullptr;
  }
  return Status;
}

EFI_STATUS HostDriverBinding::Open(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID **Interface,
                                   EFI_HANDLE Controller, UINT32 Attributes) {
  return Bs->OpenProtocol(Handle, &Protocol, Interface, DriverHandle(), Controller, Attributes);
}

EFI_STATUS HostDriverBinding::Close(EFI_HANDLE Handle, const EFI_GUID &Protocol,
                                    EFI_HANDLE Controller) {
  return Bs->CloseProtocol(Handle, &Protocol, DriverHandle(), Controller);
}

EFI_STATUS HostDriverBinding::InstallAll(EFI_HANDLE *Handle,
                                         std::span<const InterfacePair> Interfaces) {
  for (std::size_t Index = 0; Index < Interfaces.size(); Index++) {
    EFI_STATUS Status = Bs->InstallProtocolInterface(
        Handle, Interfaces[Index].first, EFI_NATIVE_INTERFACE, Interfaces[Index].second);
    if (EFI_ERROR(Status)) {
      UninstallAll(*Handle, Interfaces.first(Index));
      return Status;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS HostDriverBinding::UninstallAll(EFI_HANDLE Handle,
                                           std::span<const InterfacePair> Interfaces) {
  for (std::size_t Index = Interfaces.size(); Index-- > 0;) {
    EFI_STATUS Status =
        Bs->UninstallProtocolInterface(Handle, Interfaces[Index].first, Interfaces[Index].second);
    if (EFI_ERROR(Status)) {
      for (std::size_t Back = Index + 1; Back < Interfaces.size(); Back++) {
        EFI_HANDLE Same = Handle;
        Bs->InstallProtocolInterface(&Same, Interfaces[Back].first, EFI_NATIVE_INTERFACE,
                                     Interfaces[Back].second);
      }
      return Status;
    }
  }
  return EFI_SUCCESS;
}

HostDriverBinding *HostDriverBinding::Self(EFI_DRIVER_BINDING_PROTOCOL *This) {
  return This == nullptr ? nullptr : reinterpret_cast<BindingShim *>(This)->Owner;
}

EFI_STATUS EFIAPI HostDriverBinding::SupportedShim(EFI_DRIVER_BINDING_PROTOCOL *This,
                                                   EFI_HANDLE Controller,
                                                   EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  HostDriverBinding *Driver = Self(This);
  if (Driver == nullptr || Controller == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  try {
    return Driver->Supported(Controller, Remaining);
  } catch (...) {
    return EFI_DEVICE_ERROR;
  }
}

EFI_STATUS EFIAPI HostDriverBinding::StartShim(EFI_DRIVER_BINDING_PROTOCOL *This,
                                               EFI_HANDLE Controller,
                                               EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  HostDriverBinding *Driver = Self(This);
  if (Driver == nullptr || Controller == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  try {
    return Driver->Start(Controller, Remaining);
  } catch (...) {
    return EFI_DEVICE_ERROR;
  }
}

EFI_STATUS EFIAPI HostDriverBinding::StopShim(EFI_DRIVER_BINDING_PROTOCOL *This,
                                              EFI_HANDLE Controller, UINTN NumberOfChildren,
                                              EFI_HANDLE *ChildHandleBuffer) {
  HostDriverBinding *Driver = Self(This);
  if (Driver == nullptr || Controller == nullptr ||
      (NumberOfChildren != 0 && ChildHandleBuffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  try {
    return Driver->Stop(Controller, NumberOfChildren, ChildHandleBuffer);
  } catch (...) {
    return EFI_DEVICE_ERROR;
  }
}

} // namespace hostdxe::storage

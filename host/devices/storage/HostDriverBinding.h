// SPDX-License-Identifier: MIT
//
// The base of the host's device drivers: a C++ object behind an
// EFI_DRIVER_BINDING_PROTOCOL, so that what gets connected depends on what
// the boot flow connects, as on real hardware. A driver with a name also
// publishes EFI_COMPONENT_NAME2_PROTOCOL ("en-US", "en") and
// EFI_COMPONENT_NAME_PROTOCOL ("eng") with the names of the controllers and
// children it manages, which is how the boot flow names devices. The EFIAPI
// shims turn any exception into EFI_DEVICE_ERROR; nothing is thrown across
// the boundary.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>

#include "host/devices/storage/StorageControllers.h"
#include "uefi/BootServices.h"
#include "uefi/Protocol/ComponentName.h"
#include "uefi/Protocol/DriverBinding.h"
#include "uefi/Protocol/PciIo.h"
#include "uefi/Status.h"

namespace hostdxe::storage {

class HostDriverBinding {
public:
  // Version orders the drivers that ConnectController tries (higher first).
  // The object must stay alive while its binding is installed: call
  // Uninstall() first when the platform outlives it.
  HostDriverBinding(EFI_BOOT_SERVICES *BootServices, UINT32 Version);
  virtual ~HostDriverBinding() = default;
  HostDriverBinding(const HostDriverBinding &) = delete;
  HostDriverBinding &operator=(const HostDriverBinding &) = delete;

  // Installs the binding (and the component names when the driver has a
  // name) on ImageHandle, or on a new handle when it is NULL, which then
  // serves as image and binding handle.
  EFI_STATUS Install(EFI_HANDLE ImageHandle = nullptr);
  EFI_STATUS Uninstall();
  EFI_DRIVER_BINDING_PROTOCOL *Binding() { return &Shim.Protocol; }
  EFI_HANDLE DriverHandle() const { return Shim.Protocol.DriverBindingHandle; }

protected:
  virtual EFI_STATUS Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) = 0;
  virtual EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) = 0;
  virtual EFI_STATUS Stop(EFI_HANDLE Controller, UINTN NumberOfChildren,
                          EFI_HANDLE *ChildHandleBuffer) = 0;
  // The driver's name; a driver without one publishes no component names.
  virtual const char16_t *DriverName() const { return nullptr; }
  // The name of Controller (Child NULL) or of one of its children, when this
  // driver manages it; nullopt otherwise.
  virtual std::optional<std::u16string> ControllerName(EFI_HANDLE Controller,
                                                       EFI_HANDLE Child) const {
    return std::nullopt;
  }

  // OpenProtocol on behalf of this driver.
  EFI_STATUS Open(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID **Interface,
                  EFI_HANDLE Controller, UINT32 Attributes);
  EFI_STATUS Close(EFI_HANDLE Handle, const EFI_GUID &Protocol, EFI_HANDLE Controller);

  // What a driver of a PCI controller opens first: the controller's device
  // path (get-protocol), its PCI I/O (by driver) and where it sits.
  struct PciController {
    EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
    EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
    PciLocation Location;
  };
  // Opens them; on a failure nothing stays opened by driver and the status
  // is returned.
  EFI_STATUS OpenPciController(EFI_HANDLE Controller, PciController &Opened);

  // The class code of a PCI controller, as Supported asks for it: the PCI
  // I/O is opened by driver only while the three bytes are read.
  struct PciClassCode {
    std::uint8_t Interface = 0;
    std::uint8_t SubClass = 0;
    std::uint8_t BaseClass = 0;
  };
  EFI_STATUS ReadPciClassCode(EFI_HANDLE Controller, PciClassCode &Code);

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

  struct Name2Shim {
    EFI_COMPONENT_NAME2_PROTOCOL Protocol;
    HostDriverBinding *Owner;
  };
  struct Name1Shim {
    EFI_COMPONENT_NAME_PROTOCOL Protocol;
    HostDriverBinding *Owner;
  };
  EFI_STATUS NameOf(EFI_HANDLE Controller, EFI_HANDLE Child, CHAR16 **Name);
  static bool IsEnglish(const CHAR8 *Language, const char *const *Accepted);
  // The two component-name protocols differ only in how they spell English.
  static EFI_STATUS DriverNameIn(HostDriverBinding *Owner, const CHAR8 *Language,
                                 const char *const *Accepted, CHAR16 **DriverName);
  static EFI_STATUS ControllerNameIn(HostDriverBinding *Owner, EFI_HANDLE Controller,
                                     EFI_HANDLE Child, const CHAR8 *Language,
                                     const char *const *Accepted, CHAR16 **ControllerName);
  static EFI_STATUS EFIAPI GetDriverName2(EFI_COMPONENT_NAME2_PROTOCOL *This, CHAR8 *Language,
                                          CHAR16 **DriverName);
  static EFI_STATUS EFIAPI GetControllerName2(EFI_COMPONENT_NAME2_PROTOCOL *This,
                                              EFI_HANDLE Controller, EFI_HANDLE Child,
                                              CHAR8 *Language, CHAR16 **ControllerName);
  static EFI_STATUS EFIAPI GetDriverName1(EFI_COMPONENT_NAME_PROTOCOL *This, CHAR8 *Language,
                                          CHAR16 **DriverName);
  static EFI_STATUS EFIAPI GetControllerName1(EFI_COMPONENT_NAME_PROTOCOL *This,
                                              EFI_HANDLE Controller, EFI_HANDLE Child,
                                              CHAR8 *Language, CHAR16 **ControllerName);

  BindingShim Shim{};
  Name2Shim Name2{};
  Name1Shim Name1{};
  // The names handed out stay valid for the driver's life; each distinct
  // name is kept once.
  std::set<std::u16string> NameTexts;
};

} // namespace hostdxe::storage

// SPDX-License-Identifier: MIT
#include "host/devices/storage/HostDriverBinding.h"

#include "uefi/DevicePath.h"

#include <string_view>

namespace hostdxe::storage {

namespace {
// Lets a C++ driver object serve firmware that calls through C function tables. Each table is
// stored in a shim beside a pointer to its owner; the static entry points recover that owner,
// check the arguments and forward to its methods, turning exceptions from driver operations and
// controller naming into status codes. Install publishes the binding and, if the driver has a
// name, both name protocols; Uninstall takes them back. The remaining helpers open protocols on
// the driver's behalf, install groups of interfaces with rollback and read PCI controller details.
constexpr EFI_GUID DriverBindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID;
constexpr EFI_GUID ComponentName2Guid = EFI_COMPONENT_NAME2_PROTOCOL_GUID;
constexpr EFI_GUID ComponentNameGuid = EFI_COMPONENT_NAME_PROTOCOL_GUID;
// Language codes the names are given in (RFC 4646 for version 2, ISO 639-2
// for version 1), and the SupportedLanguages strings that list them.
constexpr const char *Rfc4646English[] = {"en-US", "en", nullptr};
constexpr const char *Iso639English[] = {"eng", nullptr};
// Writable arrays, because the protocol field is a pointer to non-const CHAR8. Each string must
// list the same codes as the array it goes with; version 2 separates them with semicolons.
char SupportedLanguages2[] = "en-US;en";
char SupportedLanguages1[] = "eng";
} // namespace

HostDriverBinding::HostDriverBinding(EFI_BOOT_SERVICES *BootServices, UINT32 Version)
    : Bs(BootServices) {
  // The tables and Owner point into this object, so it must neither move nor be destroyed while
  // they are installed. Both handles stay null until Install fills them in.
  Shim.Protocol = {SupportedShim, StartShim, StopShim, Version, nullptr, nullptr};
  Shim.Owner = this;
  Name2.Protocol = {GetDriverName2, GetControllerName2, SupportedLanguages2};
  Name2.Owner = this;
  Name1.Protocol = {GetDriverName1, GetControllerName1, SupportedLanguages1};
  Name1.Owner = this;
}

EFI_STATUS HostDriverBinding::Install(EFI_HANDLE ImageHandle) {
  // With a null ImageHandle the boot service creates a new handle and returns it here; otherwise
  // the protocol joins the image's own handle.
  EFI_HANDLE Handle = ImageHandle;
  EFI_STATUS Status = Bs->InstallProtocolInterface(&Handle, &DriverBindingGuid,
                                                   EFI_NATIVE_INTERFACE, &Shim.Protocol);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Shim.Protocol.ImageHandle = Handle;
  Shim.Protocol.DriverBindingHandle = Handle;
  // Uninstall repeats this test, so DriverName must give null or non-null consistently while the
  // driver is installed.
  if (DriverName() == nullptr) {
    return EFI_SUCCESS;
  }
  const InterfacePair NameProtocols[] = {{&ComponentName2Guid, &Name2.Protocol},
                                         {&ComponentNameGuid, &Name1.Protocol}};
  Status = InstallAll(&Handle, NameProtocols);
  if (EFI_ERROR(Status)) {
    // InstallAll has already taken its own interfaces back, so the name removal inside Uninstall
    // finds nothing and its status is ignored; what matters is that the binding goes too.
    Uninstall();
  }
  return Status;
}

EFI_STATUS HostDriverBinding::Uninstall() {
  if (DriverHandle() == nullptr) {
    return EFI_NOT_STARTED;
  }
  if (DriverName() != nullptr) {
    const InterfacePair NameProtocols[] = {{&ComponentName2Guid, &Name2.Protocol},
                                           {&ComponentNameGuid, &Name1.Protocol}};
    UninstallAll(DriverHandle(), NameProtocols);
  }
  EFI_STATUS Status =
      Bs->UninstallProtocolInterface(DriverHandle(), &DriverBindingGuid, &Shim.Protocol);
  // Cleared only on success: if the firmware refuses the removal, the binding is still published
  // and its handle must stay known.
  if (!EFI_ERROR(Status)) {
    Shim.Protocol.DriverBindingHandle = nullptr;
  }
  return Status;
}

EFI_STATUS HostDriverBinding::Open(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID **Interface,
                                   EFI_HANDLE Controller, UINT32 Attributes) {
  // The driver's handle is the agent of each open. Close has to pass the same agent and
  // controller, or the firmware finds no matching open to end.
  return Bs->OpenProtocol(Handle, &Protocol, Interface, DriverHandle(), Controller, Attributes);
}

EFI_STATUS HostDriverBinding::Close(EFI_HANDLE Handle, const EFI_GUID &Protocol,
                                    EFI_HANDLE Controller) {
  return Bs->CloseProtocol(Handle, &Protocol, DriverHandle(), Controller);
}

// All or nothing. If *Handle is null, the first install creates the handle and the later ones join
// it.
EFI_STATUS HostDriverBinding::InstallAll(EFI_HANDLE *Handle,
                                         std::span<const InterfacePair> Interfaces) {
  for (std::size_t Index = 0; Index < Interfaces.size(); Index++) {
    EFI_STATUS Status = Bs->InstallProtocolInterface(
        Handle, Interfaces[Index].first, EFI_NATIVE_INTERFACE, Interfaces[Index].second);
    if (EFI_ERROR(Status)) {
      // first(Index) covers just the interfaces installed so far, and is empty when the first one
      // fails.
      UninstallAll(*Handle, Interfaces.first(Index));
      return Status;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS HostDriverBinding::UninstallAll(EFI_HANDLE Handle,
                                           std::span<const InterfacePair> Interfaces) {
  // Removes in reverse order. The test compares before it decrements, so with three entries the
  // body sees 2, 1, 0 and the unsigned index never goes below zero inside it.
  for (std::size_t Index = Interfaces.size(); Index-- > 0;) {
    EFI_STATUS Status =
        Bs->UninstallProtocolInterface(Handle, Interfaces[Index].first, Interfaces[Index].second);
    if (EFI_ERROR(Status)) {
      // Puts back what was already removed: if entry 0 of three fails, 1 and 2 are installed
      // again. The handle still exists, since the entry that failed is still on it. The caller
      // gets the original error.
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
  // The cast works only while Protocol sits at the very start of BindingShim, so no field may be
  // placed before it. The name shims depend on the same layout.
  return This == nullptr ? nullptr : reinterpret_cast<BindingShim *>(This)->Owner;
}

EFI_STATUS EFIAPI HostDriverBinding::SupportedShim(EFI_DRIVER_BINDING_PROTOCOL *This,
                                                   EFI_HANDLE Controller,
                                                   EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  HostDriverBinding *Driver = Self(This);
  if (Driver == nullptr || Controller == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The caller is firmware code that cannot handle a C++ exception, so none may leave this
  // function. Remaining is passed on unchecked and may be null.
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
  // A null buffer is fine when there are no children: that is the call that stops the controller
  // itself.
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

// Accepted must end with a null pointer, which stops the loop. The match is exact and
// case-sensitive: "en-US" is accepted, while "en-us" or the list "en-US;en" is not.
bool HostDriverBinding::IsEnglish(const CHAR8 *Language, const char *const *Accepted) {
  if (Language == nullptr) {
    return false;
  }
  std::string_view Asked(Language, std::char_traits<char>::length(Language));
  for (; *Accepted != nullptr; Accepted++) {
    if (Asked == *Accepted) {
      return true;
    }
  }
  return false;
}

EFI_STATUS HostDriverBinding::NameOf(EFI_HANDLE Controller, EFI_HANDLE Child, CHAR16 **Name) {
  auto Text = ControllerName(Controller, Child);
  if (!Text) {
    return EFI_UNSUPPORTED;
  }
  // The caller gets a bare pointer and does not free it, so the text has to live on in NameTexts.
  // A repeated name reuses the stored copy. Entries must not be erased while a caller may still
  // hold the pointer.
  auto Stored = NameTexts.insert(std::move(*Text)).first;
  *Name = const_cast<CHAR16 *>(Stored->c_str());
  return EFI_SUCCESS;
}

EFI_STATUS HostDriverBinding::DriverNameIn(HostDriverBinding *Owner, const CHAR8 *Language,
                                           const char *const *Accepted, CHAR16 **DriverName) {
  if (Owner == nullptr || Language == nullptr || DriverName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Checked after the pointers, so a null argument gives EFI_INVALID_PARAMETER and only a real but
  // unknown language gives EFI_UNSUPPORTED.
  if (!IsEnglish(Language, Accepted)) {
    return EFI_UNSUPPORTED;
  }
  *DriverName = const_cast<CHAR16 *>(Owner->DriverName());
  return EFI_SUCCESS;
}

EFI_STATUS HostDriverBinding::ControllerNameIn(HostDriverBinding *Owner, EFI_HANDLE Controller,
                                               EFI_HANDLE Child, const CHAR8 *Language,
                                               const char *const *Accepted,
                                               CHAR16 **ControllerName) {
  // Child is left out of the check because null is valid: it asks for the name of the controller
  // itself.
  if (Owner == nullptr || Controller == nullptr || Language == nullptr ||
      ControllerName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!IsEnglish(Language, Accepted)) {
    return EFI_UNSUPPORTED;
  }
  // Building and storing the name allocates memory and may throw, which must not reach the
  // firmware.
  try {
    return Owner->NameOf(Controller, Child, ControllerName);
  } catch (...) {
    return EFI_DEVICE_ERROR;
  }
}

EFI_STATUS EFIAPI HostDriverBinding::GetDriverName2(EFI_COMPONENT_NAME2_PROTOCOL *This,
                                                    CHAR8 *Language, CHAR16 **DriverName) {
  // A null This becomes a null Owner, which DriverNameIn rejects, so the check is not repeated
  // here. The version 1 functions differ only in shim type and language codes.
  HostDriverBinding *Owner = This == nullptr ? nullptr : reinterpret_cast<Name2Shim *>(This)->Owner;
  return DriverNameIn(Owner, Language, Rfc4646English, DriverName);
}

EFI_STATUS EFIAPI HostDriverBinding::GetControllerName2(EFI_COMPONENT_NAME2_PROTOCOL *This,
                                                        EFI_HANDLE Controller, EFI_HANDLE Child,
                                                        CHAR8 *Language, CHAR16 **ControllerName) {
  HostDriverBinding *Owner = This == nullptr ? nullptr : reinterpret_cast<Name2Shim *>(This)->Owner;
  return ControllerNameIn(Owner, Controller, Child, Language, Rfc4646English, ControllerName);
}

EFI_STATUS EFIAPI HostDriverBinding::GetDriverName1(EFI_COMPONENT_NAME_PROTOCOL *This,
                                                    CHAR8 *Language, CHAR16 **DriverName) {
  HostDriverBinding *Owner = This == nullptr ? nullptr : reinterpret_cast<Name1Shim *>(This)->Owner;
  return DriverNameIn(Owner, Language, Iso639English, DriverName);
}

EFI_STATUS EFIAPI HostDriverBinding::GetControllerName1(EFI_COMPONENT_NAME_PROTOCOL *This,
                                                        EFI_HANDLE Controller, EFI_HANDLE Child,
                                                        CHAR8 *Language, CHAR16 **ControllerName) {
  HostDriverBinding *Owner = This == nullptr ? nullptr : reinterpret_cast<Name1Shim *>(This)->Owner;
  return ControllerNameIn(Owner, Controller, Child, Language, Iso639English, ControllerName);
}

EFI_STATUS HostDriverBinding::ReadPciClassCode(EFI_HANDLE Controller, PciClassCode &Code) {
  static constexpr EFI_GUID PciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
  VOID *Interface = nullptr;
  // Opening BY_DRIVER also tests ownership: it fails if another driver, or this one, already
  // manages the controller. Code is left untouched then.
  EFI_STATUS Status =
      Open(Controller, PciIoGuid, &Interface, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *PciIo = static_cast<EFI_PCI_IO_PROTOCOL *>(Interface);
  std::uint8_t Bytes[3] = {};
  Status = PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, PCI_CLASSCODE_OFFSET, 3, Bytes);
  // Closed before the read status is looked at, so that a probe never keeps the controller
  // claimed.
  Close(Controller, PciIoGuid, Controller);
  // Configuration space holds the programming interface first, then subclass, then base class: an
  // AHCI controller reads 01, 06, 01. If the read failed, the caller must go by the status and not
  // use Code.
  Code = {Bytes[0], Bytes[1], Bytes[2]};
  return Status;
}

EFI_STATUS HostDriverBinding::OpenPciController(EFI_HANDLE Controller, PciController &Opened) {
  static constexpr EFI_GUID PathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
  static constexpr EFI_GUID PciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
  VOID *Path = nullptr;
  // A GET_PROTOCOL open needs no close, so the later error paths have only PciIo to give back.
  EFI_STATUS Status = Open(Controller, PathGuid, &Path, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *Interface = nullptr;
  Status = Open(Controller, PciIoGuid, &Interface, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *PciIo = static_cast<EFI_PCI_IO_PROTOCOL *>(Interface);
  UINTN Segment = 0, Bus = 0, Device = 0, Function = 0;
  Status = PciIo->GetLocation(PciIo, &Segment, &Bus, &Device, &Function);
  if (EFI_ERROR(Status)) {
    // After the BY_DRIVER open, each failure must close it, or the controller stays claimed and a
    // later start fails.
    Close(Controller, PciIoGuid, Controller);
    return Status;
  }
  // Opened is written only on full success, and PciIo stays open then; the caller has to close it
  // with the same controller when it stops.
  Opened.Path = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  Opened.PciIo = PciIo;
  // PCI limits bus to 8 bits, device to 5 and function to 3, so the narrowing loses nothing.
  Opened.Location = {static_cast<std::uint32_t>(Segment), static_cast<std::uint8_t>(Bus),
                     static_cast<std::uint8_t>(Device), static_cast<std::uint8_t>(Function)};
  return EFI_SUCCESS;
}

} // namespace hostdxe::storage

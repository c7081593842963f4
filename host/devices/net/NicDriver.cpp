// SPDX-License-Identifier: MIT
#include "host/devices/net/NicDriver.h"

#include <algorithm>

#include "host/devices/net/NetworkNodes.h"
#include "host/devices/storage/StorageError.h"
#include "host/devices/storage/StorageGuids.h"
#include "uefi/Protocol/PciIo.h"

namespace hostdxe::net {

namespace {
// Binds network-class PCI controllers and publishes child handles for them: one for the MAC
// address and one for each boot method the description turns on. Supported checks the class code,
// Start opens the controller and builds the children through AddChild, and Stop takes them down
// through RemoveChild or Release. The Controllers map is the shared state: an entry means the
// controller is bound, and it owns the children whose paths and protocols are installed.
// Interfaces must therefore be uninstalled before a child is erased.
constexpr UINT32 NicDriverVersion = 0x10;
constexpr std::uint8_t NetworkBaseClass = 0x02;
constexpr EFI_GUID PciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
constexpr EFI_GUID LoadFileGuid = EFI_LOAD_FILE_PROTOCOL_GUID;
} // namespace

NicDriver::NicDriver(EFI_BOOT_SERVICES *BootServices, std::vector<NicDescription> List)
    : HostDriverBinding(BootServices, NicDriverVersion), Nics(std::move(List)) {}

const NicDescription &NicDriver::Describe(UINTN Segment, UINTN Bus, UINTN Device,
                                          UINTN Function) const {
  // The first matching entry wins. The returned reference points into this driver, so it outlives
  // the Start call that uses it.
  for (const NicDescription &Nic : Nics) {
    if (Nic.Segment == Segment && Nic.Bus == Bus && Nic.Device == Device &&
        Nic.Function == Function) {
      return Nic;
    }
  }
  return Undescribed;
}

EFI_STATUS NicDriver::Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  // Checked before the class code is read, so a bound controller is answered from the map alone.
  if (Controllers.contains(Controller)) {
    return EFI_ALREADY_STARTED;
  }
  PciClassCode Code;
  EFI_STATUS Status = ReadPciClassCode(Controller, Code);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Code.BaseClass == NetworkBaseClass ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS NicDriver::Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  if (Controllers.contains(Controller)) {
    return EFI_ALREADY_STARTED;
  }
  PciController Opened;
  EFI_STATUS Status = OpenPciController(Controller, Opened);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const NicDescription &Nic = Describe(Opened.Location.Segment, Opened.Location.Bus,
                                       Opened.Location.Device, Opened.Location.Function);
  // Creates the map entry before the children exist, so that Release can find and undo a partial
  // start.
  Bound &Entry = Controllers[Controller];
  try {
    // The boot children below extend this path, so the MAC node comes first in each of them.
    storage::DevicePathBytes Mac =
        storage::AppendNode(storage::CopyDevicePath(Opened.Path), MacNode(Nic.Mac));
    Status = AddChild(Controller, Entry, u"Ethernet Connection", Mac, nullptr, nullptr);
    struct Offer {
      bool Wanted;
      const char16_t *Name;
      const char *Kind;
      std::vector<std::uint8_t> IpNode;
      bool Http;
    };
    const Offer Offers[] = {
        {Nic.PxeIpv4, u"PXE IPv4", "pxe-ipv4", Ipv4Node(), false},
        {Nic.PxeIpv6, u"PXE IPv6", "pxe-ipv6", Ipv6Node(), false},
        {Nic.HttpIpv4, u"HTTP IPv4", "http-ipv4", Ipv4Node(), true},
        {Nic.HttpIpv6, u"HTTP IPv6", "http-ipv6", Ipv6Node(), true},
    };
    for (const Offer &Each : Offers) {
      // After a failure the remaining offers are skipped and Status keeps the first error.
      if (EFI_ERROR(Status) || !Each.Wanted) {
        continue;
      }
      storage::DevicePathBytes Path = storage::AppendNode(Mac, Each.IpNode);
      if (Each.Http) {
        // With an empty HttpUri this still adds a Uri node, made of its 4-byte header alone.
        Path = storage::AppendNode(Path, UriNode(Nic.HttpUri));
      }
      Status = AddChild(Controller, Entry, Each.Name, std::move(Path), Each.Kind, &Nic);
    }
  } catch (const storage::StorageError &Error) {
    Status = Error.Status();
  }
  if (EFI_ERROR(Status)) {
    // Removes the children made so far and closes the controller. Status still reports the
    // original error, not the result of the cleanup.
    Release(Controller);
  }
  return Status;
}

EFI_STATUS NicDriver::AddChild(EFI_HANDLE Controller, Bound &Entry, std::u16string Name,
                               storage::DevicePathBytes Path, const char *BootKind,
                               const NicDescription *Nic) {
  // The child lives on the heap because the installed interfaces point into it; moving the
  // unique_ptr into the vector leaves those addresses unchanged.
  auto Made = std::make_unique<Child>();
  Made->Name = std::move(Name);
  Made->Path = std::move(Path);
  std::vector<InterfacePair> Interfaces = {
      {&storage::DevicePathGuid, storage::AsDevicePath(Made->Path)}};
  // Nic is read only here, so it may be null when BootKind is null, as for the MAC child.
  if (BootKind != nullptr) {
    Made->Boot = std::make_unique<NetworkBootFile>(BootKind, Nic->BootImage);
    Interfaces.push_back({&LoadFileGuid, Made->Boot->Protocol()});
  }
  // Made->Handle is still null, which asks for a new handle. It has to exist before the open below
  // can name it as the child.
  EFI_STATUS Status = InstallAll(&Made->Handle, Interfaces);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *PciIo = nullptr;
  Status = Open(Controller, PciIoGuid, &PciIo, Made->Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  if (EFI_ERROR(Status)) {
    // Made is destroyed on return, so its interfaces have to go first.
    UninstallAll(Made->Handle, Interfaces);
    return Status;
  }
  Entry.Children.push_back(std::move(Made));
  return EFI_SUCCESS;
}

EFI_STATUS NicDriver::RemoveChild(EFI_HANDLE Controller, Child &Gone) {
  // The child's open on the parent is dropped first. On success the Child object still exists, and
  // the caller must erase it.
  Close(Controller, PciIoGuid, Gone.Handle);
  std::vector<InterfacePair> Interfaces = {
      {&storage::DevicePathGuid, storage::AsDevicePath(Gone.Path)}};
  if (Gone.Boot) {
    Interfaces.push_back({&LoadFileGuid, Gone.Boot->Protocol()});
  }
  EFI_STATUS Status = UninstallAll(Gone.Handle, Interfaces);
  if (EFI_ERROR(Status)) {
    VOID *PciIo = nullptr;
    // The child stays, so its link to the controller is restored.
    Open(Controller, PciIoGuid, &PciIo, Gone.Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  }
  return Status;
}

// Takes every child down, then lets go of the controller; children still
// held by another driver keep the controller bound.
EFI_STATUS NicDriver::Release(EFI_HANDLE Controller) {
  auto Found = Controllers.find(Controller);
  if (Found == Controllers.end()) {
    return EFI_NOT_STARTED;
  }
  auto &Children = Found->second.Children;
  for (auto It = Children.begin(); It != Children.end();) {
    // A child that refuses is skipped and the others are still removed, so a failed Release can
    // leave fewer children than before.
    if (EFI_ERROR(RemoveChild(Controller, **It))) {
      ++It;
    } else {
      It = Children.erase(It);
    }
  }
  if (!Children.empty()) {
    return EFI_DEVICE_ERROR;
  }
  Close(Controller, PciIoGuid, Controller);
  // Children refers into this entry and must not be used after the erase.
  Controllers.erase(Found);
  return EFI_SUCCESS;
}

EFI_STATUS NicDriver::Stop(EFI_HANDLE Controller, UINTN NumberOfChildren,
                           EFI_HANDLE *ChildHandleBuffer) {
  auto Found = Controllers.find(Controller);
  if (Found == Controllers.end()) {
    return EFI_NOT_STARTED;
  }
  // Removing children by handle leaves the controller bound, even when none remain; a call with a
  // count of zero lets it go.
  if (NumberOfChildren == 0) {
    return Release(Controller);
  }
  auto &Children = Found->second.Children;
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN Index = 0; Index < NumberOfChildren; Index++) {
    auto It = std::find_if(Children.begin(), Children.end(), [&](const auto &Each) {
      return Each->Handle == ChildHandleBuffer[Index];
    });
    // An unknown handle or a refusal makes the whole result an error, but the rest of the buffer
    // is still processed.
    if (It == Children.end() || EFI_ERROR(RemoveChild(Controller, **It))) {
      Result = EFI_DEVICE_ERROR;
      continue;
    }
    Children.erase(It);
  }
  return Result;
}

std::optional<std::u16string> NicDriver::ControllerName(EFI_HANDLE Controller,
                                                        EFI_HANDLE ChildHandle) const {
  auto Found = Controllers.find(Controller);
  if (Found == Controllers.end()) {
    return std::nullopt;
  }
  // A null child asks for the name of the controller itself.
  if (ChildHandle == nullptr) {
    return u"Network Controller";
  }
  for (const auto &Each : Found->second.Children) {
    if (Each->Handle == ChildHandle) {
      return Each->Name;
    }
  }
  return std::nullopt;
}

} // namespace hostdxe::net

// SPDX-License-Identifier: MIT
//
// The NIC driver for network controllers (PCI base class 02h). Start gives
// the controller a MAC(address,1) child and, below that address, the
// network boot children the machine lists: PXE over IPv4 and IPv6
// (…/MAC/IPv4(…) and …/MAC/IPv6(…)) and HTTP boot (the same paths ending in
// Uri(…)), each with EFI_LOAD_FILE_PROTOCOL. A controller the machine does
// not describe gets the defaults of NicDescription with no boot server.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "host/devices/net/NetworkBootFile.h"
#include "host/devices/net/NicDescription.h"
#include "host/devices/storage/HostDriverBinding.h"
#include "host/devices/storage/StorageDevicePaths.h"

namespace hostdxe::net {

class NicDriver : public storage::HostDriverBinding {
public:
  NicDriver(EFI_BOOT_SERVICES *BootServices, std::vector<NicDescription> Nics);

protected:
  EFI_STATUS Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) override;
  EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) override;
  EFI_STATUS Stop(EFI_HANDLE Controller, UINTN NumberOfChildren,
                  EFI_HANDLE *ChildHandleBuffer) override;
  const char16_t *DriverName() const override { return u"Network Interface Driver"; }
  std::optional<std::u16string> ControllerName(EFI_HANDLE Controller,
                                               EFI_HANDLE Child) const override;

private:
  struct Child {
    EFI_HANDLE Handle = nullptr;
    std::u16string Name;
    storage::DevicePathBytes Path;
    std::unique_ptr<NetworkBootFile> Boot;
  };
  struct Bound {
    std::vector<std::unique_ptr<Child>> Children;
  };
  const NicDescription &Describe(UINTN Segment, UINTN Bus, UINTN Device, UINTN Function) const;
  EFI_STATUS AddChild(EFI_HANDLE Controller, Bound &Entry, std::u16string Name,
                      storage::DevicePathBytes Path, const char *BootKind,
                      const NicDescription *Nic);
  EFI_STATUS RemoveChild(EFI_HANDLE Controller, Child &Gone);
  EFI_STATUS Release(EFI_HANDLE Controller);

  std::vector<NicDescription> Nics;
  NicDescription Undescribed;
  std::map<EFI_HANDLE, Bound> Controllers;
};

} // namespace hostdxe::net

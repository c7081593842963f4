// SPDX-License-Identifier: MIT
//
// The ISA bridge driver for PCI devices of class 06h, subclass 01h (the
// platform controller hub's LPC bridge). Start gives the bridge one child
// per legacy device the machine lists behind it, …/Pci(d,f)/Acpi(PNPxxxx,uid),
// each with EFI_SIO_PROTOCOL, as a super I/O driver would. A bridge the
// machine does not describe starts without children.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/devices/storage/HostDriverBinding.h"
#include "host/devices/storage/StorageDevicePaths.h"

namespace hostdxe::isa {

enum class IsaDeviceKind { Serial, Parallel, Floppy, Ps2Keyboard, Ps2Mouse };

struct IsaBridgeDescription {
  std::uint8_t Bus = 0;
  std::uint8_t Device = 31;
  std::uint8_t Function = 0;
  std::vector<IsaDeviceKind> Devices;
};

// The machine-file names of the kinds ("serial", "parallel", "floppy",
// "ps2-keyboard", "ps2-mouse"), in enum order.
const std::vector<std::string> &IsaDeviceKindNames();

class IsaBridgeDriver : public storage::HostDriverBinding {
public:
  IsaBridgeDriver(EFI_BOOT_SERVICES *BootServices, std::vector<IsaBridgeDescription> Bridges);

protected:
  EFI_STATUS Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) override;
  EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) override;
  EFI_STATUS Stop(EFI_HANDLE Controller, UINTN NumberOfChildren,
                  EFI_HANDLE *ChildHandleBuffer) override;
  const char16_t *DriverName() const override { return u"ISA Bridge Driver"; }
  std::optional<std::u16string> ControllerName(EFI_HANDLE Controller,
                                               EFI_HANDLE Child) const override;

private:
  struct Child {
    EFI_HANDLE Handle = nullptr;
    std::u16string Name;
    storage::DevicePathBytes Path;
  };
  EFI_STATUS AddChild(EFI_HANDLE Controller, std::vector<std::unique_ptr<Child>> &Children,
                      const storage::DevicePathBytes &BridgePath, IsaDeviceKind Kind,
                      std::uint32_t Uid);
  EFI_STATUS RemoveChild(EFI_HANDLE Controller, Child &Gone);
  const IsaBridgeDescription *Describe(const storage::PciLocation &Location) const;

  std::vector<IsaBridgeDescription> Bridges;
  std::map<EFI_HANDLE, std::vector<std::unique_ptr<Child>>> Controllers;
};

} // namespace hostdxe::isa

// SPDX-License-Identifier: MIT
//
// A PCI function for the controller drivers' tests: an EFI_PCI_IO_PROTOCOL
// that answers configuration reads (vendor, class code) and GetLocation,
// on a handle with the path PciRoot(0x0)/Pci(Device,Function).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "host/core/Platform.h"
#include "host/devices/storage/StorageDevicePaths.h"
#include "host/devices/storage/StorageGuids.h"
#include "uefi/Protocol/PciIo.h"

namespace hostdxe::testing {

// Gives controller drivers a PCI function to bind to without a bus behind it. The constructor
// fills the configuration space, installs the device path on a new handle and adds PCI I/O to that
// same handle. Calls through the protocol return to this object by the owner pointer kept next to
// the protocol structure.
class FakePciDevice {
public:
  FakePciDevice(hostdxe::Platform &Host, std::uint8_t Device, std::uint8_t Function,
                std::uint8_t BaseClass, std::uint8_t SubClass, std::uint8_t Interface)
      : DeviceNumber(Device), FunctionNumber(Function) {
    // Vendor ID 0x8086, low byte first.
    Config[0] = 0x86;
    Config[1] = 0x80;
    Config[9] = Interface;
    Config[10] = SubClass;
    Config[11] = BaseClass;
    Shim.Owner = this;
    Shim.Protocol.Pci.Read = ConfigRead;
    Shim.Protocol.GetLocation = GetLocation;
    // Node lengths are 12, 6 and 4 bytes, 22 in all. A PCI node stores the function before the
    // device.
    Path = {0x02, 0x01, 12,   0, 0xD0, 0x41,     0x03,   0x0A, 0,    0, 0,
            0,    0x01, 0x01, 6, 0,    Function, Device, 0x7F, 0xFF, 4, 0};
    Handle = Host.InstallProtocol(hostdxe::storage::DevicePathGuid,
                                  hostdxe::storage::AsDevicePath(Path));
    Host.InstallProtocol(PciIoGuid, &Shim.Protocol, Handle);
  }
  // The shim's Owner and the installed protocol pointer refer to this very object, so a copy would
  // answer for the wrong one.
  FakePciDevice(const FakePciDevice &) = delete;
  FakePciDevice &operator=(const FakePciDevice &) = delete;

  EFI_HANDLE Handle = nullptr;
  hostdxe::storage::DevicePathBytes Path;
  static constexpr EFI_GUID PciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;

private:
  struct PciShim {
    // Must stay the first member: the callbacks cast the protocol pointer to PciShim.
    EFI_PCI_IO_PROTOCOL Protocol;
    FakePciDevice *Owner;
  };
  static EFI_STATUS EFIAPI ConfigRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                      UINT32 Offset, UINTN Count, VOID *Buffer) {
    auto *Self = reinterpret_cast<PciShim *>(This)->Owner;
    // The low two bits of the width are the log2 of the element size, also for the FIFO and fill
    // widths. Width 2 with Count 3 gives 12 bytes.
    UINTN Bytes = Count * (1U << (Width & 3));
    // A read past the 256 bytes leaves Buffer untouched; four bytes at offset 252 still fit.
    if (Offset + Bytes > Self->Config.size()) {
      return EFI_UNSUPPORTED;
    }
    std::memcpy(Buffer, Self->Config.data() + Offset, Bytes);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *Segment, UINTN *Bus,
                                       UINTN *Device, UINTN *Function) {
    auto *Self = reinterpret_cast<PciShim *>(This)->Owner;
    *Segment = 0;
    *Bus = 0;
    *Device = Self->DeviceNumber;
    *Function = Self->FunctionNumber;
    return EFI_SUCCESS;
  }

  std::uint8_t DeviceNumber;
  std::uint8_t FunctionNumber;
  std::array<std::uint8_t, 256> Config{};
  PciShim Shim{};
};

} // namespace hostdxe::testing

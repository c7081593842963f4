// SPDX-License-Identifier: MIT
//
// One PCI host bridge of the machine: a handle with PciRoot(Uid) as its
// device path and an EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL whose configuration
// accesses reach the configuration spaces of the bridge's devices. Reads of
// an absent function give all ones, as the hardware does. Memory and I/O
// cycles are not modelled (EFI_UNSUPPORTED).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/devices/pci/PciConfigSpace.h"
#include "host/devices/pci/PciDescription.h"
#include "uefi/Protocol/PciRootBridgeIo.h"
#include "uefi/Uefi.h"

namespace hostdxe {

class PciRootBridge {
public:
  // Installs the handle. Throws std::runtime_error when the handle database
  // refuses it. The handle stays installed for the platform's life, so the
  // object must outlive the platform's use of it.
  PciRootBridge(EFI_BOOT_SERVICES *BootServices, PciRootBridgeDescription Description);
  PciRootBridge(const PciRootBridge &) = delete;
  PciRootBridge &operator=(const PciRootBridge &) = delete;

  EFI_HANDLE Handle() const { return BridgeHandle; }
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Protocol() { return &Instance.Protocol; }
  const PciRootBridgeDescription &Description() const { return Topology; }
  const std::vector<std::uint8_t> &DevicePath() const { return Path; }
  // The configuration space of the Index-th device of the description.
  PciConfigSpace &Config(std::size_t Index) { return *Configs[Index]; }
  // The configuration space of a function behind this bridge; nullptr when
  // no device sits there.
  PciConfigSpace *ConfigAt(std::uint8_t Bus, std::uint8_t Device, std::uint8_t Function);
  static PciRootBridge *FromProtocol(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Protocol);

private:
  struct Wrapper {
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL Protocol;
    PciRootBridge *Owner;
  };
  PciConfigSpace *Find(std::uint64_t Address) {
    return ConfigAt(static_cast<std::uint8_t>(Address >> 24),
                    static_cast<std::uint8_t>(Address >> 16),
                    static_cast<std::uint8_t>(Address >> 8));
  }
  static EFI_STATUS EFIAPI PciRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                   EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                                   UINTN Count, VOID *Buffer);
  static EFI_STATUS EFIAPI PciWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                                    UINTN Count, VOID *Buffer);

  Wrapper Instance{};
  PciRootBridgeDescription Topology;
  std::vector<std::unique_ptr<PciConfigSpace>> Configs;
  std::vector<std::uint8_t> Path;
  EFI_HANDLE BridgeHandle = nullptr;
};

// Splits a root-bridge or PCI I/O width of a configuration access into the
// access size in bytes and the configuration-space stride (0 for a FIFO
// access). False for a width out of range or a fill width, which
// configuration accesses do not take.
bool DecodePciConfigWidth(std::uint32_t Width, std::uint32_t &Bytes, std::uint32_t &Stride);

} // namespace hostdxe

// SPDX-License-Identifier: MIT
#include "host/devices/pci/PciRootBridge.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "uefi/DevicePath.h"

namespace hostdxe {
namespace {

// Publishes a host bridge on a new handle and answers its configuration cycles from one
// PciConfigSpace per described device. A call enters through the static PciRead or PciWrite, which
// decodes the width, gets from the protocol pointer back to the owning object, looks up the
// function named by the address and hands the transfer to its configuration space. The other
// protocol functions are stubs that touch no state.
const EFI_GUID RootBridgeGuid = EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID;
const EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
constexpr std::uint32_t PciRootHid = 0x0A0341D0; // PNP0A03

// Yields 16 bytes: a 12-byte ACPI node (4-byte header, then HID and UID, low byte first) and the
// 4-byte end node that closes the path.
std::vector<std::uint8_t> PciRootPath(std::uint32_t Uid) {
  std::vector<std::uint8_t> Path = {ACPI_DEVICE_PATH, ACPI_DP, 12, 0};
  for (std::uint32_t Value : {PciRootHid, Uid}) {
    for (int Index = 0; Index < 4; Index++) {
      Path.push_back(static_cast<std::uint8_t>(Value >> (8 * Index)));
    }
  }
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}

using Bridge = EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL;
using BridgeWidth = EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH;

// Memory and I/O cycles, DMA and resource configuration are not modelled.
EFI_STATUS EFIAPI NoPoll(Bridge *, BridgeWidth, UINT64, UINT64, UINT64, UINT64, UINT64 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoAccess(Bridge *, BridgeWidth, UINT64, UINTN, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoCopy(Bridge *, BridgeWidth, UINT64, UINT64, UINTN) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoMap(Bridge *, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION, VOID *, UINTN *,
                        EFI_PHYSICAL_ADDRESS *, VOID **) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoUnmap(Bridge *, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoAllocate(Bridge *, EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, VOID **, UINT64) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoFree(Bridge *, UINTN, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Flush(Bridge *) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI NoGetAttributes(Bridge *, UINT64 *, UINT64 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoSetAttributes(Bridge *, UINT64, UINT64 *, UINT64 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoConfiguration(Bridge *, VOID **) {
  return EFI_UNSUPPORTED;
}

} // namespace

// The low two bits give the size as a power of two, and bit 2 selects FIFO access. Width 2 gives 4
// bytes with stride 4; width 5 gives 2 bytes with stride 0. From 8 up the outputs are left
// untouched.
bool DecodePciConfigWidth(std::uint32_t Width, std::uint32_t &Bytes, std::uint32_t &Stride) {
  if (Width >= 8) {
    return false;
  }
  Bytes = 1u << (Width & 3);
  Stride = Width >= 4 ? 0 : Bytes;
  return true;
}

// Path is computed from Topology.Uid, so Topology must stay declared before Path in the class;
// Description has already been moved from by then.
PciRootBridge::PciRootBridge(EFI_BOOT_SERVICES *Bs, PciRootBridgeDescription Description)
    : Topology(std::move(Description)), Path(PciRootPath(Topology.Uid)) {
  // Configs runs parallel to Topology.Devices: ConfigAt finds an index in one and uses it in the
  // other, so neither may be reordered alone.
  for (const PciDeviceDescription &Device : Topology.Devices) {
    Configs.push_back(std::make_unique<PciConfigSpace>(Device));
  }
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL &P = Instance.Protocol;
  Instance.Owner = this;
  P.PollMem = NoPoll;
  P.PollIo = NoPoll;
  P.Mem = {NoAccess, NoAccess};
  P.Io = {NoAccess, NoAccess};
  P.Pci = {PciRead, PciWrite};
  P.CopyMem = NoCopy;
  P.Map = NoMap;
  P.Unmap = NoUnmap;
  P.AllocateBuffer = NoAllocate;
  P.FreeBuffer = NoFree;
  P.Flush = Flush;
  P.GetAttributes = NoGetAttributes;
  P.SetAttributes = NoSetAttributes;
  P.Configuration = NoConfiguration;
  P.SegmentNumber = Topology.Segment;

  // BridgeHandle is still null here, which makes the boot services create a handle; the second
  // install then adds to that same handle. Both interfaces point into this object, so Path must
  // not be resized afterwards.
  EFI_STATUS Status = Bs->InstallProtocolInterface(&BridgeHandle, &DevicePathGuid,
                                                   EFI_NATIVE_INTERFACE, Path.data());
  if (!EFI_ERROR(Status)) {
    Status = Bs->InstallProtocolInterface(&BridgeHandle, &RootBridgeGuid, EFI_NATIVE_INTERFACE,
                                          &Instance.Protocol);
    P.ParentHandle = BridgeHandle;
  }
  if (EFI_ERROR(Status)) {
    throw std::runtime_error("PciRoot(" + std::to_string(Topology.Uid) +
                             "): installing the root bridge failed");
  }
}

// The cast works because Protocol is the first member of Wrapper and so shares its address.
// Putting a field ahead of it would break every configuration access.
PciRootBridge *PciRootBridge::FromProtocol(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Protocol) {
  return reinterpret_cast<Wrapper *>(Protocol)->Owner;
}

// Linear search; if two descriptions name the same location, the first one answers.
PciConfigSpace *PciRootBridge::ConfigAt(std::uint8_t Bus, std::uint8_t Device,
                                        std::uint8_t Function) {
  for (std::size_t Index = 0; Index < Topology.Devices.size(); Index++) {
    const PciDeviceDescription &Each = Topology.Devices[Index];
    if (Each.Bus == Bus && Each.Device == Device && Each.Function == Function) {
      return Configs[Index].get();
    }
  }
  return nullptr;
}

EFI_STATUS EFIAPI PciRootBridge::PciRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                         EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                         UINT64 Address, UINTN Count, VOID *Buffer) {
  std::uint32_t Bytes = 0, Stride = 0;
  if (!DecodePciConfigWidth(Width, Bytes, Stride) || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The address holds the register in bits 0-7, function in 8-15, device in 16-23 and bus in
  // 24-31; a non-zero upper half replaces the low register byte. For example, 0x001F0510 is bus 0,
  // device 31, function 5, register 0x10.
  const std::uint64_t Register = (Address >> 32) != 0 ? (Address >> 32) : (Address & 0xFF);
  PciConfigSpace *Config = FromProtocol(This)->Find(Address);
  if (Config == nullptr) {
    // Bounding Count first keeps Count * Bytes from overflowing. Stride plays no part in the fill,
    // since a FIFO access repeats the register but still advances through the buffer.
    if (Count > PciConfigSpace::Size) {
      return EFI_UNSUPPORTED;
    }
    std::memset(Buffer, 0xFF, Count * Bytes);
    return EFI_SUCCESS;
  }
  return Config->Read(Bytes, Register, Count, Stride, Buffer);
}

EFI_STATUS EFIAPI PciRootBridge::PciWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                          EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                          UINT64 Address, UINTN Count, VOID *Buffer) {
  std::uint32_t Bytes = 0, Stride = 0;
  if (!DecodePciConfigWidth(Width, Bytes, Stride) || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const std::uint64_t Register = (Address >> 32) != 0 ? (Address >> 32) : (Address & 0xFF);
  PciConfigSpace *Config = FromProtocol(This)->Find(Address);
  // A write to an absent function is dropped and reported as success, whatever its register or
  // count.
  if (Config == nullptr) {
    return EFI_SUCCESS;
  }
  return Config->Write(Bytes, Register, Count, Stride, Buffer);
}

} // namespace hostdxe

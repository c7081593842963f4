// SPDX-License-Identifier: MIT
//
// The PCI bus driver: a driver-binding driver that manages the machine's
// root bridges and makes one child per device behind each, with the path
// PciRoot(n)/Pci(Device, Function) and an EFI_PCI_IO_PROTOCOL over the
// device's configuration space (attributes with the machine's embedded-
// device and embedded-ROM bits, location, option ROM). Every EFI image of a
// device's option ROM is loaded (its path Pci(...)/Offset(...) or
// Pci(...)/MemoryMapped(...)) and started when the child is made, as a PCI
// bus driver does, so the image services and their security checks see it.
// A device with ROM images also gets EFI_LOAD_FILE2_PROTOCOL, through which
// LoadImage reads an image again by its path alone (a deferred ROM image is
// loaded that way after the end of DXE).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/devices/pci/PciOptionRom.h"
#include "host/devices/pci/PciRootBridge.h"
#include "uefi/Protocol/DriverBinding.h"
#include "uefi/Protocol/LoadFile.h"
#include "uefi/Protocol/PciIo.h"
#include "uefi/Uefi.h"

namespace hostdxe {

class PciBusDriver {
public:
  static constexpr UINT32 Version = 0x10;

  // Installs the driver binding on a new handle. Bridges are the root
  // bridges this driver manages (not owned); ParentImage is the image that
  // option-ROM images are loaded under. Throws std::runtime_error when the
  // binding cannot be installed. Destroying the driver leaves the handle
  // database alone (during teardown the drivers above the children may be
  // gone already): disconnect the root bridges first when the platform
  // lives on.
  PciBusDriver(EFI_SYSTEM_TABLE *System, std::vector<PciRootBridge *> Bridges,
               EFI_HANDLE ParentImage);
  ~PciBusDriver();
  PciBusDriver(const PciBusDriver &) = delete;
  PciBusDriver &operator=(const PciBusDriver &) = delete;

  EFI_HANDLE DriverHandle() const { return Binding.Protocol.DriverBindingHandle; }
  std::size_t ChildCount() const { return Children.size(); }
  // The image handles of the option-ROM images started so far.
  const std::vector<EFI_HANDLE> &RomImages() const { return StartedRomImages; }

private:
  struct BindingWrapper {
    EFI_DRIVER_BINDING_PROTOCOL Protocol;
    PciBusDriver *Owner;
  };
  struct Child;
  struct IoWrapper {
    EFI_PCI_IO_PROTOCOL Protocol;
    Child *Owner;
  };
  struct LoadFileWrapper {
    EFI_LOAD_FILE2_PROTOCOL Protocol;
    Child *Owner;
  };
  struct Child {
    IoWrapper Io{};
    LoadFileWrapper RomFiles{};
    PciBusDriver *Owner = nullptr;
    PciRootBridge *Bridge = nullptr;
    std::size_t Index = 0;
    EFI_HANDLE Controller = nullptr;
    EFI_HANDLE Handle = nullptr;
    std::vector<std::uint8_t> Path;
    std::uint64_t Attributes = 0;
    PciRomLayout Rom;
    // The node below the device's path that names each ROM image.
    std::vector<std::vector<std::uint8_t>> RomNodes;
    const PciDeviceDescription &Device() const { return Bridge->Description().Devices[Index]; }
  };

  EFI_STATUS Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining);
  EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining);
  EFI_STATUS Stop(EFI_HANDLE Controller, UINTN NumberOfChildren, EFI_HANDLE *Handles);
  PciRootBridge *BridgeOf(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Protocol) const;
  EFI_STATUS MakeChild(EFI_HANDLE Controller, PciRootBridge &Bridge, std::size_t Index);
  void StartRomImages(Child &Made);
  bool MayRunRomDrivers(const Child &Made) const;
  EFI_STATUS DestroyChild(EFI_HANDLE Controller, EFI_HANDLE ChildHandle);

  static EFI_STATUS EFIAPI SupportedShim(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                         EFI_DEVICE_PATH_PROTOCOL *Remaining);
  static EFI_STATUS EFIAPI StartShim(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL *Remaining);
  static EFI_STATUS EFIAPI StopShim(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                    UINTN NumberOfChildren, EFI_HANDLE *Handles);

  // EFI_PCI_IO_PROTOCOL members.
  static Child &Of(EFI_PCI_IO_PROTOCOL *This) {
    return *reinterpret_cast<IoWrapper *>(This)->Owner;
  }
  static EFI_STATUS EFIAPI ConfigRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                      UINT32 Offset, UINTN Count, VOID *Buffer);
  static EFI_STATUS EFIAPI ConfigWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                       UINT32 Offset, UINTN Count, VOID *Buffer);
  static EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *Segment, UINTN *Bus,
                                       UINTN *Device, UINTN *Function);
  static EFI_STATUS EFIAPI AttributesOp(EFI_PCI_IO_PROTOCOL *This,
                                        EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                                        UINT64 Attributes, UINT64 *Result);
  static EFI_STATUS EFIAPI Map(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_OPERATION Operation,
                               VOID *HostAddress, UINTN *NumberOfBytes,
                               EFI_PHYSICAL_ADDRESS *DeviceAddress, VOID **Mapping);
  static EFI_STATUS EFIAPI Unmap(EFI_PCI_IO_PROTOCOL *This, VOID *Mapping);
  static EFI_STATUS EFIAPI AllocateBuffer(EFI_PCI_IO_PROTOCOL *This, EFI_ALLOCATE_TYPE Type,
                                          EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                          VOID **HostAddress, UINT64 Attributes);
  static EFI_STATUS EFIAPI FreeBuffer(EFI_PCI_IO_PROTOCOL *This, UINTN Pages, VOID *HostAddress);
  static EFI_STATUS EFIAPI LoadRomImage(EFI_LOAD_FILE2_PROTOCOL *This,
                                        EFI_DEVICE_PATH_PROTOCOL *FilePath, BOOLEAN BootPolicy,
                                        UINTN *BufferSize, VOID *Buffer);

  EFI_SYSTEM_TABLE *System;
  std::vector<PciRootBridge *> Bridges;
  EFI_HANDLE ParentImage;
  BindingWrapper Binding{};
  std::vector<std::unique_ptr<Child>> Children;
  std::vector<EFI_HANDLE> StartedRomImages;
};

// The attribute bits every modelled device supports, beyond its fixed
// embedded-device and embedded-ROM bits.
inline constexpr std::uint64_t PciSupportedAttributes =
    EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER |
    EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE;

} // namespace hostdxe

// SPDX-License-Identifier: MIT
//
// The NVMe controller driver (class 01h/08h/02h). Each namespace becomes an
// NVMe(nsid,eui) child with Block I/O; the controller handle gets an
// EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL that answers the admin Identify
// command (controller data with the machine's serial number at byte 4,
// namespace data with size, block size and EUI-64) and I/O-queue reads and
// writes of a namespace's blocks.
#pragma once

#include "host/devices/storage/DiskControllerDriver.h"
#include "uefi/Protocol/NvmExpressPassThru.h"

namespace hostdxe::storage {

class NvmePassThruInterface {
public:
  NvmePassThruInterface(const StorageControllerDescription &Controller,
                        EFI_BOOT_SERVICES *BootServices);
  NvmePassThruInterface(const NvmePassThruInterface &) = delete;
  NvmePassThruInterface &operator=(const NvmePassThruInterface &) = delete;
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *Protocol() { return &Shim.Protocol; }

private:
  struct PassThruShim {
    EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL Protocol;
    NvmePassThruInterface *Owner;
  };
  const AttachedDrive *FindNamespace(UINT32 NamespaceId) const;
  EFI_STATUS Identify(UINT32 NamespaceId, EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET &Packet) const;
  EFI_STATUS Transfer(UINT32 NamespaceId, EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET &Packet) const;

  static EFI_STATUS EFIAPI PassThru(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 NamespaceId,
                                    EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET *Packet,
                                    EFI_EVENT Event);
  static EFI_STATUS EFIAPI GetNextNamespace(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This,
                                            UINT32 *NamespaceId);
  static EFI_STATUS EFIAPI BuildDevicePath(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This,
                                           UINT32 NamespaceId,
                                           EFI_DEVICE_PATH_PROTOCOL **DevicePath);
  static EFI_STATUS EFIAPI GetNamespace(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This,
                                        EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINT32 *NamespaceId);

  const StorageControllerDescription &Controller;
  EFI_BOOT_SERVICES *Bs;
  EFI_NVM_EXPRESS_PASS_THRU_MODE Mode{};
  PassThruShim Shim{};
};

class NvmeDriver : public DiskControllerDriver {
public:
  NvmeDriver(EFI_BOOT_SERVICES *BootServices, const StorageControllers &MachineControllers);

protected:
  const char16_t *DriverName() const override { return u"NVM Express Driver"; }
  std::u16string ControllerTitle(const StorageControllerDescription *Controller) const override;
  bool ClassMatches(std::uint8_t BaseClass, std::uint8_t SubClass,
                    std::uint8_t Interface) const override;
  std::vector<std::uint8_t> DriveNode(const AttachedDrive &Drive) const override;
  void AddControllerInterfaces(ControllerExtras &Extras,
                               const StorageControllerDescription &Controller,
                               const DevicePathBytes &ControllerPath) override;
};

} // namespace hostdxe::storage

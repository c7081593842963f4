// SPDX-License-Identifier: MIT
#include "host/devices/storage/DiskInfoInterface.h"

#include <cstring>

#include "host/devices/storage/AtaIdentify.h"

namespace hostdxe::storage {

// Answers EFI_DISK_INFO_PROTOCOL for one attached ATA drive from data fixed at construction. The
// constructor builds the IDENTIFY block, derives the channel and device numbers and fills the
// protocol table. The static entry points check their pointers and then, where they need the
// object, reach it through the Owner stored beside the table.
DiskInfoInterface::DiskInfoInterface(ControllerKind Kind, const AttachedDrive &Drive)
    : IdentifyData(BuildAtaIdentify(Drive)) {
  bool Ide = Kind == ControllerKind::Ide;
  // An IDE channel carries two drives, so port 3 becomes channel 1, device 1; on AHCI port 3 stays
  // channel 3 with device 0.
  Channel = Ide ? Drive.Port / 2U : Drive.Port;
  Device = Ide ? Drive.Port % 2U : 0;
  Shim.Owner = this;
  Shim.Protocol.Interface = Ide ? EFI_GUID(EFI_DISK_INFO_IDE_INTERFACE_GUID)
                                : EFI_GUID(EFI_DISK_INFO_AHCI_INTERFACE_GUID);
  Shim.Protocol.Inquiry = Inquiry;
  Shim.Protocol.Identify = Identify;
  Shim.Protocol.SenseData = SenseData;
  Shim.Protocol.WhichIde = WhichIde;
}

EFI_STATUS EFIAPI DiskInfoInterface::Inquiry(EFI_DISK_INFO_PROTOCOL *This, VOID *, UINT32 *Size) {
  // ATA drives answer IDENTIFY, not the SCSI INQUIRY.
  return This == nullptr || Size == nullptr ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI DiskInfoInterface::Identify(EFI_DISK_INFO_PROTOCOL *This, VOID *Data,
                                              UINT32 *Size) {
  if (This == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The cast holds only while Protocol stays the first member of DiskInfoShim, so that both share
  // one address.
  auto *Self = reinterpret_cast<DiskInfoShim *>(This)->Owner;
  // A null Data counts as too small a buffer, so a caller can ask for the size first.
  if (*Size < Self->IdentifyData.size() || Data == nullptr) {
    *Size = static_cast<UINT32>(Self->IdentifyData.size());
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Data, Self->IdentifyData.data(), Self->IdentifyData.size());
  *Size = static_cast<UINT32>(Self->IdentifyData.size());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DiskInfoInterface::SenseData(EFI_DISK_INFO_PROTOCOL *This, VOID *, UINT32 *Size,
                                               UINT8 *Number) {
  return This == nullptr || Size == nullptr || Number == nullptr ? EFI_INVALID_PARAMETER
                                                                 : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI DiskInfoInterface::WhichIde(EFI_DISK_INFO_PROTOCOL *This, UINT32 *Channel,
                                              UINT32 *Device) {
  if (This == nullptr || Channel == nullptr || Device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Self = reinterpret_cast<DiskInfoShim *>(This)->Owner;
  *Channel = Self->Channel;
  *Device = Self->Device;
  return EFI_SUCCESS;
}

} // namespace hostdxe::storage

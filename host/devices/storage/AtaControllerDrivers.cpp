// SPDX-License-Identifier: MIT
#include "host/devices/storage/AtaControllerDrivers.h"

#include "host/devices/storage/DiskInfoInterface.h"
#include "host/devices/storage/StorageGuids.h"

namespace hostdxe::storage {

namespace {

// Specialises the shared disk controller driver for three kinds of ATA controller. The base class
// is given a controller kind and version, and the overrides here decide which PCI class matches,
// which device path node a drive gets and which extra interface its child carries. RaidDriver
// builds on AhciDriver and replaces the class match, while its Start and Stop wrap the base
// versions to take and drop one more open on the controller.
constexpr UINT32 AtaDriverVersion = 0x30;
constexpr std::uint8_t MassStorageClass = 0x01;
constexpr std::uint8_t IdeSubClass = 0x01;
constexpr std::uint8_t SataSubClass = 0x06;
constexpr std::uint8_t RaidSubClass = 0x04;
constexpr std::uint8_t AhciInterface = 0x01;
constexpr std::uint16_t NoPortMultiplier = 0xFFFF;
constexpr EFI_GUID DiskInfoGuid = EFI_DISK_INFO_PROTOCOL_GUID;

// Pair receives a raw pointer obtained from Info, so Info goes into Objects to share ownership.
// The interface must not be used after that list lets go of it.
void AddDiskInfo(ControllerKind Kind, std::pair<const EFI_GUID *, VOID *> &Pair,
                 std::vector<std::shared_ptr<void>> &Objects, const AttachedDrive &Drive) {
  auto Info = std::make_shared<DiskInfoInterface>(Kind, Drive);
  Pair = {&DiskInfoGuid, Info->Protocol()};
  Objects.push_back(std::move(Info));
}

} // namespace

AhciDriver::AhciDriver(EFI_BOOT_SERVICES *BootServices,
                       const StorageControllers &MachineControllers)
    : AhciDriver(BootServices, MachineControllers, ControllerKind::Ahci) {}

// Passes the kind through to the base class, so a derived driver can serve another kind of
// controller and still inherit the SATA node and interfaces.
AhciDriver::AhciDriver(EFI_BOOT_SERVICES *BootServices,
                       const StorageControllers &MachineControllers, ControllerKind SataKind)
    : DiskControllerDriver(BootServices, MachineControllers, SataKind, AtaDriverVersion) {}

bool AhciDriver::ClassMatches(std::uint8_t BaseClass, std::uint8_t SubClass,
                              std::uint8_t Interface) const {
  // The interface byte must match too, so a SATA controller with another programming interface is
  // not claimed. The IDE and RAID matches ignore that byte.
  return BaseClass == MassStorageClass && SubClass == SataSubClass && Interface == AhciInterface;
}

std::vector<std::uint8_t> AhciDriver::DriveNode(const AttachedDrive &Drive) const {
  // In a SATA device path node, 0xFFFF means the drive is attached directly rather than through a
  // port multiplier; the last value is the logical unit.
  return SataNode(Drive.Port, NoPortMultiplier, 0);
}

void AhciDriver::AddDriveInterfaces(DriveChild &Child, const AttachedDrive &Drive) {
  std::pair<const EFI_GUID *, VOID *> Pair;
  // The kind is fixed here, so drives under RaidDriver, which inherits this method, also report
  // AHCI disk information.
  AddDiskInfo(ControllerKind::Ahci, Pair, Child.Objects, Drive);
  Child.Interfaces.push_back(Pair);
}

IdeDriver::IdeDriver(EFI_BOOT_SERVICES *BootServices, const StorageControllers &MachineControllers)
    : DiskControllerDriver(BootServices, MachineControllers, ControllerKind::Ide,
                           AtaDriverVersion) {}

bool IdeDriver::ClassMatches(std::uint8_t BaseClass, std::uint8_t SubClass, std::uint8_t) const {
  return BaseClass == MassStorageClass && SubClass == IdeSubClass;
}

std::vector<std::uint8_t> IdeDriver::DriveNode(const AttachedDrive &Drive) const {
  // Two drives share a channel: port 0 is the first channel's first device, and port 3 gives 3 / 2
  // = 1 and 3 % 2 = 1, the second channel's second device.
  return AtapiNode(Drive.Port / 2 != 0, Drive.Port % 2 != 0, 0);
}

void IdeDriver::AddDriveInterfaces(DriveChild &Child, const AttachedDrive &Drive) {
  std::pair<const EFI_GUID *, VOID *> Pair;
  AddDiskInfo(ControllerKind::Ide, Pair, Child.Objects, Drive);
  Child.Interfaces.push_back(Pair);
}

RaidDriver::RaidDriver(EFI_BOOT_SERVICES *BootServices,
                       const StorageControllers &MachineControllers)
    : AhciDriver(BootServices, MachineControllers, ControllerKind::Raid) {}

bool RaidDriver::ClassMatches(std::uint8_t BaseClass, std::uint8_t SubClass, std::uint8_t) const {
  return BaseClass == MassStorageClass && SubClass == RaidSubClass;
}

EFI_STATUS RaidDriver::Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  if (!Managed.contains(Controller)) {
    return AhciDriver::Supported(Controller, Remaining);
  }
  // Managed already: supported only once the hold is gone.
  VOID *Path = nullptr;
  EFI_STATUS Status =
      Open(Controller, DevicePathGuid, &Path, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (!EFI_ERROR(Status)) {
    Close(Controller, DevicePathGuid, Controller);
  }
  return Status;
}

EFI_STATUS RaidDriver::Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  VOID *Path = nullptr;
  if (Managed.contains(Controller)) {
    // Its drives are there already; the binding is the hold taken back.
    return Open(Controller, DevicePathGuid, &Path, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  }
  EFI_STATUS Status = DiskControllerDriver::Start(Controller, Remaining);
  if (!EFI_ERROR(Status)) {
    Managed.insert(Controller);
    Open(Controller, DevicePathGuid, &Path, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  }
  return Status;
}

EFI_STATUS RaidDriver::Stop(EFI_HANDLE Controller, UINTN NumberOfChildren,
                            EFI_HANDLE *ChildHandleBuffer) {
  EFI_STATUS Status = DiskControllerDriver::Stop(Controller, NumberOfChildren, ChildHandleBuffer);
  if (!EFI_ERROR(Status) && NumberOfChildren == 0) {
    // The hold may already be gone: the platform can detach it.
    Close(Controller, DevicePathGuid, Controller);
    Managed.erase(Controller);
  }
  return Status;
}

} // namespace hostdxe::storage

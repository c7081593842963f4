// SPDX-License-Identifier: MIT
#include "host/devices/storage/DiskControllerDriver.h"

#include <algorithm>

#include "host/devices/storage/StorageError.h"
#include "host/devices/storage/StorageGuids.h"

namespace hostdxe::storage {

namespace {

// Binds a PCI disk controller under the UEFI driver model: Supported compares the class code,
// Start opens the controller and makes a child handle for each attached drive, and Stop takes the
// children down before the controller is released. The Controllers map holds the state of each
// started controller, including the interfaces added to it and its children. Each child also holds
// the controller's PCI I/O protocol open, which records the parent-child link; Stop closes that
// link before it uninstalls the child.
constexpr EFI_GUID PciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;

} // namespace

DiskControllerDriver::DiskControllerDriver(EFI_BOOT_SERVICES *BootServices,
                                           const StorageControllers &MachineControllers,
                                           ControllerKind ControllerType, UINT32 Version)
    : HostDriverBinding(BootServices, Version), Machine(MachineControllers), Kind(ControllerType) {}

EFI_STATUS DiskControllerDriver::Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  PciClassCode Code;
  EFI_STATUS Status = ReadPciClassCode(Controller, Code);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return ClassMatches(Code.BaseClass, Code.SubClass, Code.Interface) ? EFI_SUCCESS
                                                                     : EFI_UNSUPPORTED;
}

EFI_STATUS DiskControllerDriver::Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  if (Controllers.contains(Controller)) {
    return EFI_ALREADY_STARTED;
  }
  PciController Opened;
  EFI_STATUS Status = OpenPciController(Controller, Opened);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The entry is made only once the open has succeeded. From here on a failure goes through
  // ReleaseController, which drops the entry and closes the controller again.
  Bound &Entry = Controllers[Controller];
  const StorageControllerDescription *Description = Machine.Find(Opened.Location, Kind);
  Entry.Description = Description;
  if (Description == nullptr) {
    // A controller of the right class without drives: bound, no children.
    return EFI_SUCCESS;
  }
  try {
    DevicePathBytes ControllerPath = CopyDevicePath(Opened.Path);
    AddControllerInterfaces(Entry.Extras, *Description, ControllerPath);
    EFI_HANDLE Handle = Controller;
    Status = InstallAll(&Handle, Entry.Extras.Interfaces);
    if (EFI_ERROR(Status)) {
      // ReleaseController uninstalls whatever Extras still lists, so the list is emptied first to
      // keep it from uninstalling interfaces whose installation failed.
      Entry.Extras.Interfaces.clear();
      ReleaseController(Controller);
      return Status;
    }
    for (const AttachedDrive &Drive : Description->Drives) {
      AddDrive(Controller, Entry, ControllerPath, Drive);
    }
  } catch (const StorageError &Error) {
    ReleaseController(Controller);
    return Error.Status();
  }
  return EFI_SUCCESS;
}

EFI_STATUS DiskControllerDriver::AddDrive(EFI_HANDLE Controller, Bound &Entry,
                                          const DevicePathBytes &ControllerPath,
                                          const AttachedDrive &Drive) {
  // The installed interfaces point into the child's path bytes and Block I/O object. Holding the
  // child by unique_ptr keeps its address fixed while the Children list grows or shrinks.
  auto Child = std::make_unique<DriveChild>();
  Child->Drive = &Drive;
  Child->Path = AppendNode(ControllerPath, DriveNode(Drive));
  Child->Interfaces.push_back({&DevicePathGuid, AsDevicePath(Child->Path)});
  if (GivesBlockIo()) {
    // ATAPI drives count as removable whatever their own flag says. A drive with no Disk still
    // gets Block I/O, which answers transfers with EFI_NO_MEDIA.
    BlockIoOptions Options{Drive.Removable || Drive.Atapi, false, 0};
    Child->Io = std::make_unique<BlockIoInterface>(Drive.Disk, Options, Bs);
    Child->Interfaces.push_back({&BlockIoGuid, Child->Io->BlockIo()});
    Child->Interfaces.push_back({&BlockIo2Guid, Child->Io->BlockIo2()});
  }
  AddDriveInterfaces(*Child, Drive);
  EFI_STATUS Status = InstallAll(&Child->Handle, Child->Interfaces);
  if (EFI_ERROR(Status)) {
    DriveRemoved(*Child);
    return Status;
  }
  VOID *PciIo = nullptr;
  // This open names the child's handle, so it can only follow the installation; if it fails, the
  // interfaces must come off before Child is destroyed on return.
  Status =
      Open(Controller, PciIoGuid, &PciIo, Child->Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  if (EFI_ERROR(Status)) {
    UninstallAll(Child->Handle, Child->Interfaces);
    DriveRemoved(*Child);
    return Status;
  }
  Entry.Children.push_back(std::move(Child));
  return EFI_SUCCESS;
}

std::optional<std::u16string> DiskControllerDriver::ControllerName(EFI_HANDLE Controller,
                                                                   EFI_HANDLE Child) const {
  auto Found = Controllers.find(Controller);
  if (Found == Controllers.end()) {
    return std::nullopt;
  }
  if (Child == nullptr) {
    return ControllerTitle(Found->second.Description);
  }
  for (const auto &Item : Found->second.Children) {
    if (Item->Handle == Child) {
      // Each char of Model is widened on its own, which suits plain ASCII text.
      return std::u16string(Item->Drive->Model.begin(), Item->Drive->Model.end());
    }
  }
  return std::nullopt;
}

void DiskControllerDriver::ReleaseController(EFI_HANDLE Controller) {
  auto Found = Controllers.find(Controller);
  if (Found != Controllers.end()) {
    // The entry owns the objects behind these interfaces, so they are uninstalled before it is
    // erased.
    UninstallAll(Controller, Found->second.Extras.Interfaces);
    Controllers.erase(Found);
  }
  Close(Controller, PciIoGuid, Controller);
}

EFI_STATUS DiskControllerDriver::Stop(EFI_HANDLE Controller, UINTN NumberOfChildren,
                                      EFI_HANDLE *ChildHandleBuffer) {
  auto Found = Controllers.find(Controller);
  if (Found == Controllers.end()) {
    return EFI_DEVICE_ERROR;
  }
  auto &Children = Found->second.Children;
  if (NumberOfChildren == 0) {
    // Children are stopped first and the controller in a later call with a count of zero. Refusing
    // while some remain keeps a live child from losing its controller.
    if (!Children.empty()) {
      return EFI_DEVICE_ERROR;
    }
    ReleaseController(Controller);
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Index = 0; Index < NumberOfChildren; Index++) {
    auto Match = std::find_if(Children.begin(), Children.end(), [&](const auto &Child) {
      return Child->Handle == ChildHandleBuffer[Index];
    });
    // A handle that is not one of this controller's children is skipped without an error.
    if (Match == Children.end()) {
      continue;
    }
    DriveChild &Child = **Match;
    // Closed before the uninstall, because the child's handle ceases to exist once its last
    // interface is gone.
    Close(Controller, PciIoGuid, Child.Handle);
    if (EFI_ERROR(UninstallAll(Child.Handle, Child.Interfaces))) {
      // Someone still holds the child; it stays connected to the controller.
      VOID *PciIo = nullptr;
      Open(Controller, PciIoGuid, &PciIo, Child.Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      // One child that cannot be removed makes the whole call fail, but the remaining handles are
      // still processed.
      Status = EFI_DEVICE_ERROR;
      continue;
    }
    // Child refers to the object that the erase destroys, so this call has to come first.
    DriveRemoved(Child);
    Children.erase(Match);
  }
  return Status;
}

} // namespace hostdxe::storage

// SPDX-License-Identifier: MIT
#include "host/image/DriverModel.h"

#include <algorithm>
#include <cstdio>

#include "host/image/DevicePathBytes.h"
#include "host/image/TraceText.h"
#include "uefi/DevicePath.h"
#include "uefi/Protocol/DriverBinding.h"
#include "uefi/Protocol/Security.h"

namespace hostdxe {
namespace {

// Connects drivers to controllers and disconnects them, working from what the handle database
// reports at the time of the call. A connection passes the handle checks and the security policy,
// then offers the controller to the driver bindings in order, and may go on to the children. A
// disconnection finds the managing drivers and their children in the open-protocol records and
// calls Stop on them. The helpers copy database buffers into vectors before drivers are called,
// because Start and Stop may change the database during a walk.
const EFI_GUID DriverBindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID;
const EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
const EFI_GUID Security2Guid = EFI_SECURITY2_ARCH_PROTOCOL_GUID;

// An information entry does not say which protocol it belongs to, so the GUID is kept beside it;
// CloseProtocolsOpenedBy needs both to close the opening.
struct OpenRecord {
  EFI_GUID Protocol;
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY Entry;
};

// Every open-protocol record of every protocol on Handle. The buffers the
// handle database returns are copied and freed at once.
std::vector<OpenRecord> OpenRecordsOf(EFI_BOOT_SERVICES *Bs, EFI_HANDLE Handle) {
  std::vector<OpenRecord> Records;
  EFI_GUID **Protocols = nullptr;
  UINTN ProtocolCount = 0;
  if (EFI_ERROR(Bs->ProtocolsPerHandle(Handle, &Protocols, &ProtocolCount))) {
    return Records;
  }
  for (UINTN Index = 0; Index < ProtocolCount; Index++) {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
    UINTN EntryCount = 0;
    if (EFI_ERROR(Bs->OpenProtocolInformation(Handle, Protocols[Index], &Entries, &EntryCount))) {
      // A protocol whose records cannot be read is left out; the others on the handle still count.
      continue;
    }
    for (UINTN Entry = 0; Entry < EntryCount; Entry++) {
      // The GUID is copied by value, so the record does not depend on the pointer array freed
      // below.
      Records.push_back({*Protocols[Index], Entries[Entry]});
    }
    if (Entries != nullptr) {
      Bs->FreePool(Entries);
    }
  }
  Bs->FreePool(Protocols);
  return Records;
}

// Keeps the order of first sight. A driver often opens several protocols of one controller, and
// without this DisconnectController would stop it once for each opening.
void AddOnce(std::vector<EFI_HANDLE> &Handles, EFI_HANDLE Handle) {
  if (std::find(Handles.begin(), Handles.end(), Handle) == Handles.end()) {
    Handles.push_back(Handle);
  }
}

struct Binding {
  EFI_HANDLE Handle;
  EFI_DRIVER_BINDING_PROTOCOL *Protocol;
};

std::vector<Binding> AllDriverBindings(EFI_BOOT_SERVICES *Bs) {
  std::vector<Binding> Bindings;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(
          Bs->LocateHandleBuffer(ByProtocol, &DriverBindingGuid, nullptr, &Count, &Handles))) {
    return Bindings;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    VOID *Interface = nullptr;
    // A handle that no longer yields the protocol is skipped, so each Binding holds a non-null
    // pointer.
    if (!EFI_ERROR(Bs->HandleProtocol(Handles[Index], &DriverBindingGuid, &Interface)) &&
        Interface != nullptr) {
      Bindings.push_back({Handles[Index], static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(Interface)});
    }
  }
  Bs->FreePool(Handles);
  return Bindings;
}

// The UEFI order: bindings of the images the caller named first, in the
// caller's order, then all others by descending Version (ties keep the
// handle database's order).
std::vector<Binding> OrderedBindings(EFI_BOOT_SERVICES *Bs, EFI_HANDLE *DriverImageHandle) {
  std::vector<Binding> All = AllDriverBindings(Bs);
  std::vector<Binding> Ordered;
  // Bindings are told apart by protocol pointer, so one that the caller names twice, by image and
  // by binding handle, is still listed once.
  auto Taken = [&Ordered](const Binding &Candidate) {
    return std::any_of(Ordered.begin(), Ordered.end(),
                       [&](const Binding &B) { return B.Protocol == Candidate.Protocol; });
  };
  if (DriverImageHandle != nullptr) {
    // The caller's list has no count; it must end with a null handle.
    for (EFI_HANDLE *Image = DriverImageHandle; *Image != nullptr; Image++) {
      for (const Binding &Candidate : All) {
        // An entry may name either the driver's image or the handle that carries its binding. One
        // image can have several bindings, and all of them are taken.
        if ((Candidate.Protocol->ImageHandle == *Image || Candidate.Handle == *Image) &&
            !Taken(Candidate)) {
          Ordered.push_back(Candidate);
        }
      }
    }
  }
  // The named bindings are already copied to Ordered, so sorting All does not disturb them. If the
  // caller names a driver of version 0x10 and others have 0x20 and 0x30, the result is 0x10, 0x30,
  // 0x20.
  std::stable_sort(All.begin(), All.end(), [](const Binding &A, const Binding &B) {
    return A.Protocol->Version > B.Protocol->Version;
  });
  for (const Binding &Candidate : All) {
    if (!Taken(Candidate)) {
      Ordered.push_back(Candidate);
    }
  }
  return Ordered;
}

} // namespace

// Validity is tested by asking the database for the handle's protocols: only the status matters,
// and the list is freed unread.
bool IsValidHandle(EFI_BOOT_SERVICES *Bs, EFI_HANDLE Handle) {
  if (Handle == nullptr) {
    return false;
  }
  EFI_GUID **Protocols = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(Bs->ProtocolsPerHandle(Handle, &Protocols, &Count))) {
    return false;
  }
  if (Protocols != nullptr) {
    Bs->FreePool(Protocols);
  }
  return true;
}

std::vector<EFI_HANDLE> ChildrenOf(EFI_BOOT_SERVICES *Bs, EFI_HANDLE Controller, EFI_HANDLE Agent) {
  std::vector<EFI_HANDLE> Children;
  for (const OpenRecord &Record : OpenRecordsOf(Bs, Controller)) {
    // Attributes is a bit mask, so the flag is tested with an AND. In such a record
    // ControllerHandle is the child and AgentHandle the driver that made it.
    if ((Record.Entry.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0 &&
        (Agent == nullptr || Record.Entry.AgentHandle == Agent)) {
      AddOnce(Children, Record.Entry.ControllerHandle);
    }
  }
  return Children;
}

std::vector<EFI_HANDLE> DriversManaging(EFI_BOOT_SERVICES *Bs, EFI_HANDLE Controller) {
  std::vector<EFI_HANDLE> Drivers;
  for (const OpenRecord &Record : OpenRecordsOf(Bs, Controller)) {
    if ((Record.Entry.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
      AddOnce(Drivers, Record.Entry.AgentHandle);
    }
  }
  return Drivers;
}

void CloseProtocolsOpenedBy(EFI_BOOT_SERVICES *Bs, EFI_HANDLE Agent) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(Bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) {
    return;
  }
  // Copied so that the buffer can be freed before protocols are closed.
  const std::vector<EFI_HANDLE> Snapshot(Handles, Handles + Count);
  Bs->FreePool(Handles);
  for (EFI_HANDLE Handle : Snapshot) {
    for (OpenRecord &Record : OpenRecordsOf(Bs, Handle)) {
      if (Record.Entry.AgentHandle == Agent) {
        // An opening is identified by handle, protocol, agent and controller together, so the
        // controller comes from the record. OpenRecordsOf returned a copy, which closing does not
        // alter.
        Bs->CloseProtocol(Handle, &Record.Protocol, Agent, Record.Entry.ControllerHandle);
      }
    }
  }
}

// The platform keeps a pointer to this object and the destructor calls the platform again, so the
// Platform must outlive the model.
HostDriverModel::HostDriverModel(Platform &Owner) : Host(Owner), System(Owner.SystemTable()) {
  Host.SetDriverModel(this);
}

HostDriverModel::~HostDriverModel() {
  Host.SetDriverModel(nullptr);
}

// Does nothing until SetTrace has supplied a log, so callers need not check for one.
void HostDriverModel::Trace(std::string_view Kind, nlohmann::json Data) {
  if (TraceLog != nullptr) {
    TraceLog->Record(Kind, std::move(Data));
  }
}

EFI_STATUS HostDriverModel::CheckDevicePolicy(EFI_HANDLE ControllerHandle) {
  EFI_BOOT_SERVICES *Bs = System->BootServices;
  VOID *Path = nullptr;
  VOID *Interface = nullptr;
  // Security2 is looked up for each connection, so one installed later takes effect from then on.
  // A controller without a device path, or a system without Security2, has nothing to ask and the
  // connection proceeds.
  if (EFI_ERROR(Bs->HandleProtocol(ControllerHandle, &DevicePathGuid, &Path)) || Path == nullptr ||
      EFI_ERROR(Bs->LocateProtocol(&Security2Guid, nullptr, &Interface)) || Interface == nullptr) {
    return EFI_SUCCESS;
  }
  auto *Security2 = static_cast<EFI_SECURITY2_ARCH_PROTOCOL *>(Interface);
  auto *DevicePath = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  const EFI_STATUS Status = Security2->FileAuthentication(Security2, DevicePath, nullptr, 0, FALSE);
  Trace(TraceKind::SecurityVerdict, {{"service", "Security2"},
                                     {"path", HexBytes(DevicePathBytes(DevicePath))},
                                     {"image", false},
                                     {"status", StatusText(Status)}});
  return Status;
}

EFI_STATUS HostDriverModel::ConnectController(EFI_HANDLE ControllerHandle,
                                              EFI_HANDLE *DriverImageHandle,
                                              EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
                                              BOOLEAN Recursive) {
  EFI_BOOT_SERVICES *Bs = System->BootServices;
  // A null remaining path is allowed; any other must reach its end node within the size limit,
  // because the drivers are handed it as it is. A path of just an end node passes.
  if (!IsValidHandle(Bs, ControllerHandle) ||
      (RemainingDevicePath != nullptr && !DevicePathSize(RemainingDevicePath))) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_STATUS Policy = CheckDevicePolicy(ControllerHandle);
  if (EFI_ERROR(Policy)) {
    Trace("connect", {{"controller", HandleKey(ControllerHandle)},
                      {"status", StatusText(Policy)},
                      {"refused", true}});
    return Policy;
  }
  const EFI_STATUS Status = ConnectSingle(ControllerHandle, DriverImageHandle, RemainingDevicePath);
  if (Recursive) {
    // The children are read after ConnectSingle so that those its drivers have just created are
    // included.
    for (EFI_HANDLE Child : ChildrenOf(Bs, ControllerHandle)) {
      // Each child goes through the full sequence, its own policy check included, with no
      // preferred drivers. Its status is dropped: the caller learns only about the controller it
      // named.
      ConnectController(Child, nullptr, nullptr, TRUE);
    }
  }
  return Status;
}

EFI_STATUS HostDriverModel::ConnectSingle(EFI_HANDLE ControllerHandle,
                                          EFI_HANDLE *DriverImageHandle,
                                          EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  EFI_BOOT_SERVICES *Bs = System->BootServices;
  const std::vector<Binding> Bindings = OrderedBindings(Bs, DriverImageHandle);
  // Runs parallel to Bindings and marks the drivers whose Start was called, whether it succeeded
  // or not. Every rescan marks one more, so the search ends after at most Bindings.size() starts.
  std::vector<bool> Tried(Bindings.size(), false);
  bool AnyStarted = false;
  for (bool Rescan = true; Rescan;) {
    Rescan = false;
    for (std::size_t Index = 0; Index < Bindings.size(); Index++) {
      if (Tried[Index]) {
        continue;
      }
      EFI_DRIVER_BINDING_PROTOCOL *Driver = Bindings[Index].Protocol;
      if (Driver->Supported(Driver, ControllerHandle, RemainingDevicePath) != EFI_SUCCESS) {
        // The driver stays unmarked, because a later Start may make it applicable. If A declines
        // and B starts, A is asked again in the next pass.
        continue;
      }
      Tried[Index] = true;
      const EFI_STATUS Started = Driver->Start(Driver, ControllerHandle, RemainingDevicePath);
      Trace("connect", {{"controller", HandleKey(ControllerHandle)},
                        {"driver", HandleKey(Bindings[Index].Handle)},
                        {"status", StatusText(Started)}});
      if (!EFI_ERROR(Started)) {
        AnyStarted = true;
        if (RemainingDevicePath != nullptr) {
          return EFI_SUCCESS;
        }
      }
      // The handle database has changed: ask the remaining drivers again
      // from the first one.
      Rescan = true;
      break;
    }
  }
  return AnyStarted ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS HostDriverModel::DisconnectController(EFI_HANDLE ControllerHandle,
                                                 EFI_HANDLE DriverImageHandle,
                                                 EFI_HANDLE ChildHandle) {
  EFI_BOOT_SERVICES *Bs = System->BootServices;
  if (!IsValidHandle(Bs, ControllerHandle) ||
      (DriverImageHandle != nullptr && !IsValidHandle(Bs, DriverImageHandle)) ||
      (ChildHandle != nullptr && !IsValidHandle(Bs, ChildHandle))) {
    return EFI_INVALID_PARAMETER;
  }
  bool Failed = false;
  // The list is a copy taken before the first Stop, since a Stop closes openings and changes the
  // records.
  for (EFI_HANDLE Agent : DriversManaging(Bs, ControllerHandle)) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(Bs->HandleProtocol(Agent, &DriverBindingGuid, &Interface)) ||
        Interface == nullptr) {
      continue;
    }
    auto *Driver = static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(Interface);
    // The caller may give the binding's handle or the image's handle; a driver that matches
    // neither is passed over.
    if (DriverImageHandle != nullptr && Agent != DriverImageHandle &&
        Driver->ImageHandle != DriverImageHandle) {
      continue;
    }
    std::vector<EFI_HANDLE> Children = ChildrenOf(Bs, ControllerHandle, Agent);
    // Taken before the list is narrowed to ChildHandle, so that the check below can tell whether
    // that was the only child.
    const std::size_t ChildCount = Children.size();
    if (ChildHandle != nullptr) {
      if (std::find(Children.begin(), Children.end(), ChildHandle) == Children.end()) {
        // This driver did not make the child, so it is left alone, which does not count as a
        // failure.
        continue;
      }
      Children = {ChildHandle};
    }
    EFI_STATUS Status = EFI_SUCCESS;
    if (!Children.empty()) {
      Status = Driver->Stop(Driver, ControllerHandle, Children.size(), Children.data());
    }
    // Children go first, and a failed Stop on them keeps the driver on the controller. With
    // ChildHandle given, one of three children (3 against 1) leaves the driver running, while a
    // sole child (1 against 1) lets it stop as well.
    if (!EFI_ERROR(Status) && (ChildHandle == nullptr || ChildCount == Children.size())) {
      Status = Driver->Stop(Driver, ControllerHandle, 0, nullptr);
    }
    Trace("disconnect", {{"controller", HandleKey(ControllerHandle)},
                         {"driver", HandleKey(Agent)},
                         {"children", Children.size()},
                         {"status", StatusText(Status)}});
    // One failing driver does not end the loop; the others are still stopped and the failure is
    // reported at the end.
    Failed = Failed || EFI_ERROR(Status);
  }
  return Failed ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

} // namespace hostdxe

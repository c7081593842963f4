// SPDX-License-Identifier: MIT
#include "host/core/HandleDatabase.h"

#include <algorithm>
#include <cstring>

#include "host/core/DevicePathWalk.h"

namespace hostdxe {

namespace {

// Keeps handles, the protocol interfaces installed on them and the records of who has each
// interface open. Handles holds the interfaces by handle key, while Protocols indexes the same
// interfaces by GUID in the order of a rising serial, so both must change together. Installing
// takes a new serial, tells the observers and signals registered events; a registration remembers
// the last serial it delivered, which lets the locate calls step through later ones. Uninstalls,
// reinstalls and exclusive opens may call the driver model, which can change this database, so
// interface pointers are looked up again afterwards.
constexpr UINT32 DriverBits = EFI_OPEN_PROTOCOL_BY_DRIVER;
// Both constants are tested as masks, so an open made with BY_DRIVER | EXCLUSIVE counts as a
// driver's open and as an exclusive one.
constexpr UINT32 ExclusiveBit = EFI_OPEN_PROTOCOL_EXCLUSIVE;
// Opens that end by themselves when an interface goes away: they hold no
// driver and no child.
constexpr UINT32 PassiveBits = EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL |
                               EFI_OPEN_PROTOCOL_GET_PROTOCOL | EFI_OPEN_PROTOCOL_TEST_PROTOCOL;

} // namespace

// Gives a consistent order for lookups, not a numeric one. On a little-endian host Data1 0x100
// sorts before 0x1, because its first byte is 0.
bool GuidLess::operator()(const EFI_GUID &A, const EFI_GUID &B) const {
  return std::memcmp(&A, &B, sizeof(EFI_GUID)) < 0;
}

HandleDatabase::HandleDatabase(EventService &EventsIn, MemoryService &MemoryIn)
    : Events(EventsIn), Memory(MemoryIn) {}

// Passing null goes back to the built-in model, so Model can be called without a null check after
// this.
void HandleDatabase::SetDriverModel(DriverModel *NewModel) {
  Model = NewModel != nullptr ? NewModel : &BuiltInDriverModel;
}

HandleDatabase::HandleEntry *HandleDatabase::FindHandle(EFI_HANDLE Handle) {
  auto Found = Handles.find(KeyOf(Handle));
  return Found == Handles.end() ? nullptr : &Found->second;
}

const HandleDatabase::HandleEntry *HandleDatabase::FindHandle(EFI_HANDLE Handle) const {
  auto Found = Handles.find(KeyOf(Handle));
  return Found == Handles.end() ? nullptr : &Found->second;
}

bool HandleDatabase::IsValidHandle(EFI_HANDLE Handle) const {
  return FindHandle(Handle) != nullptr;
}

// The result points into the handle's own interface list. Installing on or removing from that
// handle can invalidate it, so look it up again after any call that may do either.
HandleDatabase::ProtocolInterface *HandleDatabase::FindInterface(EFI_HANDLE Handle,
                                                                 const EFI_GUID &Protocol) {
  HandleEntry *Entry = FindHandle(Handle);
  if (Entry == nullptr) {
    return nullptr;
  }
  for (auto &Candidate : Entry->Interfaces) {
    if (*Candidate.Protocol == Protocol) {
      return &Candidate;
    }
  }
  return nullptr;
}

// Creates the entry on first use, for an install or for a registration that comes before any
// install. Interfaces keep a pointer to the Guid stored here, so an entry must stay in place while
// they exist; no method here erases one, even when its last interface goes.
HandleDatabase::ProtocolEntry &HandleDatabase::ProtocolIndex(const EFI_GUID &Protocol) {
  auto [Found, Inserted] = Protocols.try_emplace(Protocol);
  if (Inserted) {
    Found->second.Guid = Protocol;
  }
  return Found->second;
}

void HandleDatabase::NotifyInstalled(const EFI_GUID &Protocol) {
  auto Found = Protocols.find(Protocol);
  if (Found == Protocols.end()) {
    return;
  }
  // Signalling only queues (the event lock is held), so the list cannot
  // change under the walk; the copy keeps it that way regardless.
  std::vector<std::uint64_t> Keys = Found->second.Registrations;
  for (std::uint64_t Key : Keys) {
    auto Entry = Registrations.find(Key);
    // A key from the copy may no longer have a registration, in which case it is skipped.
    if (Entry != Registrations.end()) {
      Events.SignalEvent(Entry->second.Event);
    }
  }
}

void HandleDatabase::Tell(Change What, EFI_HANDLE Handle, const EFI_GUID &Protocol,
                          VOID *Interface) {
  for (auto &Observer : Observers) {
    Observer(What, Handle, Protocol, Interface);
  }
}

// Adds one interface to an existing handle, or to a new handle when *Handle is null. A handle
// carries a given protocol at most once, so a second install of the same GUID is refused. The
// checks come before the first change, so a refused call leaves the database and *Handle as they
// were.
EFI_STATUS HandleDatabase::InstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                                    EFI_INTERFACE_TYPE InterfaceType,
                                                    VOID *Interface) {
  if (Handle == nullptr || Protocol == nullptr || InterfaceType != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  TplLock Lock(Events);
  std::uint64_t Key = 0;
  if (*Handle != nullptr) {
    if (FindHandle(*Handle) == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (FindInterface(*Handle, *Protocol) != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Key = KeyOf(*Handle);
  } else {
    Key = HandleKeys.Next();
    // The handle is empty only until the push_back below. No return lies between the two, which
    // keeps the rule that a handle exists only while it has an interface.
    Handles.emplace(Key, HandleEntry{});
  }
  ProtocolEntry &Index = ProtocolIndex(*Protocol);
  // One counter serves all protocols, so serials rise in installation order across the whole
  // database. Values must stay above 0, because PeekNotified uses 0 for "nothing found".
  std::uint64_t Serial = ++InterfaceSerial;
  // The interface refers to the GUID in the protocol index, not to the caller's copy, which may
  // not outlive this call.
  Handles.at(Key).Interfaces.push_back(ProtocolInterface{&Index.Guid, Interface, Serial, {}});
  Index.Installed.emplace(Serial, Key);
  *Handle = FromKey<EFI_HANDLE>(Key);
  // Both structures and *Handle are complete by now, so an observer that looks the handle up finds
  // the new interface.
  Tell(Change::Installed, *Handle, *Protocol, Interface);
  NotifyInstalled(*Protocol);
  return EFI_SUCCESS;
}

// LocateDevicePath moves Remaining past the longest path that matches. If only the end node is
// left, some handle already carries this entire path; if other nodes are left, only a parent was
// found.
bool HandleDatabase::DevicePathAlreadyInstalled(EFI_DEVICE_PATH_PROTOCOL *Path) {
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Path;
  EFI_HANDLE Existing = nullptr;
  EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
  if (LocateDevicePath(&DevicePathGuid, &Remaining, &Existing) != EFI_SUCCESS) {
    return false;
  }
  return Remaining->Type == END_DEVICE_PATH_TYPE;
}

EFI_STATUS HandleDatabase::InstallMultipleProtocolInterfaces(EFI_HANDLE *Handle,
                                                             std::span<const ProtocolPair> Pairs) {
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  TplLock Lock(Events);
  const EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
  // This pass looks at every pair before anything is installed, so a null protocol or a device
  // path already in use needs no rollback.
  for (const auto &[Protocol, Interface] : Pairs) {
    if (Protocol == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (*Protocol == DevicePathGuid && Interface != nullptr &&
        DevicePathAlreadyInstalled(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Interface))) {
      return EFI_ALREADY_STARTED;
    }
  }
  EFI_HANDLE Original = *Handle;
  // The first install turns a null Working into the new handle, and the following pairs then join
  // that same handle. The caller's *Handle is not written until all pairs are in.
  EFI_HANDLE Working = Original;
  std::size_t Installed = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  for (const auto &[Protocol, Interface] : Pairs) {
    Status = InstallProtocolInterface(&Working, Protocol, EFI_NATIVE_INTERFACE, Interface);
    if (Status != EFI_SUCCESS) {
      break;
    }
    Installed++;
  }
  if (Status != EFI_SUCCESS) {
    // Take back what went in; the notifications already queued find the
    // interfaces gone, which is what a listener would see on any uninstall.
    for (std::size_t Index = Installed; Index-- > 0;) {
      RemoveInterface(Working, *Pairs[Index].first, Pairs[Index].second);
    }
    *Handle = Original;
    return Status;
  }
  *Handle = Working;
  return EFI_SUCCESS;
}

bool HandleDatabase::HasOpenWith(EFI_HANDLE Handle, const EFI_GUID &Protocol,
                                 UINT32 AttributeBits) {
  ProtocolInterface *Target = FindInterface(Handle, Protocol);
  // A missing interface has no opens. DisconnectDrivers relies on this to report success when a
  // driver took the interface away while stopping.
  if (Target == nullptr) {
    return false;
  }
  return std::any_of(Target->Opens.begin(), Target->Opens.end(),
                     [&](const auto &Open) { return (Open.Attributes & AttributeBits) != 0; });
}

// Asks every driver that holds the interface BY_DRIVER to stop managing the
// handle. Returns true when none holds it afterwards. The driver model runs
// firmware, so the interface is looked up again after every call.
bool HandleDatabase::DisconnectDrivers(EFI_HANDLE Handle, const EFI_GUID &Protocol) {
  ProtocolInterface *Target = FindInterface(Handle, Protocol);
  if (Target == nullptr) {
    return true;
  }
  // Agents are collected before the first disconnect, because each call may change or remove the
  // list being walked. A driver with several records on the interface is asked once.
  std::vector<EFI_HANDLE> Agents;
  for (const auto &Open : Target->Opens) {
    if ((Open.Attributes & DriverBits) != 0 &&
        std::find(Agents.begin(), Agents.end(), Open.AgentHandle) == Agents.end()) {
      Agents.push_back(Open.AgentHandle);
    }
  }
  for (EFI_HANDLE Agent : Agents) {
    Model->DisconnectController(Handle, Agent, nullptr);
  }
  return !HasOpenWith(Handle, Protocol, DriverBits);
}

// Removes the interface from both structures without consulting drivers or open records. Callers
// must have settled those first, as UninstallProtocolInterface does, or be undoing installs of
// their own, as InstallMultipleProtocolInterfaces does.
EFI_STATUS HandleDatabase::RemoveInterface(EFI_HANDLE Handle, const EFI_GUID &Protocol,
                                           VOID *Interface) {
  HandleEntry *Entry = FindHandle(Handle);
  if (Entry == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The GUID alone is not enough: the interface pointer must match too, so a stale pointer cannot
  // remove a newer interface.
  auto Found = std::find_if(Entry->Interfaces.begin(), Entry->Interfaces.end(), [&](auto &I) {
    return *I.Protocol == Protocol && I.Interface == Interface;
  });
  if (Found == Entry->Interfaces.end()) {
    return EFI_NOT_FOUND;
  }
  // The serial has to be read before the erase below invalidates Found.
  Protocols.at(Protocol).Installed.erase(Found->Serial);
  Entry->Interfaces.erase(Found);
  // A handle lives only as long as it has interfaces, so the last removal makes it invalid for
  // later calls.
  if (Entry->Interfaces.empty()) {
    Handles.erase(KeyOf(Handle));
  }
  Tell(Change::Uninstalled, Handle, Protocol, Interface);
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                      VOID *Interface) {
  if (Protocol == nullptr || FindHandle(Handle) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  TplLock Lock(Events);
  ProtocolInterface *Target = FindInterface(Handle, *Protocol);
  if (Target == nullptr || Target->Interface != Interface) {
    return EFI_NOT_FOUND;
  }
  bool Freed = DisconnectDrivers(Handle, *Protocol);
  // Stopping drivers may have removed, moved or replaced the interface, so the earlier pointer
  // must not be used again.
  Target = FindInterface(Handle, *Protocol);
  if (Target == nullptr || Target->Interface != Interface) {
    // A driver's Stop() removed it already.
    return EFI_SUCCESS;
  }
  // Passive records are dropped only once the drivers have let go. A refused uninstall with a
  // driver still attached therefore keeps its records.
  if (Freed) {
    std::erase_if(Target->Opens, [](const auto &Open) { return (Open.Attributes & PassiveBits); });
  }
  // With passive records gone, anything left is a child or exclusive open. One BY_CHILD_CONTROLLER
  // record is enough to refuse the uninstall.
  if (!Freed || !Target->Opens.empty()) {
    // Children or exclusive users remain: give the drivers their handle back.
    Model->ConnectController(Handle, nullptr, nullptr, TRUE);
    return EFI_ACCESS_DENIED;
  }
  return RemoveInterface(Handle, *Protocol, Interface);
}

EFI_STATUS
HandleDatabase::UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle,
                                                    std::span<const ProtocolPair> Pairs) {
  if (FindHandle(Handle) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  TplLock Lock(Events);
  std::size_t Removed = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  // Pairs are removed one by one through the full uninstall, so each may stop drivers. The first
  // failure ends the loop, and Removed then counts the pairs to put back.
  for (const auto &[Protocol, Interface] : Pairs) {
    Status = UninstallProtocolInterface(Handle, Protocol, Interface);
    if (Status != EFI_SUCCESS) {
      break;
    }
    Removed++;
  }
  if (Status == EFI_SUCCESS) {
    return EFI_SUCCESS;
  }
  // The handle may have gone with its last interface; reinstalling onto a
  // new handle would change the caller's handle, so only a live one is
  // restored.
  EFI_HANDLE Restore = Handle;
  for (std::size_t Index = 0; Index < Removed; Index++) {
    if (FindHandle(Restore) == nullptr) {
      break;
    }
    // A restored interface goes through a normal install: it gets a new serial, observers hear of
    // it and registrations see it as new.
    InstallProtocolInterface(&Restore, Pairs[Index].first, EFI_NATIVE_INTERFACE,
                             Pairs[Index].second);
  }
  // The caller gets this one status for any failed pair, whichever status the single uninstall
  // returned.
  return EFI_INVALID_PARAMETER;
}

// Swaps the interface pointer in place, so the handle stays valid even if this is its only
// interface. The drivers are disconnected first because they may still use the old pointer.
EFI_STATUS HandleDatabase::ReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                      VOID *OldInterface, VOID *NewInterface) {
  if (Protocol == nullptr || FindHandle(Handle) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  {
    TplLock Lock(Events);
    ProtocolInterface *Target = FindInterface(Handle, *Protocol);
    if (Target == nullptr || Target->Interface != OldInterface) {
      return EFI_NOT_FOUND;
    }
    bool Freed = DisconnectDrivers(Handle, *Protocol);
    // Here a vanished interface is an error, unlike in an uninstall, because nothing is left to
    // receive the new pointer.
    Target = FindInterface(Handle, *Protocol);
    if (Target == nullptr || Target->Interface != OldInterface) {
      return EFI_NOT_FOUND;
    }
    if (!Freed) {
      Model->ConnectController(Handle, nullptr, nullptr, TRUE);
      return EFI_ACCESS_DENIED;
    }
    std::erase_if(Target->Opens, [](const auto &Open) { return (Open.Attributes & PassiveBits); });
    // A reinstalled interface counts as a new installation: it moves to the
    // end of the protocol's order, past every registration's cursor.
    ProtocolEntry &Index = Protocols.at(*Protocol);
    // The index is keyed by serial, so the old key must be erased before the serial changes. An
    // interface going from serial 3 to 8 is found again by a registration whose cursor stands at
    // 5.
    Index.Installed.erase(Target->Serial);
    Target->Serial = ++InterfaceSerial;
    Index.Installed.emplace(Target->Serial, KeyOf(Handle));
    Target->Interface = NewInterface;
    Tell(Change::Reinstalled, Handle, *Protocol, NewInterface);
    NotifyInstalled(*Protocol);
  }
  // Drivers that were stopped get the chance to manage the new interface.
  Model->ConnectController(Handle, nullptr, nullptr, TRUE);
  return EFI_SUCCESS;
}

// Opens without an agent or controller. The record made is passive, so it does not block a later
// uninstall.
EFI_STATUS HandleDatabase::HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                          VOID **Interface) {
  return OpenProtocol(Handle, Protocol, Interface, nullptr, nullptr,
                      EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}

// Validates the arguments for the requested mode, finds the interface, settles conflicts with
// existing opens and then records the new one. Attributes must equal one of the listed modes;
// other combinations of bits are refused. A test open only reports whether the protocol is present
// and leaves no record.
EFI_STATUS HandleDatabase::OpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                        VOID **Interface, EFI_HANDLE AgentHandle,
                                        EFI_HANDLE ControllerHandle, UINT32 Attributes) {
  if (Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL && Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (FindHandle(Handle) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  switch (Attributes) {
  case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
  case EFI_OPEN_PROTOCOL_BY_DRIVER:
  case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
    // Driver and child opens name both an agent and a controller, and both must be live handles. A
    // controller also cannot be recorded as its own child, which the last condition rules out.
    if (!IsValidHandle(AgentHandle) || !IsValidHandle(ControllerHandle) ||
        (Attributes == EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER && Handle == ControllerHandle)) {
      return EFI_INVALID_PARAMETER;
    }
    break;
  case EFI_OPEN_PROTOCOL_EXCLUSIVE:
    if (!IsValidHandle(AgentHandle)) {
      return EFI_INVALID_PARAMETER;
    }
    break;
  case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
  case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
  case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
    break;
  default:
    return EFI_INVALID_PARAMETER;
  }

  TplLock Lock(Events);
  ProtocolInterface *Target = FindInterface(Handle, *Protocol);
  if (Target == nullptr) {
    // Interface may be null for a test open, so it is written only in the other modes.
    if (Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
      *Interface = nullptr;
    }
    return EFI_UNSUPPORTED;
  }
  if (Attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    return EFI_SUCCESS;
  }
  *Interface = Target->Interface;

  bool ByDriver = false;
  bool Exclusive = false;
  bool SameAgent = false;
  for (const auto &Open : Target->Opens) {
    ByDriver |= (Open.Attributes & DriverBits) != 0;
    Exclusive |= (Open.Attributes & ExclusiveBit) != 0;
    // The same agent counts only with identical attributes; the controller is not compared. A
    // driver that repeats its BY_DRIVER open gets EFI_ALREADY_STARTED, while another driver gets
    // EFI_ACCESS_DENIED.
    SameAgent |= Open.AgentHandle == AgentHandle && Open.Attributes == Attributes;
  }
  switch (Attributes) {
  case EFI_OPEN_PROTOCOL_BY_DRIVER:
    if (ByDriver || Exclusive) {
      return SameAgent ? EFI_ALREADY_STARTED : EFI_ACCESS_DENIED;
    }
    break;
  case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
  case EFI_OPEN_PROTOCOL_EXCLUSIVE:
    if (Exclusive) {
      // Only the combined driver and exclusive mode can report EFI_ALREADY_STARTED here. Repeating
      // a plain exclusive open is denied, even for the agent that holds it.
      return SameAgent && (Attributes & DriverBits) ? EFI_ALREADY_STARTED : EFI_ACCESS_DENIED;
    }
    if (ByDriver) {
      // An exclusive user displaces the drivers that hold the interface.
      bool Freed = DisconnectDrivers(Handle, *Protocol);
      // The disconnect may have removed or replaced the interface. Both Target and the pointer
      // handed to the caller have to be fetched anew before the open is recorded.
      Target = FindInterface(Handle, *Protocol);
      if (Target == nullptr) {
        *Interface = nullptr;
        return EFI_UNSUPPORTED;
      }
      *Interface = Target->Interface;
      if (!Freed) {
        return EFI_ACCESS_DENIED;
      }
    }
    break;
  default:
    break;
  }

  // A repeated open with the same agent, controller and attributes raises the count instead of
  // adding a record. Three HandleProtocol calls on one interface leave a single record with
  // OpenCount 3.
  for (auto &Open : Target->Opens) {
    if (Open.AgentHandle == AgentHandle && Open.ControllerHandle == ControllerHandle &&
        Open.Attributes == Attributes) {
      Open.OpenCount++;
      return EFI_SUCCESS;
    }
  }
  Target->Opens.push_back(
      EFI_OPEN_PROTOCOL_INFORMATION_ENTRY{AgentHandle, ControllerHandle, Attributes, 1});
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::CloseProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                         EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle) {
  if (Protocol == nullptr || !IsValidHandle(Handle) || !IsValidHandle(AgentHandle) ||
      (ControllerHandle != nullptr && !IsValidHandle(ControllerHandle))) {
    return EFI_INVALID_PARAMETER;
  }
  TplLock Lock(Events);
  ProtocolInterface *Target = FindInterface(Handle, *Protocol);
  if (Target == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Every record of this agent and controller goes, whatever its attributes or OpenCount. One
  // close therefore ends an open that was counted three times.
  std::size_t Closed = std::erase_if(Target->Opens, [&](const auto &Open) {
    return Open.AgentHandle == AgentHandle && Open.ControllerHandle == ControllerHandle;
  });
  return Closed == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS
HandleDatabase::OpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                        EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
                                        UINTN *EntryCount) {
  if (Protocol == nullptr || EntryBuffer == nullptr || EntryCount == nullptr ||
      !IsValidHandle(Handle)) {
    return EFI_INVALID_PARAMETER;
  }
  ProtocolInterface *Target = FindInterface(Handle, *Protocol);
  if (Target == nullptr) {
    return EFI_NOT_FOUND;
  }
  std::size_t Bytes = Target->Opens.size() * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY);
  // The caller receives a separate copy in its own buffer, so later opens and closes do not show
  // up in it.
  auto *Buffer = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *>(Memory.AllocateBuffer(Bytes));
  if (Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The outputs are written only after the allocation succeeded, so a failure leaves the caller's
  // variables alone.
  std::copy(Target->Opens.begin(), Target->Opens.end(), Buffer);
  *EntryBuffer = Buffer;
  *EntryCount = Target->Opens.size();
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer,
                                              UINTN *ProtocolBufferCount) {
  HandleEntry *Entry = FindHandle(Handle);
  if (Entry == nullptr || ProtocolBuffer == nullptr || ProtocolBufferCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto **Buffer = static_cast<EFI_GUID **>(
      Memory.AllocateBuffer(Entry->Interfaces.size() * sizeof(EFI_GUID *)));
  if (Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (std::size_t Index = 0; Index < Entry->Interfaces.size(); Index++) {
    // Only the array is the caller's. The GUIDs it points to live in the protocol index and must
    // not be changed or freed.
    Buffer[Index] = const_cast<EFI_GUID *>(Entry->Interfaces[Index].Protocol);
  }
  *ProtocolBuffer = Buffer;
  *ProtocolBufferCount = Entry->Interfaces.size();
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::RegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event,
                                                  VOID **RegistrationOut) {
  if (Protocol == nullptr || RegistrationOut == nullptr || !Events.IsOpen(Event)) {
    return EFI_INVALID_PARAMETER;
  }
  std::uint64_t Key = RegistrationKeys.Next();
  // The cursor starts at 0, before any serial, so the first locate calls with this key also
  // deliver interfaces that were installed before the registration.
  Registrations.emplace(Key, Registration{*Protocol, Event, 0});
  // The registration is listed under its protocol too, where NotifyInstalled finds it. The two
  // places must stay in step, and ForgetEvent clears both.
  ProtocolIndex(*Protocol).Registrations.push_back(Key);
  *RegistrationOut = FromKey<VOID *>(Key);
  return EFI_SUCCESS;
}

void HandleDatabase::ForgetEvent(EFI_EVENT Event) {
  for (auto Entry = Registrations.begin(); Entry != Registrations.end();) {
    if (Entry->second.Event == Event) {
      // The key is taken out of the protocol's list first, while Entry can still supply the
      // protocol and the key. One event may have several registrations, so the walk goes on to the
      // end.
      std::erase(Protocols.at(Entry->second.Protocol).Registrations, Entry->first);
      Entry = Registrations.erase(Entry);
    } else {
      ++Entry;
    }
  }
}

// The first interface of the registration's protocol installed after its
// cursor; Serial 0 when there is none.
HandleDatabase::Notified HandleDatabase::PeekNotified(const Registration &Entry) const {
  auto Found = Protocols.find(Entry.Protocol);
  if (Found == Protocols.end()) {
    return {};
  }
  // Installed is sorted by serial. With serials 2, 4, 7 and 9 and the cursor at 4, this finds 7;
  // once the cursor is at 9, nothing is left until the next install or reinstall.
  auto Next = Found->second.Installed.upper_bound(Entry.Position);
  if (Next == Found->second.Installed.end()) {
    return {};
  }
  return Notified{Next->first, Next->second};
}

// Collects matching handle keys for LocateHandle and LocateHandleBuffer. Invalid marks bad
// arguments, so an empty result without it means nothing matched. Handles found by protocol come
// in installation order.
std::vector<std::uint64_t> HandleDatabase::Search(EFI_LOCATE_SEARCH_TYPE SearchType,
                                                  const EFI_GUID *Protocol, VOID *SearchKey,
                                                  bool &Invalid) {
  std::vector<std::uint64_t> Keys;
  Invalid = false;
  switch (SearchType) {
  case AllHandles:
    Keys.reserve(Handles.size());
    for (const auto &[Key, Entry] : Handles) {
      Keys.push_back(Key);
    }
    break;
  case ByProtocol: {
    if (Protocol == nullptr) {
      Invalid = true;
      break;
    }
    auto Found = Protocols.find(*Protocol);
    // An unknown protocol is not an invalid argument: the result is just empty.
    if (Found != Protocols.end()) {
      Keys.reserve(Found->second.Installed.size());
      for (const auto &[Serial, Key] : Found->second.Installed) {
        Keys.push_back(Key);
      }
    }
    break;
  }
  case ByRegisterNotify: {
    auto Found = Registrations.find(KeyOf(SearchKey));
    if (SearchKey == nullptr || Found == Registrations.end()) {
      Invalid = true;
      break;
    }
    // At most one handle is returned per search, and the cursor does not move here. The callers
    // advance it once the handle is really delivered, so a buffer that is too small loses no
    // notification.
    if (Notified Next = PeekNotified(Found->second); Next.Serial != 0) {
      Keys.push_back(Next.HandleKey);
    }
    break;
  }
  default:
    Invalid = true;
    break;
  }
  return Keys;
}

EFI_STATUS HandleDatabase::LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                        VOID *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer) {
  if (BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  bool Invalid = false;
  std::vector<std::uint64_t> Keys = Search(SearchType, Protocol, SearchKey, Invalid);
  if (Invalid) {
    return EFI_INVALID_PARAMETER;
  }
  if (Keys.empty()) {
    *BufferSize = 0;
    return EFI_NOT_FOUND;
  }
  UINTN Needed = Keys.size() * sizeof(EFI_HANDLE);
  // This comes before the null check on Buffer, so a caller can pass size 0 and a null buffer to
  // learn the size it needs.
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (std::size_t Index = 0; Index < Keys.size(); Index++) {
    Buffer[Index] = FromKey<EFI_HANDLE>(Keys[Index]);
  }
  *BufferSize = Needed;
  if (SearchType == ByRegisterNotify) {
    Registration &Entry = Registrations.at(KeyOf(SearchKey));
    // Nothing was installed or removed since Search, so this peek finds the interface just
    // delivered and moves the cursor onto it.
    Entry.Position = PeekNotified(Entry).Serial;
  }
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType,
                                              const EFI_GUID *Protocol, VOID *SearchKey,
                                              UINTN *NoHandles, EFI_HANDLE **Buffer) {
  if (NoHandles == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *NoHandles = 0;
  *Buffer = nullptr;
  bool Invalid = false;
  std::vector<std::uint64_t> Keys = Search(SearchType, Protocol, SearchKey, Invalid);
  if (Invalid) {
    return EFI_INVALID_PARAMETER;
  }
  if (Keys.empty()) {
    return EFI_NOT_FOUND;
  }
  auto *Out = static_cast<EFI_HANDLE *>(Memory.AllocateBuffer(Keys.size() * sizeof(EFI_HANDLE)));
  // Failing here leaves the registration's cursor in place, so the same handle can be located
  // again.
  if (Out == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (std::size_t Index = 0; Index < Keys.size(); Index++) {
    Out[Index] = FromKey<EFI_HANDLE>(Keys[Index]);
  }
  if (SearchType == ByRegisterNotify) {
    Registration &Entry = Registrations.at(KeyOf(SearchKey));
    Entry.Position = PeekNotified(Entry).Serial;
  }
  *NoHandles = Keys.size();
  *Buffer = Out;
  return EFI_SUCCESS;
}

// Without a registration key this gives the interface with the lowest serial, the one longest
// installed. With a key it gives the next one after the cursor and advances the cursor, so
// repeated calls walk through the installs.
EFI_STATUS HandleDatabase::LocateProtocol(const EFI_GUID *Protocol, VOID *RegistrationKey,
                                          VOID **Interface) {
  if (Protocol == nullptr || Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Interface = nullptr;
  std::uint64_t Key = 0;
  if (RegistrationKey != nullptr) {
    auto Found = Registrations.find(KeyOf(RegistrationKey));
    if (Found == Registrations.end()) {
      return EFI_INVALID_PARAMETER;
    }
    Notified Next = PeekNotified(Found->second);
    if (Next.Serial != 0) {
      Found->second.Position = Next.Serial;
      Key = Next.HandleKey;
    }
  } else {
    auto Found = Protocols.find(*Protocol);
    if (Found != Protocols.end() && !Found->second.Installed.empty()) {
      Key = Found->second.Installed.begin()->second;
    }
  }
  // Key 0 stands for no match, both for a protocol without interfaces and for a registration that
  // has seen everything.
  if (Key == 0) {
    return EFI_NOT_FOUND;
  }
  *Interface = FindInterface(FromKey<EFI_HANDLE>(Key), *Protocol)->Interface;
  return EFI_SUCCESS;
}

// Finds the handle that carries Protocol and whose device path is the longest leading part of the
// given path. On success *DevicePath points at the unmatched rest inside the caller's own path;
// nothing is copied. On failure neither output changes.
EFI_STATUS HandleDatabase::LocateDevicePath(const EFI_GUID *Protocol,
                                            EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                            EFI_HANDLE *Device) {
  if (Protocol == nullptr || DevicePath == nullptr || *DevicePath == nullptr || Device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto SourceEnds = DevicePathNodeEnds(*DevicePath);
  if (!SourceEnds) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *Source = reinterpret_cast<const UINT8 *>(*DevicePath);
  const EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
  std::uint64_t BestKey = 0;
  std::size_t BestSize = 0;
  bool Found = false;
  auto Carriers = Protocols.find(*Protocol);
  if (Carriers == Protocols.end()) {
    return EFI_NOT_FOUND;
  }
  for (const auto &[Serial, Key] : Carriers->second.Installed) {
    // A handle qualifies only if it carries a device path beside the requested protocol.
    ProtocolInterface *PathInterface = FindInterface(FromKey<EFI_HANDLE>(Key), DevicePathGuid);
    if (PathInterface == nullptr || PathInterface->Interface == nullptr) {
      continue;
    }
    auto Size = DevicePathInstanceSize(
        static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(PathInterface->Interface));
    // A handle's path matches when it ends where a node of the source ends
    // (or is empty) and the bytes agree.
    if (!Size ||
        (*Size != 0 && !std::binary_search(SourceEnds->begin(), SourceEnds->end(), *Size))) {
      continue;
    }
    if (std::memcmp(Source, PathInterface->Interface, *Size) != 0) {
      continue;
    }
    // If source nodes end at 12, 18 and 24, a handle path of 18 bytes beats one of 12, and the
    // rest starts at offset 18. On equal sizes the earlier installation wins. Found is needed
    // because an empty path of size 0 also counts as a match.
    if (!Found || *Size > BestSize) {
      Found = true;
      BestKey = Key;
      BestSize = *Size;
    }
  }
  if (!Found) {
    return EFI_NOT_FOUND;
  }
  *Device = FromKey<EFI_HANDLE>(BestKey);
  *DevicePath =
      reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(Source) + BestSize);
  return EFI_SUCCESS;
}

// Returns a snapshot, so the caller may install or remove handles while walking it, though a
// handle in it may be gone by then.
std::vector<EFI_HANDLE> HandleDatabase::EveryHandle() const {
  std::vector<EFI_HANDLE> Result;
  for (const auto &[Key, Entry] : Handles) {
    Result.push_back(FromKey<EFI_HANDLE>(Key));
  }
  return Result;
}

// The handles come in installation order, and a reinstalled interface moves its handle to the end.
std::vector<EFI_HANDLE> HandleDatabase::HandlesWith(const EFI_GUID &Protocol) const {
  std::vector<EFI_HANDLE> Result;
  auto Found = Protocols.find(Protocol);
  if (Found != Protocols.end()) {
    for (const auto &[Serial, Key] : Found->second.Installed) {
      Result.push_back(FromKey<EFI_HANDLE>(Key));
    }
  }
  return Result;
}

// Reads the pointer without making an open record, unlike HandleProtocol. Null can mean that the
// handle or protocol is missing, or that the interface was installed with a null pointer.
VOID *HandleDatabase::InterfaceOf(EFI_HANDLE Handle, const EFI_GUID &Protocol) const {
  const HandleEntry *Entry = FindHandle(Handle);
  if (Entry == nullptr) {
    return nullptr;
  }
  for (const auto &Candidate : Entry->Interfaces) {
    if (*Candidate.Protocol == Protocol) {
      return Candidate.Interface;
    }
  }
  return nullptr;
}

// Returns a copy of the records. An empty result does not tell an interface without opens from a
// missing one.
std::vector<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY>
HandleDatabase::OpenRecords(EFI_HANDLE Handle, const EFI_GUID &Protocol) const {
  const HandleEntry *Entry = FindHandle(Handle);
  if (Entry != nullptr) {
    for (const auto &Candidate : Entry->Interfaces) {
      if (*Candidate.Protocol == Protocol) {
        return Candidate.Opens;
      }
    }
  }
  return {};
}

} // namespace hostdxe

// SPDX-License-Identifier: MIT
//
// The handle database: handles, the protocol interfaces on them, the open
// records of each interface and the protocol-notify registrations.
//
// It follows the discipline of a kernel handle table. Handles, like
// registrations, are opaque keys that are never reused: every service looks
// the key up before it touches anything, so a stale or forged handle gives
// EFI_INVALID_PARAMETER and never a crash. No iterator or pointer into the
// database is held across a call out to firmware (notifications, driver
// Stop/Start through the driver model); after such a call the database is
// looked up again, so a callback that removes entries cannot leave a
// dangling cursor.
//
// Every installation of an interface gets a serial number, and a protocol
// keeps its interfaces ordered by it. A notify registration's cursor is the
// serial of the last interface it handed out (starting before the first):
// ByRegisterNotify lookups return the next interface after it, so a listener
// that registers, then signals its event once, also walks the installations
// made before it registered. A reinstall gives the interface a new serial,
// making it new to every registration. Since the cursor is a number, not a
// link, removing the interface it names cannot leave it dangling.
//
// Changes run under the event lock (TPL_NOTIFY), so protocol notifications
// run when the service returns to the caller's level, after the change.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "host/core/DriverModel.h"
#include "host/core/EventService.h"
#include "host/core/MemoryService.h"
#include "host/core/OpaqueKey.h"
#include "uefi/DevicePath.h"
#include "uefi/Uefi.h"

namespace hostdxe {

struct GuidLess {
  bool operator()(const EFI_GUID &A, const EFI_GUID &B) const;
};

class HandleDatabase {
public:
  using ProtocolPair = std::pair<const EFI_GUID *, VOID *>;

  HandleDatabase(EventService &Events, MemoryService &Memory);
  HandleDatabase(const HandleDatabase &) = delete;
  HandleDatabase &operator=(const HandleDatabase &) = delete;

  // The driver model that Stop()s and Start()s drivers when an interface they
  // hold BY_DRIVER is uninstalled, reinstalled or opened exclusively. Not
  // owned; nullptr restores the built-in one that answers EFI_UNSUPPORTED.
  void SetDriverModel(DriverModel *Model);

  // EFI_SUCCESS; EFI_INVALID_PARAMETER for NULL arguments, a bad *Handle, a
  // non-native interface type or a protocol already on the handle.
  EFI_STATUS InstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                      EFI_INTERFACE_TYPE InterfaceType, VOID *Interface);
  // All or nothing. EFI_SUCCESS; EFI_INVALID_PARAMETER (as above, or a
  // protocol twice in the list); EFI_ALREADY_STARTED when a device path
  // being installed is already on another handle.
  EFI_STATUS InstallMultipleProtocolInterfaces(EFI_HANDLE *Handle,
                                               std::span<const ProtocolPair> Pairs);
  // EFI_SUCCESS; EFI_INVALID_PARAMETER for a bad handle or NULL protocol;
  // EFI_NOT_FOUND when Interface is not installed as Protocol on Handle;
  // EFI_ACCESS_DENIED when drivers still hold it and cannot be stopped.
  EFI_STATUS UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                        VOID *Interface);
  // All or nothing; EFI_SUCCESS, or EFI_INVALID_PARAMETER when any pair
  // could not be removed (the removed ones are put back).
  EFI_STATUS UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle,
                                                 std::span<const ProtocolPair> Pairs);
  // As Uninstall, then the new interface takes the old one's place, the
  // protocol's notify registrations fire, and the handle is reconnected.
  EFI_STATUS ReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                        VOID *OldInterface, VOID *NewInterface);
  // EFI_SUCCESS; EFI_INVALID_PARAMETER for a bad handle or NULL arguments;
  // EFI_UNSUPPORTED when the handle lacks the protocol.
  EFI_STATUS HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface);
  // EFI_SUCCESS; EFI_INVALID_PARAMETER for bad handles, attributes or NULL
  // pointers; EFI_UNSUPPORTED when the handle lacks the protocol;
  // EFI_ACCESS_DENIED / EFI_ALREADY_STARTED for BY_DRIVER and EXCLUSIVE
  // conflicts (with *Interface set on EFI_ALREADY_STARTED).
  EFI_STATUS OpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface,
                          EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle, UINT32 Attributes);
  // EFI_SUCCESS; EFI_INVALID_PARAMETER for bad handles or a NULL protocol;
  // EFI_NOT_FOUND when the protocol is absent or not open by that agent and
  // controller.
  EFI_STATUS CloseProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                           EFI_HANDLE ControllerHandle);
  // EFI_SUCCESS with a pool array the caller frees; EFI_INVALID_PARAMETER;
  // EFI_NOT_FOUND; EFI_OUT_OF_RESOURCES.
  EFI_STATUS OpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                     EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
                                     UINTN *EntryCount);
  // EFI_SUCCESS with a pool array of GUID pointers (owned by the database)
  // that the caller frees; EFI_INVALID_PARAMETER; EFI_OUT_OF_RESOURCES.
  EFI_STATUS ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer,
                                UINTN *ProtocolBufferCount);
  // EFI_SUCCESS; EFI_INVALID_PARAMETER for a NULL protocol or event.
  EFI_STATUS RegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration);
  // EFI_SUCCESS; EFI_NOT_FOUND; EFI_BUFFER_TOO_SMALL with the size needed;
  // EFI_INVALID_PARAMETER for a bad search type, key or NULL pointers.
  // ByRegisterNotify returns one handle, the next one new to the
  // registration, and consumes it only when it fits.
  EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                          VOID *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer);
  // As LocateHandle, into a pool buffer the caller frees.
  EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer);
  // EFI_SUCCESS; EFI_NOT_FOUND (*Interface NULL); EFI_INVALID_PARAMETER.
  // With a registration: the interface on the next handle new to it.
  EFI_STATUS LocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
  // The handle with Protocol whose device path is the longest node-aligned
  // prefix of *DevicePath; *DevicePath advances past it. EFI_SUCCESS;
  // EFI_NOT_FOUND; EFI_INVALID_PARAMETER for NULL arguments or a malformed
  // path.
  EFI_STATUS LocateDevicePath(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                              EFI_HANDLE *Device);

  // Host API.
  bool IsValidHandle(EFI_HANDLE Handle) const;
  std::size_t HandleCount() const { return Handles.size(); }
  // Handles in creation order; with a protocol, those that carry it in the
  // order it was installed on them.
  std::vector<EFI_HANDLE> EveryHandle() const;
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID &Protocol) const;
  // The interface of Protocol on Handle, or nullptr.
  VOID *InterfaceOf(EFI_HANDLE Handle, const EFI_GUID &Protocol) const;
  // The open records of Protocol on Handle (empty when absent).
  std::vector<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> OpenRecords(EFI_HANDLE Handle,
                                                               const EFI_GUID &Protocol) const;
  // Drops the registrations made with Event (the event is being closed).
  void ForgetEvent(EFI_EVENT Event);

  enum class Change { Installed, Reinstalled, Uninstalled };
  // Called after every successful change of an interface (the trace records
  // protocol installs here). Observers must not call back into firmware.
  using ChangeObserver = std::function<void(Change, EFI_HANDLE, const EFI_GUID &, VOID *)>;
  void OnChange(ChangeObserver Observer) { Observers.push_back(std::move(Observer)); }

private:
  struct ProtocolInterface {
    const EFI_GUID *Protocol; // owned by the protocol index
    VOID *Interface;
    std::uint64_t Serial;
    std::vector<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> Opens;
  };
  struct HandleEntry {
    std::vector<ProtocolInterface> Interfaces;
  };
  struct ProtocolEntry {
    EFI_GUID Guid;
    // Handles carrying the protocol, by installation serial.
    std::map<std::uint64_t, std::uint64_t> Installed;
    std::vector<std::uint64_t> Registrations;
  };
  struct Registration {
    EFI_GUID Protocol;
    EFI_EVENT Event;
    std::uint64_t Position; // serial of the last interface handed out
  };
  struct Notified {
    std::uint64_t Serial = 0;
    std::uint64_t HandleKey = 0;
  };

  HandleEntry *FindHandle(EFI_HANDLE Handle);
  const HandleEntry *FindHandle(EFI_HANDLE Handle) const;
  ProtocolInterface *FindInterface(EFI_HANDLE Handle, const EFI_GUID &Protocol);
  ProtocolEntry &ProtocolIndex(const EFI_GUID &Protocol);
  void NotifyInstalled(const EFI_GUID &Protocol);
  void Tell(Change What, EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID *Interface);
  EFI_STATUS RemoveInterface(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID *Interface);
  bool DisconnectDrivers(EFI_HANDLE Handle, const EFI_GUID &Protocol);
  bool HasOpenWith(EFI_HANDLE Handle, const EFI_GUID &Protocol, UINT32 AttributeBits);
  std::vector<std::uint64_t> Search(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                    VOID *SearchKey, bool &Invalid);
  Notified PeekNotified(const Registration &Entry) const;
  bool DevicePathAlreadyInstalled(EFI_DEVICE_PATH_PROTOCOL *Path);

  EventService &Events;
  MemoryService &Memory;
  DriverModel BuiltInDriverModel;
  DriverModel *Model = &BuiltInDriverModel;
  KeySource HandleKeys{KeyKind::Handle};
  KeySource RegistrationKeys{KeyKind::Registration};
  std::map<std::uint64_t, HandleEntry> Handles;
  std::map<EFI_GUID, ProtocolEntry, GuidLess> Protocols;
  std::map<std::uint64_t, Registration> Registrations;
  std::uint64_t InterfaceSerial = 0;
  std::vector<ChangeObserver> Observers;
};

} // namespace hostdxe

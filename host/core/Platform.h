// SPDX-License-Identifier: MIT
//
// hostdxe::Platform: the DXE environment one boot runs on. It owns the
// system table, the boot-services and DXE-services tables and the services
// behind them (handle database, events and TPL, memory, configuration
// tables, GCD map, status codes, PCD, HII), publishes the HOB list and the
// DXE services table as configuration tables, and installs the status-code,
// PCD, HII database and HII string protocols on one handle.
//
// The EFIAPI entries of the tables reach the platform through one "current
// platform" pointer, set by the constructor and cleared by the destructor:
// only one Platform may exist at a time in a process (a second one throws
// std::logic_error). Firmware must not be called after its Platform is gone.
//
// Table header CRCs: drivers patch the system table (FirmwareVendor,
// FirmwareRevision) without recomputing its CRC, as real drivers do, so the
// platform refreshes the CRCs of its tables whenever it changes one itself
// and whenever the system table is handed out (SystemTable()); the boot
// runner calls RefreshTableCrcs() after each driver entry.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/core/ConfigurationTables.h"
#include "host/core/DriverModel.h"
#include "host/core/EventService.h"
#include "host/core/GcdMemoryMap.h"
#include "host/core/HandleDatabase.h"
#include "host/core/HiiDatabase.h"
#include "host/core/MemoryService.h"
#include "host/core/PcdDatabase.h"
#include "host/core/StatusCodeRouter.h"
#include "host/core/VirtualClock.h"
#include "uefi/DxeServices.h"
#include "uefi/Hob.h"
#include "uefi/Uefi.h"

namespace hostdxe {

struct PlatformOptions {
  std::uint64_t MemoryBytes = 512ULL << 20;
  EFI_BOOT_MODE BootMode = BOOT_WITH_FULL_CONFIGURATION;
  std::u16string FirmwareVendor = u"hostdxe";
  UINT32 FirmwareRevision = 0x00010000;
  // Where the boot's memory comes from (given MemoryBytes), when not the
  // host's heap: the machine's memory at its physical addresses for boots
  // that run loaders.
  std::function<std::unique_ptr<MemorySource>(std::uint64_t)> Memory = {};
};

class Platform {
public:
  // Clock: the machine's clock when it outlives the boot (the runner keeps
  // time running across resets); otherwise the platform has its own.
  explicit Platform(const PlatformOptions &Options = {}, VirtualClock *Clock = nullptr);
  ~Platform();
  Platform(const Platform &) = delete;
  Platform &operator=(const Platform &) = delete;

  // The active platform; throws std::logic_error when there is none.
  static Platform &Current();
  static Platform *CurrentOrNull();

  // The tables firmware is given. SystemTable() refreshes the header CRCs.
  EFI_SYSTEM_TABLE *SystemTable();
  EFI_BOOT_SERVICES *BootServices() { return &Boot; }
  EFI_DXE_SERVICES *DxeServices() { return &Dxe; }
  EFI_RUNTIME_SERVICES *RuntimeServices() { return System.RuntimeServices; }

  // The services.
  HandleDatabase &Handles() { return *HandleDb; }
  EventService &Events() { return *EventSvc; }
  MemoryService &Memory() { return *MemorySvc; }
  GcdMemoryMap &Gcd() { return *GcdMap; }
  StatusCodeRouter &StatusCodes() { return *StatusCodeSvc; }
  PcdDatabase &Pcds() { return *PcdSvc; }
  HiiDatabase &Hii() { return *HiiSvc; }
  // The handle that carries the platform's own protocols (status code, PCD,
  // HII database and strings).
  EFI_HANDLE ServicesHandle() const { return ServiceHandle; }
  VirtualClock &Clock() { return *ClockPtr; }

  // Seams filled by the other parts of the host. None is owned; each must
  // outlive its use (nullptr restores the built-in one).
  //  - runtime services: the variable store, time and reset;
  //  - image services: LoadImage, StartImage, Exit, UnloadImage;
  //  - driver model: ConnectController, DisconnectController;
  //  - dispatcher: DXE services Dispatch (EFI_NOT_FOUND when none is set).
  void SetRuntimeServices(EFI_RUNTIME_SERVICES *Table);
  void SetImageServices(ImageServices *Services);
  void SetDriverModel(DriverModel *Model);
  void SetDispatcher(std::function<EFI_STATUS()> Dispatcher);
  ImageServices &Images() { return *ImageSvc; }
  DriverModel &Drivers() { return *DriverSvc; }
  EFI_STATUS Dispatch();
  // Called once when firmware ends boot services (ExitBootServices succeeded).
  void OnExitBootServices(std::function<void()> Observer) { ExitObservers.push_back(Observer); }
  bool BootServicesEnded() const { return Ended; }
  // ExitBootServices as firmware calls it: EFI_SUCCESS (the exit group is
  // signalled and the observers told), EFI_INVALID_PARAMETER for a stale map
  // key.
  EFI_STATUS ExitBootServices(EFI_HANDLE ImageHandle, UINTN MapKey);
  // GetNextMonotonicCount: EFI_SUCCESS; EFI_INVALID_PARAMETER for NULL.
  EFI_STATUS NextMonotonicCount(UINT64 *Count);

  // The HOB list: copied, kept 8-byte aligned and published under
  // EFI_HOB_LIST_GUID. The default is a hand-off HOB with the boot mode and
  // the end of the list.
  void SetHobList(std::span<const std::uint8_t> HobList);
  const VOID *HobList() const { return HobStorage.data(); }

  // C++ conveniences for device models, tests and the runner. The
  // installing ones throw std::runtime_error naming the protocol and status.
  EFI_HANDLE InstallProtocol(const EFI_GUID &Protocol, VOID *Interface,
                             EFI_HANDLE Handle = nullptr);
  void UninstallProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID *Interface);
  std::vector<EFI_HANDLE> FindHandles(const EFI_GUID &Protocol) const;
  void SignalGroup(const EFI_GUID &Group) { EventSvc->SignalGroup(Group); }
  // Lets virtual time pass: the clock advances and due timers fire (Stall).
  void Advance(std::uint64_t Nanoseconds);
  // InstallConfigurationTable as firmware calls it (the table's event group
  // is signalled and the system table CRC refreshed).
  EFI_STATUS InstallConfigurationTable(const EFI_GUID *Guid, VOID *Table);
  VOID *FindConfigurationTable(const EFI_GUID &Guid) const { return Tables.Find(Guid); }

  void RefreshTableCrcs();
  bool TableCrcsValid() const;

private:
  void BuildDefaultHobList(EFI_BOOT_MODE BootMode);
  void InstallServiceProtocols();
  void ConnectTrace();

  static Platform *Active;

  PlatformOptions Options;
  std::unique_ptr<VirtualClock> OwnClock;
  VirtualClock *ClockPtr;
  std::unique_ptr<EventService> EventSvc;
  std::unique_ptr<MemoryService> MemorySvc;
  std::unique_ptr<HandleDatabase> HandleDb;
  std::unique_ptr<GcdMemoryMap> GcdMap;
  std::unique_ptr<StatusCodeRouter> StatusCodeSvc;
  std::unique_ptr<PcdDatabase> PcdSvc;
  std::unique_ptr<HiiDatabase> HiiSvc;
  EFI_HANDLE ServiceHandle = nullptr;
  ConfigurationTables Tables;
  ImageServices BuiltInImages;
  DriverModel BuiltInDrivers;
  ImageServices *ImageSvc = &BuiltInImages;
  DriverModel *DriverSvc = &BuiltInDrivers;
  std::function<EFI_STATUS()> Dispatcher;
  std::vector<std::function<void()>> ExitObservers;
  bool Ended = false;
  UINT64 MonotonicCount = 0;
  std::vector<UINT64> HobStorage;
  std::u16string Vendor;

  EFI_SYSTEM_TABLE System{};
  EFI_BOOT_SERVICES Boot{};
  EFI_DXE_SERVICES Dxe{};
  EFI_RUNTIME_SERVICES BuiltInRuntime{};
};

// Fill the tables with the EFIAPI entries that reach Platform::Current().
void FillBootServices(EFI_BOOT_SERVICES &Table);
void FillDxeServices(EFI_DXE_SERVICES &Table);
void FillPlaceholderRuntimeServices(EFI_RUNTIME_SERVICES &Table);

} // namespace hostdxe

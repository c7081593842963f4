// SPDX-License-Identifier: MIT
#include "host/core/Platform.h"

#include "host/core/HobList.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "host/core/Crc32.h"

namespace hostdxe {

namespace {

// Builds the UEFI tables and the services behind them for one boot, then keeps the tables
// consistent as that boot changes them. The constructor creates the services, fills the tables,
// makes itself the active platform and only then publishes the HOB list, the DXE services table
// and the service protocols. Configuration table changes pass through InstallConfigurationTable,
// which updates the system table, its CRC and the listeners in that order. Replaceable parts such
// as runtime services, images, drivers and the dispatcher are swapped in through setters.
constexpr UINT32 DxeServicesRevision = (1U << 16) | 80U; // PI 1.8

std::string GuidText(const EFI_GUID &Guid) {
  // The text is 36 characters plus the terminator, so 40 bytes hold it. The return value copies it
  // into a std::string before the array goes away.
  char Text[40];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1,
                Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3],
                Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

std::string StatusText(EFI_STATUS Status) {
  char Text[32];
  // The cast matches %llx whatever integer type EFI_STATUS has. "0x", at most 16 digits and the
  // terminator take 19 of the 32 bytes.
  std::snprintf(Text, sizeof(Text), "0x%llx", static_cast<unsigned long long>(Status));
  return Text;
}

} // namespace

Platform *Platform::Active = nullptr;

Platform &Platform::Current() {
  if (Active == nullptr) {
    throw std::logic_error("hostdxe: a platform service was called with no Platform active");
  }
  return *Active;
}

Platform *Platform::CurrentOrNull() {
  return Active;
}

// ClockPtr reads OwnClock, which works because OwnClock is declared before it in the class:
// members are initialised in declaration order, not in the order written here.
Platform::Platform(const PlatformOptions &OptionsIn, VirtualClock *Clock)
    : Options(OptionsIn), OwnClock(Clock == nullptr ? std::make_unique<VirtualClock>() : nullptr),
      ClockPtr(Clock == nullptr ? OwnClock.get() : Clock) {
  // Checked before anything is created. The destructor does not run for a constructor that throws,
  // so the platform already active stays active.
  if (Active != nullptr) {
    throw std::logic_error("hostdxe: only one Platform may be active at a time");
  }
  // The event and memory services must exist before the handle database, which is constructed from
  // both.
  EventSvc = std::make_unique<EventService>(*ClockPtr);
  MemorySvc = Options.Memory ? std::make_unique<MemoryService>(Options.MemoryBytes,
                                                               Options.Memory(Options.MemoryBytes))
                             : std::make_unique<MemoryService>(Options.MemoryBytes);
  HandleDb = std::make_unique<HandleDatabase>(*EventSvc, *MemorySvc);
  GcdMap = std::make_unique<GcdMemoryMap>();
  // All memory is one system-memory range from address 0. With the default 512 MiB it covers 0 to
  // 0x1FFFFFFF.
  GcdMap->AddMemorySpace(EfiGcdMemoryTypeSystemMemory, 0, Options.MemoryBytes,
                         EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB);
  StatusCodeSvc = std::make_unique<StatusCodeRouter>();
  PcdSvc = std::make_unique<PcdDatabase>();
  HiiSvc = std::make_unique<HiiDatabase>();
  // The handle database is told of each closed event so that it can drop what it holds on that
  // event.
  EventSvc->OnClose([this](EFI_EVENT Event) { HandleDb->ForgetEvent(Event); });

  FillBootServices(Boot);
  // The two zeros are the CRC and the reserved field; the CRC gets its real value from
  // RefreshTableCrcs() at the end of the constructor.
  Boot.Hdr = EFI_TABLE_HEADER{EFI_BOOT_SERVICES_SIGNATURE, EFI_SPECIFICATION_VERSION,
                              sizeof(EFI_BOOT_SERVICES), 0, 0};
  FillDxeServices(Dxe);
  Dxe.Hdr =
      EFI_TABLE_HEADER{DXE_SERVICES_SIGNATURE, DxeServicesRevision, sizeof(EFI_DXE_SERVICES), 0, 0};
  FillPlaceholderRuntimeServices(BuiltInRuntime);
  BuiltInRuntime.Hdr = EFI_TABLE_HEADER{EFI_RUNTIME_SERVICES_SIGNATURE, EFI_SPECIFICATION_VERSION,
                                        sizeof(EFI_RUNTIME_SERVICES), 0, 0};

  Vendor = Options.FirmwareVendor;
  System.Hdr = EFI_TABLE_HEADER{EFI_SYSTEM_TABLE_SIGNATURE, EFI_SPECIFICATION_VERSION,
                                sizeof(EFI_SYSTEM_TABLE), 0, 0};
  // The table points into the member string's buffer, so Vendor must keep its contents and live as
  // long as the table is used.
  System.FirmwareVendor = Vendor.data();
  System.FirmwareRevision = Options.FirmwareRevision;
  System.BootServices = &Boot;
  System.RuntimeServices = &BuiltInRuntime;

  // Table entries find the platform through Current(), so this is set before the steps below,
  // which signal events and install protocols.
  Active = this;
  BuildDefaultHobList(Options.BootMode);
  EFI_GUID DxeGuid = EFI_DXE_SERVICES_TABLE_GUID;
  InstallConfigurationTable(&DxeGuid, &Dxe);
  // The trace is connected before the service protocols are installed, so that those installs are
  // reported too.
  ConnectTrace();
  InstallServiceProtocols();
  // InstallConfigurationTable refreshed the system table alone; this gives the other tables their
  // first CRCs.
  RefreshTableCrcs();
}

Platform::~Platform() {
  // The services go in reverse order of creation; firmware pointers into
  // them die with the boot.
  Active = nullptr;
}

void Platform::InstallServiceProtocols() {
  const EFI_GUID StatusCodeGuid = EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID;
  const EFI_GUID PcdGuid = PCD_PROTOCOL_GUID;
  const EFI_GUID HiiDatabaseGuid = EFI_HII_DATABASE_PROTOCOL_GUID;
  const EFI_GUID HiiStringGuid = EFI_HII_STRING_PROTOCOL_GUID;
  // All four protocols go in with one call on one handle. ServiceHandle starts null and is passed
  // by address, so it receives the handle created.
  const HandleDatabase::ProtocolPair Pairs[] = {
      {&StatusCodeGuid, StatusCodeSvc->Protocol()},
      {&PcdGuid, PcdSvc->Protocol()},
      {&HiiDatabaseGuid, HiiSvc->DatabaseProtocol()},
      {&HiiStringGuid, HiiSvc->StringProtocol()},
  };
  if (HandleDb->InstallMultipleProtocolInterfaces(&ServiceHandle, Pairs) != EFI_SUCCESS) {
    throw std::runtime_error("hostdxe: installing the platform's service protocols failed");
  }
}

EFI_SYSTEM_TABLE *Platform::SystemTable() {
  RefreshTableCrcs();
  return &System;
}

void Platform::RefreshTableCrcs() {
  RefreshTableCrc(&System.Hdr, sizeof(EFI_SYSTEM_TABLE));
  RefreshTableCrc(&Boot.Hdr, sizeof(EFI_BOOT_SERVICES));
  RefreshTableCrc(&Dxe.Hdr, sizeof(EFI_DXE_SERVICES));
  // This follows the system table's pointer, so a table given to SetRuntimeServices has its CRC
  // written here as well and must be writable.
  RefreshTableCrc(&System.RuntimeServices->Hdr, sizeof(EFI_RUNTIME_SERVICES));
}

// Changes nothing, so it shows whether a table was altered since the last refresh; it stops at the
// first mismatch.
bool Platform::TableCrcsValid() const {
  return TableCrcValid(&System.Hdr, sizeof(EFI_SYSTEM_TABLE)) &&
         TableCrcValid(&Boot.Hdr, sizeof(EFI_BOOT_SERVICES)) &&
         TableCrcValid(&Dxe.Hdr, sizeof(EFI_DXE_SERVICES)) &&
         TableCrcValid(&System.RuntimeServices->Hdr, sizeof(EFI_RUNTIME_SERVICES));
}

void Platform::SetRuntimeServices(EFI_RUNTIME_SERVICES *Table) {
  System.RuntimeServices = Table != nullptr ? Table : &BuiltInRuntime;
  // The pointer lies inside the system table, so replacing it changes that table's CRC, and the
  // new runtime table needs its own.
  RefreshTableCrcs();
}

void Platform::SetImageServices(ImageServices *Services) {
  ImageSvc = Services != nullptr ? Services : &BuiltInImages;
}

void Platform::SetDriverModel(DriverModel *Model) {
  DriverSvc = Model != nullptr ? Model : &BuiltInDrivers;
  // The handle database gets the pointer as given, null included, while Drivers() falls back to
  // the built-in model.
  HandleDb->SetDriverModel(Model);
}

void Platform::SetDispatcher(std::function<EFI_STATUS()> NewDispatcher) {
  Dispatcher = std::move(NewDispatcher);
}

EFI_STATUS Platform::Dispatch() {
  return Dispatcher ? Dispatcher() : EFI_NOT_FOUND;
}

EFI_STATUS Platform::ExitBootServices(EFI_HANDLE ImageHandle, UINTN MapKey) {
  // A stale key returns before anything is signalled, so boot services go on and the caller can
  // fetch a new memory map and try again.
  if (MapKey != MemorySvc->MapKey()) {
    return EFI_INVALID_PARAMETER;
  }
  EventSvc->SignalGroup(EFI_EVENT_GROUP_EXIT_BOOT_SERVICES);
  // Ended is still false while the exit group is signalled and already true when the observers
  // run.
  Ended = true;
  // Observers run in the order they were added. One must not add another from here, since growing
  // the vector would invalidate this loop.
  for (auto &Observer : ExitObservers) {
    Observer();
  }
  return EFI_SUCCESS;
}

EFI_STATUS Platform::NextMonotonicCount(UINT64 *Count) {
  if (Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Count = MonotonicCount++;
  return EFI_SUCCESS;
}

void Platform::BuildDefaultHobList(EFI_BOOT_MODE BootMode) {
  // The two HOBs lie back to back, as a reader steps from one to the next by its length: 56 bytes
  // of hand-off, then the 8-byte end marker. Fields not set below stay zero.
  struct {
    EFI_HOB_HANDOFF_INFO_TABLE Handoff;
    EFI_HOB_GENERIC_HEADER End;
  } List{};
  List.Handoff.Header =
      EFI_HOB_GENERIC_HEADER{EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE), 0};
  List.Handoff.Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  List.Handoff.BootMode = BootMode;
  List.End =
      EFI_HOB_GENERIC_HEADER{EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  SetHobList(std::span(reinterpret_cast<const std::uint8_t *>(&List), sizeof(List)));
}

void Platform::SetHobList(std::span<const std::uint8_t> HobList) {
  // Rounds up to whole 8-byte words, which also gives the alignment: 61 bytes need (61 + 7) / 8 =
  // 8 words, with the last 3 bytes zero.
  HobStorage.assign((HobList.size() + sizeof(UINT64) - 1) / sizeof(UINT64), 0);
  std::memcpy(HobStorage.data(), HobList.data(), HobList.size());
  // The hand-off HOB records where the list ends; that address moved.
  RelocateHobList(HobStorage.data(), HobList.size());
  EFI_GUID HobGuid = EFI_HOB_LIST_GUID;
  // Published on every call, because assign() may have moved the storage and left the old table
  // entry pointing at freed memory.
  InstallConfigurationTable(&HobGuid, HobStorage.data());
}

EFI_STATUS Platform::InstallConfigurationTable(const EFI_GUID *Guid, VOID *Table) {
  ConfigurationTables::Change What = ConfigurationTables::Change::None;
  EFI_STATUS Status = Tables.Install(Guid, Table, What);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  // Pointer and count are read again after each accepted change, and the CRC follows them. The
  // signal comes last, so listeners find the system table already up to date.
  System.ConfigurationTable = Tables.Data();
  System.NumberOfTableEntries = Tables.Count();
  RefreshTableCrc(&System.Hdr, sizeof(EFI_SYSTEM_TABLE));
  // Listeners on the table's GUID learn of every change.
  EventSvc->SignalGroup(*Guid);
  return EFI_SUCCESS;
}

EFI_HANDLE Platform::InstallProtocol(const EFI_GUID &Protocol, VOID *Interface, EFI_HANDLE Handle) {
  // Handle is a local copy that the install can write to: passing null asks for a new handle,
  // which is then returned.
  EFI_STATUS Status =
      HandleDb->InstallProtocolInterface(&Handle, &Protocol, EFI_NATIVE_INTERFACE, Interface);
  if (Status != EFI_SUCCESS) {
    throw std::runtime_error("InstallProtocol " + GuidText(Protocol) + ": status " +
                             StatusText(Status));
  }
  return Handle;
}

void Platform::UninstallProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID *Interface) {
  EFI_STATUS Status = HandleDb->UninstallProtocolInterface(Handle, &Protocol, Interface);
  if (Status != EFI_SUCCESS) {
    throw std::runtime_error("UninstallProtocol " + GuidText(Protocol) + ": status " +
                             StatusText(Status));
  }
}

std::vector<EFI_HANDLE> Platform::FindHandles(const EFI_GUID &Protocol) const {
  return HandleDb->HandlesWith(Protocol);
}

void Platform::Advance(std::uint64_t Nanoseconds) {
  // The clock moves the whole step first, so a timer due partway is looked at only once the clock
  // stands at the end of the step.
  ClockPtr->Advance(Nanoseconds);
  EventSvc->CheckTimers();
}

} // namespace hostdxe

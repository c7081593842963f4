// SPDX-License-Identifier: MIT
//
// The EFIAPI entries of the boot-services table. Each one finds the active
// platform and hands the call to the C++ service behind it. A host
// allocation failure inside a service becomes EFI_OUT_OF_RESOURCES; any other
// exception (a reset or an OS hand-off ending the boot) is left to unwind to
// the boot runner.
#include <cstring>
#include <new>
#include <vector>

#include "host/core/Crc32.h"
#include "host/core/Platform.h"

namespace hostdxe {

namespace {

// Supplies the functions behind the EFI_BOOT_SERVICES table; FillBootServices stores their
// addresses. A typical call goes from the entry through Guarded to P() and one of the platform's
// services, and the status comes back the same way. The entries keep no state, and the platform is
// looked up anew on each call, so they serve whichever one is current at that moment. The TPL
// entries run outside Guarded, while the CRC, memory and watchdog entries never touch the
// platform.
Platform &P() {
  return Platform::Current();
}

// Body runs before Guarded returns, so the entries' lambdas can capture their parameters by
// reference. They also call P() inside the lambda, which puts the lookup under the same
// protection. Keep the handler limited to std::bad_alloc: a catch-all would swallow the BootEnded
// that EndBoot throws, and firmware would carry on after its own reset.
template <typename Call> EFI_STATUS Guarded(Call Body) {
  try {
    return Body();
  } catch (const std::bad_alloc &) {
    return EFI_OUT_OF_RESOURCES;
  }
}

// Returns a TPL rather than a status, so there is no way to report an allocation failure and the
// call is not wrapped in Guarded.
EFI_TPL EFIAPI RaiseTpl(EFI_TPL NewTpl) {
  return P().Events().RaiseTPL(NewTpl);
}
// Has no result at all, so it too stays outside Guarded and any exception unwinds through it.
VOID EFIAPI RestoreTpl(EFI_TPL OldTpl) {
  P().Events().RestoreTPL(OldTpl);
}

// In UEFI Memory is an input as well as an output, holding the wanted address or upper limit for
// some allocation types, so it is passed on untouched. A host allocation failure looks the same to
// the caller as a service that reports EFI_OUT_OF_RESOURCES.
EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                EFI_PHYSICAL_ADDRESS *Memory) {
  return Guarded([&] { return P().Memory().AllocatePages(Type, MemoryType, Pages, Memory); });
}
EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  return Guarded([&] { return P().Memory().FreePages(Memory, Pages); });
}
// The key stored through MapKey is what the caller later hands to ExitBootServices to show that
// its map is current.
EFI_STATUS EFIAPI GetMemoryMap(UINTN *MapSize, EFI_MEMORY_DESCRIPTOR *Map, UINTN *MapKey,
                               UINTN *DescriptorSize, UINT32 *DescriptorVersion) {
  return Guarded([&] {
    return P().Memory().GetMemoryMap(MapSize, Map, MapKey, DescriptorSize, DescriptorVersion);
  });
}
EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  return Guarded([&] { return P().Memory().AllocatePool(PoolType, Size, Buffer); });
}
EFI_STATUS EFIAPI FreePool(VOID *Buffer) {
  return Guarded([&] { return P().Memory().FreePool(Buffer); });
}

// Shares one service call with CreateEventEx. The nullptr in the group position marks an event
// that belongs to no group.
EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify,
                              VOID *Context, EFI_EVENT *Event) {
  return Guarded(
      [&] { return P().Events().CreateEvent(Type, NotifyTpl, Notify, Context, nullptr, Event); });
}
// With a null EventGroup this makes the same service call as CreateEvent.
EFI_STATUS EFIAPI CreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify,
                                const VOID *Context, const EFI_GUID *EventGroup, EFI_EVENT *Event) {
  return Guarded([&] {
    return P().Events().CreateEvent(Type, NotifyTpl, Notify, Context, EventGroup, Event);
  });
}
// TriggerTime goes on in the UEFI unit of 100 ns, unconverted, in contrast to Stall, which scales
// its argument.
EFI_STATUS EFIAPI SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  return Guarded([&] { return P().Events().SetTimer(Event, Type, TriggerTime); });
}
EFI_STATUS EFIAPI WaitForEvent(UINTN Count, EFI_EVENT *Events, UINTN *Index) {
  return Guarded([&] { return P().Events().WaitForEvent(Count, Events, Index); });
}
EFI_STATUS EFIAPI SignalEvent(EFI_EVENT Event) {
  return Guarded([&] { return P().Events().SignalEvent(Event); });
}
EFI_STATUS EFIAPI CloseEvent(EFI_EVENT Event) {
  return Guarded([&] { return P().Events().CloseEvent(Event); });
}
EFI_STATUS EFIAPI CheckEvent(EFI_EVENT Event) {
  return Guarded([&] { return P().Events().CheckEvent(Event); });
}

// Handle is a pointer because UEFI lets a caller pass a null handle in it and receive a newly
// created one.
EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                           EFI_INTERFACE_TYPE Type, VOID *Interface) {
  return Guarded(
      [&] { return P().Handles().InstallProtocolInterface(Handle, Protocol, Type, Interface); });
}
EFI_STATUS EFIAPI ReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                             VOID *OldInterface, VOID *NewInterface) {
  return Guarded([&] {
    return P().Handles().ReinstallProtocolInterface(Handle, Protocol, OldInterface, NewInterface);
  });
}
EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                             VOID *Interface) {
  return Guarded(
      [&] { return P().Handles().UninstallProtocolInterface(Handle, Protocol, Interface); });
}
EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface) {
  return Guarded([&] { return P().Handles().HandleProtocol(Handle, Protocol, Interface); });
}
EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event,
                                         VOID **Registration) {
  return Guarded(
      [&] { return P().Handles().RegisterProtocolNotify(Protocol, Event, Registration); });
}
// BufferSize counts bytes, in and out, as UEFI defines it, whereas LocateHandleBuffer below
// reports a number of handles.
EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                               VOID *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer) {
  return Guarded([&] {
    return P().Handles().LocateHandle(SearchType, Protocol, SearchKey, BufferSize, Buffer);
  });
}
// DevicePath is a pointer to the caller's pointer because UEFI moves it on to the part of the path
// that the found device does not cover.
EFI_STATUS EFIAPI LocateDevicePath(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                   EFI_HANDLE *Device) {
  return Guarded([&] { return P().Handles().LocateDevicePath(Protocol, DevicePath, Device); });
}
// Configuration tables belong to the platform object itself, so no sub-service is involved.
EFI_STATUS EFIAPI InstallConfigurationTable(const EFI_GUID *Guid, VOID *Table) {
  return Guarded([&] { return P().InstallConfigurationTable(Guid, Table); });
}

EFI_STATUS EFIAPI LoadImage(BOOLEAN BootPolicy, EFI_HANDLE Parent,
                            EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer,
                            UINTN SourceSize, EFI_HANDLE *ImageHandle) {
  return Guarded([&] {
    return P().Images().LoadImage(BootPolicy, Parent, DevicePath, SourceBuffer, SourceSize,
                                  ImageHandle);
  });
}
// The started image runs inside this call and may call the table again, so Guarded frames nest. A
// std::bad_alloc is turned into a status by the innermost entry it passes, while a BootEnded
// crosses them all.
EFI_STATUS EFIAPI StartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData) {
  return Guarded([&] { return P().Images().StartImage(ImageHandle, ExitDataSize, ExitData); });
}
EFI_STATUS EFIAPI Exit(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize,
                       CHAR16 *ExitData) {
  return Guarded(
      [&] { return P().Images().Exit(ImageHandle, ExitStatus, ExitDataSize, ExitData); });
}
EFI_STATUS EFIAPI UnloadImage(EFI_HANDLE ImageHandle) {
  return Guarded([&] { return P().Images().UnloadImage(ImageHandle); });
}
// Goes to the platform rather than to the memory service that issued MapKey.
EFI_STATUS EFIAPI ExitBootServices(EFI_HANDLE ImageHandle, UINTN MapKey) {
  return Guarded([&] { return P().ExitBootServices(ImageHandle, MapKey); });
}

EFI_STATUS EFIAPI GetNextMonotonicCount(UINT64 *Count) {
  return Guarded([&] { return P().NextMonotonicCount(Count); });
}
EFI_STATUS EFIAPI Stall(UINTN Microseconds) {
  return Guarded([&] {
    // The delay is not slept here but passed to the platform in thousandths of a microsecond: 5
    // becomes 5000. Widening before the multiplication matters where UINTN has 32 bits, since
    // 5,000,000 microseconds become 5,000,000,000, which no longer fits.
    P().Advance(static_cast<std::uint64_t>(Microseconds) * 1000);
    return EFI_SUCCESS;
  });
}
// No argument is looked at, so arming, re-arming and disarming all get the same answer and
// firmware that checks the status carries on.
EFI_STATUS EFIAPI SetWatchdogTimer(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize,
                                   CHAR16 *WatchdogData) {
  // The host has no watchdog: a boot that hangs is the runner's to notice.
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConnectController(EFI_HANDLE Controller, EFI_HANDLE *DriverImageHandle,
                                    EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
                                    BOOLEAN Recursive) {
  return Guarded([&] {
    return P().Drivers().ConnectController(Controller, DriverImageHandle, RemainingDevicePath,
                                           Recursive);
  });
}
EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE Controller, EFI_HANDLE DriverImageHandle,
                                       EFI_HANDLE ChildHandle) {
  return Guarded([&] {
    return P().Drivers().DisconnectController(Controller, DriverImageHandle, ChildHandle);
  });
}

EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface,
                               EFI_HANDLE Agent, EFI_HANDLE Controller, UINT32 Attributes) {
  return Guarded([&] {
    return P().Handles().OpenProtocol(Handle, Protocol, Interface, Agent, Controller, Attributes);
  });
}
EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE Agent,
                                EFI_HANDLE Controller) {
  return Guarded([&] { return P().Handles().CloseProtocol(Handle, Protocol, Agent, Controller); });
}
EFI_STATUS EFIAPI OpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                          EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
                                          UINTN *EntryCount) {
  return Guarded([&] {
    return P().Handles().OpenProtocolInformation(Handle, Protocol, EntryBuffer, EntryCount);
  });
}
EFI_STATUS EFIAPI ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer,
                                     UINTN *ProtocolBufferCount) {
  return Guarded([&] {
    return P().Handles().ProtocolsPerHandle(Handle, ProtocolBuffer, ProtocolBufferCount);
  });
}
// UEFI has the service allocate the handle array, which the caller then releases with FreePool;
// LocateHandle fills a buffer the caller brings.
EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                     VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer) {
  return Guarded([&] {
    return P().Handles().LocateHandleBuffer(SearchType, Protocol, SearchKey, NoHandles, Buffer);
  });
}
EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  return Guarded([&] { return P().Handles().LocateProtocol(Protocol, Registration, Interface); });
}

// Reads the (GUID *, interface) pairs of a variable argument list, up to the
// NULL GUID that ends it. False when the pairs do not fit in memory.
bool ReadPairs(EFI_VA_LIST &Arguments, std::vector<HandleDatabase::ProtocolPair> &Pairs) {
  // The exception is caught here and not left to Guarded so that both callers get control back and
  // reach their EFI_VA_END.
  try {
    for (;;) {
      // The GUID is tested before its interface is read because the terminating NULL has no
      // partner, and reading one would go past the arguments.
      auto *Protocol = EFI_VA_ARG(Arguments, const EFI_GUID *);
      if (Protocol == nullptr) {
        return true;
      }
      // A NULL interface is an ordinary value and does not end the list. The arguments A, x, B,
      // NULL, NULL give the two pairs (A, x) and (B, NULL).
      auto *Interface = EFI_VA_ARG(Arguments, VOID *);
      Pairs.emplace_back(Protocol, Interface);
    }
  } catch (const std::bad_alloc &) {
    return false;
  }
}

EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, ...) {
  EFI_VA_LIST Arguments;
  EFI_VA_START(Arguments, Handle);
  std::vector<HandleDatabase::ProtocolPair> Pairs;
  // All pairs are collected before the handle database is called, so running out of memory while
  // reading leaves the database untouched.
  bool Read = ReadPairs(Arguments, Pairs);
  // The list must be ended in the function that started it, on the failure path too, which is why
  // Read is examined only afterwards.
  EFI_VA_END(Arguments);
  if (!Read) {
    return EFI_OUT_OF_RESOURCES;
  }
  return Guarded([&] { return P().Handles().InstallMultipleProtocolInterfaces(Handle, Pairs); });
}

// Takes the handle by value, since removing interfaces never has to give the caller a new one. The
// pairs are read in the same way as for installing.
EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...) {
  EFI_VA_LIST Arguments;
  EFI_VA_START(Arguments, Handle);
  std::vector<HandleDatabase::ProtocolPair> Pairs;
  bool Read = ReadPairs(Arguments, Pairs);
  EFI_VA_END(Arguments);
  if (!Read) {
    return EFI_OUT_OF_RESOURCES;
  }
  return Guarded([&] { return P().Handles().UninstallMultipleProtocolInterfaces(Handle, Pairs); });
}

EFI_STATUS EFIAPI CalculateCrc32(VOID *Data, UINTN DataSize, UINT32 *Crc) {
  // Refused calls return before the result is written, so *Crc keeps its old value.
  if (Data == nullptr || Crc == nullptr || DataSize == 0) {
    return EFI_INVALID_PARAMETER;
  }
  *Crc = Crc32(std::span(static_cast<const std::uint8_t *>(Data), DataSize));
  return EFI_SUCCESS;
}

VOID EFIAPI CopyMem(VOID *Destination, VOID *Source, UINTN Length) {
  if (Length != 0) {
    // UEFI lets the two buffers of CopyMem overlap, for example when data moves up by 2 bytes
    // within one buffer, so memcpy would not do here.
    std::memmove(Destination, Source, Length);
  }
}

VOID EFIAPI SetMem(VOID *Buffer, UINTN Size, UINT8 Value) {
  // The C library requires valid pointers even for a length of 0, so empty requests are dropped
  // first, here and in CopyMem.
  if (Size != 0) {
    // SetMem takes the size before the value and memset the value before the size. Both are
    // integers, so a mix-up would still compile.
    std::memset(Buffer, Value, Size);
  }
}

} // namespace

// Only the service pointers and Reserved are set; the table header is not touched. The header's
// CRC covers the whole table in UEFI, so it has to be computed after this call and again after any
// later change to a pointer.
void FillBootServices(EFI_BOOT_SERVICES &Table) {
  Table.RaiseTPL = RaiseTpl;
  Table.RestoreTPL = RestoreTpl;
  Table.AllocatePages = AllocatePages;
  Table.FreePages = FreePages;
  Table.GetMemoryMap = GetMemoryMap;
  Table.AllocatePool = AllocatePool;
  Table.FreePool = FreePool;
  Table.CreateEvent = CreateEvent;
  Table.SetTimer = SetTimer;
  Table.WaitForEvent = WaitForEvent;
  Table.SignalEvent = SignalEvent;
  Table.CloseEvent = CloseEvent;
  Table.CheckEvent = CheckEvent;
  Table.InstallProtocolInterface = InstallProtocolInterface;
  Table.ReinstallProtocolInterface = ReinstallProtocolInterface;
  Table.UninstallProtocolInterface = UninstallProtocolInterface;
  Table.HandleProtocol = HandleProtocol;
  // This slot has no service behind it, and UEFI requires it to be null.
  Table.Reserved = nullptr;
  Table.RegisterProtocolNotify = RegisterProtocolNotify;
  Table.LocateHandle = LocateHandle;
  Table.LocateDevicePath = LocateDevicePath;
  Table.InstallConfigurationTable = InstallConfigurationTable;
  Table.LoadImage = LoadImage;
  Table.StartImage = StartImage;
  Table.Exit = Exit;
  Table.UnloadImage = UnloadImage;
  Table.ExitBootServices = ExitBootServices;
  Table.GetNextMonotonicCount = GetNextMonotonicCount;
  Table.Stall = Stall;
  Table.SetWatchdogTimer = SetWatchdogTimer;
  Table.ConnectController = ConnectController;
  Table.DisconnectController = DisconnectController;
  Table.OpenProtocol = OpenProtocol;
  Table.CloseProtocol = CloseProtocol;
  Table.OpenProtocolInformation = OpenProtocolInformation;
  Table.ProtocolsPerHandle = ProtocolsPerHandle;
  Table.LocateHandleBuffer = LocateHandleBuffer;
  Table.LocateProtocol = LocateProtocol;
  Table.InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfaces;
  Table.UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfaces;
  Table.CalculateCrc32 = CalculateCrc32;
  Table.CopyMem = CopyMem;
  Table.SetMem = SetMem;
  Table.CreateEventEx = CreateEventEx;
}

} // namespace hostdxe

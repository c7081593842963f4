// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "tests/host/core/PlatformFixture.h"
#include "uefi/DevicePath.h"

namespace hostdxe::testing {
namespace {

using HandleDatabaseTest = PlatformTest;

// These tests drive the handle database through the boot services table, from installing and
// looking up protocols to matching device paths and delivering notifications. Most tests create
// handles with NewHandle, call a service, then check both the status and what is left in the
// database, because a refused call must leave no trace. The notification tests first create an
// event, then register it for a protocol, then install. Results come back through a log struct
// passed as the event's context, which the callback fills while the install or signal call is
// still running.
const EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

// Each bad handle is passed as the target of the services that take one, then as agent or
// controller against a valid handle. The expected answer is a status code, so the database has to
// look a handle up as a key before it uses it.
TEST_F(HandleDatabaseTest, StaleAndForgedHandlesAreRejectedNotDereferenced) {
  int Interface = 0;
  EFI_HANDLE Handle = NewHandle(ProtocolA, &Interface);
  ASSERT_EQ(BS->UninstallProtocolInterface(Handle, &ProtocolA, &Interface), EFI_SUCCESS);
  // The handle went with its last protocol; its key is never reused.
  EFI_HANDLE Fresh = NewHandle(ProtocolA, &Interface);
  // If the key were reused, the stale handle would name this new object and the checks below would
  // find a valid handle instead of a dead one.
  EXPECT_NE(Fresh, Handle);

  int Local = 0;
  // Four ways to be wrong: a retired key, the address of readable memory that was never a handle,
  // an arbitrary number, and null. Fresh stays valid throughout, so a refusal can be blamed on the
  // candidate alone.
  EFI_HANDLE Bad[] = {Handle, reinterpret_cast<EFI_HANDLE>(&Local),
                      reinterpret_cast<EFI_HANDLE>(std::uintptr_t{0xDEADBEEF0}), nullptr};
  for (EFI_HANDLE Candidate : Bad) {
    VOID *Out = nullptr;
    EFI_GUID **Protocols = nullptr;
    UINTN Count = 0;
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Info = nullptr;
    EXPECT_EQ(BS->HandleProtocol(Candidate, &ProtocolA, &Out), EFI_INVALID_PARAMETER);
    EXPECT_EQ(BS->OpenProtocol(Candidate, &ProtocolA, &Out, Fresh, nullptr,
                               EFI_OPEN_PROTOCOL_GET_PROTOCOL),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(BS->ProtocolsPerHandle(Candidate, &Protocols, &Count), EFI_INVALID_PARAMETER);
    EXPECT_EQ(BS->OpenProtocolInformation(Candidate, &ProtocolA, &Info, &Count),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(BS->UninstallProtocolInterface(Candidate, &ProtocolA, &Interface),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(BS->ReinstallProtocolInterface(Candidate, &ProtocolA, &Interface, &Interface),
              EFI_INVALID_PARAMETER);
    // The service takes the handle by address and may write to it, so it gets a copy and the
    // candidate stays intact for the later checks.
    EFI_HANDLE Target = Candidate;
    // Null is left out here because InstallProtocolInterface takes a null handle as a request to
    // create a new one, which would succeed.
    if (Candidate != nullptr) {
      EXPECT_EQ(BS->InstallProtocolInterface(&Target, &ProtocolB, EFI_NATIVE_INTERFACE, nullptr),
                EFI_INVALID_PARAMETER);
    }
    // A bad agent or controller is as bad as a bad handle.
    EXPECT_EQ(
        BS->OpenProtocol(Fresh, &ProtocolA, &Out, Candidate, Fresh, EFI_OPEN_PROTOCOL_BY_DRIVER),
        EFI_INVALID_PARAMETER);
    EXPECT_EQ(BS->CloseProtocol(Fresh, &ProtocolA, Candidate, nullptr), EFI_INVALID_PARAMETER);
  }
}

TEST_F(HandleDatabaseTest, InstallUninstallAndLookupFollowTheInterfaces) {
  // The values do not matter. The addresses of these variables serve as the interface pointers,
  // and the tests compare those addresses.
  int A = 1, B = 2, Other = 3;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(BS->InstallMultipleProtocolInterfaces(&Handle, &ProtocolA, &A, &ProtocolB, &B, nullptr),
            EFI_SUCCESS);
  // A handle holds at most one interface per protocol, so a second install is refused even with
  // the very same pointer.
  EXPECT_EQ(BS->InstallProtocolInterface(&Handle, &ProtocolA, EFI_NATIVE_INTERFACE, &A),
            EFI_INVALID_PARAMETER);
  VOID *Out = nullptr;
  EXPECT_EQ(BS->HandleProtocol(Handle, &ProtocolB, &Out), EFI_SUCCESS);
  EXPECT_EQ(Out, &B);
  EXPECT_EQ(BS->LocateProtocol(&ProtocolA, nullptr, &Out), EFI_SUCCESS);
  EXPECT_EQ(Out, &A);

  EFI_GUID **Protocols = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(BS->ProtocolsPerHandle(Handle, &Protocols, &Count), EFI_SUCCESS);
  // A fatal check, because the next two lines index the array. The protocols are expected in the
  // order they were installed.
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(*Protocols[0], ProtocolA);
  EXPECT_EQ(*Protocols[1], ProtocolB);
  // ProtocolsPerHandle allocates the array from pool and leaves it to the caller to free.
  BS->FreePool(Protocols);

  // The GUID is on the handle but with &A as its interface. Uninstalling needs both to match, so
  // &Other is reported as not found.
  EXPECT_EQ(BS->UninstallProtocolInterface(Handle, &ProtocolA, &Other), EFI_NOT_FOUND);
  // All or nothing: the second pair fails, so the first comes back.
  EXPECT_EQ(
      BS->UninstallMultipleProtocolInterfaces(Handle, &ProtocolA, &A, &ProtocolB, &Other, nullptr),
      EFI_INVALID_PARAMETER);
  // ProtocolA was the first pair of the failed call, so finding it here shows that it was put
  // back.
  EXPECT_EQ(BS->HandleProtocol(Handle, &ProtocolA, &Out), EFI_SUCCESS);
  EXPECT_EQ(
      BS->UninstallMultipleProtocolInterfaces(Handle, &ProtocolA, &A, &ProtocolB, &B, nullptr),
      EFI_SUCCESS);
  // Both protocols are gone now, and a handle does not outlive its last one.
  EXPECT_FALSE(Host.Handles().IsValidHandle(Handle));
  EXPECT_EQ(BS->LocateProtocol(&ProtocolA, nullptr, &Out), EFI_NOT_FOUND);
  // Out still held &A from the lookup before the uninstall, so null here shows that a failed
  // LocateProtocol clears the output.
  EXPECT_EQ(Out, nullptr);
}

// The first pair alone would succeed and create a handle. The second repeats the same GUID on it
// and is refused, so undoing the first pair must also remove the new handle.
TEST_F(HandleDatabaseTest, InstallMultipleIsAllOrNothing) {
  int A = 1;
  EFI_HANDLE Handle = nullptr;
  // The platform has a handle of its own, so the count is compared with this starting value and
  // not with zero.
  std::size_t Before = Host.Handles().HandleCount();
  EXPECT_EQ(BS->InstallMultipleProtocolInterfaces(&Handle, &ProtocolA, &A, &ProtocolA, &A, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Handle, nullptr);
  EXPECT_EQ(Host.Handles().HandleCount(), Before);

  // A device path that another handle carries already is refused.
  auto Path = PathBuilder().Pci(2, 0).Build();
  // A copy with equal bytes at a different address. The refusal below therefore depends on the
  // content of the path, not on the pointer.
  auto Same = Path;
  NewHandle(DevicePathGuid, AsPath(Path));
  EXPECT_EQ(BS->InstallMultipleProtocolInterfaces(&Handle, &ProtocolA, &A, &DevicePathGuid,
                                                  AsPath(Same), nullptr),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(Handle, nullptr);
}

// A handle with ProtocolB sits between the two with ProtocolA, so the search has to filter, and
// the result has to keep the order of creation.
TEST_F(HandleDatabaseTest, LocateHandleSizesAndFillsTheBuffer) {
  EFI_HANDLE First = NewHandle(ProtocolA);
  NewHandle(ProtocolB);
  EFI_HANDLE Third = NewHandle(ProtocolA);

  // Zero size with no buffer is the sizing call. It fails with EFI_BUFFER_TOO_SMALL and writes the
  // bytes needed: two matches, so 16 bytes with 8-byte handles.
  UINTN Size = 0;
  EXPECT_EQ(BS->LocateHandle(ByProtocol, &ProtocolA, nullptr, &Size, nullptr),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 2 * sizeof(EFI_HANDLE));
  EFI_HANDLE Found[2] = {};
  // Size still holds the value from the sizing call, which is exactly the room in Found.
  ASSERT_EQ(BS->LocateHandle(ByProtocol, &ProtocolA, nullptr, &Size, Found), EFI_SUCCESS);
  EXPECT_EQ(Found[0], First);
  EXPECT_EQ(Found[1], Third);

  UINTN Count = 0;
  EFI_HANDLE *Buffer = nullptr;
  // AllHandles needs neither a GUID nor a key. The count is the three handles made above plus one
  // from the platform, so 4.
  ASSERT_EQ(BS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Buffer), EFI_SUCCESS);
  // The platform's own service handle comes first.
  ASSERT_EQ(Count, 4u);
  EXPECT_EQ(Buffer[0], Host.ServicesHandle());
  EXPECT_EQ(Buffer[1], First);
  BS->FreePool(Buffer);

  const EFI_GUID Missing = GroupX;
  // A valid search without a match gives EFI_NOT_FOUND, while leaving out the GUID that ByProtocol
  // needs is a caller error.
  EXPECT_EQ(BS->LocateHandleBuffer(ByProtocol, &Missing, nullptr, &Count, &Buffer), EFI_NOT_FOUND);
  EXPECT_EQ(BS->LocateHandleBuffer(ByProtocol, nullptr, nullptr, &Count, &Buffer),
            EFI_INVALID_PARAMETER);
  // This search type goes by the registration key in the third argument. The GUID does not make up
  // for a null key.
  EXPECT_EQ(BS->LocateHandle(ByRegisterNotify, &ProtocolA, nullptr, &Size, Found),
            EFI_INVALID_PARAMETER);
  // The search types end at ByProtocol, which is 2, so 7 lies outside the enumeration.
  EXPECT_EQ(
      BS->LocateHandle(static_cast<EFI_LOCATE_SEARCH_TYPE>(7), nullptr, nullptr, &Size, Found),
      EFI_INVALID_PARAMETER);
  // The one buffer handed out was freed above, so anything outstanding here would have been leaked
  // by one of the failing calls.
  EXPECT_EQ(Host.Memory().Outstanding().size(), 0u);
}

// Root bridge, then a PCI bridge below it, then a disk below that; the path
// asked for goes one node further (a partition).
TEST_F(HandleDatabaseTest, LocateDevicePathTakesTheLongestMatchAndAdvancesThePointer) {
  // The first node takes 12 bytes (a 4-byte header and 8 of data), each PCI node 6 and the end
  // node 4. The paths are therefore 16, 22 and 28 bytes long, and each without its end node is a
  // prefix of the next.
  auto Root = PathBuilder().Node(2, 1, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0}).Build();
  auto Bridge = PathBuilder().Node(2, 1, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0}).Pci(1, 0).Build();
  auto Disk =
      PathBuilder().Node(2, 1, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0}).Pci(1, 0).Pci(0, 0).Build();
  EFI_HANDLE RootHandle = NewHandle(DevicePathGuid, AsPath(Root));
  EFI_HANDLE BridgeHandle = NewHandle(DevicePathGuid, AsPath(Bridge));
  EFI_HANDLE DiskHandle = NewHandle(DevicePathGuid, AsPath(Disk));
  // ProtocolA goes on the disk and the root but not on the bridge, so the search by ProtocolA
  // further down has to fall back past it.
  ASSERT_EQ(BS->InstallProtocolInterface(&DiskHandle, &ProtocolA, EFI_NATIVE_INTERFACE, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(BS->InstallProtocolInterface(&RootHandle, &ProtocolA, EFI_NATIVE_INTERFACE, nullptr),
            EFI_SUCCESS);

  auto Wanted = PathBuilder()
                    .Node(2, 1, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0})
                    .Pci(1, 0)
                    .Pci(0, 0)
                    .Node(4, 1, std::vector<UINT8>(38, 0))
                    .Build();
  // The service moves this pointer, so it is kept apart from Wanted, whose start is needed to work
  // out how far it moved.
  EFI_DEVICE_PATH_PROTOCOL *Cursor = AsPath(Wanted);
  EFI_HANDLE Device = nullptr;
  ASSERT_EQ(BS->LocateDevicePath(&DevicePathGuid, &Cursor, &Device), EFI_SUCCESS);
  EXPECT_EQ(Device, DiskHandle);
  // The matched part is the disk's path without its end node: 28 - 4 = 24 bytes, which is where
  // the partition node starts.
  EXPECT_EQ(reinterpret_cast<UINT8 *>(Cursor), Wanted.data() + Disk.size() - 4);
  EXPECT_EQ(Cursor->Type, 4);

  // Only handles with the protocol asked for take part: the bridge lacks A.
  auto BelowBridge =
      PathBuilder().Node(2, 1, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0}).Pci(1, 0).Pci(5, 0).Build();
  Cursor = AsPath(BelowBridge);
  ASSERT_EQ(BS->LocateDevicePath(&ProtocolA, &Cursor, &Device), EFI_SUCCESS);
  // The disk's last node differs from the one asked for and the bridge is not a candidate, so the
  // root is the longest match left. The pointer moves 16 - 4 = 12 bytes, to the first PCI node.
  EXPECT_EQ(Device, RootHandle);
  EXPECT_EQ(reinterpret_cast<UINT8 *>(Cursor), BelowBridge.data() + Root.size() - 4);
  // The previous call advanced the pointer, so it has to go back to the start. With the device
  // path protocol as the filter the bridge takes part again and beats the root.
  Cursor = AsPath(BelowBridge);
  ASSERT_EQ(BS->LocateDevicePath(&DevicePathGuid, &Cursor, &Device), EFI_SUCCESS);
  EXPECT_EQ(Device, BridgeHandle);

  // A whole path that matches leaves the pointer on the end node.
  Cursor = AsPath(Disk);
  ASSERT_EQ(BS->LocateDevicePath(&DevicePathGuid, &Cursor, &Device), EFI_SUCCESS);
  EXPECT_EQ(Cursor->Type, END_DEVICE_PATH_TYPE);
}

TEST_F(HandleDatabaseTest, LocateDevicePathMatchesWholeNodesOnlyAndRefusesBadPaths) {
  // A handle path that is a byte prefix of the asked path but ends inside
  // one of its nodes is no match.
  std::vector<UINT8> Short = {1, 1, 6, 0, 0, 1, 0x7F, 0xFF, 4, 0};
  // Both paths start with a node of type 1, subtype 1, but its length field reads 6 in Short and 8
  // here. The nodes differ as a whole even though their data starts alike.
  std::vector<UINT8> Asked = {1, 1, 8, 0, 0, 1, 0, 0, 0x7F, 0xFF, 4, 0};
  NewHandle(DevicePathGuid, AsPath(Short));
  EFI_DEVICE_PATH_PROTOCOL *Cursor = AsPath(Asked);
  EFI_HANDLE Device = nullptr;
  EXPECT_EQ(BS->LocateDevicePath(&DevicePathGuid, &Cursor, &Device), EFI_NOT_FOUND);
  // A failed search leaves the caller's pointer where it was.
  EXPECT_EQ(Cursor, AsPath(Asked));

  // A node length of 0 is less than the 4-byte node header, and a walk that trusted it would stay
  // on the same node forever.
  std::vector<UINT8> ZeroLength = {1, 1, 0, 0, 0x7F, 0xFF, 4, 0};
  Cursor = AsPath(ZeroLength);
  EXPECT_EQ(BS->LocateDevicePath(&DevicePathGuid, &Cursor, &Device), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BS->LocateDevicePath(&DevicePathGuid, nullptr, &Device), EFI_INVALID_PARAMETER);
  // The address of the pointer and the pointer itself can each be null, and both cases are
  // refused.
  EFI_DEVICE_PATH_PROTOCOL *Null = nullptr;
  EXPECT_EQ(BS->LocateDevicePath(&DevicePathGuid, &Null, &Device), EFI_INVALID_PARAMETER);
}

// Context for CollectNewHandles. The event keeps its address, so the struct must stay in place
// while the event can fire. Registration is filled after the event is created, which works because
// the callback reads it only when it runs.
struct NotifyLog {
  int Calls = 0;
  std::vector<EFI_HANDLE> Seen;
  VOID *Registration = nullptr;
  EFI_BOOT_SERVICES *BS = nullptr;
};

// Drains the registration's queue: each LocateHandle call hands out the next handle that this
// registration has not returned yet, until a call fails. One run can thus collect several handles,
// or none, and Calls and Seen are counted separately.
VOID EFIAPI CollectNewHandles(EFI_EVENT Event, VOID *Context) {
  auto *Log = static_cast<NotifyLog *>(Context);
  Log->Calls++;
  for (;;) {
    EFI_HANDLE Handle = nullptr;
    // Set again on each pass, because LocateHandle writes the size back. There is room for one
    // handle, which is what a search by registration returns.
    UINTN Size = sizeof(Handle);
    if (Log->BS->LocateHandle(ByRegisterNotify, nullptr, Log->Registration, &Size, &Handle) !=
        EFI_SUCCESS) {
      return;
    }
    Log->Seen.push_back(Handle);
  }
}

TEST_F(HandleDatabaseTest, ProtocolNotifyFiresOnEveryInstallAndReinstall) {
  NotifyLog Log;
  Log.BS = BS;
  EFI_EVENT Event = nullptr;
  // TPL_CALLBACK lies above the level the test runs at, so the notification runs before the
  // install call returns and Calls can be checked on the very next line.
  ASSERT_EQ(BS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CollectNewHandles, &Log, &Event),
            EFI_SUCCESS);
  ASSERT_EQ(BS->RegisterProtocolNotify(&ProtocolA, Event, &Log.Registration), EFI_SUCCESS);
  // Registering does not fire the event by itself.
  EXPECT_EQ(Log.Calls, 0);

  int First = 1, Second = 2;
  EFI_HANDLE Handle = NewHandle(ProtocolA, &First);
  EXPECT_EQ(Log.Calls, 1);
  ASSERT_EQ(BS->ReinstallProtocolInterface(Handle, &ProtocolA, &First, &Second), EFI_SUCCESS);
  EXPECT_EQ(Log.Calls, 2);
  // The same handle appears twice because a reinstall queues it again, even though it was already
  // handed out once.
  EXPECT_EQ(Log.Seen, (std::vector<EFI_HANDLE>{Handle, Handle}));
  VOID *Out = nullptr;
  ASSERT_EQ(BS->HandleProtocol(Handle, &ProtocolA, &Out), EFI_SUCCESS);
  EXPECT_EQ(Out, &Second);

  // Other protocols do not fire it; a new install of A does.
  NewHandle(ProtocolB);
  EXPECT_EQ(Log.Calls, 2);
  EFI_HANDLE Another = NewHandle(ProtocolA, &First);
  EXPECT_EQ(Log.Calls, 3);
  EXPECT_EQ(Log.Seen.back(), Another);

  // Closing the event ends the registration.
  ASSERT_EQ(BS->CloseEvent(Event), EFI_SUCCESS);
  // This install would have raised Calls to 4 if the registration were still alive.
  NewHandle(ProtocolA, &Second);
  EXPECT_EQ(Log.Calls, 3);
  UINTN Size = sizeof(EFI_HANDLE);
  // The old key is refused as invalid. EFI_NOT_FOUND would mean a live registration with an empty
  // queue.
  EXPECT_EQ(BS->LocateHandle(ByRegisterNotify, nullptr, Log.Registration, &Size, &Handle),
            EFI_INVALID_PARAMETER);
}

TEST_F(HandleDatabaseTest, ObserversSeeEveryChange) {
  std::vector<std::pair<HandleDatabase::Change, EFI_HANDLE>> Seen;
  // Keeping only ProtocolA makes the expected list independent of changes to other protocols.
  Host.Handles().OnChange(
      [&](HandleDatabase::Change What, EFI_HANDLE Handle, const EFI_GUID &Guid, VOID *) {
        if (Guid == ProtocolA) {
          Seen.emplace_back(What, Handle);
        }
      });
  int One = 1, Two = 2;
  EFI_HANDLE Handle = NewHandle(ProtocolA, &One);
  // Each call has to name the interface installed at that moment, &One here and &Two in the
  // uninstall. A refused call would leave its entry out of Seen.
  BS->ReinstallProtocolInterface(Handle, &ProtocolA, &One, &Two);
  BS->UninstallProtocolInterface(Handle, &ProtocolA, &Two);
  using C = HandleDatabase::Change;
  EXPECT_EQ(Seen, (std::vector<std::pair<C, EFI_HANDLE>>{
                      {C::Installed, Handle}, {C::Reinstalled, Handle}, {C::Uninstalled, Handle}}));
}

// The "create, register, signal once" pattern: the first run of the
// notification must also see the installations made before it registered,
// and the cursor must survive the removal of the interface it stands on.
TEST_F(HandleDatabaseTest, ARegistrationWalksEarlierInstallationsAndSurvivesRemovals) {
  int A = 1;
  EFI_HANDLE Early1 = NewHandle(ProtocolA, &A);
  EFI_HANDLE Early2 = NewHandle(ProtocolA, &A);
  NotifyLog Log;
  Log.BS = BS;
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(BS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CollectNewHandles, &Log, &Event),
            EFI_SUCCESS);
  ASSERT_EQ(BS->RegisterProtocolNotify(&ProtocolA, Event, &Log.Registration), EFI_SUCCESS);
  // Both handles were there before the registration, so no install fires the event for them.
  // Signalling by hand starts the first walk.
  ASSERT_EQ(BS->SignalEvent(Event), EFI_SUCCESS);
  EXPECT_EQ(Log.Seen, (std::vector<EFI_HANDLE>{Early1, Early2}));

  // The cursor stands on Early2; removing it, then installing more, loses
  // nothing and repeats nothing.
  ASSERT_EQ(BS->UninstallProtocolInterface(Early2, &ProtocolA, &A), EFI_SUCCESS);
  // No signal is needed this time, since the install itself fires the event.
  EFI_HANDLE Late = NewHandle(ProtocolA, &A);
  EXPECT_EQ(Log.Seen, (std::vector<EFI_HANDLE>{Early1, Early2, Late}));
  VOID *Interface = nullptr;
  // LocateProtocol with a registration reads the same queue as LocateHandle. The callback has
  // emptied it, so nothing is found even though Early1 and Late still carry the protocol.
  EXPECT_EQ(BS->LocateProtocol(&ProtocolA, Log.Registration, &Interface), EFI_NOT_FOUND);
}

// Context for CheckStillInstalled. BS comes first so that SignalLog Log{BS} sets it and leaves the
// flag false.
struct SignalLog {
  EFI_BOOT_SERVICES *BS = nullptr;
  // Stays false if the callback never runs, so one check covers both that it ran and that it found
  // the protocol.
  bool SawInterface = false;
};

// Asks for any instance of ProtocolB without a registration key. The answer is meaningful because
// the tests that use it install ProtocolB on a single handle, and the registration's queue is left
// untouched.
VOID EFIAPI CheckStillInstalled(EFI_EVENT Event, VOID *Context) {
  auto *Log = static_cast<SignalLog *>(Context);
  VOID *Interface = nullptr;
  Log->SawInterface = Log->BS->LocateProtocol(&ProtocolB, nullptr, &Interface) == EFI_SUCCESS;
}

// InstallMultipleProtocolInterfaces holds the event lock for the whole list,
// so a listener on the first protocol already sees the last one.
TEST_F(HandleDatabaseTest, NotifiesOfAMultipleInstallRunAfterTheWholeList) {
  SignalLog Log{BS};
  EFI_EVENT Event = nullptr;
  VOID *Registration = nullptr;
  ASSERT_EQ(BS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CheckStillInstalled, &Log, &Event),
            EFI_SUCCESS);
  // The event listens for ProtocolA, the first in the list, while the callback looks for
  // ProtocolB, the last. Running right after the first install would leave SawInterface false.
  ASSERT_EQ(BS->RegisterProtocolNotify(&ProtocolA, Event, &Registration), EFI_SUCCESS);
  EFI_HANDLE Handle = nullptr;
  int A = 0, B = 0;
  ASSERT_EQ(BS->InstallMultipleProtocolInterfaces(&Handle, &ProtocolA, &A, &ProtocolB, &B, nullptr),
            EFI_SUCCESS);
  EXPECT_TRUE(Log.SawInterface);
}

// Installing and at once uninstalling a protocol is how one driver signals
// another: the notification has to run while the protocol is there.
TEST_F(HandleDatabaseTest, InstallThenUninstallRunsTheNotifyWhileInstalled) {
  SignalLog Log{BS};
  EFI_EVENT Event = nullptr;
  VOID *Registration = nullptr;
  ASSERT_EQ(BS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CheckStillInstalled, &Log, &Event),
            EFI_SUCCESS);
  ASSERT_EQ(BS->RegisterProtocolNotify(&ProtocolB, Event, &Registration), EFI_SUCCESS);
  EFI_HANDLE Handle = nullptr;
  // A null interface is allowed: the GUID alone carries the signal. The uninstall below passes
  // null as well, to match what was installed.
  ASSERT_EQ(BS->InstallProtocolInterface(&Handle, &ProtocolB, EFI_NATIVE_INTERFACE, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(BS->UninstallProtocolInterface(Handle, &ProtocolB, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Log.SawInterface);
  // The registration's queue does not hand out the vanished handle.
  VOID *Interface = nullptr;
  // The callback searched without the key, so it did not take the entry off the queue. The
  // uninstall has to have removed it.
  EXPECT_EQ(BS->LocateProtocol(&ProtocolB, Registration, &Interface), EFI_NOT_FOUND);
}

} // namespace
} // namespace hostdxe::testing

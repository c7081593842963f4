// SPDX-License-Identifier: MIT
//
// The library on the host platform: the real handle database, variable
// store and HOB list in place of the fakes of the other tests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/ControllerName.h"
#include "common/Hii.h"
#include "common/Hob.h"
#include "common/ModuleGlobals.h"
#include "common/Pcd.h"
#include "common/Pool.h"
#include "common/StatusCode.h"
#include "common/Variable.h"
#include "host/core/HiiPackageBuilder.h"
#include "host/core/HobList.h"
#include "host/core/Platform.h"
#include "host/core/RuntimeServices.h"
#include "host/core/variables/VariableStore.h"
#include "uefi/DevicePath.h"
#include "uefi/Protocol/ComponentName.h"

namespace {

// Runs the library's variable, HOB, device name, HII, PCD and status code helpers through the
// platform's own services. The fixture attaches the runtime services, makes a handle to act as the
// image, initializes the library's globals from both and only then marks the memory, so teardown
// can tell what a test has left allocated. Tests put data into the platform, read it back through
// the library and free the buffers they receive. The HII tests build on the same fixture and place
// a package list on the image handle before they register it.
const EFI_GUID VendorGuid =
    EFI_GUID_VALUE(0xEC87D643, 0xEBA4, 0x4BB5, 0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9);
const EFI_GUID GlobalGuid = EFI_GLOBAL_VARIABLE;
const EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
const EFI_GUID ComponentName2Guid = EFI_COMPONENT_NAME2_PROTOCOL_GUID;
const EFI_GUID BusIoGuid =
    EFI_GUID_VALUE(0x4CF5B200, 0x68B8, 0x4CA5, 0x9E, 0xEC, 0xB2, 0x3E, 0x3F, 0x50, 0x02, 0x9A);
// Installed with a NULL interface just to obtain a handle that can serve as the image handle.
const EFI_GUID ImageMarkerGuid =
    EFI_GUID_VALUE(0x5B1B31A1, 0x9562, 0x11D2, 0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B);

class HostPlatformTest : public ::testing::Test {
protected:
  void SetUp() override {
    Host.SetRuntimeServices(Runtime.Table());
    // The runtime services are attached first, so that the globals are taken from a system table
    // that already has them.
    InitializeModuleGlobals(Host.InstallProtocol(ImageMarkerGuid, nullptr), Host.SystemTable());
    // Taken last, so that allocations made during the setup do not count as leaks of the test.
    Start = Host.Memory().Mark();
  }
  void TearDown() override {
    EXPECT_TRUE(Host.Memory().OutstandingSince(Start).empty());
    EXPECT_EQ(Host.Memory().BadFrees(), 0u);
  }
  void Set(const CHAR16 *Name, const EFI_GUID &Guid, std::vector<UINT8> Data) {
    // A failed ASSERT leaves only this helper. The calling test goes on, with the failure
    // recorded.
    ASSERT_EQ(
        gRT->SetVariable(Name, &Guid, EFI_VARIABLE_BOOTSERVICE_ACCESS, Data.size(), Data.data()),
        EFI_SUCCESS);
  }

  hostdxe::Platform Host;
  hostdxe::VariableStore Store;
  // Built from Store and the clock of Host, so both must be declared above it; members are
  // constructed in the order of declaration and destroyed in reverse.
  hostdxe::RuntimeServices Runtime{Store, Host.Clock()};
  hostdxe::MemoryService::Checkpoint Start{};
};

TEST_F(HostPlatformTest, VariableReadersOnTheVariableStore) {
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  EXPECT_EQ(ReadVariableAlloc(u"Setup", &VendorGuid, &Buffer, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Buffer, nullptr);

  Set(u"Setup", VendorGuid, {1, 2, 3, 4, 5});
  ASSERT_EQ(ReadVariableAlloc(u"Setup", &VendorGuid, &Buffer, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 5u);
  EXPECT_EQ(std::memcmp(Buffer, "\1\2\3\4\5", 5), 0);
  PoolFree(Buffer);

  Set(u"Timeout", GlobalGuid, {5, 0});
  // Takes no GUID: the variable was stored under GlobalGuid, and the reader has to supply that
  // namespace itself.
  ASSERT_EQ(ReadGlobalVariableAlloc(u"Timeout", &Buffer, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 2u);
  PoolFree(Buffer);

  // One buffer held across reads, replaced when the variable grows.
  Buffer = nullptr;
  UINT32 Attributes = 0;
  // Buffer is NULL while Size still holds the 2 of the read before, so the old size must not be
  // taken for the size of a buffer.
  ASSERT_EQ(ReadVariableToPool(u"Setup", &VendorGuid, &Attributes, &Size, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
  Set(u"Setup", VendorGuid, std::vector<UINT8>(300, 0x5A));
  // The buffer from the 5-byte read cannot hold 300 bytes. The library has to free it when it
  // allocates the larger one, because the test frees just the final buffer and teardown would
  // report the other.
  ASSERT_EQ(ReadVariableToPool(u"Setup", &VendorGuid, &Attributes, &Size, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(Size, 300u);
  EXPECT_EQ(static_cast<UINT8 *>(Buffer)[299], 0x5A);
  PoolFree(Buffer);
}

TEST_F(HostPlatformTest, GuidHobsOfThePublishedHobList) {
  const EFI_GUID Wanted = VendorGuid;
  const UINT8 First[] = {1, 2, 3};
  const UINT8 Second[] = {4, 5, 6, 7, 8, 9, 10, 11, 12};
  hostdxe::HobList List = hostdxe::HobListBuilder()
                              .AddGuidHob(Wanted, First)
                              .AddGuidHob(GlobalGuid, First)
                              .AddGuidHob(Wanted, Second)
                              .Build();
  Host.SetHobList({static_cast<const std::uint8_t *>(List.Data()), List.Size()});
  // The library caches the HOB list, so the globals are initialized again to make it look up the
  // list that was just set. The image handle stays the same.
  InitializeModuleGlobals(gImageHandle, Host.SystemTable());

  VOID *Hob = FindGuidHob(&Wanted);
  ASSERT_NE(Hob, nullptr);
  // HOB lengths are multiples of 8, so padding may count as data. Three bytes after the 8-byte
  // header and the 16-byte GUID make 27, rounded up to 32, which leaves 8 bytes of data.
  EXPECT_GE(GetGuidHobDataSize(Hob), sizeof(First));
  EXPECT_EQ(std::memcmp(GetGuidHobData(Hob), First, sizeof(First)), 0);
  ASSERT_EQ(FindNextGuidHob(&Wanted, &Hob), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(GetGuidHobData(Hob), Second, sizeof(Second)), 0);
  EXPECT_EQ(FindNextGuidHob(&Wanted, &Hob), EFI_NOT_FOUND);
  // No HOB in the list carries this GUID, so the search has to pass all three and stop at the end.
  const EFI_GUID Absent = BusIoGuid;
  EXPECT_EQ(FindGuidHob(&Absent), nullptr);
}

// A bus driver's component name: it names only its children.
struct BusDriverNames {
  EFI_COMPONENT_NAME2_PROTOCOL Protocol{};
  EFI_HANDLE Controller = nullptr;
  EFI_HANDLE Child = nullptr;
  static inline BusDriverNames *Active = nullptr;

  static EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME2_PROTOCOL *, EFI_HANDLE Controller,
                                             EFI_HANDLE Child, CHAR8 *Language, CHAR16 **Name) {
    // Static because the caller gets a pointer to it that must stay valid after the return. The
    // caller does not free it.
    static CHAR16 DiskName[] = u"Boot Disk";
    // A request without a child asks for the controller's own name and is refused, which is what
    // later makes the lookup for the controller fail.
    if (Controller != Active->Controller || Child != Active->Child || Child == nullptr ||
        std::strcmp(Language, "en-US") != 0) {
      return EFI_UNSUPPORTED;
    }
    *Name = DiskName;
    return EFI_SUCCESS;
  }
};

std::vector<UINT8> PathOf(std::initializer_list<std::vector<UINT8>> Nodes) {
  std::vector<UINT8> Bytes;
  for (const auto &Node : Nodes) {
    Bytes.insert(Bytes.end(), Node.begin(), Node.end());
  }
  // Closes the path with the end node, which tells a walker where to stop.
  Bytes.insert(Bytes.end(), {0x7F, 0xFF, 0x04, 0x00});
  return Bytes;
}

TEST_F(HostPlatformTest, GetDeviceNameAsksTheParentsBusDriverForTheChild) {
  std::vector<UINT8> ControllerPath = PathOf({{0x01, 0x01, 0x06, 0x00, 0x00, 0x1F}});
  // Starts with the same node as the controller's path and adds one more, so the controller is the
  // nearest parent on the path.
  std::vector<UINT8> ChildPath =
      PathOf({{0x01, 0x01, 0x06, 0x00, 0x00, 0x1F},
              {0x03, 0x12, 0x0A, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00}});
  // Its content is not used. The handle database just needs an interface pointer to hand out.
  int BusIo = 0;
  EFI_HANDLE Controller = Host.InstallProtocol(DevicePathGuid, ControllerPath.data());
  Host.InstallProtocol(BusIoGuid, &BusIo, Controller);
  EFI_HANDLE Child = Host.InstallProtocol(DevicePathGuid, ChildPath.data());

  BusDriverNames Names;
  Names.Protocol.GetControllerName = &BusDriverNames::GetControllerName;
  Names.Controller = Controller;
  Names.Child = Child;
  BusDriverNames::Active = &Names;
  EFI_HANDLE Driver = Host.InstallProtocol(ComponentName2Guid, &Names.Protocol);

  VOID *Interface = nullptr;
  // The two opens leave the records that a started bus driver would leave. This one marks Driver
  // as managing Controller; the next ties Child to Controller under the same driver. Together they
  // lead from the child to the driver whose name protocol can be asked.
  ASSERT_EQ(gBS->OpenProtocol(Controller, &BusIoGuid, &Interface, Driver, Controller,
                              EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  ASSERT_EQ(gBS->OpenProtocol(Controller, &BusIoGuid, &Interface, Driver, Child,
                              EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
            EFI_SUCCESS);

  CHAR16 *Name = nullptr;
  ASSERT_EQ(GetDeviceName(Child, &Name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string_view(Name), u"Boot Disk");
  // The controller itself has no name: its driver names only children.
  EXPECT_EQ(GetDeviceName(Controller, &Name), EFI_NOT_FOUND);
}

// The driver's package list, registered as the driver's entry registers it.
class HostHiiTest : public HostPlatformTest {
protected:
  EFI_STATUS Register(const hostdxe::HiiPackageBuilder &Builder) {
    // Kept in a member because the handle database holds a pointer to this memory, not a copy the
    // test could rely on.
    PackageList = Builder.Build();
    // Registration opens the package list on the image handle, so it has to be installed there
    // first.
    Host.InstallProtocol(PackageListGuid, PackageList.data(), gImageHandle);
    EFI_HII_HANDLE Handle = nullptr;
    return RegisterHiiPackages(&Handle);
  }
  std::u16string Read(EFI_STRING_ID Id) {
    CHAR16 Buffer[64] = {};
    UINTN Size = sizeof(Buffer);
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    // After a failure the zeroed buffer gives an empty string.
    EXPECT_EQ(GetHiiString(Id, Buffer, &Size), EFI_SUCCESS);
    return Buffer;
  }
  // Replaces the base check instead of calling it, as that one would reject the one allocation
  // allowed here.
  void TearDown() override {
    // The current-language buffer stays with the library.
    EXPECT_LE(Host.Memory().OutstandingSince(Start).size(), 1u);
    EXPECT_EQ(Host.Memory().BadFrees(), 0u);
  }

  const EFI_GUID PackageListGuid = EFI_HII_PACKAGE_LIST_PROTOCOL_GUID;
  // Elements of 64 bits keep the list aligned to 8 bytes for the headers read from it.
  std::vector<std::uint64_t> PackageList;
};

TEST_F(HostHiiTest, AListWithOnlyFrenchGivesTheFrenchStringWithoutPlatformLang) {
  ASSERT_EQ(
      Register(hostdxe::HiiPackageBuilder(VendorGuid).Strings("fr-FR", {u"Disque", u"Reseau"})),
      EFI_SUCCESS);
  EXPECT_NE(gHiiHandle, nullptr);
  // String IDs count from 1, so 2 is the second string. English is not in the list, so its first
  // language is used.
  EXPECT_EQ(Read(2), u"Reseau");
}

TEST_F(HostHiiTest, PlatformLangChoosesAmongTheListsLanguages) {
  ASSERT_EQ(Register(hostdxe::HiiPackageBuilder(VendorGuid)
                         .Strings("en-US", {u"Hard Drive"})
                         .Strings("fr-FR", {u"Disque dur"})),
            EFI_SUCCESS);
  EXPECT_EQ(Read(1), u"Hard Drive");
  Set(u"PlatformLang", GlobalGuid, {'f', 'r', '-', 'F', 'R', 0});
  EXPECT_EQ(Read(1), u"Disque dur");
  Set(u"PlatformLang", GlobalGuid, {'f', 'r', 0});
  EXPECT_EQ(Read(1), u"Disque dur");
  Set(u"PlatformLang", GlobalGuid, {'j', 'a', '-', 'J', 'P', 0});
  // The list has no Japanese, so the choice falls back to English and not to the French used just
  // before.
  EXPECT_EQ(Read(1), u"Hard Drive");

  CHAR16 Buffer[4];
  UINTN Size = sizeof(Buffer);
  // Both languages hold a single string, so trying the other language does not help either.
  EXPECT_EQ(GetHiiString(9, Buffer, &Size), EFI_NOT_FOUND);
}

TEST_F(HostPlatformTest, PcdAndProgressCodesReachThePlatform) {
  Host.Pcds().DefineBool(7, true);
  EXPECT_EQ(PcdGetBool(7), TRUE);
  EXPECT_EQ(PcdSetBool(7, FALSE), EFI_SUCCESS);
  // Read from the platform's side, to show that the write left the library.
  EXPECT_EQ(Host.Pcds().Bool(7), false);

  EXPECT_EQ(ReportProgress(0x03051006), EFI_SUCCESS);
  auto Reports = Host.StatusCodes().Find(EFI_PROGRESS_CODE, 0x03051006);
  ASSERT_EQ(Reports.size(), 1u);
}

} // namespace

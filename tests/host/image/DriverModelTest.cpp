// SPDX-License-Identifier: MIT
#include "host/image/DriverModel.h"

#include <gtest/gtest.h>

#include <string>

#include "host/image/DevicePathBytes.h"
#include "host/image/ImageServices.h"
#include "tests/host/image/ImageTestSupport.h"
#include "uefi/DevicePath.h"
#include "uefi/Protocol/DriverBinding.h"

namespace hostdxe {
namespace {

using namespace hostdxe::testing;

// Exercises ConnectController and DisconnectController on a small topology: one bus handle, the
// children a bus driver hangs below it, and the drivers that manage either. The fixture builds the
// platform, attaches the driver model and publishes the bus. A test then adds TestDriver objects,
// whose bindings the model finds and calls back through Supported, Start and Stop. Results are
// read from two places: the handle database, for who manages what, and a Log shared by the
// drivers, for the order of starts and stops.
const EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
const EFI_GUID DriverBindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID;
const EFI_GUID Security2Guid = EFI_SECURITY2_ARCH_PROTOCOL_GUID;
// The protocols of the test topology: a bus, the children a bus driver
// makes on it, and what a device driver publishes on a child it manages.
const EFI_GUID BusGuid = EFI_GUID_VALUE(0xB0B0B0B0, 0x0001, 0x4000, 0x80, 0x00, 0, 0, 0, 0, 0, 1);
const EFI_GUID ChildGuid = EFI_GUID_VALUE(0xB0B0B0B0, 0x0002, 0x4000, 0x80, 0x00, 0, 0, 0, 0, 0, 2);

// A driver-binding driver that manages controllers carrying Consumes and,
// when ChildCount is not 0, makes that many children carrying ChildGuid.
class TestDriver {
public:
  // The interface installed is the address of Instance.Binding inside this object, so a TestDriver
  // must not be moved or copied once constructed.
  TestDriver(Platform &Owner, std::string DriverName, const EFI_GUID &Protocol, UINT32 Version,
             std::vector<std::string> &Events, int MakeChildren = 0)
      : Host(Owner), Name(std::move(DriverName)), Consumes(Protocol), Log(Events),
        ChildCount(MakeChildren) {
    Instance.Binding = {Supported, Start, Stop, Version, nullptr, nullptr};
    Instance.Owner = this;
    Handle = Host.InstallProtocol(DriverBindingGuid, &Instance.Binding);
    // The handle exists only after the binding is installed, so both handle fields are filled in
    // afterwards. The same handle is also the agent in the driver's OpenProtocol and CloseProtocol
    // calls, which lets a test compare DriversManaging with Handle.
    Instance.Binding.ImageHandle = Handle;
    Instance.Binding.DriverBindingHandle = Handle;
  }
  EFI_HANDLE Handle;
  int Starts = 0;

private:
  // Binding must stay the first member: the callbacks receive a pointer to it, and Of turns that
  // pointer back into the Wrapper to reach Owner.
  struct Wrapper {
    EFI_DRIVER_BINDING_PROTOCOL Binding;
    TestDriver *Owner;
  };
  // Owns the memory behind a child's two interfaces, the bytes of Path and the address of Marker.
  // It has to live, at a fixed address, until Stop has uninstalled both.
  struct Child {
    Bytes Path;
    EFI_HANDLE Handle = nullptr;
    int Marker = 0;
  };
  static TestDriver &Of(EFI_DRIVER_BINDING_PROTOCOL *This) {
    return *reinterpret_cast<Wrapper *>(This)->Owner;
  }
  EFI_BOOT_SERVICES *Bs() { return Host.BootServices(); }

  // Probes by really opening the protocol BY_DRIVER. A missing protocol or a controller already
  // held by a driver thus comes back as the status of the open itself.
  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL *) {
    TestDriver &Self = Of(This);
    VOID *Interface = nullptr;
    const EFI_STATUS Status =
        Self.Bs()->OpenProtocol(Controller, &Self.Consumes, &Interface, Self.Handle, Controller,
                                EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The probe must leave no trace. If this open stayed, the one in Start, by the same agent on
    // the same controller, would be refused as already started.
    Self.Bs()->CloseProtocol(Controller, &Self.Consumes, Self.Handle, Controller);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                 EFI_DEVICE_PATH_PROTOCOL *) {
    TestDriver &Self = Of(This);
    VOID *Interface = nullptr;
    // Unlike the probe, this open is kept: it marks the controller as managed by this driver until
    // Stop closes it.
    EFI_STATUS Status = Self.Bs()->OpenProtocol(Controller, &Self.Consumes, &Interface, Self.Handle,
                                                Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // Reached only once the open has succeeded, so Starts and the log leave out refused attempts.
    Self.Starts++;
    Self.Log.push_back("start " + Self.Name);
    VOID *ParentPath = nullptr;
    Self.Bs()->HandleProtocol(Controller, &DevicePathGuid, &ParentPath);
    // Child paths extend the controller's own path by one vendor node. With ChildCount 2 on the
    // test bus the last nodes are numbered 0x40 and 0x41; with 0 the loop is skipped and the
    // driver acts as a plain device driver.
    for (int Index = 0; Index < Self.ChildCount; Index++) {
      auto Made = std::make_unique<Child>();
      Made->Path =
          AppendDevicePath(DevicePathBytes(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(ParentPath)),
                           Path({VendorHardwareNode(static_cast<std::uint8_t>(0x40 + Index))}));
      // The first install creates the child handle; the next one passes that handle in, so path
      // and ChildGuid sit on one handle.
      Made->Handle = Self.Host.InstallProtocol(DevicePathGuid, Made->Path.data());
      Self.Host.InstallProtocol(ChildGuid, &Made->Marker, Made->Handle);
      // The controller is opened once more on behalf of the child. This open links the two
      // handles, so that ChildrenOf finds the child and a recursive connect can go down to it.
      Self.Bs()->OpenProtocol(Controller, &Self.Consumes, &Interface, Self.Handle, Made->Handle,
                              EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      // Moves the pointer, not the Child, so growth of the vector leaves the installed interface
      // addresses valid.
      Self.Children.push_back(std::move(Made));
    }
    return EFI_SUCCESS;
  }

  // Works in two modes. With a count of 0 it gives up the controller; with a count above 0 it
  // removes the listed children and keeps its own open on the controller. Giving up a bus with
  // children therefore takes two calls, children first.
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer) {
    TestDriver &Self = Of(This);
    if (NumberOfChildren == 0) {
      Self.Log.push_back("stop " + Self.Name);
      return Self.Bs()->CloseProtocol(Controller, &Self.Consumes, Self.Handle, Controller);
    }
    for (UINTN Index = 0; Index < NumberOfChildren; Index++) {
      for (auto It = Self.Children.begin(); It != Self.Children.end(); ++It) {
        // A handle that is not among this driver's children matches nothing and is passed over
        // without an error.
        if ((*It)->Handle != ChildHandleBuffer[Index]) {
          continue;
        }
        // Logged before the uninstalls, because removing ChildGuid can stop a device driver on the
        // child, which then logs in turn. That gives the order "stop child of bus", "stop device".
        Self.Log.push_back("stop child of " + Self.Name);
        Self.Bs()->CloseProtocol(Controller, &Self.Consumes, Self.Handle, (*It)->Handle);
        Self.Bs()->UninstallProtocolInterface((*It)->Handle, &ChildGuid, &(*It)->Marker);
        Self.Bs()->UninstallProtocolInterface((*It)->Handle, &DevicePathGuid, (*It)->Path.data());
        // Frees Path and Marker, so it comes after both uninstalls. It also invalidates It, which
        // is why the inner loop ends right here.
        Self.Children.erase(It);
        break;
      }
    }
    return EFI_SUCCESS;
  }

  Platform &Host;
  std::string Name;
  EFI_GUID Consumes;
  std::vector<std::string> &Log;
  int ChildCount;
  Wrapper Instance;
  std::vector<std::unique_ptr<Child>> Children;
};

class DriverModelTest : public ::testing::Test {
protected:
  // Images and Drivers are built on Host, so Host must be declared before them; it is then also
  // destroyed after them.
  DriverModelTest() : Images(Host, Registry), Drivers(Host) {
    Drivers.SetTrace(&TraceLog);
    Bs = Host.BootServices();
    // The path bytes are kept in a member because their address is what gets installed on the bus
    // handle.
    BusPath = Path({VendorHardwareNode(9)});
    Bus = Host.InstallProtocol(DevicePathGuid, BusPath.data());
    Host.InstallProtocol(BusGuid, &BusMarker, Bus);
  }
  std::size_t Count(const EFI_GUID &Protocol) { return Host.FindHandles(Protocol).size(); }

  Platform Host;
  HostImageRegistry Registry;
  HostImageServices Images;
  HostDriverModel Drivers;
  Trace TraceLog;
  EFI_BOOT_SERVICES *Bs;
  Bytes BusPath;
  EFI_HANDLE Bus;
  int BusMarker = 0;
  std::vector<std::string> Log;
};

TEST_F(DriverModelTest, ConnectMakesChildrenAndRecursionGoesDown) {
  TestDriver BusDriver(Host, "bus", BusGuid, 0x10, Log, 2);
  TestDriver DeviceDriver(Host, "device", ChildGuid, 0x10, Log);

  EXPECT_EQ(Bs->ConnectController(Bus, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Count(ChildGuid), 2u);
  // With recursion off, the children are made but not connected, so the device driver has not run.
  EXPECT_EQ(DeviceDriver.Starts, 0);
  EXPECT_EQ(ChildrenOf(Bs, Bus).size(), 2u);

  // Connecting again starts nothing new, yet recursion reaches the children.
  EXPECT_EQ(Bs->ConnectController(Bus, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  // The bus is still open BY_DRIVER, so the bus driver's Supported fails and its count stays 1.
  // The not-found status speaks for the bus handle alone: the device driver started twice, once on
  // each child.
  EXPECT_EQ(BusDriver.Starts, 1);
  EXPECT_EQ(DeviceDriver.Starts, 2);
  for (EFI_HANDLE Child : Host.FindHandles(ChildGuid)) {
    EXPECT_EQ(DriversManaging(Bs, Child), std::vector<EFI_HANDLE>{DeviceDriver.Handle});
  }
}

TEST_F(DriverModelTest, NothingToStartIsNotFoundAndBadHandlesAreRejected) {
  EXPECT_EQ(Bs->ConnectController(Bus, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  TestDriver DeviceDriver(Host, "device", ChildGuid, 0x10, Log);
  // A driver exists now, but the bus does not carry ChildGuid, so its Supported fails and the
  // result is the same as with no driver.
  EXPECT_EQ(Bs->ConnectController(Bus, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  // An address that was not handed out as a handle. It is refused as controller and also as child
  // of a valid controller.
  EFI_HANDLE Forged = reinterpret_cast<EFI_HANDLE>(0x5000);
  EXPECT_EQ(Bs->ConnectController(Forged, nullptr, nullptr, TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->DisconnectController(Forged, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->DisconnectController(Bus, nullptr, Forged), EFI_INVALID_PARAMETER);
  // Having nothing to stop counts as success, whereas having nothing to start does not.
  EXPECT_EQ(Bs->DisconnectController(Bus, nullptr, nullptr), EFI_SUCCESS);
}

TEST_F(DriverModelTest, DriversAreTriedByNamedImageThenByVersion) {
  // Both drivers consume the same protocol and differ in version alone, so 0x20 is tried before
  // 0x10.
  TestDriver Low(Host, "low", BusGuid, 0x10, Log);
  TestDriver High(Host, "high", BusGuid, 0x20, Log);
  // The first driver opens the bus BY_DRIVER, so only one can start.
  EXPECT_EQ(Bs->ConnectController(Bus, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Log, std::vector<std::string>{"start high"});
  // Frees the bus; otherwise the named driver would find it still open and could not start.
  ASSERT_EQ(Bs->DisconnectController(Bus, nullptr, nullptr), EFI_SUCCESS);

  Log.clear();
  // The list ends with a null handle. Naming the low version puts it ahead of 0x20, which then
  // finds the bus taken.
  EFI_HANDLE Named[] = {Low.Handle, nullptr};
  EXPECT_EQ(Bs->ConnectController(Bus, Named, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Log, std::vector<std::string>{"start low"});
}

TEST_F(DriverModelTest, RefusedControllerGetsNoDriver) {
  TestSecurity Security;
  Host.InstallProtocol(Security2Guid, Security.Security2());
  TestDriver BusDriver(Host, "bus", BusGuid, 0x10, Log, 1);
  Security.DeviceVerdict = EFI_SECURITY_VIOLATION;
  EXPECT_EQ(Bs->ConnectController(Bus, nullptr, nullptr, TRUE), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(BusDriver.Starts, 0);
  // One question for the whole recursive connect: the refusal ends it at the bus. The question
  // carries the bus path and no file buffer, as a device is judged and not an image.
  ASSERT_EQ(Security.Calls.size(), 1u);
  EXPECT_FALSE(Security.Calls[0].HadBuffer);
  EXPECT_EQ(Security.Calls[0].Path, BusPath);
  EXPECT_EQ(TraceLog.Count(TraceKind::SecurityVerdict), 1u);

  // The refusal leaves nothing behind, so the same call succeeds once the verdict changes.
  Security.DeviceVerdict = EFI_SUCCESS;
  EXPECT_EQ(Bs->ConnectController(Bus, nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(BusDriver.Starts, 1);
}

TEST_F(DriverModelTest, RemainingPathStopsAfterTheFirstDriverThatStarts) {
  // ChildGuid goes on the bus handle itself here. The two drivers open different protocols, so
  // neither blocks the other, and the second one stays out because of the remaining path alone.
  const EFI_GUID OtherGuid = ChildGuid;
  int OtherMarker = 0;
  Host.InstallProtocol(OtherGuid, &OtherMarker, Bus);
  TestDriver First(Host, "first", BusGuid, 0x20, Log);
  TestDriver Second(Host, "second", OtherGuid, 0x10, Log);
  Bytes Remaining = Path({VendorHardwareNode(0x40)});
  EXPECT_EQ(Bs->ConnectController(Bus, nullptr, AsPath(Remaining), FALSE), EFI_SUCCESS);
  EXPECT_EQ(Log, std::vector<std::string>{"start first"});
  // Without a remaining path the drivers are tried further. The first is refused, as it already
  // holds the bus, and the second starts.
  EXPECT_EQ(Bs->ConnectController(Bus, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Log, (std::vector<std::string>{"start first", "start second"}));
  // One node whose Length field is 2, less than its own 4-byte header, so the path cannot be
  // walked.
  Bytes Broken = {1, 4, 2, 0};
  EXPECT_EQ(Bs->ConnectController(Bus, nullptr, AsPath(Broken), FALSE), EFI_INVALID_PARAMETER);
}

TEST_F(DriverModelTest, DisconnectRemovesOneChildOrAll) {
  TestDriver BusDriver(Host, "bus", BusGuid, 0x10, Log, 2);
  TestDriver DeviceDriver(Host, "device", ChildGuid, 0x10, Log);
  ASSERT_EQ(Bs->ConnectController(Bus, nullptr, nullptr, TRUE), EFI_SUCCESS);
  std::vector<EFI_HANDLE> Children = ChildrenOf(Bs, Bus);
  ASSERT_EQ(Children.size(), 2u);

  // A driver that does not manage the bus leaves it alone.
  EXPECT_EQ(Bs->DisconnectController(Bus, DeviceDriver.Handle, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Count(ChildGuid), 2u);

  // One child: the device driver on it is stopped first (by the handle
  // database, as its protocol goes), the bus driver keeps the bus.
  Log.clear();
  EXPECT_EQ(Bs->DisconnectController(Bus, nullptr, Children[0]), EFI_SUCCESS);
  EXPECT_EQ(Log, (std::vector<std::string>{"stop child of bus", "stop device"}));
  EXPECT_FALSE(IsValidHandle(Bs, Children[0]));
  // One of the two children is left, so the bus driver has not been asked to give up the bus.
  EXPECT_EQ(DriversManaging(Bs, Bus), std::vector<EFI_HANDLE>{BusDriver.Handle});

  // The last child takes the bus driver with it.
  Log.clear();
  // Naming the driver that does manage the bus works like naming none; the child count now reaches
  // 0, which adds "stop bus" to the log.
  EXPECT_EQ(Bs->DisconnectController(Bus, BusDriver.Handle, Children[1]), EFI_SUCCESS);
  EXPECT_EQ(Log, (std::vector<std::string>{"stop child of bus", "stop device", "stop bus"}));
  EXPECT_TRUE(DriversManaging(Bs, Bus).empty());
  EXPECT_EQ(Count(ChildGuid), 0u);

  // Connect and disconnect everything again.
  ASSERT_EQ(Bs->ConnectController(Bus, nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Count(ChildGuid), 2u);
  EXPECT_EQ(Bs->DisconnectController(Bus, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Count(ChildGuid), 0u);
  EXPECT_TRUE(DriversManaging(Bs, Bus).empty());
}

} // namespace
} // namespace hostdxe

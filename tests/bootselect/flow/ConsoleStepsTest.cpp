// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <vector>

#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/flow/BootManagerPolicy.h"
#include "host/core/DriverModel.h"
#include "tests/bootselect/flow/BootSelectFixture.h"
#include "tests/bootselect/flow/DevicePathBytes.h"
#include "uefi/Protocol/BootManagerPolicy.h"
#include "uefi/Protocol/PciIo.h"
#include "uefi/Protocol/Platform/Signals.h"

namespace hostdxe::testing {
namespace {

constexpr EFI_GUID ConOutReady = CONSOLE_OUT_READY_MARKER_GUID;
constexpr EFI_GUID ConInReady = CONSOLE_IN_READY_MARKER_GUID;
constexpr EFI_GUID ConsoleClass = EFI_BOOT_MANAGER_POLICY_CONSOLE_GUID;
constexpr EFI_GUID NetworkClass = EFI_BOOT_MANAGER_POLICY_NETWORK_GUID;

// Records every connection; connecting creates nothing.
struct RecordingDriverModel : DriverModel {
  struct Connection {
    EFI_HANDLE Controller;
    bool HadRemainingPath;
    BOOLEAN Recursive;
  };
  std::vector<Connection> Connections;
  EFI_STATUS ConnectController(EFI_HANDLE Controller, EFI_HANDLE *,
                               EFI_DEVICE_PATH_PROTOCOL *Remaining, BOOLEAN Recursive) override {
    Connections.push_back({Controller, Remaining != nullptr, Recursive});
    return EFI_SUCCESS;
  }
};

class ConsoleStepsTest : public BootSelectTest {
protected:
  void SetUp() override {
    // Set before the driver entry, so a connection made by the entry itself would be recorded too.
    Firmware.Services().SetDriverModel(&Drivers);
    ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  }
  // Drivers belongs to this class and is destroyed before Firmware in the base class, so the host
  // must drop its pointer first.
  void TearDown() override { Firmware.Services().SetDriverModel(nullptr); }
  EFI_HANDLE DeviceWithPath(Bytes &Path) {
    // The interface is a pointer into the caller's vector. Path must outlive its use by the host
    // and must not be resized, which is why it is taken by reference.
    return Firmware.Services().InstallProtocol(DevicePathProtocolGuid, Path.data());
  }
  size_t MarkerCount(const EFI_GUID &Marker) {
    return Firmware.Services().FindHandles(Marker).size();
  }

  RecordingDriverModel Drivers;
};

TEST_F(ConsoleStepsTest, ConOutWithAnAbsentFirstInstanceStillConnectsTheSecond) {
  Bytes Present = Path({PciRootNode(0), PciNode(2, 0)});
  EFI_HANDLE Display = DeviceWithPath(Present);
  Bytes Absent = Path({PciRootNode(7), PciNode(9, 0)});
  // The first instance matches no handle. The step must move on to the second instance and not
  // give up on the variable.
  Firmware.SetVariable(u"ConOut", GlobalVariableGuid, MultiInstance({Absent, Present}));
  ConnectConOut();
  ASSERT_EQ(Drivers.Connections.size(), 1u);
  EXPECT_EQ(Drivers.Connections[0].Controller, Display);
  // The whole path belongs to the display's own handle, so no part of it remains for a driver to
  // create.
  EXPECT_FALSE(Drivers.Connections[0].HadRemainingPath);
  EXPECT_TRUE(Drivers.Connections[0].Recursive);
}

TEST_F(ConsoleStepsTest, MalformedConsoleVariablesAreSkipped) {
  Bytes Present = Path({PciRootNode(0), PciNode(2, 0)});
  // The device exists, so a truncated path that was wrongly accepted would have something to
  // connect.
  DeviceWithPath(Present);
  Bytes Truncated(Present.begin(), Present.end() - 2); // the end node is cut
  Firmware.SetVariable(u"ConOut", GlobalVariableGuid, Truncated);
  // The first node gives its own length as 0. A walk that advances by the node length would stay
  // on it forever, so the length has to be checked before moving on.
  Bytes ZeroLength = {1, 1, 0, 0, 0x7F, 0xFF, 4, 0};
  Firmware.SetVariable(u"ConIn", GlobalVariableGuid, ZeroLength);
  ConnectConOut();
  ConnectConIn();
  EXPECT_TRUE(Drivers.Connections.empty());
}

TEST_F(ConsoleStepsTest, SaveConsoleVariablesCopiesDeviceListsAndErrOutFollowsConOut) {
  Bytes Out = Path({PciRootNode(0), PciNode(2, 0)});
  Bytes In = Path({PciRootNode(0), PciNode(0x14, 0)});
  // Attributes 6 are boot service and runtime access; 7 adds non-volatile. The device lists are
  // volatile, and the variables copied from them are stored permanently.
  Firmware.SetVariable(u"ConOutDev", GlobalVariableGuid, Out, 6);
  Firmware.SetVariable(u"ConInDev", GlobalVariableGuid, In, 6);
  SaveConsoleVariables();
  UINT32 Attributes = 0;
  EXPECT_EQ(Firmware.GetVariable(u"ConOut", GlobalVariableGuid, &Attributes), Out);
  EXPECT_EQ(Attributes, 7u);
  EXPECT_EQ(Firmware.GetVariable(u"ConIn", GlobalVariableGuid), In);
  // No test value was set for ErrOutDev: it is made from the output list and, like the other
  // device lists, stays volatile.
  EXPECT_EQ(Firmware.GetVariable(u"ErrOutDev", GlobalVariableGuid, &Attributes), Out);
  EXPECT_EQ(Attributes, 6u);
  EXPECT_EQ(Firmware.GetVariable(u"ErrOut", GlobalVariableGuid, &Attributes), Out);
  EXPECT_EQ(Attributes, 7u);
}

TEST_F(ConsoleStepsTest, MarkersAreInstalledOnceAndConInOnlyWithConInDev) {
  MarkConInReady();
  // ConInDev has not been set at this point, so the call installs nothing.
  EXPECT_EQ(MarkerCount(ConInReady), 0u);
  MarkConOutReady();
  SaveConsoleVariables();
  SaveConsoleVariables();
  // One explicit call and two saves leave a single handle with the marker, so a repeat must find
  // the existing one.
  EXPECT_EQ(MarkerCount(ConOutReady), 1u);
  EXPECT_EQ(MarkerCount(ConInReady), 1u);
  // The marker sits on the driver's image handle and not on a handle of its own.
  EXPECT_EQ(Firmware.Services().FindHandles(ConOutReady)[0], Firmware.ImageHandle());
}

TEST_F(ConsoleStepsTest, BootManagerPolicyChecksTheCallersLevelAndTheClass) {
  EFI_BOOT_SERVICES *BS = Firmware.SystemTable()->BootServices;
  EFI_GUID Unknown = EFI_GLOBAL_VARIABLE;
  EFI_GUID Network = NetworkClass;
  EFI_GUID Console = ConsoleClass;
  // Connecting is allowed only at the application level. The same Console class succeeds after
  // RestoreTPL, so the level alone explains the refusal here.
  EFI_TPL Old = BS->RaiseTPL(TPL_CALLBACK);
  EXPECT_EQ(ConnectDeviceClass(nullptr, &Console), EFI_UNSUPPORTED);
  EXPECT_EQ(ConnectDevicePath(nullptr, nullptr, FALSE), EFI_UNSUPPORTED);
  BS->RestoreTPL(Old);
  // The GUID of the global variables is a valid GUID but names no device class.
  EXPECT_EQ(ConnectDeviceClass(nullptr, &Unknown), EFI_NOT_FOUND);
  EXPECT_EQ(ConnectDeviceClass(nullptr, &Network), EFI_NOT_FOUND); // no network controller
  EXPECT_EQ(ConnectDeviceClass(nullptr, &Console), EFI_SUCCESS);
}

// A PCI display controller: base class 3, embedded or add-in.
struct FakeDisplay {
  // Has to stay the first member, because GetAttributes casts the interface pointer back to the
  // whole object.
  EFI_PCI_IO_PROTOCOL Protocol{};
  UINT64 Attributes;
  Bytes DevicePath;
  FakeDisplay(UINT64 Attrs, Bytes PathBytes) : Attributes(Attrs), DevicePath(std::move(PathBytes)) {
    // Only these two functions are filled in; the other pointers stay null, so ConnectVideo must
    // get by with them.
    Protocol.Pci.Read = &FakeDisplay::ReadConfig;
    Protocol.Attributes = &FakeDisplay::GetAttributes;
  }
  // Offset 0x0B is the base class register; other offsets read as 0. One byte is written whatever
  // width and count are asked for, so this serves single byte reads.
  static EFI_STATUS EFIAPI ReadConfig(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH,
                                      UINT32 Offset, UINTN, VOID *Buffer) {
    *static_cast<UINT8 *>(Buffer) = Offset == 0x0B ? PCI_CLASS_DISPLAY : 0;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetAttributes(EFI_PCI_IO_PROTOCOL *This,
                                         EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION, UINT64,
                                         UINT64 *Result) {
    *Result = reinterpret_cast<FakeDisplay *>(This)->Attributes;
    return EFI_SUCCESS;
  }
};

TEST_F(ConsoleStepsTest, AddInVideoIsConnectedBeforeOnBoardVideo) {
  constexpr EFI_GUID PciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
  // The on-board device is installed first, so simply following the order of installation would
  // connect it first and fail the test.
  FakeDisplay OnBoard(EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE, Path({PciRootNode(0), PciNode(2, 0)}));
  FakeDisplay AddIn(0, Path({PciRootNode(0), PciNode(1, 0), PciNode(0, 0)}));
  std::vector<EFI_HANDLE> Handles;
  for (FakeDisplay *Display : {&OnBoard, &AddIn}) {
    EFI_HANDLE Handle = Firmware.Services().InstallProtocol(PciIoGuid, &Display->Protocol);
    // Passing Handle puts the path on the same handle as the PCI interface, so the two describe
    // one device.
    Firmware.Services().InstallProtocol(DevicePathProtocolGuid, Display->DevicePath.data(), Handle);
    Handles.push_back(Handle);
  }
  ConnectVideo();
  // Fatal, because the checks below index both entries.
  ASSERT_EQ(Drivers.Connections.size(), 2u);
  EXPECT_EQ(Drivers.Connections[0].Controller, Handles[1]); // the add-in card
  EXPECT_EQ(Drivers.Connections[1].Controller, Handles[0]);
}

} // namespace
} // namespace hostdxe::testing

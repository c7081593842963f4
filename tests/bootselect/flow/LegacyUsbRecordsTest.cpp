// SPDX-License-Identifier: MIT
//
// Slot 12: the xHCI and EHCI controllers are recorded afresh on every boot
// before the legacy-USB-ready group runs.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/flow/LegacyUsbRecords.h"
#include "tests/bootselect/policy/PolicyFixture.h"
#include "uefi/Event.h"
#include "uefi/Protocol/Platform/LegacyUsb.h"
#include "uefi/Protocol/Platform/Signals.h"

namespace hostdxe::testing {
namespace {

// Installs fake PCI controllers, runs PrepareLegacyUsbRecords and checks the xHCI and EHCI tables
// it fills. An event in the ready group copies both counts at the moment it is signalled, which
// shows that the tables are complete by then. A second test follows the platform routine, which
// runs only if it is installed and the legacy USB state has its mode switched on. The tables and
// counts are module globals, so each run has to start them over.
constexpr EFI_GUID ReadyGroup = LEGACY_USB_READY_EVENT_GROUP_GUID;

// Fills in the configuration bytes the records are built from: the programming interface at 09h,
// then the vendor and device ids, low byte first. The device id repeats the device number, so a
// record can be traced to its controller: 14h gives id 0014h.
FakePciDevice UsbController(UINT8 Interface, UINTN Device) {
  FakePciDevice Controller(PCI_CLASS_SERIAL, PCI_CLASS_SERIAL_USB, Device);
  Controller.Config[0x09] = Interface;
  Controller.Config[0x00] = 0x86; // vendor 8086h
  Controller.Config[0x01] = 0x80;
  Controller.Config[0x02] = static_cast<UINT8>(Device); // device id
  return Controller;
}

EFI_STATUS EFIAPI ReadCapability(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8 Bar,
                                 UINT64 Offset, UINTN, VOID *Buffer) {
  // Only the first capability register is served, at offset 0 of BAR 0.
  if (Bar != 0 || Offset != 0) {
    return EFI_UNSUPPORTED;
  }
  *static_cast<UINT32 *>(Buffer) = 0x01100020; // interface 1.10, 20h capability bytes
  return EFI_SUCCESS;
}

class LegacyUsbRecordsTest : public PolicyTest {
protected:
  // Adds one pair for each signal, so the length of the list also tells how often the group ran.
  static VOID EFIAPI OnReady(EFI_EVENT, VOID *Context) {
    static_cast<LegacyUsbRecordsTest *>(Context)->CountsWhenReady.push_back(
        {mXhciControllerCount, mEhciControllerCount});
  }
  // A deque keeps its elements in place while it grows at the end, so controllers already handed
  // to AddPci stay where they are. A vector could move them.
  std::deque<FakePciDevice> Devices;
  std::vector<std::pair<UINTN, UINTN>> CountsWhenReady;
};

TEST_F(LegacyUsbRecordsTest, XhciAndEhciControllersAreRecordedBeforeTheReadyGroupRuns) {
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  EFI_BOOT_SERVICES *BS = Firmware.SystemTable()->BootServices;
  EFI_EVENT Ready = nullptr;
  ASSERT_EQ(BS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &LegacyUsbRecordsTest::OnReady, this,
                              &ReadyGroup, &Ready),
            EFI_SUCCESS);
  AddPci(Devices.emplace_back(UsbController(PCI_IF_XHCI, 0x14)));
  // Only the xHCI controller gets a readable register; the EHCI one keeps the default, and its
  // capability data is expected to be 0.
  Devices.back().Protocol.Mem.Read = &ReadCapability;
  AddPci(Devices.emplace_back(UsbController(PCI_IF_EHCI, 0x1A)));
  AddPci(Devices.emplace_back(UsbController(0x00, 0x1D))); // UHCI: not served
  AddPci(Devices.emplace_back(FakePciDevice(0x01, 0x06, 0x17)));
  // A record left from an earlier run is cleared.
  mEhciControllerRecords.Records[3].VendorId = 0xFFFF;
  // If the count were not restarted, the single EHCI controller would bring it to 5 instead of 1.
  mEhciControllerCount = 4;

  EXPECT_EQ(PrepareLegacyUsbRecords(), EFI_SUCCESS);
  EXPECT_EQ(CountsWhenReady, (std::vector<std::pair<UINTN, UINTN>>{{1, 1}}));
  const LEGACY_USB_CONTROLLER_RECORD &Xhci = mXhciControllerRecords.Records[0];
  EXPECT_EQ(Xhci.Device, 0x14);
  EXPECT_EQ(Xhci.ProgrammingInterface, PCI_IF_XHCI);
  EXPECT_EQ(Xhci.VendorId, 0x8086);
  EXPECT_EQ(Xhci.DeviceId, 0x14);
  EXPECT_EQ(Xhci.CapabilityData, 0x01100020u);
  const LEGACY_USB_CONTROLLER_RECORD &Ehci = mEhciControllerRecords.Records[0];
  EXPECT_EQ(Ehci.Device, 0x1A);
  EXPECT_EQ(Ehci.CapabilityData, 0u) << "a controller whose registers cannot be read";
  EXPECT_EQ(mEhciControllerRecords.Records[3].VendorId, 0);

  // A table holds 25 records; controllers past them are left out.
  for (UINTN Device = 0; Device < 30; Device++) {
    AddPci(Devices.emplace_back(UsbController(PCI_IF_XHCI, 0x20 + Device)));
  }
  // The controller at 14h is still installed, so 31 xHCI controllers compete for the table and the
  // count has to stop at its capacity.
  PrepareLegacyUsbRecords();
  EXPECT_EQ(mXhciControllerCount, LEGACY_USB_RECORDS_PER_TABLE);
  // The event's context is this fixture, so it must not outlive the test.
  BS->CloseEvent(Ready);
}

// The routine takes no argument, so its run count has to live outside the fixture.
unsigned RoutineRuns = 0;
EFI_STATUS EFIAPI CountRoutineRun() {
  ++RoutineRuns;
  return EFI_SUCCESS;
}

TEST_F(LegacyUsbRecordsTest, ThePlatformRoutineRunsOnlyWhenLegacyUsbSupportIsOn) {
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  EFI_BOOT_SERVICES *BS = Firmware.SystemTable()->BootServices;
  LEGACY_USB_PLATFORM_ROUTINE_PROTOCOL Routine{&CountRoutineRun};
  EFI_GUID RoutineGuid = LEGACY_USB_PLATFORM_ROUTINE_PROTOCOL_GUID;
  EFI_HANDLE RoutineHandle = nullptr;
  ASSERT_EQ(
      BS->InstallProtocolInterface(&RoutineHandle, &RoutineGuid, EFI_NATIVE_INTERFACE, &Routine),
      EFI_SUCCESS);
  RoutineRuns = 0;
  PrepareLegacyUsbRecords();
  EXPECT_EQ(RoutineRuns, 0u) << "no legacy USB state";

  LEGACY_USB_STATE_RECORD Record{};
  // The protocol holds a pointer to Record, so the mode set further down takes effect without a
  // new install.
  LEGACY_USB_STATE_PROTOCOL State{&Record};
  EFI_GUID StateGuid = LEGACY_USB_STATE_PROTOCOL_GUID;
  EFI_HANDLE StateHandle = nullptr;
  ASSERT_EQ(BS->InstallProtocolInterface(&StateHandle, &StateGuid, EFI_NATIVE_INTERFACE, &State),
            EFI_SUCCESS);
  PrepareLegacyUsbRecords();
  EXPECT_EQ(RoutineRuns, 0u) << "legacy USB support off";
  Record.LegacyUsbMode = 1;
  PrepareLegacyUsbRecords();
  EXPECT_EQ(RoutineRuns, 1u) << "legacy USB support on";

  // The interface is a local variable and has to be uninstalled before the test returns. Doing it
  // here also sets up the case of support switched on with no routine.
  BS->UninstallProtocolInterface(RoutineHandle, &RoutineGuid, &Routine);
  EXPECT_EQ(PrepareLegacyUsbRecords(), EFI_SUCCESS) << "on, but the platform has no routine";
  EXPECT_EQ(RoutineRuns, 1u);
  // State and Record are locals too, and must not stay reachable through the protocol.
  BS->UninstallProtocolInterface(StateHandle, &StateGuid, &State);
}

} // namespace
} // namespace hostdxe::testing

// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "bootselect/flow/BootFlowSteps.h"
#include "tests/bootselect/policy/PolicyFixture.h"
#include "uefi/VariableGuids.h"

namespace hostdxe::testing {
namespace {

constexpr EFI_GUID RaidStatusGuid = PLATFORM_RUNTIME_VARIABLE_GUID;

class PciControllerPolicyTest : public PolicyTest {
protected:
  void SetUp() override {
    PolicyTest::SetUp();
    // The recording model is already installed here, so a connection made by the entry would be
    // recorded too. Tests that expect an empty list rely on the entry making none.
    ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  }
  // Only the identity of the new handle matters, so the marker carries no interface.
  EFI_HANDLE NewAgent() { return Firmware.Services().InstallProtocol(AgentMarker, nullptr); }
  // A failed ASSERT_EQ leaves only this helper; the calling test carries on.
  void OpenPath(EFI_HANDLE Controller, EFI_HANDLE Agent, UINT32 Attributes) {
    VOID *Interface = nullptr;
    ASSERT_EQ(Firmware.SystemTable()->BootServices->OpenProtocol(
                  Controller, &DevicePathProtocolGuid, &Interface, Agent, Controller, Attributes),
              EFI_SUCCESS);
  }
  std::vector<EFI_HANDLE> PathHolders(EFI_HANDLE Controller) {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
    UINTN Count = 0;
    Firmware.SystemTable()->BootServices->OpenProtocolInformation(
        Controller, &DevicePathProtocolGuid, &Entries, &Count);
    std::vector<EFI_HANDLE> Agents;
    for (UINTN Index = 0; Index < Count; Index++) {
      Agents.push_back(Entries[Index].AgentHandle);
    }
    // The firmware allocates the entry array from pool and the caller must free it; the agent
    // handles have been copied out by now.
    Firmware.SystemTable()->BootServices->FreePool(Entries);
    return Agents;
  }

  static constexpr EFI_GUID AgentMarker =
      EFI_GUID_VALUE(0x6C3D1E2A, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66);
};

TEST_F(PciControllerPolicyTest, EveryUsbHostControllerIsConnectedRecursivelyInListedOrder) {
  // First has the higher device number (0x14 against 0x0D), so sorting by number would give
  // another order than the listed one.
  FakePciDevice First(PCI_CLASS_SERIAL, PCI_CLASS_SERIAL_USB, 0x14);
  FakePciDevice Storage(PCI_CLASS_MASS_STORAGE, PCI_CLASS_MASS_STORAGE_SATADPA, 0x17);
  // Shares the serial base class with USB but not the subclass, so matching on the base class
  // alone would wrongly connect it.
  FakePciDevice FireWire(PCI_CLASS_SERIAL, 0x00, 0x1C);
  FakePciDevice Second(PCI_CLASS_SERIAL, PCI_CLASS_SERIAL_USB, 0x0D);
  for (FakePciDevice *Device : {&First, &Storage, &FireWire, &Second}) {
    AddPci(*Device);
  }
  EXPECT_EQ(ApplyPciDevicePolicy(), EFI_SUCCESS);
  EXPECT_EQ(Connected(), (std::vector<EFI_HANDLE>{First.Handle, Second.Handle}));
  for (const auto &Connection : Drivers.Connections) {
    EXPECT_TRUE(Connection.Recursive);
    // Empty means that a null remaining path was passed; a bare end node would be recorded as four
    // bytes.
    EXPECT_TRUE(Connection.Remaining.empty());
  }
}

TEST_F(PciControllerPolicyTest, WithoutUsbHostControllersNothingIsConnected) {
  FakePciDevice Storage(PCI_CLASS_MASS_STORAGE, PCI_CLASS_MASS_STORAGE_SATADPA, 0x17);
  AddPci(Storage);
  EXPECT_EQ(ApplyPciDevicePolicy(), EFI_SUCCESS);
  EXPECT_TRUE(Drivers.Connections.empty());
}

TEST_F(PciControllerPolicyTest, RaidControllersAreReboundOnlyWhenTheStatusAsks) {
  FakePciDevice Raid(PCI_CLASS_MASS_STORAGE, PCI_CLASS_MASS_STORAGE_RAID, 0x17);
  FakePciDevice ExclusiveRaid(PCI_CLASS_MASS_STORAGE, PCI_CLASS_MASS_STORAGE_RAID, 0x19);
  FakePciDevice Sata(PCI_CLASS_MASS_STORAGE, PCI_CLASS_MASS_STORAGE_SATADPA, 0x18);
  for (FakePciDevice *Device : {&Raid, &ExclusiveRaid, &Sata}) {
    AddPci(*Device);
  }
  EFI_HANDLE Shared = NewAgent();
  EFI_HANDLE Exclusive = NewAgent();
  EFI_HANDLE SataDriver = NewAgent();
  OpenPath(Raid.Handle, Shared, EFI_OPEN_PROTOCOL_BY_DRIVER);
  OpenPath(ExclusiveRaid.Handle, Exclusive,
           EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE);
  OpenPath(Sata.Handle, SataDriver, EFI_OPEN_PROTOCOL_BY_DRIVER);

  // Absent, then 0: nothing is touched.
  ApplyRaidDriverBlocking();
  Firmware.SetVariable(u"RaidDriverBlockingStatus", RaidStatusGuid, {0});
  ApplyRaidDriverBlocking();
  EXPECT_TRUE(Drivers.Connections.empty());
  EXPECT_EQ(PathHolders(Raid.Handle), std::vector<EFI_HANDLE>{Shared});

  // With 1 the by-driver hold on Raid goes away while the exclusive one stays, yet both RAID
  // controllers are connected again. Sata keeps its driver and is not connected.
  Firmware.SetVariable(u"RaidDriverBlockingStatus", RaidStatusGuid, {1});
  ApplyRaidDriverBlocking();
  EXPECT_TRUE(PathHolders(Raid.Handle).empty());
  EXPECT_EQ(PathHolders(ExclusiveRaid.Handle), std::vector<EFI_HANDLE>{Exclusive});
  EXPECT_EQ(PathHolders(Sata.Handle), std::vector<EFI_HANDLE>{SataDriver});
  // The list is never cleared, but the two earlier runs added nothing, so it holds this run alone.
  EXPECT_EQ(Connected(), (std::vector<EFI_HANDLE>{Raid.Handle, ExclusiveRaid.Handle}));
  for (const auto &Connection : Drivers.Connections) {
    EXPECT_TRUE(Connection.Recursive);
  }
}

} // namespace
} // namespace hostdxe::testing

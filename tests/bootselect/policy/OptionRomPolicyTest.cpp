// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "bootselect/flow/BootSelectState.h"
#include "bootselect/policy/OptionRomLaunchPolicy.h"
#include "tests/bootselect/policy/PolicyFixture.h"
#include "uefi/Protocol/DriverBinding.h"
#include "uefi/Protocol/GraphicsOutput.h"
#include "uefi/Protocol/LegacyBios.h"
#include "uefi/Protocol/Platform/Signals.h"
#include "uefi/VariableGuids.h"

namespace hostdxe::testing {
namespace {

// Checks which option ROMs the launch policy lets run, and how a display passes between its UEFI
// driver and a legacy video ROM. A test stores a Setup record, installs a legacy BIOS protocol and
// runs the driver entry, which puts two policy services on the legacy BIOS handle. The tests then
// call those services as the ROM loaders would and look at the answers and at the recorded
// connections. The services are fetched in StartWith, so it has to run before the helpers that use
// them.
constexpr EFI_GUID SetupGuid = SETUP_VARIABLE_GUID;
constexpr EFI_GUID LegacyBiosGuid = EFI_LEGACY_BIOS_PROTOCOL_GUID;
constexpr EFI_GUID KindPolicyGuid = OPTION_ROM_KIND_POLICY_PROTOCOL_GUID;
constexpr EFI_GUID DevicePolicyGuid = OPTION_ROM_DEVICE_POLICY_PROTOCOL_GUID;
constexpr EFI_GUID GraphicsOutputGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
constexpr EFI_GUID DevicesConnectedGuid = DEVICES_CONNECTED_SIGNAL_GUID;
constexpr EFI_GUID ExemptionGuid = DRIVER_EXEMPTION_MARKER_GUID;
// Byte 3479 comes first and the four launch policies follow at 3480 to 3483. They line up with
// mOptionRomPolicy, where index 0 is the first byte and 1 to 4 are network, storage, video and
// other.
constexpr UINTN PolicyOffset = 3479;

// Setup holding the four launch policies: network, storage, video, other.
Bytes SetupWithPolicies(UINT8 Network, UINT8 Storage, UINT8 Video, UINT8 Other) {
  Bytes Setup(4381, 0);
  Setup[PolicyOffset] = 2;
  Setup[PolicyOffset + 1] = Network;
  Setup[PolicyOffset + 2] = Storage;
  Setup[PolicyOffset + 3] = Video;
  Setup[PolicyOffset + 4] = Other;
  return Setup;
}

class OptionRomPolicyTest : public PolicyTest {
protected:
  // Boots with a compatibility BIOS present at driver entry.
  void StartWith(const Bytes &Setup) {
    // Setup and the legacy BIOS have to be in place before the driver entry, which reads the
    // policies and treats video differently when no legacy BIOS is present.
    Firmware.SetVariable(u"Setup", SetupGuid, Setup);
    LegacyHandle = Firmware.Services().InstallProtocol(LegacyBiosGuid, &LegacyBios);
    ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
    // Looking the service up on LegacyHandle also proves that it was installed on that handle and
    // not on a new one.
    ASSERT_EQ(Firmware.SystemTable()->BootServices->HandleProtocol(
                  LegacyHandle, &KindPolicyGuid, reinterpret_cast<VOID **>(&KindPolicy)),
              EFI_SUCCESS);
    ASSERT_EQ(Firmware.SystemTable()->BootServices->HandleProtocol(
                  LegacyHandle, &DevicePolicyGuid, reinterpret_cast<VOID **>(&DevicePolicy)),
              EFI_SUCCESS);
  }
  // What the compatibility module learns for a legacy ROM of Device.
  UINT8 LegacyAllowed(FakePciDevice &Device) {
    // The record starts as allowed, so a result of 0 can come only from the policy.
    OPTION_ROM_LAUNCH_RECORD Record{&Device.Protocol, 1};
    KindPolicy->AfterLegacyLaunch(&Record);
    return Record.Allowed;
  }
  // A display controller with one output made by a UEFI video driver.
  void DriveDisplay(FakePciDevice &Display) {
    AddPci(Display);
    VideoDriver = Firmware.Services().InstallProtocol(EFI_DRIVER_BINDING_PROTOCOL_GUID, &Binding);
    Output = Firmware.Services().InstallProtocol(GraphicsOutputGuid, nullptr);
    VOID *Interface = nullptr;
    auto *Bs = Firmware.SystemTable()->BootServices;
    // This open record names VideoDriver as the manager of the display.
    ASSERT_EQ(Bs->OpenProtocol(Display.Handle, &PciIoGuid, &Interface, VideoDriver, Display.Handle,
                               EFI_OPEN_PROTOCOL_BY_DRIVER),
              EFI_SUCCESS);
    // The child record ties Output to the display, so the driver behind a graphics output can be
    // traced through the open protocol information.
    ASSERT_EQ(Bs->OpenProtocol(Display.Handle, &PciIoGuid, &Interface, VideoDriver, Output,
                               EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
              EFI_SUCCESS);
  }

  EFI_LEGACY_BIOS_PROTOCOL LegacyBios{};
  EFI_HANDLE LegacyHandle = nullptr;
  OPTION_ROM_KIND_POLICY_PROTOCOL *KindPolicy = nullptr;
  OPTION_ROM_DEVICE_POLICY_PROTOCOL *DevicePolicy = nullptr;
  EFI_DRIVER_BINDING_PROTOCOL Binding{};
  EFI_HANDLE VideoDriver = nullptr;
  EFI_HANDLE Output = nullptr;
};

TEST_F(OptionRomPolicyTest, EachLaunchPolicyAllowsItsDriversForEveryKind) {
  struct Case {
    UINT8 Policy;
    bool Uefi;
    bool Legacy;
  };
  // Bit 0 of a policy allows UEFI drivers and bit 1 legacy ROMs, so 0 allows neither and 3 allows
  // both.
  const Case Cases[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, true, true}};
  struct Kind {
    const char *Name;
    UINT8 BaseClass;
    UINT8 Position; // in the Setup record after BootFilter
  };
  const Kind Kinds[] = {{"network", PCI_CLASS_NETWORK, 0},
                        {"storage", PCI_CLASS_MASS_STORAGE, 1},
                        {"video", PCI_CLASS_DISPLAY, 2},
                        {"other", PCI_CLASS_SERIAL, 3}};
  StartWith(SetupWithPolicies(1, 1, 1, 1));
  for (const Kind &Each : Kinds) {
    FakePciDevice Device(Each.BaseClass, 0, 0x1C);
    AddPci(Device);
    for (const Case &Policy : Cases) {
      // Writing the global directly tries all 16 pairs of kind and policy without another driver
      // entry. It works because the services read the policy at each call and keep no copy from
      // start-up.
      mOptionRomPolicy[1 + Each.Position] = Policy.Policy;
      std::string What = std::string(Each.Name) + " policy " + std::to_string(Policy.Policy);
      EXPECT_EQ(KindPolicy->CheckKindForUefi(KindPolicy, Each.BaseClass) == EFI_SUCCESS,
                Policy.Uefi)
          << What;
      EXPECT_EQ(DevicePolicy->CheckDeviceForUefi(DevicePolicy, Device.Handle) == EFI_SUCCESS,
                Policy.Uefi)
          << What;
      EXPECT_EQ(LegacyAllowed(Device), Policy.Legacy ? 1 : 0) << What;
    }
  }
}

// Network 0 refuses both sorts, storage 3 allows both, video 1 allows UEFI and other 2 allows
// legacy only. Class 0x0C, serial bus controllers, falls under other, hence the refusal for UEFI.
TEST_F(OptionRomPolicyTest, PoliciesComeFromSetupAtDriverEntry) {
  StartWith(SetupWithPolicies(0, 3, 1, 2));
  EXPECT_EQ(KindPolicy->CheckKindForUefi(KindPolicy, PCI_CLASS_NETWORK), EFI_UNSUPPORTED);
  EXPECT_EQ(KindPolicy->CheckKindForUefi(KindPolicy, PCI_CLASS_MASS_STORAGE), EFI_SUCCESS);
  EXPECT_EQ(KindPolicy->CheckKindForUefi(KindPolicy, PCI_CLASS_DISPLAY), EFI_SUCCESS);
  EXPECT_EQ(KindPolicy->CheckKindForUefi(KindPolicy, 0x0C), EFI_UNSUPPORTED);
  FakePciDevice Nic(PCI_CLASS_NETWORK, 0, 0x1F, 6);
  FakePciDevice Storage(PCI_CLASS_MASS_STORAGE, 0, 0x17);
  EXPECT_EQ(LegacyAllowed(Nic), 0);
  EXPECT_EQ(LegacyAllowed(Storage), 1);
  // A device the platform does not know is refused with the lookup's error.
  EXPECT_EQ(DevicePolicy->CheckDeviceForUefi(DevicePolicy, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(OptionRomPolicyTest, SetupTooShortForThePolicyBytesGivesTheBuiltInPolicy) {
  // The record has 3481 bytes, all 3, so it does reach the network byte at 3480. The network
  // policy still becomes 0 and not 3, which shows that a partly present group of policy bytes is
  // dropped as a whole.
  StartWith(Bytes(PolicyOffset + 2, 3)); // ends inside the policy bytes
  EXPECT_EQ(mOptionRomPolicy[1], 0);     // network: neither
  EXPECT_EQ(mOptionRomPolicy[2], 1);     // storage: UEFI only
  EXPECT_EQ(KindPolicy->CheckKindForUefi(KindPolicy, PCI_CLASS_NETWORK), EFI_UNSUPPORTED);
  EXPECT_EQ(KindPolicy->CheckKindForUefi(KindPolicy, PCI_CLASS_MASS_STORAGE), EFI_SUCCESS);
}

// Video policy 3 allows the legacy ROM, so the UEFI driver is disconnected first. The device is
// then enabled again for the ROM. A null record marks the end of the launches, and the display is
// reconnected.
TEST_F(OptionRomPolicyTest, AllowedLegacyVideoTakesTheDisplayFromItsUefiDriver) {
  StartWith(SetupWithPolicies(1, 1, 3, 1));
  FakePciDevice Display(PCI_CLASS_DISPLAY, 0, 1);
  DriveDisplay(Display);
  EXPECT_EQ(LegacyAllowed(Display), 1);
  EXPECT_EQ(Drivers.Disconnections, std::vector<EFI_HANDLE>{Display.Handle});
  EXPECT_EQ(Display.Enabled, std::vector<UINT64>{EFI_PCI_DEVICE_ENABLE});
  // The end of the launches gives the display back before devices-connected.
  KindPolicy->AfterLegacyLaunch(nullptr);
  ASSERT_EQ(Connected(), std::vector<EFI_HANDLE>{Display.Handle});
  EXPECT_TRUE(Drivers.Connections[0].Recursive);
}

TEST_F(OptionRomPolicyTest, EndOfLaunchesAfterDevicesConnectedDoesNotReconnectTheDisplay) {
  StartWith(SetupWithPolicies(1, 1, 3, 1));
  FakePciDevice Display(PCI_CLASS_DISPLAY, 0, 1);
  DriveDisplay(Display);
  EXPECT_EQ(LegacyAllowed(Display), 1);
  // Installing the protocol is the signal itself; removing it straight away does not take the
  // signal back, so the display is no longer reconnected afterwards.
  EFI_HANDLE Signal = Firmware.Services().InstallProtocol(DevicesConnectedGuid, nullptr);
  Firmware.Services().UninstallProtocol(Signal, DevicesConnectedGuid, nullptr);
  KindPolicy->AfterLegacyLaunch(nullptr);
  EXPECT_TRUE(Drivers.Connections.empty());
}

TEST_F(OptionRomPolicyTest, ExemptVideoDriverStaysConnected) {
  StartWith(SetupWithPolicies(1, 1, 3, 1));
  FakePciDevice Display(PCI_CLASS_DISPLAY, 0, 1);
  DriveDisplay(Display);
  // The marker goes on the driver's handle, which exists only after DriveDisplay. The ROM is still
  // allowed, but the display is neither disconnected nor enabled.
  Firmware.Services().InstallProtocol(ExemptionGuid, nullptr, VideoDriver);
  EXPECT_EQ(LegacyAllowed(Display), 1);
  EXPECT_TRUE(Drivers.Disconnections.empty());
  EXPECT_TRUE(Display.Enabled.empty());
}

// Policy 3 would allow every kind, yet a refusal of 0 is not lifted. The odd value 7 in the record
// without a device would reveal a rewrite to either 0 or 1.
TEST_F(OptionRomPolicyTest, ARecordAlreadyRefusedOrWithoutADeviceIsLeftAsItIs) {
  StartWith(SetupWithPolicies(3, 3, 3, 3));
  FakePciDevice Nic(PCI_CLASS_NETWORK, 0, 0x1F, 6);
  OPTION_ROM_LAUNCH_RECORD Refused{&Nic.Protocol, 0};
  KindPolicy->AfterLegacyLaunch(&Refused);
  EXPECT_EQ(Refused.Allowed, 0);
  OPTION_ROM_LAUNCH_RECORD NoDevice{nullptr, 7};
  KindPolicy->AfterLegacyLaunch(&NoDevice);
  EXPECT_EQ(NoDevice.Allowed, 7);
}

TEST_F(OptionRomPolicyTest, LegacyBiosInstalledAfterEntryGetsTheServicesFromTheNotification) {
  Firmware.SetVariable(u"Setup", SetupGuid, SetupWithPolicies(0, 0, 0, 0));
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  // Without a legacy BIOS at entry the video policy is UEFI only.
  EXPECT_EQ(mOptionRomPolicy[0], 0);
  // Setup asks for video 0, yet the result is 1: with no legacy BIOS at entry the stored video
  // policy is overridden. The network policy still follows Setup, as the refusal at the end shows.
  EXPECT_EQ(mOptionRomPolicy[3], 1);
  // The driver entry has already returned, so the services can reach this handle only through the
  // protocol notification it registered.
  LegacyHandle = Firmware.Services().InstallProtocol(LegacyBiosGuid, &LegacyBios);
  VOID *Interface = nullptr;
  ASSERT_EQ(Firmware.SystemTable()->BootServices->HandleProtocol(LegacyHandle, &KindPolicyGuid,
                                                                 &Interface),
            EFI_SUCCESS);
  auto *Kind = static_cast<OPTION_ROM_KIND_POLICY_PROTOCOL *>(Interface);
  EXPECT_EQ(Kind->CheckKindForUefi(Kind, PCI_CLASS_DISPLAY), EFI_SUCCESS);
  EXPECT_EQ(Kind->CheckKindForUefi(Kind, PCI_CLASS_NETWORK), EFI_UNSUPPORTED);
}

} // namespace
} // namespace hostdxe::testing

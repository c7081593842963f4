// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/policy/TrustedDevices.h"
#include "tests/bootselect/policy/PolicyFixture.h"
#include "uefi/Protocol/Platform/Signals.h"
#include "uefi/Protocol/SimpleTextIo.h"
#include "uefi/VariableGuids.h"

namespace hostdxe::testing {
namespace {

// Runs the trusted-device policy steps against fake firmware and checks which calls they make on
// it. Each test runs the driver entry, installs the protocols it needs before or after that, and
// then calls the policy functions directly. What the policy asked for is read back from recorded
// calls, from variables and from the boot services table itself. The two fakes record into static
// vectors, so their state outlives a single test and has to be cleared before it is checked.
constexpr EFI_GUID PlatformDataGuid = TRUSTED_DEVICE_PLATFORM_DATA_GUID;
constexpr EFI_GUID ServiceGuid = TRUSTED_DEVICE_SERVICE_PROTOCOL_GUID;
constexpr EFI_GUID SwitchGuid = HANDLE_FILTER_SWITCH_GUID;
constexpr EFI_GUID InstanceGuid = EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID;
constexpr EFI_GUID VirtualDeviceGuid = TRUSTED_VIRTUAL_DEVICE_PROTOCOL_GUID;
constexpr EFI_GUID TrustedVariableGuid = TRUSTED_DEVICE_VARIABLE_GUID;
constexpr EFI_GUID TextInputGuid = EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID;

// The trusted-device service: records what it is asked and answers Start
// with a set status.
struct FakeTrustedDeviceService {
  struct StartCall {
    UINT32 Base, Length;
    UINT8 Mode, Reserved;
  };
  // The service functions receive no This pointer, so there is no way back to an object and the
  // recordings have to be static.
  static inline std::vector<UINT8> Queries;
  static inline std::vector<StartCall> Starts;
  // The constructor does not reset this status, so a value set by one test is still there in the
  // next. A test whose result depends on it sets it before calling ApplyTrustedDevicePolicy.
  static inline EFI_STATUS StartStatus = EFI_SUCCESS;
  // The FALSE answer does not end the policy: the tests still expect one Start call after it.
  static BOOLEAN EFIAPI QueryConsoles(UINT8 Mode) {
    Queries.push_back(Mode);
    return FALSE;
  }
  static EFI_STATUS EFIAPI Start(UINT32 Base, UINT32 Length, UINT8 Mode, UINT8 Reserved) {
    Starts.push_back({Base, Length, Mode, Reserved});
    return StartStatus;
  }
  TRUSTED_DEVICE_SERVICE_PROTOCOL Protocol{nullptr, QueryConsoles, Start};
  // Service is a fixture member and gtest builds a new fixture for each test, so clearing here
  // gives each test empty recordings.
  FakeTrustedDeviceService() {
    Queries.clear();
    Starts.clear();
  }
};

// A trusted-device instance (a text input ex protocol) that records its
// toggle states in a shared log.
struct FakeInstance {
  // Has to stay the first data member, because SetState turns the protocol pointer back into a
  // FakeInstance pointer by a plain cast.
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL Protocol{};
  // One log for all instances, so the order of calls across instances can be checked. No
  // constructor clears it; a test does so just before the step it observes.
  static inline std::vector<std::pair<FakeInstance *, UINT8>> Log;
  static EFI_STATUS EFIAPI SetState(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                    EFI_KEY_TOGGLE_STATE *State) {
    Log.push_back({reinterpret_cast<FakeInstance *>(This), *State});
    return EFI_SUCCESS;
  }
  FakeInstance() { Protocol.SetState = SetState; }
};

class TrustedDeviceStepsTest : public PolicyTest {
protected:
  void SetUp() override {
    PolicyTest::SetUp();
    // The platform's PCD database holds the token, off until the service
    // accepts the region.
    Firmware.Services().Pcds().DefineBool(PCD_TRUSTED_DEVICES_ENABLED, false);
  }
  // The mode is written before the protocol is installed, because the install can trigger the
  // notification that copies the data. Written afterwards, the mode would come too late for that
  // copy.
  void InstallPlatformData(UINT8 Mode) {
    Data.TrustedDeviceMode = Mode;
    Firmware.Services().InstallProtocol(PlatformDataGuid, &Data);
  }
  // Searches through the pointer currently in the boot services table, so the result goes through
  // the handle filter while that is installed and through the original service otherwise. The
  // returned pool buffer belongs to the caller, hence the copy and the FreePool.
  std::vector<EFI_HANDLE> Located(const EFI_GUID &Guid) {
    UINTN Count = 0;
    EFI_HANDLE *Buffer = nullptr;
    EXPECT_EQ(Firmware.SystemTable()->BootServices->LocateHandleBuffer(ByProtocol, &Guid, nullptr,
                                                                       &Count, &Buffer),
              EFI_SUCCESS);
    std::vector<EFI_HANDLE> Out(Buffer, Buffer + Count);
    Firmware.SystemTable()->BootServices->FreePool(Buffer);
    return Out;
  }

  TRUSTED_DEVICE_PLATFORM_DATA Data{};
  FakeTrustedDeviceService Service;
};

TEST_F(TrustedDeviceStepsTest, AcceptedRegionEnablesTrustedDevicesAndPublishesTheVariable) {
  // The platform data arrives after the driver entry: the set-up copies it
  // from the notification.
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  InstallPlatformData(5);
  Firmware.Services().InstallProtocol(ServiceGuid, &Service.Protocol);
  // EFI_ALREADY_STARTED counts as acceptance: the variable is expected below just as it would be
  // after a plain success.
  FakeTrustedDeviceService::StartStatus = EFI_ALREADY_STARTED;
  ApplyTrustedDevicePolicy();
  // The 5 from the platform data has to reach both service calls, the query here and the Mode
  // argument of Start below.
  EXPECT_EQ(FakeTrustedDeviceService::Queries, std::vector<UINT8>{5});
  ASSERT_EQ(FakeTrustedDeviceService::Starts.size(), 1u);
  EXPECT_EQ(FakeTrustedDeviceService::Starts[0].Base, 0xFF0B2000u);
  EXPECT_EQ(FakeTrustedDeviceService::Starts[0].Length, 0x5A9000u);
  EXPECT_EQ(FakeTrustedDeviceService::Starts[0].Mode, 5);
  EXPECT_EQ(FakeTrustedDeviceService::Starts[0].Reserved, 0);
  UINT32 Attributes = 0;
  EXPECT_EQ(Firmware.GetVariable(u"TrustedDeviceSupported", TrustedVariableGuid, &Attributes),
            std::vector<UINT8>{1});
  // Compared for equality, so an additional runtime or non-volatile attribute would fail the test
  // as well.
  EXPECT_EQ(Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
}

TEST_F(TrustedDeviceStepsTest, RefusedRegionLeavesTrustedDevicesOff) {
  // Here the platform data is in place before the driver entry, the opposite order from the test
  // above. Both orders have to deliver the mode.
  InstallPlatformData(1);
  Firmware.Services().InstallProtocol(ServiceGuid, &Service.Protocol);
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  FakeTrustedDeviceService::StartStatus = EFI_ACCESS_DENIED;
  ApplyTrustedDevicePolicy();
  EXPECT_EQ(FakeTrustedDeviceService::Starts.size(), 1u);
  EXPECT_FALSE(Firmware.GetVariable(u"TrustedDeviceSupported", TrustedVariableGuid).has_value());
  // Without trusted devices no virtual device is connected either.
  Bytes Path = testing::Path({PciRootNode(0), PciNode(0x1E, 0)});
  EFI_HANDLE Virtual = AddPath(Path);
  // A null interface is enough, as the device is found by the GUID on its handle. The device path
  // added to the same handle makes it a device that could be connected, so the empty connection
  // list below is due to the refusal.
  Firmware.Services().InstallProtocol(VirtualDeviceGuid, nullptr, Virtual);
  ApplyVirtualDevicePolicy();
  EXPECT_TRUE(Drivers.Connections.empty());
}

// The service is present, so the absent platform data is the one reason for Start not to be
// called.
TEST_F(TrustedDeviceStepsTest, WithoutPlatformDataTheServiceIsNotAsked) {
  Firmware.Services().InstallProtocol(ServiceGuid, &Service.Protocol);
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  ApplyTrustedDevicePolicy();
  EXPECT_TRUE(FakeTrustedDeviceService::Starts.empty());
}

TEST_F(TrustedDeviceStepsTest, EnabledTrustedDevicesConnectEveryVirtualDeviceRecursively) {
  // Mode 0 is a mode like the others here: the policy still goes on to enable trusted devices, or
  // the connections below would not happen.
  InstallPlatformData(0);
  Firmware.Services().InstallProtocol(ServiceGuid, &Service.Protocol);
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  FakeTrustedDeviceService::StartStatus = EFI_SUCCESS;
  ApplyTrustedDevicePolicy();
  Bytes First = Path({PciRootNode(0), PciNode(0x1E, 0)});
  Bytes Second = Path({PciRootNode(0), PciNode(0x1E, 1)});
  std::vector<EFI_HANDLE> Virtual;
  // Iterates over pointers so that AddPath receives the named buffers, which live until the end of
  // the test, and not copies that end with the loop pass.
  for (Bytes *Each : {&First, &Second}) {
    Virtual.push_back(AddPath(*Each));
    Firmware.Services().InstallProtocol(VirtualDeviceGuid, nullptr, Virtual.back());
  }
  ApplyVirtualDevicePolicy();
  // Comparing whole vectors checks the number and the order of connections too: each device once,
  // in the order of installation.
  EXPECT_EQ(Connected(), Virtual);
  for (const auto &Connection : Drivers.Connections) {
    EXPECT_TRUE(Connection.Recursive);
  }
}

TEST_F(TrustedDeviceStepsTest, HandleFilterReversesTrustedInstancesWhileItIsInPlace) {
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  // The presence of this protocol turns the filter on; its interface is null. Without it
  // InstallHandleFilter leaves the table alone, as the last test shows.
  Firmware.Services().InstallProtocol(SwitchGuid, nullptr);
  FakeInstance Instances[3];
  std::vector<EFI_HANDLE> Handles;
  for (FakeInstance &Instance : Instances) {
    Handles.push_back(Firmware.Services().InstallProtocol(InstanceGuid, &Instance.Protocol));
    // The same handles also carry the plain text input protocol, so a second search over identical
    // handles can show that the filter reacts to the GUID and not to the handles.
    Firmware.Services().InstallProtocol(TextInputGuid, nullptr, Handles.back());
  }
  // Taken before the wrap, to prove later that the very same pointer is put back.
  EFI_LOCATE_HANDLE_BUFFER Original = Firmware.SystemTable()->BootServices->LocateHandleBuffer;
  InstallHandleFilter();
  // The table header holds a CRC over the table, so replacing a function pointer makes it stale.
  // It has to be recomputed when the filter goes in and again when it comes out.
  EXPECT_TRUE(Firmware.Services().TableCrcsValid());
  EXPECT_EQ(Located(InstanceGuid), (std::vector<EFI_HANDLE>{Handles[2], Handles[1], Handles[0]}));
  EXPECT_EQ(Located(TextInputGuid), Handles); // other searches are unchanged
  Firmware.SetVariable(u"TdsToggleState", TrustedVariableGuid, {0x42});
  FakeInstance::Log.clear();
  // Takes the filter out and then sends the variable's byte to the instances. Had the filter still
  // been in place for that search, the log would start with Instances[2].
  ApplyTrustedDeviceToggle();
  EXPECT_EQ(Firmware.SystemTable()->BootServices->LocateHandleBuffer, Original);
  EXPECT_TRUE(Firmware.Services().TableCrcsValid());
  // An ASSERT, since the loop below indexes the log and must not run on a shorter one.
  ASSERT_EQ(FakeInstance::Log.size(), 3u);
  for (unsigned Index = 0; Index < 3; Index++) {
    EXPECT_EQ(FakeInstance::Log[Index].first, &Instances[Index]); // the restored order
    EXPECT_EQ(FakeInstance::Log[Index].second, 0x42);
  }
}

TEST_F(TrustedDeviceStepsTest, HandleFilterReturnsASingleInstanceUnchanged) {
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  Firmware.Services().InstallProtocol(SwitchGuid, nullptr);
  FakeInstance Instance;
  EFI_HANDLE Handle = Firmware.Services().InstallProtocol(InstanceGuid, &Instance.Protocol);
  InstallHandleFilter();
  InstallHandleFilter(); // a second wrap keeps the original service saved
  // Had the second wrap saved the filter as the original, this search would call itself without
  // end.
  EXPECT_EQ(Located(InstanceGuid), std::vector<EFI_HANDLE>{Handle});
  // No toggle variable is set here; what matters is that the step takes the filter out and that
  // the search works the same afterwards.
  ApplyTrustedDeviceToggle();
  EXPECT_EQ(Located(InstanceGuid), std::vector<EFI_HANDLE>{Handle});
  EXPECT_TRUE(Firmware.Services().TableCrcsValid());
}

TEST_F(TrustedDeviceStepsTest, WithoutTheSwitchNothingIsWrapped) {
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  EFI_LOCATE_HANDLE_BUFFER Original = Firmware.SystemTable()->BootServices->LocateHandleBuffer;
  InstallHandleFilter();
  EXPECT_EQ(Firmware.SystemTable()->BootServices->LocateHandleBuffer, Original);
}

} // namespace
} // namespace hostdxe::testing

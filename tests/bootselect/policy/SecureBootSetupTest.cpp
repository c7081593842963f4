// SPDX-License-Identifier: MIT
//
// Slot 4: the Setup option that cannot work with Secure Boot is forced off,
// and a key-management request of the alternative key mode runs the
// platform's key-management service; either resets the board.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bootselect/SetupOffsets.h"
#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/policy/SecureBootSetup.h"
#include "common/ModuleGlobals.h"
#include "host/core/BootEnd.h"
#include "tests/support/FirmwareHost.h"
#include "uefi/Protocol/Platform/KeyManagement.h"
#include "uefi/VariableGuids.h"

namespace hostdxe::testing {
namespace {

using Bytes = std::vector<UINT8>;

// Drives ApplySecureBootSetup with chosen Setup and SecureBootSetup variables and checks what it
// leaves behind. A test writes both variables, installs the key service if it needs one, and calls
// RunSlot4, which turns the exception that ends a boot into a bool. The simulated firmware
// outlives that reset, so the variables and the recorded service calls can be examined afterwards.
constexpr EFI_GUID SetupGuid = SETUP_VARIABLE_GUID;
constexpr EFI_GUID RecordGuid = SECURE_BOOT_SETUP_VARIABLE_GUID;
constexpr EFI_GUID AccessGuid = SYSTEM_ACCESS_VARIABLE_GUID;
constexpr EFI_GUID KeyServiceGuid = KEY_MANAGEMENT_PROTOCOL_GUID;

// A key-management service that records its calls and what SystemAccess
// held when Apply ran.
struct RecordingKeyService : KEY_MANAGEMENT_PROTOCOL {
  EFI_STATUS PrepareResult = EFI_SUCCESS;
  FirmwareHost *Firmware = nullptr;
  std::vector<std::string> Calls;
  // Stays unset if Apply never ran, and also if SystemAccess did not exist while it ran.
  std::optional<Bytes> AccessDuringApply;

  // The downcast holds because the tests publish no other kind of service under this protocol.
  static RecordingKeyService *Self(KEY_MANAGEMENT_PROTOCOL *This) {
    return static_cast<RecordingKeyService *>(This);
  }
  static EFI_STATUS EFIAPI DoPrepare(KEY_MANAGEMENT_PROTOCOL *This) {
    Self(This)->Calls.push_back("Prepare");
    return Self(This)->PrepareResult;
  }
  static EFI_STATUS EFIAPI DoApply(KEY_MANAGEMENT_PROTOCOL *This) {
    RecordingKeyService *Service = Self(This);
    Service->Calls.push_back("Apply");
    // Read during the call because the variable is gone again once the step has finished.
    Service->AccessDuringApply = Service->Firmware->GetVariable(u"SystemAccess", AccessGuid);
    return EFI_SUCCESS;
  }
};

class SecureBootSetupTest : public ::testing::Test {
protected:
  // Binds the module globals to this test's own firmware, which must happen before the step uses
  // them.
  SecureBootSetupTest() {
    InitializeModuleGlobals(Firmware.ImageHandle(), Firmware.SystemTable());
    Service.Reserved[0] = Service.Reserved[1] = nullptr;
    Service.Prepare = &RecordingKeyService::DoPrepare;
    Service.Apply = &RecordingKeyService::DoApply;
    Service.Firmware = &Firmware;
  }

  // Fills the other bytes with 0x5A so that a test can see whether a rewrite kept them. With a
  // Size that does not reach the option's offset, both values are ignored.
  void SetSetup(UINT8 Incompatible, UINT8 KeyRequest, std::size_t Size = SETUP_IMAGE_SIZE) {
    Bytes Setup(Size, 0x5A);
    if (Size > SETUP_SECURE_BOOT_INCOMPATIBLE_OPTION_OFFSET) {
      Setup[SETUP_SECURE_BOOT_INCOMPATIBLE_OPTION_OFFSET] = Incompatible;
      Setup[SETUP_KEY_SERVICE_REQUEST_OFFSET] = KeyRequest;
    }
    Firmware.SetVariable(u"Setup", SetupGuid, Setup, SetupAttributes);
  }
  // Writes the seven-byte form that the step accepts; only the first two bytes vary between tests.
  void SetRecord(UINT8 Enable, UINT8 KeyMode) {
    Firmware.SetVariable(u"SecureBootSetup", RecordGuid, {Enable, KeyMode, 0, 1, 4, 4, 4});
  }
  void InstallService() { Firmware.Services().InstallProtocol(KeyServiceGuid, &Service); }
  // Setup must exist, because the result is dereferenced unchecked. Each read also confirms that
  // the attributes survived a rewrite by the step.
  UINT8 SetupByte(unsigned Offset) {
    UINT32 Attributes = 0;
    Bytes Setup = *Firmware.GetVariable(u"Setup", SetupGuid, &Attributes);
    EXPECT_EQ(Attributes, SetupAttributes);
    return Setup.at(Offset);
  }
  // Runs slot 4; TRUE when it reset the board.
  bool RunSlot4() {
    // A reset surfaces as a thrown BootEnded, so nothing after it in the step runs. Other
    // exceptions pass through and fail the test.
    try {
      ApplySecureBootSetup();
    } catch (const BootEnded &End) {
      EXPECT_EQ(End.Reason, BootEndReason::ColdReset);
      return true;
    }
    return false;
  }

  static constexpr UINT32 SetupAttributes =
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  FirmwareHost Firmware;
  RecordingKeyService Service;
};

TEST_F(SecureBootSetupTest, SecureBootOnForcesTheIncompatibleOptionOffAndResets) {
  // With no key request and no service, the reset can come only from the option.
  SetSetup(1, 0);
  SetRecord(1, 0);
  EXPECT_TRUE(RunSlot4());
  EXPECT_EQ(SetupByte(SETUP_SECURE_BOOT_INCOMPATIBLE_OPTION_OFFSET), 0);
  EXPECT_EQ(SetupByte(0), 0x5A); // the rest of the record stays
}

TEST_F(SecureBootSetupTest, NothingToChangeMeansNoWriteAndNoReset) {
  SetSetup(0, 0);
  SetRecord(1, 0);
  InstallService();
  // Taken after the test's own writes, so even a rewrite of identical bytes by the step would
  // raise the count.
  std::uint64_t Writes = Firmware.Variables().NonVolatileWriteCount();
  EXPECT_FALSE(RunSlot4());
  EXPECT_EQ(Firmware.Variables().NonVolatileWriteCount(), Writes);
  EXPECT_TRUE(Service.Calls.empty());
}

TEST_F(SecureBootSetupTest, SecureBootOffLeavesTheOptionOn) {
  // The option, the request and the key mode are all set, which leaves the enable byte of 0 as the
  // one thing holding both actions back.
  SetSetup(1, 1);
  SetRecord(0, 1);
  InstallService();
  EXPECT_FALSE(RunSlot4());
  EXPECT_EQ(SetupByte(SETUP_SECURE_BOOT_INCOMPATIBLE_OPTION_OFFSET), 1);
  EXPECT_TRUE(Service.Calls.empty());
}

TEST_F(SecureBootSetupTest, AMissingOrOversizedRecordOrSetupChangesNothing) {
  // One byte too long. The contents ask for both actions, so the size alone must stop them.
  SetSetup(1, 1, SETUP_IMAGE_SIZE + 1);
  SetRecord(1, 1);
  InstallService();
  EXPECT_FALSE(RunSlot4());
  EXPECT_EQ(SetupByte(SETUP_SECURE_BOOT_INCOMPATIBLE_OPTION_OFFSET), 1);

  SetSetup(1, 1);
  // Setup is valid again here; now the record is missing, and after that it has eight bytes
  // instead of seven.
  Firmware.Variables().Erase(u"SecureBootSetup", RecordGuid);
  EXPECT_FALSE(RunSlot4());
  EXPECT_EQ(SetupByte(SETUP_SECURE_BOOT_INCOMPATIBLE_OPTION_OFFSET), 1);

  Firmware.SetVariable(u"SecureBootSetup", RecordGuid, {1, 1, 0, 1, 4, 4, 4, 0});
  EXPECT_FALSE(RunSlot4());
  EXPECT_TRUE(Service.Calls.empty());

  // A short Setup holds neither byte.
  SetSetup(0, 0, 16);
  // Restores a valid record, so that the short Setup is the only reason left for doing nothing.
  SetRecord(1, 1);
  EXPECT_FALSE(RunSlot4());
  EXPECT_TRUE(Service.Calls.empty());
}

TEST_F(SecureBootSetupTest, AKeyRequestRunsTheServiceAtAccessLevelZeroAndResets) {
  // The option is already off, so the reset must come from the key service.
  SetSetup(0, 1);
  SetRecord(1, 1);
  InstallService();
  EXPECT_TRUE(RunSlot4());
  EXPECT_EQ(Service.Calls, (std::vector<std::string>{"Prepare", "Apply"}));
  // SystemAccess held a single zero byte while Apply ran, and the next check shows that it does
  // not remain afterwards.
  EXPECT_EQ(Service.AccessDuringApply, Bytes{0});
  EXPECT_FALSE(Firmware.GetVariable(u"SystemAccess", AccessGuid).has_value());
  // The request belongs to the service; the driver leaves it.
  EXPECT_EQ(SetupByte(SETUP_KEY_SERVICE_REQUEST_OFFSET), 1);
  EXPECT_EQ(mKeyManagementService, &Service);
}

TEST_F(SecureBootSetupTest, AFailingPrepareSkipsApplyAndTheReset) {
  SetSetup(0, 1);
  SetRecord(1, 1);
  // Prepare fails, so its status must end the sequence: no Apply, no reset and no SystemAccess
  // left over.
  Service.PrepareResult = EFI_NOT_READY;
  InstallService();
  EXPECT_FALSE(RunSlot4());
  EXPECT_EQ(Service.Calls, std::vector<std::string>{"Prepare"});
  EXPECT_FALSE(Firmware.GetVariable(u"SystemAccess", AccessGuid).has_value());
}

TEST_F(SecureBootSetupTest, StandardKeyModeOrNoRequestLeavesTheServiceUncalled) {
  // Covers one missing condition at a time: request 1 with key mode 0, then key mode 1 with
  // request 2. The second shows that the request must be exactly 1, not just nonzero.
  InstallService();
  SetSetup(0, 1);
  SetRecord(1, 0);
  EXPECT_FALSE(RunSlot4());
  SetSetup(0, 2);
  SetRecord(1, 1);
  EXPECT_FALSE(RunSlot4());
  EXPECT_TRUE(Service.Calls.empty());
}

TEST_F(SecureBootSetupTest, WithoutTheServiceTheSetupByteIsStillEnforced) {
  // Both actions are asked for but no service is published, so the reset comes from the option
  // alone and the service pointer stays null.
  SetSetup(1, 1);
  SetRecord(1, 1);
  EXPECT_TRUE(RunSlot4());
  EXPECT_EQ(SetupByte(SETUP_SECURE_BOOT_INCOMPATIBLE_OPTION_OFFSET), 0);
  EXPECT_EQ(mKeyManagementService, nullptr);
}

} // namespace
} // namespace hostdxe::testing

// SPDX-License-Identifier: MIT
//
// The factory switch (slot 3): what each factory state does with the status,
// the marker, the Secure Boot set-up record, PlatformConfigurationChange and
// the reset guard register, and when the board resets.
#include <gtest/gtest.h>
#include <ostream>

#include <optional>
#include <string>
#include <vector>

#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/policy/SecureBootSetup.h"
#include "common/ModuleGlobals.h"
#include "host/core/BootEnd.h"
#include "host/core/HardwareBus.h"
#include "tests/support/FirmwareHost.h"
#include "uefi/VariableGuids.h"

namespace hostdxe::testing {
namespace {

using Bytes = std::vector<UINT8>;

// Runs the factory switch against modelled variables and a modelled machine register, then checks
// what one boot leaves behind. A table of starting states covers the decisions, and single tests
// cover record size, attributes, a failed write and missing records. A reset reaches the tests as
// a thrown BootEnded, which the fixture turns into a true or false result. The variable store
// outlives that exception, so the state at the moment of reset can still be read.
constexpr EFI_GUID StatusGuid = OEM_SECURE_BOOT_STATUS_VARIABLE_GUID;
constexpr EFI_GUID KeyGuid = OEM_MANUFACTURE_KEY_VARIABLE_GUID;
constexpr EFI_GUID ModeGuid = OEM_MANUFACTURE_MODE_VARIABLE_GUID;
constexpr EFI_GUID ChangeGuid = PLATFORM_CONFIGURATION_CHANGE_VARIABLE_GUID;
constexpr EFI_GUID RecordGuid = SECURE_BOOT_SETUP_VARIABLE_GUID;
constexpr EFI_GUID AccessGuid = SYSTEM_ACCESS_VARIABLE_GUID;
// The sum of non-volatile (1), boot service access (2) and runtime access (4).
constexpr UINT32 Attributes7 = 7;
// A register with both guard bits and its neighbours set.
constexpr std::uint32_t GuardBefore = 0x12C0C001;
// Clearing bits 15 and 22 turns 0x12C0C001 into 0x12804001. Bits 14 and 23 stay set, so a write
// that clears too much shows up.
constexpr std::uint32_t GuardAfter = GuardBefore & ~((1U << 15) | (1U << 22));
// The set-up record with bytes 3-6 at their built-in values.
Bytes Record(UINT8 Enable, UINT8 KeyMode, UINT8 Request) {
  return Bytes{Enable, KeyMode, Request, 1, 4, 4, 4};
}

class ManufacturingPolicyTest : public ::testing::Test {
protected:
  ManufacturingPolicyTest() {
    // The policy functions are free functions that work on module globals, so these have to point
    // at this fixture's firmware before any of them is called.
    InitializeModuleGlobals(Firmware.ImageHandle(), Firmware.SystemTable());
    Bus.Activate();
    // Both guard bits start set, so a test can tell whether they were cleared or the register was
    // left alone.
    Bus.SetMachineRegister(GuardBefore);
  }

  // Runs slot 3; TRUE when it reset the board (cold, status success).
  bool RunSlot3() {
    // A reset does not return to its caller, and the exception models that: whatever follows the
    // reset call in the policy is not run. The checks on reason and status are non-fatal, so the
    // function still reports the reset when one of them fails.
    try {
      ApplyManufacturingPolicy();
    } catch (const BootEnded &End) {
      EXPECT_EQ(End.Reason, BootEndReason::ColdReset);
      EXPECT_EQ(End.Status, EFI_SUCCESS);
      return true;
    }
    return false;
  }
  std::optional<Bytes> Get(const std::u16string &Name, const EFI_GUID &Guid,
                           UINT32 *Attributes = nullptr) {
    return Firmware.GetVariable(Name, Guid, Attributes);
  }
  // The marker is stored under the same GUID as OemManufactureKey and differs from it only by
  // name.
  std::optional<Bytes> Marker() { return Get(MANUFACTURE_MARKER_NAME, KeyGuid); }

  // Has to be declared before Bus, whose initialiser takes the clock from it; members are built in
  // declaration order.
  FirmwareHost Firmware;
  HardwareBus Bus{Firmware.Services().Clock()};
};

// The factory state a case starts from; nullopt = absent.
struct FactoryCase {
  // Becomes the last part of the generated test name, so it has to be unique in the table and made
  // of letters and digits.
  const char *Name;
  std::optional<Bytes> Status;
  std::optional<Bytes> Key;
  std::optional<Bytes> Mode;
  std::optional<Bytes> SetupRecord;
  // What the boot leaves.
  bool Resets;
  // The whole variable is compared, so a status of the right value but the wrong length fails.
  Bytes StatusAfter;
  bool MarkerAfter;
  // An empty optional means that the record has to be absent afterwards, not merely unread.
  std::optional<Bytes> RecordAfter;
};

// The case by name, where a test run lists it.
void PrintTo(const FactoryCase &Case, std::ostream *Out) {
  *Out << Case.Name;
}

class FactoryStates : public ManufacturingPolicyTest,
                      public ::testing::WithParamInterface<FactoryCase> {};

// Writes just the variables the case names, runs one boot and compares everything the switch may
// touch. Absent values are left unwritten, so a case can tell a missing variable from one that
// holds zero.
TEST_P(FactoryStates, LeaveTheVariablesAndTheResetAsTheStateSays) {
  const FactoryCase &Case = GetParam();
  if (Case.Status) {
    Firmware.SetVariable(u"OemSecurebootStatus", StatusGuid, *Case.Status);
  }
  if (Case.Key) {
    Firmware.SetVariable(u"OemManufactureKey", KeyGuid, *Case.Key);
  }
  if (Case.Mode) {
    Firmware.SetVariable(u"OemManufactureMode", ModeGuid, *Case.Mode);
  }
  if (Case.SetupRecord) {
    Firmware.SetVariable(u"SecureBootSetup", RecordGuid, *Case.SetupRecord);
  }
  // The marker is planted unless the status starts with 1. Closed cases thereby prove that it is
  // removed, while open cases that start without it prove that it is created. Reading element 0
  // requires a non-empty status in the table.
  if (!Case.Status || (*Case.Status)[0] != 1) {
    Firmware.SetVariable(MANUFACTURE_MARKER_NAME, KeyGuid, {1});
  }

  EXPECT_EQ(RunSlot3(), Case.Resets);

  UINT32 Attributes = 0;
  EXPECT_EQ(Get(u"OemSecurebootStatus", StatusGuid, &Attributes), Case.StatusAfter);
  // Status has to carry attributes 7 in every case, whether this boot wrote it or left it alone.
  EXPECT_EQ(Attributes, Attributes7);
  EXPECT_EQ(Marker().has_value(), Case.MarkerAfter);
  if (Case.MarkerAfter) {
    EXPECT_EQ(Marker(), Bytes{1});
  }
  EXPECT_EQ(Get(u"SecureBootSetup", RecordGuid), Case.RecordAfter);
  // Only the switch to the closed state touches the reset guard register.
  bool Switched =
      Case.Resets && Case.StatusAfter == Bytes{0} && (!Case.Status || (*Case.Status)[0] == 1);
  // A reset alone does not mean the register changed. Going from status 1 to 0 with a reset gives
  // 0x12804001, but finishing the provisioning also resets, starts from status 0 and has to leave
  // 0x12C0C001.
  EXPECT_EQ(Bus.MachineRegister(), Switched ? GuardAfter : GuardBefore);
  // OemManufactureKey is never deleted.
  EXPECT_EQ(Get(u"OemManufactureKey", KeyGuid), Case.Key);
}

// A key counts when it is one byte and not zero: 1 and 5 switch the board, while 0 and the
// two-byte {1, 1} do not. Mode counts as manufacturing when it is the single byte 1. With both,
// the record starts as (1, 0, 1), enabled with a request pending; with the key alone it becomes
// (0, 0, 0). On a closed board in manufacturing mode, (1, 0, 1) becomes (1, 0, 0) and the board
// resets once more, while (1, 1, 1) and (1, 0, 0) are left alone.
INSTANTIATE_TEST_SUITE_P(
    SecureBootSetup, FactoryStates,
    ::testing::Values(FactoryCase{"NewBoardBecomesOpen",
                                  std::nullopt,
                                  std::nullopt,
                                  std::nullopt,
                                  std::nullopt,
                                  false,
                                  {1},
                                  true,
                                  std::nullopt},
                      FactoryCase{"TwoByteStatusCountsAsAbsent",
                                  Bytes{0, 0},
                                  std::nullopt,
                                  std::nullopt,
                                  std::nullopt,
                                  false,
                                  {1},
                                  true,
                                  std::nullopt},
                      FactoryCase{"OpenWithKeyZeroStaysOpen",
                                  Bytes{1},
                                  Bytes{0},
                                  Bytes{1},
                                  Record(1, 1, 1),
                                  false,
                                  {1},
                                  true,
                                  Record(1, 1, 1)},
                      FactoryCase{"KeyInManufacturingModeEnablesWithProvisioningPending",
                                  Bytes{1},
                                  Bytes{1},
                                  Bytes{1},
                                  Record(0, 1, 0),
                                  true,
                                  {0},
                                  false,
                                  Record(1, 0, 1)},
                      FactoryCase{"KeyOutsideManufacturingModeTurnsSecureBootOff",
                                  Bytes{1},
                                  Bytes{5},
                                  std::nullopt,
                                  Record(1, 1, 1),
                                  true,
                                  {0},
                                  false,
                                  Record(0, 0, 0)},
                      FactoryCase{"KeyOnANewBoardSwitchesAtOnce",
                                  std::nullopt,
                                  Bytes{1},
                                  Bytes{1},
                                  Record(0, 0, 0),
                                  true,
                                  {0},
                                  false,
                                  Record(1, 0, 1)},
                      FactoryCase{"KeyWithoutARecordWritesNoRecord",
                                  Bytes{1},
                                  Bytes{1},
                                  Bytes{1},
                                  std::nullopt,
                                  true,
                                  {0},
                                  false,
                                  std::nullopt},
                      FactoryCase{"ClosedInManufacturingModeFinishesProvisioning",
                                  Bytes{0},
                                  Bytes{1},
                                  Bytes{1},
                                  Record(1, 0, 1),
                                  true,
                                  {0},
                                  false,
                                  Record(1, 0, 0)},
                      FactoryCase{"ClosedWithAlternativeKeyModeDoesNothing",
                                  Bytes{0},
                                  Bytes{1},
                                  Bytes{1},
                                  Record(1, 1, 1),
                                  false,
                                  {0},
                                  false,
                                  Record(1, 1, 1)},
                      FactoryCase{"ClosedWithNoRequestDoesNothing",
                                  Bytes{2},
                                  std::nullopt,
                                  Bytes{1},
                                  Record(1, 0, 0),
                                  false,
                                  {2},
                                  false,
                                  Record(1, 0, 0)},
                      FactoryCase{"ClosedOutsideManufacturingModeLeavesTheRequest",
                                  Bytes{0},
                                  Bytes{1},
                                  Bytes{0},
                                  Record(1, 0, 1),
                                  false,
                                  {0},
                                  false,
                                  Record(1, 0, 1)},
                      FactoryCase{"ManufacturingModeOfTwoBytesIsNotManufacturingMode",
                                  Bytes{1},
                                  Bytes{1},
                                  Bytes{1, 1},
                                  Record(1, 1, 1),
                                  true,
                                  {0},
                                  false,
                                  Record(0, 0, 0)},
                      FactoryCase{"KeyOfTwoBytesIsNoKey",
                                  Bytes{1},
                                  Bytes{1, 1},
                                  Bytes{1},
                                  Record(0, 0, 0),
                                  false,
                                  {1},
                                  true,
                                  Record(0, 0, 0)}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// The record here has eight bytes instead of seven. The switch itself still goes through and
// resets the board, but the record keeps every byte, including the extra 9.
TEST_F(ManufacturingPolicyTest, ASetUpRecordOfTheWrongSizeIsNeitherReadNorWritten) {
  Firmware.SetVariable(u"OemSecurebootStatus", StatusGuid, {1});
  Firmware.SetVariable(u"OemManufactureKey", KeyGuid, {1});
  Firmware.SetVariable(u"OemManufactureMode", ModeGuid, {1});
  Firmware.SetVariable(u"SecureBootSetup", RecordGuid, {0, 0, 0, 1, 4, 4, 4, 9});
  EXPECT_TRUE(RunSlot3());
  EXPECT_EQ(Get(u"SecureBootSetup", RecordGuid), (Bytes{0, 0, 0, 1, 4, 4, 4, 9}));
  FinishDefaultKeyProvisioning(); // returns: the record cannot be read
}

// The record is stored with attributes 3 instead of 7. UEFI refuses to rewrite an existing
// variable under different attributes, so the new content can be stored only if the write reuses
// the attributes that were read.
TEST_F(ManufacturingPolicyTest, TheSwitchKeepsTheRecordsAttributesAndWritesSystemAccess) {
  const UINT32 RecordAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  Firmware.SetVariable(u"OemSecurebootStatus", StatusGuid, {1});
  Firmware.SetVariable(u"OemManufactureKey", KeyGuid, {1});
  Firmware.SetVariable(u"OemManufactureMode", ModeGuid, {1});
  Firmware.SetVariable(u"SecureBootSetup", RecordGuid, Record(0, 0, 0), RecordAttributes);
  EXPECT_TRUE(RunSlot3());
  UINT32 Attributes = 0;
  EXPECT_EQ(Get(u"SecureBootSetup", RecordGuid, &Attributes), Record(1, 0, 1));
  EXPECT_EQ(Attributes, RecordAttributes);
  EXPECT_EQ(Get(u"SystemAccess", AccessGuid, &Attributes), Bytes{0});
  // SystemAccess is written without the non-volatile flag, so it does not survive a reset and has
  // to be written again on a later boot.
  EXPECT_EQ(Attributes, UINT32{EFI_VARIABLE_BOOTSERVICE_ACCESS});
}

TEST_F(ManufacturingPolicyTest, AFailedStatusWriteSuppressesTheResetAndTheNextBootRepeats) {
  // Stored by a factory tool with other attributes: the driver's write fails.
  Firmware.SetVariable(u"OemSecurebootStatus", StatusGuid, {1},
                       EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
  Firmware.SetVariable(u"OemManufactureKey", KeyGuid, {1});
  // Each boot finds the board open and the key set, and tries the switch
  // again: the set-up record is set up anew (the user turned Secure Boot
  // back on in between), and the failed write again keeps the reset away.
  for (int Boot = 1; Boot <= 2; Boot++) {
    Firmware.SetVariable(u"SecureBootSetup", RecordGuid, Record(1, 1, 1));
    EXPECT_FALSE(RunSlot3()) << "boot " << Boot;
    EXPECT_EQ(Get(u"SecureBootSetup", RecordGuid), Record(0, 0, 0)) << "boot " << Boot;
    EXPECT_FALSE(Marker().has_value()) << "boot " << Boot;
    EXPECT_EQ(Get(u"OemSecurebootStatus", StatusGuid), Bytes{1}) << "boot " << Boot;
    EXPECT_EQ(Bus.MachineRegister(), GuardBefore) << "boot " << Boot;
  }
}

// Three boots share one store: first the variable is absent and stays so, then it exists and is
// set, and last the board is closed and the value is kept.
TEST_F(ManufacturingPolicyTest, OpenStateSetsAnExistingPlatformConfigurationChangeOnly) {
  const UINT32 ChangeAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  Firmware.SetVariable(u"OemSecurebootStatus", StatusGuid, {1});
  EXPECT_FALSE(RunSlot3());
  EXPECT_FALSE(Get(u"PlatformConfigurationChange", ChangeGuid).has_value());

  Firmware.SetVariable(u"PlatformConfigurationChange", ChangeGuid, {7, 0, 0, 0x80},
                       ChangeAttributes);
  EXPECT_FALSE(RunSlot3());
  UINT32 Attributes = 0;
  // The old bytes are 0x80000007 in little-endian order and the result is plain 2. The value is
  // replaced as a whole: merging 2 into it would have left 7 in the low byte and 0x80 in the high
  // one.
  EXPECT_EQ(Get(u"PlatformConfigurationChange", ChangeGuid, &Attributes), (Bytes{2, 0, 0, 0}));
  EXPECT_EQ(Attributes, ChangeAttributes);

  // Closed, the variable is left alone.
  Firmware.SetVariable(u"OemSecurebootStatus", StatusGuid, {0});
  // Put back to 7 first, because the previous boot left 2 and an unwanted write of 2 would
  // otherwise go unnoticed.
  Firmware.SetVariable(u"PlatformConfigurationChange", ChangeGuid, {7, 0, 0, 0}, ChangeAttributes);
  EXPECT_FALSE(RunSlot3());
  EXPECT_EQ(Get(u"PlatformConfigurationChange", ChangeGuid), (Bytes{7, 0, 0, 0}));
}

// Without a record, both functions return before they write anything, SystemAccess included.
// Finishing the provisioning must not reset either: BootEnded is not caught here, so it would fail
// the test.
TEST_F(ManufacturingPolicyTest, SetSecureBootSetupStateWritesNothingWithoutARecord) {
  SetSecureBootSetupState(1);
  EXPECT_FALSE(Get(u"SecureBootSetup", RecordGuid).has_value());
  FinishDefaultKeyProvisioning();
  EXPECT_FALSE(Get(u"SecureBootSetup", RecordGuid).has_value());
  EXPECT_FALSE(Get(u"SystemAccess", AccessGuid).has_value());
}

} // namespace
} // namespace hostdxe::testing

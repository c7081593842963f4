// SPDX-License-Identifier: MIT
//
// The firmware-update steps: the post delay on the virtual clock, the
// first-boot marker and boot notification, the firmware identifier in
// SMBIOS with the flash-update handling, the platform control requests,
// and the BIOS Guard SetImage with its SMM handler calls.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bootselect/SetupOffsets.h"
#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/flow/BootSelectState.h"
#include "bootselect/policy/FirmwareUpdate.h"
#include "host/core/BootEnd.h"
#include "host/devices/platform/fmp/FirmwareManagementInstance.h"
#include "host/devices/platform/smbios/SmbiosTable.h"
#include "host/devices/platform/smm/SmmCommunication.h"
#include "tests/bootselect/flow/BootSelectFixture.h"
#include "uefi/Protocol/Platform/FirmwareUpdate.h"
#include "uefi/VariableGuids.h"

namespace hostdxe::testing {
namespace {

constexpr EFI_GUID SetupGuid = SETUP_VARIABLE_GUID;
constexpr EFI_GUID BootStateGuid = BOOT_STATE_VARIABLE_GUID;
constexpr EFI_GUID PlatformRuntimeGuid = PLATFORM_RUNTIME_VARIABLE_GUID;
constexpr EFI_GUID BiosGuardType = BIOS_GUARD_IMAGE_TYPE_GUID;
constexpr EFI_GUID HandlerGuid = BIOS_GUARD_UPDATE_HANDLER_GUID;
constexpr EFI_GUID ControlGuid = PLATFORM_CONTROL_SERVICE_PROTOCOL_GUID;
constexpr EFI_GUID NotificationGuid = PLATFORM_BOOT_NOTIFICATION_PROTOCOL_GUID;
using Bytes = std::vector<UINT8>;
constexpr char Identifier[] = "MZ4TQ608.0048.2025.0911.1433";

// What the BIOS Guard update handler was asked, one entry per call.
struct HandlerCall {
  // 1 passes one chunk of the image and 0 asks for the validation of the whole.
  UINT64 Function;
  // For a chunk this is the shared transfer buffer; for the validation it is the caller's image
  // itself.
  UINT64 DataAddress;
  // For a chunk, its position in the image. For the validation the same field carries the total
  // size, such as 0x18000.
  UINT64 Offset;
  UINT64 ChunkSize;
};

// The platform control service and the boot notification record their calls
// in these; the services have no interface pointer to carry a context.
std::vector<std::vector<UINTN>> ControlCalls;
std::vector<EFI_TPL> NotificationTpls;
// Notify takes no arguments, so it needs this pointer to reach the boot services. The fixture
// constructor sets it before a test can trigger a notification.
EFI_BOOT_SERVICES *NotificationBs = nullptr;

EFI_STATUS EFIAPI Control(UINTN A, UINTN B, UINTN C) {
  ControlCalls.push_back({A, B, C});
  return EFI_SUCCESS;
}
// RaiseTPL returns the previous level, and restoring it at once leaves the caller's priority
// unchanged. The probe is valid only while the caller runs at TPL_CALLBACK or below, because
// RaiseTPL must not be used to lower the level.
VOID EFIAPI Notify(VOID) {
  // The current task priority: raising to the same level returns it.
  EFI_TPL Current = NotificationBs->RaiseTPL(TPL_CALLBACK);
  NotificationBs->RestoreTPL(Current);
  NotificationTpls.push_back(Current);
}

class FirmwareUpdateStepsTest : public BootSelectTest {
protected:
  // The recording vectors outlive a single test, so they are emptied here; otherwise the exact
  // comparisons would also see calls from earlier tests.
  FirmwareUpdateStepsTest() {
    ControlCalls.clear();
    NotificationTpls.clear();
    NotificationBs = Firmware.SystemTable()->BootServices;
  }

  void SetSetup(std::initializer_list<std::pair<unsigned, UINT8>> Switches) {
    // Starts from a zeroed record each time, so SetSetup({}) turns off whatever an earlier call
    // had switched on.
    Bytes Setup(SETUP_IMAGE_SIZE, 0);
    for (auto [Offset, Value] : Switches) {
      Setup[Offset] = Value;
    }
    Firmware.SetVariable(u"Setup", SetupGuid, Setup);
  }

  // The BIOS version string (string 2) of SMBIOS record 0.
  std::string BiosVersion() {
    EFI_SMBIOS_PROTOCOL *Protocol = Smbios->Protocol();
    // This reserved handle value tells GetNext to start from the beginning of the table.
    EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
    EFI_SMBIOS_TABLE_HEADER *Record = nullptr;
    // The null type filter accepts a record of any type, so this is simply the first one. The
    // helper therefore relies on the BIOS information record coming first in the table.
    EXPECT_EQ(Protocol->GetNext(Protocol, &Handle, nullptr, &Record, nullptr), EFI_SUCCESS);
    // SMBIOS strings follow the formatted area, whose size is Length, as consecutive
    // null-terminated strings. Skipping the first string and its terminator lands on string 2.
    const char *Text = reinterpret_cast<const char *>(Record) + Record->Length;
    Text += std::strlen(Text) + 1;
    return Text;
  }

  // An SMM handler for the BIOS Guard messages that answers Answer to the
  // validation and EFI_SUCCESS to every chunk.
  void InstallHandler(EFI_STATUS Answer = EFI_SUCCESS) {
    // The fixture keeps the object, so the handler stays registered until the test ends. Tests
    // that do not call InstallHandler run with no SMM communication at all.
    Smm = std::make_unique<platform::SmmCommunication>(Firmware.SystemTable()->BootServices);
    Smm->Register(HandlerGuid, [this, Answer](std::span<std::uint8_t> Message) {
      // The handler sees the message from Function on.
      auto *Body = reinterpret_cast<UINT64 *>(Message.data());
      // Body[1] is left out of the record because it is the status field, which the handler fills
      // in below.
      Calls.push_back({Body[0], Body[2], Body[3], Body[4]});
      // The answer travels back inside the message. The EFI_SUCCESS returned afterwards only says
      // that the message was handled, so a refused validation still returns success there.
      Body[1] = Body[0] == BIOS_GUARD_FUNCTION_VALIDATE ? Answer : EFI_SUCCESS;
      return EFI_SUCCESS;
    });
  }

  std::unique_ptr<platform::SmbiosTable> Smbios;
  std::unique_ptr<platform::SmmCommunication> Smm;
  std::vector<HandlerCall> Calls;
};

TEST_F(FirmwareUpdateStepsTest,
       APostDelayOfThreeSecondsWaitsThreeMillionMicrosecondsOfVirtualTime) {
  SetSetup({{SETUP_DELAY_SECONDS_OFFSET, 3}});
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  // The driver entry may use the clock as well, so the reading is taken after it and covers
  // PostDelay alone.
  const std::uint64_t Before = Firmware.Services().Clock().Nanoseconds();
  PostDelay();
  // The clock counts nanoseconds: 3 seconds are 3,000,000 microseconds, or 3,000,000,000
  // nanoseconds. The comparison is exact, so any additional wait inside PostDelay would fail it.
  EXPECT_EQ(Firmware.Services().Clock().Nanoseconds() - Before, 3'000'000'000ull);
  // Replaces the record between the two calls without running the driver entry again; the second
  // call is expected to follow the new value.
  SetSetup({});
  const std::uint64_t After = Firmware.Services().Clock().Nanoseconds();
  PostDelay();
  EXPECT_EQ(Firmware.Services().Clock().Nanoseconds(), After) << "0 means no wait";
}

TEST_F(FirmwareUpdateStepsTest, BootStateIsCreatedOnceAndTheNotificationRunsAtCallback) {
  PLATFORM_BOOT_NOTIFICATION_PROTOCOL Notification = {nullptr, Notify};
  Firmware.Services().InstallProtocol(NotificationGuid, &Notification);
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  SignalBootState();
  UINT32 Attributes = 0;
  auto State = Firmware.GetVariable(u"BootState", BootStateGuid, &Attributes);
  ASSERT_TRUE(State.has_value());
  EXPECT_EQ(State->size(), 1u);
  EXPECT_EQ(Attributes, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
  // Plants a recognisable value, so a second call that wrote the variable again would show. The
  // attributes are passed unchanged because UEFI refuses to overwrite a variable with different
  // ones.
  Firmware.SetVariable(u"BootState", BootStateGuid, {0x5A}, Attributes);
  SignalBootState();
  EXPECT_EQ(Firmware.GetVariable(u"BootState", BootStateGuid), Bytes{0x5A}) << "only tested again";
  // Two entries mean that the notification runs on both calls, although the variable is created
  // only on the first.
  EXPECT_EQ(NotificationTpls, (std::vector<EFI_TPL>{TPL_CALLBACK, TPL_CALLBACK}));
}

TEST_F(FirmwareUpdateStepsTest, TheIdentifierGoesIntoTheBiosVersionAndSetupAsksForControlCalls) {
  Smbios = std::make_unique<platform::SmbiosTable>(Firmware.SystemTable()->BootServices,
                                                   platform::SmbiosBiosInformation{});
  PLATFORM_CONTROL_SERVICE_PROTOCOL Service = {};
  Service.Control = Control;
  Firmware.Services().InstallProtocol(ControlGuid, &Service);
  SetSetup(
      {{SETUP_PLATFORM_SERVICE_REQUEST_A_OFFSET, 1}, {SETUP_PLATFORM_SERVICE_REQUEST_B_OFFSET, 1}});
  // With this token on and a normal boot mode, the step writes JumperLockDown. The flash-update
  // test below covers the token off and on in the other boot mode.
  Firmware.Services().Pcds().DefineBool(0x18A, true);
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  PublishFirmwareIdentity();
  EXPECT_EQ(BiosVersion(), Identifier);
  UINT32 Attributes = 0;
  EXPECT_EQ(Firmware.GetVariable(u"JumperLockDown", PlatformRuntimeGuid, &Attributes), Bytes{0});
  // There is no non-volatile attribute, so the variable lasts only until the next reset.
  EXPECT_EQ(Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
  // Request A gives the call {1, 1, 0} and request B gives {1, 0, 0}, in that order. The
  // comparison also fails on an additional call.
  EXPECT_EQ(ControlCalls, (std::vector<std::vector<UINTN>>{{1, 1, 0}, {1, 0, 0}}));
}

TEST_F(FirmwareUpdateStepsTest, AFlashUpdateBootRunsTheCapsuleStepAndResetsOnlyWhenTheTokenIsOn) {
  Smbios = std::make_unique<platform::SmbiosTable>(Firmware.SystemTable()->BootServices,
                                                   platform::SmbiosBiosInformation{});
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  mBootMode = BOOT_ON_FLASH_UPDATE;
  // The variable serves as a probe: it survives when the capsule step is skipped and is gone once
  // that step has run.
  Firmware.SetVariable(u"CapsuleUpdateData", CAPSULE_UPDATE_DATA_VARIABLE_GUID, {1});
  PublishFirmwareIdentity(); // token 0x18A is FALSE
  EXPECT_FALSE(Firmware.GetVariable(u"JumperLockDown", PlatformRuntimeGuid));
  EXPECT_TRUE(Firmware.GetVariable(u"CapsuleUpdateData", CAPSULE_UPDATE_DATA_VARIABLE_GUID));
  EXPECT_EQ(BiosVersion(), Identifier) << "the identifier is still published";

  Firmware.Services().Pcds().DefineBool(0x18A, true);
  // The reset is thrown as an exception, so ADD_FAILURE is reached only if PublishFirmwareIdentity
  // returns normally.
  try {
    PublishFirmwareIdentity();
    ADD_FAILURE() << "the flash-update boot did not reset";
  } catch (const BootEnded &End) {
    EXPECT_EQ(End.Reason, BootEndReason::ColdReset);
  }
  EXPECT_FALSE(Firmware.GetVariable(u"CapsuleUpdateData", CAPSULE_UPDATE_DATA_VARIABLE_GUID));
  // Still absent although the token is now on: a flash-update boot ends in the reset without
  // writing the variable that a normal boot gets.
  EXPECT_FALSE(Firmware.GetVariable(u"JumperLockDown", PlatformRuntimeGuid));
  // The boot mode is a global of the driver, so it is set back for the tests that follow.
  mBootMode = BOOT_WITH_FULL_CONFIGURATION;
}

TEST_F(FirmwareUpdateStepsTest, WithoutATypeZeroRecordSmbiosIsLeftAloneAndSetupStillCounts) {
  Smbios = std::make_unique<platform::SmbiosTable>(Firmware.SystemTable()->BootServices,
                                                   platform::SmbiosBiosInformation{});
  EFI_SMBIOS_PROTOCOL *Protocol = Smbios->Protocol();
  // Handle 0 is the type 0 record here. It is removed before the step runs, so the step finds no
  // version string to replace.
  ASSERT_EQ(Protocol->Remove(Protocol, 0), EFI_SUCCESS);
  PLATFORM_CONTROL_SERVICE_PROTOCOL Service = {};
  Service.Control = Control;
  Firmware.Services().InstallProtocol(ControlGuid, &Service);
  SetSetup({{SETUP_PLATFORM_SERVICE_REQUEST_B_OFFSET, 1}});
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  PublishFirmwareIdentity();
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TABLE_HEADER *Record = nullptr;
  // EFI_NOT_FOUND from the start of the table means that it is empty, so the step must not create
  // a record of its own when none exists.
  EXPECT_EQ(Protocol->GetNext(Protocol, &Handle, nullptr, &Record, nullptr), EFI_NOT_FOUND);
  // Only request B is set, so only its call appears; the missing SMBIOS record does not stop the
  // Setup requests.
  EXPECT_EQ(ControlCalls, (std::vector<std::vector<UINTN>>{{1, 0, 0}}));
}

TEST_F(FirmwareUpdateStepsTest, OfTwoBiosGuardInstancesOnlyTheFirstGetsTheBiosGuardSetImage) {
  EFI_BOOT_SERVICES *Bs = Firmware.SystemTable()->BootServices;
  // This instance has a different image type and is created before the matching ones, so a step
  // that took the first instance without checking its type would fail the last expectation.
  platform::FirmwareManagementInstance Other(Bs,
                                             {EFI_GUID_VALUE(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11)});
  platform::FirmwareManagementInstance First(Bs, {BiosGuardType});
  platform::FirmwareManagementInstance Second(Bs, {BiosGuardType});
  // Saved before the policy runs, because the hook replaces the SetImage pointer in the protocol
  // itself.
  auto Original = Second.Protocol()->SetImage;
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  ApplyFirmwareUpdatePolicy();
  EXPECT_EQ(First.Protocol()->SetImage, &BiosGuardSetImage);
  EXPECT_EQ(Second.Protocol()->SetImage, Original);
  EXPECT_NE(Other.Protocol()->SetImage, &BiosGuardSetImage);
}

TEST_F(FirmwareUpdateStepsTest, AnImageOf18000hBytesIsValidatedInTwoChunksThenAsAWhole) {
  InstallHandler();
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  // 0x18000 bytes do not divide evenly into chunks of 0x10000: the first call carries 0x10000 and
  // the second the remaining 0x8000.
  Bytes Image(0x18000);
  for (std::size_t Index = 0; Index < Image.size(); Index++) {
    Image[Index] = static_cast<UINT8>(Index * 7);
  }
  EXPECT_EQ(ValidateBiosGuardImage(Image.data(), Image.size()), EFI_SUCCESS);
  ASSERT_EQ(Calls.size(), 3u);
  EXPECT_EQ(Calls[0].Function, 1u);
  EXPECT_EQ(Calls[0].Offset, 0u);
  EXPECT_EQ(Calls[0].ChunkSize, 0x10000u);
  EXPECT_EQ(Calls[1].Offset, 0x10000u);
  EXPECT_EQ(Calls[1].ChunkSize, 0x8000u);
  EXPECT_EQ(Calls[0].DataAddress, Calls[1].DataAddress) << "both chunks pass through one buffer";
  EXPECT_EQ(Calls[2].Function, 0u);
  // The validation gets the address of the caller's image rather than the chunk buffer, with the
  // whole size of 0x18000 in Offset.
  EXPECT_EQ(Calls[2].DataAddress, reinterpret_cast<UINT64>(Image.data()));
  EXPECT_EQ(Calls[2].Offset, 0x18000u);
  // The handler keeps appending, so the three earlier calls are dropped before the empty image is
  // counted.
  Calls.clear();
  EXPECT_EQ(ValidateBiosGuardImage(Image.data(), 0), EFI_SUCCESS);
  ASSERT_EQ(Calls.size(), 1u) << "an empty image goes straight to the validation";
  EXPECT_EQ(Calls[0].Function, 0u);
}

TEST_F(FirmwareUpdateStepsTest, BadArgumentsCallNoHandlerAndFailuresGiveTheirAbortTexts) {
  // Only the validation gets this answer. The chunks still succeed, so the failure comes after the
  // image has been passed over.
  InstallHandler(EFI_SECURITY_VIOLATION);
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  Bytes Image(0x100, 0xAB);
  CHAR16 *Reason = nullptr;
  // Image index 2 is refused here and a null image in the next call; index 1 is the one accepted.
  // Both checks come before any handler call and leave Reason untouched.
  EXPECT_EQ(BiosGuardSetImage(nullptr, 2, Image.data(), Image.size(), nullptr, nullptr, &Reason),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(BiosGuardSetImage(nullptr, 1, nullptr, Image.size(), nullptr, nullptr, &Reason),
            EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Calls.empty());
  EXPECT_EQ(Reason, nullptr);

  // The handler's status comes back unchanged, and the text names the validation as the stage that
  // failed.
  EXPECT_EQ(BiosGuardSetImage(nullptr, 1, Image.data(), Image.size(), nullptr, nullptr, &Reason),
            EFI_SECURITY_VIOLATION);
  ASSERT_NE(Reason, nullptr);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(Reason)),
            u"Bios Guard BIOS Fmp Validate fail!");
  // The abort text is a pool allocation that passes to the caller, so the test has to free it.
  Firmware.SystemTable()->BootServices->FreePool(Reason);
}

TEST_F(FirmwareUpdateStepsTest, AFailedUpdateAfterAGoodValidationGivesTheUpdateAbortText) {
  // The default answer lets the validation pass, so the call gets as far as the update itself. The
  // different abort text is what tells the two stages apart.
  InstallHandler();
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  Bytes Image(0x100, 0xAB);
  CHAR16 *Reason = nullptr;
  // BIOS Guard is not enabled on this processor: the update is refused.
  EXPECT_EQ(BiosGuardSetImage(nullptr, 1, Image.data(), Image.size(), nullptr, nullptr, &Reason),
            EFI_UNSUPPORTED);
  ASSERT_NE(Reason, nullptr);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(Reason)),
            u"Bios Guard BIOS Fmp update fail!");
  Firmware.SystemTable()->BootServices->FreePool(Reason);
}

TEST_F(FirmwareUpdateStepsTest, WithoutSmmCommunicationTheHandlerAnswersNotReady) {
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  // The top bit of the status is set, so EFI_ERROR treats it as a failure.
  EXPECT_EQ(CallBiosGuardHandler(0), static_cast<EFI_STATUS>(0xA000000000000002ull));
  // The handler arrives after the first call has already failed to find the protocol. That result
  // is kept, so SMM communication has to be in place before the first CallBiosGuardHandler, and
  // the late handler sees no message.
  InstallHandler();
  EXPECT_EQ(CallBiosGuardHandler(0), static_cast<EFI_STATUS>(0xA000000000000002ull))
      << "the protocol is looked for once";
  EXPECT_TRUE(Calls.empty());
}

} // namespace
} // namespace hostdxe::testing

// SPDX-License-Identifier: MIT
#include <vector>

#include "imageverify/DeferredImages.h"
#include "imageverify/ImageAuthentication.h"
#include "imageverify/ImageMeasurementHandler.h"
#include "imageverify/ImageOrigin.h"
#include "imageverify/SecurityHandlerTable.h"
#include "imageverify/SecurityProtocols.h"
#include "tests/imageverify/driver/DriverFixture.h"
#include "uefi/Protocol/Platform/Signals.h"

namespace hostdxe::testing {
namespace {

// Checks the order of the security handlers and which of them run for a given request. SetUp runs
// the driver entry, which leaves the blocking check and the measurement in the global table, and
// the tests register numbered recorders next to them. A recorder notes its number in Calls and
// returns the status set for it in Answer, so the list shows both the order and where a chain
// ended. Requests go through RunSecurityHandlers or through the two protocol functions.
std::vector<int> Calls;
EFI_STATUS Answer[32];

// Handlers get no context argument, so each number needs a function of its own. The distinct
// addresses also let a test find a recorder in the table.
template <int N>
EFI_STATUS Recorder(UINT32, const EFI_DEVICE_PATH_PROTOCOL *, VOID *, UINTN, BOOLEAN) {
  Calls.push_back(N);
  return Answer[N];
}

constexpr SECURITY_HANDLER Recorders[] = {
    Recorder<0>,  Recorder<1>,  Recorder<2>,  Recorder<3>,  Recorder<4>,  Recorder<5>,
    Recorder<6>,  Recorder<7>,  Recorder<8>,  Recorder<9>,  Recorder<10>, Recorder<11>,
    Recorder<12>, Recorder<13>, Recorder<14>, Recorder<15>, Recorder<16>, Recorder<17>,
    Recorder<18>, Recorder<19>, Recorder<20>};

class SecurityHandlerTableTest : public ImageVerifyTest {
protected:
  void SetUp() override {
    ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
    // Calls and Answer are globals, and one test leaves a refusal in Answer[0], so both are reset
    // here.
    Calls.clear();
    for (EFI_STATUS &Status : Answer) {
      Status = EFI_SUCCESS;
    }
  }
  // The handlers of the table, in order.
  static std::vector<SECURITY_HANDLER> Handlers() {
    std::vector<SECURITY_HANDLER> Order;
    // Goes up to Count, not Capacity, as the slots beyond Count hold no registered handler.
    for (UINTN Index = 0; Index < gSecurityHandlerTable.Count; Index++) {
      Order.push_back(gSecurityHandlerTable.Entries[Index].Handler);
    }
    return Order;
  }
  // These zeros are not an image. The tests install no measurement service, so the measurement
  // handler lets them through.
  std::vector<std::uint8_t> Image = std::vector<std::uint8_t>(64, 0);
  EFI_DEVICE_PATH_PROTOCOL *Path = Keep(PathBuilder().File(u"x.efi").End());
};

TEST_F(SecurityHandlerTableTest, EntryRegistersTheBlockingCheckThenTheMeasurementLast) {
  // A fatal check, because the lines below index the first two entries.
  ASSERT_EQ(gSecurityHandlerTable.Count, 2u);
  EXPECT_EQ(gSecurityHandlerTable.Entries[0].Handler, DeviceBlockingCheck);
  EXPECT_EQ(gSecurityHandlerTable.Entries[0].Operation, 0x09u);
  EXPECT_EQ(gSecurityHandlerTable.Entries[1].Handler, ImageMeasurementHandler);
  EXPECT_EQ(gSecurityHandlerTable.Entries[1].Operation, 0x80000004u);
  // Counts the measurements, which form the tail of the table.
  EXPECT_EQ(gSecurityHandlerTable.MeasurementCount, 1u);
}

TEST_F(SecurityHandlerTableTest, ChecksGoAheadOfMeasurementsAcrossGrowthPastSixteen) {
  // Alternate checks and measurements: 19 more entries make 21, past the
  // first growth at 16.
  for (int Index = 0; Index < 19; Index++) {
    // Indexes 0, 3, 6, 9, 12, 15 and 18 become measurements, seven in total, and the other twelve
    // become checks.
    UINT32 Operation = Index % 3 == 0 ? SEC_OP_MEASURE_IMAGE : SEC_OP_VERIFY_IMAGE;
    ASSERT_EQ(RegisterSecurityHandler(Recorders[Index], Operation), EFI_SUCCESS);
  }
  // The table went from 16 to 32 slots in one step, though 21 were needed.
  EXPECT_EQ(gSecurityHandlerTable.Capacity, 32u);
  std::vector<SECURITY_HANDLER> Expected = {DeviceBlockingCheck};
  for (int Index = 0; Index < 19; Index++) {
    if (Index % 3 != 0) {
      Expected.push_back(Recorders[Index]);
    }
  }
  // The checks stand in the order they were registered, ahead of the measurement from the driver
  // entry. The new measurements follow it, again in order, so an insertion must shift the whole
  // tail and keep its sequence.
  Expected.push_back(ImageMeasurementHandler);
  for (int Index = 0; Index < 19; Index += 3) {
    Expected.push_back(Recorders[Index]);
  }
  EXPECT_EQ(Handlers(), Expected);
  // One measurement from the driver entry and seven from the loop.
  EXPECT_EQ(gSecurityHandlerTable.MeasurementCount, 8u);
}

TEST_F(SecurityHandlerTableTest, KindMaskAndOperationChooseTheHandlersAndAnErrorEndsTheChain) {
  ASSERT_EQ(RegisterSecurityHandler(Recorders[0], SEC_OP_VERIFY_IMAGE), EFI_SUCCESS);
  ASSERT_EQ(RegisterSecurityHandler(Recorders[1], SEC_OP_CONNECT_POLICY), EFI_SUCCESS);
  ASSERT_EQ(RegisterSecurityHandler(Recorders[2], SEC_OP_AUTH_STATE), EFI_SUCCESS);
  ASSERT_EQ(RegisterSecurityHandler(Recorders[3], SEC_OP_MEASURE_IMAGE), EFI_SUCCESS);

  // With image bytes, the verify and measure handlers run. The connection handler is skipped, and
  // the one for SEC_OP_AUTH_STATE is outside the mask 0x0F.
  EXPECT_EQ(RunSecurityHandlers(0x0F, 0, Path, Image.data(), Image.size(), FALSE), EFI_SUCCESS);
  EXPECT_EQ(Calls, (std::vector<int>{0, 3}));

  Calls.clear();
  // The same mask without bytes picks the connection handler instead, so the buffer takes part in
  // the choice.
  EXPECT_EQ(RunSecurityHandlers(0x0F, 0, Path, nullptr, 0, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Calls, (std::vector<int>{1}));

  Calls.clear();
  EXPECT_EQ(RunSecurityHandlers(SEC_OP_AUTH_STATE, 0, Path, nullptr, 0, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Calls, (std::vector<int>{2}));

  Calls.clear();
  // Recorder 0 runs first and refuses. Its status is returned as it is, and recorder 3, the
  // measurement, is not reached.
  Answer[0] = EFI_ACCESS_DENIED;
  EXPECT_EQ(RunSecurityHandlers(0x0F, 0, Path, Image.data(), Image.size(), FALSE),
            EFI_ACCESS_DENIED);
  EXPECT_EQ(Calls, (std::vector<int>{0})) << "a refused image is not measured";

  // With neither bytes nor a path there is nothing to check, and the call is an error, not a
  // silent success.
  EXPECT_EQ(RunSecurityHandlers(0x0F, 0, nullptr, nullptr, 0, FALSE), EFI_INVALID_PARAMETER);
}

TEST_F(SecurityHandlerTableTest, ProtocolEntriesRouteBytesAndPathsApart) {
  ASSERT_EQ(RegisterSecurityHandler(Recorders[0], SEC_OP_VERIFY_IMAGE), EFI_SUCCESS);
  ASSERT_EQ(RegisterSecurityHandler(Recorders[1], SEC_OP_CONNECT_POLICY), EFI_SUCCESS);
  EXPECT_EQ(FileAuthentication(&gSecurity2Protocol, nullptr, nullptr, 0, FALSE),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(FileAuthentication(&gSecurity2Protocol, Path, nullptr, 0, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Calls, (std::vector<int>{1})) << "a path alone takes only the connection handlers";

  EXPECT_EQ(FileAuthenticationState(&gSecurityProtocol, 0, nullptr), EFI_INVALID_PARAMETER);
  // No recorder for SEC_OP_AUTH_STATE is registered in this test, and the failed status alone does
  // not cause a refusal.
  EXPECT_EQ(FileAuthenticationState(&gSecurityProtocol, EFI_AUTH_STATUS_TEST_FAILED, Path),
            EFI_SUCCESS);
}

TEST_F(SecurityHandlerTableTest, EachStartSignalRegistersTheVerifierAgainAheadOfTheMeasurement) {
  constexpr EFI_GUID Start = VERIFICATION_START_SIGNAL_GUID;
  for (int Signal = 0; Signal < 2; Signal++) {
    EFI_HANDLE Handle = Firmware.Services().InstallProtocol(Start, nullptr);
    // Removing the protocol makes the next pass a new installation, which is what counts as a
    // signal.
    Firmware.Services().UninstallProtocol(Handle, Start, nullptr);
  }
  // Registration does not filter duplicates: two signals leave two verifier entries. Both sit
  // after the blocking check and before the measurement, so an image would be verified twice and
  // then measured.
  EXPECT_EQ(Handlers(),
            (std::vector<SECURITY_HANDLER>{DeviceBlockingCheck, ImageVerificationHandler,
                                           ImageVerificationHandler, ImageMeasurementHandler}));
  EXPECT_EQ(gSecurityHandlerTable.Entries[1].Operation, 0x80000001u);
}

} // namespace
} // namespace hostdxe::testing

// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <map>

#include "common/Pcd.h"
#include "common/StatusCode.h"
#include "tests/common/FakeServices.h"
#include "uefi/Protocol/Pcd.h"

namespace {

// Checks that the PCD and progress code helpers find their protocol, pass their arguments on and
// return its status. The fake functions have no instance to work on, so they share this map and
// the Reports vector, which the tests reset before relying on them.
std::map<UINTN, BOOLEAN> Booleans;

BOOLEAN EFIAPI GetBool(UINTN Token) {
  // An unknown token is added by the lookup and reads as FALSE.
  return Booleans[Token];
}
EFI_STATUS EFIAPI SetBool(UINTN Token, BOOLEAN Value) {
  if (Token == 99) {
    return EFI_INVALID_PARAMETER;
  }
  Booleans[Token] = Value;
  return EFI_SUCCESS;
}

TEST(PcdTest, BooleansGoThroughTheProtocolLocatedOnce) {
  hostdxe::testing::FakeServices Services;
  // These failed lookups must not be remembered, since the same calls have to succeed once the
  // protocol is installed.
  EXPECT_EQ(PcdGetBool(1), FALSE);
  EXPECT_EQ(PcdSetBool(1, TRUE), EFI_NOT_FOUND);

  PCD_PROTOCOL Pcd{};
  Pcd.GetBool = &GetBool;
  Pcd.SetBool = &SetBool;
  Services.Protocols[PCD_PROTOCOL_GUID] = &Pcd;
  Booleans = {{1, TRUE}};
  EXPECT_EQ(PcdGetBool(1), TRUE);
  EXPECT_EQ(PcdSetBool(2, TRUE), EFI_SUCCESS);
  EXPECT_EQ(PcdGetBool(2), TRUE);
  EXPECT_EQ(PcdSetBool(99, TRUE), EFI_INVALID_PARAMETER);
  unsigned Calls = Services.LocateCalls;
  // The protocol is already known, so another read must leave the locate count unchanged.
  PcdGetBool(1);
  EXPECT_EQ(Services.LocateCalls, Calls);
}

struct Report {
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
  UINT32 Instance;
  const EFI_GUID *CallerId;
  EFI_STATUS_CODE_DATA *Data;
};
std::vector<Report> Reports;

EFI_STATUS EFIAPI ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                   UINT32 Instance, const EFI_GUID *CallerId,
                                   EFI_STATUS_CODE_DATA *Data) {
  Reports.push_back({Type, Value, Instance, CallerId, Data});
  // The first report succeeds and later ones fail, so the test can see that the status is passed
  // through and not fixed.
  return Reports.size() == 1 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

TEST(StatusCodeTest, ReportProgressSendsAProgressCodeAndReturnsTheStatus) {
  hostdxe::testing::FakeServices Services;
  Reports.clear();
  EXPECT_EQ(ReportProgress(EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_PC_INIT), EFI_NOT_FOUND);

  EFI_STATUS_CODE_RUNTIME_PROTOCOL StatusCode = {&ReportStatusCode};
  Services.Protocols[EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID] = &StatusCode;
  EXPECT_EQ(ReportProgress(0x03051001), EFI_SUCCESS);
  EXPECT_EQ(ReportProgress(0x03051002), EFI_DEVICE_ERROR);
  ASSERT_EQ(Reports.size(), 2u);
  EXPECT_EQ(Reports[0].Type, EFI_PROGRESS_CODE);
  EXPECT_EQ(Reports[0].Value, 0x03051001u);
  EXPECT_EQ(Reports[0].Instance, 0u);
  EXPECT_EQ(Reports[0].CallerId, nullptr);
  EXPECT_EQ(Reports[0].Data, nullptr);
}

} // namespace

// SPDX-License-Identifier: MIT
//
// The status-code router and the PCD database, reached as firmware reaches
// them: by locating their protocols.
#include <gtest/gtest.h>

#include "tests/host/core/PlatformFixture.h"
#include "uefi/Protocol/Pcd.h"
#include "uefi/Protocol/StatusCode.h"

namespace hostdxe::testing {
namespace {

using PlatformServicesTest = PlatformTest;

// Finds a protocol by GUID and casts it to the type the caller names; nothing checks that the two
// belong together. Guid is taken by value because the callers pass a GUID macro, while
// LocateProtocol needs an address.
template <typename Protocol> Protocol *Locate(EFI_BOOT_SERVICES *BS, EFI_GUID Guid) {
  VOID *Interface = nullptr;
  EXPECT_EQ(BS->LocateProtocol(&Guid, nullptr, &Interface), EFI_SUCCESS);
  return static_cast<Protocol *>(Interface);
}

TEST_F(PlatformServicesTest, StatusCodesAreRecordedWithCallerAndData) {
  auto *Router =
      Locate<EFI_STATUS_CODE_RUNTIME_PROTOCOL>(BS, EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID);
  ASSERT_NE(Router, nullptr);
  EXPECT_EQ(Router->ReportStatusCode(EFI_PROGRESS_CODE, 0x03051005, 0, nullptr, nullptr),
            EFI_SUCCESS);

  // The payload has to follow the header directly. The header takes 20 bytes and the payload is
  // made of single bytes, so the compiler puts no gap between them.
  struct {
    EFI_STATUS_CODE_DATA Header;
    UINT8 Payload[3];
  } Data{{sizeof(EFI_STATUS_CODE_DATA), 3, GroupX}, {7, 8, 9}};
  EXPECT_EQ(Router->ReportStatusCode(EFI_ERROR_CODE | EFI_ERROR_MAJOR, 0x01030000, 2, &ProtocolA,
                                     &Data.Header),
            EFI_SUCCESS);
  // A data block whose header is too short is not read; the code still counts.
  EFI_STATUS_CODE_DATA Short{4, 1000, GroupX};
  // The header claims 4 bytes, less than the structure's 20, and a size of 1000. Trusting that
  // size would read far beyond this local variable.
  EXPECT_EQ(Router->ReportStatusCode(EFI_DEBUG_CODE, 5, 0, nullptr, &Short), EFI_SUCCESS);

  const auto &Records = Host.StatusCodes().Records();
  ASSERT_EQ(Records.size(), 3u);
  EXPECT_EQ(Records[0].Type, EFI_PROGRESS_CODE);
  EXPECT_EQ(Records[0].Value, 0x03051005u);
  EXPECT_FALSE(Records[0].CallerId);
  EXPECT_EQ(Records[1].Instance, 2u);
  EXPECT_EQ(*Records[1].CallerId, ProtocolA);
  EXPECT_EQ(*Records[1].DataType, GroupX);
  EXPECT_EQ(Records[1].Data, (std::vector<std::uint8_t>{7, 8, 9}));
  // The record exists, but nothing from the rejected data block was stored in it.
  EXPECT_FALSE(Records[2].DataType);
  // The code was reported as EFI_ERROR_CODE with EFI_ERROR_MAJOR and is found by EFI_ERROR_CODE
  // alone, so the severity bits do not take part in the match.
  EXPECT_EQ(Host.StatusCodes().Find(EFI_ERROR_CODE, 0x01030000).size(), 1u);
}

TEST_F(PlatformServicesTest, PcdTokensReadAndSetByKind) {
  Host.Pcds().DefineBool(0x248, true);
  Host.Pcds().Define8(0x10, 0x5A);
  auto *Pcd = Locate<PCD_PROTOCOL>(BS, PCD_PROTOCOL_GUID);
  ASSERT_NE(Pcd, nullptr);
  EXPECT_EQ(Pcd->GetBool(0x248), TRUE);
  EXPECT_EQ(Pcd->Get8(0x10), 0x5A);
  EXPECT_EQ(Pcd->GetSize(0x10), 1u);

  EXPECT_EQ(Pcd->SetBool(0x248, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Host.Pcds().Bool(0x248), false);
  EXPECT_EQ(Pcd->Set8(0x10, 0x7F), EFI_SUCCESS);
  EXPECT_EQ(Host.Pcds().Number(0x10), 0x7Fu);

  // Wrong kinds and unknown tokens: setters refuse, getters read 0 and are
  // counted.
  EXPECT_EQ(Pcd->SetBool(0x10, TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd->SetBool(0x999, TRUE), EFI_NOT_FOUND);
  // The two refused setters above did not add to the count; it covers reads.
  EXPECT_EQ(Host.Pcds().UndefinedReads(), 0u);
  EXPECT_EQ(Pcd->GetBool(0x999), FALSE);
  // Token 0x10 exists but holds 8 bits, so reading it as 32 bits gives 0 and counts like the
  // unknown token, making two.
  EXPECT_EQ(Pcd->Get32(0x10), 0u);
  EXPECT_EQ(Host.Pcds().UndefinedReads(), 2u);

  // Token spaces are separate.
  EXPECT_EQ(Pcd->GetBoolEx(&GroupX, 0x248), FALSE);
  Host.Pcds().DefineBool(0x248, true, &GroupX);
  EXPECT_EQ(Pcd->GetBoolEx(&GroupX, 0x248), TRUE);
  // Starting from 0, each call replaces Token with the next higher one. 0x10 comes first although
  // 0x248 was defined before it, and after the last token the call gives EFI_NOT_FOUND.
  UINTN Token = 0;
  ASSERT_EQ(Pcd->GetNextToken(nullptr, &Token), EFI_SUCCESS);
  EXPECT_EQ(Token, 0x10u);
  ASSERT_EQ(Pcd->GetNextToken(nullptr, &Token), EFI_SUCCESS);
  EXPECT_EQ(Token, 0x248u);
  EXPECT_EQ(Pcd->GetNextToken(nullptr, &Token), EFI_NOT_FOUND);
}

TEST_F(PlatformServicesTest, PcdBufferTokensKeepTheirMaximum) {
  // Two bytes of data in a token that may grow to four.
  Host.Pcds().DefineBuffer(0x20, {1, 2}, 4);
  auto *Pcd = Locate<PCD_PROTOCOL>(BS, PCD_PROTOCOL_GUID);
  auto *Before = static_cast<UINT8 *>(Pcd->GetPtr(0x20));
  UINT8 Longer[5] = {9, 9, 9, 9, 9};
  UINTN Size = sizeof(Longer);
  EXPECT_EQ(Pcd->SetPtr(0x20, &Size, Longer), EFI_INVALID_PARAMETER);
  // Size works both ways: the refused call writes the maximum into it, so the retry passes 4 and
  // stores the first four bytes.
  EXPECT_EQ(Size, 4u);
  EXPECT_EQ(Pcd->SetPtr(0x20, &Size, Longer), EFI_SUCCESS);
  EXPECT_EQ(Pcd->GetSize(0x20), 4u);
  // Growing from two to four bytes must not move the buffer, because firmware may keep the pointer
  // it got earlier.
  EXPECT_EQ(Pcd->GetPtr(0x20), Before);
  EXPECT_EQ(Before[3], 9);
}

} // namespace
} // namespace hostdxe::testing

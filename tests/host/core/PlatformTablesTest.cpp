// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>

#include "host/core/BootEnd.h"
#include "host/core/Crc32.h"
#include "tests/host/core/PlatformFixture.h"
#include "uefi/Hob.h"

namespace hostdxe::testing {
namespace {

using PlatformTablesTest = PlatformTest;

TEST_F(PlatformTablesTest, CalculateCrc32IsTheIeeeCrc) {
  char Check[] = "123456789";
  UINT32 Crc = 0;
  ASSERT_EQ(BS->CalculateCrc32(Check, 9, &Crc), EFI_SUCCESS);
  // The published check value of this CRC for the nine digits. The length of 9 leaves out the
  // string's terminating zero.
  EXPECT_EQ(Crc, 0xCBF43926U);
  EXPECT_EQ(BS->CalculateCrc32(Check, 0, &Crc), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BS->CalculateCrc32(nullptr, 9, &Crc), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BS->CalculateCrc32(Check, 9, nullptr), EFI_INVALID_PARAMETER);
  // Lengths on both sides of the eight-byte steps.
  const std::string Fox = "The quick brown fox jumps over the lazy dog";
  // 43 bytes are five steps of eight and three left over; the 32 zero bytes below are four whole
  // steps with no remainder.
  EXPECT_EQ(Crc32({reinterpret_cast<const std::uint8_t *>(Fox.data()), Fox.size()}), 0x414FA339U);
  EXPECT_EQ(Crc32(std::vector<std::uint8_t>(32, 0)), 0x190A55ADU);
}

TEST_F(PlatformTablesTest, HeaderCrcsStayValidWhenADriverPatchesTheSystemTable) {
  EXPECT_TRUE(Host.TableCrcsValid());
  // A direct write, as a driver would do it, leaves the stored CRC stale until SystemTable() is
  // next called.
  ST->FirmwareRevision = 0x5001B;
  EXPECT_FALSE(Host.TableCrcsValid());
  // This call does the work: it brings the CRC up to date and returns the same pointer, so
  // pointers taken earlier stay good. The check for a stale CRC has to come before it.
  EXPECT_EQ(Host.SystemTable(), ST);
  EXPECT_TRUE(Host.TableCrcsValid());
  // Installing a table changes the system table; its CRC follows.
  int Table = 0;
  ASSERT_EQ(BS->InstallConfigurationTable(&ProtocolA, &Table), EFI_SUCCESS);
  EXPECT_TRUE(Host.TableCrcsValid());
}

TEST_F(PlatformTablesTest, ConfigurationTablesAreAddedReplacedAndRemoved) {
  const EFI_GUID HobGuid = EFI_HOB_LIST_GUID;
  const EFI_GUID DxeGuid = EFI_DXE_SERVICES_TABLE_GUID;
  // A new platform starts with two tables, the HOB list and the DXE services table.
  ASSERT_EQ(ST->NumberOfTableEntries, 2u);
  EXPECT_NE(Host.FindConfigurationTable(HobGuid), nullptr);
  EXPECT_EQ(Host.FindConfigurationTable(DxeGuid), Host.DxeServices());

  int First = 0, Second = 0;
  ASSERT_EQ(BS->InstallConfigurationTable(&ProtocolA, &First), EFI_SUCCESS);
  // The GUID is already present, so its entry is replaced in place: the count stays at 3 and index
  // 2 now points to Second.
  ASSERT_EQ(BS->InstallConfigurationTable(&ProtocolA, &Second), EFI_SUCCESS);
  ASSERT_EQ(ST->NumberOfTableEntries, 3u);
  EXPECT_EQ(ST->ConfigurationTable[2].VendorTable, &Second);
  // A null table pointer means removal. Repeating it fails because the entry is gone.
  ASSERT_EQ(BS->InstallConfigurationTable(&ProtocolA, nullptr), EFI_SUCCESS);
  EXPECT_EQ(ST->NumberOfTableEntries, 2u);
  EXPECT_EQ(BS->InstallConfigurationTable(&ProtocolA, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(BS->InstallConfigurationTable(nullptr, &First), EFI_INVALID_PARAMETER);
}

TEST_F(PlatformTablesTest, TheDefaultHobListCarriesTheBootMode) {
  const EFI_GUID HobGuid = EFI_HOB_LIST_GUID;
  auto *Handoff = static_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(Host.FindConfigurationTable(HobGuid));
  ASSERT_NE(Handoff, nullptr);
  EXPECT_EQ(Handoff->Header.HobType, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(Handoff->BootMode, static_cast<EFI_BOOT_MODE>(BOOT_WITH_FULL_CONFIGURATION));
  // The default list holds nothing but the handoff HOB, so the end marker comes straight after it.
  auto *End = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<UINT8 *>(Handoff) +
                                                         Handoff->Header.HobLength);
  EXPECT_EQ(End->HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);
}

TEST_F(PlatformTablesTest, UnpluggedSeamsAnswerUnsupportedAndNotFound) {
  EFI_HANDLE Image = nullptr;
  EXPECT_EQ(BS->LoadImage(TRUE, nullptr, nullptr, nullptr, 0, &Image), EFI_UNSUPPORTED);
  EXPECT_EQ(BS->StartImage(nullptr, nullptr, nullptr), EFI_UNSUPPORTED);
  // With no dispatcher set, the answer is the same as when there is nothing left to dispatch.
  EXPECT_EQ(Host.DxeServices()->Dispatch(), EFI_NOT_FOUND);
  int Runs = 0;
  // Reports work done on the first run and none after that, to show that Dispatch passes on the
  // dispatcher's own status each time.
  Host.SetDispatcher([&] { return ++Runs == 1 ? EFI_SUCCESS : EFI_NOT_FOUND; });
  EXPECT_EQ(Host.DxeServices()->Dispatch(), EFI_SUCCESS);
  EXPECT_EQ(Host.DxeServices()->Dispatch(), EFI_NOT_FOUND);
}

TEST_F(PlatformTablesTest, ResetWithoutRuntimeServicesStillEndsTheBoot) {
  try {
    // A reset ends the boot by throwing BootEnded, which carries the reason. The FAIL below is
    // reached only if the call returns.
    ST->RuntimeServices->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
    FAIL() << "ResetSystem returned";
  } catch (const BootEnded &End) {
    EXPECT_EQ(End.Reason, BootEndReason::WarmReset);
  }
}

// Uses plain TEST and not the fixture, because the fixture builds a Platform of its own and the
// first check needs none to exist.
TEST(PlatformLifetime, OnlyOnePlatformAtATime) {
  EXPECT_EQ(Platform::CurrentOrNull(), nullptr);
  {
    Platform First;
    EXPECT_EQ(&Platform::Current(), &First);
    // The second constructor must throw while First is alive.
    EXPECT_THROW(Platform Second, std::logic_error);
  }
  // First was destroyed at the end of the inner block. With no platform, Current() throws where
  // CurrentOrNull() returns null.
  EXPECT_THROW(Platform::Current(), std::logic_error);
}

} // namespace
} // namespace hostdxe::testing

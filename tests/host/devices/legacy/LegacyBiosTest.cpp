// SPDX-License-Identifier: MIT
//
// The BBS table as firmware reads it (packed entries, descriptions at their
// real-mode addresses), legacy boot ending the boot, and option-ROM
// shadowing.
#include <gtest/gtest.h>

#include <cstring>

#include "host/core/BootEnd.h"
#include "host/core/Platform.h"
#include "host/core/Trace.h"
#include "host/devices/legacy/LegacyBios.h"

namespace {

using namespace hostdxe::legacy;

LegacyBiosDescription TwoEntries() {
  LegacyBiosDescription Bios;
  Bios.Entries.push_back({0x02, 0, 0, 0x17, 0, 0x01, 0x06, "SATA: HOSTDXE SSD"});
  Bios.Entries.push_back({0x06, 1, 0, 0x1F, 6, 0x02, 0x00, "Network: PXE boot"});
  return Bios;
}

class LegacyBiosTest : public ::testing::Test {
protected:
  hostdxe::Platform Host;
  LegacyBios Bios{Host.BootServices(), TwoEntries()};
};

TEST_F(LegacyBiosTest, BbsEntriesAreRealModeRecordsWithReadableStrings) {
  EFI_LEGACY_BIOS_PROTOCOL *Protocol = Bios.Protocol();
  UINT16 HddCount = 9, BbsCount = 0;
  HDD_INFO *Hdd = nullptr;
  BBS_TABLE *Table = nullptr;
  ASSERT_EQ(Protocol->GetBbsInfo(Protocol, &HddCount, &Hdd, &BbsCount, &Table), EFI_SUCCESS);
  EXPECT_EQ(HddCount, 0u);
  ASSERT_EQ(BbsCount, 2u);
  // The entries are packed: the second one starts 69 bytes after the first.
  const auto *Bytes = reinterpret_cast<const std::uint8_t *>(Table);
  EXPECT_EQ(Bytes[69 + 20], 0x06); // DeviceType of the second entry
  // Packed fields are copied out before they are compared: a reference to one
  // would be misaligned.
  const UINT16 Priority = Table[1].BootPriority;
  const UINT32 Device = Table[0].Device;
  EXPECT_EQ(Priority, 1u);
  EXPECT_EQ(Device, 0x17u);
  const char *Expected[] = {"SATA: HOSTDXE SSD", "Network: PXE boot"};
  for (UINT16 Index = 0; Index < BbsCount; Index++) {
    const UINTN Address =
        static_cast<UINTN>(Table[Index].DescStringSegment) * 16 + Table[Index].DescStringOffset;
    EXPECT_LT(Address, 0x100000u);
    EXPECT_STREQ(reinterpret_cast<const char *>(Address), Expected[Index]);
  }
  EXPECT_EQ(Protocol->GetBbsInfo(Protocol, nullptr, &Hdd, &BbsCount, &Table),
            EFI_INVALID_PARAMETER);
}

TEST_F(LegacyBiosTest, LegacyBootEndsTheBootAsAnOsHandoff) {
  EFI_LEGACY_BIOS_PROTOCOL *Protocol = Bios.Protocol();
  std::uint8_t Node[] = {0x05, 0x01, 8, 0, 0x02, 0, 0, 0};
  hostdxe::Trace Log;
  Log.Activate();
  try {
    Protocol->LegacyBoot(Protocol, reinterpret_cast<BBS_BBS_DEVICE_PATH *>(Node), 0, nullptr);
    ADD_FAILURE() << "LegacyBoot returned";
  } catch (const hostdxe::BootEnded &End) {
    EXPECT_EQ(End.Reason, hostdxe::BootEndReason::OsHandoff);
  }
  Log.Deactivate();
  auto Handoffs = Log.Find(hostdxe::TraceKind::OsHandoff);
  ASSERT_EQ(Handoffs.size(), 1u);
  EXPECT_EQ(Handoffs[0]["bbs-type"], 2);
  // The whole path of the option, ended, as a report converts it to text.
  EXPECT_EQ(Handoffs[0]["path"], "05010800020000007fff0400");
  EXPECT_TRUE(Handoffs[0]["boot-current"].is_null()) << "this BIOS has no system table to ask";

  std::uint8_t Short[] = {0x05, 0x01, 4, 0};
  EXPECT_EQ(
      Protocol->LegacyBoot(Protocol, reinterpret_cast<BBS_BBS_DEVICE_PATH *>(Short), 0, nullptr),
      EFI_INVALID_PARAMETER);
  EXPECT_EQ(Protocol->LegacyBoot(Protocol, nullptr, 0, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(LegacyBiosTest, ShadowingIsCountedAndOnlyOneWindowExists) {
  EXPECT_EQ(Bios.Protocol()->ShadowAllLegacyOproms(Bios.Protocol()), EFI_SUCCESS);
  EXPECT_EQ(Bios.ShadowCalls(), 1u);
  EXPECT_THROW(LegacyBios(Host.BootServices(), TwoEntries()), std::runtime_error);
}

} // namespace

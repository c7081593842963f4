// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bootselect/SetupOffsets.h"
#include "bootselect/flow/BootSelectState.h"
#include "tests/bootselect/flow/BootSelectFixture.h"
#include "uefi/Protocol/Bds.h"
#include "uefi/Protocol/LegacyBios.h"
#include "uefi/Protocol/Platform/BootSelectProtocols.h"

namespace hostdxe::testing {
namespace {

// Runs the driver entry on the host firmware and checks what it leaves behind: system table
// fields, protocols on a shared handle, the setup image, the option ROM policy bytes and the flags
// for legacy BIOS and boot reset. What a test needs the entry to see, such as the Setup variable,
// is put in place before RunDriverEntry. Results are read mostly from module globals, which
// outlive a test, so the flags are cleared where a stale value would mislead.
constexpr EFI_GUID SetupGuid = SETUP_VARIABLE_GUID;
constexpr EFI_GUID BdsGuid = EFI_BDS_ARCH_PROTOCOL_GUID;
constexpr EFI_GUID BlockingGuid = DEVICE_BLOCKING_POLICY_PROTOCOL_GUID;
constexpr EFI_GUID ResetGuid = BOOT_RESET_REQUEST_PROTOCOL_GUID;

// Copies the first five policy bytes, so a comparison shows them all at once.
std::vector<UINT8> PolicyBytes() {
  return {mOptionRomPolicy, mOptionRomPolicy + 5};
}

TEST_F(BootSelectTest, EntryPublishesVendorRevisionAndTheThreeProtocolsOnOneHandle) {
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  EFI_SYSTEM_TABLE *ST = Firmware.SystemTable();
  EXPECT_EQ(ST->FirmwareRevision, 0x5001Bu);
  EXPECT_EQ(std::u16string(ST->FirmwareVendor), u"Brennix");

  std::vector<EFI_HANDLE> Bds = Firmware.Services().FindHandles(BdsGuid);
  ASSERT_EQ(Bds.size(), 1u);
  // Comparing whole lists proves both that there is one handle and that it is the one carrying the
  // BDS protocol.
  EXPECT_EQ(Firmware.Services().FindHandles(BlockingGuid), Bds);
  EXPECT_EQ(Firmware.Services().FindHandles(ResetGuid), Bds);
  EXPECT_NE(mRuntimeScratch, nullptr);
}

TEST_F(BootSelectTest, WithoutSetupAndLegacyBiosThePolicyIsTheBuiltInOneWithLegacyOff) {
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  EXPECT_FALSE(mSetupImageValid);
  // Built-in 2,0,1,1,1, then no legacy BIOS: byte 0 becomes 0 and byte 3 becomes 1.
  EXPECT_EQ(PolicyBytes(), (std::vector<UINT8>{0, 0, 1, 1, 1}));
  EXPECT_FALSE(mLegacyBiosPresent);
}

TEST_F(BootSelectTest, SetupImageSuppliesThePolicyBytes) {
  std::vector<UINT8> Setup(SETUP_IMAGE_SIZE, 0);
  for (UINT8 Index = 0; Index < 5; Index++) {
    // Writes 9, 8, 7, 6, 5. With no legacy BIOS the entry then forces byte 0 to 0 and byte 3 to 1,
    // which gives the 0, 8, 7, 1, 5 expected below.
    Setup[SETUP_OPTION_ROM_POLICY_OFFSET + Index] = static_cast<UINT8>(9 - Index);
  }
  Firmware.SetVariable(u"Setup", SetupGuid, Setup);
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  EXPECT_TRUE(mSetupImageValid);
  // The forcing changes the policy bytes only; the setup image keeps its 9.
  EXPECT_EQ(mSetupImage[SETUP_OPTION_ROM_POLICY_OFFSET], 9);
  EXPECT_EQ(PolicyBytes(), (std::vector<UINT8>{0, 8, 7, 1, 5}));
}

constexpr EFI_GUID LegacyBiosGuid = EFI_LEGACY_BIOS_PROTOCOL_GUID;
int LegacyBiosInterface = 0; // an interface nothing calls

TEST_F(BootSelectTest, ALegacyBiosPresentAtEntryIsNoted) {
  // Cleared first, so TRUE afterwards must come from this entry.
  mLegacyBiosPresent = FALSE;
  Firmware.Services().InstallProtocol(LegacyBiosGuid, &LegacyBiosInterface);
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  EXPECT_TRUE(mLegacyBiosPresent);
  mLegacyBiosPresent = FALSE;
}

TEST_F(BootSelectTest, ALegacyBiosInstalledAfterEntryIsNoted) {
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  EXPECT_FALSE(mLegacyBiosPresent);
  // Nothing else is called after the install: the entry must have left a notification that sets
  // the flag.
  Firmware.Services().InstallProtocol(LegacyBiosGuid, &LegacyBiosInterface);
  EXPECT_TRUE(mLegacyBiosPresent);
  // The flag is a module global, and other tests expect it to be FALSE after their entry.
  mLegacyBiosPresent = FALSE;
}

TEST_F(BootSelectTest, BootResetRequestSetsTheFlag) {
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  BOOT_RESET_REQUEST_PROTOCOL *Reset = nullptr;
  ASSERT_EQ(
      Firmware.SystemTable()->BootServices->LocateProtocol(&ResetGuid, nullptr, (VOID **)&Reset),
      EFI_SUCCESS);
  // Cleared after the entry, so only the request itself can set it.
  mBootResetRequested = FALSE;
  EXPECT_EQ(Reset->RequestBootReset(Reset, 0), EFI_SUCCESS);
  EXPECT_TRUE(mBootResetRequested);
}

} // namespace
} // namespace hostdxe::testing

// SPDX-License-Identifier: MIT
//
// The factory order a set-up screen restores: DefaultBootOrder and
// DefaultLegacyDevOrder.
#include <gtest/gtest.h>

#include "bootselect/flow/BootFlowSteps.h"
#include "tests/bootselect/bootstate/FirstBootFixture.h"
#include "uefi/LoadOption.h"
#include "uefi/VariableGuids.h"

namespace hostdxe::testing {
namespace {

// Tests the saving of the default orders. MixedOptions fills the option list, the save functions
// turn it into variables, and the tests compare the stored bytes and attributes. Numbers are
// stored as 16-bit values, low byte first.
constexpr EFI_GUID DefaultBootOrderGuid = DEFAULT_BOOT_ORDER_VARIABLE_GUID;
constexpr EFI_GUID DefaultLegacyDevOrderGuid = DEFAULT_LEGACY_DEV_ORDER_VARIABLE_GUID;
constexpr EFI_GUID LegacyDevOrderGuid = LEGACY_DEV_ORDER_VARIABLE_GUID;

class DefaultBootOrderTest : public FirstBootTest {
protected:
  // Boot0001 and Boot0004 (UEFI), hidden Boot0002, and the legacy hard disk
  // group Boot0003 with two devices, the second disabled and hidden.
  void MixedOptions() {
    Uefi(1, Path({HardDriveNode(1, 1)}), nullptr)->Tag = 0x100;
    BOOT_OPTION *Hidden = Uefi(2, Path({HardDriveNode(1, 2)}), nullptr);
    // The lowest Tag of all, yet the test expects this option last because it is hidden.
    Hidden->Tag = 0x50;
    Hidden->Attributes |= LOAD_OPTION_HIDDEN;
    Legacy(3, 2, true)->Tag = 0x200;
    BOOT_OPTION *Enabled = Legacy(3, 2, false, nullptr, 0);
    Enabled->Tag = 0x200;
    BOOT_OPTION *Disabled = Legacy(3, 2, false, nullptr, 1);
    Disabled->Tag = 0x200;
    Disabled->Attributes = LOAD_OPTION_HIDDEN;
    Uefi(4, Path({HardDriveNode(1, 4)}), nullptr)->Tag = 0x300;
    // Not numbered: it has no Boot#### to name.
    Uefi(BOOT_OPTION_NUMBER_NONE, Path({HardDriveNode(1, 5)}), nullptr);
  }
};

TEST_F(DefaultBootOrderTest, HiddenOptionsComeLastAndEveryNumberOnce) {
  MixedOptions();
  EXPECT_EQ(SaveDefaultBootOrder(), EFI_SUCCESS);
  UINT32 Attributes = 0;
  // The order reads 1, 3, 4, 2. Three list entries carry number 3 but it appears once, and the
  // option without a number is absent.
  EXPECT_EQ(Firmware.GetVariable(u"DefaultBootOrder", DefaultBootOrderGuid, &Attributes),
            (Bytes{1, 0, 3, 0, 4, 0, 2, 0}));
  // 7 is non-volatile (1), boot-service (2) and runtime (4) access together.
  EXPECT_EQ(Attributes, 7u);
}

TEST_F(DefaultBootOrderTest, EveryLegacyDeviceIsEnabledInTheDefaultLegacyOrder) {
  MixedOptions();
  SaveLegacyDevOrder();
  // Type 2, length 6, index 0 enabled and index 1 disabled.
  const Bytes Stored = {2, 0, 0, 0, 6, 0, 0, 0, 1, 0xFF};
  EXPECT_EQ(Firmware.GetVariable(u"LegacyDevOrder", LegacyDevOrderGuid), Stored);
  SaveDefaultBootOrder();
  UINT32 Attributes = 0;
  // The second entry goes from 0xFF01 to 0x0001: the high byte that marks it disabled is cleared
  // and the index stays. The length 6 covers itself and two 2-byte entries.
  EXPECT_EQ(Firmware.GetVariable(u"DefaultLegacyDevOrder", DefaultLegacyDevOrderGuid, &Attributes),
            (Bytes{2, 0, 0, 0, 6, 0, 0, 0, 1, 0}));
  EXPECT_EQ(Attributes, 7u);
}

TEST_F(DefaultBootOrderTest, AnEmptyListDeletesBothDefaults) {
  // Both variables are written first, so that their absence afterwards proves a deletion.
  Firmware.SetVariable(u"DefaultBootOrder", DefaultBootOrderGuid, {1, 0});
  Firmware.SetVariable(u"DefaultLegacyDevOrder", DefaultLegacyDevOrderGuid,
                       {2, 0, 0, 0, 4, 0, 0, 0});
  SaveDefaultBootOrder();
  EXPECT_FALSE(Firmware.GetVariable(u"DefaultBootOrder", DefaultBootOrderGuid).has_value());
  EXPECT_FALSE(
      Firmware.GetVariable(u"DefaultLegacyDevOrder", DefaultLegacyDevOrderGuid).has_value());
}

} // namespace
} // namespace hostdxe::testing

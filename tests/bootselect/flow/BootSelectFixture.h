// SPDX-License-Identifier: MIT
//
// BootSelect under test: a host environment with the driver's entry run.
#pragma once

#include <gtest/gtest.h>

#include "bootselect/flow/DriverEntry.h"
#include "tests/support/FirmwareHost.h"

namespace hostdxe::testing {

inline constexpr EFI_GUID GlobalVariableGuid = EFI_GLOBAL_VARIABLE;

class BootSelectTest : public ::testing::Test {
protected:
  // Runs the driver entry; tests that prepare variables first call it later.
  EFI_STATUS RunDriverEntry() {
    return BootSelectDriverEntry(Firmware.ImageHandle(), Firmware.SystemTable());
  }

  FirmwareHost Firmware;
};

} // namespace hostdxe::testing

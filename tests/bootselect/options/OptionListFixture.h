// SPDX-License-Identifier: MIT
//
// The boot option list on a host with a real variable store; the list is
// emptied before and after each test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bootselect/options/BootOptionList.h"
#include "bootselect/options/OptionListLifecycle.h"
#include "common/ModuleGlobals.h"
#include "tests/bootselect/options/LoadOptionBytes.h"
#include "tests/support/FirmwareHost.h"

namespace hostdxe::testing {

// Gives the option tests a real list on a fresh host. The constructor points the module globals at
// that host and clears both global lists, a test then stores variables and runs the driver's
// steps, and the helpers copy a record's description, path and optional data into plain values for
// comparison. The lists are process-wide, so the destructor empties them before the next test
// starts.
inline constexpr EFI_GUID GlobalGuid = EFI_GLOBAL_VARIABLE;

class OptionListTest : public ::testing::Test {
protected:
  OptionListTest() {
    InitializeModuleGlobals(Firmware.ImageHandle(), Firmware.SystemTable());
    mBootOptionList = {};
    mBootDeviceList = {};
  }
  ~OptionListTest() override {
    RemoveAllBootOptions();
    while (mBootDeviceList.Head != nullptr) {
      RemoveBootDevice(&mBootDeviceList, mBootDeviceList.Head);
    }
  }

  void SetBootOrder(const Bytes &Order) { Firmware.SetVariable(u"BootOrder", GlobalGuid, Order); }

  std::vector<const BOOT_OPTION *> Records() const {
    std::vector<const BOOT_OPTION *> Out;
    for (const BOOT_OPTION *Option = mBootOptionList.Head; Option != nullptr;
         Option = Option->Next) {
      Out.push_back(Option);
    }
    return Out;
  }

  static std::u16string DescriptionOf(const BOOT_OPTION *Option) {
    return Option->Description == nullptr ? std::u16string() : std::u16string(Option->Description);
  }
  static Bytes PathOf(const BOOT_OPTION *Option) {
    const UINT8 *Start = reinterpret_cast<const UINT8 *>(Option->FilePathList);
    return Bytes(Start, Start + Option->FilePathListLength);
  }
  static Bytes OptionalDataOf(const BOOT_OPTION *Option) {
    const UINT8 *Start = static_cast<const UINT8 *>(Option->OptionalData);
    // The pointer may be null when the size is 0, so it is left out of the range in that case.
    return Option->OptionalDataSize == 0 ? Bytes() : Bytes(Start, Start + Option->OptionalDataSize);
  }

  // Members outlive the destructor body, so the removals there still run against a live host.
  FirmwareHost Firmware;
};

} // namespace hostdxe::testing

// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <vector>

#include "bootselect/flow/BdsEntry.h"
#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/flow/BootSelectState.h"
#include "tests/bootselect/flow/BootSelectFixture.h"
#include "uefi/Protocol/Platform/BootSelectProtocols.h"

namespace hostdxe::testing {
namespace {

constexpr EFI_GUID HookGuid = BOOT_FLOW_STEP_HOOK_PROTOCOL_GUID;
constexpr UINT32 TimeoutAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// A hook that stores the interface pointer of each call, so a test can check both how often it ran
// and what it was handed.
struct CountingHook {
  BOOT_FLOW_STEP_HOOK_PROTOCOL Protocol{&CountingHook::BeforeStep};
  std::vector<BOOT_FLOW_STEP_HOOK_PROTOCOL *> Calls;

  // BeforeStep is a plain function, so it finds the vector through this pointer. It must point to
  // a live hook before the flow runs, as BeforeStep does not check it for null.
  static CountingHook *Active;
  static VOID EFIAPI BeforeStep(BOOT_FLOW_STEP_HOOK_PROTOCOL *This) {
    Active->Calls.push_back(This);
  }
};
CountingHook *CountingHook::Active = nullptr;

class BdsEntryTest : public BootSelectTest {
protected:
  // A fatal failure in SetUp keeps the test body from running, so no test calls BdsEntry after a
  // failed driver entry.
  void SetUp() override { ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS); }
  void RunBds() { BdsEntry(nullptr); }
};

TEST_F(BdsEntryTest, TheTableHas81StepsEndedByNull) {
  for (UINTN Slot = 0; Slot < BOOT_FLOW_STEP_COUNT; Slot++) {
    EXPECT_NE(gBootFlowTable[Slot], nullptr) << "slot " << Slot;
  }
  EXPECT_EQ(gBootFlowTable[BOOT_FLOW_STEP_COUNT], nullptr);
  // Three fixed slots pin the order: a step added or removed ahead of one of them shifts it and
  // fails the comparison.
  EXPECT_EQ(gBootFlowTable[0], &SnapshotHandles);
  EXPECT_EQ(gBootFlowTable[45], &InitBootOptionLists);
  EXPECT_EQ(gBootFlowTable[80], &BootFromBootOrder);
}

TEST_F(BdsEntryTest, MissingTimeoutIsCreatedWithOneSecond) {
  RunBds();
  UINT32 Attributes = 0;
  auto Timeout = Firmware.GetVariable(u"Timeout", GlobalVariableGuid, &Attributes);
  ASSERT_TRUE(Timeout.has_value());
  // The variable is a little-endian UINT16, so {1, 0} is one second.
  EXPECT_EQ(*Timeout, (std::vector<UINT8>{1, 0}));
  EXPECT_EQ(Attributes, TimeoutAttributes);
}

TEST_F(BdsEntryTest, ExistingTimeoutIsLeftAlone) {
  // 5 differs from the default of 1, so an overwritten value would be noticed.
  Firmware.SetVariable(u"Timeout", GlobalVariableGuid, {5, 0});
  RunBds();
  EXPECT_EQ(Firmware.GetVariable(u"Timeout", GlobalVariableGuid), (std::vector<UINT8>{5, 0}));
}

TEST_F(BdsEntryTest, StepHookRunsOnceBeforeEachStepWithItsOwnInterface) {
  CountingHook Hook;
  CountingHook::Active = &Hook;
  // The driver entry has already run in SetUp, so the hook takes effect although it is installed
  // after it.
  Firmware.Services().InstallProtocol(HookGuid, &Hook.Protocol);
  RunBds();
  // Fatal on purpose: with an empty list the loop below would check nothing and pass.
  ASSERT_EQ(Hook.Calls.size(), static_cast<size_t>(BOOT_FLOW_STEP_COUNT));
  for (BOOT_FLOW_STEP_HOOK_PROTOCOL *This : Hook.Calls) {
    EXPECT_EQ(This, &Hook.Protocol);
  }
  // Hook is a local, so the static pointer must not outlive it.
  CountingHook::Active = nullptr;
}

TEST_F(BdsEntryTest, EntryTakesTheBootModeFromTheHandOffHob) {
  RunBds();
  EXPECT_EQ(mBootMode, static_cast<EFI_BOOT_MODE>(BOOT_WITH_FULL_CONFIGURATION));
  EXPECT_GT(mBdsHandleCount, 0u);
}

} // namespace
} // namespace hostdxe::testing

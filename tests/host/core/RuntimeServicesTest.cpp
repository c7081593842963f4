// SPDX-License-Identifier: MIT
#include "host/core/RuntimeServices.h"

#include <gtest/gtest.h>

#include "host/core/BootEnd.h"
#include "host/core/Trace.h"
#include "host/core/VirtualClock.h"
#include "host/core/variables/VariableStore.h"

namespace hostdxe {
namespace {

constexpr EFI_GUID GlobalGuid = EFI_GLOBAL_VARIABLE;

// Runtime is built from the store, clock and recorder, so they are declared before it. No capsule
// mailbox is set, which the last test relies on.
class RuntimeServicesTest : public ::testing::Test {
protected:
  VirtualClock Clock;
  Trace Recorder;
  VariableStore Store;
  RuntimeServices Runtime{Store, Clock, &Recorder};
  EFI_RUNTIME_SERVICES *Rt = Runtime.Table();
};

TEST_F(RuntimeServicesTest, HeaderCarriesSignatureRevisionAndValidCrc) {
  EXPECT_EQ(Rt->Hdr.Signature, EFI_RUNTIME_SERVICES_SIGNATURE);
  EXPECT_EQ(Rt->Hdr.HeaderSize, sizeof(EFI_RUNTIME_SERVICES));
  // The CRC covers the whole table with its own field taken as zero, so it is recomputed on a copy
  // and the live table stays untouched.
  EFI_RUNTIME_SERVICES Copy = *Rt;
  Copy.Hdr.CRC32 = 0;
  EXPECT_EQ(Rt->Hdr.CRC32, TableCrc32(&Copy, sizeof(Copy)));
  EXPECT_EQ(TableCrc32("123456789", 9), 0xCBF43926u) << "the standard check value";
}

TEST_F(RuntimeServicesTest, VariableServicesReachTheStore) {
  UINT16 Timeout = 1;
  // Attributes 7 are non-volatile, boot service and runtime access together.
  ASSERT_EQ(Rt->SetVariable(u"Timeout", &GlobalGuid, 7, sizeof(Timeout), &Timeout), EFI_SUCCESS);
  // A size of 0 with no buffer asks for the size needed: the call fails and sets Size to the 2
  // bytes of a UINT16.
  UINTN Size = 0;
  EXPECT_EQ(Rt->GetVariable(u"Timeout", &GlobalGuid, nullptr, &Size, nullptr),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 2u);
  CHAR16 Name[16] = {0};
  EFI_GUID Guid{};
  Size = sizeof(Name);
  EXPECT_EQ(Rt->GetNextVariableName(&Size, Name, &Guid), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"Timeout");
  UINT64 Maximum = 0, Remaining = 0, Largest = 0;
  EXPECT_EQ(Rt->QueryVariableInfo(7, &Maximum, &Remaining, &Largest), EFI_SUCCESS);
  EXPECT_LT(Remaining, Maximum);
}

TEST_F(RuntimeServicesTest, GetTimeFollowsTheVirtualClock) {
  Clock.SetEpochSeconds(951782400 - 1); // 2000-02-28 23:59:59 UTC
  // Advance counts nanoseconds: one second and 250 ns lead from 23:59:59 on 28 February to
  // midnight on the 29th, with 250 ns left over.
  Clock.Advance(1'000'000'000 + 250);
  EFI_TIME Time{};
  EFI_TIME_CAPABILITIES Capabilities{};
  ASSERT_EQ(Rt->GetTime(&Time, &Capabilities), EFI_SUCCESS);
  EXPECT_EQ(Time.Year, 2000);
  EXPECT_EQ(Time.Month, 2);
  EXPECT_EQ(Time.Day, 29) << "2000 is a leap year";
  EXPECT_EQ(Time.Hour, 0);
  EXPECT_EQ(Time.Second, 0);
  EXPECT_EQ(Time.Nanosecond, 250u);
  EXPECT_EQ(Rt->GetTime(nullptr, nullptr), EFI_INVALID_PARAMETER);

  Time.Year = 2030;
  // The day is still 29 from the time read above, and 2030 is no leap year.
  EXPECT_EQ(Rt->SetTime(&Time), EFI_INVALID_PARAMETER) << "2030-02-29 does not exist";
  Time.Day = 28;
  EXPECT_EQ(Rt->SetTime(&Time), EFI_SUCCESS);
  ASSERT_EQ(Rt->GetTime(&Time, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Time.Year, 2030);
  Time.Month = 13;
  EXPECT_EQ(Rt->SetTime(&Time), EFI_INVALID_PARAMETER);
}

TEST_F(RuntimeServicesTest, ResetSystemEndsTheBootAndIsTraced) {
  try {
    Rt->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
    FAIL() << "ResetSystem returned";
  } catch (const BootEnded &End) {
    EXPECT_EQ(End.Reason, BootEndReason::WarmReset);
  }
  auto Resets = Recorder.Find(TraceKind::Reset);
  ASSERT_EQ(Resets.size(), 1u);
  EXPECT_EQ(Resets[0]["type"], "warm-reset");

  // An installed handler sees the end first (the runner's child exits there).
  std::optional<BootEndReason> Seen;
  BootEndHandler Old = SetBootEndHandler([&](const BootEnded &End) { Seen = End.Reason; });
  // The handler here returns, so the exception must still follow it.
  EXPECT_THROW(Rt->ResetSystem(EfiResetCold, EFI_DEVICE_ERROR, 0, nullptr), BootEnded);
  // The handler holds a reference to the local Seen, so the old one has to be back before this
  // test ends.
  SetBootEndHandler(std::move(Old));
  EXPECT_EQ(Seen, BootEndReason::ColdReset);
}

TEST_F(RuntimeServicesTest, UnmodelledServicesAreUnsupported) {
  BOOLEAN Enabled = FALSE, Pending = FALSE;
  EFI_TIME Time{};
  EXPECT_EQ(Rt->GetWakeupTime(&Enabled, &Pending, &Time), EFI_UNSUPPORTED);
  // EFI_UNSUPPORTED here comes from the missing mailbox; CapsuleTest sets one and gets other
  // answers.
  EXPECT_EQ(Rt->UpdateCapsule(nullptr, 0, 0), EFI_UNSUPPORTED);
  UINT32 High = 0;
  EXPECT_EQ(Rt->GetNextHighMonotonicCount(&High), EFI_SUCCESS);
}

} // namespace
} // namespace hostdxe

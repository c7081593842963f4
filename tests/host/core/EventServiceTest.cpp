// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "tests/host/core/PlatformFixture.h"

namespace hostdxe::testing {
namespace {

// Each notification appends its tag and the level it ran at.
struct Recorder {
  EFI_BOOT_SERVICES *BS = nullptr;
  // Shared by all the events of a test, so that it shows their order relative to each other.
  std::vector<std::string> Log;
};

// The notification context of one event. The event keeps only its address, so the object must
// outlive any notification; the tests hold it as a local.
struct Tagged {
  Recorder *Owner;
  std::string Tag;
  EFI_EVENT ToSignal = nullptr; // signalled from inside the notification
};

// There is no direct call for reading the current level, so it is taken from what RaiseTPL returns
// and restored at once. A callback-level notification of "cb1" logs "cb1@8".
VOID EFIAPI Record(EFI_EVENT Event, VOID *Context) {
  auto *Self = static_cast<Tagged *>(Context);
  EFI_TPL Level = Self->Owner->BS->RaiseTPL(TPL_HIGH_LEVEL);
  Self->Owner->BS->RestoreTPL(Level);
  Self->Owner->Log.push_back(Self->Tag + "@" + std::to_string(Level));
  if (Self->ToSignal != nullptr) {
    // The entry logged after this call tells whether the signalled notification ran inside it or
    // was left for later.
    Self->Owner->BS->SignalEvent(Self->ToSignal);
    Self->Owner->Log.push_back(Self->Tag + " signalled");
  }
}

class EventServiceTest : public PlatformTest {
protected:
  // Without a group this gives an ordinary notify-signal event. The address of Context is handed
  // to the event, so a temporary will not do.
  EFI_EVENT Make(Tagged &Context, EFI_TPL Level, const EFI_GUID *Group = nullptr) {
    EFI_EVENT Event = nullptr;
    EXPECT_EQ(BS->CreateEventEx(EVT_NOTIFY_SIGNAL, Level, Record, &Context, Group, &Event),
              EFI_SUCCESS);
    return Event;
  }
  // Initialized while the fixture is constructed, before SetUp runs, so PlatformTest must already
  // have set BS by then.
  Recorder Rec{BS, {}};
};

TEST_F(EventServiceTest, NotificationsWaitForTheLevelToDropAndRunHighestFirst) {
  Tagged Callback1{&Rec, "cb1"}, Callback2{&Rec, "cb2"}, Notify{&Rec, "notify"};
  EFI_EVENT C1 = Make(Callback1, TPL_CALLBACK);
  EFI_EVENT C2 = Make(Callback2, TPL_CALLBACK);
  EFI_EVENT N = Make(Notify, TPL_NOTIFY);

  // At the high level none of the three notifications can run, so the signals below only queue
  // them.
  EFI_TPL Old = BS->RaiseTPL(TPL_HIGH_LEVEL);
  EXPECT_EQ(Old, static_cast<EFI_TPL>(TPL_APPLICATION));
  BS->SignalEvent(C1);
  BS->SignalEvent(C2);
  BS->SignalEvent(N);
  EXPECT_TRUE(Rec.Log.empty());
  // A notification runs only when the current level is below its own. Dropping to 8 releases the
  // one at 16, while those at 8 wait for the return to the application level, 4.
  BS->RestoreTPL(TPL_CALLBACK);
  // Only the level above the one restored to has run.
  EXPECT_EQ(Rec.Log, (std::vector<std::string>{"notify@16"}));
  BS->RestoreTPL(Old);
  // Within one level the notifications run in the order they were signalled.
  EXPECT_EQ(Rec.Log, (std::vector<std::string>{"notify@16", "cb1@8", "cb2@8"}));
  EXPECT_EQ(Host.Events().CurrentTpl(), static_cast<EFI_TPL>(TPL_APPLICATION));
}

TEST_F(EventServiceTest, ASignalFromInsideANotificationRunsByItsLevel) {
  Tagged Later{&Rec, "callback"}, Sooner{&Rec, "notify"};
  // The target events are created first because Outer and Outer2 store their handles.
  EFI_EVENT SameLevel = Make(Later, TPL_CALLBACK);
  EFI_EVENT Higher = Make(Sooner, TPL_NOTIFY);
  Tagged Outer{&Rec, "outer", SameLevel};
  EFI_EVENT OuterEvent = Make(Outer, TPL_CALLBACK);
  Tagged Outer2{&Rec, "outer2", Higher};
  EFI_EVENT OuterEvent2 = Make(Outer2, TPL_CALLBACK);

  // Signalled at the application level, so everything it sets off has run by the time the call
  // returns.
  BS->SignalEvent(OuterEvent);
  // A notification at its own level waits for the running one to return.
  EXPECT_EQ(Rec.Log, (std::vector<std::string>{"outer@8", "outer signalled", "callback@8"}));
  Rec.Log.clear();
  BS->SignalEvent(OuterEvent2);
  // A higher one preempts it at once.
  EXPECT_EQ(Rec.Log, (std::vector<std::string>{"outer2@8", "notify@16", "outer2 signalled"}));
}

TEST_F(EventServiceTest, SignallingAGroupRunsEveryMemberBeforeReturning) {
  Tagged One{&Rec, "one"}, Two{&Rec, "two"}, Outsider{&Rec, "outsider"};
  const EFI_GUID ReadyToBoot = EFI_EVENT_GROUP_READY_TO_BOOT;
  EFI_EVENT First = Make(One, TPL_CALLBACK, &ReadyToBoot);
  // This member has the higher level, so it is expected to run first although the other one is
  // signalled.
  Make(Two, TPL_NOTIFY, &ReadyToBoot);
  Make(Outsider, TPL_CALLBACK, &GroupX);

  ASSERT_EQ(BS->SignalEvent(First), EFI_SUCCESS);
  EXPECT_EQ(Rec.Log, (std::vector<std::string>{"two@16", "one@8"}));

  // The host can signal a group with no member event at hand; a closed
  // member is gone from it.
  Rec.Log.clear();
  ASSERT_EQ(BS->CloseEvent(First), EFI_SUCCESS);
  Host.SignalGroup(ReadyToBoot);
  EXPECT_EQ(Rec.Log, (std::vector<std::string>{"two@16"}));
  // A closed handle must be recognised and refused, so the host may not simply follow the pointer
  // it is given.
  EXPECT_EQ(BS->SignalEvent(First), EFI_INVALID_PARAMETER);
}

TEST_F(EventServiceTest, InstallingAConfigurationTableSignalsItsGroup) {
  Tagged Listener{&Rec, "table"};
  // GroupX names both the event group here and the table installed below, which is what ties the
  // two together.
  Make(Listener, TPL_CALLBACK, &GroupX);
  int Table = 0;
  ASSERT_EQ(BS->InstallConfigurationTable(&GroupX, &Table), EFI_SUCCESS);
  EXPECT_EQ(Rec.Log, (std::vector<std::string>{"table@8"}));
}

TEST_F(EventServiceTest, CreateEventRefusesBadTypesAndLevels) {
  Tagged Context{&Rec, "x"};
  EFI_EVENT Event = nullptr;
  struct Case {
    UINT32 Type;
    EFI_TPL Level;
    EFI_EVENT_NOTIFY Notify;
  };
  // Each row breaks one rule: both notify kinds at once, a level not above the application level,
  // a level not below the high one, a missing function, and an unaccepted type.
  const Case Bad[] = {
      {EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, Record},
      {EVT_NOTIFY_SIGNAL, TPL_APPLICATION, Record},
      {EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, Record},
      {EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr},
      {0x00000400, TPL_CALLBACK, Record},
  };
  for (const Case &C : Bad) {
    EXPECT_EQ(BS->CreateEvent(C.Type, C.Level, C.Notify, &Context, &Event), EFI_INVALID_PARAMETER)
        << C.Type << " at " << C.Level;
  }
  EXPECT_EQ(BS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &Context, nullptr),
            EFI_INVALID_PARAMETER);
  // The exit-boot-services type already implies a group, so naming another one is refused.
  EXPECT_EQ(BS->CreateEventEx(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, Record, &Context,
                              &GroupX, &Event),
            EFI_INVALID_PARAMETER);
  // A plain event needs no function.
  EXPECT_EQ(BS->CreateEvent(0, 0, nullptr, nullptr, &Event), EFI_SUCCESS);
}

TEST_F(EventServiceTest, CheckEventConsumesTheSignal) {
  EFI_EVENT Plain = nullptr;
  ASSERT_EQ(BS->CreateEvent(0, 0, nullptr, nullptr, &Plain), EFI_SUCCESS);
  EXPECT_EQ(BS->CheckEvent(Plain), EFI_NOT_READY);
  BS->SignalEvent(Plain);
  // A successful check clears the signalled state, so the same check right after it reports not
  // ready.
  EXPECT_EQ(BS->CheckEvent(Plain), EFI_SUCCESS);
  EXPECT_EQ(BS->CheckEvent(Plain), EFI_NOT_READY);

  Tagged Context{&Rec, "s"};
  EFI_EVENT Signal = Make(Context, TPL_CALLBACK);
  // An event of the notify-signal kind delivers its signal through its function and cannot be
  // polled.
  EXPECT_EQ(BS->CheckEvent(Signal), EFI_INVALID_PARAMETER);
}

TEST_F(EventServiceTest, TimersFireAsStallLetsVirtualTimePass) {
  Tagged Once{&Rec, "once"}, Periodic{&Rec, "tick"};
  EFI_EVENT OneShot = nullptr, Repeating = nullptr;
  ASSERT_EQ(BS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &Once, &OneShot),
            EFI_SUCCESS);
  ASSERT_EQ(
      BS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &Periodic, &Repeating),
      EFI_SUCCESS);
  // SetTimer counts in units of 100 ns, so 50'000 is 5 ms, whereas Stall below takes microseconds.
  ASSERT_EQ(BS->SetTimer(OneShot, TimerRelative, 50'000), EFI_SUCCESS);   // 5 ms
  ASSERT_EQ(BS->SetTimer(Repeating, TimerPeriodic, 20'000), EFI_SUCCESS); // 2 ms

  std::uint64_t Start = Host.Clock().Nanoseconds();
  BS->Stall(3000);
  // Exact equality is possible because the clock is virtual and the notification run during the
  // stall adds no time.
  EXPECT_EQ(Host.Clock().Nanoseconds() - Start, 3'000'000u);
  EXPECT_EQ(Rec.Log, (std::vector<std::string>{"tick@8"}));
  BS->Stall(3000);
  // Due order: the tick (due at 4 ms) before the one-shot (5 ms); the missed
  // tick at 6 ms is folded into it.
  EXPECT_EQ(Rec.Log, (std::vector<std::string>{"tick@8", "tick@8", "once@8"}));
  ASSERT_EQ(BS->SetTimer(Repeating, TimerCancel, 0), EFI_SUCCESS);
  BS->Stall(10000);
  // The 10 ms stall would span five periods. An unchanged count shows that the cancel took effect
  // and that the one-shot did not fire again.
  EXPECT_EQ(Rec.Log.size(), 3u);

  EFI_EVENT Plain = nullptr;
  BS->CreateEvent(0, 0, nullptr, nullptr, &Plain);
  // This event was created without the timer type, so it cannot be given a due time.
  EXPECT_EQ(BS->SetTimer(Plain, TimerRelative, 1), EFI_INVALID_PARAMETER);
}

TEST_F(EventServiceTest, WaitForEventLetsTimeRunToTheTimer) {
  EFI_EVENT Timer = nullptr;
  ASSERT_EQ(BS->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer), EFI_SUCCESS);
  ASSERT_EQ(BS->SetTimer(Timer, TimerRelative, 10'000'000), EFI_SUCCESS); // 1 s
  // Starts at a value the call cannot return for one event, so that the 0 below is known to have
  // been written.
  UINTN Index = 99;
  ASSERT_EQ(BS->WaitForEvent(1, &Timer, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0u);
  // Compared without a starting value, so the clock must begin at 0 for each test. The wait moves
  // it straight to the due time: 10'000'000 * 100 ns is 1 s.
  EXPECT_EQ(Host.Clock().Nanoseconds(), 1'000'000'000u);

  // Nothing can ever signal this one.
  EFI_EVENT Never = nullptr;
  BS->CreateEvent(0, 0, nullptr, nullptr, &Never);
  // With no timer pending, the host is expected to end the wait with an error instead of hanging
  // the test.
  EXPECT_EQ(BS->WaitForEvent(1, &Never, &Index), EFI_TIMEOUT);
}

} // namespace
} // namespace hostdxe::testing

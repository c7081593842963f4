// SPDX-License-Identifier: MIT
#include "host/core/EventService.h"

#include <algorithm>

namespace hostdxe {

namespace {

// Keeps events in a map under opaque keys and runs their notifications through one queue per
// priority level. Signalling, by a caller, a group or a due timer, marks the event and queues its
// key; DispatchAbove later takes the key, looks the event up again and calls its function.
// Services that queue work hold a TplLock, whose release calls RestoreTPL and so starts the drain.
// WaitForEvent ties this together by polling events, advancing the virtual clock and firing
// timers.
constexpr UINT32 KnownTypeBits = EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL;
constexpr UINT64 NanosecondsPer100ns = 100;
// WaitForEvent with no timer armed lets virtual time pass in steps of this
// size, so that device models driven by the clock can still signal, and gives
// up after IdleLimit of virtual time.
constexpr UINT64 IdleStep = 1'000'000;          // 1 ms
// With no timer armed this allows about 60,000 steps of IdleStep.
constexpr UINT64 IdleLimit = 60'000'000'000ULL; // 60 s

// The two group-implying types are compared as whole values first, because they carry bits outside
// KnownTypeBits and would fail the mask test.
bool ValidType(UINT32 Type) {
  if (Type == EVT_SIGNAL_EXIT_BOOT_SERVICES || Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    return true;
  }
  if ((Type & ~KnownTypeBits) != 0) {
    return false;
  }
  // An event is notified either when waited on or when signalled, so having both bits is refused.
  return (Type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) != (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL);
}

} // namespace

EventService::EventService(VirtualClock &ClockIn) : Clock(ClockIn) {}

EventService::EventRecord *EventService::Find(EFI_EVENT Handle) {
  auto Found = Events.find(KeyOf(Handle));
  return Found == Events.end() ? nullptr : &Found->second;
}

bool EventService::IsOpen(EFI_EVENT Event) const {
  return Events.count(KeyOf(Event)) != 0;
}

EFI_STATUS EventService::CreateEvent(UINT32 Type, EFI_TPL NotifyTpl,
                                     EFI_EVENT_NOTIFY NotifyFunction, const VOID *NotifyContext,
                                     const EFI_GUID *EventGroup, EFI_EVENT *Out) {
  if (Out == nullptr || !ValidType(Type)) {
    return EFI_INVALID_PARAMETER;
  }
  std::optional<EFI_GUID> Group;
  if (Type == EVT_SIGNAL_EXIT_BOOT_SERVICES || Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    if (EventGroup != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Group = Type == EVT_SIGNAL_EXIT_BOOT_SERVICES ? EFI_EVENT_GROUP_EXIT_BOOT_SERVICES
                                                  : EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE;
  } else if (EventGroup != nullptr) {
    Group = *EventGroup;
  }
  if ((Type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) != 0) {
    // The bounds are strict: a drain handles only levels above the restored one, so work queued at
    // TPL_APPLICATION would never run. The function must be present because DispatchAbove calls it
    // without a check.
    if (NotifyFunction == nullptr || NotifyTpl <= TPL_APPLICATION || NotifyTpl >= TPL_HIGH_LEVEL) {
      return EFI_INVALID_PARAMETER;
    }
  }
  EventRecord New;
  New.Type = Type;
  New.NotifyTpl = NotifyTpl;
  New.Notify = NotifyFunction;
  New.Context = const_cast<VOID *>(NotifyContext);
  New.Group = Group;
  std::uint64_t Key = Keys.Next();
  Events.emplace(Key, New);
  *Out = FromKey<EFI_EVENT>(Key);
  return EFI_SUCCESS;
}

void EventService::Queue(std::uint64_t Key, EventRecord &Target) {
  // An event signalled again before its notification has run stays queued once and gets one call.
  if (!Target.Queued) {
    Target.Queued = true;
    Pending[Target.NotifyTpl].push_back(Key);
    PendingCount++;
  }
}

void EventService::Signal(std::uint64_t Key, EventRecord &Target) {
  if (Target.Group && (Target.Type & EVT_NOTIFY_SIGNAL) != 0) {
    // Every signal-type member of the group is queued, whatever its own state.
    EFI_GUID Group = *Target.Group;
    for (auto &[MemberKey, Member] : Events) {
      if (Member.Group && *Member.Group == Group && (Member.Type & EVT_NOTIFY_SIGNAL) != 0) {
        Member.SignalCount = 1;
        Queue(MemberKey, Member);
      }
    }
    return;
  }
  if (Target.SignalCount == 0) {
    Target.SignalCount = 1;
    if ((Target.Type & EVT_NOTIFY_SIGNAL) != 0) {
      Queue(Key, Target);
    }
  }
}

EFI_STATUS EventService::SignalEvent(EFI_EVENT Handle) {
  EventRecord *Target = Find(Handle);
  if (Target == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Raising to the top level holds back the notifications until Target is no longer in use. They
  // run as the lock is released, if their level is above the caller's.
  TplLock Lock(*this, TPL_HIGH_LEVEL);
  Signal(KeyOf(Handle), *Target);
  return EFI_SUCCESS;
}

void EventService::SignalGroup(const EFI_GUID &Group) {
  TplLock Lock(*this, TPL_HIGH_LEVEL);
  for (auto &[Key, Member] : Events) {
    if (Member.Group && *Member.Group == Group && (Member.Type & EVT_NOTIFY_SIGNAL) != 0) {
      Member.SignalCount = 1;
      Queue(Key, Member);
    }
  }
}

EFI_STATUS EventService::CloseEvent(EFI_EVENT Handle) {
  auto Found = Events.find(KeyOf(Handle));
  if (Found == Events.end()) {
    return EFI_INVALID_PARAMETER;
  }
  // A queued entry for a closed event is skipped when the queue reaches it.
  Events.erase(Found);
  // Observers run after the erase, so IsOpen already answers false for this handle.
  for (auto &Observer : CloseObservers) {
    Observer(Handle);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EventService::CheckEvent(EFI_EVENT Handle) {
  EventRecord *Target = Find(Handle);
  if (Target == nullptr || (Target->Type & EVT_NOTIFY_SIGNAL) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Target->SignalCount == 0 && (Target->Type & EVT_NOTIFY_WAIT) != 0) {
    // The wait notification is how a waitable event polls its source.
    TplLock Lock(*this, TPL_HIGH_LEVEL);
    Queue(KeyOf(Handle), *Target);
  }
  // Releasing the lock may have run the notification, which can signal the event or close it, so
  // the earlier pointer may dangle. If the caller's level held the notification back, the event
  // simply reads as not ready.
  Target = Find(Handle);
  if (Target != nullptr && Target->SignalCount != 0) {
    Target->SignalCount = 0;
    return EFI_SUCCESS;
  }
  return EFI_NOT_READY;
}

EFI_STATUS EventService::WaitForEvent(UINTN NumberOfEvents, EFI_EVENT *List, UINTN *Index) {
  if (NumberOfEvents == 0 || List == nullptr || Index == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Current != TPL_APPLICATION) {
    return EFI_UNSUPPORTED;
  }
  UINT64 IdleSince = Clock.Nanoseconds();
  for (;;) {
    for (UINTN Position = 0; Position < NumberOfEvents; Position++) {
      EFI_STATUS Status = CheckEvent(List[Position]);
      // An invalid event also ends the wait, with its error and its position.
      if (Status != EFI_NOT_READY) {
        *Index = Position;
        return Status;
      }
    }
    UINT64 Now = Clock.Nanoseconds();
    std::optional<UINT64> Due = NextTimerDue();
    // IdleSince is set once, so the limit counts from the start of the wait, but it applies only
    // while no timer is armed.
    if (!Due && Now - IdleSince >= IdleLimit) {
      return EFI_TIMEOUT;
    }
    // Jumps straight to the next timer: due at 5,000,000 with the clock at 2,000,000 advances
    // 3,000,000 ns. An overdue timer gives 0, raised to 1 so that time still moves.
    Clock.Advance(Due ? std::max<UINT64>(*Due - std::min(*Due, Now), 1) : IdleStep);
    CheckTimers();
  }
}

EFI_STATUS EventService::SetTimer(EFI_EVENT Handle, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  EventRecord *Target = Find(Handle);
  if (Target == nullptr || (Target->Type & EVT_TIMER) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 Delay = TriggerTime * NanosecondsPer100ns;
  switch (Type) {
  case TimerCancel:
    // Cancelling stops future firing only; a signal or queued notification from an earlier firing
    // remains.
    Target->TimerArmed = false;
    return EFI_SUCCESS;
  case TimerRelative:
    // A period of 0 makes CheckTimers disarm the timer when it fires.
    Target->TimerPeriod = 0;
    break;
  case TimerPeriodic:
    Target->TimerPeriod = Delay;
    break;
  default:
    return EFI_INVALID_PARAMETER;
  }
  Target->TimerDue = Clock.Nanoseconds() + Delay;
  Target->TimerArmed = true;
  return EFI_SUCCESS;
}

std::optional<UINT64> EventService::NextTimerDue() const {
  std::optional<UINT64> Next;
  for (const auto &[Key, Candidate] : Events) {
    if (Candidate.TimerArmed && (!Next || Candidate.TimerDue < *Next)) {
      Next = Candidate.TimerDue;
    }
  }
  return Next;
}

void EventService::CheckTimers() {
  TplLock Lock(*this, TPL_HIGH_LEVEL);
  UINT64 Now = Clock.Nanoseconds();
  // Fire in due order; a periodic timer fires once per advance at most, so a
  // zero period cannot spin.
  std::vector<std::pair<UINT64, std::uint64_t>> Due;
  for (const auto &[Key, Candidate] : Events) {
    if (Candidate.TimerArmed && Candidate.TimerDue <= Now) {
      Due.emplace_back(Candidate.TimerDue, Key);
    }
  }
  // Timers due at the same time are ordered by key.
  std::sort(Due.begin(), Due.end());
  for (const auto &[When, Key] : Due) {
    // The lock keeps notifications from running in this loop, so no collected key can have been
    // closed meanwhile.
    EventRecord &Timer = Events.at(Key);
    if (Timer.TimerPeriod == 0) {
      Timer.TimerArmed = false;
    } else {
      // Skips the periods that have passed and keeps the phase: due at 10 with period 10 and the
      // clock at 35 gives 3, so the next due time is 40.
      UINT64 Missed = (Now - Timer.TimerDue) / Timer.TimerPeriod + 1;
      Timer.TimerDue += Missed * Timer.TimerPeriod;
    }
    Signal(Key, Timer);
  }
}

EFI_TPL EventService::RaiseTPL(EFI_TPL NewTpl) {
  EFI_TPL Old = Current;
  // Lowering the level through RaiseTPL is a caller error; the level stays.
  if (NewTpl > Current && NewTpl <= TPL_HIGH_LEVEL) {
    Current = NewTpl;
  }
  return Old;
}

VOID EventService::RestoreTPL(EFI_TPL OldTpl) {
  // Raising the level through RestoreTPL is a caller error; it is ignored.
  if (OldTpl > Current) {
    return;
  }
  // The drain leaves Current at the level of the last notification it ran, so the final level is
  // set after it.
  DispatchAbove(OldTpl);
  Current = OldTpl;
}

void EventService::DispatchAbove(EFI_TPL Level) {
  for (EFI_TPL Tpl = TPL_HIGH_LEVEL; Tpl > Level && PendingCount != 0;) {
    if (Pending[Tpl].empty()) {
      Tpl--;
      continue;
    }
    std::uint64_t Key = Pending[Tpl].front();
    // The key leaves the queue before the call, so a nested drain inside the notification cannot
    // run it again.
    Pending[Tpl].pop_front();
    PendingCount--;
    EventRecord *Target = Find(FromKey<EFI_EVENT>(Key));
    if (Target == nullptr) {
      continue;
    }
    // Cleared before the call, along with the signal count below, so that a notification that
    // signals its own event queues it anew.
    Target->Queued = false;
    if ((Target->Type & EVT_NOTIFY_SIGNAL) != 0) {
      Target->SignalCount = 0;
    }
    EFI_EVENT_NOTIFY Notify = Target->Notify;
    VOID *Context = Target->Context;
    Current = Tpl;
    // The notification may create, signal or close events (itself included);
    // nothing of the event map is held across the call.
    Notify(FromKey<EFI_EVENT>(Key), Context);
    // A notification may have queued work at a higher level.
    Tpl = TPL_HIGH_LEVEL;
  }
}

} // namespace hostdxe

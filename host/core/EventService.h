// SPDX-License-Identifier: MIT
//
// Events and task priority levels, as a DXE core keeps them.
//
// Notification functions never run "from inside" the service that signals
// them: signalling queues the event at its notify level, and the queue is
// drained whenever the current level drops below a queued level (in
// RestoreTPL, and so at the end of every service that takes the event lock).
// The queue is drained highest level first and, within a level, in the order
// the events were queued. A firmware caller at TPL_APPLICATION therefore sees
// the notifications of a SignalEvent run before SignalEvent returns, while a
// caller inside a TPL_CALLBACK notification sees new TPL_CALLBACK
// notifications run after its own returns.
//
// Timer events run on the machine's virtual clock: CheckTimers fires every
// timer that has come due, in due order. The platform calls it whenever it
// lets time pass (Stall, WaitForEvent, the host's Advance).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "host/core/OpaqueKey.h"
#include "host/core/VirtualClock.h"
#include "uefi/Uefi.h"

namespace hostdxe {

#define EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE                                                     \
  EFI_GUID_VALUE(0x13FA7698, 0xC831, 0x49C7, 0x87, 0xEA, 0x8F, 0x43, 0xFC, 0xC2, 0x51, 0x96)

class EventService {
public:
  explicit EventService(VirtualClock &Clock);
  EventService(const EventService &) = delete;
  EventService &operator=(const EventService &) = delete;

  // EFI_SUCCESS; EFI_INVALID_PARAMETER for a NULL Event, an unknown or
  // contradictory Type, a notify type without a function or with a level
  // outside (TPL_APPLICATION, TPL_HIGH_LEVEL), or a group with the two
  // group-implying types.
  EFI_STATUS CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                         const VOID *NotifyContext, const EFI_GUID *EventGroup, EFI_EVENT *Event);
  // EFI_SUCCESS; EFI_INVALID_PARAMETER for an event that is not open.
  // Signalling a member of a group signals every member of the group.
  EFI_STATUS SignalEvent(EFI_EVENT Event);
  // EFI_SUCCESS; EFI_INVALID_PARAMETER for an event that is not open.
  EFI_STATUS CloseEvent(EFI_EVENT Event);
  // EFI_SUCCESS (signalled; the signal is consumed), EFI_NOT_READY,
  // EFI_INVALID_PARAMETER for an unknown event or an EVT_NOTIFY_SIGNAL event.
  EFI_STATUS CheckEvent(EFI_EVENT Event);
  // EFI_SUCCESS with *Index; EFI_INVALID_PARAMETER for bad arguments or a bad
  // event (*Index names it); EFI_UNSUPPORTED above TPL_APPLICATION;
  // EFI_TIMEOUT when nothing could ever signal one of the events (no timer is
  // pending and the idle limit of virtual time has passed).
  EFI_STATUS WaitForEvent(UINTN NumberOfEvents, EFI_EVENT *Events, UINTN *Index);
  // EFI_SUCCESS; EFI_INVALID_PARAMETER for an unknown event, an event
  // without EVT_TIMER or an unknown delay type. TriggerTime is in 100 ns.
  EFI_STATUS SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);

  EFI_TPL RaiseTPL(EFI_TPL NewTpl);
  VOID RestoreTPL(EFI_TPL OldTpl);
  EFI_TPL CurrentTpl() const { return Current; }
  // Sets the level back without running notifications (used while a boot is
  // being unwound, when no firmware may run any more).
  void DropTo(EFI_TPL OldTpl) { Current = OldTpl; }

  // Host API.
  bool IsOpen(EFI_EVENT Event) const;
  std::size_t OpenEventCount() const { return Events.size(); }
  // Signals every member of Group (as SignalEvent on one of them would).
  void SignalGroup(const EFI_GUID &Group);
  // Called with each event as it is closed (the handle database drops the
  // event's protocol-notify registrations).
  void OnClose(std::function<void(EFI_EVENT)> Observer) { CloseObservers.push_back(Observer); }
  // Fires the timers that are due by the clock.
  void CheckTimers();
  // The clock time at which the next armed timer is due, if any is armed.
  std::optional<UINT64> NextTimerDue() const;

private:
  struct EventRecord {
    UINT32 Type = 0;
    EFI_TPL NotifyTpl = 0;
    EFI_EVENT_NOTIFY Notify = nullptr;
    VOID *Context = nullptr;
    std::optional<EFI_GUID> Group;
    UINT32 SignalCount = 0;
    bool Queued = false;
    UINT64 TimerDue = 0;
    UINT64 TimerPeriod = 0;
    bool TimerArmed = false;
  };

  EventRecord *Find(EFI_EVENT Handle);
  void Signal(std::uint64_t Key, EventRecord &Target);
  void Queue(std::uint64_t Key, EventRecord &Target);
  void DispatchAbove(EFI_TPL Level);

  KeySource Keys{KeyKind::Event};
  std::map<std::uint64_t, EventRecord> Events;
  std::array<std::deque<std::uint64_t>, TPL_HIGH_LEVEL + 1> Pending;
  // Notifications queued at any level: RestoreTPL, called around every
  // boot service, looks at the levels only when there is one.
  std::size_t PendingCount = 0;
  EFI_TPL Current = TPL_APPLICATION;
  VirtualClock &Clock;
  std::vector<std::function<void(EFI_EVENT)>> CloseObservers;
};

// Takes the event lock (raises to TPL_NOTIFY, or stays above it) for a scope;
// queued notifications run when it is released. A notification may end the
// boot by throwing (a reset does), so the destructor may throw; while an
// exception is already unwinding it only drops the level.
class TplLock {
public:
  explicit TplLock(EventService &Events, EFI_TPL Level = TPL_NOTIFY)
      : Service(Events),
        Old(Events.RaiseTPL(Level > Events.CurrentTpl() ? Level : Events.CurrentTpl())),
        Exceptions(std::uncaught_exceptions()) {}
  ~TplLock() noexcept(false) {
    if (std::uncaught_exceptions() > Exceptions) {
      Service.DropTo(Old);
    } else {
      Service.RestoreTPL(Old);
    }
  }
  TplLock(const TplLock &) = delete;
  TplLock &operator=(const TplLock &) = delete;

private:
  EventService &Service;
  EFI_TPL Old;
  int Exceptions;
};

} // namespace hostdxe

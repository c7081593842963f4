// SPDX-License-Identifier: MIT
#include "host/devices/console/TextInput.h"

#include <stdexcept>

#include "host/core/Trace.h"

namespace hostdxe::console {

namespace {
// Plays a list of scripted keys as if they were typed on a UEFI keyboard. Keys wait in ToPress and
// move to Pressed when they are due; PressDue makes that move and is run by reads, by checks of
// the wait events and by the timer. Both read functions end in Next, which takes the oldest
// pressed key, logs it, lets PressDue start the next wait and then calls the matching key
// notifications. The simple and the extended protocol share the same queues, so a key read through
// one is gone for the other.
constexpr std::uint64_t NanosecondsPer100ns = 100;
} // namespace

TextInput::TextInput(EFI_BOOT_SERVICES *BootServices, std::string DeviceName,
                     std::vector<ScriptedKey> Keys, std::vector<ScriptedKey> Script)
    : Bs(BootServices), Device(std::move(DeviceName)) {
  // The event slots start as null and are filled by CreateEvent below, which lets the failure path
  // tell which events exist.
  Simple.Protocol = {Reset, ReadKeyStroke, nullptr};
  Simple.Owner = this;
  Extended.Protocol = {ResetEx,  ReadKeyStrokeEx,   nullptr,
                       SetState, RegisterKeyNotify, UnregisterKeyNotify};
  Extended.Owner = this;
  // The wait events poll the keyboard whenever they are checked, as a
  // keyboard driver's do.
  if (EFI_ERROR(Bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, PollKeys, this,
                                &Simple.Protocol.WaitForKey)) ||
      EFI_ERROR(Bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, PollKeys, this,
                                &Extended.Protocol.WaitForKeyEx)) ||
      EFI_ERROR(Bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, WaitOver, this,
                                &PressTimer))) {
    // A constructor that throws does not get its destructor run, so events already made are closed
    // here. The timer is created last, so if its creation fails there are only these two to close.
    for (EFI_EVENT Event : {Simple.Protocol.WaitForKey, Extended.Protocol.WaitForKeyEx}) {
      if (Event != nullptr) {
        Bs->CloseEvent(Event);
      }
    }
    throw std::runtime_error("keyboard: its events could not be created");
  }
  for (const ScriptedKey &Each : Keys) {
    // The index -1 keeps these keys from getting a "script_key" member in Record.
    ToPress.push_back({Each.Key, Each.DelayNanoseconds, -1});
  }
  int Index = 0;
  for (const ScriptedKey &Each : Script) {
    ToPress.push_back({Each.Key, Each.DelayNanoseconds, Index++});
  }
}

TextInput::~TextInput() {
  Bs->CloseEvent(Simple.Protocol.WaitForKey);
  Bs->CloseEvent(Extended.Protocol.WaitForKeyEx);
  Bs->CloseEvent(PressTimer);
}

void TextInput::PressDue() {
  // Stops at the first key that still has a wait, so order is kept: with waits 0, 0, 5 ms, 0, the
  // first two are pressed now and the last stays behind the third.
  while (!ToPress.empty() && ToPress.front().DelayNanoseconds == 0) {
    Pressed.push_back(ToPress.front());
    ToPress.pop_front();
  }
  // A wait starts once the person has seen the key before it taken.
  if (!ToPress.empty() && Pressed.empty() && !TimerArmed) {
    // UEFI timers count in units of 100 ns. A wait of 250 ns becomes 2 units, and one of 50 ns
    // would round down to 0, so it is raised to 1.
    const std::uint64_t Delay = ToPress.front().DelayNanoseconds / NanosecondsPer100ns;
    // If the timer cannot be set, TimerArmed stays false and the next call of PressDue tries
    // again.
    if (!EFI_ERROR(Bs->SetTimer(PressTimer, TimerRelative, Delay == 0 ? 1 : Delay))) {
      TimerArmed = true;
    }
  }
}

VOID EFIAPI TextInput::WaitOver(EFI_EVENT, VOID *Context) {
  auto *Input = static_cast<TextInput *>(Context);
  // Cleared before PressDue runs, which would otherwise never arm the timer for a later key.
  Input->TimerArmed = false;
  // The front key is the one the timer was set for, because a key with a wait left cannot leave
  // the queue. With its wait at zero, PressDue presses it together with the keys directly behind
  // it that have none.
  if (!Input->ToPress.empty()) {
    Input->ToPress.front().DelayNanoseconds = 0;
  }
  Input->PressDue();
}

VOID EFIAPI TextInput::PollKeys(EFI_EVENT Event, VOID *Context) {
  auto *Input = static_cast<TextInput *>(Context);
  Input->PressDue();
  // Event is whichever of the two wait events is being checked. With no key pressed it is left
  // unsignalled, so the caller goes on waiting.
  if (!Input->Pressed.empty()) {
    Input->Bs->SignalEvent(Event);
  }
}

void TextInput::Record(const TypedKey &Read) {
  Trace *Log = Trace::Active();
  if (Log == nullptr || !Log->Wants(TraceKind::Console)) {
    return;
  }
  nlohmann::json Data = {{"device", Device}, {"op", "key"}, {"key", KeyName(Read.Value)}};
  // Index 0 is a valid script position, so the test must let it through.
  if (Read.ScriptIndex >= 0) {
    Data["script_key"] = Read.ScriptIndex;
  }
  Log->Record(TraceKind::Console, std::move(Data));
}

EFI_STATUS TextInput::Next(EFI_INPUT_KEY *Key) {
  // A program that only polls and never waits on an event still gets its keys, because each read
  // presses what is due first.
  PressDue();
  if (Pressed.empty()) {
    return EFI_NOT_READY;
  }
  // Copied, since pop_front destroys the element while its value is still needed for the trace.
  const TypedKey Read = Pressed.front();
  Pressed.pop_front();
  *Key = Read.Value;
  try {
    Record(Read);
  } catch (...) {
    // The key is delivered whether or not the trace could keep it.
  }
  // Taking this key may have emptied Pressed, which is the condition for starting the wait of the
  // next one, so that wait counts from this read.
  PressDue();
  // A key counts as typed when it is read: the functions registered for it
  // run then, as a keyboard driver calls them for each keystroke.
  EFI_KEY_DATA Data{*Key, {EFI_SHIFT_STATE_VALID, Toggles}};
  for (const auto &Notify : Notifies) {
    // Only the scan code and the character are compared; shift and toggle states play no part in
    // the match.
    if (Notify->Key.ScanCode == Key->ScanCode && Notify->Key.UnicodeChar == Key->UnicodeChar) {
      Notify->Function(&Data);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextInput::Reset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN) {
  // A reset keeps the scripted keys: they stand for keys typed after it.
  return This == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextInput::ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This,
                                           EFI_INPUT_KEY *Key) {
  if (This == nullptr || Key == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The cast relies on Protocol being the first member of SimpleShim.
  return reinterpret_cast<SimpleShim *>(This)->Owner->Next(Key);
}

EFI_STATUS EFIAPI TextInput::ResetEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, BOOLEAN) {
  return This == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextInput::ReadKeyStrokeEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                             EFI_KEY_DATA *KeyData) {
  if (This == nullptr || KeyData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  TextInput *Owner = reinterpret_cast<ExtendedShim *>(This)->Owner;
  // Filled in before the read, so the caller gets the toggle state even when Next answers
  // EFI_NOT_READY.
  KeyData->KeyState = {EFI_SHIFT_STATE_VALID, Owner->Toggles};
  return Owner->Next(&KeyData->Key);
}

EFI_STATUS EFIAPI TextInput::SetState(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                      EFI_KEY_TOGGLE_STATE *KeyToggleState) {
  if (This == nullptr || KeyToggleState == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Without the valid bit the value is refused and the old toggles stay in force.
  if ((*KeyToggleState & EFI_TOGGLE_STATE_VALID) == 0) {
    return EFI_UNSUPPORTED;
  }
  TextInput *Owner = reinterpret_cast<ExtendedShim *>(This)->Owner;
  // Later extended reads and key notifications report this value.
  Owner->Toggles = *KeyToggleState;
  if (Trace *Log = Trace::Active()) {
    Log->Record(
        TraceKind::Note,
        {{"what", "key toggle state set"}, {"device", Owner->Device}, {"state", *KeyToggleState}});
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextInput::RegisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                               EFI_KEY_DATA *KeyData,
                                               EFI_KEY_NOTIFY_FUNCTION Function,
                                               VOID **NotifyHandle) {
  if (This == nullptr || KeyData == nullptr || Function == nullptr || NotifyHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  TextInput *Owner = reinterpret_cast<ExtendedShim *>(This)->Owner;
  try {
    // Each registration is its own heap object because its address serves as the handle. It stays
    // the same when the vector grows or other entries are erased.
    Owner->Notifies.push_back(std::make_unique<KeyNotify>(KeyNotify{KeyData->Key, Function}));
  } catch (...) {
    return EFI_OUT_OF_RESOURCES;
  }
  *NotifyHandle = Owner->Notifies.back().get();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextInput::UnregisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                                 VOID *NotifyHandle) {
  if (This == nullptr || NotifyHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto &Notifies = reinterpret_cast<ExtendedShim *>(This)->Owner->Notifies;
  for (auto It = Notifies.begin(); It != Notifies.end(); ++It) {
    // The handle is compared but never dereferenced, so an unknown one, or one already
    // unregistered, ends in EFI_INVALID_PARAMETER.
    if (It->get() == NotifyHandle) {
      Notifies.erase(It);
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

} // namespace hostdxe::console

// SPDX-License-Identifier: MIT
#include "host/devices/console/TextInput.h"

#include <stdexcept>

#include "host/core/Trace.h"

namespace hostdxe::console {

namespace {
// The escape character in a key script stands for the Esc key; every other
// character is delivered as typed.
constexpr char16_t EscapeCharacter = 0x1B;
} // namespace

// Both protocols share this object's key queue, toggle state and notify list, so a key read
// through one is gone from the other.
TextInput::TextInput(EFI_BOOT_SERVICES *BootServices, std::u16string_view Keys) : Bs(BootServices) {
  Simple.Protocol = {Reset, ReadKeyStroke, nullptr};
  Simple.Owner = this;
  Extended.Protocol = {ResetEx,  ReadKeyStrokeEx,   nullptr,
                       SetState, RegisterKeyNotify, UnregisterKeyNotify};
  Extended.Owner = this;
  // The create calls fill in the wait events. With type 0 they have no notify function and become
  // signaled only through SignalEvent.
  if (EFI_ERROR(Bs->CreateEvent(0, TPL_NOTIFY, nullptr, nullptr, &Simple.Protocol.WaitForKey)) ||
      EFI_ERROR(
          Bs->CreateEvent(0, TPL_NOTIFY, nullptr, nullptr, &Extended.Protocol.WaitForKeyEx))) {
    // The first event may exist when the second fails. It must be closed here, because a
    // constructor that throws does not get its destructor run.
    if (Simple.Protocol.WaitForKey != nullptr) {
      Bs->CloseEvent(Simple.Protocol.WaitForKey);
    }
    throw std::runtime_error("keyboard: the wait-for-key events could not be created");
  }
  for (char16_t Char : Keys) {
    // Esc has a scan code and no character, while other characters have a character and no scan
    // code. The script "a" followed by 0x1B queues {SCAN_NULL, 'a'} and then {SCAN_ESC,
    // CHAR_NULL}.
    Pending.push_back(Char == EscapeCharacter ? EFI_INPUT_KEY{SCAN_ESC, CHAR_NULL}
                                              : EFI_INPUT_KEY{SCAN_NULL, Char});
  }
  SignalWhenPending();
}

TextInput::~TextInput() {
  Bs->CloseEvent(Simple.Protocol.WaitForKey);
  Bs->CloseEvent(Extended.Protocol.WaitForKeyEx);
}

void TextInput::Press(EFI_INPUT_KEY Key) {
  Pending.push_back(Key);
  SignalWhenPending();
}

// Waiting on an event clears its signal, so it must be signaled again while keys remain. With "ab"
// queued, the first wait uses up the signal; reading 'a' signals again for 'b', and reading 'b'
// does not.
void TextInput::SignalWhenPending() {
  if (!Pending.empty()) {
    Bs->SignalEvent(Simple.Protocol.WaitForKey);
    Bs->SignalEvent(Extended.Protocol.WaitForKeyEx);
  }
}

// With no key queued, Key stays untouched and no notify function runs.
EFI_STATUS TextInput::Next(EFI_INPUT_KEY *Key) {
  if (Pending.empty()) {
    return EFI_NOT_READY;
  }
  *Key = Pending.front();
  Pending.pop_front();
  SignalWhenPending();
  // A scripted key counts as typed when it is read: the functions registered
  // for it run then, as a keyboard driver calls them for each keystroke.
  EFI_KEY_DATA Data{*Key, {EFI_SHIFT_STATE_VALID, Toggles}};
  // Only the scan code and character are compared; the shift and toggle state play no part in the
  // match. The functions run inside the read call, before the reader gets its key back.
  for (const auto &Notify : Notifies) {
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
  return reinterpret_cast<SimpleShim *>(This)->Owner->Next(Key);
}

// Like Reset, this keeps the queued keys, and it leaves the toggle state as it was.
EFI_STATUS EFIAPI TextInput::ResetEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, BOOLEAN) {
  return This == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextInput::ReadKeyStrokeEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                             EFI_KEY_DATA *KeyData) {
  if (This == nullptr || KeyData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  TextInput *Owner = reinterpret_cast<ExtendedShim *>(This)->Owner;
  // The state is filled in before the queue is checked, so a caller that gets not-ready can still
  // read the current toggles.
  KeyData->KeyState = {EFI_SHIFT_STATE_VALID, Owner->Toggles};
  return Owner->Next(&KeyData->Key);
}

EFI_STATUS EFIAPI TextInput::SetState(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                      EFI_KEY_TOGGLE_STATE *KeyToggleState) {
  if (This == nullptr || KeyToggleState == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Without the valid bit the request is refused and the earlier state stays.
  if ((*KeyToggleState & EFI_TOGGLE_STATE_VALID) == 0) {
    return EFI_UNSUPPORTED;
  }
  // The value is stored whole, valid bit included, and is reported that way with later keys: valid
  // plus Caps Lock is 0x80 | 0x04 = 0x84.
  reinterpret_cast<ExtendedShim *>(This)->Owner->Toggles = *KeyToggleState;
  if (Trace *Log = Trace::Active()) {
    Log->Record(TraceKind::Note, {{"what", "key toggle state set"}, {"state", *KeyToggleState}});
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
    // Each registration has its own heap object, so its address, which serves as the handle, stays
    // the same when the vector grows. Registering one key twice gives two handles, and both
    // functions run.
    Owner->Notifies.push_back(std::make_unique<KeyNotify>(KeyNotify{KeyData->Key, Function}));
  } catch (...) {
    return EFI_OUT_OF_RESOURCES;
  }
  *NotifyHandle = Owner->Notifies.back().get();
  return EFI_SUCCESS;
}

// The handle is only compared with the stored addresses and not dereferenced, so an unknown or
// already removed one gives an invalid parameter.
EFI_STATUS EFIAPI TextInput::UnregisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                                 VOID *NotifyHandle) {
  if (This == nullptr || NotifyHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto &Notifies = reinterpret_cast<ExtendedShim *>(This)->Owner->Notifies;
  for (auto It = Notifies.begin(); It != Notifies.end(); ++It) {
    if (It->get() == NotifyHandle) {
      Notifies.erase(It);
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

} // namespace hostdxe::console

// SPDX-License-Identifier: MIT
//
// Simple text input (and its extended form) of a keyboard that types a key
// script (KeyScript.h): keys without a wait are pressed as soon as a
// program first reads or waits for the keyboard; a key with a wait is
// pressed that long (on the machine's clock, by a timer) after the key
// before it was read. ReadKeyStroke takes the keys in order, then answers
// EFI_NOT_READY; WaitForKey is signalled while a key is pressed and not yet
// read. Each key read is a console record ("op": "key") naming the device
// and the key, with "script_key" (its place in the script) when the key
// came from the run's key script rather than the machine's own keys.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host/devices/console/KeyScript.h"
#include "uefi/BootServices.h"
#include "uefi/Protocol/SimpleTextIo.h"
#include "uefi/Status.h"

namespace hostdxe::console {

class TextInput {
public:
  // Keys come first, then Script, whose keys are counted from 0 in the
  // records. Throws std::runtime_error when the events cannot be created.
  TextInput(EFI_BOOT_SERVICES *BootServices, std::string DeviceName, std::vector<ScriptedKey> Keys,
            std::vector<ScriptedKey> Script = {});
  ~TextInput();
  TextInput(const TextInput &) = delete;
  TextInput &operator=(const TextInput &) = delete;

  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Protocol() { return &Simple.Protocol; }
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *ProtocolEx() { return &Extended.Protocol; }

private:
  struct SimpleShim {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL Protocol;
    TextInput *Owner;
  };
  struct ExtendedShim {
    EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL Protocol;
    TextInput *Owner;
  };
  struct TypedKey {
    EFI_INPUT_KEY Value;
    std::uint64_t DelayNanoseconds;
    int ScriptIndex; // -1 for the machine's own keys
  };
  EFI_STATUS Next(EFI_INPUT_KEY *Key);
  // Presses the keys that are due: those without a wait, and arms the
  // timer for the first one with a wait once every pressed key is read.
  void PressDue();
  void Record(const TypedKey &Read);
  static VOID EFIAPI PollKeys(EFI_EVENT Event, VOID *Context);
  static VOID EFIAPI WaitOver(EFI_EVENT Event, VOID *Context);

  static EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN Extended);
  static EFI_STATUS EFIAPI ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key);
  static EFI_STATUS EFIAPI ResetEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, BOOLEAN Extended);
  static EFI_STATUS EFIAPI ReadKeyStrokeEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                           EFI_KEY_DATA *KeyData);
  static EFI_STATUS EFIAPI SetState(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                    EFI_KEY_TOGGLE_STATE *KeyToggleState);
  static EFI_STATUS EFIAPI RegisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                             EFI_KEY_DATA *KeyData,
                                             EFI_KEY_NOTIFY_FUNCTION Function, VOID **NotifyHandle);
  static EFI_STATUS EFIAPI UnregisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                               VOID *NotifyHandle);

  struct KeyNotify {
    EFI_INPUT_KEY Key;
    EFI_KEY_NOTIFY_FUNCTION Function;
  };

  EFI_BOOT_SERVICES *Bs;
  std::string Device;
  std::vector<std::unique_ptr<KeyNotify>> Notifies;
  std::deque<TypedKey> ToPress;
  std::deque<TypedKey> Pressed;
  bool TimerArmed = false;
  EFI_EVENT PressTimer = nullptr;
  EFI_KEY_TOGGLE_STATE Toggles = EFI_TOGGLE_STATE_VALID;
  SimpleShim Simple{};
  ExtendedShim Extended{};
};

} // namespace hostdxe::console

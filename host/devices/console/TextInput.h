// SPDX-License-Identifier: MIT
//
// Simple text input (and its extended form) of a keyboard: the keys of the
// machine description are delivered one per ReadKeyStroke, then
// EFI_NOT_READY. WaitForKey is signalled while a key is pending; the
// escape character in the script stands for the Esc key.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "uefi/BootServices.h"
#include "uefi/Protocol/SimpleTextIo.h"
#include "uefi/Status.h"

namespace hostdxe::console {

class TextInput {
public:
  // Throws std::runtime_error when the wait events cannot be created.
  TextInput(EFI_BOOT_SERVICES *BootServices, std::u16string_view Keys);
  ~TextInput();
  TextInput(const TextInput &) = delete;
  TextInput &operator=(const TextInput &) = delete;

  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Protocol() { return &Simple.Protocol; }
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *ProtocolEx() { return &Extended.Protocol; }
  void Press(EFI_INPUT_KEY Key);

private:
  struct SimpleShim {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL Protocol;
    TextInput *Owner;
  };
  struct ExtendedShim {
    EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL Protocol;
    TextInput *Owner;
  };
  EFI_STATUS Next(EFI_INPUT_KEY *Key);
  void SignalWhenPending();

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
  std::vector<std::unique_ptr<KeyNotify>> Notifies;
  std::deque<EFI_INPUT_KEY> Pending;
  EFI_KEY_TOGGLE_STATE Toggles = EFI_TOGGLE_STATE_VALID;
  SimpleShim Simple{};
  ExtendedShim Extended{};
};

} // namespace hostdxe::console

// SPDX-License-Identifier: MIT
//
// A text input that reads from every text input behind it, as the console
// splitter's ConIn does: a key comes from the first device, in the order
// they were added, that has one; WaitForKey (and WaitForKeyEx) is signalled
// while any device has a key; toggle states and key notifications go to
// every device with the extended protocol. A device with only simple text
// input answers ReadKeyStrokeEx with its key and no shift or toggle state.
#pragma once

#include <memory>
#include <vector>

#include "uefi/BootServices.h"
#include "uefi/Protocol/SimpleTextIo.h"
#include "uefi/Status.h"

namespace hostdxe::console {

class SplitTextInput {
public:
  // Throws std::runtime_error when the wait events cannot be created.
  explicit SplitTextInput(EFI_BOOT_SERVICES *BootServices);
  ~SplitTextInput();
  SplitTextInput(const SplitTextInput &) = delete;
  SplitTextInput &operator=(const SplitTextInput &) = delete;

  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Protocol() { return &Simple.Protocol; }
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *ProtocolEx() { return &Extended.Protocol; }
  // Extended may be null. Key notifications registered before a device is
  // added are registered with it too.
  void Add(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Device, EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Extended);
  void Remove(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Device);

private:
  struct SimpleShim {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL Protocol;
    SplitTextInput *Owner;
  };
  struct ExtendedShim {
    EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL Protocol;
    SplitTextInput *Owner;
  };
  struct Device {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Simple;
    EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Extended;
  };
  // One RegisterKeyNotify of a program: the key, its function, and the
  // handle each device gave for it.
  struct KeyNotify {
    EFI_KEY_DATA Key;
    EFI_KEY_NOTIFY_FUNCTION Function;
    std::vector<std::pair<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *, VOID *>> Registered;
  };
  bool AnyKeyPending();
  static VOID EFIAPI PollDevices(EFI_EVENT Event, VOID *Context);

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

  EFI_BOOT_SERVICES *Bs;
  std::vector<Device> Devices;
  std::vector<std::unique_ptr<KeyNotify>> Notifies;
  SimpleShim Simple{};
  ExtendedShim Extended{};
};

} // namespace hostdxe::console

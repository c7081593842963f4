// SPDX-License-Identifier: MIT
#include "host/devices/console/SplitTextInput.h"

#include <algorithm>
#include <stdexcept>

namespace hostdxe::console {

// Makes several keyboards look like one, through a simple and an extended input protocol that
// share one device list. Add and Remove keep that list; reads ask the devices in the order they
// were added, and resets go to all of them. Each protocol sits in a shim with a pointer to its
// owner, by which the static functions get from This back to the object. Key notifications are
// recorded here and registered with the devices themselves, so a device added later gets the
// earlier ones too.
SplitTextInput::SplitTextInput(EFI_BOOT_SERVICES *BootServices) : Bs(BootServices) {
  // The wait event starts as null and CreateEvent fills it in. The cleanup below relies on that to
  // tell whether the first event was made before the failure.
  Simple.Protocol = {Reset, ReadKeyStroke, nullptr};
  Simple.Owner = this;
  Extended.Protocol = {ResetEx,  ReadKeyStrokeEx,   nullptr,
                       SetState, RegisterKeyNotify, UnregisterKeyNotify};
  Extended.Owner = this;
  // Waiting on either event polls the devices, as a keyboard's wait event
  // polls its controller. The poll runs at TPL_CALLBACK, below the devices'
  // own wait notifications (TPL_NOTIFY), so that checking a device's event
  // from inside it runs the device's poll at once.
  if (EFI_ERROR(Bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_CALLBACK, PollDevices, this,
                                &Simple.Protocol.WaitForKey)) ||
      EFI_ERROR(Bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_CALLBACK, PollDevices, this,
                                &Extended.Protocol.WaitForKeyEx))) {
    if (Simple.Protocol.WaitForKey != nullptr) {
      Bs->CloseEvent(Simple.Protocol.WaitForKey);
    }
    throw std::runtime_error("console input: the wait-for-key events could not be created");
  }
}

SplitTextInput::~SplitTextInput() {
  Bs->CloseEvent(Simple.Protocol.WaitForKey);
  Bs->CloseEvent(Extended.Protocol.WaitForKeyEx);
}

void SplitTextInput::Add(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Input,
                         EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InputEx) {
  // A device is known by its simple protocol; adding it twice would register the notifications
  // twice.
  if (Input == nullptr || std::any_of(Devices.begin(), Devices.end(), [Input](const Device &Each) {
        return Each.Simple == Input;
      })) {
    return;
  }
  Devices.push_back({Input, InputEx});
  if (InputEx == nullptr) {
    return;
  }
  for (const auto &Notify : Notifies) {
    VOID *Handle = nullptr;
    // The handle belongs to this device alone and is kept beside it for UnregisterKeyNotify. A
    // device that refuses is left out, and the notification stays valid for the others.
    if (!EFI_ERROR(InputEx->RegisterKeyNotify(InputEx, &Notify->Key, Notify->Function, &Handle))) {
      Notify->Registered.emplace_back(InputEx, Handle);
    }
  }
}

void SplitTextInput::Remove(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Input) {
  for (auto It = Devices.begin(); It != Devices.end(); ++It) {
    if (It->Simple != Input) {
      continue;
    }
    // Forgets the device's handles along with it, so that a later UnregisterKeyNotify does not
    // call an interface that is no longer in the list. For a device without the extended protocol
    // nothing matches, as null is never recorded.
    for (const auto &Notify : Notifies) {
      std::erase_if(Notify->Registered,
                    [Gone = It->Extended](const auto &Entry) { return Entry.first == Gone; });
    }
    Devices.erase(It);
    return;
  }
}

bool SplitTextInput::AnyKeyPending() {
  return std::any_of(Devices.begin(), Devices.end(), [this](const Device &Each) {
    // Checking the event makes the device look for a key; none is read here. The search stops at
    // the first device that has one.
    return Bs->CheckEvent(Each.Simple->WaitForKey) == EFI_SUCCESS;
  });
}

// Serves both wait events: Event is the one being waited on, and only that one is signalled.
VOID EFIAPI SplitTextInput::PollDevices(EFI_EVENT Event, VOID *Context) {
  auto *Console = static_cast<SplitTextInput *>(Context);
  if (Console->AnyKeyPending()) {
    Console->Bs->SignalEvent(Event);
  }
}

EFI_STATUS EFIAPI SplitTextInput::Reset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN Extended) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Result = EFI_SUCCESS;
  for (const Device &Each : reinterpret_cast<SimpleShim *>(This)->Owner->Devices) {
    // A failure does not stop the loop, so the remaining devices are reset as well. Whatever the
    // device's error was, the caller sees EFI_DEVICE_ERROR; with no devices the reset succeeds.
    if (EFI_STATUS Status = Each.Simple->Reset(Each.Simple, Extended); EFI_ERROR(Status)) {
      Result = EFI_DEVICE_ERROR;
    }
  }
  return Result;
}

EFI_STATUS EFIAPI SplitTextInput::ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This,
                                                EFI_INPUT_KEY *Key) {
  if (This == nullptr || Key == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (const Device &Each : reinterpret_cast<SimpleShim *>(This)->Owner->Devices) {
    // Any status but success counts as no key, so a failing keyboard does not block those after
    // it. If the first has none and the second has y, the caller gets y.
    if (Each.Simple->ReadKeyStroke(Each.Simple, Key) == EFI_SUCCESS) {
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_READY;
}

EFI_STATUS EFIAPI SplitTextInput::ResetEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                          BOOLEAN Extended) {
  // Goes through the simple protocol's Reset, so both protocols reset the same devices and report
  // errors alike.
  return This == nullptr
             ? EFI_INVALID_PARAMETER
             : Reset(&reinterpret_cast<ExtendedShim *>(This)->Owner->Simple.Protocol, Extended);
}

EFI_STATUS EFIAPI SplitTextInput::ReadKeyStrokeEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                                  EFI_KEY_DATA *KeyData) {
  if (This == nullptr || KeyData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (const Device &Each : reinterpret_cast<ExtendedShim *>(This)->Owner->Devices) {
    // A device with the extended protocol is read through that alone, which keeps its shift and
    // toggle state.
    if (Each.Extended != nullptr) {
      if (Each.Extended->ReadKeyStrokeEx(Each.Extended, KeyData) == EFI_SUCCESS) {
        return EFI_SUCCESS;
      }
    } else if (Each.Simple->ReadKeyStroke(Each.Simple, &KeyData->Key) == EFI_SUCCESS) {
      // The simple protocol reports no shift or toggle state. Zero leaves the valid bits clear,
      // and the caller's old contents do not show through.
      KeyData->KeyState = {0, 0};
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_READY;
}

EFI_STATUS EFIAPI SplitTextInput::SetState(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                           EFI_KEY_TOGGLE_STATE *KeyToggleState) {
  if (This == nullptr || KeyToggleState == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if ((*KeyToggleState & EFI_TOGGLE_STATE_VALID) == 0) {
    return EFI_UNSUPPORTED;
  }
  for (const Device &Each : reinterpret_cast<ExtendedShim *>(This)->Owner->Devices) {
    // Devices with only the simple protocol have no toggle state to set and are passed over; they
    // do not make the call fail.
    if (Each.Extended != nullptr) {
      Each.Extended->SetState(Each.Extended, KeyToggleState);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SplitTextInput::RegisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                                    EFI_KEY_DATA *KeyData,
                                                    EFI_KEY_NOTIFY_FUNCTION Function,
                                                    VOID **NotifyHandle) {
  if (This == nullptr || KeyData == nullptr || Function == nullptr || NotifyHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  SplitTextInput *Console = reinterpret_cast<ExtendedShim *>(This)->Owner;
  try {
    // Allocated on its own because its address becomes the caller's handle, which must stay the
    // same while the list of notifications grows.
    auto Notify = std::make_unique<KeyNotify>(KeyNotify{*KeyData, Function, {}});
    for (const Device &Each : Console->Devices) {
      VOID *Handle = nullptr;
      // Each device gets the caller's function directly, so key presses are not relayed through
      // this object. With no devices the call still succeeds, and Add registers the notification
      // once one arrives.
      if (Each.Extended != nullptr &&
          !EFI_ERROR(Each.Extended->RegisterKeyNotify(Each.Extended, KeyData, Function, &Handle))) {
        Notify->Registered.emplace_back(Each.Extended, Handle);
      }
    }
    *NotifyHandle = Notify.get();
    Console->Notifies.push_back(std::move(Notify));
  } catch (...) {
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SplitTextInput::UnregisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                                      VOID *NotifyHandle) {
  if (This == nullptr || NotifyHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto &Notifies = reinterpret_cast<ExtendedShim *>(This)->Owner->Notifies;
  for (auto It = Notifies.begin(); It != Notifies.end(); ++It) {
    // The handle is only compared, not followed, so an unknown one ends in EFI_INVALID_PARAMETER.
    if (It->get() != NotifyHandle) {
      continue;
    }
    // Comes before the erase, which destroys the record holding the devices' handles.
    for (const auto &[Device, Handle] : (*It)->Registered) {
      Device->UnregisterKeyNotify(Device, Handle);
    }
    Notifies.erase(It);
    return EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}

} // namespace hostdxe::console

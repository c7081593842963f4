// SPDX-License-Identifier: MIT
//
// Names of controllers as their drivers give them through the component
// name protocols, used to name boot devices.
#pragma once

#include "uefi/Uefi.h"

// Asks the drivers that manage Controller for its name: with Child NULL the
// drivers that opened one of its protocols by driver, otherwise the drivers
// that opened one by child controller for Child. Each is asked through
// EFI_COMPONENT_NAME2_PROTOCOL in "en-US", then "en", then through
// EFI_COMPONENT_NAME_PROTOCOL in "eng". Disk I/O openings are skipped.
// *Name belongs to the driver that answered; the caller does not free it.
//   EFI_SUCCESS    *Name is set; *ChildMatched is TRUE when the name came
//                  through a by-child opening for Child.
//   EFI_NOT_FOUND  no driver named the controller.
//   other          ProtocolsPerHandle's status.
EFI_STATUS GetControllerNameByDriver(IN EFI_HANDLE Controller, IN EFI_HANDLE Child OPTIONAL,
                                     OUT CHAR16 **Name, OUT BOOLEAN *ChildMatched);

// The name of Handle: from the drivers that manage it, or else from the
// first parent up its device path whose driver names Handle as its child
// (the path is shortened one node at a time and each shorter path located).
//   EFI_SUCCESS           *Name is set (owned by the driver that answered).
//   EFI_NOT_FOUND         nobody names Handle, or its device path is
//                         missing or malformed.
//   EFI_OUT_OF_RESOURCES  the device path could not be copied.
EFI_STATUS GetDeviceName(IN EFI_HANDLE Handle, OUT CHAR16 **Name);

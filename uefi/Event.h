// SPDX-License-Identifier: MIT
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"

// Supplies the event type bits, task priority levels, timer modes and event group GUIDs that a
// driver passes to the boot services when it creates, arms or groups events.
#define EVT_TIMER                         0x80000000U
#define EVT_RUNTIME                       0x40000000U
#define EVT_NOTIFY_WAIT                   0x00000100U
#define EVT_NOTIFY_SIGNAL                 0x00000200U
// Not a single bit: it contains EVT_NOTIFY_SIGNAL (0x200) plus 1. Compare the whole value, since a
// mask test for EVT_NOTIFY_SIGNAL matches this type too.
#define EVT_SIGNAL_EXIT_BOOT_SERVICES     0x00000201U
#define EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE 0x60000202U

// A higher number preempts a lower one. The gaps leave room for levels in between, so compare
// levels by order.
#define TPL_APPLICATION 4
#define TPL_CALLBACK    8
#define TPL_NOTIFY      16
#define TPL_HIGH_LEVEL  31

typedef VOID(EFIAPI *EFI_EVENT_NOTIFY)(IN EFI_EVENT Event, IN VOID *Context);

// TimerPeriodic rearms itself after each expiry, while TimerRelative fires once.
enum EFI_TIMER_DELAY : UINT32 {
  TimerCancel = 0,
  TimerPeriodic = 1,
  TimerRelative = 2,
};

// Event groups signalled by the boot flow and the DXE core.
#define EFI_EVENT_GROUP_READY_TO_BOOT                                                              \
  EFI_GUID_VALUE(0x7CE88FB3, 0x4BD7, 0x4679, 0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B)
#define EFI_END_OF_DXE_EVENT_GROUP_GUID                                                            \
  EFI_GUID_VALUE(0x02CE967A, 0xDD7E, 0x4FFC, 0x9E, 0xE7, 0x81, 0x0C, 0xF0, 0x47, 0x08, 0x80)
#define EFI_EVENT_LEGACY_BOOT_GUID                                                                 \
  EFI_GUID_VALUE(0x2A571201, 0x4966, 0x47F6, 0x8B, 0x86, 0xF3, 0x1E, 0x41, 0xF3, 0x2F, 0x10)
#define EFI_EVENT_GROUP_EXIT_BOOT_SERVICES                                                         \
  EFI_GUID_VALUE(0x27ABF055, 0xB1B8, 0x4C26, 0x80, 0x48, 0x74, 0x8F, 0x37, 0xBA, 0xA2, 0xDF)

// SPDX-License-Identifier: MIT
//
// Busy-wait delays on the ACPI power-management timer: a 24-bit counter at
// 3,579,545 Hz read as a 32-bit input from I/O port 0x1808.
#pragma once

#include "uefi/Uefi.h"

#define PM_TIMER_PORT      0x1808U
#define PM_TIMER_FREQUENCY 3579545U

// Waits until the timer has advanced by Ticks.
VOID PmTimerWait(IN UINT64 Ticks);

// Waits Microseconds (Microseconds * 3,579,545 / 1,000,000 timer ticks) and
// returns Microseconds.
UINTN MicroDelay(IN UINTN Microseconds);

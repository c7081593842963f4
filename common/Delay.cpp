// SPDX-License-Identifier: MIT
//
// The timer wraps every 2^24 ticks, so a wait is split into chunks of at
// most 2^22 ticks. Within a chunk the remaining distance Target - Now is
// computed modulo 2^24: it stays in [0, 2^22) while the timer is short of the
// target and turns "negative" (bit 23 set) once the target is reached,
// whichever side of the wrap the two values lie. That leaves 2^23 ticks of
// slack for reads that come late.
#include "common/Delay.h"

#include "common/HardwareAccess.h"

#define PM_TIMER_CHUNK    (1U << 22)
#define PM_TIMER_SIGN_BIT (1U << 23)

static VOID PmTimerWaitChunk(UINT32 Ticks) {
  if (Ticks == 0) {
    return;
  }
  // The last tick to wait for lies Ticks - 1 after the start; the wait ends
  // at the first read at or past Start + Ticks.
  UINT32 Last = IoRead32(PM_TIMER_PORT) + Ticks - 1;
  while (((Last - IoRead32(PM_TIMER_PORT)) & PM_TIMER_SIGN_BIT) == 0) {
    CpuPause();
  }
}

VOID PmTimerWait(IN UINT64 Ticks) {
  PmTimerWaitChunk((UINT32)(Ticks % PM_TIMER_CHUNK));
  for (UINT64 Chunks = Ticks / PM_TIMER_CHUNK; Chunks > 0; Chunks--) {
    PmTimerWaitChunk(PM_TIMER_CHUNK);
  }
}

UINTN MicroDelay(IN UINTN Microseconds) {
  // Whole seconds and the rest apart: the same result as
  // Microseconds * 3,579,545 / 1,000,000 without overflowing 64 bits.
  UINT64 Seconds = Microseconds / 1000000U;
  UINT64 Rest = Microseconds % 1000000U;
  PmTimerWait(Seconds * PM_TIMER_FREQUENCY + Rest * PM_TIMER_FREQUENCY / 1000000U);
  return Microseconds;
}

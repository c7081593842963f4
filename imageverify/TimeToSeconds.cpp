// SPDX-License-Identifier: MIT
#include "imageverify/SignatureDatabase.h"

// Turns a calendar time into seconds since 1970 by adding up whole days, first by year and then by
// month, before the time of day.
#define SECONDS_PER_DAY 86400ULL

static BOOLEAN IsLeapYear(IN UINT64 Year) {
  return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
}

EFI_STATUS TimeToSeconds(IN const EFI_TIME *Time, OUT UINT64 *Seconds) {
  static const UINT16 DaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  *Seconds = 0;
  if (Time->Year < 1970 || Time->Month < 1 || Time->Month > 12 || Time->Day < 1 || Time->Day > 31 ||
      Time->Hour > 23 || Time->Minute > 59 || Time->Second > 60) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 Days = 0;
  for (UINT64 Year = 1970; Year < Time->Year; Year++) {
    Days += IsLeapYear(Year) ? 366 : 365;
  }
  Days += DaysBeforeMonth[Time->Month - 1];
  // The table counts a common year; 1 March 2024 has 59 + 1 = 60 days of its year before it.
  if (Time->Month > 2 && IsLeapYear(Time->Year)) {
    Days += 1;
  }
  Days += Time->Day - 1;
  *Seconds = Days * SECONDS_PER_DAY + 3600ULL * Time->Hour + 60ULL * Time->Minute + Time->Second;
  return EFI_SUCCESS;
}

// SPDX-License-Identifier: MIT
#include "host/core/RuntimeServices.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "host/core/BootEnd.h"
#include "host/core/Crc32.h"
#include "host/core/Trace.h"
#include "host/core/VirtualClock.h"
#include "host/core/variables/VariableStore.h"

namespace hostdxe {

namespace {

// Implements the EFI runtime services table on top of host objects: a variable store, a virtual
// clock and an optional trace. The table's entries are plain functions without an object argument,
// so those that need state reach it through this pointer, which the constructor sets and the
// destructor puts back. Time is held as epoch seconds plus the clock's elapsed nanoseconds and
// turned into calendar fields and back by the date helpers. Variable calls go to the store,
// capsule calls to TakeCapsules, and a reset ends in EndBoot.
RuntimeServices *CurrentServices = nullptr;

RuntimeServices &Services() {
  if (CurrentServices == nullptr) {
    // A driver can only hold this table while its boot's RuntimeServices
    // lives; a call after that is a fault of the test set-up.
    std::fputs("hostdxe: runtime service called with no RuntimeServices alive\n", stderr);
    std::abort();
  }
  return *CurrentServices;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(std::int64_t Year, unsigned Month, unsigned Day) {
  // Years are counted from March, so the leap day falls at the end of a year and January and
  // February belong to the year before.
  Year -= Month <= 2;
  // An era is 400 years, or 146097 days. Subtracting 399 first makes the division round down for
  // negative years, which keeps YearOfEra within 0 to 399.
  std::int64_t Era = (Year >= 0 ? Year : Year - 399) / 400;
  auto YearOfEra = static_cast<unsigned>(Year - Era * 400);
  // Numbers March as 0 through February as 11; (153 * m + 2) / 5 gives the days before month m.
  // The unsigned -3 wraps back to the right value because Month is above 2 there.
  unsigned DayOfYear = (153 * (Month + (Month > 2 ? -3 : 9)) + 2) / 5 + Day - 1;
  unsigned DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
  // 719468 is the day number of 1970-01-01 counted from 0000-03-01. That date gives era 4, year
  // 369 and day of year 306, so 4 * 146097 + 135080 - 719468 = 0.
  return Era * 146097 + static_cast<std::int64_t>(DayOfEra) - 719468;
}

// Undoes DaysFromCivil step by step, with the same March-based years and 400-year eras.
void CivilFromDays(std::int64_t Days, std::int64_t &Year, unsigned &Month, unsigned &Day) {
  Days += 719468;
  std::int64_t Era = (Days >= 0 ? Days : Days - 146096) / 146097;
  auto DayOfEra = static_cast<unsigned>(Days - Era * 146097);
  // Takes the leap days out before dividing by 365. The last term matters only on the final day of
  // an era, 146096, where the quotient would otherwise reach 400 instead of 399.
  unsigned YearOfEra = (DayOfEra - DayOfEra / 1460 + DayOfEra / 36524 - DayOfEra / 146096) / 365;
  unsigned DayOfYear = DayOfEra - (365 * YearOfEra + YearOfEra / 4 - YearOfEra / 100);
  unsigned MonthIndex = (5 * DayOfYear + 2) / 153;
  Day = DayOfYear - (153 * MonthIndex + 2) / 5 + 1;
  Month = MonthIndex < 10 ? MonthIndex + 3 : MonthIndex - 9;
  // January and February go back to the next calendar year. Day 0 gives month index 10, so month
  // 1, and 369 + 1600 + 1 = 1970.
  Year = static_cast<std::int64_t>(YearOfEra) + Era * 400 + (Month <= 2);
}

// Month must be 1 to 12, as it indexes the table. Century years are leap years only when divisible
// by 400: 2000 has 29 days in February, 1900 has 28.
unsigned DaysInMonth(std::int64_t Year, unsigned Month) {
  static const unsigned Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool Leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
  return Month == 2 && Leap ? 29 : Days[Month - 1];
}

EFI_STATUS EFIAPI GetTime(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities) {
  if (Time == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const VirtualClock &Clock = Services().Clock();
  // Elapsed time is read once, so the whole seconds and the fraction below belong to the same
  // instant.
  std::uint64_t Elapsed = Clock.Nanoseconds();
  *Time = ToEfiTime(Clock.EpochSeconds() + static_cast<std::int64_t>(Elapsed / 1'000'000'000),
                    static_cast<std::uint32_t>(Elapsed % 1'000'000'000));
  if (Capabilities != nullptr) {
    Capabilities->Resolution = 1;
    Capabilities->Accuracy = 50'000'000; // 50 ppm, in units of 1e-6 ppm
    // Matches SetTime, which leaves the running fraction of a second alone.
    Capabilities->SetsToZero = FALSE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetTime(EFI_TIME *Time) {
  std::int64_t Seconds = 0;
  if (Time == nullptr || !FromEfiTime(*Time, Seconds)) {
    return EFI_INVALID_PARAMETER;
  }
  VirtualClock &Clock = Services().Clock();
  // Moves the epoch rather than the elapsed time, so setting the date does not disturb the
  // nanosecond count. With 5.3 s elapsed, setting second 1000 stores 995, and GetTime then reports
  // 1000 s and 300,000,000 ns. The nanoseconds passed in are not used.
  Clock.SetEpochSeconds(Seconds - static_cast<std::int64_t>(Clock.Nanoseconds() / 1'000'000'000));
  return EFI_SUCCESS;
}

// This entry and the three after it are filled in although unsupported, so a driver calling them
// gets a status instead of jumping through a null pointer.
EFI_STATUS EFIAPI GetWakeupTime(BOOLEAN *, BOOLEAN *, EFI_TIME *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetWakeupTime(BOOLEAN, EFI_TIME *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetVirtualAddressMap(UINTN, UINTN, UINT32, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ConvertPointer(UINTN, VOID **) {
  return EFI_UNSUPPORTED;
}

// The variable entries pass their arguments and the store's status through unchanged; argument
// checks are left to the store.
EFI_STATUS EFIAPI GetVariable(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                              UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
  return Services().Variables().GetVariable(VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI GetNextVariableName(UINTN *VariableNameSize, CHAR16 *VariableName,
                                      EFI_GUID *VendorGuid) {
  return Services().Variables().GetNextVariableName(VariableNameSize, VariableName, VendorGuid);
}

EFI_STATUS EFIAPI SetVariable(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                              UINT32 Attributes, UINTN DataSize, const VOID *Data) {
  return Services().Variables().SetVariable(VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI GetNextHighMonotonicCount(UINT32 *HighCount) {
  // Checked before the counter is asked, so a refused call never reaches it.
  if (HighCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *HighCount = static_cast<UINT32>(Services().NextMonotonicCount());
  return EFI_SUCCESS;
}

VOID EFIAPI ResetSystem(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                        VOID *ResetData) {
  BootEndReason Reason = BootEndReason::ColdReset;
  switch (ResetType) {
  case EfiResetCold:
    Reason = BootEndReason::ColdReset;
    break;
  case EfiResetWarm:
    Reason = BootEndReason::WarmReset;
    break;
  case EfiResetShutdown:
    Reason = BootEndReason::Shutdown;
    break;
  default:
    // Platform-specific and unknown types reset the machine as a cold reset
    // would; the record keeps the type asked for.
    Reason = BootEndReason::PlatformReset;
    break;
  }
  std::string_view Name = BootEndReasonName(Reason);
  // The reset is recorded before EndBoot is called, so the trace holds it whatever EndBoot does
  // with control. Without a data buffer the size is recorded as 0, whatever the caller passed.
  if (Trace *Recorder = Services().EventTrace()) {
    Recorder->Record(TraceKind::Reset, {{"type", Name},
                                        {"reset_type", static_cast<std::uint32_t>(ResetType)},
                                        {"status", ResetStatus},
                                        {"data_size", ResetData ? DataSize : 0}});
  }
  EndBoot(BootEnded{Reason, ResetStatus, "ResetSystem(" + std::string(Name) + ")"});
}

EFI_STATUS EFIAPI UpdateCapsule(EFI_CAPSULE_HEADER **CapsuleHeaderArray, UINTN CapsuleCount,
                                EFI_PHYSICAL_ADDRESS ScatterGatherList) {
  // The two null pointers are the outputs of a query; TakeCapsules requires them only when its
  // Query argument is true.
  return Services().TakeCapsules(CapsuleHeaderArray, CapsuleCount, ScatterGatherList, false,
                                 nullptr, nullptr);
}

EFI_STATUS EFIAPI QueryCapsuleCapabilities(EFI_CAPSULE_HEADER **CapsuleHeaderArray,
                                           UINTN CapsuleCount, UINT64 *MaximumCapsuleSize,
                                           EFI_RESET_TYPE *ResetType) {
  // A query can pass 0 for the scatter-gather list because TakeCapsules answers it before looking
  // at the list.
  return Services().TakeCapsules(CapsuleHeaderArray, CapsuleCount, 0, true, MaximumCapsuleSize,
                                 ResetType);
}

EFI_STATUS EFIAPI QueryVariableInfo(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                                    UINT64 *RemainingVariableStorageSize,
                                    UINT64 *MaximumVariableSize) {
  return Services().Variables().QueryVariableInfo(
      Attributes, MaximumVariableStorageSize, RemainingVariableStorageSize, MaximumVariableSize);
}

} // namespace

EFI_TIME ToEfiTime(std::int64_t UnixSeconds, std::uint32_t Nanoseconds) {
  // Rounds down for times before 1970 too, so the second of the day is never negative: -1 gives
  // day -1 and second 86399, which is 1969-12-31 23:59:59.
  std::int64_t Days = UnixSeconds >= 0 ? UnixSeconds / 86400 : (UnixSeconds - 86399) / 86400;
  std::int64_t SecondOfDay = UnixSeconds - Days * 86400;
  std::int64_t Year = 0;
  unsigned Month = 0, Day = 0;
  CivilFromDays(Days, Year, Month, Day);
  EFI_TIME Time{};
  Time.Year = static_cast<UINT16>(Year);
  Time.Month = static_cast<UINT8>(Month);
  Time.Day = static_cast<UINT8>(Day);
  Time.Hour = static_cast<UINT8>(SecondOfDay / 3600);
  Time.Minute = static_cast<UINT8>(SecondOfDay / 60 % 60);
  Time.Second = static_cast<UINT8>(SecondOfDay % 60);
  // Stored as given, so the caller must pass less than one second; GetTime passes a remainder.
  Time.Nanosecond = Nanoseconds;
  // Results are in UTC; a time set with another zone therefore reads back as UTC.
  Time.TimeZone = 0;
  Time.Daylight = 0;
  return Time;
}

// Returns false and leaves UnixSeconds untouched when a field is out of range. Nanoseconds are
// checked but not carried into the result, and Daylight is ignored.
bool FromEfiTime(const EFI_TIME &Time, std::int64_t &UnixSeconds) {
  bool ZoneValid = Time.TimeZone == EFI_UNSPECIFIED_TIMEZONE ||
                   (Time.TimeZone >= -1440 && Time.TimeZone <= 1440);
  // The month must be tested before DaysInMonth is called, since it indexes that table; ||
  // evaluates from left to right and stops at the first failure.
  if (Time.Year < 1900 || Time.Year > 9999 || Time.Month < 1 || Time.Month > 12 || Time.Day < 1 ||
      Time.Day > DaysInMonth(Time.Year, Time.Month) || Time.Hour > 23 || Time.Minute > 59 ||
      Time.Second > 59 || Time.Nanosecond > 999'999'999 || !ZoneValid) {
    return false;
  }
  UnixSeconds = DaysFromCivil(Time.Year, Time.Month, Time.Day) * 86400 + Time.Hour * 3600 +
                Time.Minute * 60 + Time.Second;
  // TimeZone is the offset in minutes with Localtime = UTC - TimeZone.
  if (Time.TimeZone != EFI_UNSPECIFIED_TIMEZONE) {
    // With a zone of -60, 13:00 local time becomes 12:00 UTC. An unspecified zone skips this and
    // is taken as UTC.
    UnixSeconds += static_cast<std::int64_t>(Time.TimeZone) * 60;
  }
  return true;
}

// Covers the bytes exactly as they stand, so a table's own CRC field must be zero beforehand, as
// UpdateCrc arranges.
std::uint32_t TableCrc32(const void *Data, std::size_t Size) {
  return Crc32(std::span(static_cast<const std::uint8_t *>(Data), Size));
}

// Previous keeps the instance that was current, so instances can be nested; they must then be
// destroyed in reverse order of creation.
RuntimeServices::RuntimeServices(VariableStore &Variables, VirtualClock &Clock, Trace *EventTrace)
    : Store(Variables), Time(Clock), Recorder(EventTrace), Previous(CurrentServices) {
  // Inside the class, Services is the member table and hides the function of the same name above.
  Services.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  Services.Hdr.Revision = EFI_SPECIFICATION_VERSION;
  Services.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
  Services.GetTime = GetTime;
  Services.SetTime = SetTime;
  Services.GetWakeupTime = GetWakeupTime;
  Services.SetWakeupTime = SetWakeupTime;
  Services.SetVirtualAddressMap = SetVirtualAddressMap;
  Services.ConvertPointer = ConvertPointer;
  Services.GetVariable = GetVariable;
  Services.GetNextVariableName = GetNextVariableName;
  Services.SetVariable = SetVariable;
  Services.GetNextHighMonotonicCount = GetNextHighMonotonicCount;
  Services.ResetSystem = ResetSystem;
  Services.UpdateCapsule = UpdateCapsule;
  Services.QueryCapsuleCapabilities = QueryCapsuleCapabilities;
  Services.QueryVariableInfo = QueryVariableInfo;
  // Comes after the last entry is set, because the CRC covers the function pointers as well as the
  // header.
  UpdateCrc();
  CurrentServices = this;
}

RuntimeServices::~RuntimeServices() {
  // An instance that is no longer current leaves the pointer alone, so a newer one stays in
  // charge.
  if (CurrentServices == this) {
    CurrentServices = Previous;
  }
}

void RuntimeServices::UpdateCrc() {
  // The CRC field lies within the bytes summed and counts as zero by the UEFI rule; without
  // clearing it, a second update would mix in the old value. HeaderSize must already be set, as it
  // is the length.
  Services.Hdr.CRC32 = 0;
  Services.Hdr.CRC32 = TableCrc32(&Services, Services.Hdr.HeaderSize);
}

// Gives null when no instance is alive, where Services() would abort, so callers can test for one.
RuntimeServices *RuntimeServices::Current() {
  return CurrentServices;
}

} // namespace hostdxe

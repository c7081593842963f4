// SPDX-License-Identifier: MIT
//
// The printf-like text formatter shared by both drivers. It writes into a
// caller's fixed buffer (UCS-2 or 8-bit), never allocates, and knows the
// firmware types: %s/%S UCS-2 strings, %a ASCII strings, %g EFI_GUID *,
// %t EFI_TIME *, %r EFI_STATUS, %c, %d, %u, %x, %X, %p, with the flags
// - + space , 0, widths, precisions and the l/L 64-bit marker.
//
// Arguments travel as 64-bit slots, as they would in a variable argument list
// on x86-64: the typed front ends below store each argument in its own slot
// (integers sign- or zero-extended, pointers as addresses), so a conversion can
// never misread an argument's width, and reading past the last argument gives
// 0 instead of stack garbage.
#pragma once

#include "uefi/Uefi.h"

// FormatCore modes.
#define FORMAT_OUTPUT_UNICODE 0x1U // UCS-2 output (else 8-bit)
#define FORMAT_FORMAT_UNICODE 0x2U // the format is UCS-2 (else 8-bit)
#define FORMAT_COUNT_ONLY     0x4U // write nothing; return the length the text would have

struct FORMAT_ARGUMENTS {
  const UINT64 *Slots;
  UINTN Count;
};

// The engine. Writes at most Capacity - 1 characters and a terminator into
// Buffer (characters of the output width the Mode selects); text beyond that
// is cut silently. Returns the number of characters written, or with
// FORMAT_COUNT_ONLY the length the whole text would have, never counting the
// terminator. Returns 0 and writes nothing when Format is NULL or longer than
// 1,000,000 characters, when Capacity exceeds 1,000,000, or (unless counting)
// when Buffer is NULL or Capacity is 0.
UINTN FormatCore(OUT VOID *Buffer, IN UINTN Capacity, IN UINT32 Mode, IN const VOID *Format,
                 IN FORMAT_ARGUMENTS Arguments);

namespace FormatDetail {

template <typename T> struct IsPointer { static constexpr bool Value = false; };
template <typename T> struct IsPointer<T *> { static constexpr bool Value = true; };
template <typename T> struct IsNullPointer { static constexpr bool Value = false; };
template <> struct IsNullPointer<decltype(nullptr)> { static constexpr bool Value = true; };

template <typename T> inline UINT64 ToSlot(T Value) {
  if constexpr (IsPointer<T>::Value) {
    return (UINT64)(UINTN)Value;
  } else if constexpr (IsNullPointer<T>::Value) {
    return 0;
  } else if constexpr (__is_enum(T)) {
    return (UINT64)Value;
  } else {
    // Integer division truncates only for integers: floating-point values
    // (which have no conversion) fail here.
    static_assert((T)1 / (T)2 == (T)0, "format arguments are integers, enums or pointers");
    if constexpr ((T)-1 < (T)0) {
      return (UINT64)(INT64)Value; // signed: sign-extended
    } else {
      return (UINT64)Value; // unsigned: zero-extended
    }
  }
}

template <typename... T>
UINTN Run(VOID *Buffer, UINTN Capacity, UINT32 Mode, const VOID *Format, T... Arguments) {
  const UINT64 Slots[sizeof...(T) + 1] = {ToSlot(Arguments)..., 0};
  return FormatCore(Buffer, Capacity, Mode, Format, FORMAT_ARGUMENTS{Slots, sizeof...(T)});
}

} // namespace FormatDetail

// UCS-2 format, UCS-2 output; the capacity is BufferSizeInBytes / 2 characters.
template <typename... T>
UINTN FormatUnicode(OUT CHAR16 *Buffer, IN UINTN BufferSizeInBytes, IN const CHAR16 *Format,
                    T... Arguments) {
  return FormatDetail::Run(Buffer, BufferSizeInBytes / sizeof(CHAR16),
                           FORMAT_OUTPUT_UNICODE | FORMAT_FORMAT_UNICODE, Format, Arguments...);
}

// 8-bit format and output.
template <typename... T>
UINTN FormatAscii(OUT CHAR8 *Buffer, IN UINTN BufferSize, IN const CHAR8 *Format, T... Arguments) {
  return FormatDetail::Run(Buffer, BufferSize, 0, Format, Arguments...);
}

// The number of characters FormatUnicode would produce for this format and
// these arguments with an unlimited buffer, without the terminator.
template <typename... T> UINTN FormatUnicodeLength(IN const CHAR16 *Format, T... Arguments) {
  return FormatDetail::Run(NULL, 0, FORMAT_FORMAT_UNICODE | FORMAT_COUNT_ONLY, Format,
                           Arguments...);
}

// The same for FormatAscii.
template <typename... T> UINTN FormatAsciiLength(IN const CHAR8 *Format, T... Arguments) {
  return FormatDetail::Run(NULL, 0, FORMAT_COUNT_ONLY, Format, Arguments...);
}

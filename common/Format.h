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

// The engine. Returns the number of characters written (or, counting, the
// length of the text), without the terminator.
UINTN FormatCore(OUT VOID *Buffer, IN UINTN Capacity, IN UINT32 Mode, IN const VOID *Format,
                 IN FORMAT_ARGUMENTS Arguments);

namespace FormatDetail {

template <typename T> constexpr UINT64 ToSlot(T Value) {
  if constexpr (__is_pointer(T)) {
    return (UINT64)(UINTN)Value;
  } else if constexpr (__is_enum(T)) {
    return (UINT64)Value;
  } else if constexpr (__is_same(T, decltype(nullptr))) {
    return 0;
  } else if constexpr ((T)-1 < (T)0) {
    return (UINT64)(INT64)Value; // signed: sign-extended
  } else {
    return (UINT64)Value; // unsigned: zero-extended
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

// SPDX-License-Identifier: MIT
//
// Formats fuzzer-chosen formats in every mode and checks the engine against
// itself: the count-only length is the length of the uncut text, a cut text
// is a prefix of the uncut one, and nothing is written past the capacity.
//
// Input: byte 0 selects the format width and the argument count, byte 1 the
// capacity of the cut run; the rest is the format. Every argument slot holds
// the address of one terminated scratch block large enough for an EFI_GUID
// or an EFI_TIME, so string, GUID and time conversions always read valid
// memory; numeric conversions print that address.
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/Format.h"

namespace {

constexpr std::size_t MaxFormatBytes = 512;
constexpr UINTN FullCapacity = 1000000;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 2 || Size > MaxFormatBytes + 2) {
    return 0;
  }
  const bool WideFormat = (Data[0] & 0x80) != 0;
  const UINTN ArgumentCount = Data[0] & 0x0F;
  const UINTN CutCapacity = Data[1];

  alignas(8) static CHAR8 Scratch[64];
  std::memset(Scratch, 'A', sizeof(Scratch));
  Scratch[sizeof(Scratch) - 2] = 0;
  Scratch[sizeof(Scratch) - 1] = 0;
  std::vector<UINT64> Slots(ArgumentCount, reinterpret_cast<UINTN>(Scratch));
  FORMAT_ARGUMENTS Arguments{Slots.data(), Slots.size()};

  // The format, terminated, in its own exact-size buffer.
  std::vector<CHAR8> Narrow(Data + 2, Data + Size);
  Narrow.push_back(0);
  std::vector<CHAR16> Wide;
  for (std::size_t Index = 2; Index + 1 < Size; Index += 2) {
    Wide.push_back(static_cast<CHAR16>(Data[Index] | (Data[Index + 1] << 8)));
  }
  Wide.push_back(0);
  const VOID *Format = WideFormat ? static_cast<const VOID *>(Wide.data()) : Narrow.data();
  const UINT32 FormatMode = WideFormat ? FORMAT_FORMAT_UNICODE : 0;

  UINTN Counted = FormatCore(NULL, 0, FormatMode | FORMAT_COUNT_ONLY, Format, Arguments);
  if (Counted >= FullCapacity) {
    return 0; // longer than any buffer the engine may fill
  }
  for (UINT32 Output : {0U, FORMAT_OUTPUT_UNICODE}) {
    const std::size_t CharSize = Output != 0 ? sizeof(CHAR16) : sizeof(CHAR8);
    std::vector<UINT8> Full((Counted + 1) * CharSize);
    UINTN Written = FormatCore(Full.data(), Counted + 1, FormatMode | Output, Format, Arguments);
    if (Written != Counted) {
      __builtin_trap();
    }
    if (CutCapacity == 0) {
      continue;
    }
    std::vector<UINT8> Cut(CutCapacity * CharSize);
    UINTN CutLength = FormatCore(Cut.data(), CutCapacity, FormatMode | Output, Format, Arguments);
    UINTN Expected = Counted < CutCapacity - 1 ? Counted : CutCapacity - 1;
    if (CutLength != Expected || std::memcmp(Cut.data(), Full.data(), CutLength * CharSize) != 0) {
      __builtin_trap();
    }
  }
  return 0;
}

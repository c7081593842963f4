// SPDX-License-Identifier: MIT
//
// Feeds arbitrary bytes, as a Boot#### variable would hold them, to the
// load option check, the parser and the hide-marker removal: nothing may be read outside the input,
// an option the check accepts must parse, records must hold what the input
// held, and every record must release all its memory.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/options/BootOptionList.h"
#include "bootselect/options/ReadBootOptions.h"
#include "common/ModuleGlobals.h"
#include "tests/fuzz/Require.h"
#include "tests/support/PoolOnlyPlatform.h"
#include "tests/support/StructuredMutators.h"

namespace {

// The description copy ends with its terminator and nothing past its block
// is needed to find it.
std::size_t DescriptionLength(const CHAR16 *Description, std::size_t Limit) {
  std::size_t Length = 0;
  while (Length < Limit && Description[Length] != 0) {
    Length++;
  }
  return Length;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  hostdxe::testing::PoolOnlyPlatform Platform;
  InitializeModuleGlobals(Platform.ImageHandle(), Platform.SystemTable());
  // An exact-size copy, so that the sanitizer sees any read past the end.
  std::vector<std::uint8_t> Option(Data, Data + Size);
  BOOLEAN Valid = IsValidLoadOption(Option.data(), Option.size());

  BOOT_OPTION_LIST &List = mBootOptionList;
  List = {};
  UINT32 Priority = 0x100;
  BOOT_OPTION *Record = ParseLoadOption(&List, 0x1234, Option.data(), Option.size(), &Priority);
  Require((Record != nullptr) == (Valid != FALSE));
  if (Record != nullptr) {
    Require(List.Head == Record);
    Require(Priority == 0x100 + 0x100 * List.Count);
    for (BOOT_OPTION *Entry = List.Head; Entry != nullptr; Entry = Entry->Next) {
      Require(Entry->OptionNumber == 0x1234);
      Require(Entry->FilePathListLength >= 4 && Entry->FilePathListLength < Size);
      Require(Entry->OptionalDataSize < Size);
      Require(DescriptionLength(Entry->Description, Size / 2) < Size / 2);
    }
    Require(List.Count == 1 || Record->IsGroup);
    std::vector<UINT64> Lengths;
    for (BOOT_OPTION *Entry = List.Head; Entry != nullptr; Entry = Entry->Next) {
      Lengths.push_back(Entry->FilePathListLength);
    }
    UnhideOptions();
    std::size_t Index = 0;
    for (BOOT_OPTION *Entry = List.Head; Entry != nullptr; Entry = Entry->Next, Index++) {
      Require(Entry->FilePathListLength >= 4 && Entry->FilePathListLength <= Lengths[Index]);
    }
  }
  while (List.Head != nullptr) {
    RemoveBootOption(&List, List.Head);
  }
  Require(Platform.OutstandingAllocations() == 0);
  Require(Platform.BadFrees() == 0);
  return 0;
}

// Mutations that keep the load option's lengths consistent, so that the fuzzer
// reaches what lies behind the length checks.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *Data, size_t Size, size_t MaxSize,
                                          unsigned int Seed) {
  return hostdxe::fuzz::MutateWith(
      [](const std::uint8_t *Input, std::size_t InputSize, std::size_t Limit,
         std::minstd_rand &Random) {
        return hostdxe::fuzz::MutateLoadOption(Input, InputSize, Limit, Random);
      },
      Data, Size, MaxSize, Seed);
}

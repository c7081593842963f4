// SPDX-License-Identifier: MIT
// Feeds a store of arbitrary option and console variables to the machine
// inference and loads the machine file it writes: whatever a copied store
// holds, the inference never crashes and never writes a file that
// `hostdxe boot` would refuse.
//
// Input: a sequence of variables, each one byte of kind (Boot####,
// Driver####, ConIn, ConOut, ErrOut, by its value modulo 5), a 16-bit
// little-endian length and that many bytes of data.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/machine/MachineFile.h"
#include "host/machine/StoreInference.h"
#include "uefi/GlobalVariables.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  static const char16_t *const Names[] = {u"Boot0001", u"Driver0001", u"ConIn", u"ConOut",
                                          u"ErrOut"};
  std::vector<hostdxe::Variable> Store;
  std::size_t At = 0;
  while (At + 3 <= Size && Store.size() < 16) {
    const unsigned Kind = Data[At] % 5;
    const std::size_t Length =
        std::min<std::size_t>(Data[At + 1] | Data[At + 2] << 8, Size - At - 3);
    std::u16string Name = Names[Kind];
    if (Kind < 2) {
      Name[Name.size() - 1] = static_cast<char16_t>(u'0' + Store.size() % 10);
    }
    Store.push_back({Name, EFI_GLOBAL_VARIABLE, 7,
                     std::vector<std::uint8_t>(Data + At + 3, Data + At + 3 + Length)});
    At += 3 + Length;
  }
  const hostdxe::machine::InferredMachine Machine = hostdxe::machine::InferMachineFromStore(Store);
  const std::string Text = hostdxe::machine::MachineFileText(Machine, "fuzzed store");
  try {
    hostdxe::machine::ParseMachine(Text, "inferred.toml", "/nonexistent");
  } catch (const hostdxe::machine::MachineFileError &) {
    __builtin_trap(); // a machine file hostdxe boot would refuse
  }
  return 0;
}

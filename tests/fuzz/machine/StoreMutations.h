// SPDX-License-Identifier: MIT
//
// Changes of a whole-boot fuzzer input (StoreEncoding.h) made on the store
// it encodes, so that each keeps every length of the encoding and of the
// options right. Byte mutations of the encoding almost never build these:
// an option taken out of BootOrder or put in, renamed (another number,
// lower-case digits) or copied under a number BootOrder does not list,
// hidden or made inactive, marked as the firmware's own or as a group, a
// group whose members are the store's own options (their paths name the
// machine's devices, so the members match), or one option's parts changed
// with its lengths kept (StructuredMutators.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/fuzz/machine/StoreEncoding.h"
#include "tests/support/StoreInvariants.h"
#include "tests/support/StructuredMutators.h"

namespace hostdxe::fuzz {

inline constexpr std::uint32_t FirmwareOptionMarker = 0x4F420000U;
inline constexpr std::uint32_t GroupOptionMarker = 0x4F470000U;
inline constexpr std::uint32_t GroupMemberMarker = 0x4F4E0000U;
inline constexpr std::uint8_t LoadOptionActive = 0x01;
inline constexpr std::uint8_t LoadOptionHidden = 0x08;

inline void AppendLittleEndian(Bytes &Out, std::uint32_t Value, unsigned Width) {
  for (unsigned Byte = 0; Byte < Width; Byte++) {
    Out.push_back(static_cast<std::uint8_t>(Value >> (8 * Byte)));
  }
}

inline bool IsGlobal(const Variable &Value) {
  constexpr EFI_GUID Global = EFI_GLOBAL_VARIABLE;
  return std::memcmp(&Value.Guid, &Global, sizeof Global) == 0;
}

// A load option's header, description and paths, without its optional data.
inline Bytes LoadOptionBody(const Bytes &Option) {
  LoadOptionParts Parts = LoadOptionParts::Parse(Option.data(), Option.size());
  Parts.OptionalData.clear();
  return Parts.Serialize();
}

inline std::u16string BootOptionName(std::uint16_t Number, bool LowerCase) {
  char Text[16];
  std::snprintf(Text, sizeof Text, LowerCase ? "Boot%04x" : "Boot%04X", Number);
  return std::u16string(Text, Text + 8);
}

class StoreMutation {
public:
  StoreMutation(std::vector<Variable> Variables, std::minstd_rand &Generator)
      : Store(std::move(Variables)), Random(Generator) {}

  // One change; FALSE when the store holds nothing it applies to.
  bool Apply() {
    std::vector<std::size_t> Options;
    for (std::size_t Index = 0; Index < Store.size(); Index++) {
      if (IsGlobal(Store[Index]) &&
          testing::OptionNumber(Store[Index].Name, testing::NameCase::Either)) {
        Options.push_back(Index);
      }
    }
    if (Options.empty()) {
      return false;
    }
    Variable &Option = Store[Options[Random() % Options.size()]];
    switch (Random() % 9) {
    case 0:
      Option.Data = MutateLoadOption(Option.Data.data(), Option.Data.size(), 0x4000, Random);
      return true;
    case 1:
      return TakeOutOfBootOrder();
    case 2:
      PutInBootOrder(Number(Option));
      return true;
    case 3:
      Option.Data.resize(std::max<std::size_t>(Option.Data.size(), 4));
      Option.Data[0] ^= Random() % 2 ? LoadOptionHidden : LoadOptionActive;
      return true;
    case 4:
      Mark(Option);
      return true;
    case 5:
      MakeGroup(Option, Options);
      return true;
    case 6:
      Option.Name = BootOptionName(OtherNumber(Number(Option)), Random() % 4 == 0);
      return true;
    case 7: {
      Variable Copy = Option;
      Copy.Name = BootOptionName(OtherNumber(Number(Option)), false);
      Store.push_back(std::move(Copy));
      return true;
    }
    default:
      Store.erase(Store.begin() + static_cast<std::ptrdiff_t>(&Option - Store.data()));
      return true;
    }
  }

  const std::vector<Variable> &Result() const { return Store; }

private:
  static std::uint16_t Number(const Variable &Option) {
    return testing::OptionNumber(Option.Name, testing::NameCase::Either).value_or(0);
  }

  // A nearby number, a small one, or any.
  std::uint16_t OtherNumber(std::uint16_t Number) {
    switch (Random() % 3) {
    case 0:
      return static_cast<std::uint16_t>(Number + 1 + Random() % 4);
    case 1:
      return static_cast<std::uint16_t>(Random() % 0x20);
    default:
      return static_cast<std::uint16_t>(Random());
    }
  }

  Variable &BootOrder() {
    for (Variable &Value : Store) {
      if (IsGlobal(Value) && Value.Name == u"BootOrder") {
        return Value;
      }
    }
    Store.push_back({u"BootOrder", EFI_GLOBAL_VARIABLE, 7, {}});
    return Store.back();
  }

  bool TakeOutOfBootOrder() {
    Bytes &Order = BootOrder().Data;
    if (Order.size() < 2) {
      return false;
    }
    const std::size_t Entry = Random() % (Order.size() / 2);
    Order.erase(Order.begin() + static_cast<std::ptrdiff_t>(2 * Entry),
                Order.begin() + static_cast<std::ptrdiff_t>(2 * Entry + 2));
    return true;
  }

  void PutInBootOrder(std::uint16_t Number) {
    Bytes &Order = BootOrder().Data;
    const std::size_t Entry = Random() % (Order.size() / 2 + 1);
    const std::uint8_t Entry16[] = {static_cast<std::uint8_t>(Number),
                                    static_cast<std::uint8_t>(Number >> 8)};
    Order.insert(Order.begin() + static_cast<std::ptrdiff_t>(2 * Entry), Entry16, Entry16 + 2);
  }

  // The firmware's marker, the group marker, or none, in front of what
  // follows the paths.
  void Mark(Variable &Option) {
    LoadOptionParts Parts = LoadOptionParts::Parse(Option.Data.data(), Option.Data.size());
    const std::uint32_t Old = Parts.OptionalData.size() >= 4
                                  ? static_cast<std::uint32_t>(Parts.OptionalData[0]) |
                                        (Parts.OptionalData[1] << 8) |
                                        (Parts.OptionalData[2] << 16) |
                                        (static_cast<std::uint32_t>(Parts.OptionalData[3]) << 24)
                                  : 0;
    if (Old == FirmwareOptionMarker || Old == GroupOptionMarker) {
      Parts.OptionalData.erase(Parts.OptionalData.begin(), Parts.OptionalData.begin() + 4);
    }
    const unsigned Kind = Random() % 3;
    if (Kind != 0) {
      Bytes Marker;
      AppendLittleEndian(Marker, Kind == 1 ? FirmwareOptionMarker : GroupOptionMarker, 4);
      Parts.OptionalData.insert(Parts.OptionalData.begin(), Marker.begin(), Marker.end());
    }
    Option.Data = Parts.Serialize();
  }

  // Option becomes a group whose members are one to three options of the
  // store (itself included), as the firmware writes members.
  void MakeGroup(Variable &Option, const std::vector<std::size_t> &Options) {
    Bytes Group = LoadOptionBody(Option.Data);
    AppendLittleEndian(Group, GroupOptionMarker, 4);
    for (unsigned Member = 1 + Random() % 3; Member > 0; Member--) {
      const Bytes Body = LoadOptionBody(Store[Options[Random() % Options.size()]].Data);
      AppendLittleEndian(Group, GroupMemberMarker, 4);
      AppendLittleEndian(Group, static_cast<std::uint32_t>(Body.size() + 12), 4);
      Group.insert(Group.end(), Body.begin(), Body.end());
      AppendLittleEndian(Group, FirmwareOptionMarker, 4);
    }
    Option.Data = std::move(Group);
  }

  std::vector<Variable> Store;
  std::minstd_rand &Random;
};

// One store-level change of an encoded store, within MaxSize bytes; an
// input with no option to change, or whose change would not fit, gets
// libFuzzer's byte mutations instead.
inline Bytes MutateStore(const std::uint8_t *Data, std::size_t Size, std::size_t MaxSize,
                         std::minstd_rand &Random) {
  StoreMutation Mutation(DecodeStore({Data, Size}), Random);
  if (Mutation.Apply()) {
    Bytes Encoded = EncodeStore(Mutation.Result());
    if (Encoded.size() <= MaxSize) {
      return Encoded;
    }
  }
  Bytes Mutated(Data, Data + Size);
  MutateBytes(Mutated, MaxSize);
  return Mutated;
}

} // namespace hostdxe::fuzz

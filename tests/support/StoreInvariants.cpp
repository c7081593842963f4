// SPDX-License-Identifier: MIT
#include "tests/support/StoreInvariants.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

#include "host/core/Ucs2Text.h"
#include "uefi/VariableGuids.h"

namespace hostdxe::testing {
namespace {

// Checks a variable store for boot data that contradicts itself and returns each finding as a
// sentence; an empty result means nothing was found. Raw bytes are first parsed into load options,
// which are then compared with BootOrder, with each other and with LegacyDevOrder. The overloads
// taking a directory or a memory open a store and put its load problems ahead of these findings.
// The fast-boot records have a separate entry point that the general check does not call, and
// LostBootOptions compares two stores.
constexpr EFI_GUID GlobalGuid = EFI_GLOBAL_VARIABLE;
constexpr EFI_GUID LegacyOrderGuid = LEGACY_DEV_ORDER_VARIABLE_GUID;
constexpr EFI_GUID FastBootGuid = FAST_BOOT_VARIABLE_GUID;
constexpr std::size_t LastBootSize = 38;
constexpr std::size_t HddSerialSize = 20;
// Selects which layout FastBootOption must have: set for a path followed by load options, clear
// for a path alone.
constexpr std::uint8_t LastBootUefiLoader = 0x01;
constexpr std::uint8_t LastBootReservedFlag = 0x02;
// The firmware's markers at the start of the optional data: made by the
// firmware, and a group option.
constexpr std::uint32_t FirmwareMarker = 0x4F420000U;
constexpr std::uint32_t GroupMarker = 0x4F470000U;
constexpr std::uint8_t BbsType = 0x05;
constexpr std::uint8_t BbsSubType = 0x01;

// Little-endian and without a bounds check of its own: the caller must have made sure that Offset
// + 1 lies inside Bytes.
std::uint16_t Read16(std::span<const std::uint8_t> Bytes, std::size_t Offset) {
  return static_cast<std::uint16_t>(Bytes[Offset] | (Bytes[Offset + 1] << 8));
}

std::uint32_t Read32(std::span<const std::uint8_t> Bytes, std::size_t Offset) {
  return static_cast<std::uint32_t>(Read16(Bytes, Offset)) |
         (static_cast<std::uint32_t>(Read16(Bytes, Offset + 2)) << 16);
}

// Each device path of the list ends with an end-of-entire-path node; every
// node has a length of at least its header and lies inside the list.
bool WellFormedPathList(std::span<const std::uint8_t> List) {
  if (List.empty()) {
    return false;
  }
  // As the firmware reads a list: an end-of-path node counts as its 4-byte
  // header whatever its Length says (what follows is the next path), and
  // the list's last end node must say 4.
  std::size_t Offset = 0;
  // Describes the last node visited, so after the loop it tells whether the list stopped on an end
  // node or in the middle of a path.
  bool Ended = false;
  std::uint16_t LastLength = 0;
  while (Offset < List.size()) {
    if (List.size() - Offset < 4) {
      return false;
    }
    const std::uint16_t Length = Read16(List, Offset + 2);
    Ended = List[Offset] == 0x7F && List[Offset + 1] == 0xFF;
    // The lower bound also guarantees progress: a node of length 0 would otherwise keep the loop
    // in place forever.
    if (!Ended && (Length < 4 || Length > List.size() - Offset)) {
      return false;
    }
    LastLength = Length;
    Offset += Ended ? 4 : Length;
  }
  // Two end nodes with lengths 8 and 4 pass, since the first still advances by 4 and the last says
  // 4. In the reverse order they fail.
  return Ended && LastLength == 4;
}

// The length of the one device path at the start of Bytes, its end node
// included; nullopt when a node leaves Bytes or the path never ends.
std::optional<std::size_t> DevicePathLength(std::span<const std::uint8_t> Bytes) {
  std::size_t Offset = 0;
  // Offset never passes the end, because each Length is checked against what remains, so the
  // subtraction cannot wrap. Empty input falls through to nullopt.
  while (Bytes.size() - Offset >= 4) {
    const std::uint16_t Length = Read16(Bytes, Offset + 2);
    // Unlike WellFormedPathList, this holds the end node to its Length as well, and the returned
    // size includes that Length.
    if (Length < 4 || Length > Bytes.size() - Offset) {
      return std::nullopt;
    }
    const bool End = Bytes[Offset] == 0x7F && Bytes[Offset + 1] == 0xFF;
    Offset += Length;
    if (End) {
      return Offset;
    }
  }
  return std::nullopt;
}

// What is wrong with a FastBootOption of the given kind; empty when sound.
std::string FastBootOptionProblem(std::span<const std::uint8_t> Option, bool UefiLoader) {
  const std::optional<std::size_t> Path = DevicePathLength(Option);
  if (!Path) {
    return "FastBootOption holds no well-formed device path";
  }
  if (!UefiLoader) {
    return *Path == Option.size() ? "" : "FastBootOption of a legacy disk has bytes after its path";
  }
  // After the path come a u32 length and exactly that many bytes. A 50-byte option with a 40-byte
  // path must store 50 - 40 - 4 = 6. The first test keeps both the subtraction and Read32 inside
  // the data.
  if (Option.size() - *Path < 4 || Option.size() - *Path - 4 != Read32(Option, *Path)) {
    return "FastBootOption's load-options length does not match its size";
  }
  return "";
}

// Returns nullopt when BootOrder does not exist, which differs from an existing but empty order.
// An odd size is added to Violations, yet the whole entries are still returned.
std::optional<std::vector<std::uint16_t>> ReadOrder(const VariableStore &Store,
                                                    std::vector<std::string> &Violations) {
  std::optional<Variable> Order = Store.Find(u"BootOrder", GlobalGuid);
  if (!Order) {
    return std::nullopt;
  }
  if (Order->Data.size() % 2 != 0) {
    Violations.push_back("BootOrder has an odd size " + std::to_string(Order->Data.size()));
  }
  std::vector<std::uint16_t> Numbers;
  // A trailing odd byte is skipped: 5 bytes yield the two numbers at offsets 0 and 2.
  for (std::size_t Offset = 0; Offset + 1 < Order->Data.size(); Offset += 2) {
    Numbers.push_back(Read16(Order->Data, Offset));
  }
  return Numbers;
}

// The BBS device type of a legacy option: its first node is a BBS node.
std::optional<std::uint16_t> LegacyDeviceType(const StoredLoadOption &Option) {
  const std::vector<std::uint8_t> &Path = Option.FilePaths;
  // The device type sits right after the 4-byte node header; the size test covers that header, the
  // type and the 2-byte status field behind it.
  if (Path.size() >= 8 && Path[0] == BbsType && Path[1] == BbsSubType) {
    return Read16(Path, 4);
  }
  return std::nullopt;
}

// Walks the groups of LegacyDevOrder and checks that each device type belongs to some stored
// legacy option. A missing variable is no violation.
void CheckLegacyOrder(const VariableStore &Store, const std::vector<StoredLoadOption> &Options,
                      std::vector<std::string> &Violations) {
  std::optional<Variable> Order = Store.Find(u"LegacyDevOrder", LegacyOrderGuid);
  if (!Order) {
    return;
  }
  // Holds 32-bit values because a group stores its type as u32, while the BBS node has only 16
  // bits. A group type above 0xFFFF therefore can never match.
  std::set<std::uint32_t> Types;
  for (const StoredLoadOption &Option : Options) {
    if (std::optional<std::uint16_t> Type = LegacyDeviceType(Option)) {
      Types.insert(*Type);
    }
  }
  std::span<const std::uint8_t> Bytes = Order->Data;
  std::size_t Offset = 0;
  while (Offset < Bytes.size()) {
    // A group: u32 device type, u16 length (itself included), u16 indexes.
    if (Bytes.size() - Offset < 6) {
      Violations.push_back("LegacyDevOrder ends inside a group header");
      return;
    }
    const std::uint32_t Type = Read32(Bytes, Offset);
    const std::uint16_t Length = Read16(Bytes, Offset + 4);
    // Length counts itself and the indexes but not the 4-byte type. Two indexes give length 6 and
    // a group of 10 bytes; length 2 is a group without indexes.
    if (Length < 2 || Length % 2 != 0 || Length > Bytes.size() - Offset - 4) {
      Violations.push_back("LegacyDevOrder group of type " + std::to_string(Type) +
                           " has a bad length " + std::to_string(Length));
      // Without a usable length the start of the next group is unknown, so the walk ends here. An
      // unknown type, by contrast, is reported and the walk goes on.
      return;
    }
    if (!Types.contains(Type)) {
      Violations.push_back("LegacyDevOrder names device type " + std::to_string(Type) +
                           " that no legacy option has");
    }
    Offset += 4 + Length;
  }
}

} // namespace

// Always four uppercase digits, so 0x1A becomes Boot001A, a form that OptionNumber accepts in
// either case mode.
std::string OptionName(std::uint16_t Number) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "Boot%04X", Number);
  return Text;
}

// Accepts exactly "Boot" and four hexadecimal digits, so the value fits 16 bits without overflow.
// Lowercase digits count only with NameCase::Either. For Boot001A the number runs 0, 0, 1, 26.
std::optional<std::uint16_t> OptionNumber(std::u16string_view Name, NameCase Case) {
  if (Name.size() != 8 || Name.substr(0, 4) != u"Boot") {
    return std::nullopt;
  }
  std::uint16_t Number = 0;
  for (char16_t C : Name.substr(4)) {
    const int Digit = C >= u'0' && C <= u'9'                               ? C - u'0'
                      : C >= u'A' && C <= u'F'                             ? C - u'A' + 10
                      : Case == NameCase::Either && C >= u'a' && C <= u'f' ? C - u'a' + 10
                                                                           : -1;
    if (Digit < 0) {
      return std::nullopt;
    }
    Number = static_cast<std::uint16_t>(Number * 16 + Digit);
  }
  return Number;
}

// Decodes a u32 of attributes, a u16 path-list length, a null-terminated description, the path
// list, and whatever remains as optional data. It returns nullopt if a part is cut short or the
// path list is malformed. The option's number is not in these bytes, so StoredBootOptions fills it
// in.
std::optional<StoredLoadOption> ParseStoredLoadOption(std::span<const std::uint8_t> Bytes) {
  if (Bytes.size() < 6) {
    return std::nullopt;
  }
  StoredLoadOption Option;
  Option.Attributes = Read32(Bytes, 0);
  const std::uint16_t PathLength = Read16(Bytes, 4);
  std::size_t Offset = 6;
  for (;; Offset += 2) {
    // Offset starts at most at the end and moves by 2 only after this test, so the subtraction
    // cannot wrap. A description without a terminator ends here.
    if (Bytes.size() - Offset < 2) {
      return std::nullopt;
    }
    const char16_t C = static_cast<char16_t>(Read16(Bytes, Offset));
    if (C == 0) {
      // The break skips the loop's own step, so the terminator is passed by hand.
      Offset += 2;
      break;
    }
    Option.Description.push_back(C);
  }
  if (PathLength > Bytes.size() - Offset ||
      !WellFormedPathList(Bytes.subspan(Offset, PathLength))) {
    return std::nullopt;
  }
  Option.FilePaths.assign(Bytes.begin() + Offset, Bytes.begin() + Offset + PathLength);
  Option.OptionalData.assign(Bytes.begin() + Offset + PathLength, Bytes.end());
  // Shorter optional data cannot hold a marker, and both flags keep their initial values.
  if (Option.OptionalData.size() >= 4) {
    const std::uint32_t Marker = Read32(Option.OptionalData, 0);
    // A group option counts as made by the firmware too, so it falls under the same BootOrder and
    // duplicate checks.
    Option.MadeByFirmware = Marker == FirmwareMarker || Marker == GroupMarker;
    Option.IsGroup = Marker == GroupMarker;
  }
  return Option;
}

// Collects the parseable options under the global GUID whose names have uppercase digits.
// Malformed ones are left out without a message here; StoreInvariantViolations reports them if
// BootOrder lists them.
std::vector<StoredLoadOption> StoredBootOptions(const VariableStore &Store) {
  std::vector<StoredLoadOption> Options;
  for (const Variable &Value : Store.List()) {
    std::optional<std::uint16_t> Number = OptionNumber(Value.Name, NameCase::Upper);
    if (!Number || Value.Guid != GlobalGuid) {
      continue;
    }
    if (std::optional<StoredLoadOption> Option = ParseStoredLoadOption(Value.Data)) {
      Option->Number = *Number;
      Options.push_back(std::move(*Option));
    }
  }
  // The order matters to the duplicate check, which treats the first option it meets as the
  // original: sorted, that is the lowest number.
  std::sort(
      Options.begin(), Options.end(),
      [](const StoredLoadOption &A, const StoredLoadOption &B) { return A.Number < B.Number; });
  return Options;
}

namespace {

// Puts the problems met while loading first, since a variable that failed to load can also be the
// cause of a later finding.
std::vector<std::string> ViolationsWithLoadProblems(const VariableStore &Store) {
  std::vector<std::string> Violations;
  for (const StoreProblem &Problem : Store.LoadProblems()) {
    Violations.push_back("store file " + Problem.File.filename().string() + ": " + Problem.Reason);
  }
  std::vector<std::string> More = StoreInvariantViolations(Store);
  Violations.insert(Violations.end(), More.begin(), More.end());
  return Violations;
}

} // namespace

std::vector<std::string> StoreInvariantViolations(const std::filesystem::path &Directory) {
  return ViolationsWithLoadProblems(VariableStore(Directory));
}

std::vector<std::string> StoreInvariantViolations(const std::shared_ptr<NvramMemory> &Memory) {
  return ViolationsWithLoadProblems(VariableStore(Memory));
}

// Checks the serial and the last-boot record independently. Neither has to exist, and a
// FastBootOption without a LastBoot is not examined.
std::vector<std::string> FastBootRecordViolations(const VariableStore &Store) {
  std::vector<std::string> Violations;
  std::optional<Variable> Serial = Store.Find(u"FastBootHddSerial", FastBootGuid);
  if (Serial && Serial->Data.size() != HddSerialSize) {
    Violations.push_back("FastBootHddSerial has " + std::to_string(Serial->Data.size()) +
                         " bytes, not 20");
  }
  std::optional<Variable> LastBoot = Store.Find(u"LastBoot", FastBootGuid);
  if (!LastBoot) {
    return Violations;
  }
  if (LastBoot->Data.size() != LastBootSize) {
    Violations.push_back("LastBoot has " + std::to_string(LastBoot->Data.size()) +
                         " bytes, not 38");
    // The flags are read from byte 2 below, so a record of the wrong size must not get that far.
    return Violations;
  }
  const std::uint8_t Flags = LastBoot->Data[2];
  if ((Flags & LastBootReservedFlag) != 0) {
    Violations.push_back("LastBoot has flag bit 1 set");
  }
  std::optional<Variable> Option = Store.Find(u"FastBootOption", FastBootGuid);
  if (!Option) {
    Violations.push_back("LastBoot is stored without its FastBootOption");
  } else if (std::string Problem =
                 FastBootOptionProblem(Option->Data, (Flags & LastBootUefiLoader) != 0);
             !Problem.empty()) {
    Violations.push_back(Problem);
  }
  return Violations;
}

std::vector<std::string> StoreInvariantViolations(const VariableStore &Store) {
  std::vector<std::string> Violations;
  const std::vector<StoredLoadOption> Options = StoredBootOptions(Store);
  // Points into Options, which is const and lives until the function returns, so the pointers stay
  // valid.
  std::map<std::uint16_t, const StoredLoadOption *> ByNumber;
  for (const StoredLoadOption &Option : Options) {
    ByNumber[Option.Number] = &Option;
  }
  // A missing BootOrder is treated as empty, so every option made by the firmware is then reported
  // as not listed.
  const std::vector<std::uint16_t> Order =
      ReadOrder(Store, Violations).value_or(std::vector<std::uint16_t>{});
  std::set<std::uint16_t> Listed;
  for (std::uint16_t Number : Order) {
    // A repeated number is reported but still goes through the next check, so a missing option
    // listed twice gives two messages about its absence.
    if (!Listed.insert(Number).second) {
      Violations.push_back("BootOrder lists " + OptionName(Number) + " twice");
    }
    if (!ByNumber.contains(Number)) {
      Violations.push_back("BootOrder lists " + OptionName(Number) +
                           (Store.Find(*Utf8ToUcs2(OptionName(Number)), GlobalGuid)
                                ? ", which is no well-formed load option"
                                : ", which does not exist"));
    }
  }
  // The group flag is part of the key, so a group and a single option may share the same paths
  // without counting as duplicates.
  std::map<std::pair<bool, std::vector<std::uint8_t>>, std::uint16_t> FirmwarePaths;
  for (const StoredLoadOption &Option : Options) {
    // Other options may be left out of BootOrder or repeat a path; the two rules below bind only
    // the firmware's own entries.
    if (!Option.MadeByFirmware) {
      continue;
    }
    if (!Listed.contains(Option.Number)) {
      Violations.push_back(OptionName(Option.Number) + " made by the firmware is not in BootOrder");
    }
    // emplace keeps the existing entry when the key is taken. If options 1, 2 and 3 share their
    // paths, both 2 and 3 are reported as repeating 1.
    auto [Earlier, New] =
        FirmwarePaths.emplace(std::make_pair(Option.IsGroup, Option.FilePaths), Option.Number);
    if (!New) {
      Violations.push_back(OptionName(Option.Number) + " made by the firmware repeats " +
                           OptionName(Earlier->second));
    }
  }
  CheckLegacyOrder(Store, Options, Violations);
  return Violations;
}

// Lists the options in Reference's BootOrder that have no counterpart in Store. Defects of
// Reference's order itself are collected in Ignored and dropped, as only losses are of interest
// here.
std::vector<std::string> LostBootOptions(const VariableStore &Reference,
                                         const VariableStore &Store) {
  std::vector<std::string> Ignored;
  const std::vector<std::uint16_t> Order =
      ReadOrder(Reference, Ignored).value_or(std::vector<std::uint16_t>{});
  const std::vector<StoredLoadOption> Had = StoredBootOptions(Reference);
  const std::vector<StoredLoadOption> Has = StoredBootOptions(Store);
  std::vector<std::string> Lost;
  for (const StoredLoadOption &Option : Had) {
    // An option that Reference stored but did not list in its BootOrder may disappear without
    // being reported.
    if (std::find(Order.begin(), Order.end(), Option.Number) == Order.end()) {
      continue;
    }
    // Compares description and paths but not the number, so an option moved from Boot0001 to
    // Boot0004 counts as kept. Changed attributes or optional data do not matter, nor does its
    // place in Store's BootOrder.
    bool Kept = std::any_of(Has.begin(), Has.end(), [&](const StoredLoadOption &Other) {
      return Other.Description == Option.Description && Other.FilePaths == Option.FilePaths;
    });
    if (!Kept) {
      Lost.push_back(OptionName(Option.Number) + " \"" + Ucs2ToDisplay(Option.Description) +
                     "\" is gone");
    }
  }
  return Lost;
}

} // namespace hostdxe::testing

// SPDX-License-Identifier: MIT
#include "host/machine/TableReader.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

#include "host/machine/MachineFile.h"

namespace hostdxe::machine {

namespace {

// A name at most this many edits from a known key counts as a misspelling of
// it (and at most a third of the name, so that short keys do not match
// everything).
bool IsNear(std::string_view Typed, std::string_view Known) {
  std::size_t Distance = EditDistance(Typed, Known);
  // The cap of 3 matters for long names, the ratio for short ones: "nmae" against "name" is one
  // edit, and 3 <= 4 holds, while two-letter keys one edit apart fail because 3 <= 2 does not
  // hold.
  return Distance <= 3 && Distance * 3 <= std::max(Typed.size(), Known.size());
}

// The character of UTF-8 Text that starts at Index, quoted, with its code
// point when it is not ASCII ("'１' (U+FF11)"), so that a full-width digit
// does not show as a byte of its encoding.
std::string CharacterAt(const std::string &Text, std::size_t Index) {
  const auto Lead = static_cast<unsigned char>(Text[Index]);
  // The lead byte alone gives the length of the sequence. A stray continuation byte (0x80 to 0xBF)
  // counts as length 1 and is then shown as a plain byte.
  const std::size_t Length = Lead < 0x80    ? 1
                             : Lead >= 0xF0 ? 4
                             : Lead >= 0xE0 ? 3
                             : Lead >= 0xC0 ? 2
                                            : 1;
  // A sequence cut off by the end of the text is also shown by its first byte, which keeps the
  // loop below from reading past the end.
  if (Length == 1 || Index + Length > Text.size()) {
    if (Lead < 0x20 || Lead >= 0x7F) {
      char Hex[16];
      std::snprintf(Hex, sizeof Hex, "the byte 0x%02X", Lead);
      return Hex;
    }
    return "'" + std::string(1, Text[Index]) + "'";
  }
  // The mask drops the length bits of the lead byte, and each further byte adds six bits. For EF
  // BC 91, 0xEF & 0x0F gives 0xF, then 0x3FC, then 0xFF11.
  std::uint32_t Code = Lead & (0x7F >> Length);
  for (std::size_t Next = 1; Next < Length; Next++) {
    Code = Code << 6 | (static_cast<unsigned char>(Text[Index + Next]) & 0x3F);
  }
  char Point[16];
  std::snprintf(Point, sizeof Point, " (U+%04X)", Code);
  return "'" + Text.substr(Index, Length) + "'" + Point;
}

} // namespace

// Optimal string alignment: insertions, deletions, substitutions and swaps of
// two neighbouring characters ("nmae") count one each.
std::size_t EditDistance(std::string_view From, std::string_view To) {
  // Cost[Line][Column] is the number of edits between the first Line characters of From and the
  // first Column characters of To, so the last cell is the answer.
  std::vector<std::vector<std::size_t>> Cost(From.size() + 1,
                                             std::vector<std::size_t>(To.size() + 1));
  for (std::size_t Line = 0; Line <= From.size(); Line++) {
    for (std::size_t Column = 0; Column <= To.size(); Column++) {
      if (Line == 0 || Column == 0) {
        // One of the two prefixes is empty here, so the sum is the length of the other: that many
        // insertions or deletions.
        Cost[Line][Column] = Line + Column;
        continue;
      }
      std::size_t Substitute = From[Line - 1] == To[Column - 1] ? 0 : 1;
      Cost[Line][Column] = std::min({Cost[Line - 1][Column] + 1, Cost[Line][Column - 1] + 1,
                                     Cost[Line - 1][Column - 1] + Substitute});
      // For "nmae" and "name", the cell (3, 3) becomes Cost[1][1] + 1 = 1 here, where the three
      // plain edits give 2.
      if (Line > 1 && Column > 1 && From[Line - 1] == To[Column - 2] &&
          From[Line - 2] == To[Column - 1]) {
        Cost[Line][Column] = std::min(Cost[Line][Column], Cost[Line - 2][Column - 2] + 1);
      }
    }
  }
  return Cost[From.size()][To.size()];
}

void TableReader::Fail(std::string_view Key, const toml::node *Node,
                       const std::string &Expected) const {
  // Only a missing key leads to the search for a typo; a key with a bad value keeps its own
  // message. Keys not asked for yet count as unknown here, so the result depends on what the
  // caller has read before. FailUnknown throws, so nothing below runs once a typo is found.
  if (Node == nullptr && Table.get(Key) == nullptr) {
    if (auto Typo = ClosestUntaken(Key)) {
      FailUnknown(*Typo, *Table.get(*Typo));
    }
  }
  std::ostringstream Message;
  Message << Source;
  const toml::source_region &Where = Node != nullptr ? Node->source() : Table.source();
  if (Where.begin.line != 0) {
    Message << ':' << Where.begin.line;
  }
  Message << ": " << Qualified(Key) << ": expected " << Expected;
  throw MachineFileError(Message.str());
}

void TableReader::FailUnknown(std::string_view Key, const toml::node &Node) const {
  std::ostringstream Message;
  Message << Source;
  if (Node.source().begin.line != 0) {
    Message << ':' << Node.source().begin.line;
  }
  Message << ": " << Qualified(Key) << ": unknown key";
  // The suggestion comes from the keys taken so far, so a key must have gone through Take to be
  // offered.
  if (auto Known = ClosestTaken(Key)) {
    Message << "; did you mean " << *Known << '?';
  }
  throw MachineFileError(Message.str());
}

std::optional<std::string> TableReader::ClosestUntaken(std::string_view Key) const {
  std::optional<std::string> Best;
  std::size_t BestDistance = 0;
  for (const auto &[Name, Node] : Table) {
    std::string_view Text = Name.str();
    // The strict comparison keeps the first of several equally close keys, in the table's order.
    if (Taken.count(Text) == 0 && IsNear(Text, Key) &&
        (!Best || EditDistance(Text, Key) < BestDistance)) {
      Best = std::string(Text);
      BestDistance = EditDistance(Text, Key);
    }
  }
  return Best;
}

std::optional<std::string> TableReader::ClosestTaken(std::string_view Key) const {
  std::optional<std::string> Best;
  std::size_t BestDistance = 0;
  for (const std::string &Known : Taken) {
    if (IsNear(Key, Known) && (!Best || EditDistance(Key, Known) < BestDistance)) {
      Best = Known;
      BestDistance = EditDistance(Key, Known);
    }
  }
  return Best;
}

const toml::node *TableReader::Take(std::string_view Key) {
  // The key is recorded even when the table lacks it: this is what lets ClosestTaken suggest it
  // for a misspelled one.
  Taken.insert(std::string(Key));
  return Table.get(Key);
}

std::optional<bool> TableReader::Boolean(std::string_view Key) {
  const toml::node *Node = Take(Key);
  if (Node == nullptr) {
    return std::nullopt;
  }
  // The type is checked first because value<bool>() in toml++ also converts integers, which would
  // let 1 pass as true.
  if (!Node->is_boolean()) {
    Fail(Key, Node, "true or false");
  }
  return Node->value<bool>();
}

std::optional<std::string> TableReader::String(std::string_view Key) {
  const toml::node *Node = Take(Key);
  if (Node == nullptr) {
    return std::nullopt;
  }
  if (!Node->is_string()) {
    Fail(Key, Node, "a string");
  }
  return Node->value<std::string>();
}

std::optional<std::size_t> TableReader::Choice(std::string_view Key,
                                               const std::vector<std::string> &Names) {
  auto Text = String(Key);
  if (!Text) {
    return std::nullopt;
  }
  // The match is exact, case included, and the index returned follows the order of Names, so
  // callers depend on that order.
  auto Found = std::find(Names.begin(), Names.end(), *Text);
  if (Found == Names.end()) {
    std::string List;
    for (std::size_t Index = 0; Index < Names.size(); Index++) {
      // Three names give "a, b or c", preceded by "one of"; two give just "a or b".
      List += (Index == 0 ? "" : Index + 1 == Names.size() ? " or " : ", ") + Names[Index];
    }
    Fail(Key, Table.get(Key), (Names.size() > 2 ? "one of " : "") + List);
  }
  return static_cast<std::size_t>(Found - Names.begin());
}

const toml::table *TableReader::SubTable(std::string_view Key) {
  const toml::node *Node = Take(Key);
  if (Node != nullptr && !Node->is_table()) {
    Fail(Key, Node, "a table");
  }
  return Node == nullptr ? nullptr : Node->as_table();
}

std::vector<const toml::table *> TableReader::Tables(std::string_view Key) {
  // A missing key and an empty array both give an empty list. The pointers refer to nodes of the
  // parsed document, which must outlive them.
  std::vector<const toml::table *> Out;
  const toml::node *Node = Take(Key);
  if (Node == nullptr) {
    return Out;
  }
  const toml::array *Array = Node->as_array();
  if (Array == nullptr) {
    Fail(Key, Node, "an array of tables ([[" + std::string(Key) + "]])");
  }
  for (const toml::node &Element : *Array) {
    if (!Element.is_table()) {
      // Passing the element rather than the array puts the element's own line in the message.
      Fail(Key, &Element, "a table");
    }
    Out.push_back(Element.as_table());
  }
  return Out;
}

std::string TableReader::Qualified(std::string_view Key) const {
  return Path.empty() ? std::string(Key) : Path + "." + std::string(Key);
}

void TableReader::Finish() const {
  // This must run after every key has been read, since a key not yet taken is reported as unknown.
  // It throws at the first such key.
  for (const auto &[Key, Node] : Table) {
    if (!Taken.count(Key.str())) {
      FailUnknown(Key.str(), Node);
    }
  }
}

std::vector<std::uint8_t> HexData(TableReader &Reader, std::string_view Key, const toml::node *Node,
                                  const std::string &Text) {
  std::vector<std::uint8_t> Out;
  std::string Digits;
  for (char Character : Text) {
    // The cast is needed because isspace is undefined for negative values, which a plain char can
    // hold for bytes outside ASCII.
    if (!std::isspace(static_cast<unsigned char>(Character))) {
      Digits.push_back(Character);
    }
  }
  // The digits are checked before the conversion, since stoul would accept "+5" and would stop
  // quietly at the "g" of "5g".
  if (std::size_t Bad = Digits.find_first_not_of("0123456789abcdefABCDEF");
      Bad != std::string::npos) {
    Reader.Fail(Key, Node, "hexadecimal digits only, not " + CharacterAt(Digits, Bad));
  }
  if (Digits.size() % 2 != 0) {
    Reader.Fail(Key, Node, "an even number of hexadecimal digits");
  }
  // Blanks are already gone, so pairs may span them: "0 A ff" gives 0x0A and 0xFF. Empty text
  // gives no bytes.
  for (std::size_t Index = 0; Index < Digits.size(); Index += 2) {
    Out.push_back(static_cast<std::uint8_t>(std::stoul(Digits.substr(Index, 2), nullptr, 16)));
  }
  return Out;
}

std::vector<const toml::node *> TableReader::OneOrMany(const toml::node &Node) {
  std::vector<const toml::node *> Nodes;
  // An empty array gives an empty list, and entries are not checked for type, so the caller must
  // do both checks it needs.
  if (const toml::array *Array = Node.as_array()) {
    for (const toml::node &Entry : *Array) {
      Nodes.push_back(&Entry);
    }
  } else {
    Nodes.push_back(&Node);
  }
  return Nodes;
}

} // namespace hostdxe::machine

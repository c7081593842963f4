// SPDX-License-Identifier: MIT
//
// Reading one table of a machine file. The reader remembers which keys were
// asked for, so that a key the schema does not know (usually a typo) is an
// error that names it and suggests the closest known key, instead of being
// ignored or reported as another key's problem. Every table of the machine
// file, whoever adds it, is read through one of these.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#define TOML_EXCEPTIONS 1
#include <toml++/toml.h>

namespace hostdxe::machine {

class TableReader {
public:
  // Where names the table in messages ("disk", "firmware.pcd"); File is the
  // machine file's name.
  TableReader(const toml::table &Read, std::string Where, const std::string &File)
      : Table(Read), Path(std::move(Where)), Source(File) {}

  // Throws MachineFileError: "FILE:LINE: TABLE.KEY: expected EXPECTED", at the
  // node's line, or the table's when Node is null. A missing key (null Node)
  // whose name an unknown key of the table resembles is reported as that
  // unknown key instead, since the typo is the fault.
  [[noreturn]] void Fail(std::string_view Key, const toml::node *Node,
                         const std::string &Expected) const;

  // The node of Key, or null; marks Key as known.
  const toml::node *Take(std::string_view Key);
  // The nodes of a key that takes one value or an array of them: Node
  // itself, or each entry of the array.
  static std::vector<const toml::node *> OneOrMany(const toml::node &Node);

  template <typename T> std::optional<T> Integer(std::string_view Key, T Minimum, T Maximum) {
    const toml::node *Node = Take(Key);
    if (Node == nullptr) {
      return std::nullopt;
    }
    auto Value = Node->value<std::int64_t>();
    if (!Node->is_integer() || !Value || *Value < static_cast<std::int64_t>(Minimum) ||
        *Value > static_cast<std::int64_t>(Maximum)) {
      Fail(Key, Node,
           "an integer from " + std::to_string(Minimum) + " to " + std::to_string(Maximum));
    }
    return static_cast<T>(*Value);
  }
  std::optional<bool> Boolean(std::string_view Key);
  std::optional<std::string> String(std::string_view Key);
  // One of Names; returns its index.
  std::optional<std::size_t> Choice(std::string_view Key, const std::vector<std::string> &Names);
  const toml::table *SubTable(std::string_view Key);
  // The tables of an array of tables ([[key]]).
  std::vector<const toml::table *> Tables(std::string_view Key);

  std::string Qualified(std::string_view Key) const;

  // Every key of the table must have been taken.
  void Finish() const;

private:
  [[noreturn]] void FailUnknown(std::string_view Key, const toml::node &Node) const;
  std::optional<std::string> ClosestUntaken(std::string_view Key) const;
  std::optional<std::string> ClosestTaken(std::string_view Key) const;

  const toml::table &Table;
  std::string Path;
  const std::string &Source;
  std::set<std::string, std::less<>> Taken;
};

// The number of single-character edits that turn one name into the other.
std::size_t EditDistance(std::string_view From, std::string_view To);

// The bytes of a hexadecimal string (blanks ignored); a bad digit or an odd
// count fails on Key.
std::vector<std::uint8_t> HexData(TableReader &Reader, std::string_view Key, const toml::node *Node,
                                  const std::string &Text);

} // namespace hostdxe::machine

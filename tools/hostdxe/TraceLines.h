// SPDX-License-Identifier: MIT
//
// One readable line per trace record, as `hostdxe trace` prints them: step
// names with their slots, device paths as text, GUIDs by name where the
// project defines them, statuses by name and in hex, images by path and
// digest, handles as short ids (h1, h2, ... in order of first appearance in
// each boot), and the host and simulated times of the record.
//
// Device paths and decoded variables go through the firmware's own text
// conversion, so the module globals must be set up (a host platform's system
// table) before the first line is made.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host/core/Trace.h"

namespace hostdxe::tool {

// The text of a device path given as hex bytes; "<malformed device path>"
// for bytes that are not one well-formed path.
std::string HexPathText(const std::string &Hex);
// The device path text of bytes; the same fallback.
std::string PathText(std::span<const std::uint8_t> Bytes);

// The bytes of hex text, and of a hex member of a record; empty when the
// text is absent, empty or not hexadecimal (a trace is outside input).
std::vector<std::uint8_t> HexBytesOrEmpty(const std::string &Hex);
std::vector<std::uint8_t> HexMember(const TraceRecord &Record, const char *Key);
// A string member of a record; "" when it is absent or not a string.
std::string TextMember(const TraceRecord &Record, const char *Key);
// The file an image path's text ends with ("\EFI\debian\shimx64.efi"), or
// the whole text when it names no file.
std::string FileOfPathText(const std::string &PathText);

// Why the verifier likely refused an image, from its Security2 verdict
// record ("not signed, and its digest is not in db (or is in dbx)"); "" when
// the record does not say.
std::string RefusalText(const TraceRecord &Verdict);

class TraceLines {
public:
  // The line of one record, without its time columns.
  std::string Describe(const TraceRecord &Record);
  // "  12.345 ms   0.000 ms sim  " (blank columns when the record has no
  // times) followed by Describe.
  std::string Line(const TraceRecord &Record);

  // A short id for a handle value of one boot.
  std::string HandleId(unsigned Boot, std::uint64_t Value);

private:
  std::string Value(const TraceRecord &Record, const std::string &Key,
                    const nlohmann::json &Member);
  std::string Members(const TraceRecord &Record, std::initializer_list<const char *> Skip);
  std::map<std::pair<unsigned, std::uint64_t>, std::string> Handles;
  std::map<unsigned, unsigned> NextHandle;
};

// Which records `hostdxe trace` prints: with no class chosen, all of them.
struct TraceFilter {
  bool Steps = false;     // boot flow steps, boot starts and ends
  bool Variables = false; // variable reads, writes and deletes
  bool Images = false;    // loads, starts, exits, verdicts, hand-offs
  bool Protocols = false; // installs, reinstalls, uninstalls
  std::optional<std::regex> Grep;
  std::optional<unsigned> Boot;

  bool Selects(const TraceRecord &Record, const std::string &Line) const;
};

} // namespace hostdxe::tool

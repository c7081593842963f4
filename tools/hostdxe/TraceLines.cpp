// SPDX-License-Identifier: MIT
#include "tools/hostdxe/TraceLines.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "common/Pool.h"
#include "devicepath/DevicePathText.h"
#include "devicepath/DevicePathUtilities.h"
#include "host/core/GuidText.h"
#include "host/core/Ucs2Text.h"
#include "tools/hostdxe/DevicePathInput.h"
#include "tools/hostdxe/Names.h"
#include "tools/hostdxe/VariableDecoder.h"

namespace hostdxe::tool {

namespace {

// Turns trace records into readable lines and decides which of them a filter keeps. Line puts the
// boot number and times in front of what Describe says; Describe words the kinds it knows and
// falls back to Members for the rest, and both pass members through Value, which picks a form by
// key and JSON type. A TraceLines object remembers the short handle names it gave out, so one
// object should see a trace's records in order. Device path text needs the module globals set up
// first, as the firmware's converter and pool are used.
bool IsHandleKey(const std::string &Key) {
  return Key == "handle" || Key == "controller" || Key == "driver" || Key == "parent" ||
         Key == "agent";
}

// The key alone does not decide: Value looks a GUID up only when the member is also a string.
bool IsGuidKey(const std::string &Key) {
  return Key == "guid" || Key == "protocol" || Key == "caller" || Key == "host-entry" ||
         Key == "vendor";
}

// A status may be a JSON number or a "0x" string; "0x1F" gives 31. Anything else gives nullopt,
// and Value then shows the member as it stands.
std::optional<EFI_STATUS> StatusOf(const nlohmann::json &Member) {
  if (Member.is_number_unsigned()) {
    return Member.get<EFI_STATUS>();
  }
  if (Member.is_string()) {
    const std::string Text = Member.get<std::string>();
    if (Text.starts_with("0x")) {
      return static_cast<EFI_STATUS>(std::stoull(Text.substr(2), nullptr, 16));
    }
  }
  return std::nullopt;
}

// Ten columns and " ms" make 13 characters, the width Line leaves blank when a time is missing.
// 1500000 ns prints as 1.500 ms, padded on the left.
std::string Milliseconds(std::uint64_t Nanoseconds) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%10.3f ms", static_cast<double>(Nanoseconds) / 1e6);
  return Text;
}

// Only the low byte selects the word, so 0x80000002 is still "error". An unknown type is printed
// whole and in decimal: 0x104 gives "type 260".
std::string StatusCodeType(std::uint32_t Type) {
  switch (Type & 0xFF) {
  case 1:
    return "progress";
  case 2:
    return "error";
  case 3:
    return "debug";
  default:
    return "type " + std::to_string(Type);
  }
}

// Pads to eight digits but does not cut: 0x1005 gives "0x00001005", and a value above 32 bits
// prints longer.
std::string Hex32(std::uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%08llX", static_cast<unsigned long long>(Value));
  return Text;
}

} // namespace

std::string PathText(std::span<const std::uint8_t> Bytes) {
  // The converter is given no size, so the path must be known to end within Bytes before it is
  // called.
  if (!DevicePathIsWellFormedWithin(Bytes.data(), Bytes.size(), nullptr)) {
    return "<malformed device path>";
  }
  auto Free = [](CHAR16 *Text) { PoolFree(Text); };
  // The text comes from the firmware's pool, so it has to go back through PoolFree and not delete.
  // The owner covers the return below, after the characters are copied into the result.
  std::unique_ptr<CHAR16, decltype(Free)> Text(
      ConvertDevicePathToText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data()),
                              FALSE, TRUE),
      Free);
  return Text == nullptr ? std::string("<unconvertible device path>")
                         : Ucs2ToDisplay(reinterpret_cast<const char16_t *>(Text.get()));
}

// Hex that cannot be parsed gives the same text as a bad path, so one damaged member does not end
// the listing.
std::string HexPathText(const std::string &Hex) {
  try {
    return PathText(ParseHexBytes(Hex));
  } catch (const std::exception &) {
    return "<malformed device path>";
  }
}

// Empty and unreadable hex both give no bytes; a caller cannot tell them apart.
std::vector<std::uint8_t> HexBytesOrEmpty(const std::string &Hex) {
  try {
    return Hex.empty() ? std::vector<std::uint8_t>{} : ParseHexBytes(Hex);
  } catch (const std::exception &) {
    return {};
  }
}

std::vector<std::uint8_t> HexMember(const TraceRecord &Record, const char *Key) {
  const nlohmann::json &Member = Record[Key];
  return Member.is_string() ? HexBytesOrEmpty(Member.get<std::string>())
                            : std::vector<std::uint8_t>{};
}

std::string TextMember(const TraceRecord &Record, const char *Key) {
  return Record[Key].is_string() ? Record[Key].get<std::string>() : std::string();
}

// Cuts at the last slash that is followed by a backslash and keeps the backslash:
// "HD(1)/\EFI\x.efi" gives "\EFI\x.efi". Text without that pair is returned whole.
std::string FileOfPathText(const std::string &PathText) {
  const std::size_t File = PathText.rfind("/\\");
  return File == std::string::npos ? PathText : PathText.substr(File + 1);
}

// Without a boolean "signed" member there is nothing to explain, and the empty result makes
// Describe leave the reason out.
std::string RefusalText(const TraceRecord &Verdict) {
  const nlohmann::json &Signed = Verdict["signed"];
  if (!Signed.is_boolean()) {
    return "";
  }
  return Signed.get<bool>() ? "signed, but by no certificate in db, or revoked by dbx"
                            : "not signed, and its digest is not in db (or is in dbx)";
}

// Handles are numbered from h1 within each boot, in the order they are first asked for, and the
// pair of boot and value is the key because a value may return in another boot. RunTrace formats
// each record before it filters, so a handle keeps its name whatever filters are given.
std::string TraceLines::HandleId(unsigned Boot, std::uint64_t Value) {
  auto [Found, Added] = Handles.try_emplace({Boot, Value});
  if (Added) {
    Found->second = "h" + std::to_string(++NextHandle[Boot]);
  }
  return Found->second;
}

// Each special form needs both the right key and the right type. A member that fails either test
// falls to the last line, where a string is shown without quotes and anything else as JSON, so a
// null reads "null".
std::string TraceLines::Value(const TraceRecord &Record, const std::string &Key,
                              const nlohmann::json &Member) {
  if (IsHandleKey(Key) && Member.is_number_unsigned()) {
    return HandleId(Record.Boot, Member.get<std::uint64_t>());
  }
  if (Key == "path" && Member.is_string()) {
    return HexPathText(Member.get<std::string>());
  }
  if (Key == "status") {
    if (std::optional<EFI_STATUS> Status = StatusOf(Member)) {
      return StatusText(*Status);
    }
  }
  if (IsGuidKey(Key) && Member.is_string()) {
    return GuidText(Member.get<std::string>());
  }
  if (Key == "sha256" && Member.is_string()) {
    // The first 16 hex digits, 8 of the 32 bytes, are enough to tell images apart by eye and keep
    // the line short.
    return Member.get<std::string>().substr(0, 16) + "…";
  }
  return Member.is_string() ? Member.get<std::string>() : Member.dump();
}

// Every member but the ones named, as "key value" pairs.
std::string TraceLines::Members(const TraceRecord &Record,
                                std::initializer_list<const char *> Skip) {
  std::string Text;
  for (const auto &Item : Record.Data.items()) {
    const std::string &Key = Item.key();
    // The two times are left out because Line has already printed them in its columns.
    if (Key == "host_ns" || Key == "sim_ns" ||
        std::find(Skip.begin(), Skip.end(), Key) != Skip.end()) {
      continue;
    }
    Text += (Text.empty() ? "" : ", ") + Key + " " + Value(Record, Key, Item.value());
  }
  return Text;
}

// The tests run from top to bottom and the first that fits returns. Most also check the members
// they need, so a record of a known kind with such a member missing can still reach the generic
// form at the end. Get yields text even for a null member, which is why optional parts ask Has
// first.
std::string TraceLines::Describe(const TraceRecord &Record) {
  const std::string &Kind = Record.Kind;
  auto Get = [&](const char *Key) { return Value(Record, Key, Record[Key]); };
  auto Has = [&](const char *Key) { return !Record[Key].is_null(); };
  if (Kind == "boot-flow-step" && Record["step"].is_number_unsigned()) {
    return "step " + StepText(Record["step"].get<unsigned>());
  }
  if (Kind == TraceKind::BootStart) {
    return "boot " + std::to_string(Record.Boot) + " starts";
  }
  if (Kind == TraceKind::BootEnd) {
    return "boot " + std::to_string(Record.Boot) + " ends: " + Get("outcome") +
           (Has("detail") && !Get("detail").empty() ? ": " + Get("detail") : "");
  }
  if (Kind == TraceKind::VariableSet && Record["name"].is_string()) {
    std::string Line = "set " + Get("name") + " (" + Get("guid") + ", " +
                       AttributeText(Record["attributes"].get<std::uint32_t>()) + ", " +
                       Get("size") + " bytes)";
    // The data is optional. When present it is rebuilt into a Variable, as the decoder goes by
    // name and GUID as well as by bytes, and each decoded line is added after a semicolon.
    if (Record["data"].is_string()) {
      Variable Entry;
      std::string Name = Get("name");
      Entry.Name.assign(Name.begin(), Name.end());
      if (std::optional<EFI_GUID> Guid =
              ParseGuid(Record["guid"].is_string() ? Record["guid"].get<std::string>() : "")) {
        Entry.Guid = *Guid;
      }
      Entry.Data = HexBytesOrEmpty(Record["data"].get<std::string>());
      for (const std::string &Decoded : DecodeVariable(Entry)) {
        Line += "; " + Decoded;
      }
    }
    return Line;
  }
  if (Kind == TraceKind::VariableDelete) {
    return "delete " + Get("name") + " (" + Get("guid") + ")";
  }
  if (Kind == TraceKind::VariableRead) {
    return "read " + Get("name") + " (" + Get("size") + " bytes)";
  }
  if (Kind == TraceKind::BootVariables) {
    std::string Order = "(none)";
    // "(none)" means the record holds no such string. A stored but empty order goes to the decoder
    // instead, so the two cases stay apart.
    if (Record["BootOrder"].is_string()) {
      Variable Entry{u"BootOrder", EFI_GLOBAL_VARIABLE, 0,
                     HexBytesOrEmpty(Record["BootOrder"].get<std::string>())};
      Order = DecodeVariable(Entry).front();
    }
    std::string Next = "(none)";
    if (Record["BootNext"].is_string()) {
      Variable Entry{u"BootNext", EFI_GLOBAL_VARIABLE, 0,
                     HexBytesOrEmpty(Record["BootNext"].get<std::string>())};
      Next = DecodeVariable(Entry).front();
    }
    return "store holds BootOrder " + Order + ", BootNext " + Next + ", " +
           std::to_string(Record["options"].size()) + " Boot#### option(s)";
  }
  if (Kind == TraceKind::ProtocolInstall || Kind == TraceKind::ProtocolUninstall ||
      Kind == TraceKind::ProtocolReinstall) {
    const std::string Verb = Kind == TraceKind::ProtocolInstall     ? "install "
                             : Kind == TraceKind::ProtocolUninstall ? "uninstall "
                                                                    : "reinstall ";
    return Verb + Get("protocol") + " on " + Get("handle") +
           (Get("interface") == "none" ? " (no interface)" : "");
  }
  // Both members are checked first because get on a member of another type would throw; a record
  // that fails the check is listed in the generic form.
  if (Kind == TraceKind::StatusCode && Record["type"].is_number() && Record["value"].is_number()) {
    return "status code " + StatusCodeType(Record["type"].get<std::uint32_t>()) + " " +
           Hex32(Record["value"].get<std::uint64_t>()) +
           (Has("caller") ? " from " + Get("caller") : "");
  }
  if (Kind == TraceKind::PostCode && Record["value"].is_number()) {
    char Text[16];
    std::snprintf(Text, sizeof Text, "0x%02llX",
                  static_cast<unsigned long long>(Record["value"].get<std::uint64_t>()));
    return std::string("POST code ") + Text;
  }
  if (Kind == TraceKind::ImageLoad && Has("path")) {
    // A load without a status counts as loaded. Naming the handle here usually gives it its
    // number, which the start and exit lines then repeat.
    std::string Line = "load image " + Get("path") + ": " +
                       (Has("status") ? Get("status") : std::string("loaded"));
    if (Has("handle")) {
      Line += " as " + Get("handle");
    }
    if (Has("sha256")) {
      Line += ", sha256 " + Get("sha256");
    }
    return Line;
  }
  if (Kind == TraceKind::ImageStart && Has("handle")) {
    return "start image " + Get("handle") + (Has("path") ? " " + Get("path") : "");
  }
  if (Kind == "image-exit") {
    return "image " + Get("handle") + " returned " + Get("status");
  }
  // Must come before the general verdict below, which would accept this record too. Only an
  // explicit false matches; a record without the member is treated as an image verdict.
  if (Kind == TraceKind::SecurityVerdict && Record["image"] == false) {
    // A connection asks the verifier about a device path alone: no image is
    // judged, only whether the device may be used.
    return Get("service") + " device check " + Get("status") + " on " + Get("path") +
           " (a connection; no image)";
  }
  if (Kind == TraceKind::SecurityVerdict) {
    std::string Line = Get("service") + " verdict " + Get("status") + " on " + Get("path");
    if (std::string Why = RefusalText(Record); !Why.empty()) {
      Line += ": " + Why;
    }
    return Line;
  }
  if (Kind == "connect") {
    return "connect " + Get("controller") + (Has("driver") ? " with driver " + Get("driver") : "") +
           ": " + Get("status");
  }
  if (Kind == TraceKind::OsHandoff) {
    std::string Line = "OS hand-off to " + Get("path");
    if (Record["boot-current"].is_number_unsigned()) {
      char Name[16];
      std::snprintf(Name, sizeof Name, "Boot%04X", Record["boot-current"].get<unsigned>());
      Line += std::string(" (") + Name + ")";
    }
    return Has("sha256") ? Line + ", sha256 " + Get("sha256") : Line;
  }
  if (Kind == TraceKind::Console && Has("text")) {
    // Dumping the text as a JSON string quotes it and escapes line breaks and control characters,
    // so console output stays on one line.
    return "console: " + nlohmann::json(Get("text")).dump();
  }
  if (Kind == TraceKind::Note && Has("what")) {
    std::string Rest = Members(Record, {"what"});
    return "note: " + Get("what") + (Rest.empty() ? "" : " (" + Rest + ")");
  }
  // The fallback for kinds without wording of their own: the kind and its members, so no record is
  // dropped in silence.
  std::string Rest = Members(Record, {});
  return Kind + (Rest.empty() ? "" : ": " + Rest);
}

std::string TraceLines::Line(const TraceRecord &Record) {
  const nlohmann::json &Host = Record["host_ns"];
  const nlohmann::json &Simulated = Record["sim_ns"];
  // A missing time is replaced by blanks of equal width: 13 for the host time, and 18 for the
  // simulated one, which has a space before it and " sim" behind. The descriptions therefore line
  // up.
  std::string Times =
      Host.is_number_unsigned() ? Milliseconds(Host.get<std::uint64_t>()) : std::string(13, ' ');
  Times += Simulated.is_number_unsigned()
               ? " " + Milliseconds(Simulated.get<std::uint64_t>()) + " sim"
               : std::string(18, ' ');
  return "boot " + std::to_string(Record.Boot) + " " + Times + "  " + Describe(Record);
}

// The boot, the class flags and the expression must all agree, while the class flags among
// themselves are alternatives: steps and images together keep records of either class.
bool TraceFilter::Selects(const TraceRecord &Record, const std::string &Line) const {
  if (Boot && Record.Boot != *Boot) {
    return false;
  }
  const std::string &Kind = Record.Kind;
  const bool AnyClass = Steps || Variables || Images || Protocols;
  // With no class flag every kind passes. Once one is set, a kind that belongs to none of the four
  // classes is dropped.
  if (AnyClass) {
    const bool IsStep =
        Kind == "boot-flow-step" || Kind == TraceKind::BootStart || Kind == TraceKind::BootEnd;
    const bool IsVariable = Kind.starts_with("variable-") || Kind == TraceKind::BootVariables;
    const bool IsImage = Kind.starts_with("image-") || Kind == TraceKind::SecurityVerdict ||
                         Kind == TraceKind::OsHandoff;
    const bool IsProtocol = Kind.starts_with("protocol-");
    if (!((Steps && IsStep) || (Variables && IsVariable) || (Images && IsImage) ||
          (Protocols && IsProtocol))) {
      return false;
    }
  }
  // Searches the finished line, not the raw record, so an expression can match names, the boot
  // number or times as printed. A match anywhere in the line is enough.
  return !Grep || std::regex_search(Line, *Grep);
}

} // namespace hostdxe::tool

// SPDX-License-Identifier: MIT
#include "host/core/Trace.h"

#include "host/core/VirtualClock.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <stdexcept>

namespace hostdxe {

namespace {

// Keeps an ordered in-memory list of boot events and turns records into JSON lines and back.
// Record filters by detail level, checks the data and adds clock readings, then hands over to
// Append, which numbers the entry, stores it and passes it to the sink. A record given straight to
// Append skips the filter, the checks and the clock readings. Code without a trace at hand finds
// the one in use through a single process-wide pointer, which Activate, Deactivate, moving and
// destruction keep up to date.
const nlohmann::json NullValue;
Trace *ActiveTrace = nullptr;

bool IsReservedKey(std::string_view Key) {
  return Key == "seq" || Key == "boot" || Key == "kind";
}

} // namespace

std::string TraceHex(std::span<const std::uint8_t> Bytes) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string Text;
  Text.reserve(Bytes.size() * 2);
  for (std::uint8_t Byte : Bytes) {
    // High half first: byte 0x3f gives index 3, then 15, so the text is "3f".
    Text += Digits[Byte >> 4];
    Text += Digits[Byte & 15];
  }
  return Text;
}

void Trace::SetClock(const VirtualClock *Simulated) {
  Clock = Simulated;
  // Each call restarts host_ns at zero, while sim_ns keeps reading the clock's own running total.
  ClockStart = std::chrono::steady_clock::now();
}

const nlohmann::json &TraceRecord::operator[](std::string_view Key) const {
  auto Found = Data.find(Key);
  return Found == Data.end() ? NullValue : *Found;
}

Trace::~Trace() {
  Deactivate();
}

Trace::Trace(Trace &&Other) noexcept
    : Entries(std::move(Other.Entries)), NextSequence(Other.NextSequence),
      CurrentBoot(Other.CurrentBoot), Forward(std::move(Other.Forward)), Clock(Other.Clock),
      ClockStart(Other.ClockStart), Detail(Other.Detail) {
  // The active pointer follows the move; otherwise it would name the emptied trace, and that
  // trace's destructor would reset it to null.
  if (ActiveTrace == &Other) {
    ActiveTrace = this;
  }
}

Trace *Trace::Active() {
  return ActiveTrace;
}

void Trace::Activate() {
  ActiveTrace = this;
}

void Trace::Deactivate() {
  // Destroying a trace that is not active leaves the active one in place. Activations do not nest:
  // afterwards the pointer is null, not the trace that was active before.
  if (ActiveTrace == this) {
    ActiveTrace = nullptr;
  }
}

bool Trace::Wants(std::string_view Kind) const {
  if (Detail == TraceDetail::Full) {
    return true;
  }
  constexpr std::string_view Frequent[] = {
      TraceKind::ProtocolInstall, TraceKind::ProtocolUninstall, TraceKind::ProtocolReinstall,
      TraceKind::VariableSet,     TraceKind::VariableDelete,    TraceKind::VariableRead,
      TraceKind::StatusCode,      TraceKind::Console,           TraceKind::FileOpen,
      TraceKind::ImageLoad,       TraceKind::ImageStart,        TraceKind::BootVariables};
  // A kind missing from the list is kept at every detail level, so a new high-volume kind has to
  // be added above to be dropped.
  return std::find(std::begin(Frequent), std::end(Frequent), Kind) == std::end(Frequent);
}

void Trace::Record(std::string_view Kind, nlohmann::json Data) {
  if (!Wants(Kind)) {
    return;
  }
  if (Data.is_null()) {
    Data = nlohmann::json::object();
  }
  if (!Data.is_object()) {
    throw std::invalid_argument("trace record '" + std::string(Kind) + "': data is not an object");
  }
  // ToJsonLine writes the members into the same object as seq, boot and kind, so a member with one
  // of these names would overwrite the record's own value.
  for (const auto &Item : Data.items()) {
    if (IsReservedKey(Item.key())) {
      throw std::invalid_argument("trace record '" + std::string(Kind) + "': member '" +
                                  Item.key() + "' is reserved");
    }
  }
  if (Clock != nullptr) {
    Data["host_ns"] =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::steady_clock::now() - ClockStart)
                                       .count());
    Data["sim_ns"] = Clock->Nanoseconds();
  }
  Append(TraceRecord{0, CurrentBoot, std::string(Kind), std::move(Data)});
}

void Trace::Append(TraceRecord Entry) {
  // Replaces whatever number the record came with; its boot number and data stay as given.
  Entry.Sequence = NextSequence++;
  Entries.push_back(std::move(Entry));
  if (Forward) {
    // The sink gets a reference into Entries, which holds only until the next append or Clear.
    Forward(Entries.back());
  }
}

std::vector<TraceRecord> Trace::Find(std::string_view Kind) const {
  std::vector<TraceRecord> Matches;
  std::copy_if(Entries.begin(), Entries.end(), std::back_inserter(Matches),
               [Kind](const TraceRecord &Entry) { return Entry.Kind == Kind; });
  return Matches;
}

std::size_t Trace::Count(std::string_view Kind) const {
  return static_cast<std::size_t>(
      std::count_if(Entries.begin(), Entries.end(),
                    [Kind](const TraceRecord &Entry) { return Entry.Kind == Kind; }));
}

std::string Trace::ToJsonLine(const TraceRecord &Entry) {
  // The ordered type keeps insertion order, so seq, boot and kind lead each line.
  nlohmann::ordered_json Line;
  Line["seq"] = Entry.Sequence;
  Line["boot"] = Entry.Boot;
  Line["kind"] = Entry.Kind;
  for (const auto &Item : Entry.Data.items()) {
    Line[Item.key()] = Item.value();
  }
  // Replacement of invalid UTF-8 keeps a line writable whatever a driver put
  // into a name or console string.
  return Line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TraceRecord Trace::FromJsonLine(std::string_view Line) {
  nlohmann::json Parsed = nlohmann::json::parse(Line, nullptr, false);
  if (Parsed.is_discarded() || !Parsed.is_object()) {
    throw std::invalid_argument("trace line is not a JSON object: " + std::string(Line));
  }
  // The unsigned test also turns away negative and fractional numbers.
  if (!Parsed.contains("kind") || !Parsed["kind"].is_string() || !Parsed.contains("seq") ||
      !Parsed["seq"].is_number_unsigned() || !Parsed.contains("boot") ||
      !Parsed["boot"].is_number_unsigned()) {
    throw std::invalid_argument("trace line lacks seq, boot or kind: " + std::string(Line));
  }
  TraceRecord Entry;
  Entry.Sequence = Parsed["seq"].get<std::uint64_t>();
  Entry.Boot = Parsed["boot"].get<unsigned>();
  Entry.Kind = Parsed["kind"].get<std::string>();
  Parsed.erase("seq");
  Parsed.erase("boot");
  Parsed.erase("kind");
  Entry.Data = std::move(Parsed);
  return Entry;
}

void Trace::WriteJsonLines(std::ostream &Out) const {
  for (const auto &Entry : Entries) {
    Out << ToJsonLine(Entry) << '\n';
  }
}

} // namespace hostdxe

// SPDX-License-Identifier: MIT
//
// The platform's record of everything worth checking in a boot: protocol
// installs, variable writes and deletes, status codes, POST codes, image loads
// and starts, security verdicts, resets, the OS hand-off and console output.
// Records are kept in order; tests query them, and `hostdxe boot --trace FILE`
// writes them as JSON lines, one object per record:
//   {"seq":3,"boot":1,"kind":"variable-set","name":"BootOrder",...}
// "seq", "boot" and "kind" are always present; the other members depend on the
// kind (the constants below list the kinds the platform produces). While a
// boot runs, every record also carries "host_ns", the host time since the
// boot started, and "sim_ns", the machine's simulated time (what stalls and
// timer waits added): the one says what the computation cost, the other what
// the machine would have spent waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace hostdxe {

class VirtualClock;

namespace TraceKind {
inline constexpr std::string_view ProtocolInstall = "protocol-install";
inline constexpr std::string_view ProtocolUninstall = "protocol-uninstall";
inline constexpr std::string_view ProtocolReinstall = "protocol-reinstall";
inline constexpr std::string_view VariableSet = "variable-set";
inline constexpr std::string_view VariableDelete = "variable-delete";
// A successful read of a boot variable (Boot####, BootOrder, BootNext) by the
// firmware; the boot report tells from them which option the launch step took.
inline constexpr std::string_view VariableRead = "variable-read";
inline constexpr std::string_view StatusCode = "status-code";
inline constexpr std::string_view PostCode = "post-code";
inline constexpr std::string_view ImageLoad = "image-load";
inline constexpr std::string_view ImageStart = "image-start";
inline constexpr std::string_view ImageExit = "image-exit";
inline constexpr std::string_view SecurityVerdict = "security-verdict";
inline constexpr std::string_view Reset = "reset";
inline constexpr std::string_view OsHandoff = "os-handoff";
inline constexpr std::string_view PowerCut = "power-cut";
inline constexpr std::string_view Console = "console";
// A file opened on a FAT volume (by whoever runs: a loader, or the image
// services reading a file for it), with the status of the open.
inline constexpr std::string_view FileOpen = "file-open";
inline constexpr std::string_view BootStart = "boot-start";
inline constexpr std::string_view BootEnd = "boot-end";
// BootOrder, BootNext and every Boot#### as the boot found them in the store.
inline constexpr std::string_view BootVariables = "boot-variables";
inline constexpr std::string_view Note = "note";
} // namespace TraceKind

// Bytes in a record as lower-case hexadecimal, two digits a byte.
std::string TraceHex(std::span<const std::uint8_t> Bytes);

struct TraceRecord {
  std::uint64_t Sequence = 0;
  unsigned Boot = 0;
  std::string Kind;
  nlohmann::json Data = nlohmann::json::object(); // the kind's own members

  // The value of one member of Data; null when absent.
  const nlohmann::json &operator[](std::string_view Key) const;
};

// How much a trace keeps. Milestones leaves out the records a boot makes by
// the thousand (protocol installs, variable reads and writes, status codes,
// console output, image loads and starts, the boot variables at the start):
// for runs of many boots that only want each boot's outcome and milestones
// (the whole-boot fuzzer, benchmarks), where building those records would
// cost more than the boot.
enum class TraceDetail { Full, Milestones };

class Trace {
public:
  using Sink = std::function<void(const TraceRecord &)>;

  Trace() = default;
  ~Trace();
  Trace(const Trace &) = delete;
  Trace &operator=(const Trace &) = delete;
  Trace(Trace &&Other) noexcept;
  Trace &operator=(Trace &&) = delete;

  // The trace of the boot in progress, for platform parts that have no other
  // way to reach it (status codes, protocol installs, image loads): the boot
  // runner activates its trace for the length of each boot. Null when none.
  static Trace *Active();
  void Activate();
  void Deactivate();

  // Records one event; Data must be a JSON object (or null for none) and
  // must not use the names "seq", "boot" or "kind". A kind the detail leaves
  // out is dropped.
  void Record(std::string_view Kind, nlohmann::json Data = nlohmann::json::object());
  // Whether a record of Kind is kept: makers of frequent records ask first,
  // so that they build no record that would be dropped.
  bool Wants(std::string_view Kind) const;
  void SetDetail(TraceDetail Level) { Detail = Level; }
  // Takes a record made elsewhere (a boot in a child process) as it stands,
  // giving it the next sequence number.
  void Append(TraceRecord Record);

  // Records from now on carry this boot number (the runner counts from 1).
  void SetBoot(unsigned Boot) { CurrentBoot = Boot; }
  unsigned Boot() const { return CurrentBoot; }

  // Records from now on carry "host_ns" (measured from this call) and
  // "sim_ns" (read from Simulated); null stops both.
  void SetClock(const VirtualClock *Simulated);

  // Every record is also passed to the sink as it is made.
  void SetSink(Sink Callback) { Forward = std::move(Callback); }

  const std::vector<TraceRecord> &Records() const { return Entries; }
  std::vector<TraceRecord> Find(std::string_view Kind) const;
  std::size_t Count(std::string_view Kind) const;
  void Clear() { Entries.clear(); }

  static std::string ToJsonLine(const TraceRecord &Record);
  // Throws std::invalid_argument naming what is wrong with the line.
  static TraceRecord FromJsonLine(std::string_view Line);
  void WriteJsonLines(std::ostream &Out) const;

private:
  std::vector<TraceRecord> Entries;
  std::uint64_t NextSequence = 1;
  unsigned CurrentBoot = 0;
  Sink Forward;
  const VirtualClock *Clock = nullptr;
  std::chrono::steady_clock::time_point ClockStart;
  TraceDetail Detail = TraceDetail::Full;
};

} // namespace hostdxe

// SPDX-License-Identifier: MIT
//
// The options a boot's launch tried, taken from the launch's own records:
// its reads of each Boot#### (the boot option launch reads BootNext's option,
// then BootOrder and each option it names), the loads it makes with the
// boot policy, the refusals of Security2, the BootCurrent it writes just
// before a start, the start, the return and the hand-off. Reads made while
// the ready-to-boot group runs (between BootCurrent and the start) and
// everything a started image does belong to others: they start no attempt.
// The fast path's launch (inside the fast-boot step) reads no option; its
// attempt starts with its BootCurrent or its load.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/core/Trace.h"
#include "tools/hostdxe/BootStory.h"
#include "tools/hostdxe/StoredOption.h"

namespace hostdxe::tool {

using StoredOptions = std::map<std::string, std::vector<std::uint8_t>>;

class LaunchAttempts {
public:
  // Options are the boot's stored options as they stand at each record
  // seen (the caller keeps them up to date).
  explicit LaunchAttempts(const StoredOptions &Options) : Stored(Options) {}

  void See(const TraceRecord &Record);
  std::vector<OptionAttempt> Finish();

private:
  struct Attempt {
    OptionAttempt Told;
    // The name the option was read under ("Boot00ab" when the upper-case
    // one is missing).
    std::string StoredName;
    std::vector<EFI_STATUS> LoadFailures;
    std::string LoadError; // why the last failed load was refused, when the loader said
    std::optional<LaunchedImage> Loaded;
    std::uint64_t LoadedHandle = 0;
    bool Returned = false;
  };

  void Begin(const std::string &Option, AttemptVia Via);
  std::optional<StoredOption> StoredOf(const Attempt &Of) const;
  void Conclude();
  void SeeLaunchRead(const std::string &Name);
  void SeeLoad(const TraceRecord &Record);
  void SeeStart(const TraceRecord &Record);
  void SeeExit(const TraceRecord &Record);
  // The chain entry of the innermost image running, if it has one.
  StartedImage *Innermost();

  const StoredOptions &Stored;
  std::vector<OptionAttempt> Tried;
  std::optional<Attempt> Current;
  std::optional<unsigned> Step;
  // Images started during the current attempt and not returned yet.
  std::vector<std::uint64_t> Running;
  // Every image loaded in this attempt, by handle: a hand-off names its path.
  std::map<std::uint64_t, LaunchedImage> Loads;
  // Who loaded each, and what Security2 said of it; where each started
  // image stands in the chain.
  std::map<std::uint64_t, std::uint64_t> Parents;
  std::map<std::uint64_t, std::optional<EFI_STATUS>> Verdicts;
  std::map<std::uint64_t, std::size_t> ChainPlaces;
  std::optional<EFI_STATUS> LastVerdict;
  bool OrderRead = false, NextRead = false;
  // Between the launch's BootCurrent and the start of the image.
  bool ReadyToBoot = false;
};

} // namespace hostdxe::tool

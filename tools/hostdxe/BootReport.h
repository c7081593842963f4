// SPDX-License-Identifier: MIT
//
// What `hostdxe boot` reports: per boot, how it ended, the BootOrder and
// BootNext it found, the options it tried with their outcomes and the
// options it created, rewrote or deleted (BootStory.h); then which option
// took control, with its description and device path as text.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/core/variables/VariableStore.h"
#include "host/devices/platform/fastboot/FastBootOutcome.h"
#include "host/machine/MachineDescription.h"
#include "host/run/BootRunner.h"
#include "tools/hostdxe/BootObservations.h"
#include "tools/hostdxe/BootStory.h"
#include "tools/hostdxe/StoreNotes.h"

namespace hostdxe::tool {

struct BootLine {
  unsigned Number = 0;
  std::string BootMode;     // the name --boot-mode takes ("full", "s4-resume", ...)
  std::string BootModeText; // in words ("full configuration")
  std::string Outcome;
  std::string Detail; // the runner's, when no OS loader took control
  // The OS loader that took control and the option it booted for.
  std::optional<LaunchedImage> Loader;
  std::optional<std::uint16_t> LoaderOption;
  BootStory Story;
  // What became of the capsules: handed to UpdateCapsule, delivered to the
  // boot, each payload given to its firmware management instance.
  std::vector<std::string> Capsules;
  // Whether the boot took the fast path and what refused it; absent on a
  // machine without fast boot.
  std::optional<platform::FastBootOutcome> FastBoot;
  // The console's last lines, the keys read and the screenshot.
  BootObservation Observed = {};
};

struct BootReport {
  std::vector<BootLine> Boots;
  unsigned Resets = 0;
  bool Booted = false;
  std::optional<std::uint16_t> BootCurrent;
  std::string Description;
  std::string DevicePathText;
  std::string Result; // "booted", "nothing bootable", "crashed", ...
  std::string Why;    // for a boot that failed, crashed or timed out: the runner's detail
  // What the store could not load, left out or could not write.
  StoreNotes Store;
};

BootReport SummarizeBoots(const machine::MachineDescription &Machine, const RunResult &Result,
                          const VariableStore &Store);
// The final line only when Quiet; else every boot with its story first.
void PrintReport(const BootReport &Report, std::ostream &Out, bool Quiet = false);
nlohmann::json ReportJson(const BootReport &Report);

// The text form of a device path, converted by the firmware's own routine;
// a path that is not well formed gives "<malformed device path>".
std::string DevicePathText(const std::vector<std::uint8_t> &Path);

// The description of a stored load option, or "" when it cannot be read.
std::string LoadOptionDescription(const std::vector<std::uint8_t> &Option);

} // namespace hostdxe::tool

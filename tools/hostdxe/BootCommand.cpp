// SPDX-License-Identifier: MIT
//
// hostdxe boot [MACHINE.toml] [--nvram DIR] [--no-wait] [--boots N] [--boot-mode MODE] [--trace
// FILE] [--json]
//              [--modules] [--symbols] [--scratch] [--run-loaders] [--time-limit SECONDS]
//              [--console FILE] [--screenshot FILE.png] [--keys SCRIPT] [--capsule FILE]...
//
// Boots a simulated machine across resets with the firmware drivers, until an
// OS loader takes control, nothing can be booted, or N boots have run. Without
// a machine file it boots the built-in default machine; without --nvram it
// uses a fresh store that is removed afterwards. The drivers run as their PE
// images (BootSelect.efi, ImageVerify.efi), the bytes that would be flashed;
// --modules runs their shared-module form instead, for sanitizers and
// debuggers that need host symbols. --symbols prints, for each boot, where
// each image was loaded and the gdb command that loads its symbols there.
// --scratch boots a copy of the --nvram store and lists what the firmware
// changed in it, leaving the store as it was (a read-only store is always
// booted so). --capsule hands an FMP capsule to the first boot, which comes
// up as a flash update and gives its payloads to the firmware management
// instances they name.
//
// Exit codes: 0 an OS loader took control; 1 nothing could be booted (or a
// boot crashed, or the machine does not fit in memory); 2 usage error (a
// --capsule file that is no capsule the platform takes, too); 3 a bad
// machine file (a missing one too) or a --nvram that is not a directory;
// 4 the store is in use by another run and --no-wait was given.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "host/core/Capsule.h"
#include "host/core/variables/StoreLock.h"
#include "host/devices/console/ConsoleFont.h"
#include "host/devices/console/KeyScript.h"
#include "host/loaders/PhysicalMemory.h"
#include "host/machine/DefaultMachine.h"
#include "host/machine/MachineFile.h"
#include "host/machine/SimulatedMachine.h"
#include "host/run/BootRunner.h"
#include "tools/hostdxe/BootObservations.h"
#include "tools/hostdxe/BootReport.h"
#include "tools/hostdxe/Commands.h"
#include "tools/hostdxe/DriverFiles.h"
#include "tools/hostdxe/ImageInspection.h"
#include "tools/hostdxe/ScratchStore.h"
#include "tools/hostdxe/StoreDirectory.h"

namespace hostdxe::tool {

namespace {

struct BootOptions {
  std::string MachineFile;
  std::string Nvram;
  unsigned Boots = 8;
  std::string BootMode;
  std::vector<std::string> Capsules;
  std::string TraceFile;
  std::string DriverDirectory;
  bool Modules = false;
  bool Symbols = false;
  bool Scratch = false;
  bool Json = false;
  bool Quiet = false;
  bool NoWait = false;
  bool RunLoaders = false;
  double TimeLimitSeconds = 0;
  std::string ConsoleFile;
  std::string Screenshot;
  std::string Keys;
};

// A store the user cannot or does not mean to write: a read-only mount, a
// directory without write permission (which root could write all the same).
bool IsReadOnlyStore(const std::filesystem::path &Directory) {
  struct stat Status {};
  struct statvfs Volume {};
  if (::stat(Directory.c_str(), &Status) != 0 || !S_ISDIR(Status.st_mode)) {
    return false;
  }
  return ::access(Directory.c_str(), W_OK) != 0 || (Status.st_mode & 0222) == 0 ||
         (::statvfs(Directory.c_str(), &Volume) == 0 && (Volume.f_flag & ST_RDONLY) != 0);
}

// What the boots would have done to a store they ran on a copy of.
void PrintScratchDifferences(const ScratchStore &Scratch, const std::string &Original,
                             std::ostream &Out) {
  const std::vector<std::string> Lines = Scratch.Differences();
  Out << Original << " is unchanged; the firmware "
      << (Lines.empty() ? "changed nothing in" : "did this to") << " its copy"
      << (Lines.empty() ? "" : ":") << '\n';
  for (const std::string &Line : Lines) {
    Out << "  " << Line << '\n';
  }
}

// One line per driver image and boot: where it was mapped, and how a
// debugger finds its symbols there.
void PrintImageBases(const RunResult &Result, std::ostream &Out) {
  for (const TraceRecord &Record : Result.Events.Records()) {
    if (Record.Kind != TraceKind::Note || Record["what"] != "driver-image-base") {
      continue;
    }
    Out << "boot " << Record.Boot << ": " << Record["name"].get<std::string>() << ".efi at "
        << Record["base"].get<std::string>() << " (gdb: " << Record["gdb"].get<std::string>()
        << ")\n";
  }
}

// A store directory that is removed when the boot is over, for runs without
// --nvram.
class TemporaryStore {
public:
  TemporaryStore() {
    std::string Pattern =
        (std::filesystem::temp_directory_path() / "hostdxe-nvram-XXXXXX").string();
    if (mkdtemp(Pattern.data()) == nullptr) {
      throw std::runtime_error("cannot create a temporary NVRAM directory");
    }
    Path = Pattern;
  }
  ~TemporaryStore() {
    std::error_code Ignored;
    std::filesystem::remove_all(Path, Ignored);
  }
  const std::filesystem::path &Directory() const { return Path; }

private:
  std::filesystem::path Path;
};

std::shared_ptr<machine::MachineDescription> LoadMachine(const BootOptions &Options) {
  if (Options.MachineFile.empty()) {
    return std::make_shared<machine::MachineDescription>(machine::DefaultMachine());
  }
  try {
    return std::make_shared<machine::MachineDescription>(
        machine::LoadMachineFile(Options.MachineFile));
  } catch (const machine::MachineFileError &Error) {
    std::cerr << "hostdxe boot: " << Error.what() << '\n';
    ExitWith(ExitBadInput);
  }
}

// --screenshot: each boot takes a picture of its display as it ends. The
// font the text is drawn in and the folder of the file are checked first.
machine::BootObservations Observations(const BootOptions &Options) {
  machine::BootObservations Observe;
  if (Options.Screenshot.empty()) {
    return Observe;
  }
  std::string Why;
  if (console::PlatformConsoleFont(&Why) == nullptr) {
    std::cerr << "hostdxe boot: --screenshot: the console font cannot be used: " << Why
              << " (scripts/setup installs it)\n";
    ExitWith(ExitFailure);
  }
  const std::filesystem::path File = Options.Screenshot;
  std::error_code Error;
  if (!File.parent_path().empty() && !std::filesystem::is_directory(File.parent_path(), Error)) {
    std::cerr << "hostdxe boot: --screenshot " << Options.Screenshot << ": no directory "
              << File.parent_path().string() << '\n';
    ExitWith(ExitUsage);
  }
  Observe.Screenshot = File;
  return Observe;
}

// --keys: the machine's first keyboard types the script; keys a boot read
// are gone for the boots after it.
void TypeKeys(const std::string &Script,
              const std::shared_ptr<machine::MachineDescription> &Machine, RunnerOptions &Runner) {
  if (Script.empty()) {
    return;
  }
  try {
    machine::TypeAcrossBoots(Machine, console::ParseKeyScript(Script), Runner);
  } catch (const std::invalid_argument &Error) {
    std::cerr << "hostdxe boot: --keys: " << Error.what()
              << (Machine->Keyboards.empty() ? " (add a [[keyboard]] to the machine file)" : "")
              << '\n';
    ExitWith(ExitUsage);
  }
}

// --console and the screenshot's name, once the boots are over.
void SaveObservations(const BootOptions &Options, const RunResult &Result) {
  try {
    if (!Options.ConsoleFile.empty()) {
      WriteConsoleFile(Result, Options.ConsoleFile);
    }
    NameScreenshots(Result, Options.Screenshot);
  } catch (const std::runtime_error &Error) {
    std::cerr << "hostdxe boot: " << Error.what() << '\n';
    ExitWith(ExitFailure);
  }
}

void RunBootCommand(const BootOptions &Options) {
  if (Options.Scratch && Options.Nvram.empty()) {
    std::cerr << "hostdxe boot: --scratch boots a copy of the --nvram store: give --nvram DIR "
                 "(without --nvram every run boots a fresh store already)\n";
    ExitWith(ExitUsage);
  }
  std::shared_ptr<machine::MachineDescription> Machine = LoadMachine(Options);
  if (!Options.BootMode.empty()) {
    // This run's boots come up in that mode (a resume from hibernation,
    // a flash update), whatever the machine file says.
    Machine->Firmware.BootMode = *machine::BootModeFromName(Options.BootMode);
    Machine->BootModes.clear();
  }
  for (const std::string &File : Options.Capsules) {
    // Handed to the first boot as the boot before the run would have
    // handed it to UpdateCapsule.
    try {
      Machine->Capsules.push_back(ReadCapsuleFile(File));
    } catch (const CapsuleError &Error) {
      std::cerr << "hostdxe boot: --capsule " << Error.what() << '\n';
      ExitWith(ExitUsage);
    }
  }
  std::optional<TemporaryStore> Temporary;
  std::optional<ScratchStore> Scratch;
  std::filesystem::path Nvram = Options.Nvram;
  if (Nvram.empty()) {
    Temporary.emplace();
    Nvram = Temporary->Directory();
  } else if (Options.Scratch || IsReadOnlyStore(Nvram)) {
    // A copy the user keeps as it is: the boots run on a scratch copy.
    if (!Options.Scratch) {
      std::cerr << "hostdxe boot: " << Nvram.string()
                << " is read-only; booting a scratch copy of it\n";
    }
    Scratch.emplace(Nvram);
    Nvram = Scratch->Directory();
  }
  std::optional<StoreLock> Lock = LockStoreDirectory("boot", Nvram, Options.NoWait);

  RunnerOptions Runner;
  Runner.NvramDirectory = Nvram;
  Runner.Drivers = DriverModules(Options.DriverDirectory.empty()
                                     ? DefaultDriverDirectory()
                                     : std::filesystem::path(Options.DriverDirectory),
                                 Options.Modules);
  Runner.Machine = machine::SimulatedMachineFactory(Machine, Observations(Options));
  Runner.MaximumBoots = Options.Boots;
  Runner.Inspector = VerifierInspector();
  Runner.MachineName = Options.MachineFile.empty() ? std::string("the built-in default machine")
                                                   : Options.MachineFile;
  TypeKeys(Options.Keys, Machine, Runner);
  Runner.RunLoaders = Options.RunLoaders || Machine->RunLoaders;
  if (Runner.RunLoaders && Machine->Firmware.MemoryBytes > MaxLoaderMemoryBytes) {
    std::cerr << "hostdxe boot: --run-loaders: the machine has "
              << (Machine->Firmware.MemoryBytes >> 20) << " MiB of memory; loaders see at most "
              << (MaxLoaderMemoryBytes >> 20) << " MiB, below 2 GiB (lower memory_mb)\n";
    ExitWith(ExitBadInput);
  }
  Runner.BootTimeLimit =
      std::chrono::milliseconds(static_cast<std::int64_t>(Options.TimeLimitSeconds * 1000));
  if (Runner.Drivers.empty()) {
    const std::filesystem::path Directory = Options.DriverDirectory.empty()
                                                ? DefaultDriverDirectory()
                                                : std::filesystem::path(Options.DriverDirectory);
    std::cerr << "hostdxe boot: no driver " << (Options.Modules ? "modules" : "images") << " ("
              << (Options.Modules ? "BootSelect.so, ImageVerify.so"
                                  : "BootSelect.efi, ImageVerify.efi")
              << ") in " << Directory.string() << "; build them with cmake --build --preset PRESET "
              << "--target "
              << (Options.Modules ? "BootSelect ImageVerify" : "BootSelect.efi ImageVerify.efi")
              << " (scripts/boot builds both forms), or give --drivers DIR\n";
    ExitWith(ExitFailure);
  }
  RunResult Result = [&] {
    try {
      return RunBoots(Runner);
    } catch (const std::bad_alloc &) {
      std::cerr << "hostdxe boot: "
                << (Options.MachineFile.empty() ? "the built-in machine" : Options.MachineFile)
                << ": out of memory while booting it\n";
      ExitWith(ExitFailure);
    }
  }();

  // With the trace on standard output, the report goes to standard error.
  const bool TraceToStdout = Options.TraceFile == "-";
  std::ostream &ReportOut = TraceToStdout ? std::cerr : std::cout;
  if (TraceToStdout) {
    Result.Events.WriteJsonLines(std::cout);
  } else if (!Options.TraceFile.empty()) {
    std::ofstream Out(Options.TraceFile);
    if (!Out) {
      std::cerr << "hostdxe boot: " << Options.TraceFile << ": cannot write the trace\n";
      ExitWith(ExitFailure);
    }
    Result.Events.WriteJsonLines(Out);
  }
  if (Options.Symbols) {
    PrintImageBases(Result, std::cout);
  }
  SaveObservations(Options, Result);
  VariableStore Store(Nvram);
  BootReport Report = SummarizeBoots(*Machine, Result, Store);
  std::map<unsigned, BootObservation> Observed = ObserveBoots(Result, Options.Screenshot);
  for (BootLine &Line : Report.Boots) {
    Line.Observed = Observed[Line.Number];
  }
  if (Options.Json) {
    ReportOut << ReportJson(Report).dump(2) << '\n';
  } else {
    PrintReport(Report, ReportOut, Options.Quiet);
  }
  if (Scratch && !Options.Json) {
    PrintScratchDifferences(*Scratch, Options.Nvram, std::cout);
  }
  if (!Report.Booted) {
    ExitWith(ExitFailure);
  }
}

} // namespace

void AddBootCommand(CLI::App &App) {
  auto Options = std::make_shared<BootOptions>();
  CLI::App *Command = App.add_subcommand("boot", "Boot a simulated machine across resets");
  Command->add_option("machine", Options->MachineFile, "Machine file (TOML); default: built-in");
  Command->add_option("--nvram", Options->Nvram,
                      "Keep the non-volatile store in DIR (efivarfs layout) across runs; "
                      "one run at a time uses it");
  Command->add_flag("--no-wait", Options->NoWait,
                    "Fail at once (exit 4) when another run uses the --nvram store, "
                    "instead of waiting for it");
  Command->add_option("--boots", Options->Boots, "Boot at most N times")
      ->check(CLI::Range(1u, 1000u))
      ->capture_default_str();
  Command
      ->add_option("--boot-mode", Options->BootMode,
                   "Boot mode of this run's boots: full, minimal, no-changes, defaults, "
                   "s4-resume, flash-update, recovery")
      ->check(CLI::IsMember(
          {"full", "minimal", "no-changes", "defaults", "s4-resume", "flash-update", "recovery"}));
  Command->add_option("--capsule", Options->Capsules,
                      "Hand FILE, an FMP capsule, to the first boot as UpdateCapsule and a reset "
                      "before it would (the boot is a flash update; hostdxe capsule makes one); "
                      "may be given more than once");
  Command->add_option("--trace", Options->TraceFile,
                      "Write the trace to FILE as JSON lines (- for standard output, the "
                      "report then goes to standard error)");
  Command->add_option("--drivers", Options->DriverDirectory,
                      "Directory of the drivers (default: the build's drivers/)");
  Command->add_flag("--modules", Options->Modules,
                    "Run the drivers' shared modules instead of their PE images");
  Command->add_flag("--symbols", Options->Symbols,
                    "Print where each driver image was loaded, with a gdb command for its symbols");
  Command->add_flag("--scratch", Options->Scratch,
                    "Boot a scratch copy of the --nvram store and list what the firmware changed");
  Command->add_flag("--run-loaders", Options->RunLoaders,
                    "Run the OS loaders the boot options start (and what they start) natively, "
                    "until ExitBootServices, a reset or a fault; a loader that returns lets the "
                    "firmware go on (the machine file's run_loaders does the same)");
  Command
      ->add_option("--time-limit", Options->TimeLimitSeconds,
                   "End a boot that runs longer than SECONDS of host time (default: none; "
                   "60 with loaders)")
      ->check(CLI::Range(0.001, 86400.0));
  Command->add_option("--console", Options->ConsoleFile,
                      "Write what the programs of each boot wrote to the screen and the serial "
                      "port to FILE, boot by boot");
  Command->add_option("--screenshot", Options->Screenshot,
                      "Save what the display shows at the end of each boot as a PNG picture "
                      "(FILE, or FILE-N.png per boot when there are several)");
  Command->add_option("--keys", Options->Keys,
                      "Type keys on the machine's keyboard for menus and prompts: a list like "
                      "'wait 2s, Down, Enter' (key names, characters, \"text\", wait N ms|s)");
  Command->add_flag("--json", Options->Json, "Print the summary as one JSON object");
  Command->add_flag("--quiet", Options->Quiet, "Print only the final line");
  Command->footer("Exit codes: 0 an OS loader took control, 1 nothing could be booted, "
                  "2 usage error, 3 bad machine file, 4 the store is in use (--no-wait).");
  Command->callback([Options] { RunBootCommand(*Options); });
}

} // namespace hostdxe::tool

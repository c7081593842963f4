// SPDX-License-Identifier: MIT
//
// The boot runner: boots a machine again and again, as the machine itself
// would across resets, until an operating-system loader takes control, a boot
// ends with nothing bootable, the machine shuts down, a boot crashes, or a
// limit of boots is reached.
//
// One boot: open the non-volatile store (nothing else survives a reset:
// volatile variables, memory, handles and events are gone), let the caller's
// factory build the machine on a fresh Platform, dispatch the driver modules
// in order (each its own shared module, entered through _ModuleEntryPoint),
// then call the Entry of EFI_BDS_ARCH_PROTOCOL. ResetSystem, an OS hand-off
// and a power cut end the boot at once (host/core/BootEnd.h).
//
// Isolation::ChildProcess runs each boot in a forked child: the drivers'
// globals are fresh, a crash is reported as "boot N crashed: <signal>", and
// the trace comes back through a pipe. Isolation::InProcess runs the boot in
// the caller's process for unit tests; the end of a boot unwinds back to the
// runner as a C++ exception (see docs/decisions/0003-boot-runner.md).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/core/BootEnd.h"
#include "host/core/Platform.h"
#include "host/core/Trace.h"
#include "host/core/VirtualClock.h"
#include "host/core/variables/VariableStore.h"
#include "host/image/ImageInspector.h"
#include "host/run/DriverModule.h"

namespace hostdxe {

class CapsuleMailbox;
class HardwareBus;
class HostImageRegistry;
class HostImageServices;
class RuntimeServices;

// What one boot has to build its machine with; every object lives for the
// whole boot.
struct BootContext {
  unsigned Boot; // counts from 1
  VirtualClock &Clock;
  Trace &Events;
  VariableStore &Variables;
  HardwareBus &Bus;
  RuntimeServices &Runtime;
  // Objects that must live until the boot ends (loaded-image records, ...).
  std::vector<std::shared_ptr<void>> KeepAlive = {};
  // Given to the machine's flash chip, which calls it after every erase or
  // program it completes (a power cut inside a flash update); may be empty.
  std::function<void()> AfterFlashWrite = {};
  // The capsules that wait for this boot (UpdateCapsule's, before a reset);
  // the platform's capsule processing takes them.
  CapsuleMailbox *Capsules = nullptr;
  // The platform's memory source (PlatformOptions::Memory): set when the
  // boot runs loaders, which see the machine's memory at its physical
  // addresses; machines pass it to their Platform.
  std::function<std::unique_ptr<MemorySource>(std::uint64_t)> MachineMemory = {};
  // Directories the machine writes files in at the end of the boot (a
  // screenshot's): a boot that runs loaders keeps the right to write there
  // and nowhere else (docs/decisions/0042). Never the store's.
  std::vector<std::filesystem::path> WritableDirectories = {};
};

// The machine of one boot: owns its Platform and whatever device models sit
// on it. The runner installs the runtime-services table. A machine with an
// image loader gives its registry and image services, so that drivers are
// loaded and started as images.
class BootMachine {
public:
  virtual ~BootMachine() = default;
  virtual Platform &GetPlatform() = 0;
  virtual HostImageRegistry *ImageRegistry() { return nullptr; }
  virtual HostImageServices *Images() { return nullptr; }
};

using MachineFactory = std::function<std::unique_ptr<BootMachine>(BootContext &Context)>;

// A machine that is a Platform with the image loader and the driver model
// and nothing else; Configure adds what a test needs (HOBs, variables, ...).
MachineFactory PlainMachine(PlatformOptions Options = {},
                            std::function<void(BootContext &, Platform &)> Configure = {});

// How a driver image is started. StartDriverImage (the default) does it as a
// DXE core dispatching a firmware volume: the module's entry is registered
// under the module's file GUID, and a host-backed image of that GUID is
// loaded (with a firmware-volume file path, so that the security protocols
// see a firmware image) and started. On a machine without an image loader
// it falls back to StartDriverDirectly: a loaded-image protocol on a new
// handle, and a direct call of the entry.
using DriverStarter = std::function<EFI_STATUS(BootContext &Context, BootMachine &Machine,
                                               const DriverModule &Module)>;
EFI_STATUS StartDriverImage(BootContext &Context, BootMachine &Machine, const DriverModule &Module);
EFI_STATUS StartDriverDirectly(BootContext &Context, BootMachine &Machine,
                               const DriverModule &Module);

// The file whose symbols a debugger loads for a PE driver image: NAME.debug.efi
// beside it when the build made one, else the image itself.
std::filesystem::path DebugImageOf(const std::filesystem::path &Image);

// The firmware volume the runner's driver images come from, and the file
// GUID of a module (stable, derived from its name).
inline constexpr EFI_GUID DriverVolumeGuid =
    EFI_GUID_VALUE(0x4E0F8C7A, 0x6D21, 0x4B9E, 0x8A, 0x53, 0x1F, 0x70, 0xC2, 0x9D, 0x3B, 0x11);
EFI_GUID DriverFileGuid(const std::string &ModuleName);
// A second volume, which no layout record names as trusted.
inline constexpr EFI_GUID UntrustedDriverVolumeGuid =
    EFI_GUID_VALUE(0x4E0F8C7A, 0x6D21, 0x4B9E, 0x8A, 0x53, 0x1F, 0x70, 0xC2, 0x9D, 0x3B, 0x12);

enum class Isolation { ChildProcess, InProcess };

// The time limit of a boot that runs loaders, when none is given: a loader
// waiting for a key nobody presses, or caught in a loop, ends the boot here.
inline constexpr std::chrono::milliseconds DefaultLoaderTimeLimit{60'000};

// What a power cut counts writes of: non-volatile variable changes, or the
// erases and programs of the machine's SPI flash chip.
enum class PowerCutTarget { Variables, Flash };

// Cut the power right after the Nth non-volatile variable change of a boot,
// or, with Inside, in the middle of the file update of that change (a
// deletion has no file update: nothing is cut then). With Target Flash, cut
// right after the Nth erase or program of the flash chip instead (Inside
// does not apply).
struct PowerCutPlan {
  unsigned Boot = 1;
  std::uint64_t AfterWrites = 1;
  std::optional<StoreWritePhase> Inside;
  PowerCutTarget Target = PowerCutTarget::Variables;
};

struct RunnerOptions {
  std::filesystem::path NvramDirectory; // the non-volatile store
  // Instead of NvramDirectory, a store kept in memory across the boots (an
  // in-process run only): for runs of thousands of boots, such as the
  // whole-boot fuzzer's, where the files would cost more than the boot.
  std::shared_ptr<NvramMemory> NvramInMemory;
  std::vector<std::filesystem::path> Drivers; // dispatched in this order
  // Drivers on an untrusted firmware volume, which the DXE core finds when
  // the firmware asks it to dispatch again (after end of DXE): the image
  // verifier judges them by their signatures, as it judges any image.
  std::vector<std::filesystem::path> UntrustedDrivers;
  MachineFactory Machine = PlainMachine();
  DriverStarter StartDriver = StartDriverImage;
  Isolation Mode = Isolation::ChildProcess;
  unsigned MaximumBoots = 8;
  // Wall-clock limit of one boot in a child process (a driver caught in an
  // endless loop); zero for none, or DefaultLoaderTimeLimit when loaders
  // run. An in-process boot has no limit.
  std::chrono::milliseconds BootTimeLimit{0};
  // Run the OS loaders the options start, and whatever they start, natively
  // (child-process boots only): the boot then ends at ExitBootServices, a
  // reset or a fault of the loader, and a loader that returns lets the
  // firmware go on.
  bool RunLoaders = false;
  std::optional<PowerCutPlan> PowerCut;
  VariableStoreLimits Limits;
  StoreDurability Durability = StoreDurability::Sync;
  // What the run's trace keeps (host/core/Trace.h).
  TraceDetail TraceLevel = TraceDetail::Full;
  // Adds the Authenticode digests of the images loaded and the reasons for
  // refusals to the trace (host/image/ImageInspector.h); may be null.
  std::shared_ptr<const ImageInspector> Inspector;
  // Names the machine in every boot-start record ("machines/desktop.toml"),
  // for the trace's readers (the boot chart's title); empty for none.
  std::string MachineName;
  // Called in the runner's process after each boot, with the boot's number
  // and the run's trace so far, before the next boot is built: what a boot
  // used up (the keys a script typed) is gone for the next.
  std::function<void(unsigned Boot, const Trace &Events)> AfterBoot;
};

enum class BootOutcome {
  ColdReset,
  WarmReset,
  PlatformReset,
  PowerCut,
  Shutdown,
  OsHandoff,
  Halted,   // the firmware stopped the platform (the machine stays off)
  Faulted,  // an image did what the host cannot allow or answer (Cause says what)
  Returned, // the BDS entry came back: nothing could be booted
  NoBds,    // no driver installed EFI_BDS_ARCH_PROTOCOL
  Crashed,  // the boot's process died (child-process mode)
  TimedOut, // the boot ran past BootTimeLimit and was stopped
  Failed,   // the host could not run the boot (a module failed to load, ...)
};

std::string_view BootOutcomeName(BootOutcome Outcome);
// Whether the machine boots again after this outcome.
bool BootsAgain(BootOutcome Outcome);

struct BootSummary {
  unsigned Number = 0;
  BootOutcome Outcome = BootOutcome::Failed;
  EFI_STATUS Status = EFI_SUCCESS;
  std::string Detail; // for example "boot 2 crashed: signal 11 (Segmentation fault)"
  // Which image ended the boot and how (host/core/BootEnd.h), when one did.
  std::optional<BootEndCause> Cause = std::nullopt;
};

struct RunResult {
  std::vector<BootSummary> Boots;
  bool LimitReached = false; // the last boot would have been followed by another
  Trace Events;              // every boot's records, in order

  const BootSummary &Last() const { return Boots.back(); }
};

// Throws std::invalid_argument for options that cannot run (no NVRAM
// directory or memory, a memory store for child processes, no boots
// allowed); everything that goes wrong during a boot is
// reported in the result.
RunResult RunBoots(const RunnerOptions &Options);

} // namespace hostdxe

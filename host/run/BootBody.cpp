// SPDX-License-Identifier: MIT
//
// One boot: the store, the hardware, the runtime services and the machine,
// the drivers started as images, then the BDS entry.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <dlfcn.h>

#include "host/core/BootEnd.h"
#include "host/core/BootEndWatch.h"
#include "host/core/CapsuleMailbox.h"
#include "host/core/GuidText.h"
#include "host/core/HardwareBus.h"
#include "host/core/OpaqueKey.h"
#include "host/core/RuntimeServices.h"
#include "host/core/Ucs2Text.h"
#include "host/image/DriverModel.h"
#include "host/image/HostImageRegistry.h"
#include "host/image/ImageServices.h"
#include "host/image/PeWriter.h"
#include "host/loaders/Containment.h"
#include "host/loaders/PhysicalMemory.h"
#include "host/loaders/SystemCallFilter.h"
#include "host/run/BootInternals.h"
#include "uefi/DevicePath.h"
#include "uefi/Protocol/Bds.h"
#include "uefi/Protocol/LoadedImage.h"

namespace hostdxe {

namespace {

PlatformOptions WithMemory(PlatformOptions Options, const BootContext &Context) {
  if (Context.MachineMemory) {
    Options.Memory = Context.MachineMemory;
  }
  return Options;
}

class PlainBootMachine : public BootMachine {
public:
  PlainBootMachine(const PlatformOptions &Options, BootContext &Context)
      : Machine(WithMemory(Options, Context), &Context.Clock), Loader(Machine, Registry),
        Drivers(Machine) {
    Loader.SetTrace(&Context.Events);
    Drivers.SetTrace(&Context.Events);
  }
  Platform &GetPlatform() override { return Machine; }
  HostImageRegistry *ImageRegistry() override { return &Registry; }
  HostImageServices *Images() override { return &Loader; }

private:
  // Members are built in declaration order: Loader is constructed from Machine and Registry, and
  // Drivers from Machine, so those two must stay declared first.
  Platform Machine;
  HostImageRegistry Registry;
  HostImageServices Loader;
  HostDriverModel Drivers;
};

// The firmware-volume path of a driver file: FV node, file node, end.
std::vector<std::uint8_t> DriverFilePath(const EFI_GUID &VolumeGuid, const EFI_GUID &FileGuid) {
  std::vector<std::uint8_t> Path;
  auto Node = [&Path](std::uint8_t SubType, const EFI_GUID &Guid) {
    // The last two bytes are the node length, low byte first: 20 is the 4-byte header plus the
    // 16-byte GUID. Two such nodes and the end node make a path of 44 bytes.
    Path.insert(Path.end(), {MEDIA_DEVICE_PATH, SubType, 20, 0});
    const auto *Bytes = reinterpret_cast<const std::uint8_t *>(&Guid);
    Path.insert(Path.end(), Bytes, Bytes + sizeof(EFI_GUID));
  };
  Node(MEDIA_PIWG_FW_VOL_DP, VolumeGuid);
  Node(MEDIA_PIWG_FW_FILE_DP, FileGuid);
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}

// The boot variables as this boot finds them, so that a reader of the trace
// can tell what the firmware changed: BootOrder, BootNext and every
// Boot#### (lower-case digits too: OS tools may store those), and ("kept")
// the variables OS tools write that the firmware keeps as they are:
// Timeout, OsIndications, DriverOrder, SysPrepOrder.
void RecordBootVariables(const VariableStore &Store, Trace &Events) {
  if (!Events.Wants(TraceKind::BootVariables)) {
    return;
  }
  constexpr EFI_GUID Global = EFI_GLOBAL_VARIABLE;
  nlohmann::json Data = {{"BootOrder", nullptr}, {"BootNext", nullptr}};
  nlohmann::json Options = nlohmann::json::object();
  nlohmann::json Kept = nlohmann::json::object();
  for (const Variable &Entry : Store.List()) {
    if (std::memcmp(&Entry.Guid, &Global, sizeof(Global)) != 0) {
      continue;
    }
    const std::string Name = Ucs2ToDisplay(Entry.Name);
    if (Name == "BootOrder" || Name == "BootNext") {
      Data[Name] = TraceHex(Entry.Data);
    } else if (Name.size() == 8 && Name.starts_with("Boot") &&
               Name.find_first_not_of("0123456789ABCDEFabcdef", 4) == std::string::npos) {
      Options[Name] = TraceHex(Entry.Data);
    } else if (Name == "Timeout" || Name == "OsIndications" || Name == "DriverOrder" ||
               Name == "SysPrepOrder") {
      Kept[Name] = TraceHex(Entry.Data);
    }
  }
  Data["options"] = std::move(Options);
  Data["kept"] = std::move(Kept);
  Events.Record(TraceKind::BootVariables, std::move(Data));
}

// Where a native image was mapped, with the command that loads its symbols
// into gdb at that place (the image carries its DWARF; sections move by the
// offset between the mapped base and the base it was linked for).
void RecordImageBase(BootContext &Context, BootMachine &Machine, const DriverModule &Module,
                     EFI_HANDLE Handle) {
  EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  VOID *Interface = nullptr;
  // The loader chose the mapped base, so it is read back from the loaded-image protocol. A failure
  // here costs only the note; the driver is still started.
  if (EFI_ERROR(Machine.GetPlatform().BootServices()->HandleProtocol(Handle, &LoadedImageGuid,
                                                                     &Interface))) {
    return;
  }
  const auto Base = reinterpret_cast<std::uintptr_t>(
      static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface)->ImageBase);
  const PeParseResult Parsed = ParsePeHeaders(Module.ImageBytes());
  char Text[160];
  std::snprintf(Text, sizeof Text, "0x%llx", static_cast<unsigned long long>(Base));
  std::string BaseText = Text;
  // The unsigned difference is what gdb adds to each section address: an image linked for 0x10000
  // and mapped at 0x7f0000010000 gives 0x7f0000000000. Text is reused here, which is why the base
  // was copied to BaseText first.
  std::snprintf(Text, sizeof Text, "0x%llx",
                static_cast<unsigned long long>(Base - Parsed.Image.ImageBase));
  const std::filesystem::path Symbols = DebugImageOf(Module.File());
  Context.Events.Record(TraceKind::Note,
                        {{"what", "driver-image-base"},
                         {"name", Module.Name()},
                         {"file", Module.File().string()},
                         {"base", BaseText},
                         {"gdb", "add-symbol-file " + Symbols.string() + " -o " + Text}});
}

// From here on the process may not write files, and code in the machine's
// memory may not make system calls (docs/decisions/0042).
void ContainTheLoaders(const RunnerOptions &Options, const BootContext &Context, Trace &Events) {
  std::vector<std::filesystem::path> Writable;
  std::error_code Error;
  const std::filesystem::path Store =
      std::filesystem::weakly_canonical(Options.NvramDirectory, Error);
  for (const std::filesystem::path &Directory : Context.WritableDirectories) {
    const std::filesystem::path Canonical = std::filesystem::weakly_canonical(Directory, Error);
    // Never the store's directory, nor one that holds it.
    const auto [Mismatch, Rest] =
        std::mismatch(Canonical.begin(), Canonical.end(), Store.begin(), Store.end());
    if (Mismatch == Canonical.end()) {
      Events.Record(TraceKind::Note, {{"what", "directory-not-writable"},
                                      {"directory", Directory.string()},
                                      {"reason", "it holds the store"}});
      continue;
    }
    Writable.push_back(Canonical);
  }
  if (std::string Why = ForbidFileWrites(Writable); !Why.empty()) {
    Events.Record(TraceKind::Note, {{"what", "file-writes-not-forbidden"}, {"reason", Why}});
  }
  StopSystemCallsFrom(reinterpret_cast<const void *>(LowMemoryBase),
                      PhysicalMemoryLimit - LowMemoryBase);
}

std::string_view PhaseName(StoreWritePhase Phase) {
  switch (Phase) {
  case StoreWritePhase::TemporaryPartlyWritten:
    return "temporary-partly-written";
  case StoreWritePhase::TemporaryWritten:
    return "temporary-written";
  case StoreWritePhase::Renamed:
    return "renamed";
  }
  return "unknown";
}

// Ends the boot right after the Nth erase or program of the flash chip: the
// chip keeps what it holds at that moment.
void PlanFlashPowerCut(std::uint64_t Limit, BootContext &Context) {
  // The count lives in the closure and so starts at zero for each boot. With Limit 3 the first two
  // calls only count and the third ends the boot.
  Context.AfterFlashWrite = [&Events = Context.Events, Limit, Count = std::uint64_t{0}]() mutable {
    if (++Count == Limit) {
      Events.Record(TraceKind::PowerCut, {{"after_flash_writes", Count}});
      EndBoot(BootEnded{BootEndReason::PowerCut, EFI_SUCCESS,
                        "power cut after flash write " + std::to_string(Count)});
    }
  };
}

// Ends the boot as a power cut would at the point Plan names: the store's
// files are left exactly as they are at that moment.
void PlanPowerCut(const PowerCutPlan &Plan, VariableStore &Store, Trace &Events,
                  BootContext &Context) {
  const std::uint64_t Limit = Plan.AfterWrites;
  if (Plan.Target == PowerCutTarget::Flash) {
    PlanFlashPowerCut(Limit, Context);
    return;
  }
  if (!Plan.Inside) {
    Store.SetNonVolatileWriteObserver([&Events, &Store, Limit](std::uint64_t Count) {
      if (Count == Limit) {
        // Deletions that share a directory sync not made yet: a power cut
        // now might bring them back.
        nlohmann::json Cut = {{"after_writes", Count}};
        if (std::vector<std::string> Removed = Store.UnsyncedRemovals(); !Removed.empty()) {
          Cut["unsynced_removals"] = Removed;
        }
        Events.Record(TraceKind::PowerCut, std::move(Cut));
        EndBoot(BootEnded{BootEndReason::PowerCut, EFI_SUCCESS,
                          "power cut after non-volatile write " + std::to_string(Count)});
      }
    });
    return;
  }
  const StoreWritePhase Cut = *Plan.Inside;
  Store.SetWritePhaseHook([&Events, &Store, Limit, Cut](StoreWritePhase Phase) {
    // The change being written is counted once it is complete.
    if (Phase == Cut && Store.NonVolatileWriteCount() + 1 == Limit) {
      Events.Record(
          TraceKind::PowerCut,
          {{"after_writes", Limit - 1}, {"inside_write", Limit}, {"phase", PhaseName(Cut)}});
      EndBoot(BootEnded{BootEndReason::PowerCut, EFI_SUCCESS,
                        "power cut inside non-volatile write " + std::to_string(Limit) + " (" +
                            std::string(PhaseName(Cut)) + ")"});
    }
  });
}

} // namespace

std::filesystem::path DebugImageOf(const std::filesystem::path &Image) {
  std::filesystem::path Debug = Image;
  // Only the last extension is replaced: Foo.efi becomes Foo.debug.efi in the same directory.
  Debug.replace_extension(".debug.efi");
  return std::filesystem::exists(Debug) ? Debug : Image;
}

namespace boot {

BootSummary RunBootBody(const RunnerOptions &Options, unsigned Boot, VirtualClock &Clock,
                        Trace &Events, std::unique_ptr<NonVolatileMedium> Medium,
                        CapsuleChanges *CapsulesThrough) {
  Events.SetClock(&Clock);
  Events.Record(TraceKind::BootStart, Options.MachineName.empty()
                                          ? nlohmann::json::object()
                                          : nlohmann::json{{"machine", Options.MachineName}});
  struct ActiveForTheBoot {
    explicit ActiveForTheBoot(Trace &Events) : Active(Events) { Active.Activate(); }
    ~ActiveForTheBoot() { Active.Deactivate(); }
    Trace &Active;
  } TraceScope(Events);
  VariableStore Store =
      Medium ? VariableStore(std::move(Medium), Options.Limits)
      : Options.NvramInMemory
          ? VariableStore(Options.NvramInMemory, Options.Limits)
          : VariableStore(Options.NvramDirectory, Options.Limits, Options.Durability);
  for (const StoreProblem &Problem : Store.LoadProblems()) {
    Events.Record(
        TraceKind::Note,
        {{"what", "store-problem"}, {"file", Problem.File.string()}, {"reason", Problem.Reason}});
  }
  RecordBootVariables(Store, Events);
  Store.SetTrace(&Events);
  HardwareBus Bus(Clock, &Events);
  Bus.Activate();
  RuntimeServices Runtime(Store, Clock, &Events);
  CapsuleMailbox Capsules = Options.NvramInMemory
                                ? CapsuleMailbox(Options.NvramInMemory)
                                : CapsuleMailbox(Options.NvramDirectory, CapsulesThrough);
  Runtime.SetCapsuleMailbox(&Capsules);
  BootContext Context{Boot, Clock, Events, Store, Bus, Runtime};
  Context.Capsules = &Capsules;
  if (Options.RunLoaders) {
    // Loaders see the machine's memory at its physical addresses.
    Context.MachineMemory = [](std::uint64_t Bytes) -> std::unique_ptr<MemorySource> {
      return std::make_unique<PhysicalMemory>(Bytes);
    };
  }
  if (Options.PowerCut && Options.PowerCut->Boot == Boot) {
    PlanPowerCut(*Options.PowerCut, Store, Events, Context);
  }
  // The modules outlive the machine: its tables may point into them.
  std::vector<DriverModule> Modules;
  Modules.reserve(Options.Drivers.size() + Options.UntrustedDrivers.size());
  std::unique_ptr<BootMachine> Machine = Options.Machine(Context);
  if (Options.Inspector != nullptr && Machine->Images() != nullptr) {
    Machine->Images()->SetInspector(Options.Inspector.get());
  }
  Platform &Host = Machine->GetPlatform();
  if (Options.RunLoaders) {
    if (Machine->ImageRegistry() == nullptr) {
      throw std::runtime_error("running loaders needs a machine with an image loader");
    }
    Machine->ImageRegistry()->SetRunLoaders(true);
    ContainTheLoaders(Options, Context, Events);
  }
  Host.SetRuntimeServices(Runtime.Table());
  PublishDriverVolume(Context, Host, DriverVolumeGuid, VolumeTrust::Trusted);

  for (const std::filesystem::path &Driver : Options.Drivers) {
    Modules.emplace_back(Driver);
    Options.StartDriver(Context, *Machine, Modules.back());
    // Drivers patch the system table (vendor, revision) as real ones do.
    Host.RefreshTableCrcs();
  }

  // The untrusted volume's drivers are found when the firmware asks the DXE
  // core to dispatch again, once.
  if (!Options.UntrustedDrivers.empty()) {
    PublishDriverVolume(Context, Host, UntrustedDriverVolumeGuid, VolumeTrust::Untrusted);
    for (const std::filesystem::path &Driver : Options.UntrustedDrivers) {
      Modules.emplace_back(Driver);
    }
    const std::size_t First = Modules.size() - Options.UntrustedDrivers.size();
    Host.SetDispatcher([&Context, &Machine, &Modules, First, Done = false]() mutable {
      if (Done) {
        return EFI_NOT_FOUND;
      }
      Done = true;
      for (std::size_t Index = First; Index < Modules.size(); ++Index) {
        StartDriverFromVolume(Context, *Machine, Modules[Index], UntrustedDriverVolumeGuid);
      }
      return EFI_SUCCESS;
    });
  }

  EFI_GUID BdsGuid = EFI_BDS_ARCH_PROTOCOL_GUID;
  VOID *Interface = nullptr;
  if (Host.BootServices()->LocateProtocol(&BdsGuid, nullptr, &Interface) != EFI_SUCCESS ||
      Interface == nullptr) {
    RunBootEndWatches();
    return {Boot, BootOutcome::NoBds, EFI_NOT_FOUND, "no driver installed the BDS protocol"};
  }
  auto *Bds = static_cast<EFI_BDS_ARCH_PROTOCOL *>(Interface);
  Bds->Entry(Bds);
  RunBootEndWatches();
  return {Boot, BootOutcome::Returned, EFI_SUCCESS, "the BDS entry returned: nothing booted"};
}

} // namespace boot

MachineFactory PlainMachine(PlatformOptions Options,
                            std::function<void(BootContext &, Platform &)> Configure) {
  // Both arguments are captured by copy, as the factory is called once per boot, long after
  // PlainMachine has returned.
  return [Options, Configure](BootContext &Context) -> std::unique_ptr<BootMachine> {
    auto Machine = std::make_unique<PlainBootMachine>(Options, Context);
    // Calling an empty std::function would throw, hence the test. Configure runs before the
    // runtime services table is installed and before any driver starts.
    if (Configure) {
      Configure(Context, Machine->GetPlatform());
    }
    return Machine;
  };
}

EFI_GUID DriverFileGuid(const std::string &ModuleName) {
  // Two FNV-1a hashes of the name fill the GUID; the version and variant
  // bits mark it as a name-based GUID.
  auto Hash = [&ModuleName](std::uint64_t Seed) {
    // The seed alters the starting value, so the same name yields two different 64-bit hashes.
    // Only the name enters, so modules of the same name share a GUID.
    std::uint64_t Value = 0xCBF29CE484222325ull ^ Seed;
    for (unsigned char Character : ModuleName) {
      Value = (Value ^ Character) * 0x100000001B3ull;
    }
    return Value;
  };
  std::uint64_t High = Hash(0), Low = Hash(0x9E3779B97F4A7C15ull);
  EFI_GUID Guid{};
  // High fills the first three fields, less the four bits the version digit replaces:
  // 0x0123456789ABCDEF gives 01234567, 89AB and 5DEF.
  Guid.Data1 = static_cast<UINT32>(High >> 32);
  Guid.Data2 = static_cast<UINT16>(High >> 16);
  Guid.Data3 = static_cast<UINT16>((High & 0x0FFF) | 0x5000);
  for (int Index = 0; Index < 8; ++Index) {
    // Low is stored highest byte first: the shift is 56 for index 0 and 0 for index 7.
    Guid.Data4[Index] = static_cast<UINT8>(Low >> (56 - 8 * Index));
  }
  // Keeps six hash bits and forces the top two to binary 10, so this byte lies between 0x80 and
  // 0xBF: 0xFF becomes 0xBF.
  Guid.Data4[0] = static_cast<UINT8>((Guid.Data4[0] & 0x3F) | 0x80);
  return Guid;
}

EFI_STATUS StartDriverImage(BootContext &Context, BootMachine &Machine,
                            const DriverModule &Module) {
  return boot::StartDriverFromVolume(Context, Machine, Module, DriverVolumeGuid);
}

EFI_STATUS boot::StartDriverFromVolume(BootContext &Context, BootMachine &Machine,
                                       const DriverModule &Module, const EFI_GUID &VolumeGuid) {
  HostImageRegistry *Registry = Machine.ImageRegistry();
  HostImageServices *Images = Machine.Images();
  if (Registry == nullptr || Images == nullptr) {
    return StartDriverDirectly(Context, Machine, Module);
  }
  EFI_GUID FileGuid = DriverFileGuid(Module.Name());
  std::vector<std::uint8_t> File;
  if (Module.Form() == DriverForm::Image) {
    // The image's own bytes: the verifier judges and the host runs what
    // would be flashed.
    File = Module.ImageBytes();
    Registry->AllowNative(ImageSha256(File), Module.File().filename().string());
  } else {
    Registry->Register(FileGuid, reinterpret_cast<EfiImageEntryPoint>(Module.Entry()));
    File = BuildHostBackedImage(FileGuid, PeSubsystemEfiBootServiceDriver);
  }
  std::vector<std::uint8_t> Path = DriverFilePath(VolumeGuid, FileGuid);
  EFI_BOOT_SERVICES *Boot = Machine.GetPlatform().BootServices();
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = Boot->LoadImage(FALSE, Images->CoreImageHandle(),
                                      reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()),
                                      File.data(), File.size(), &Handle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Module.Form() == DriverForm::Image) {
    RecordImageBase(Context, Machine, Module, Handle);
  }
  return Boot->StartImage(Handle, nullptr, nullptr);
}

EFI_STATUS StartDriverDirectly(BootContext &Context, BootMachine &Owner,
                               const DriverModule &Module) {
  // A PE file has no entry that the host can call without a loader, so this is an error of setup
  // and not a driver status.
  if (Module.Form() == DriverForm::Image) {
    throw std::runtime_error(Module.File().string() +
                             ": a PE driver image needs a machine with an image loader");
  }
  Platform &Machine = Owner.GetPlatform();
  // make_shared zero-initializes the structure, so fields not set below, such as the load options,
  // are null or zero.
  auto Image = std::make_shared<EFI_LOADED_IMAGE_PROTOCOL>();
  Image->Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Image->SystemTable = Machine.SystemTable();
  Image->ImageCodeType = EfiBootServicesCode;
  Image->ImageDataType = EfiBootServicesData;
  Dl_info Info{};
  // dladdr finds the shared object that contains the entry; its load address serves as the image
  // base. If the lookup fails, ImageBase stays null.
  if (dladdr(reinterpret_cast<void *>(Module.Entry()), &Info) != 0) {
    Image->ImageBase = Info.dli_fbase;
  }
  EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  EFI_HANDLE Handle = Machine.InstallProtocol(LoadedImageGuid, Image.get());
  // The protocol was installed as a raw pointer, so the context keeps the owner until the boot
  // ends, beyond the machine's own destruction.
  Context.KeepAlive.push_back(Image);
  Context.Events.Record(TraceKind::ImageLoad,
                        {{"name", Module.Name()}, {"file", Module.File().string()}});
  // Recorded before the entry runs: a driver may end the boot inside it.
  Context.Events.Record(TraceKind::ImageStart, {{"name", Module.Name()}});
  return Module.Entry()(Handle, Machine.SystemTable());
}

} // namespace hostdxe

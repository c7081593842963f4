// SPDX-License-Identifier: MIT
#include "host/run/BootRunner.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/core/BootEnd.h"
#include "host/core/GuidText.h"
#include "host/core/HardwareBus.h"
#include "host/core/RuntimeServices.h"
#include "host/image/DriverModel.h"
#include "host/image/HostImageRegistry.h"
#include "host/image/ImageServices.h"
#include "host/image/PeWriter.h"
#include "uefi/DevicePath.h"
#include "uefi/Protocol/Bds.h"
#include "uefi/Protocol/LoadedImage.h"

namespace hostdxe {

namespace {

struct OutcomeName {
  BootOutcome Outcome;
  std::string_view Name;
};

constexpr OutcomeName OutcomeNames[] = {
    {BootOutcome::ColdReset, "cold-reset"},
    {BootOutcome::WarmReset, "warm-reset"},
    {BootOutcome::PlatformReset, "platform-reset"},
    {BootOutcome::PowerCut, "power-cut"},
    {BootOutcome::Shutdown, "shutdown"},
    {BootOutcome::OsHandoff, "os-handoff"},
    {BootOutcome::Returned, "returned"},
    {BootOutcome::NoBds, "no-bds"},
    {BootOutcome::Crashed, "crashed"},
    {BootOutcome::Failed, "failed"},
};

std::optional<BootOutcome> OutcomeFromName(std::string_view Name) {
  for (const OutcomeName &Entry : OutcomeNames) {
    if (Entry.Name == Name) {
      return Entry.Outcome;
    }
  }
  return std::nullopt;
}

BootOutcome OutcomeOf(BootEndReason Reason) {
  switch (Reason) {
  case BootEndReason::ColdReset:
    return BootOutcome::ColdReset;
  case BootEndReason::WarmReset:
    return BootOutcome::WarmReset;
  case BootEndReason::PlatformReset:
    return BootOutcome::PlatformReset;
  case BootEndReason::Shutdown:
    return BootOutcome::Shutdown;
  case BootEndReason::OsHandoff:
    return BootOutcome::OsHandoff;
  case BootEndReason::PowerCut:
    return BootOutcome::PowerCut;
  }
  return BootOutcome::Failed;
}

BootSummary SummaryOf(unsigned Boot, const BootEnded &End) {
  return {Boot, OutcomeOf(End.Reason), End.Status, End.Detail};
}

void RecordBootEnd(Trace &Events, const BootSummary &Summary, const VirtualClock &Clock) {
  Events.Record(TraceKind::BootEnd, {{"outcome", BootOutcomeName(Summary.Outcome)},
                                     {"status", Summary.Status},
                                     {"detail", Summary.Detail},
                                     {"clock_ns", Clock.Nanoseconds()}});
}

class PlainBootMachine : public BootMachine {
public:
  PlainBootMachine(const PlatformOptions &Options, BootContext &Context)
      : Machine(Options, &Context.Clock), Loader(Machine, Registry), Drivers(Machine) {
    Loader.SetTrace(&Context.Events);
    Drivers.SetTrace(&Context.Events);
  }
  Platform &GetPlatform() override { return Machine; }
  HostImageRegistry *ImageRegistry() override { return &Registry; }
  HostImageServices *Images() override { return &Loader; }

private:
  Platform Machine;
  HostImageRegistry Registry;
  HostImageServices Loader;
  HostDriverModel Drivers;
};

// The firmware-volume path of a driver file: FV node, file node, end.
std::vector<std::uint8_t> DriverFilePath(const EFI_GUID &FileGuid) {
  std::vector<std::uint8_t> Path;
  auto Node = [&Path](std::uint8_t SubType, const EFI_GUID &Guid) {
    Path.insert(Path.end(), {MEDIA_DEVICE_PATH, SubType, 20, 0});
    const auto *Bytes = reinterpret_cast<const std::uint8_t *>(&Guid);
    Path.insert(Path.end(), Bytes, Bytes + sizeof(EFI_GUID));
  };
  Node(MEDIA_PIWG_FW_VOL_DP, DriverVolumeGuid);
  Node(MEDIA_PIWG_FW_FILE_DP, FileGuid);
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}

// Status codes and protocol changes of the platform go into the boot's trace.
void TraceThePlatform(Platform &Host, Trace &Events) {
  Host.StatusCodes().OnReport([&Events](const StatusCodeRecord &Report) {
    nlohmann::json Data = {
        {"type", Report.Type}, {"value", Report.Value}, {"instance", Report.Instance}};
    if (Report.CallerId) {
      Data["caller"] = FormatGuid(*Report.CallerId);
    }
    Events.Record(TraceKind::StatusCode, std::move(Data));
  });
  Host.Handles().OnChange([&Events](HandleDatabase::Change What, EFI_HANDLE Handle,
                                    const EFI_GUID &Protocol, VOID *Interface) {
    std::string_view Kind = What == HandleDatabase::Change::Installed ? TraceKind::ProtocolInstall
                            : What == HandleDatabase::Change::Reinstalled
                                ? TraceKind::ProtocolReinstall
                                : TraceKind::ProtocolUninstall;
    Events.Record(Kind, {{"protocol", FormatGuid(Protocol)},
                         {"handle", reinterpret_cast<std::uintptr_t>(Handle)},
                         {"interface", Interface == nullptr ? "none" : "present"}});
  });
}

// The body of one boot, in whichever process runs it. It returns when the BDS
// entry returns (or there is none); every other end of the boot leaves it
// through EndBoot.
BootSummary RunBootBody(const RunnerOptions &Options, unsigned Boot, VirtualClock &Clock,
                        Trace &Events) {
  Events.Record(TraceKind::BootStart, {});
  struct ActiveForTheBoot {
    explicit ActiveForTheBoot(Trace &Events) : Active(Events) { Active.Activate(); }
    ~ActiveForTheBoot() { Active.Deactivate(); }
    Trace &Active;
  } TraceScope(Events);
  VariableStore Store(Options.NvramDirectory, Options.Limits, Options.Durability);
  for (const StoreProblem &Problem : Store.LoadProblems()) {
    Events.Record(
        TraceKind::Note,
        {{"what", "store-problem"}, {"file", Problem.File.string()}, {"reason", Problem.Reason}});
  }
  Store.SetTrace(&Events);
  HardwareBus Bus(Clock, &Events);
  Bus.Activate();
  RuntimeServices Runtime(Store, Clock, &Events);
  if (Options.PowerCut && Options.PowerCut->Boot == Boot) {
    std::uint64_t Limit = Options.PowerCut->AfterWrites;
    Store.SetNonVolatileWriteObserver([&Events, Limit](std::uint64_t Count) {
      if (Count == Limit) {
        Events.Record(TraceKind::PowerCut, {{"after_writes", Count}});
        EndBoot(BootEnded{BootEndReason::PowerCut, EFI_SUCCESS,
                          "power cut after non-volatile write " + std::to_string(Count)});
      }
    });
  }
  BootContext Context{Boot, Clock, Events, Store, Bus, Runtime};
  // The modules outlive the machine: its tables may point into them.
  std::vector<DriverModule> Modules;
  Modules.reserve(Options.Drivers.size());
  std::unique_ptr<BootMachine> Machine = Options.Machine(Context);
  Platform &Host = Machine->GetPlatform();
  Host.SetRuntimeServices(Runtime.Table());
  TraceThePlatform(Host, Events);

  for (const std::filesystem::path &Driver : Options.Drivers) {
    Modules.emplace_back(Driver);
    Options.StartDriver(Context, *Machine, Modules.back());
    // Drivers patch the system table (vendor, revision) as real ones do.
    Host.RefreshTableCrcs();
  }

  EFI_GUID BdsGuid = EFI_BDS_ARCH_PROTOCOL_GUID;
  VOID *Interface = nullptr;
  if (Host.BootServices()->LocateProtocol(&BdsGuid, nullptr, &Interface) != EFI_SUCCESS ||
      Interface == nullptr) {
    return {Boot, BootOutcome::NoBds, EFI_NOT_FOUND, "no driver installed the BDS protocol"};
  }
  auto *Bds = static_cast<EFI_BDS_ARCH_PROTOCOL *>(Interface);
  Bds->Entry(Bds);
  return {Boot, BootOutcome::Returned, EFI_SUCCESS, "the BDS entry returned: nothing booted"};
}

BootSummary RunBootInProcess(const RunnerOptions &Options, unsigned Boot, VirtualClock &Clock,
                             Trace &Events) {
  // The end of a boot unwinds back here; no handler may intercept it.
  BootEndHandler Saved = SetBootEndHandler({});
  BootSummary Summary;
  try {
    Summary = RunBootBody(Options, Boot, Clock, Events);
  } catch (const BootEnded &End) {
    Summary = SummaryOf(Boot, End);
  } catch (const std::exception &Error) {
    Summary = {Boot, BootOutcome::Failed, EFI_ABORTED, Error.what()};
  }
  SetBootEndHandler(std::move(Saved));
  RecordBootEnd(Events, Summary, Clock);
  return Summary;
}

void WriteLine(int Fd, std::string Line) {
  Line += '\n';
  const char *Bytes = Line.data();
  std::size_t Left = Line.size();
  while (Left > 0) {
    ssize_t Written = ::write(Fd, Bytes, Left);
    if (Written < 0 && errno == EINTR) {
      continue;
    }
    if (Written <= 0) {
      return; // the parent is gone; nobody is left to tell
    }
    Bytes += Written;
    Left -= static_cast<std::size_t>(Written);
  }
}

[[noreturn]] void RunChild(const RunnerOptions &Options, unsigned Boot, VirtualClock Clock,
                           int Out) {
  Trace Events;
  Events.SetBoot(Boot);
  Events.SetSink([Out](const TraceRecord &Record) { WriteLine(Out, Trace::ToJsonLine(Record)); });
  // Whatever ends the boot, the child reports it and exits on the spot: the
  // store is already on disk, and nothing else outlives a reset.
  auto Finish = [&](const BootSummary &Summary) {
    RecordBootEnd(Events, Summary, Clock);
    ::_exit(0);
  };
  SetBootEndHandler([&](const BootEnded &End) { Finish(SummaryOf(Boot, End)); });
  try {
    Finish(RunBootBody(Options, Boot, Clock, Events));
  } catch (const BootEnded &End) {
    Finish(SummaryOf(Boot, End));
  } catch (const std::exception &Error) {
    Finish({Boot, BootOutcome::Failed, EFI_ABORTED, Error.what()});
  } catch (...) {
    Finish({Boot, BootOutcome::Failed, EFI_ABORTED, "unknown exception"});
  }
  ::_exit(0);
}

std::string ReadAll(int Fd) {
  std::string Data;
  char Buffer[65536];
  for (;;) {
    ssize_t Read = ::read(Fd, Buffer, sizeof(Buffer));
    if (Read < 0 && errno == EINTR) {
      continue;
    }
    if (Read <= 0) {
      return Data;
    }
    Data.append(Buffer, static_cast<std::size_t>(Read));
  }
}

BootSummary RunBootInChild(const RunnerOptions &Options, unsigned Boot, VirtualClock &Clock,
                           Trace &Events) {
  int Pipe[2];
  if (::pipe2(Pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("boot runner: pipe: ") + std::strerror(errno));
  }
  // Output still buffered here would otherwise be written twice.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t Child = ::fork();
  if (Child < 0) {
    ::close(Pipe[0]);
    ::close(Pipe[1]);
    throw std::runtime_error(std::string("boot runner: fork: ") + std::strerror(errno));
  }
  if (Child == 0) {
    ::close(Pipe[0]);
    RunChild(Options, Boot, Clock, Pipe[1]);
  }
  ::close(Pipe[1]);
  std::string Output = ReadAll(Pipe[0]);
  ::close(Pipe[0]);
  int Status = 0;
  while (::waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
  }

  std::optional<BootSummary> Summary;
  std::size_t Start = 0;
  while (Start < Output.size()) {
    std::size_t End = Output.find('\n', Start);
    if (End == std::string::npos) {
      break; // a line cut off by the child's death
    }
    TraceRecord Record = Trace::FromJsonLine(std::string_view(Output).substr(Start, End - Start));
    Start = End + 1;
    if (Record.Kind == TraceKind::BootEnd) {
      std::optional<BootOutcome> Outcome = OutcomeFromName(
          Record["outcome"].is_string() ? Record["outcome"].get<std::string>() : "");
      Summary =
          BootSummary{Boot, Outcome.value_or(BootOutcome::Failed),
                      Record["status"].is_number() ? Record["status"].get<EFI_STATUS>() : 0,
                      Record["detail"].is_string() ? Record["detail"].get<std::string>() : ""};
      if (Record["clock_ns"].is_number_unsigned()) {
        std::uint64_t Now = Record["clock_ns"].get<std::uint64_t>();
        if (Now > Clock.Nanoseconds()) {
          Clock.Advance(Now - Clock.Nanoseconds());
        }
      }
    }
    Events.Append(std::move(Record));
  }
  if (Summary) {
    return *Summary;
  }
  std::string Detail = "boot " + std::to_string(Boot) + " crashed: ";
  if (WIFSIGNALED(Status)) {
    int Signal = WTERMSIG(Status);
    const char *Name = ::strsignal(Signal);
    Detail += "signal " + std::to_string(Signal) + " (" + (Name ? Name : "unknown") + ")";
  } else {
    Detail +=
        "exited with status " + std::to_string(WEXITSTATUS(Status)) + " before the boot ended";
  }
  BootSummary Crashed{Boot, BootOutcome::Crashed, EFI_ABORTED, Detail};
  Events.SetBoot(Boot);
  RecordBootEnd(Events, Crashed, Clock);
  return Crashed;
}

} // namespace

std::string_view BootOutcomeName(BootOutcome Outcome) {
  for (const OutcomeName &Entry : OutcomeNames) {
    if (Entry.Outcome == Outcome) {
      return Entry.Name;
    }
  }
  return "unknown";
}

bool BootsAgain(BootOutcome Outcome) {
  return Outcome == BootOutcome::ColdReset || Outcome == BootOutcome::WarmReset ||
         Outcome == BootOutcome::PlatformReset || Outcome == BootOutcome::PowerCut;
}

MachineFactory PlainMachine(PlatformOptions Options,
                            std::function<void(BootContext &, Platform &)> Configure) {
  return [Options, Configure](BootContext &Context) -> std::unique_ptr<BootMachine> {
    auto Machine = std::make_unique<PlainBootMachine>(Options, Context);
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
    std::uint64_t Value = 0xCBF29CE484222325ull ^ Seed;
    for (unsigned char Character : ModuleName) {
      Value = (Value ^ Character) * 0x100000001B3ull;
    }
    return Value;
  };
  std::uint64_t High = Hash(0), Low = Hash(0x9E3779B97F4A7C15ull);
  EFI_GUID Guid{};
  Guid.Data1 = static_cast<UINT32>(High >> 32);
  Guid.Data2 = static_cast<UINT16>(High >> 16);
  Guid.Data3 = static_cast<UINT16>((High & 0x0FFF) | 0x5000);
  for (int Index = 0; Index < 8; ++Index) {
    Guid.Data4[Index] = static_cast<UINT8>(Low >> (56 - 8 * Index));
  }
  Guid.Data4[0] = static_cast<UINT8>((Guid.Data4[0] & 0x3F) | 0x80);
  return Guid;
}

EFI_STATUS StartDriverImage(BootContext &Context, BootMachine &Machine,
                            const DriverModule &Module) {
  HostImageRegistry *Registry = Machine.ImageRegistry();
  HostImageServices *Images = Machine.Images();
  if (Registry == nullptr || Images == nullptr) {
    return StartDriverDirectly(Context, Machine, Module);
  }
  EFI_GUID FileGuid = DriverFileGuid(Module.Name());
  Registry->Register(FileGuid, reinterpret_cast<EfiImageEntryPoint>(Module.Entry()));
  std::vector<std::uint8_t> File = BuildHostBackedImage(FileGuid, PeSubsystemEfiBootServiceDriver);
  std::vector<std::uint8_t> Path = DriverFilePath(FileGuid);
  EFI_BOOT_SERVICES *Boot = Machine.GetPlatform().BootServices();
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = Boot->LoadImage(FALSE, Images->CoreImageHandle(),
                                      reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()),
                                      File.data(), File.size(), &Handle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Boot->StartImage(Handle, nullptr, nullptr);
}

EFI_STATUS StartDriverDirectly(BootContext &Context, BootMachine &Owner,
                               const DriverModule &Module) {
  Platform &Machine = Owner.GetPlatform();
  auto Image = std::make_shared<EFI_LOADED_IMAGE_PROTOCOL>();
  Image->Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Image->SystemTable = Machine.SystemTable();
  Image->ImageCodeType = EfiBootServicesCode;
  Image->ImageDataType = EfiBootServicesData;
  Dl_info Info{};
  if (dladdr(reinterpret_cast<void *>(Module.Entry()), &Info) != 0) {
    Image->ImageBase = Info.dli_fbase;
  }
  EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  EFI_HANDLE Handle = Machine.InstallProtocol(LoadedImageGuid, Image.get());
  Context.KeepAlive.push_back(Image);
  Context.Events.Record(TraceKind::ImageLoad,
                        {{"name", Module.Name()}, {"file", Module.File().string()}});
  // Recorded before the entry runs: a driver may end the boot inside it.
  Context.Events.Record(TraceKind::ImageStart, {{"name", Module.Name()}});
  return Module.Entry()(Handle, Machine.SystemTable());
}

RunResult RunBoots(const RunnerOptions &Options) {
  if (Options.NvramDirectory.empty()) {
    throw std::invalid_argument("boot runner: no NVRAM directory");
  }
  if (Options.MaximumBoots == 0) {
    throw std::invalid_argument("boot runner: a limit of 0 boots");
  }
  RunResult Result;
  VirtualClock Clock;
  for (unsigned Boot = 1; Boot <= Options.MaximumBoots; ++Boot) {
    Result.Events.SetBoot(Boot);
    BootSummary Summary = Options.Mode == Isolation::ChildProcess
                              ? RunBootInChild(Options, Boot, Clock, Result.Events)
                              : RunBootInProcess(Options, Boot, Clock, Result.Events);
    Result.Boots.push_back(Summary);
    if (!BootsAgain(Summary.Outcome)) {
      return Result;
    }
  }
  Result.LimitReached = true;
  return Result;
}

} // namespace hostdxe

// SPDX-License-Identifier: MIT
//
// hostdxe dbx-check --nvram DIR [MACHINE] UPDATE [--json]
//
// Says whether a revocation update (an authenticated write of dbx, as
// vendors ship them: a .auth file, usually an append) is safe to apply to a
// machine, as an OS's firmware updater checks before it applies one:
//   1. whether the firmware would accept it (signed by a KEK entry or PK of
//      the store, a later timestamp unless it appends), applied to a
//      scratch copy of the store through SetVariable as the OS would;
//   2. which loader boots now: the machine boots a second scratch copy as
//      it is;
//   3. the machine boots the updated copy, and the loader of every boot
//      option in its BootOrder is checked against the updated dbx: each one
//      the update refuses is listed with its option, path, Authenticode
//      digest and the dbx entry that matched.
// DIR itself is only read (locked while it is copied).
//
// Exit codes: 0 safe (accepted, and the loader that boots now is not
// refused); 1 the update would refuse the loader that boots now, or no
// driver is built; 2 a bad command line; 3 the store, the machine file or
// the update cannot be used; 4 the store is in use and --no-wait was given;
// 5 the firmware would not accept the update.
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/ModuleGlobals.h"
#include "host/core/InputFile.h"
#include "host/core/Platform.h"
#include "host/core/Ucs2Text.h"
#include "host/core/variables/StoreLock.h"
#include "host/core/variables/VariableStore.h"
#include "host/machine/DefaultMachine.h"
#include "host/machine/MachineFile.h"
#include "host/machine/SimulatedMachine.h"
#include "tools/hostdxe/BootReport.h"
#include "tools/hostdxe/Commands.h"
#include "tools/hostdxe/DriverFiles.h"
#include "tools/hostdxe/ImageJudgement.h"
#include "tools/hostdxe/OptionLoaders.h"
#include "tools/hostdxe/ScratchStore.h"
#include "tools/hostdxe/StoredOption.h"
#include "tools/hostdxe/VariableDecoder.h"
#include "uefi/ImageSecurity.h"

namespace hostdxe::tool {

namespace {

constexpr int ExitRefusesBootChain = ExitFailure;
constexpr int ExitNotAccepted = 5;
constexpr EFI_GUID GlobalGuid = EFI_GLOBAL_VARIABLE;
constexpr EFI_GUID DatabaseGuid = EFI_IMAGE_SECURITY_DATABASE_GUID;
constexpr UINT32 DbxAttributes = 0x27;

struct DbxCheckOptions {
  std::string Nvram;
  std::vector<std::string> Positionals; // [MACHINE] UPDATE
  bool Json = false;
  bool NoWait = false;
};

[[noreturn]] void Fail(const std::string &Message) {
  std::cerr << "hostdxe dbx-check: " << Message << '\n';
  ExitWith(ExitFailure);
}

std::vector<std::uint8_t> ReadUpdate(const std::string &File) {
  try {
    return ReadInputFile(File, KeyFileLimit);
  } catch (const InputFileError &Error) {
    FailInput("dbx-check", Error);
  }
}

struct Acceptance {
  bool Accepted = false;
  bool Appends = false;
  std::string Why; // who signed, or why it was refused
};

// An update carries no attributes of its own; its signature covers those
// it was made for. Vendors ship appends; a replacement is tried next.
Acceptance Apply(VariableStore &Store, const std::vector<std::uint8_t> &Update) {
  Acceptance Result;
  std::string AppendProblem;
  for (UINT32 Attributes : {DbxAttributes | EFI_VARIABLE_APPEND_WRITE, DbxAttributes}) {
    EFI_STATUS Status =
        Store.SetVariable(u"dbx", &DatabaseGuid, Attributes, Update.size(), Update.data());
    if (Status == EFI_SUCCESS) {
      Result.Accepted = true;
      Result.Appends = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
      std::optional<AuthenticationState> State = Store.AuthenticationOf(u"dbx", DatabaseGuid);
      Result.Why = State ? "signed by " + State->Signer + " (" + State->Authority + ")" : "";
      return Result;
    }
    std::string Problem = Store.LastAuthenticationProblem();
    if (AppendProblem.empty()) {
      AppendProblem = Problem;
    } else if (Problem.find("does not verify over this write") == std::string::npos) {
      // The signature fits a replacement: its own refusal is the one that counts.
      AppendProblem = Problem;
    }
  }
  Result.Why = AppendProblem;
  return Result;
}

std::vector<std::uint8_t> DataOf(const VariableStore &Store, std::u16string_view Name,
                                 const EFI_GUID &Guid) {
  std::optional<Variable> Found = Store.Find(Name, Guid);
  return Found ? Found->Data : std::vector<std::uint8_t>{};
}

BootReport Boot(const std::shared_ptr<machine::MachineDescription> &Machine,
                const std::filesystem::path &Store) {
  RunnerOptions Runner;
  Runner.NvramDirectory = Store;
  Runner.Drivers = DriverModules(DefaultDriverDirectory(), false);
  Runner.Machine = machine::SimulatedMachineFactory(Machine);
  if (Runner.Drivers.empty()) {
    Fail("no driver images found beside the tool");
  }
  RunResult Result = RunBoots(Runner);
  return SummarizeBoots(*Machine, Result, VariableStore(Store));
}

struct RefusedLoader {
  std::string Option, Description, Path, Sha256, Reason, Entry;
  bool AlreadyRefused = false; // by the dbx before the update
  bool BootsNow = false;
};

// The dbx entry of a digest match: the listed hash; of a certificate
// revocation, the reason names the certificate.
std::string MatchedEntry(const std::vector<std::uint8_t> &Dbx, const std::string &Sha256,
                         const std::string &Reason) {
  nlohmann::json Fields;
  DecodeVariable(Variable{u"dbx", DatabaseGuid, DbxAttributes, Dbx}, Fields);
  for (const auto &List : Fields.value("lists", nlohmann::json::array())) {
    for (const auto &Signature : List.value("signatures", nlohmann::json::array())) {
      if (Signature.value("hash", "") == Sha256) {
        return List.value("type", "") + " " + Sha256 + " (owner " + Signature.value("owner", "") +
               ")";
      }
    }
  }
  return Reason;
}

std::vector<RefusedLoader> RefusedLoaders(const machine::MachineDescription &Machine,
                                          const VariableStore &Updated,
                                          const std::vector<std::uint8_t> &OldDbx, int BootsNow) {
  std::vector<RefusedLoader> Refused;
  std::vector<std::uint8_t> Order = DataOf(Updated, u"BootOrder", GlobalGuid);
  std::vector<std::uint8_t> Db = DataOf(Updated, u"db", DatabaseGuid);
  std::vector<std::uint8_t> Dbx = DataOf(Updated, u"dbx", DatabaseGuid);
  std::vector<std::uint8_t> Dbt = DataOf(Updated, u"dbt", DatabaseGuid);
  for (std::uint16_t Number : OrderNumbers(Order)) {
    const std::string Name = BootOptionName(Number);
    std::vector<std::uint8_t> Option = DataOf(Updated, Utf8ToUcs2(Name).value(), GlobalGuid);
    OptionLoader Loader = FindOptionLoader(Machine, Option);
    if (!Loader.Image) {
      continue;
    }
    ImageJudgement After = JudgeImage(*Loader.Image, Loader.FilePath, {Db, Dbx, Dbt}, {});
    if (After.Allowed || After.Reason.Text.find("dbx") == std::string::npos) {
      continue;
    }
    ImageJudgement Before = JudgeImage(*Loader.Image, Loader.FilePath, {Db, OldDbx, Dbt}, {});
    RefusedLoader Entry;
    Entry.Option = Name;
    Entry.Description = LoadOptionDescription(Option);
    Entry.Path = Loader.FilePath;
    Entry.Sha256 = AuthenticodeSha256(*Loader.Image);
    Entry.Reason = After.Reason.Text;
    Entry.Entry = MatchedEntry(Dbx, Entry.Sha256, After.Reason.Text);
    Entry.AlreadyRefused = !Before.Allowed && Before.Reason.Text.find("dbx") != std::string::npos;
    Entry.BootsNow = BootsNow == Number;
    Refused.push_back(std::move(Entry));
  }
  return Refused;
}

void RunDbxCheck(const DbxCheckOptions &Options) {
  if (Options.Positionals.empty() || Options.Positionals.size() > 2) {
    std::cerr << "hostdxe dbx-check: give the update, and a machine file before it if the "
                 "machine is not the built-in one\n";
    ExitWith(ExitUsage);
  }
  const std::string UpdateFile = Options.Positionals.back();
  auto Machine = std::make_shared<machine::MachineDescription>();
  try {
    *Machine = Options.Positionals.size() == 2
                   ? machine::LoadMachineFile(Options.Positionals.front())
                   : machine::DefaultMachine();
  } catch (const machine::MachineFileError &Error) {
    std::cerr << "hostdxe dbx-check: " << Error.what() << '\n';
    ExitWith(ExitBadInput);
  }
  std::error_code Error;
  if (!std::filesystem::is_directory(Options.Nvram, Error)) {
    FailInput("dbx-check", InputFileError(Options.Nvram, "not a store directory"));
  }
  std::vector<std::uint8_t> Update = ReadUpdate(UpdateFile);
  std::optional<ScratchStore> Current, Updated;
  try {
    StoreLock Lock(Options.Nvram,
                   Options.NoWait ? StoreLock::Wait::No : StoreLock::Wait::UntilFree);
    Current.emplace(Options.Nvram);
    Updated.emplace(Options.Nvram);
  } catch (const StoreBusyError &Busy) {
    std::cerr << "hostdxe dbx-check: " << Busy.what()
              << " (without --no-wait this run would wait)\n";
    ExitWith(ExitStoreInUse);
  } catch (const std::exception &Failure) {
    std::cerr << "hostdxe dbx-check: " << Failure.what() << '\n';
    ExitWith(ExitBadInput);
  }
  std::vector<std::uint8_t> OldDbx;
  Acceptance Accepted;
  {
    VariableStore Store(Updated->Directory());
    OldDbx = DataOf(Store, u"dbx", DatabaseGuid);
    Accepted = Apply(Store, Update);
  }
  if (!Accepted.Accepted) {
    if (Options.Json) {
      std::cout << nlohmann::json{{"result", "not accepted"}, {"reason", Accepted.Why}}.dump(2)
                << '\n';
    } else {
      std::cout << "update: not accepted: " << Accepted.Why << '\n';
      std::cout << "result: the firmware would refuse " << UpdateFile << "; nothing changes\n";
    }
    ExitWith(ExitNotAccepted);
  }
  BootReport Before = Boot(Machine, Current->Directory());
  BootReport After = Boot(Machine, Updated->Directory());
  // The decoders and the verifier take their pool from a host platform.
  Platform Host;
  InitializeModuleGlobals(nullptr, Host.SystemTable());
  VariableStore Store(Updated->Directory());
  // The option that took control before the update; -1 when none did.
  int BootsNow = Before.Booted && Before.BootCurrent ? *Before.BootCurrent : -1;
  std::vector<RefusedLoader> Refused = RefusedLoaders(*Machine, Store, OldDbx, BootsNow);
  bool RefusesChain = std::any_of(Refused.begin(), Refused.end(),
                                  [](const RefusedLoader &Each) { return Each.BootsNow; });
  std::string Result = RefusesChain ? "would refuse the current boot chain" : "safe";
  auto BootText = [](const BootReport &Report) {
    const std::string Name = Report.BootCurrent ? BootOptionName(*Report.BootCurrent) : "";
    return Report.Booted ? Name + " \"" + Report.Description + "\" took control"
                         : "nothing booted: " + Report.Result;
  };
  if (Options.Json) {
    nlohmann::json Json = {{"result", Result},
                           {"accepted", Accepted.Why},
                           {"appends", Accepted.Appends},
                           {"boot_before", BootText(Before)},
                           {"boot_after", BootText(After)},
                           {"refused", nlohmann::json::array()}};
    for (const RefusedLoader &Each : Refused) {
      Json["refused"].push_back({{"option", Each.Option},
                                 {"description", Each.Description},
                                 {"path", Each.Path},
                                 {"sha256", Each.Sha256},
                                 {"dbx_entry", Each.Entry},
                                 {"reason", Each.Reason},
                                 {"boots_now", Each.BootsNow},
                                 {"already_refused", Each.AlreadyRefused}});
    }
    std::cout << Json.dump(2) << '\n';
  } else {
    std::cout << "update: accepted " << (Accepted.Appends ? "as an append to" : "as a new")
              << " dbx, " << Accepted.Why << '\n';
    std::cout << "boot now: " << BootText(Before) << '\n';
    std::cout << "boot with the update: " << BootText(After) << '\n';
    for (const RefusedLoader &Each : Refused) {
      std::cout << "refused " << Each.Option << " \"" << Each.Description << "\": " << Each.Path
                << " (sha256 " << Each.Sha256 << "): dbx entry " << Each.Entry
                << (Each.BootsNow ? "; this is the loader that boots now" : "")
                << (Each.AlreadyRefused ? "; already refused before the update" : "") << '\n';
    }
    std::cout << "result: "
              << (RefusesChain ? "the update would refuse the current boot chain"
                               : "safe: the update refuses no loader of the current boot chain")
              << '\n';
  }
  if (RefusesChain) {
    ExitWith(ExitRefusesBootChain);
  }
}

} // namespace

void AddDbxCheckCommand(CLI::App &App) {
  auto Options = std::make_shared<DbxCheckOptions>();
  CLI::App *Command = App.add_subcommand(
      "dbx-check", "Check whether a dbx update would be accepted and what it would refuse");
  Command->add_option("--nvram", Options->Nvram, "the store directory (only read)")->required();
  Command->add_option("ARGUMENTS", Options->Positionals, "[MACHINE.toml] UPDATE.auth")->required();
  Command->add_flag("--json", Options->Json, "print the findings as one JSON object");
  Command->add_flag("--no-wait", Options->NoWait,
                    "fail at once (exit 4) when another run uses the store");
  Command->footer("Exit codes: 0 safe, 1 the update would refuse the current boot chain, 2 usage "
                  "error, 3 an input cannot be used, 4 store in use (--no-wait), 5 the update "
                  "would not be accepted.");
  Command->callback([Options] { RunDbxCheck(*Options); });
}

} // namespace hostdxe::tool

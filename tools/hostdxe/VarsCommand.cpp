// SPDX-License-Identifier: MIT
//
// hostdxe vars DIR [--json]
//
// Lists the variables of a store directory (the efivarfs layout that
// `hostdxe boot --nvram DIR` keeps): one line per variable with its name,
// vendor GUID, attributes and size, followed by what it holds decoded —
// load options, order lists, BootNext and BootCurrent, Timeout, the
// console device paths and the signature databases; any other variable
// shows its first bytes in hexadecimal. The store is only read. Files that
// are not variables are reported on stderr and skipped; a directory none of
// whose files is a variable is refused. --json prints one
// array of {"name", "guid", "attributes", "size", "fields", "decoded"}
// objects: "fields" holds the decoded values as structure, "decoded" the
// lines, "authentication" the timestamp, signer and authority of a
// time-based authenticated variable (null when it has none).
//
// Exit codes: 0 the store was listed; 2 a bad command line; 3 DIR is
// missing, not a directory, or not a store.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "common/ModuleGlobals.h"
#include "host/core/GuidText.h"
#include "host/core/Platform.h"
#include "host/core/Ucs2Text.h"
#include "host/core/variables/AuthenticationDescriptor.h"
#include "host/core/variables/VariableStore.h"
#include "tools/hostdxe/Commands.h"
#include "tools/hostdxe/VariableDecoder.h"

namespace hostdxe::tool {

namespace {

struct VarsOptions {
  std::string Directory;
  bool Json = false;
};

// When a time-based authenticated variable was last changed and by whom;
// the platform's own enrollment carries no timestamp.
std::string AuthenticationLine(const std::optional<AuthenticationState> &State) {
  if (!State) {
    return "timestamp none: enrolled by the platform";
  }
  return "timestamp " + TimeStampText(State->TimeStamp) + ", signed by " + State->Signer + " (" +
         State->Authority + ")";
}

void RunVars(const VarsOptions &Options) {
  std::error_code Error;
  if (!std::filesystem::is_directory(Options.Directory, Error)) {
    std::cerr << "hostdxe vars: " << Options.Directory << ": not a store directory\n";
    ExitWith(ExitBadInput);
  }
  VariableStore Store(std::filesystem::path(Options.Directory));
  // A directory whose files are none of them variables is some other
  // directory, not a store with a few bad files.
  if (Store.List().empty() && !Store.LoadProblems().empty()) {
    std::cerr << "hostdxe vars: " << Options.Directory << ": not a store directory (none of its "
              << Store.LoadProblems().size() << " file(s) is a variable)\n";
    ExitWith(ExitBadInput);
  }
  if (Store.List().empty()) {
    std::cerr << "hostdxe vars: " << Options.Directory
              << ": holds no variables (an empty directory; hostdxe boot --nvram DIR fills one)\n";
    ExitWith(ExitBadInput);
  }
  for (const StoreProblem &Problem : Store.LoadProblems()) {
    std::cerr << "hostdxe vars: " << Problem.File.string() << ": skipped: " << Problem.Reason
              << '\n';
  }
  // The decoders convert device paths with the firmware's own code, which
  // takes its pool from a host platform's boot services.
  Platform Host;
  InitializeModuleGlobals(nullptr, Host.SystemTable());

  std::vector<Variable> Variables = Store.List();
  std::sort(Variables.begin(), Variables.end(),
            [](const Variable &Left, const Variable &Right) { return Left.Name < Right.Name; });
  nlohmann::json Listing = nlohmann::json::array();
  for (const Variable &Entry : Variables) {
    const std::string Name = Ucs2ToDisplay(Entry.Name);
    const std::string Guid = FormatGuid(Entry.Guid);
    nlohmann::json Fields;
    std::vector<std::string> Lines = DecodeVariable(Entry, Fields);
    nlohmann::json Authentication = nullptr;
    if ((Entry.Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0) {
      std::optional<AuthenticationState> State = Store.AuthenticationOf(Entry.Name, Entry.Guid);
      Lines.insert(Lines.begin(), AuthenticationLine(State));
      if (State) {
        Authentication = {{"timestamp", TimeStampText(State->TimeStamp)},
                          {"signer", State->Signer},
                          {"authority", State->Authority}};
      }
    }
    if (Options.Json) {
      Listing.push_back({{"name", Name},
                         {"guid", Guid},
                         {"attributes", AttributeText(Entry.Attributes)},
                         {"size", Entry.Data.size()},
                         {"fields", Fields},
                         {"authentication", Authentication},
                         {"decoded", Lines}});
      continue;
    }
    std::cout << Name << '-' << Guid << "  " << AttributeText(Entry.Attributes) << "  "
              << Entry.Data.size() << " bytes\n";
    for (const std::string &Line : Lines) {
      std::cout << "  " << Line << '\n';
    }
  }
  if (Options.Json) {
    std::cout << Listing.dump(2) << '\n';
  }
}

} // namespace

void AddVarsCommand(CLI::App &App) {
  auto Options = std::make_shared<VarsOptions>();
  CLI::App *Command = App.add_subcommand("vars", "List the variables of a store, decoded");
  Command->add_option("DIR", Options->Directory, "the store directory (efivarfs layout)")
      ->required();
  Command->add_flag("--json", Options->Json, "print the listing as one JSON array");
  Command->footer("Exit codes: 0 listed, 2 usage error, 3 DIR is not a store directory.");
  Command->callback([Options] { RunVars(*Options); });
}

} // namespace hostdxe::tool

// SPDX-License-Identifier: MIT
//
// hostdxe os --nvram DIR [--no-wait] -- COMMAND [ARGUMENT...]
//
// Runs an unmodified OS tool (efibootmgr, efivar, mokutil, efi-readvar,
// efi-updatevar, sbkeysync, ...) on the simulated machine: in a private
// mount namespace where /sys/firmware/efi/efivars is an efivarfs mount of
// the store (host/os/OsNamespace.h), so that the tool reads and writes the
// machine's variables through its runtime services, as on a PC. Writes the
// firmware refuses are reported on stderr with the reason.
//
// Exit codes: the command's own; 2 a bad command line; 1 the store cannot
// be used; 3 --nvram is not a directory; 4 the store is in use and
// --no-wait was given; 125 FUSE or the
// namespaces are not available (the message says which); 126 the command
// cannot be run; 127 it is not found.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "host/os/EfivarfsMount.h"
#include "host/os/OsNamespace.h"
#include "tools/hostdxe/Commands.h"
#include "tools/hostdxe/RuntimeViewOpening.h"

namespace hostdxe::tool {

namespace {

struct OsOptions {
  std::string Nvram;
  bool NoWait = false;
  std::vector<std::string> Command;
};

void RunOs(const OsOptions &Options) {
  if (Options.Command.empty()) {
    std::cerr << "hostdxe os: no command to run (hostdxe os --nvram DIR -- COMMAND ...)\n";
    ExitWith(ExitUsage);
  }
  std::unique_ptr<os::RuntimeView> View = OpenRuntimeView("os", Options.Nvram, Options.NoWait);
  ReportRefusals(*View, "os");
  int Status = 0;
  try {
    Status = os::RunInOsNamespace(View->Files(), Options.Command);
  } catch (const os::NamespaceUnavailable &Missing) {
    std::cerr << "hostdxe os: " << Missing.what() << '\n';
    ExitWith(ExitHostLacks);
  } catch (const os::MountUnavailable &Missing) {
    std::cerr << "hostdxe os: " << Missing.what() << '\n';
    ExitWith(ExitHostLacks);
  }
  if (Status != 0) {
    ExitWith(Status);
  }
}

} // namespace

void AddOsCommand(CLI::App &App) {
  auto Options = std::make_shared<OsOptions>();
  CLI::App *Command =
      App.add_subcommand("os", "Run an OS tool with /sys/firmware/efi/efivars served from a store");
  Command->add_option("--nvram", Options->Nvram, "the store directory (efivarfs layout)")
      ->required();
  Command->add_flag("--no-wait", Options->NoWait,
                    "fail at once (exit 4) when another run uses the store");
  Command->add_option("COMMAND", Options->Command, "the tool and its arguments, after --");
  Command->positionals_at_end();
  Command->footer("Exit codes: the command's own; 1 the store cannot be used, 2 usage error, "
                  "4 store in use (--no-wait), 125 FUSE or namespaces unavailable, 126 the "
                  "command cannot be run, 127 not found.");
  Command->callback([Options] { RunOs(*Options); });
}

} // namespace hostdxe::tool

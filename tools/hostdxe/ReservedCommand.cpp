// SPDX-License-Identifier: MIT
//
// Placeholders for subcommands whose implementation has not landed yet.
// Exit code: 2 always.
#include <iostream>

#include "tools/hostdxe/Commands.h"

namespace hostdxe::tool {

void AddReservedCommand(CLI::App &App, const std::string &Name, const std::string &Description) {
  CLI::App *Command = App.add_subcommand(Name, Description + " (not built yet)");
  Command->allow_extras();
  Command->callback([Name] {
    std::cerr << "hostdxe " << Name << ": not built yet\n";
    ExitWith(ExitUsage);
  });
}

} // namespace hostdxe::tool

// SPDX-License-Identifier: MIT
//
// hostdxe devpath HEX|@FILE [--display-only] [--no-shortcuts]
//
// Prints the text form of one device path, converted by the firmware's own
// device path code. HEX is the path's bytes as hexadecimal text; @FILE reads
// them from a binary file. The bytes must hold exactly one well-formed path.
//
// Exit codes: 0 the text was printed; 1 bad hex, an unreadable file or a
// malformed path (the message names the fault and its byte offset); 2 a bad
// command line.
#include <iostream>
#include <string>

#include "tools/hostdxe/Commands.h"
#include "tools/hostdxe/DevicePathInput.h"

namespace hostdxe::tool {

namespace {

struct DevpathOptions {
  std::string Input;
  bool DisplayOnly = false;
  bool NoShortcuts = false;
};

void RunDevpath(const DevpathOptions &Options) {
  std::vector<std::uint8_t> Bytes;
  try {
    Bytes = ReadDevicePathArgument(Options.Input);
  } catch (const InputError &Error) {
    std::cerr << "hostdxe devpath: " << Error.what() << '\n';
    ExitWith(ExitFailure);
  }
  if (auto Fault = DescribeDevicePathFault(Bytes)) {
    std::cerr << "hostdxe devpath: malformed device path: " << *Fault << '\n';
    ExitWith(ExitFailure);
  }
  std::cerr << "hostdxe devpath: text conversion not built yet\n";
  ExitWith(ExitUsage);
}

} // namespace

void AddDevpathCommand(CLI::App &App) {
  auto Options = std::make_shared<DevpathOptions>();
  CLI::App *Command = App.add_subcommand("devpath", "Print a device path as text");
  Command->add_option("PATH", Options->Input, "the path's bytes in hex, or @FILE for a binary file")
      ->required();
  Command->add_flag("--display-only", Options->DisplayOnly,
                    "use the shorter display form of the nodes that have one");
  Command->add_flag("--no-shortcuts", Options->NoShortcuts,
                    "print vendor nodes in the generic vendor form");
  Command->footer("Exit codes: 0 printed, 1 bad input or malformed path, 2 usage error.");
  Command->callback([Options] { RunDevpath(*Options); });
}

} // namespace hostdxe::tool

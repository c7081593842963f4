// SPDX-License-Identifier: MIT
//
// hostdxe devpath HEX|@FILE [--display-only] [--no-shortcuts] [--json]
//
// Prints the text form of one device path, converted by the firmware's own
// device path code. HEX is the path's bytes as hexadecimal text (one or
// more words, read as one); @FILE reads
// them from a binary file. The bytes must hold exactly one well-formed path.
// --json prints {"size", "displayOnly", "shortcuts", "text"} instead of the
// bare text.
//
// Exit codes: 0 the text was printed; 1 a malformed path (the message names
// the fault and its byte offset); 2 a bad command line (bad hex text
// included); 3 a @FILE that cannot be read.
#include <iostream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "devicepath/DevicePathText.h"
#include "devicepath/DevicePathUtilities.h"
#include "host/core/Platform.h"
#include "tools/hostdxe/Commands.h"
#include "tools/hostdxe/DevicePathInput.h"

namespace hostdxe::tool {

namespace {

struct DevpathOptions {
  std::vector<std::string> Words;
  bool DisplayOnly = false;
  bool NoShortcuts = false;
  bool Json = false;
};

// Hex text may come as several words ("02010c00 d041030a ..."), which are
// read as one.
std::string JoinWords(const std::vector<std::string> &Words) {
  if (Words.size() > 1 && Words.front().starts_with('@')) {
    throw InputError("@FILE takes no further words");
  }
  std::string Joined;
  for (const std::string &Word : Words) {
    Joined += Joined.empty() ? Word : " " + Word;
  }
  return Joined;
}

void RunDevpath(const DevpathOptions &Options) {
  std::vector<std::uint8_t> Bytes;
  try {
    Bytes = ReadDevicePathArgument(JoinWords(Options.Words));
  } catch (const InputError &Error) {
    std::cerr << "hostdxe devpath: " << Error.what() << '\n';
    ExitWith(ExitUsage);
  } catch (const InputFileError &Error) {
    FailInput("devpath", Error);
  }
  if (auto Fault = DescribeDevicePathFault(Bytes)) {
    std::cerr << "hostdxe devpath: malformed device path: " << *Fault << '\n';
    ExitWith(ExitFailure);
  }
  // The firmware's own bounded check has the last word; the description
  // above only says why a path fails it.
  if (!DevicePathIsWellFormedWithin(Bytes.data(), Bytes.size(), nullptr)) {
    std::cerr << "hostdxe devpath: malformed device path\n";
    ExitWith(ExitFailure);
  }
  // The conversion only needs pool memory, which the host platform's boot
  // services give through the tool's own copy of the module globals.
  Platform Host;
  InitializeModuleGlobals(nullptr, Host.SystemTable());
  auto FreeText = [](CHAR16 *Text) { PoolFree(Text); };
  std::unique_ptr<CHAR16, decltype(FreeText)> Text(
      ConvertDevicePathToText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data()),
                              Options.DisplayOnly ? TRUE : FALSE,
                              Options.NoShortcuts ? FALSE : TRUE),
      FreeText);
  if (Text == nullptr) {
    std::cerr << "hostdxe devpath: out of memory while converting the path\n";
    ExitWith(ExitFailure);
  }
  std::string Utf8 = Ucs2ToUtf8(Text.get());
  if (Options.Json) {
    nlohmann::json Report = {{"size", Bytes.size()},
                             {"displayOnly", Options.DisplayOnly},
                             {"shortcuts", !Options.NoShortcuts},
                             {"text", Utf8}};
    std::cout << Report.dump(2) << '\n';
  } else {
    std::cout << Utf8 << '\n';
  }
}

} // namespace

void AddDevpathCommand(CLI::App &App) {
  auto Options = std::make_shared<DevpathOptions>();
  CLI::App *Command = App.add_subcommand("devpath", "Print a device path as text");
  Command
      ->add_option("PATH", Options->Words,
                   "the path's bytes in hex (one or more words), or @FILE for a binary file")
      ->required();
  Command->add_flag("--display-only", Options->DisplayOnly,
                    "use the shorter display form of the nodes that have one");
  Command->add_flag("--no-shortcuts", Options->NoShortcuts,
                    "print vendor nodes in the generic vendor form");
  Command->add_flag("--json", Options->Json,
                    "print a JSON object with the text and the options used");
  Command->footer("Exit codes: 0 printed, 1 malformed path, 2 usage error (bad hex included), "
                  "3 unreadable file.");
  Command->callback([Options] { RunDevpath(*Options); });
}

} // namespace hostdxe::tool

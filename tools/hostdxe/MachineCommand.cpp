// SPDX-License-Identifier: MIT
//
// hostdxe machine --from-store DIR [-o MACHINE.toml]
//
// Writes a machine file inferred from a copied variable store (for example
// the files of a Linux machine's efivarfs mount): the PCI devices, disks with
// their GPT system partitions and loaders, network controllers, displays and
// keyboards that its boot options and console variables name, so that
// `hostdxe boot MACHINE.toml --nvram DIR --scratch` replays the store on a
// machine that looks like the one it came from. What cannot be modelled is
// named in the file's comments. The store is only read.
//
// Exit codes: 0 the file was written; 1 the output not written; 2 usage
// error; 3 the store could not be read.
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "host/machine/StoreInference.h"
#include "tools/hostdxe/Commands.h"

namespace hostdxe::tool {

namespace {

struct MachineOptions {
  std::string Store;
  std::string Output;
};

void RunMachineCommand(const MachineOptions &Options) {
  std::vector<Variable> Variables;
  try {
    Variables = machine::ReadStoreCopy(Options.Store);
  } catch (const std::exception &Error) {
    std::cerr << "hostdxe machine: " << Error.what() << '\n';
    ExitWith(ExitBadInput);
  }
  if (Variables.empty()) {
    std::cerr << "hostdxe machine: " << Options.Store
              << ": holds no variables (a copy of a store: cp /sys/firmware/efi/efivars/* DIR/)\n";
    ExitWith(ExitBadInput);
  }
  const machine::InferredMachine Machine = machine::InferMachineFromStore(Variables);
  const std::string Text = machine::MachineFileText(Machine, Options.Store);
  if (Options.Output.empty() || Options.Output == "-") {
    std::cout << Text;
  } else {
    std::ofstream Out(Options.Output);
    Out << Text;
    if (!Out) {
      std::cerr << "hostdxe machine: " << Options.Output << ": cannot write the machine file\n";
      ExitWith(ExitFailure);
    }
  }
  std::cerr << "hostdxe machine: " << Machine.Options.size() << " options read, "
            << Machine.Disks.size() << " disks, " << Machine.Nics.size() << " network controllers; "
            << Machine.LeftOut.size() << " left out"
            << (Machine.LeftOut.empty() ? "" : " (listed at the top of the file)") << '\n';
}

} // namespace

void AddMachineCommand(CLI::App &App) {
  auto Options = std::make_shared<MachineOptions>();
  CLI::App *Command =
      App.add_subcommand("machine", "Write a machine file inferred from a copied variable store");
  Command->add_option("--from-store", Options->Store, "The store directory (efivarfs layout)")
      ->required();
  Command->add_option("-o,--output", Options->Output,
                      "The machine file to write (default: stdout)");
  Command->footer("Exit codes: 0 written, 1 unwritable output, 2 usage error, 3 unreadable store.");
  Command->callback([Options] { RunMachineCommand(*Options); });
}

} // namespace hostdxe::tool

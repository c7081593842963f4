// SPDX-License-Identifier: MIT
//
// hostdxe add-option --nvram DIR -d IMAGE [-p N] [-l LOADER] [-L LABEL]
//
// Writes into a store the Boot#### that `efibootmgr -c -d DISK -p N -l
// LOADER -L LABEL` writes for a block device, from a disk image file: for
// CI runners and users without root or loop devices. The defaults are
// efibootmgr's (partition 1, \EFI\debian\grub.efi, "Linux"). Prints what it
// wrote as efibootmgr does (BootOrder, then the option), and the option's
// device path.
//
// Exit codes: 0 written; 1 the store refused a write; 2 a bad command line
// (a partition the image does not hold included); 3 the image cannot be
// read or --nvram is not a directory; 4 the store is in use by another run
// and --no-wait was given.
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "host/core/variables/VariableStore.h"
#include "tools/hostdxe/BootReport.h"
#include "tools/hostdxe/Commands.h"
#include "tools/hostdxe/DiskOption.h"
#include "tools/hostdxe/StoreDirectory.h"
#include "tools/hostdxe/StoredOption.h"

#include "common/ModuleGlobals.h"
#include "host/core/Platform.h"

namespace hostdxe::tool {

namespace {

struct AddOptionOptions {
  std::string Nvram;
  DiskOptionRequest Request;
  std::string Image;
  bool NoWait = false;
};

void RunAddOption(AddOptionOptions &Options) {
  Options.Request.Image = Options.Image;
  std::vector<std::uint8_t> Option;
  try {
    Option = DiskLoadOption(Options.Request);
  } catch (const InputFileError &Error) {
    FailInput("add-option", Error);
  } catch (const std::invalid_argument &Error) {
    std::cerr << "hostdxe add-option: " << Error.what() << '\n';
    ExitWith(ExitUsage);
  }
  const std::optional<StoreLock> Lock =
      LockStoreDirectory("add-option", Options.Nvram, Options.NoWait);
  VariableStore Store{std::filesystem::path(Options.Nvram)};
  AddedOption Added;
  try {
    Added = AddBootOption(Store, Option);
  } catch (const std::runtime_error &Failure) {
    std::cerr << "hostdxe add-option: " << Options.Nvram << ": " << Failure.what() << '\n';
    ExitWith(ExitFailure);
  }
  // The path in words by the firmware's own conversion, which takes its
  // pool from a host platform's boot services.
  Platform Host;
  InitializeModuleGlobals(nullptr, Host.SystemTable());
  std::string Order;
  for (std::uint16_t Number : Added.BootOrder) {
    char Text[8];
    std::snprintf(Text, sizeof Text, "%04X", Number);
    Order += (Order.empty() ? "" : ",") + std::string(Text);
  }
  const StoredOption Written = ReadStoredOption(Option);
  std::cout << "BootOrder: " << Order << '\n'
            << BootOptionName(Added.Number) << "* " << Written.Description << "\t"
            << DevicePathText(Written.Path) << '\n';
}

} // namespace

void AddAddOptionCommand(CLI::App &App) {
  auto Options = std::make_shared<AddOptionOptions>();
  CLI::App *Command = App.add_subcommand(
      "add-option", "Write the Boot#### efibootmgr -c writes, for a disk image file");
  Command->add_option("--nvram", Options->Nvram, "the store directory (efivarfs layout)")
      ->required();
  Command->add_option("-d,--disk", Options->Image, "the disk image file holding the loader")
      ->required();
  Command->add_option("-p,--part", Options->Request.Partition, "the partition holding the loader")
      ->check(CLI::Range(1u, 128u))
      ->capture_default_str();
  Command->add_option("-l,--loader", Options->Request.Loader, "the loader's path on it")
      ->capture_default_str();
  Command->add_option("-L,--label", Options->Request.Label, "the option's description")
      ->capture_default_str();
  Command->add_flag("--no-wait", Options->NoWait,
                    "Fail at once (exit 4) when another run uses the store");
  Command->footer("Exit codes: 0 written, 1 the store refused a write, 2 usage error (no such "
                  "partition included), 3 unreadable image or unfit --nvram, 4 store in use.");
  Command->callback([Options] { RunAddOption(*Options); });
}

} // namespace hostdxe::tool

// SPDX-License-Identifier: MIT
//
// hostdxe efivarfs --nvram DIR MOUNTPOINT [--no-wait]
//
// Serves a store at MOUNTPOINT as the Linux efivarfs serves the firmware's
// variables (host/os/EfivarfsFiles.h), through FUSE, until the mount is
// unmounted (umount MOUNTPOINT, fusermount3 -u MOUNTPOINT) or Ctrl-C. Only
// variables with runtime access are there; every write is a runtime
// SetVariable, authenticated ones checked as the firmware checks them. The
// store stays locked for the whole run, as a boot locks it; DIR itself
// stays readable by every tool.
//
// Exit codes: 0 served until unmounted; 1 the store cannot be used; 2 a bad
// command line; 3 --nvram or MOUNTPOINT is not a directory; 4 the store is
// in use and --no-wait was given; 125 FUSE is not available or the mount was
// refused (the message says which).
#include <iostream>
#include <memory>
#include <string>

#include "host/os/EfivarfsMount.h"
#include "tools/hostdxe/Commands.h"
#include "tools/hostdxe/RuntimeViewOpening.h"

namespace hostdxe::tool {

namespace {

struct EfivarfsOptions {
  std::string Nvram;
  std::string MountPoint;
  bool NoWait = false;
};

void RunEfivarfs(const EfivarfsOptions &Options) {
  std::error_code Error;
  if (!std::filesystem::is_directory(Options.MountPoint, Error)) {
    FailInput("efivarfs", InputFileError(Options.MountPoint, "not a directory to mount on"));
  }
  std::unique_ptr<os::RuntimeView> View =
      OpenRuntimeView("efivarfs", Options.Nvram, Options.NoWait);
  ReportRefusals(*View, "efivarfs");
  int Result = 0;
  try {
    os::EfivarfsMount Mount(View->Files(), Options.MountPoint);
    std::cerr << "hostdxe efivarfs: serving " << Options.Nvram << " at " << Options.MountPoint
              << " (umount " << Options.MountPoint << " or Ctrl-C ends it)\n";
    Result = Mount.Serve();
  } catch (const os::MountUnavailable &Missing) {
    std::cerr << "hostdxe efivarfs: " << Missing.what() << '\n';
    ExitWith(ExitHostLacks);
  }
  if (Result != 0) {
    std::cerr << "hostdxe efivarfs: the FUSE loop failed\n";
    ExitWith(ExitFailure);
  }
}

} // namespace

void AddEfivarfsCommand(CLI::App &App) {
  auto Options = std::make_shared<EfivarfsOptions>();
  CLI::App *Command =
      App.add_subcommand("efivarfs", "Serve a store's runtime variables as an efivarfs mount");
  Command->add_option("--nvram", Options->Nvram, "the store directory (efivarfs layout)")
      ->required();
  Command->add_option("MOUNTPOINT", Options->MountPoint, "an existing directory to mount on")
      ->required();
  Command->add_flag("--no-wait", Options->NoWait,
                    "fail at once (exit 4) when another run uses the store");
  Command->footer("Exit codes: 0 served until unmounted, 1 the store cannot be used, 2 usage "
                  "error, 3 --nvram or MOUNTPOINT not a directory, 4 store in use (--no-wait), "
                  "125 FUSE unavailable or the mount refused.");
  Command->callback([Options] { RunEfivarfs(*Options); });
}

} // namespace hostdxe::tool

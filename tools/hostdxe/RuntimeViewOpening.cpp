// SPDX-License-Identifier: MIT
#include "tools/hostdxe/RuntimeViewOpening.h"

#include <cstring>
#include <filesystem>
#include <iostream>

#include "tools/hostdxe/Commands.h"
#include "tools/hostdxe/StoreDirectory.h"

namespace hostdxe::tool {

// Opens a store for a subcommand and turns failures into a message and an exit code. The directory
// is prepared first, then the view is opened, waiting for the store's lock unless NoWait is set. A
// busy store is caught ahead of the general handler to keep its own exit code. ReportRefusals then
// works on the opened view.
std::unique_ptr<os::RuntimeView> OpenRuntimeView(const std::string &Command,
                                                 const std::string &Directory, bool NoWait) {
  MakeStoreDirectory(Command, Directory);
  try {
    return std::make_unique<os::RuntimeView>(Directory, NoWait ? StoreLock::Wait::No
                                                               : StoreLock::Wait::UntilFree);
  } catch (const StoreBusyError &Busy) {
    std::cerr << "hostdxe " << Command << ": " << Busy.what()
              << " (without --no-wait this run would wait)\n";
    ExitWith(ExitStoreInUse);
  } catch (const std::exception &Failure) {
    std::cerr << "hostdxe " << Command << ": " << Directory << ": " << Failure.what() << '\n';
    ExitWith(ExitFailure);
  }
}

void ReportRefusals(os::RuntimeView &View, const std::string &Command) {
  // Command is captured by value because the observer is kept after this call returns. The error
  // number is printed as its symbol, such as EACCES.
  View.Files().SetRefusalObserver(
      [Command](const std::string &File, int Errno, const std::string &Why) {
        std::cerr << "hostdxe " << Command << ": refused " << File << ": " << Why << " ("
                  << strerrorname_np(Errno) << ")\n";
      });
}

} // namespace hostdxe::tool

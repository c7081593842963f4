// SPDX-License-Identifier: MIT
#include "tools/hostdxe/StoreDirectory.h"

#include <iostream>

#include "tools/hostdxe/Commands.h"

namespace hostdxe::tool {

// Prepares the directory that holds the variable store and takes the lock that guards it for a
// run. LockStoreDirectory goes through MakeStoreDirectory before it builds the lock, so the path
// has been created or found by then. Failures are told on stderr under the command's name and
// leave through an exit code, not through a return value.
void MakeStoreDirectory(std::string_view Command, const std::filesystem::path &Directory) {
  std::error_code Error;
  // The error-code overloads do not throw. A path that cannot be examined counts as absent here,
  // and create_directories then reports the reason in Error.
  if (std::filesystem::exists(Directory, Error) &&
      !std::filesystem::is_directory(Directory, Error)) {
    FailInput(Command, InputFileError(Directory, "not a directory (--nvram names the store, a "
                                                 "directory of variable files)"));
  }
  std::filesystem::create_directories(Directory, Error);
  if (Error) {
    std::cerr << "hostdxe " << Command << ": " << Directory.string()
              << ": cannot create the store directory (--nvram): " << Error.message() << '\n';
    ExitWith(ExitFailure);
  }
}

std::optional<StoreLock> LockStoreDirectory(std::string_view Command,
                                            const std::filesystem::path &Directory, bool NoWait) {
  MakeStoreDirectory(Command, Directory);
  try {
    // Built in place, so the lock starts its life inside the returned optional and need not be
    // moved there.
    return std::optional<StoreLock>(std::in_place, Directory,
                                    NoWait ? StoreLock::Wait::No : StoreLock::Wait::UntilFree);
  } catch (const StoreBusyError &Busy) {
    std::cerr << "hostdxe " << Command << ": " << Busy.what()
              << " (without --no-wait this run would wait)\n";
    ExitWith(ExitStoreInUse);
  } catch (const std::runtime_error &Failure) {
    std::cerr << "hostdxe " << Command << ": " << Failure.what() << '\n';
    ExitWith(ExitFailure);
  }
}

} // namespace hostdxe::tool

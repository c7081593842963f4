// SPDX-License-Identifier: MIT
#include "tools/hostdxe/StoreDirectory.h"

#include <iostream>

#include "tools/hostdxe/Commands.h"

namespace hostdxe::tool {

void MakeStoreDirectory(std::string_view Command, const std::filesystem::path &Directory) {
  std::error_code Error;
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

} // namespace hostdxe::tool

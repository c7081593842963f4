// SPDX-License-Identifier: MIT
//
// How a subcommand ends: with an exit code main returns, after its message.
#include <iostream>

#include "tools/hostdxe/Commands.h"

namespace hostdxe::tool {

void ExitWith(int Code) {
  throw CLI::RuntimeError(Code);
}

void FailInput(std::string_view Command, const InputFileError &Error) {
  std::cerr << "hostdxe " << Command << ": " << Error.what() << '\n';
  ExitWith(ExitBadInput);
}

} // namespace hostdxe::tool

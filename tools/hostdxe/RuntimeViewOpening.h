// SPDX-License-Identifier: MIT
//
// Opens a store as the OS sees it (host/os/RuntimeView.h) for hostdxe
// efivarfs and hostdxe os, with the same errors and exit codes for both.
#pragma once

#include <memory>
#include <string>

#include "host/os/RuntimeView.h"

namespace hostdxe::tool {

// Creates DIR when missing. Ends the command with ExitBadInput (a file),
// ExitFailure (a directory that cannot be used) or ExitStoreInUse.
std::unique_ptr<os::RuntimeView> OpenRuntimeView(const std::string &Command,
                                                 const std::string &Directory, bool NoWait);

// Reports each refused write on stderr: "hostdxe COMMAND: refused FILE:
// why (EACCES)".
void ReportRefusals(os::RuntimeView &View, const std::string &Command);

} // namespace hostdxe::tool

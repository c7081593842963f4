// SPDX-License-Identifier: MIT
//
// No system calls from loader code: a seccomp filter makes every system
// call whose instruction pointer lies in the machine's memory (where all
// loader code runs, images and code loaders place there alike) raise
// SIGSYS, which the native-code fault handler turns into the end of the
// boot, naming the image, the call's number and where it was made. Calls
// from the host's own code are not touched. A filter cannot be removed:
// only the process that runs a boot with loaders installs it.
#pragma once

#include <cstddef>

namespace hostdxe {

// Throws std::runtime_error when the kernel refuses the filter.
void StopSystemCallsFrom(const void *Begin, std::size_t Size);

} // namespace hostdxe

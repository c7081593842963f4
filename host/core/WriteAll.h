// SPDX-License-Identifier: MIT
//
// Writing a whole buffer to a file descriptor, through interrupted and
// partial writes.
#pragma once

#include <cstddef>

namespace hostdxe {

// False when the descriptor takes no more (an error, or a pipe whose
// reader is gone); what was written by then stays written.
bool WriteAll(int Fd, const void *Bytes, std::size_t Size);

} // namespace hostdxe

// SPDX-License-Identifier: MIT
#include "host/core/WriteAll.h"

#include <cerrno>

#include <unistd.h>

namespace hostdxe {

// Repeats write from where the last call stopped until nothing is left; an interrupted call is
// retried, and a size of zero succeeds without writing.
bool WriteAll(int Fd, const void *Bytes, std::size_t Size) {
  const auto *Next = static_cast<const char *>(Bytes);
  while (Size > 0) {
    const ssize_t Written = ::write(Fd, Next, Size);
    if (Written < 0 && errno == EINTR) {
      continue;
    }
    if (Written <= 0) {
      return false;
    }
    Next += Written;
    Size -= static_cast<std::size_t>(Written);
  }
  return true;
}

} // namespace hostdxe

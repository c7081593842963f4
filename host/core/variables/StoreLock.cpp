// SPDX-License-Identifier: MIT
#include "host/core/variables/StoreLock.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace hostdxe {

// Takes an exclusive flock on the store directory and keeps it for as long as the object lives. A
// wait interrupted by a signal is started again, and a failure closes the descriptor before
// throwing, since the destructor does not run for a half-built object.
StoreLock::StoreLock(const std::filesystem::path &Directory, Wait Mode) {
  Fd = ::open(Directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) {
    throw std::runtime_error(Directory.string() +
                             ": cannot open the store directory: " + std::strerror(errno));
  }
  int Operation = LOCK_EX | (Mode == Wait::No ? LOCK_NB : 0);
  while (::flock(Fd, Operation) != 0) {
    // Saved first because close may overwrite errno.
    int Error = errno;
    if (Error == EINTR) {
      continue;
    }
    ::close(Fd);
    if (Error == EWOULDBLOCK) {
      throw StoreBusyError(Directory.string() + ": the store is in use by another run");
    }
    throw std::runtime_error(Directory.string() +
                             ": cannot lock the store: " + std::strerror(Error));
  }
}

StoreLock::~StoreLock() {
  ::close(Fd);
}

} // namespace hostdxe

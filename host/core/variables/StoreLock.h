// SPDX-License-Identifier: MIT
//
// An exclusive lock on a store directory for the length of a run, so that
// two runs never interleave their boots on one store. The lock is an flock
// on the directory itself: nothing is added to the store, and the kernel
// drops it when the process ends, however it ends. Boots in child processes
// share their parent's lock.
#pragma once

#include <filesystem>
#include <stdexcept>

namespace hostdxe {

class StoreBusyError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class StoreLock {
public:
  enum class Wait { UntilFree, No };

  // Throws StoreBusyError when Mode is Wait::No and another run holds the
  // lock, std::runtime_error when the directory cannot be opened or locked.
  StoreLock(const std::filesystem::path &Directory, Wait Mode);
  ~StoreLock();
  StoreLock(const StoreLock &) = delete;
  StoreLock &operator=(const StoreLock &) = delete;

private:
  int Fd = -1;
};

} // namespace hostdxe

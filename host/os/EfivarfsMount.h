// SPDX-License-Identifier: MIT
//
// Serves EfivarfsFiles at a mount point through FUSE (libfuse3), so that
// every tool reads and writes the store as it reads and writes
// /sys/firmware/efi/efivars on a PC. The mount is single-threaded: one
// request at a time, so concurrent writers are applied one after another.
// It is listed as "efivarfs on MOUNTPOINT type fuse.efivarfs".
//
// Requests are kept whole: the largest write the kernel may pass at once is
// above the largest variable write the store takes, so a write the kernel
// had to split is refused at its first part, before anything is stored.
#pragma once

#include <filesystem>
#include <stdexcept>

#include "host/os/EfivarfsFiles.h"

struct fuse;

namespace hostdxe::os {

// What the host lacks for a mount, in words ("FUSE is not available:
// /dev/fuse: No such file or directory").
class MountUnavailable : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class EfivarfsMount {
public:
  // Mounts at MountPoint (an existing directory). Throws MountUnavailable
  // when FUSE is missing or the mount is refused.
  EfivarfsMount(EfivarfsFiles &Files, const std::filesystem::path &MountPoint);
  ~EfivarfsMount();
  EfivarfsMount(const EfivarfsMount &) = delete;
  EfivarfsMount &operator=(const EfivarfsMount &) = delete;

  enum class Interrupt { Stops, Ignored };
  // Serves requests until the mount is unmounted or a SIGTERM or SIGHUP
  // arrives, and a SIGINT (Ctrl-C) too unless it is Ignored. Returns 0, or
  // -1 when the FUSE loop failed.
  int Serve(Interrupt OnInterrupt = Interrupt::Stops);

private:
  struct fuse *Fuse = nullptr;
  bool Mounted = false;
};

// Checks that FUSE can be used here; throws MountUnavailable naming what
// is missing.
void RequireFuse();

} // namespace hostdxe::os

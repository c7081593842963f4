// SPDX-License-Identifier: MIT
#include "host/loaders/Containment.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace hostdxe {

namespace {
// Landlock ABI 3 (Linux 6.2); older headers do not name it.
constexpr std::uint64_t AccessFsTruncate = 1ull << 14;
} // namespace

std::string ForbidFileWrites(std::span<const std::filesystem::path> Writable) {
  const long Abi =
      ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (Abi < 1) {
    return std::string("the kernel has no Landlock (") + std::strerror(errno) + ")";
  }
  // Every right that changes a file or a directory; reading and running
  // stay. A ruleset with no rule grants none of them anywhere.
  std::uint64_t Changes = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                          LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                          LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                          LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                          LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
  if (Abi >= 2) {
    Changes |= LANDLOCK_ACCESS_FS_REFER;
  }
  if (Abi >= 3) {
    Changes |= AccessFsTruncate;
  }
  landlock_ruleset_attr Attributes{};
  Attributes.handled_access_fs = Changes;
  const long Ruleset = ::syscall(SYS_landlock_create_ruleset, &Attributes, sizeof Attributes, 0);
  if (Ruleset < 0) {
    return std::string("Landlock refused the ruleset (") + std::strerror(errno) + ")";
  }
  // Files beneath the writable directories: made, written, renamed over
  // each other and removed, as a file written through a temporary is.
  std::uint64_t FileChanges =
      LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_REMOVE_FILE;
  if (Abi >= 2) {
    FileChanges |= LANDLOCK_ACCESS_FS_REFER;
  }
  if (Abi >= 3) {
    FileChanges |= AccessFsTruncate;
  }
  for (const std::filesystem::path &Directory : Writable) {
    const int Beneath = ::open(Directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (Beneath < 0) {
      continue; // nothing can be written there anyway
    }
    landlock_path_beneath_attr Rule{};
    Rule.allowed_access = FileChanges;
    Rule.parent_fd = Beneath;
    ::syscall(SYS_landlock_add_rule, Ruleset, LANDLOCK_RULE_PATH_BENEATH, &Rule, 0);
    ::close(Beneath);
  }
  const bool Done = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                    ::syscall(SYS_landlock_restrict_self, Ruleset, 0) == 0;
  const int Error = errno;
  ::close(static_cast<int>(Ruleset));
  return Done ? std::string() : std::string("Landlock: ") + std::strerror(Error);
}

} // namespace hostdxe

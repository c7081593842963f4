// SPDX-License-Identifier: MIT
//
// Runs an unmodified OS tool on the simulated machine: in a private mount
// namespace (inside a user namespace when not run as root) where
// /sys/firmware/efi is a fresh tmpfs whose efivars folder is an efivarfs
// mount of the store (EfivarfsMount), as on a PC booted with UEFI:
//   - libefivar (efibootmgr, efivar, mokutil) is pointed at the mount by
//     EFIVARFS_PATH, since a FUSE mount cannot carry efivarfs's file system
//     magic;
//   - `mount -l` lists the mount as type efivarfs (efitools looks for it
//     so), through a small `mount` first on PATH that renames the type;
//   - fw_platform_size says 64.
// The calling process moves into the namespace: call this from a process
// that ends when the command does (hostdxe os). The mount is served by a
// child process; it lasts until the command ends.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "host/os/EfivarfsFiles.h"

namespace hostdxe::os {

// What the host lacks for the namespace, in words.
class NamespaceUnavailable : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The exit status of a command that could not be run.
inline constexpr int CommandNotExecutable = 126;
inline constexpr int CommandNotFound = 127;

// Runs Command (a program found on PATH and its arguments) and returns its
// exit status (128 + the signal for one a signal ended). Refused writes are
// reported on stderr as they happen. Throws NamespaceUnavailable when FUSE,
// the namespaces or the mounts cannot be had.
int RunInOsNamespace(EfivarfsFiles &Files, const std::vector<std::string> &Command);

} // namespace hostdxe::os

// SPDX-License-Identifier: MIT
//
// The capsules that wait for the next boot: what UpdateCapsule accepted, or
// what `hostdxe boot --capsule` hands over, until the platform's capsule
// processing has taken them. A real machine keeps them in memory across a
// warm reset; here they are kept beside the store's records, as the files
// .hostdxe-capsule-1, -2, ... (dot-files of the store's own, which neither
// the store nor OS tools list), so that they outlive the boot's process and
// the run, in a directory or in the memory of an in-memory store. A boot
// whose process may not write files (one that runs loaders) hands its
// changes to the process that may, through CapsuleChanges.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/core/variables/MemoryMedium.h"

namespace hostdxe {

// Where a mailbox's changes go instead of its directory: Deliver and Clear
// as CapsuleMailbox's.
class CapsuleChanges {
public:
  virtual bool DeliverCapsule(std::span<const std::uint8_t> Capsule) = 0;
  virtual void ClearCapsules() = 0;

protected:
  ~CapsuleChanges() = default;
};

class CapsuleMailbox {
public:
  // Through, when given, makes the changes; the mailbox only reads Directory.
  explicit CapsuleMailbox(std::filesystem::path StoreDirectory, CapsuleChanges *Through = nullptr);
  explicit CapsuleMailbox(std::shared_ptr<NvramMemory> Store);

  // The waiting capsules in the order they came, each at most
  // MaximumCapsuleSize bytes; a file that is larger or cannot be read is
  // left out and named in Problems.
  std::vector<std::vector<std::uint8_t>>
  Pending(std::vector<std::string> *Problems = nullptr) const;
  // How many capsule files wait, readable or not: each takes a place of
  // MaximumPendingCapsules until the mailbox is cleared.
  std::size_t Waiting() const { return Names().size(); }
  // Keeps Capsule for the next boot; false when MaximumPendingCapsules wait
  // already or it cannot be written.
  bool Deliver(std::span<const std::uint8_t> Capsule);
  // Every waiting capsule is gone.
  void Clear();

private:
  std::vector<std::string> Names() const;

  std::filesystem::path Directory;
  std::shared_ptr<NvramMemory> Memory;
  CapsuleChanges *Changes = nullptr;
};

} // namespace hostdxe

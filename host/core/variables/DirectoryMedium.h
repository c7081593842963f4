// SPDX-License-Identifier: MIT
//
// A store directory laid out as Linux efivarfs lays out its files (see
// VariableFile.h), so that OS tools (efibootmgr, efivar) read and write the
// same store. Every change reaches the directory before Write returns,
// through a temporary file (in the subdirectory .hostdxe-updates, where OS
// tools listing the variables do not look) that is renamed over the old
// one, so a crash or power cut leaves either the old or the new file, never
// a torn one. A removal is an unlink; removals in a row share the directory
// sync that the next change, or the store's next call, makes (a power cut
// before it may bring some of them back, never reorder them after a later
// change). Files that cannot be a variable are reported and left alone.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/core/variables/NonVolatileMedium.h"

namespace hostdxe {

enum class StoreDurability {
  Sync,   // fsync the file before the rename and the directory after it
  NoSync, // rename only: atomic against a crash of the process, not the OS
};

class DirectoryMedium final : public NonVolatileMedium {
public:
  // Creates Directory when missing; throws std::filesystem::filesystem_error
  // when it cannot.
  explicit DirectoryMedium(std::filesystem::path Directory,
                           StoreDurability Durability = StoreDurability::Sync);
  ~DirectoryMedium() override;
  DirectoryMedium(const DirectoryMedium &) = delete;
  DirectoryMedium &operator=(const DirectoryMedium &) = delete;

  void Load(MediumLoader &Into) override;
  bool Write(const std::string &FileName, std::span<const std::uint8_t> Content) override;
  bool Remove(const std::string &FileName) override;
  bool HasMark(std::string_view Name) const override;
  bool SetMark(std::string_view Name) override;
  void LoadAuthenticationRecords(MediumLoader &Into) override;
  bool WriteAuthenticationRecord(const std::string &FileName,
                                 std::span<const std::uint8_t> Content) override;
  bool RemoveAuthenticationRecord(const std::string &FileName) override;
  std::optional<std::filesystem::path> Directory() const override { return Root; }
  std::string Describe() const override { return "store " + Root.string(); }
  std::string LastFailure() const override { return Failure; }
  void SetWritePhaseHook(std::function<void(StoreWritePhase)> Hook) override {
    PhaseHook = std::move(Hook);
  }
  void Flush() override;
  std::vector<std::string> UnsyncedRemovals() const override { return Unsynced; }
  // The times the directory was synced (made durable), fsynced or not.
  std::uint64_t DirectorySyncs() const { return Syncs; }

private:
  void LoadEntry(const std::filesystem::directory_entry &File, MediumLoader &Into);
  void RemoveLeftovers(MediumLoader &Into);
  // Whether File (named FileName) is a temporary file of the store's, whose
  // name starts with Prefix; removes it when its writer is gone.
  bool RemoveIfLeftover(const std::filesystem::path &File, std::string_view FileName,
                        std::string_view Prefix, MediumLoader &Into);
  std::filesystem::path UpdateDirectory() const;
  bool MakeUpdateDirectory() const;
  bool Fail(const std::string &What, const std::string &FileName);
  void SyncDirectory();
  // The records' folder as a medium of its own; made on first use, and the
  // folder on the first write, so that a store without authenticated
  // variables holds nothing but its variables and marks.
  DirectoryMedium *AuthenticationRecords(bool Create);

  std::filesystem::path Root;
  StoreDurability Durability;
  std::function<void(StoreWritePhase)> PhaseHook;
  std::string Failure;
  std::unique_ptr<DirectoryMedium> Records;
  std::vector<std::string> Unsynced; // removed since the last sync
  std::uint64_t Syncs = 0;
};

} // namespace hostdxe

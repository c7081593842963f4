// SPDX-License-Identifier: MIT
//
// Where a store keeps its non-volatile variables. The store (VariableStore)
// owns the rules: attributes, sizes, capacity, what a boot may see. A medium
// only keeps records, each under a variable's file name with the content of
// its file (see VariableFile.h), plus the store's marks, and makes every
// change complete or absent: a crash or power cut in the middle of Write or
// Remove leaves the old record or the new one, never a torn one.
//
// The store calls:
//   Load         once, when it is made: every record in file-name order, and
//                each entry that cannot be a record as a problem;
//   Write/Remove for every change of a non-volatile variable, in the order of
//                the changes, after its own checks and before the change
//                shows; false means nothing changed (the caller sees
//                EFI_DEVICE_ERROR);
//   HasMark/SetMark for the platform's marks ("initial variables written");
//   the *AuthenticationRecord* calls for what it keeps beside authenticated
//                variables (their timestamps and signers);
//   Flush        before it does or answers anything after a removal.
// A medium adds nothing to the rules, so a new one (a store of another
// process, reached over a pipe) is a class of its own and the store is not
// touched. The media here: DirectoryMedium (an efivarfs-layout directory)
// and MemoryMedium (NvramMemory, for boots run thousands of times in one
// process).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hostdxe {

// The moments of one record update, for fault injection in tests.
enum class StoreWritePhase {
  TemporaryPartlyWritten, // half of the new content is in the temporary file
  TemporaryWritten,       // all of it, not yet renamed
  Renamed,                // the new file is in place
};

// What a medium hands the store while loading.
class MediumLoader {
public:
  // Reads a record's content (u32 attributes and at most MaxDataSize bytes
  // of data) into Content; returns why it cannot, empty when it could.
  using ContentReader =
      std::function<std::string(std::uint64_t MaxDataSize, std::vector<std::uint8_t> &Content)>;

  // A record; Where names it in reports and its file name is the record's.
  virtual void Record(const std::filesystem::path &Where, const ContentReader &Read) = 0;
  // An entry that is no record (not a regular file, an interrupted update).
  virtual void Problem(const std::filesystem::path &Where, std::string Reason) = 0;

protected:
  ~MediumLoader() = default;
};

class NonVolatileMedium {
public:
  virtual ~NonVolatileMedium() = default;

  virtual void Load(MediumLoader &Into) = 0;
  virtual bool Write(const std::string &FileName, std::span<const std::uint8_t> Content) = 0;
  // Removing a record that is not there succeeds.
  virtual bool Remove(const std::string &FileName) = 0;
  virtual bool HasMark(std::string_view Name) const = 0;
  virtual bool SetMark(std::string_view Name) = 0;

  // The store's authentication records (AuthenticationRecord.h), one per
  // time-based authenticated variable under the variable's file name, kept
  // apart from the variables so that no tool listing the store takes them
  // for variables. Writing and removing them give the guarantees of Write
  // and Remove; loading hands each record to Into as Load hands variables
  // (the reader bounds its size).
  virtual void LoadAuthenticationRecords(MediumLoader &Into) = 0;
  virtual bool WriteAuthenticationRecord(const std::string &FileName,
                                         std::span<const std::uint8_t> Content) = 0;
  virtual bool RemoveAuthenticationRecord(const std::string &FileName) = 0;

  // The directory the records are files of, when they are.
  virtual std::optional<std::filesystem::path> Directory() const { return std::nullopt; }
  // "store DIR" or "store in memory", for errors.
  virtual std::string Describe() const = 0;
  // Why the last Write or Remove that failed did, for reports.
  virtual std::string LastFailure() const { return "the medium refused the change"; }
  // Called at each phase of every record update, by media that have phases;
  // a hook that throws leaves the medium as a power cut at that moment would.
  virtual void SetWritePhaseHook(std::function<void(StoreWritePhase)> /*Hook*/) {}

  // Removals in a row may share one sync of the medium: until Flush (which
  // the store calls before it does or answers anything else), before the
  // next Write, and when the medium is destroyed, a power cut may bring any
  // of them back. Flush makes every change so far durable.
  virtual void Flush() {}
  // The records removed since the medium was last made durable.
  virtual std::vector<std::string> UnsyncedRemovals() const { return {}; }
};

} // namespace hostdxe

// SPDX-License-Identifier: MIT
//
// The files of an efivarfs mount over a variable store at runtime, as the
// Linux efivarfs presents them, without the file system glue (EfivarfsMount
// serves them through FUSE):
//   - one file per variable with runtime access, named Name-guid, holding
//     the 4 attribute bytes then the data; its size is 4 + the data's;
//   - a read goes through GetVariable; each write() is one SetVariable with
//     the attributes its first 4 bytes carry (APPEND_WRITE included), and a
//     write that leaves no data removes the file;
//   - creating a file makes an empty one that is no variable until written;
//     unlinking deletes the variable (SetVariable with attributes 0);
//   - the firmware's global variables that efivarfs does not know to be
//     safe to remove are immutable (chattr +i) until the flag is cleared,
//     and then only for as long as the mount lasts;
//   - the firmware's status becomes the errno efivarfs gives for it
//     (ErrnoOf).
// Each call completes one change or none: the store's own writes are
// atomic, and the caller serialises the calls.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "host/core/variables/VariableStore.h"

namespace hostdxe::os {

// The errno efivarfs turns a firmware status into.
int ErrnoOf(EFI_STATUS Status);

// TRUE when efivarfs lets a variable of this name be written and removed
// without clearing a flag first: every variable of another vendor than the
// global one, and of the global vendor the boot and console variables.
bool IsRemovableVariable(std::u16string_view Name, const EFI_GUID &Guid);

class EfivarfsFiles {
public:
  // Store is put in its runtime state; it must outlive the files.
  explicit EfivarfsFiles(VariableStore &Store);

  // Every file, in the order GetNextVariableName gives the variables.
  std::vector<std::string> List() const;
  // The file's size; nullopt (ENOENT) when there is no such file.
  std::optional<std::uint64_t> SizeOf(const std::string &FileName) const;
  // Fills Into with up to Size bytes from Offset; a negative errno on error.
  int Read(const std::string &FileName, std::uint64_t Offset, std::size_t Size,
           std::vector<std::uint8_t> &Into) const;
  // Returns Bytes.size() or a negative errno. The immutable flag is checked
  // when a file is opened for writing (CheckWritable), not here: a file
  // just created takes its first write whatever its flag, as on efivarfs.
  long Write(const std::string &FileName, std::span<const std::uint8_t> Bytes);
  int Create(const std::string &FileName);
  int Unlink(const std::string &FileName);
  // A truncation (O_TRUNC) changes no variable; only the immutable flag
  // refuses it.
  int Truncate(const std::string &FileName);
  int Flags(const std::string &FileName, std::uint32_t &Into) const;
  int SetFlags(const std::string &FileName, std::uint32_t Flags);
  // Whether an existing file may be opened for writing (not immutable).
  int CheckWritable(const std::string &FileName) const;

  // Called for every refused write or delete with the file, the errno and
  // why (the firmware's reason for an authenticated write).
  void SetRefusalObserver(
      std::function<void(const std::string &FileName, int Errno, const std::string &Why)>
          Observer) {
    Refused = std::move(Observer);
  }

private:
  struct Name {
    std::u16string Variable;
    EFI_GUID Guid{};
    std::string File; // as the store names it (the GUID in lower case)
  };
  static std::optional<Name> Parse(const std::string &FileName);
  // The size of the variable's data; nullopt when it is not there.
  std::optional<UINTN> DataSizeOf(const Name &Variable) const;
  bool IsImmutable(const std::string &FileName, const Name &Variable) const;
  void Refuse(const std::string &FileName, int Errno, const std::string &Why) const;

  VariableStore &Variables;
  // Files created but not written yet: efivarfs shows them empty.
  std::set<std::string> Pending;
  // Immutable flags set or cleared on this mount, by file name.
  std::map<std::string, bool> ImmutableFlags;
  std::function<void(const std::string &, int, const std::string &)> Refused;
};

} // namespace hostdxe::os

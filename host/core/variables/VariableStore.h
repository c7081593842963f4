// SPDX-License-Identifier: MIT
//
// The machine's UEFI variables: volatile ones in memory, non-volatile ones in
// memory and on a non-volatile medium (NonVolatileMedium.h): a directory laid
// out as Linux efivarfs lays out its files, so that OS tools (efibootmgr,
// efivar) read and write the same store, or its files kept in memory. The
// store holds the rules (attributes, sizes, capacity, what is left out); every
// change of a non-volatile variable reaches the medium before the call
// returns, and a medium that cannot take it leaves the variable as it was.
//
// The EFI-style entry points follow the runtime-services semantics; the C++
// entry points serve host code and tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/core/variables/AuthenticatedWrites.h"
#include "host/core/variables/DirectoryMedium.h"
#include "host/core/variables/MemoryMedium.h"
#include "host/core/variables/NonVolatileMedium.h"
#include "uefi/Uefi.h"

namespace hostdxe {

class Trace;

struct Variable {
  std::u16string Name;
  EFI_GUID Guid{};
  std::uint32_t Attributes = 0;
  std::vector<std::uint8_t> Data;
};

struct VariableKey {
  std::u16string Name;
  EFI_GUID Guid{};
};

// A directory entry that was not loaded, and why.
struct StoreProblem {
  std::filesystem::path File;
  std::string Reason;
};

struct VariableStoreLimits {
  std::uint64_t MaximumVariableSize = 0x10000; // name (UCS-2, terminated) + data
  std::uint64_t NonVolatileStorageSize = 0x100000;
  std::uint64_t VolatileStorageSize = 0x100000;
};

class VariableStore {
public:
  // Bytes a variable costs in storage besides its name and data.
  static constexpr std::uint64_t RecordOverhead = 32;

  // A store whose non-volatile variables live only in memory.
  explicit VariableStore(VariableStoreLimits Limits = {});
  // A store backed by Directory (created when missing). Loading never fails
  // for a bad file; it is reported in LoadProblems(). Throws
  // std::filesystem::filesystem_error when the directory cannot be used.
  explicit VariableStore(std::filesystem::path Directory, VariableStoreLimits Limits = {},
                         StoreDurability Durability = StoreDurability::Sync);
  // A store whose non-volatile variables live in Medium (shared with the
  // stores of later boots), loaded as from a directory.
  explicit VariableStore(std::shared_ptr<NvramMemory> Medium, VariableStoreLimits Limits = {});
  // A store whose non-volatile variables live on Medium, loaded from it.
  explicit VariableStore(std::unique_ptr<NonVolatileMedium> Medium,
                         VariableStoreLimits Limits = {});

  // The runtime services. Statuses:
  // GetVariable: EFI_SUCCESS; EFI_NOT_FOUND; EFI_BUFFER_TOO_SMALL with
  //   *DataSize set to the size needed (and *Attributes filled); and
  //   EFI_INVALID_PARAMETER for a NULL name, GUID or size, or a NULL Data with
  //   a large enough size.
  EFI_STATUS GetVariable(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 *Attributes,
                         UINTN *DataSize, VOID *Data) const;
  // GetNextVariableName: EFI_SUCCESS; EFI_NOT_FOUND after the last variable;
  //   EFI_BUFFER_TOO_SMALL with *VariableNameSize set to the size needed;
  //   EFI_INVALID_PARAMETER for NULL pointers, a name without a terminator in
  //   *VariableNameSize bytes, or a name and GUID that are not a variable.
  EFI_STATUS GetNextVariableName(UINTN *VariableNameSize, CHAR16 *VariableName,
                                 EFI_GUID *VendorGuid) const;
  // SetVariable: EFI_SUCCESS; EFI_NOT_FOUND when deleting a missing variable;
  //   EFI_INVALID_PARAMETER for an empty or NULL name, NULL GUID, NULL data
  //   with a size, attributes that are invalid or not supported (runtime
  //   access without boot-service access, hardware error records,
  //   count-based or enhanced authenticated writes, unknown bits), attributes
  //   that differ from those of the existing variable, PK, KEK or an image
  //   security database written without time-based authentication, a
  //   variable above the maximum size, or a non-volatile name that cannot be
  //   a file name ('/', a surrogate code unit, too long);
  //   EFI_SECURITY_VIOLATION for a time-based authenticated write that its
  //   rules refuse (AuthenticatedWrites.h), or an unsigned write or delete of
  //   a time-based authenticated variable; EFI_OUT_OF_RESOURCES when the
  //   storage is full; EFI_WRITE_PROTECTED for a non-volatile variable whose
  //   file is there but could not be loaded (it is kept as it is; deleting it
  //   is EFI_NOT_FOUND); EFI_DEVICE_ERROR when the medium cannot be written
  //   (nothing changes). At runtime (EnterRuntime) also EFI_WRITE_PROTECTED
  //   for a volatile variable, and EFI_INVALID_PARAMETER for a write without
  //   runtime access or without non-volatile storage; a variable without
  //   runtime access is not there. Size 0 without APPEND_WRITE, or attributes
  //   0, deletes. A refused write is noted in the trace
  //   ("store-write-refused"), once per variable.
  EFI_STATUS SetVariable(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 Attributes,
                         UINTN DataSize, const VOID *Data);
  // QueryVariableInfo: EFI_SUCCESS; EFI_INVALID_PARAMETER for NULL pointers,
  //   attributes without boot-service access or runtime without boot-service
  //   access; EFI_UNSUPPORTED for hardware error records and count-based or
  //   enhanced authenticated writes.
  EFI_STATUS QueryVariableInfo(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                               UINT64 *RemainingVariableStorageSize,
                               UINT64 *MaximumVariableSize) const;

  // Host access. Put stores a variable as given (any attributes, for example
  // authenticated Secure Boot databases of a machine description), even
  // into a full store, since the platform's own variables must always be
  // there; it throws std::runtime_error when it cannot be stored. Erase
  // returns whether it existed.
  std::optional<Variable> Find(std::u16string_view Name, const EFI_GUID &Guid) const;
  void Put(Variable Value);
  bool Erase(std::u16string_view Name, const EFI_GUID &Guid);
  std::vector<Variable> List() const;
  // The timestamp and signer kept with a time-based authenticated variable;
  // none for one the platform enrolled (it has no timestamp) or any other.
  std::optional<AuthenticationState> AuthenticationOf(std::u16string_view Name,
                                                      const EFI_GUID &Guid) const;
  // Why the last refused time-based authenticated write was refused (empty
  // after an accepted one), for the tools that pass such writes on.
  const std::string &LastAuthenticationProblem() const { return AuthenticationProblem; }

  // After ExitBootServices the runtime services see only variables with
  // runtime access, and only non-volatile ones can be written.
  void EnterRuntime() { Runtime = true; }

  // A directory may hold more than the non-volatile storage size (OS tools
  // write without a limit). The Always variables stay, even beyond the
  // size; then the First ones are kept in their order while they fit, then
  // the others in file-name order. What does not fit is left out of this
  // store instance: not visible, not writable, its files untouched. Returns
  // (and adds to LoadProblems) what was left out, in that order.
  std::vector<StoreProblem> LeaveOutBeyondCapacity(const std::vector<VariableKey> &Always,
                                                   const std::vector<VariableKey> &First = {});
  bool HoldsMoreThanItsSize() const { return UsedNonVolatile > Limits.NonVolatileStorageSize; }
  // The files removed since the medium was last made durable (deletions in
  // a row share one sync, made before the store does or answers anything
  // else): what a power cut at this moment might bring back.
  std::vector<std::string> UnsyncedRemovals() const {
    return Medium ? Medium->UnsyncedRemovals() : std::vector<std::string>{};
  }
  // Why the file of a variable could not be loaded; nullopt when it was, or
  // when there is none.
  std::optional<std::string> WhyNotLoaded(std::u16string_view Name, const EFI_GUID &Guid) const;

  // Marks the platform keeps in the store beside the variables, such as
  // "the initial variables are all written" (a dot-file of the store's own,
  // which OS tools do not list).
  bool HasMark(std::string_view Name) const;
  void SetMark(std::string_view Name);

  const std::vector<StoreProblem> &LoadProblems() const { return Problems; }
  std::optional<std::filesystem::path> Directory() const {
    return Medium ? Medium->Directory() : std::nullopt;
  }

  void SetTrace(Trace *EventTrace) { Recorder = EventTrace; }
  // Called after every completed change of a non-volatile variable (write
  // or delete) with the count of such changes so far; it may end the boot.
  void SetNonVolatileWriteObserver(std::function<void(std::uint64_t Count)> Observer) {
    AfterNonVolatileWrite = std::move(Observer);
  }
  // Called at each phase of every file update of a directory; a hook that
  // throws leaves the directory as a power cut at that moment would.
  void SetWritePhaseHook(std::function<void(StoreWritePhase)> Hook) {
    if (Medium) {
      Medium->SetWritePhaseHook(std::move(Hook));
    }
  }
  std::uint64_t NonVolatileWriteCount() const { return NonVolatileWrites; }

  // The file name of a variable in the directory; nullopt when the name
  // cannot be one.
  static std::optional<std::string> FileNameOf(std::u16string_view Name, const EFI_GUID &Guid);

private:
  struct Key {
    EFI_GUID Guid;
    std::u16string Name;
    bool operator<(const Key &Other) const;
  };
  struct Entry {
    std::uint32_t Attributes;
    std::vector<std::uint8_t> Data;
  };

  class Loader;
  class RecordLoader;
  void Load();
  void KeepUnloaded(const std::filesystem::path &File, const std::string &Reason);
  // Records once per variable, in the trace, that a write of the firmware's
  // was refused and why.
  void NoteRefusedWrite(const Key &Name, const std::string &Reason);
  void LoadAuthenticationRecord(const std::filesystem::path &Where,
                                const MediumLoader::ContentReader &Read);
  // Loads the variable of the record at Where; Read fills in its content (at
  // most MaxData bytes of data) or says why it cannot.
  void LoadVariable(const std::filesystem::path &Where, const MediumLoader::ContentReader &Read);
  bool HasMedium() const { return Medium != nullptr; }
  // Makes the deletions so far durable before the store does or answers
  // anything else. The medium's sync state is not part of the store's
  // value, so const calls settle it too.
  void Settle() const {
    if (Medium) {
      Medium->Flush();
    }
  }
  enum class CapacityCheck { Enforce, Exempt };
  EFI_STATUS Store(const Key &Name, std::uint32_t Attributes, std::vector<std::uint8_t> Data,
                   CapacityCheck Check);
  EFI_STATUS Remove(std::map<Key, Entry>::iterator Found);
  EFI_STATUS CheckRuntimeWrite(std::map<Key, Entry>::iterator Existing, std::uint32_t Attributes,
                               bool Deletes) const;
  EFI_STATUS SetAuthenticated(const Key &Name, std::map<Key, Entry>::iterator Existing,
                              std::uint32_t Attributes, std::span<const std::uint8_t> Data);
  EFI_STATUS StoreAuthenticated(const Key &Name, std::map<Key, Entry>::iterator Existing,
                                std::uint32_t Attributes,
                                const AuthenticatedWriteDecision &Decision);
  void ForgetAuthentication(const Key &Name);
  void RefreshSetupMode();
  bool IsVisible(const Entry &Value) const;
  std::uint64_t Used(bool NonVolatile) const {
    return NonVolatile ? UsedNonVolatile : UsedVolatile;
  }
  static std::uint64_t CostOf(const Key &Name, std::size_t DataSize);
  void Account(const Key &Name, std::uint32_t Attributes, std::size_t DataSize, bool Adding);
  void NoteNonVolatileWrite();

  VariableStoreLimits Limits;
  std::unique_ptr<NonVolatileMedium> Medium;
  std::map<Key, Entry> Variables;
  std::vector<StoreProblem> Problems;
  std::set<Key> LeftOut;
  // Files on the medium that name a variable but could not be loaded, and why.
  std::map<Key, std::string> Unloaded;
  std::set<Key> NotedRefusals;
  std::set<std::string> Marks; // of a store without a medium
  std::map<Key, AuthenticationState> Authentication;
  std::string AuthenticationProblem;
  bool Runtime = false;
  Trace *Recorder = nullptr;
  std::function<void(std::uint64_t)> AfterNonVolatileWrite;
  std::uint64_t NonVolatileWrites = 0;
  std::uint64_t UsedNonVolatile = 0;
  std::uint64_t UsedVolatile = 0;
};

} // namespace hostdxe

// SPDX-License-Identifier: MIT
#include "host/core/variables/VariableStore.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "host/core/GuidText.h"
#include "host/core/Trace.h"
#include "host/core/Ucs2Text.h"
#include "host/core/variables/AuthenticationRecord.h"
#include "host/core/variables/VariableFile.h"

namespace hostdxe {

namespace {

// Largest value whose bytes Store copies into a VariableSet record. The comparison there is
// inclusive, so 1024 bytes are still traced and 1025 leave just the size.
constexpr std::size_t TracedDataLimit = 1024;

constexpr EFI_GUID GlobalVariableGuid = EFI_GLOBAL_VARIABLE;

// Boot####, BootOrder and BootNext of the global vendor.
bool IsBootVariable(const EFI_GUID &Guid, std::u16string_view Name) {
  // A prefix test with two exceptions, so besides Boot0001 or BootOrder it also matches any other
  // global name that begins with "Boot". GetVariable uses it to choose which reads are traced.
  return Guid == GlobalVariableGuid && Name.starts_with(u"Boot") && Name != u"BootCurrent" &&
         Name != u"BootOptionSupport";
}

// Every bit outside this mask makes HasValidAccess refuse the attributes, so a newly supported
// attribute has to be added here before anything else can accept it.
constexpr std::uint32_t KnownAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS |
    EFI_VARIABLE_HARDWARE_ERROR_RECORD | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
    EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_APPEND_WRITE |
    EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS;
// Kinds of authenticated write this store does not take: count-based ones
// (retired by the UEFI specification) and enhanced ones.
constexpr std::uint32_t UnsupportedAuthentication =
    EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS;
constexpr std::uint32_t TimeBased = EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
bool IsNonVolatile(std::uint32_t Attributes) {
  return (Attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
}

// The access rules every stored variable obeys, whoever wrote it.
bool HasValidAccess(std::uint32_t Attributes) {
  // Unknown bits are refused rather than masked off, so what is stored is exactly what the caller
  // or the file asked for.
  if ((Attributes & ~KnownAttributes) != 0) {
    return false;
  }
  // Boot-service access is the one bit required here. Runtime access without it fails: 0x7
  // (non-volatile, boot, runtime) passes and 0x5 does not.
  if ((Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return false;
  }
  return true;
}

// The attributes a SetVariable may write with: valid access, no error
// record (no error-record partition is kept) and no kind of authenticated
// write this store does not take.
bool IsWritable(std::uint32_t Attributes) {
  // Stricter than HasValidAccess, which is all that loading and Put ask for. The append bit is
  // allowed here, since it describes the write; callers strip it before storing.
  return HasValidAccess(Attributes) &&
         (Attributes & (UnsupportedAuthentication | EFI_VARIABLE_HARDWARE_ERROR_RECORD)) == 0;
}

// Counts the terminating zero as well, in bytes: "PK" takes (2 + 1) * 2 = 6. The size limits, the
// storage cost and GetNextVariableName all rely on the terminator being included.
std::uint64_t NameBytes(std::u16string_view Name) {
  return (Name.size() + 1) * sizeof(CHAR16);
}

// Reads a terminated UCS-2 name of at most MaxCharacters characters.
std::optional<std::u16string_view> BoundedName(const CHAR16 *Name, std::uint64_t MaxCharacters) {
  // The bound is inclusive because the terminator may follow the last permitted character: with a
  // maximum of 4, indices 0 to 4 are read and a name of 4 characters is accepted. The view
  // returned points into the caller's buffer, so the callers copy it into a Key before keeping it.
  for (std::uint64_t Length = 0; Length <= MaxCharacters; ++Length) {
    if (Name[Length] == 0) {
      return std::u16string_view(Name, Length);
    }
  }
  return std::nullopt;
}

// The longest result, "0xFFFFFFFF", needs 11 bytes with its terminator, so 16 are enough.
std::string Hex(std::uint32_t Value) {
  char Text[16];
  std::snprintf(Text, sizeof(Text), "0x%X", Value);
  return Text;
}

} // namespace

// Orders by the raw bytes of the GUID and then by name, case-sensitively. The order has no meaning
// of its own, but it must stay strict and stable: GetNextVariableName walks the map by it, and
// variables of one vendor come out together.
bool VariableStore::Key::operator<(const Key &Other) const {
  int Order = std::memcmp(&Guid, &Other.Guid, sizeof(EFI_GUID));
  if (Order != 0) {
    return Order < 0;
  }
  return Name < Other.Name;
}

// A store without a medium: non-volatile variables are accounted as such but live only in memory,
// and nothing is loaded.
VariableStore::VariableStore(VariableStoreLimits StoreLimits) : Limits(StoreLimits) {}

// The other constructors with a backing delegate to this one, so loading happens in one place. A
// null medium gives the same store as the constructor above.
VariableStore::VariableStore(std::unique_ptr<NonVolatileMedium> StoreMedium,
                             VariableStoreLimits StoreLimits)
    : Limits(StoreLimits), Medium(std::move(StoreMedium)) {
  if (Medium) {
    Load();
  }
}

VariableStore::VariableStore(std::shared_ptr<NvramMemory> Files, VariableStoreLimits StoreLimits)
    : VariableStore(std::make_unique<MemoryMedium>(std::move(Files)), StoreLimits) {}

VariableStore::VariableStore(std::filesystem::path StoreDirectory, VariableStoreLimits StoreLimits,
                             StoreDurability WriteDurability)
    : VariableStore(std::make_unique<DirectoryMedium>(std::move(StoreDirectory), WriteDurability),
                    StoreLimits) {}

std::optional<std::string> VariableStore::FileNameOf(std::u16string_view Name,
                                                     const EFI_GUID &Guid) {
  return VariableFileName(Name, Guid);
}

// ---- Loading -----------------------------------------------------------------

class VariableStore::Loader final : public MediumLoader {
public:
  // Adapts the medium's callbacks to the store while variables are loaded. It holds a plain
  // reference and lives on the stack of Load, so a medium must not keep it after its Load returns.
  explicit Loader(VariableStore &Into) : Store(Into) {}
  void Record(const std::filesystem::path &Where, const ContentReader &Read) override {
    Store.LoadVariable(Where, Read);
  }
  void Problem(const std::filesystem::path &Where, std::string Reason) override {
    // KeepUnloaded comes first because it copies the reason, which the next line moves away.
    Store.KeepUnloaded(Where, Reason);
    Store.Problems.push_back({Where, std::move(Reason)});
  }

private:
  VariableStore &Store;
};

class VariableStore::RecordLoader final : public MediumLoader {
public:
  // The counterpart of Loader for authentication records. Its problems are reported but do not
  // mark the variable as unloaded: an unreadable record does not block writes to a variable that
  // was itself loaded.
  explicit RecordLoader(VariableStore &Into) : Store(Into) {}
  void Record(const std::filesystem::path &Where, const ContentReader &Read) override {
    Store.LoadAuthenticationRecord(Where, Read);
  }
  void Problem(const std::filesystem::path &Where, std::string Reason) override {
    Store.Problems.push_back({Where, std::move(Reason)});
  }

private:
  VariableStore &Store;
};

// Variables have to be loaded before the records, because LoadAuthenticationRecord looks up the
// variable a record belongs to and compares the record with its content. In the other order every
// record would be passed over as left behind.
void VariableStore::Load() {
  Loader Into(*this);
  Medium->Load(Into);
  RecordLoader Records(*this);
  Medium->LoadAuthenticationRecords(Records);
}

// Gives a loaded time-based variable its authentication state back. A record counts only if its
// file name parses, its variable is loaded with the time-based attribute, and it decodes;
// otherwise Authentication gets no entry for the name.
void VariableStore::LoadAuthenticationRecord(const std::filesystem::path &Where,
                                             const MediumLoader::ContentReader &Read) {
  Key Name{};
  if (!ParseVariableFileName(Where.filename().string(), Name.Guid, Name.Name).empty()) {
    Problems.push_back({Where, "an authentication record of no variable's name; not used"});
    return;
  }
  auto Found = Variables.find(Name);
  if (Found == Variables.end() || (Found->second.Attributes & TimeBased) == 0) {
    // Left by a delete cut short after the variable went; the next write
    // of the name replaces it.
    return;
  }
  std::vector<std::uint8_t> Content;
  // Reading and decoding share one Problem string, and decoding is skipped when reading failed, so
  // the message below gives the first cause.
  std::string Problem = Read(MaximumAuthenticationRecordSize, Content);
  std::optional<AuthenticationRecord> Record;
  if (Problem.empty()) {
    Record = DecodeAuthenticationRecord(Content, Problem);
  }
  if (!Record) {
    // The variable itself stays loaded. SetAuthenticated will then pass a null state for it to the
    // decision.
    Problems.push_back({Where, Problem + "; the variable has no timestamp"});
    return;
  }
  // The record can describe two contents, the current and the previous one (see
  // StoreAuthenticated). If a run stopped after writing the record but before writing the
  // variable, the file still matches the previous one, and that state applies. The content is
  // rebuilt with the function Store writes with, so that the digests are taken over the same
  // layout.
  const AuthenticationState *State =
      StateForContent(*Record, VariableFileContent(Found->second.Attributes, Found->second.Data));
  if (State == nullptr) {
    // Something changed the variable's file without the store: its latest
    // timestamp is kept, so that no older update can be replayed on it.
    Problems.push_back({Where, "the variable's file was changed outside the store; its latest "
                               "timestamp is kept"});
    State = &Record->Current.State;
  }
  Authentication[Name] = *State;
}

// A file that names a variable but could not be loaded is someone else's
// (an OS tool's, a user's): the store's writes go around it, so that it is
// left on the medium as it is rather than replaced by what this run writes.
void VariableStore::KeepUnloaded(const std::filesystem::path &File, const std::string &Reason) {
  // A file whose name does not parse cannot stand in the way of any variable, so it is not
  // remembered. If a name is already present, emplace keeps its first reason.
  Key Named{};
  if (ParseVariableFileName(File.filename().string(), Named.Guid, Named.Name).empty()) {
    Unloaded.emplace(std::move(Named), Reason);
  }
}

// Turns one file into an entry: the name and GUID come from the file name, the attributes from the
// first four bytes and the value from the rest. Every refusal goes through Report, which both
// lists the problem and protects the file from later writes.
void VariableStore::LoadVariable(const std::filesystem::path &File,
                                 const MediumLoader::ContentReader &Read) {
  auto Report = [&](std::string Reason) {
    KeepUnloaded(File, Reason);
    Problems.push_back({File, std::move(Reason)});
  };
  Key Loaded{};
  if (std::string Reason =
          ParseVariableFileName(File.filename().string(), Loaded.Guid, Loaded.Name);
      !Reason.empty()) {
    Report(std::move(Reason));
    return;
  }
  // The limit covers name and value together, so the name's share comes off first. With a limit of
  // 1024, "Boot0001" takes 18 bytes and leaves 1006. The comparison keeps the unsigned subtraction
  // from wrapping when the name alone exceeds the limit.
  std::uint64_t MaxData = Limits.MaximumVariableSize > NameBytes(Loaded.Name)
                              ? Limits.MaximumVariableSize - NameBytes(Loaded.Name)
                              : 0;
  std::vector<std::uint8_t> Content;
  if (std::string Reason = Read(MaxData, Content); !Reason.empty()) {
    Report(std::move(Reason));
    return;
  }
  // The attributes are little-endian whatever the host: bytes 07 00 00 00 give 0x7. A Read that
  // reports no problem must deliver at least these four bytes, as they are indexed directly and
  // subtracted from the size below.
  std::uint32_t Attributes =
      static_cast<std::uint32_t>(Content[0]) | static_cast<std::uint32_t>(Content[1]) << 8 |
      static_cast<std::uint32_t>(Content[2]) << 16 | static_cast<std::uint32_t>(Content[3]) << 24;
  // Separated from the invalid case just for its message: 0x6 (boot and runtime access) is a sound
  // volatile variable, while 0x5 lacks boot access and 0x47 carries the append bit, which is never
  // stored. Both cases are kept out of the store.
  const bool Volatile = HasValidAccess(Attributes) && !IsNonVolatile(Attributes) &&
                        (Attributes & EFI_VARIABLE_APPEND_WRITE) == 0;
  if (Volatile) {
    // BootCurrent, SecureBoot, SetupMode and the like: what every copy of a
    // running system's efivarfs brings along, not a damaged store.
    Report("volatile: a copy of a running system's efivarfs holds such variables; dropped, "
           "as a reset drops them");
    return;
  }
  if (!HasValidAccess(Attributes) || !IsNonVolatile(Attributes) ||
      (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0) {
    Report("invalid attributes " + Hex(Attributes) +
           " (a stored variable is non-volatile with boot-service access)");
    return;
  }
  // A store over its size is loaded whole; LeaveOutBeyondCapacity decides
  // what stays out once the platform has said which variables are its own.
  std::size_t DataSize = Content.size() - 4;
  // Accounting comes before the insertion because the key is moved away by the next statement.
  Account(Loaded, Attributes, DataSize, true);
  Variables[std::move(Loaded)] =
      Entry{Attributes, std::vector<std::uint8_t>(Content.begin() + 4, Content.end())};
}

// ---- Changes -----------------------------------------------------------------

std::uint64_t VariableStore::CostOf(const Key &Name, std::size_t DataSize) {
  // What a variable takes from its storage: a fixed overhead, the name with its terminator and the
  // value. Every total and capacity check uses this one formula; a second formula elsewhere would
  // let the totals drift.
  return RecordOverhead + NameBytes(Name.Name) + DataSize;
}

// Adds or removes one variable's cost in the total its attributes select. When an entry is
// replaced, the old cost must be taken off with the old attributes and old size, or the unsigned
// total no longer matches the map.
void VariableStore::Account(const Key &Name, std::uint32_t Attributes, std::size_t DataSize,
                            bool Adding) {
  std::uint64_t &Used = IsNonVolatile(Attributes) ? UsedNonVolatile : UsedVolatile;
  Used = Adding ? Used + CostOf(Name, DataSize) : Used - CostOf(Name, DataSize);
}

// Store and Remove call this last, once the map and totals are up to date, so the callback sees
// the finished change. It receives the running count of non-volatile changes, this one included.
void VariableStore::NoteNonVolatileWrite() {
  ++NonVolatileWrites;
  if (AfterNonVolatileWrite) {
    AfterNonVolatileWrite(NonVolatileWrites);
  }
}

// The single way a value enters the store after loading. It checks limits, writes the medium, then
// updates totals, map and trace, in that order, so that a failure leaves the state in memory
// untouched. Signatures, runtime rules and attribute changes are the callers' business.
EFI_STATUS VariableStore::Store(const Key &Name, std::uint32_t Attributes,
                                std::vector<std::uint8_t> Data, CapacityCheck Check) {
  bool NonVolatile = IsNonVolatile(Attributes);
  std::optional<std::string> FileName = FileNameOf(Name.Name, Name.Guid);
  // Only a non-volatile variable needs a name that can be a file name. The check applies without a
  // medium too, so a name is accepted or refused alike with every backing.
  if (NonVolatile && !FileName) {
    return EFI_INVALID_PARAMETER;
  }
  if (NameBytes(Name.Name) + Data.size() > Limits.MaximumVariableSize) {
    return EFI_INVALID_PARAMETER;
  }
  // Tested regardless of the capacity check, so even an exempt write from Put is refused for a
  // variable that was left out.
  if (LeftOut.count(Name) != 0) {
    // Its file holds a variable that did not fit at load; it stays as it is.
    return EFI_OUT_OF_RESOURCES;
  }
  auto Existing = Variables.find(Name);
  if (Existing != Variables.end() && Existing->second.Attributes == Attributes &&
      Existing->second.Data == Data) {
    // Rewriting what is stored changes nothing: no file is written (on flash
    // it would be wear), and it does not count as a change.
    return EFI_SUCCESS;
  }
  std::uint64_t Cost = CostOf(Name, Data.size());
  std::uint64_t Freed = 0;
  // The old value's room is credited only if it lies in the same storage. Replacing 100 bytes by
  // 150 then needs just 50 more, while a change between volatile and non-volatile frees nothing in
  // the storage being written.
  if (Existing != Variables.end() && IsNonVolatile(Existing->second.Attributes) == NonVolatile) {
    Freed = CostOf(Name, Existing->second.Data.size());
  }
  std::uint64_t Room = NonVolatile ? Limits.NonVolatileStorageSize : Limits.VolatileStorageSize;
  // Freed is part of the used total, so subtracting it first cannot wrap. A write that exactly
  // fills the storage is accepted. Exempt writes may push the total above the limit.
  if (Check == CapacityCheck::Enforce && Used(NonVolatile) - Freed + Cost > Room) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The directory is written first: if that fails, nothing has changed.
  if (NonVolatile && HasMedium() &&
      !Medium->Write(*FileName, VariableFileContent(Attributes, Data))) {
    return EFI_DEVICE_ERROR;
  }
  // Taken now because Data is moved into the entry before the last use of its size.
  std::size_t Size = Data.size();
  if (Existing != Variables.end()) {
    Account(Name, Existing->second.Attributes, Existing->second.Data.size(), false);
  }
  Account(Name, Attributes, Size, true);
  // The trace record is built while Data still holds the bytes and is handed over after the
  // variable is stored, so the trace reports completed changes.
  if (Recorder && Recorder->Wants(TraceKind::VariableSet)) {
    nlohmann::json Record = {{"name", Ucs2ToDisplay(Name.Name)},
                             {"guid", FormatGuid(Name.Guid)},
                             {"attributes", Attributes},
                             {"size", Size}};
    // Small variables carry their bytes, so that a reader of the trace sees
    // what an option or an order became, not only that it was written.
    if (Size <= TracedDataLimit) {
      Record["data"] = TraceHex(Data);
    }
    Variables[Name] = Entry{Attributes, std::move(Data)};
    Recorder->Record(TraceKind::VariableSet, std::move(Record));
  } else {
    Variables[Name] = Entry{Attributes, std::move(Data)};
  }
  if (NonVolatile) {
    NoteNonVolatileWrite();
  }
  return EFI_SUCCESS;
}

// Deletes one entry, file first, so that a failing medium leaves the variable in place. Found must
// point at an entry and is invalid after success; Put looks the name up again for that reason.
EFI_STATUS VariableStore::Remove(std::map<Key, Entry>::iterator Found) {
  bool NonVolatile = IsNonVolatile(Found->second.Attributes);
  if (NonVolatile && HasMedium()) {
    std::optional<std::string> FileName = FileNameOf(Found->first.Name, Found->first.Guid);
    if (FileName && !Medium->Remove(*FileName)) {
      NoteRefusedWrite(Found->first,
                       Medium->Describe() + " cannot be written: " + Medium->LastFailure());
      return EFI_DEVICE_ERROR;
    }
  }
  // A copy, because the key inside the map goes with the entry and the steps after the erase still
  // need the name.
  Key Name = Found->first;
  Account(Name, Found->second.Attributes, Found->second.Data.size(), false);
  Variables.erase(Found);
  // The authentication record goes after the variable's file. If the run stops in between, the
  // next load finds a record without a variable and passes over it.
  ForgetAuthentication(Name);
  if (Recorder && Recorder->Wants(TraceKind::VariableDelete)) {
    Recorder->Record(TraceKind::VariableDelete,
                     {{"name", Ucs2ToDisplay(Name.Name)}, {"guid", FormatGuid(Name.Guid)}});
  }
  if (NonVolatile) {
    NoteNonVolatileWrite();
  }
  return EFI_SUCCESS;
}

// ---- Runtime services ----------------------------------------------------------

EFI_STATUS VariableStore::GetVariable(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                                      UINT32 *Attributes, UINTN *DataSize, VOID *Data) const {
  Settle();
  if (VariableName == nullptr || VendorGuid == nullptr || DataSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The byte limit divided by two bounds the scan, so an unterminated name cannot make it run on
  // without end.
  std::optional<std::u16string_view> Name =
      BoundedName(VariableName, Limits.MaximumVariableSize / sizeof(CHAR16));
  if (!Name) {
    return EFI_INVALID_PARAMETER;
  }
  auto Found = Variables.find(Key{*VendorGuid, std::u16string(*Name)});
  // A variable hidden at runtime gives the same answer as one that does not exist.
  if (Found == Variables.end() || !IsVisible(Found->second)) {
    return EFI_NOT_FOUND;
  }
  const Entry &Value = Found->second;
  // Filled in before the size check, so a caller that probes with a size of 0 learns the
  // attributes along with the size. For a 4-byte value, the probe sets the size to 4 and returns
  // EFI_BUFFER_TOO_SMALL.
  if (Attributes != nullptr) {
    *Attributes = Value.Attributes;
  }
  if (*DataSize < Value.Data.size()) {
    *DataSize = Value.Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  // Reached with a size that is large enough. A null buffer is then acceptable only for an empty
  // value, where nothing is copied.
  if (Data == nullptr && !Value.Data.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  std::copy(Value.Data.begin(), Value.Data.end(), static_cast<std::uint8_t *>(Data));
  *DataSize = Value.Data.size();
  // Only successful reads that deliver data are traced, so the usual size probe before a read
  // leaves no record of its own.
  if (Recorder && Recorder->Wants(TraceKind::VariableRead) &&
      IsBootVariable(Found->first.Guid, Found->first.Name)) {
    Recorder->Record(TraceKind::VariableRead,
                     {{"name", Ucs2ToDisplay(Found->first.Name)}, {"size", Value.Data.size()}});
  }
  return EFI_SUCCESS;
}

// Steps through the variables in key order. The caller passes the name and GUID it got last, or an
// empty name to start. No position is kept between calls, so insertions do not disturb a walk,
// though a variable that sorts before the current one will not be met in it.
EFI_STATUS VariableStore::GetNextVariableName(UINTN *VariableNameSize, CHAR16 *VariableName,
                                              EFI_GUID *VendorGuid) const {
  Settle();
  if (VariableNameSize == nullptr || VariableName == nullptr || VendorGuid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::uint64_t Characters = *VariableNameSize / sizeof(CHAR16);
  std::optional<std::u16string_view> Current;
  // The terminator must lie within the size the caller states; the name is not read beyond it.
  for (std::uint64_t Length = 0; Length < Characters; ++Length) {
    if (VariableName[Length] == 0) {
      Current = std::u16string_view(VariableName, Length);
      break;
    }
  }
  if (!Current) {
    return EFI_INVALID_PARAMETER;
  }
  auto Next = Variables.begin();
  if (!Current->empty()) {
    auto Found = Variables.find(Key{*VendorGuid, std::u16string(*Current)});
    // The previous name has to exist still. A caller that deletes the variable it was just given
    // cannot continue from it and must start over.
    if (Found == Variables.end() || !IsVisible(Found->second)) {
      return EFI_INVALID_PARAMETER;
    }
    Next = std::next(Found);
  }
  // Variables without runtime access are skipped at runtime, so a walk meets exactly those that
  // GetVariable would return.
  while (Next != Variables.end() && !IsVisible(Next->second)) {
    ++Next;
  }
  if (Next == Variables.end()) {
    return EFI_NOT_FOUND;
  }
  // In bytes with the terminator: "BootOrder" needs (9 + 1) * 2 = 20. If the buffer is smaller,
  // only the size is changed; name and GUID stay, so the caller can repeat the call from the same
  // position with a larger buffer.
  UINTN Needed = NameBytes(Next->first.Name);
  if (*VariableNameSize < Needed) {
    *VariableNameSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::copy(Next->first.Name.begin(), Next->first.Name.end(), VariableName);
  VariableName[Next->first.Name.size()] = 0;
  *VendorGuid = Next->first.Guid;
  *VariableNameSize = Needed;
  return EFI_SUCCESS;
}

// Sorts a write into one of three paths: signed (SetAuthenticated), deletion (Remove) or plain
// store (Store). The runtime rules and the protection of unloaded files come before the split, so
// they hold for all three.
EFI_STATUS VariableStore::SetVariable(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                                      UINT32 Attributes, UINTN DataSize, const VOID *Data) {
  if (VariableName == nullptr || VendorGuid == nullptr || (DataSize != 0 && Data == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  std::optional<std::u16string_view> NameView =
      BoundedName(VariableName, Limits.MaximumVariableSize / sizeof(CHAR16));
  if (!NameView || NameView->empty()) {
    return EFI_INVALID_PARAMETER;
  }
  Key Name{*VendorGuid, std::u16string(*NameView)};
  auto Existing = Variables.find(Name);
  bool Append = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  // Append describes the write and not the variable, so it is removed before attributes are
  // compared or stored: 0x47 becomes 0x7.
  std::uint32_t Stored = Attributes & ~EFI_VARIABLE_APPEND_WRITE;
  // Zero attributes delete whatever data comes along, and so does an empty write, unless it
  // appends: 0x7 with size 0 deletes, 0x47 with size 0 does not.
  bool Deletes = Attributes == 0 || (DataSize == 0 && !Append);
  bool Signed = (Attributes & TimeBased) != 0;

  if (Runtime) {
    // Whether a signed write deletes is known only after its content has been judged, so here it
    // has to meet the rules for an ordinary write.
    if (EFI_STATUS Status = CheckRuntimeWrite(Existing, Attributes, Deletes && !Signed);
        Status != EFI_SUCCESS) {
      return Status;
    }
  }
  // A file that names the variable but could not be loaded is someone
  // else's: nothing this store writes replaces it, a signed write included
  // (it would judge PK, KEK or a database by what it could not read).
  if (Unloaded.contains(Name) && (Signed || (!Deletes && IsNonVolatile(Stored)))) {
    NoteRefusedWrite(Name, "its file " + FileNameOf(Name.Name, Name.Guid).value_or("") +
                               " could not be loaded and is kept as it is");
    return EFI_WRITE_PROTECTED;
  }
  if (Signed) {
    return SetAuthenticated(Name, Existing, Attributes,
                            {static_cast<const std::uint8_t *>(Data), DataSize});
  }
  // A time-based authenticated variable changes only through a signed
  // write, its deletion included.
  if (Existing != Variables.end() && (Existing->second.Attributes & TimeBased) != 0) {
    return EFI_SECURITY_VIOLATION;
  }
  if (Deletes) {
    // A deletion by empty data must name the stored attributes; one by zero attributes is exempt,
    // since it has none to compare.
    if (Attributes != 0 && Existing != Variables.end() && Existing->second.Attributes != Stored) {
      return EFI_INVALID_PARAMETER;
    }
    if (Existing == Variables.end()) {
      return EFI_NOT_FOUND;
    }
    return Remove(Existing);
  }
  Settle();
  // The Secure Boot keys are never stored unauthenticated.
  if (!IsWritable(Attributes) ||
      KindOfAuthenticatedVariable(Name.Name, Name.Guid) != AuthenticatedVariableKind::Private) {
    return EFI_INVALID_PARAMETER;
  }
  // The attributes of an existing variable cannot be changed by a write; it has to be deleted and
  // created anew.
  if (Existing != Variables.end() && Existing->second.Attributes != Stored) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *Bytes = static_cast<const std::uint8_t *>(Data);
  std::vector<std::uint8_t> Value;
  if (Append && Existing != Variables.end()) {
    // Appending nothing leaves the variable as it is, and nothing is written or counted.
    if (DataSize == 0) {
      return EFI_SUCCESS;
    }
    Value = Existing->second.Data;
  }
  // Bounds the copy below before it allocates. The sum of an append is checked in Store: with a
  // limit of 1024, 300 bytes appended to 800 pass here and are refused there.
  if (DataSize > Limits.MaximumVariableSize) {
    return EFI_INVALID_PARAMETER;
  }
  Value.insert(Value.end(), Bytes, Bytes + DataSize);
  EFI_STATUS Status = Store(Name, Stored, std::move(Value), CapacityCheck::Enforce);
  // Store returns a device error only when the medium refused the write, so Medium is not null
  // here. An ordinary full storage is left to the status code and gets no note.
  if (Status == EFI_DEVICE_ERROR) {
    NoteRefusedWrite(Name, Medium->Describe() + " cannot be written: " + Medium->LastFailure());
  } else if (Status == EFI_OUT_OF_RESOURCES && LeftOut.count(Name) != 0) {
    NoteRefusedWrite(Name, "it was left out of the full store; its file is kept as it is");
  }
  return Status;
}

void VariableStore::NoteRefusedWrite(const Key &Name, const std::string &Reason) {
  // One note per variable name, however often the firmware retries, so that a loop of failing
  // writes does not flood the trace. Later refusals of the same name are dropped even if their
  // reason differs. Without a recorder the name is not marked as noted.
  if (!Recorder || !NotedRefusals.insert(Name).second) {
    return;
  }
  Recorder->Record(TraceKind::Note, {{"what", "store-write-refused"},
                                     {"name", Ucs2ToDisplay(Name.Name)},
                                     {"guid", FormatGuid(Name.Guid)},
                                     {"reason", Reason}});
}

// Before runtime everything is visible; afterwards only variables with runtime access are.
// Reading, enumeration and the runtime write check share this test so that they agree.
bool VariableStore::IsVisible(const Entry &Value) const {
  return !Runtime || (Value.Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0;
}

// The rules that apply once the system is at runtime, checked before anything is changed. Success
// means only that these rules do not forbid the write; SetVariable still makes its ordinary
// checks.
EFI_STATUS VariableStore::CheckRuntimeWrite(std::map<Key, Entry>::iterator Existing,
                                            std::uint32_t Attributes, bool Deletes) const {
  bool Visible = Existing != Variables.end() && IsVisible(Existing->second);
  if (Visible && !IsNonVolatile(Existing->second.Attributes)) {
    // Volatile variables are the firmware's read-only data at runtime.
    return EFI_WRITE_PROTECTED;
  }
  if (Deletes) {
    // A missing variable passes, because SetVariable itself then answers EFI_NOT_FOUND. One that
    // exists but is hidden gets that same answer here, so its existence does not show.
    return Visible || Existing == Variables.end() ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  // Whatever is written at runtime must be non-volatile and runtime accessible. For a hidden
  // variable this means the attributes differ from the stored ones, so the later comparison
  // refuses the write.
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) == 0 || !IsNonVolatile(Attributes)) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// Gathers what the decision depends on (the stored value, its last state, PK and KEK), lets
// DecideAuthenticatedWrite judge, and carries out the result. Nothing is changed before the
// decision is in.
EFI_STATUS VariableStore::SetAuthenticated(const Key &Name, std::map<Key, Entry>::iterator Existing,
                                           std::uint32_t Attributes,
                                           std::span<const std::uint8_t> Data) {
  std::uint32_t Stored = Attributes & ~EFI_VARIABLE_APPEND_WRITE;
  // Data holds the authentication data as well as the new value, so it may be up to twice the
  // variable limit; the value alone is held to the limit in Store.
  if (!IsWritable(Attributes) ||
      (Existing != Variables.end() && Existing->second.Attributes != Stored) ||
      Data.size() > 2 * Limits.MaximumVariableSize) {
    return EFI_INVALID_PARAMETER;
  }
  std::optional<StoredAuthenticatedVariable> Current;
  if (Existing != Variables.end()) {
    // A null state means that no timestamp is known for the variable: it was put there by the
    // platform, or its record could not be used at load.
    auto State = Authentication.find(Name);
    Current = StoredAuthenticatedVariable{Existing->second.Data,
                                          State == Authentication.end() ? nullptr : &State->second};
  }
  // A key that is not enrolled is given as an empty span. The spans point into the map, so they
  // must not be used after the store or removal below.
  auto DataOf = [this](std::u16string_view KeyName) {
    auto Found = Variables.find(Key{GlobalVariableGuid, std::u16string(KeyName)});
    return Found == Variables.end() ? std::span<const std::uint8_t>{}
                                    : std::span<const std::uint8_t>(Found->second.Data);
  };
  AuthenticatedWriteDecision Decision = DecideAuthenticatedWrite(
      {Name.Name, Name.Guid, Attributes, Data}, Current, {DataOf(u"PK"), DataOf(u"KEK")});
  // Holds the outcome of the latest authenticated write: the reason if it was refused, empty after
  // one that was accepted.
  AuthenticationProblem = Decision.Status == EFI_SUCCESS ? std::string() : Decision.Reason;
  if (Recorder && Recorder->Wants(TraceKind::Note)) {
    Recorder->Record(TraceKind::Note, {{"note", "authenticated-write"},
                                       {"name", Ucs2ToDisplay(Name.Name)},
                                       {"guid", FormatGuid(Name.Guid)},
                                       {"accepted", Decision.Status == EFI_SUCCESS},
                                       {"text", Decision.Reason}});
  }
  // An accepted write may change nothing; it then succeeds without touching the medium or the
  // recorded state.
  if (Decision.Status != EFI_SUCCESS || !Decision.Changes) {
    return Decision.Status;
  }
  bool PlatformKey =
      KindOfAuthenticatedVariable(Name.Name, Name.Guid) == AuthenticatedVariableKind::PlatformKey;
  // Remove needs a real entry, so a decision that deletes presumes an existing variable. For a
  // store, the value comes from the decision and not from Data, which still contains the
  // signature.
  EFI_STATUS Status =
      Decision.Deletes ? Remove(Existing) : StoreAuthenticated(Name, Existing, Stored, Decision);
  if (Status == EFI_SUCCESS && PlatformKey) {
    RefreshSetupMode();
  }
  return Status;
}

// The record goes to the medium before the variable (AuthenticationRecord.h
// says why); a variable that cannot be stored leaves a record whose
// previous state still matches it.
EFI_STATUS VariableStore::StoreAuthenticated(const Key &Name,
                                             std::map<Key, Entry>::iterator Existing,
                                             std::uint32_t Attributes,
                                             const AuthenticatedWriteDecision &Decision) {
  std::optional<std::string> FileName = FileNameOf(Name.Name, Name.Guid);
  // Records exist only for variables that have a file; a volatile one keeps its state in memory
  // alone.
  if (IsNonVolatile(Attributes) && HasMedium() && FileName) {
    AuthenticationRecord Record;
    // The digest covers the whole file content, attributes included, because that is what
    // LoadAuthenticationRecord compares it with.
    Record.Current = {Decision.State,
                      ContentDigestOf(VariableFileContent(Attributes, Decision.Data))};
    // The version about to be replaced goes into the same record. If version B is replacing A and
    // the run stops before B's file is written, the file still matches A's digest, and A's
    // timestamp is the one restored. A new variable has no previous version.
    if (Existing != Variables.end()) {
      auto State = Authentication.find(Name);
      Record.Previous = AuthenticationRecord::Version{
          State == Authentication.end() ? AuthenticationState{} : State->second,
          ContentDigestOf(VariableFileContent(Existing->second.Attributes, Existing->second.Data))};
    }
    // Without a record the variable is not written either; otherwise its new content would reach
    // the medium with no matching timestamp.
    if (!Medium->WriteAuthenticationRecord(*FileName, EncodeAuthenticationRecord(Record))) {
      return EFI_DEVICE_ERROR;
    }
  }
  EFI_STATUS Status = Store(Name, Attributes, Decision.Data, CapacityCheck::Enforce);
  // The state in memory moves on only with the stored value. After a failure the old value and the
  // old timestamp still belong together.
  if (Status == EFI_SUCCESS) {
    Authentication[Name] = Decision.State;
  }
  return Status;
}

// Drops the state in memory and then the record on the medium. Remove calls it for a variable that
// is gone, Put for one the platform overwrites. Without a known state the medium is not touched.
void VariableStore::ForgetAuthentication(const Key &Name) {
  if (Authentication.erase(Name) == 0) {
    return;
  }
  std::optional<std::string> FileName = FileNameOf(Name.Name, Name.Guid);
  if (HasMedium() && FileName) {
    // A record left behind belongs to no variable and is passed over.
    Medium->RemoveAuthenticationRecord(*FileName);
  }
}

// SetupMode follows PK at once; SecureBoot changes only at the next boot.
void VariableStore::RefreshSetupMode() {
  auto Mode = Variables.find(Key{GlobalVariableGuid, u"SetupMode"});
  // SetupMode is updated but not created here; a store whose platform has not set it up stays
  // without it.
  if (Mode == Variables.end()) {
    return;
  }
  auto Pk = Variables.find(Key{GlobalVariableGuid, u"PK"});
  // 0 when a PK with content is stored, 1 when it is missing or empty. The stored attributes are
  // kept, and the write is exempt from the capacity check so that a full storage cannot leave the
  // mode out of step with PK.
  bool Enrolled = Pk != Variables.end() && !Pk->second.Data.empty();
  Store(Mode->first, Mode->second.Attributes, {Enrolled ? UINT8{0} : UINT8{1}},
        CapacityCheck::Exempt);
}

EFI_STATUS VariableStore::QueryVariableInfo(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                                            UINT64 *RemainingVariableStorageSize,
                                            UINT64 *MaximumVariableSize) const {
  Settle();
  // The append bit is a known attribute and passes, as it has no influence on which storage is
  // meant.
  if (MaximumVariableStorageSize == nullptr || RemainingVariableStorageSize == nullptr ||
      MaximumVariableSize == nullptr || !HasValidAccess(Attributes)) {
    return EFI_INVALID_PARAMETER;
  }
  // Valid attributes of a kind this store does not take are told apart from malformed ones by a
  // status of their own.
  if ((Attributes & (UnsupportedAuthentication | EFI_VARIABLE_HARDWARE_ERROR_RECORD)) != 0) {
    return EFI_UNSUPPORTED;
  }
  bool NonVolatile = IsNonVolatile(Attributes);
  std::uint64_t Capacity = NonVolatile ? Limits.NonVolatileStorageSize : Limits.VolatileStorageSize;
  // Use can exceed capacity after loading or an exempt write. The remainder is then reported as 0
  // instead of wrapping: 70000 used of 65536 gives 0.
  std::uint64_t InUse = Used(NonVolatile);
  *MaximumVariableStorageSize = Capacity;
  *RemainingVariableStorageSize = InUse < Capacity ? Capacity - InUse : 0;
  *MaximumVariableSize = Limits.MaximumVariableSize;
  return EFI_SUCCESS;
}

// ---- Host access ---------------------------------------------------------------

std::optional<Variable> VariableStore::Find(std::u16string_view Name, const EFI_GUID &Guid) const {
  // Host access ignores runtime visibility and returns copies, so the result stays valid when the
  // store changes.
  Settle();
  auto Found = Variables.find(Key{Guid, std::u16string(Name)});
  if (Found == Variables.end()) {
    return std::nullopt;
  }
  return Variable{Found->first.Name, Guid, Found->second.Attributes, Found->second.Data};
}

// The platform's own write, which bypasses signatures, runtime rules and the capacity check. It
// may change the attributes of an existing variable, unlike SetVariable. Failures are thrown, so a
// caller cannot miss them.
void VariableStore::Put(Variable Value) {
  Settle();
  std::string What = Ucs2ToDisplay(Value.Name) + "-" + FormatGuid(Value.Guid);
  // Append is refused because a Put states the whole value; storing the bit would also make the
  // file invalid at the next load.
  if (Value.Name.empty() || !HasValidAccess(Value.Attributes) ||
      (Value.Attributes & EFI_VARIABLE_APPEND_WRITE) != 0) {
    throw std::runtime_error("variable " + What + ": invalid name or attributes " +
                             Hex(Value.Attributes));
  }
  Key Name{Value.Guid, Value.Name};
  auto Existing = Variables.find(Name);
  if (Existing != Variables.end() &&
      IsNonVolatile(Existing->second.Attributes) != IsNonVolatile(Value.Attributes)) {
    // A change between volatile and non-volatile must also drop the file.
    if (Remove(Existing) != EFI_SUCCESS) {
      throw std::runtime_error("variable " + What + ": cannot remove the old file");
    }
  }
  // The platform's own write replaces a file that could not be loaded.
  Unloaded.erase(Name);
  // Looked up again because the removal above may have invalidated the iterator.
  Existing = Variables.find(Name);
  // Compared before storing, so that putting the same value again keeps its timestamp, in line
  // with Store, which treats such a write as no change.
  if (Existing != Variables.end() &&
      (Existing->second.Attributes != Value.Attributes || Existing->second.Data != Value.Data)) {
    // What the platform enrolls has no timestamp: the next signed update
    // of it may carry any.
    ForgetAuthentication(Name);
  }
  // Exempt lifts the capacity check alone: the size limit for one variable, the file name rule and
  // the refusal of left-out names still apply and end in the exception below.
  EFI_STATUS Status = Store(Name, Value.Attributes, std::move(Value.Data), CapacityCheck::Exempt);
  if (Status != EFI_SUCCESS) {
    char Text[32];
    std::snprintf(Text, sizeof(Text), "0x%llX", static_cast<unsigned long long>(Status));
    throw std::runtime_error("variable " + What + ": cannot be stored (status " + Text + ")");
  }
}

// Deletes whatever the attributes, time-based variables included, without a signature. False means
// there was nothing to delete; a medium that refuses is an exception, so the two cannot be
// confused.
bool VariableStore::Erase(std::u16string_view Name, const EFI_GUID &Guid) {
  auto Found = Variables.find(Key{Guid, std::u16string(Name)});
  if (Found == Variables.end()) {
    return false;
  }
  if (Remove(Found) != EFI_SUCCESS) {
    throw std::runtime_error("variable " + Ucs2ToDisplay(Name) + "-" + FormatGuid(Guid) +
                             ": cannot remove its file");
  }
  return true;
}

// Decides which non-volatile variables stay when the loaded store exceeds its size: those in
// Always unconditionally, then those in First, then the rest by file name, for as long as they
// fit. Files are not touched, and the variables left out are returned and added to Problems.
std::vector<StoreProblem>
VariableStore::LeaveOutBeyondCapacity(const std::vector<VariableKey> &Always,
                                      const std::vector<VariableKey> &First) {
  std::vector<StoreProblem> Out;
  if (!HoldsMoreThanItsSize()) {
    return Out;
  }
  // Names already placed, so that a variable listed twice, or in both lists, is counted once.
  std::set<Key> Decided;
  std::uint64_t Fitted = 0;
  // Gives the end iterator for a name that is not stored, is volatile or has been placed already,
  // so the loops below can pass over it with one test.
  auto NonVolatileEntry = [&](const VariableKey &Name) {
    auto Found = Variables.find(Key{Name.Guid, Name.Name});
    return Found != Variables.end() && IsNonVolatile(Found->second.Attributes) &&
                   !Decided.contains(Found->first)
               ? Found
               : Variables.end();
  };
  for (const VariableKey &Name : Always) {
    if (auto Found = NonVolatileEntry(Name); Found != Variables.end()) {
      Decided.insert(Found->first);
      // No comparison with the limit here: these may exceed the storage on their own, and then
      // none of the candidates fits.
      Fitted += CostOf(Found->first, Found->second.Data.size());
    }
  }
  // The rest in the order they are kept while they fit.
  std::vector<Key> Candidates;
  for (const VariableKey &Name : First) {
    if (auto Found = NonVolatileEntry(Name); Found != Variables.end()) {
      Decided.insert(Found->first);
      Candidates.push_back(Found->first);
    }
  }
  std::vector<std::pair<std::string, Key>> Others;
  for (const auto &[Name, Value] : Variables) {
    if (IsNonVolatile(Value.Attributes) && !Decided.contains(Name)) {
      // Sorting by file name makes the choice repeatable and independent of the map's byte order
      // of GUIDs.
      Others.emplace_back(FileNameOf(Name.Name, Name.Guid).value_or(""), Name);
    }
  }
  std::sort(Others.begin(), Others.end(),
            [](const auto &A, const auto &B) { return A.first < B.first; });
  for (auto &Other : Others) {
    Candidates.push_back(std::move(Other.second));
  }
  const std::optional<std::filesystem::path> Root = Directory();
  const std::string Reason = "left out: the non-volatile storage is full (" +
                             std::to_string(Limits.NonVolatileStorageSize) + " bytes)";
  for (const Key &Name : Candidates) {
    auto Found = Variables.find(Name);
    std::uint64_t Cost = CostOf(Name, Found->second.Data.size());
    // A variable that does not fit does not end the search; smaller ones after it may still get
    // in. With 1000 bytes and 700 taken, a cost of 400 is left out, and a following 200 is kept
    // for 900.
    if (Fitted + Cost <= Limits.NonVolatileStorageSize) {
      Fitted += Cost;
      continue;
    }
    std::string FileName = FileNameOf(Name.Name, Name.Guid).value_or("");
    // The entry leaves the map and the totals, not the medium, so Remove is deliberately not used.
    // LeftOut makes Store refuse the name from here on, which keeps the file from being
    // overwritten. Name refers to Candidates and survives the erase.
    Account(Name, Found->second.Attributes, Found->second.Data.size(), false);
    Variables.erase(Found);
    LeftOut.insert(Name);
    Out.push_back({Root ? *Root / FileName : std::filesystem::path(FileName), Reason});
  }
  Problems.insert(Problems.end(), Out.begin(), Out.end());
  return Out;
}

// The reason recorded at load for a file that names this variable. Once Put has written the
// variable, the entry is gone and there is no reason any more.
std::optional<std::string> VariableStore::WhyNotLoaded(std::u16string_view Name,
                                                       const EFI_GUID &Guid) const {
  auto Found = Unloaded.find(Key{Guid, std::u16string(Name)});
  if (Found == Unloaded.end()) {
    return std::nullopt;
  }
  return Found->second;
}

bool VariableStore::HasMark(std::string_view Name) const {
  Settle();
  // With a medium, its answer alone counts; the set in memory serves a store without one.
  return Medium ? Medium->HasMark(Name) : Marks.count(std::string(Name)) != 0;
}

void VariableStore::SetMark(std::string_view Name) {
  Settle();
  // The mark is entered in memory before the medium is tried, but with a medium HasMark does not
  // consult that set, so a failed write does not make the mark appear set.
  Marks.insert(std::string(Name));
  if (Medium && !Medium->SetMark(Name)) {
    throw std::runtime_error(Medium->Describe() + ": cannot write the mark " + std::string(Name));
  }
}

// None both for a variable that does not exist and for one without a known timestamp, so it cannot
// serve as a test for existence.
std::optional<AuthenticationState> VariableStore::AuthenticationOf(std::u16string_view Name,
                                                                   const EFI_GUID &Guid) const {
  auto Found = Authentication.find(Key{Guid, std::u16string(Name)});
  if (Found == Authentication.end()) {
    return std::nullopt;
  }
  return Found->second;
}

// A snapshot in key order, volatile variables included and whatever their runtime access.
// Variables that were left out or not loaded are not in the map and so do not appear.
std::vector<Variable> VariableStore::List() const {
  Settle();
  std::vector<Variable> All;
  for (const auto &[Name, Value] : Variables) {
    All.push_back(Variable{Name.Name, Name.Guid, Value.Attributes, Value.Data});
  }
  return All;
}

} // namespace hostdxe

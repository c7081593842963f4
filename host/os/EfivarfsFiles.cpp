// SPDX-License-Identifier: MIT
#include "host/os/EfivarfsFiles.h"

#include <linux/fs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/core/variables/VariableFile.h"

namespace hostdxe::os {

namespace {

constexpr EFI_GUID GlobalGuid = EFI_GLOBAL_VARIABLE;
// The attribute bits efivarfs passes on; a write with any other is refused.
constexpr std::uint32_t PassedAttributes = 0x7F;
// A GUID in text form has 32 hexadecimal digits and 4 hyphens.
constexpr std::size_t GuidTextLength = 36;

// The global variables efivarfs knows an OS may remove ("Boot" and "Driver"
// stand for every name that starts so).
constexpr std::u16string_view RemovablePrefixes[] = {u"Boot", u"Driver"};
// These match only as whole names, which is why "ConInDev" stands beside "ConIn".
constexpr std::u16string_view RemovableNames[] = {
    u"ConIn",     u"ConInDev", u"ConOut",        u"ConOutDev",    u"ErrOut",
    u"ErrOutDev", u"Lang",     u"OsIndications", u"PlatformLang", u"Timeout"};

std::string StatusText(EFI_STATUS Status) {
  char Text[32];
  std::snprintf(Text, sizeof(Text), "status 0x%llX", static_cast<unsigned long long>(Status));
  return Text;
}

} // namespace

// The result is positive; the file operations negate it when they return it. A status without a
// case of its own becomes EINVAL.
int ErrnoOf(EFI_STATUS Status) {
  switch (Status) {
  case EFI_SUCCESS:
    return 0;
  case EFI_INVALID_PARAMETER:
    return EINVAL;
  case EFI_OUT_OF_RESOURCES:
    return ENOSPC;
  case EFI_DEVICE_ERROR:
  case EFI_NOT_READY:
    return EIO;
  case EFI_WRITE_PROTECTED:
    return EROFS;
  case EFI_SECURITY_VIOLATION:
    return EACCES;
  case EFI_NOT_FOUND:
    return ENOENT;
  case EFI_ABORTED:
    return EINTR;
  default:
    return EINVAL;
  }
}

bool IsRemovableVariable(std::u16string_view Name, const EFI_GUID &Guid) {
  // The lists apply to the global vendor only. There, "Boot0001" and "BootOrder" pass by prefix,
  // while "PK" matches neither list and so is immutable by default.
  if (Guid != GlobalGuid) {
    return true;
  }
  return std::any_of(std::begin(RemovablePrefixes), std::end(RemovablePrefixes),
                     [Name](std::u16string_view Prefix) { return Name.starts_with(Prefix); }) ||
         std::find(std::begin(RemovableNames), std::end(RemovableNames), Name) !=
             std::end(RemovableNames);
}

EfivarfsFiles::EfivarfsFiles(VariableStore &Store) : Variables(Store) {
  // This comes before any file is listed or read, because at runtime UEFI hides the variables that
  // lack runtime access.
  Variables.EnterRuntime();
}

// efivarfs takes the GUID of a new file's name in either case; the store
// names its files in lower case, and so does the listing.
std::optional<EfivarfsFiles::Name> EfivarfsFiles::Parse(const std::string &FileName) {
  std::string Lowered = FileName;
  // Only the last 36 characters are lowered, as variable names are case-sensitive. A name too
  // short to hold more than a GUID is left as it is for the parser to judge.
  if (Lowered.size() > GuidTextLength) {
    std::transform(
        Lowered.end() - GuidTextLength, Lowered.end(), Lowered.end() - GuidTextLength,
        [](unsigned char Character) { return static_cast<char>(std::tolower(Character)); });
  }
  Name Parsed;
  // The parsed name must also format back to the same text. This leaves one spelling per variable,
  // on which Pending and ImmutableFlags rely as their key.
  if (!ParseVariableFileName(Lowered, Parsed.Guid, Parsed.Variable).empty() ||
      VariableFileName(Parsed.Variable, Parsed.Guid) != Lowered) {
    return std::nullopt;
  }
  Parsed.File = std::move(Lowered);
  return Parsed;
}

std::optional<UINTN> EfivarfsFiles::DataSizeOf(const Name &Variable) const {
  // With a size of 0 and no buffer, GetVariable answers EFI_BUFFER_TOO_SMALL and puts the needed
  // size in Size, so no data is copied.
  UINTN Size = 0;
  EFI_STATUS Status =
      Variables.GetVariable(Variable.Variable.c_str(), &Variable.Guid, nullptr, &Size, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL || Status == EFI_SUCCESS) {
    return Size;
  }
  return std::nullopt;
}

bool EfivarfsFiles::IsImmutable(const std::string &FileName, const Name &Variable) const {
  // A flag set on this mount wins over the default for the name. FileName must be the form Parse
  // stores in File, or the lookup misses the entry.
  auto Flag = ImmutableFlags.find(FileName);
  return Flag != ImmutableFlags.end() ? Flag->second
                                      : !IsRemovableVariable(Variable.Variable, Variable.Guid);
}

void EfivarfsFiles::Refuse(const std::string &FileName, int Errno, const std::string &Why) const {
  if (Refused) {
    Refused(FileName, Errno, Why);
  }
}

std::vector<std::string> EfivarfsFiles::List() const {
  std::vector<std::string> Files;
  // The buffer carries the previous name in and the next name out; an empty name asks for the
  // first variable.
  std::vector<CHAR16> Buffer(1, 0);
  EFI_GUID Guid{};
  while (true) {
    UINTN Size = Buffer.size() * sizeof(CHAR16);
    EFI_STATUS Status = Variables.GetNextVariableName(&Size, Buffer.data(), &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // Size is in bytes: "Boot0001" with its terminator needs 18, which gives 10 characters here.
      // Resizing keeps the previous name, so the retry goes on from the same variable.
      Buffer.resize(Size / sizeof(CHAR16) + 1, 0);
      continue;
    }
    if (Status != EFI_SUCCESS) {
      break;
    }
    // A variable whose name cannot be turned into a file name is left out.
    if (std::optional<std::string> File = VariableFileName(Buffer.data(), Guid)) {
      Files.push_back(*File);
    }
  }
  // Files not yet written come last, and one that the store already lists is not repeated.
  for (const std::string &File : Pending) {
    if (std::find(Files.begin(), Files.end(), File) == Files.end()) {
      Files.push_back(File);
    }
  }
  return Files;
}

std::optional<std::uint64_t> EfivarfsFiles::SizeOf(const std::string &FileName) const {
  std::optional<Name> Variable = Parse(FileName);
  if (!Variable) {
    return std::nullopt;
  }
  if (std::optional<UINTN> Size = DataSizeOf(*Variable)) {
    return 4 + *Size;
  }
  // A file created but not written has size 0, not 4, since it has no attributes yet.
  if (Pending.contains(Variable->File)) {
    return 0;
  }
  return std::nullopt;
}

int EfivarfsFiles::Read(const std::string &FileName, std::uint64_t Offset, std::size_t Size,
                        std::vector<std::uint8_t> &Into) const {
  Into.clear();
  std::optional<Name> Variable = Parse(FileName);
  if (!Variable) {
    return -ENOENT;
  }
  UINT32 Attributes = 0;
  UINTN DataSize = 0;
  // The first call finds the size and the second fetches the data, placed after the 4 bytes kept
  // for the attributes.
  EFI_STATUS Status = Variables.GetVariable(Variable->Variable.c_str(), &Variable->Guid,
                                            &Attributes, &DataSize, nullptr);
  std::vector<std::uint8_t> Content(4 + DataSize);
  if (Status == EFI_BUFFER_TOO_SMALL || Status == EFI_SUCCESS) {
    Status = Variables.GetVariable(Variable->Variable.c_str(), &Variable->Guid, &Attributes,
                                   &DataSize, Content.data() + 4);
  }
  if (Status != EFI_SUCCESS) {
    // A pending file reads as empty rather than missing.
    return Pending.contains(Variable->File) ? 0 : -ErrnoOf(Status);
  }
  std::memcpy(Content.data(), &Attributes, 4);
  // An offset at or past the end leaves Into empty and returns 0, the usual end of file. With 10
  // bytes of content, offset 8 and size 100 give the last 2.
  if (Offset < Content.size()) {
    std::size_t Count = std::min<std::uint64_t>(Size, Content.size() - Offset);
    Into.assign(Content.begin() + static_cast<std::ptrdiff_t>(Offset),
                Content.begin() + static_cast<std::ptrdiff_t>(Offset + Count));
  }
  return static_cast<int>(Into.size());
}

long EfivarfsFiles::Write(const std::string &FileName, std::span<const std::uint8_t> Bytes) {
  std::optional<Name> Variable = Parse(FileName);
  if (!Variable) {
    Refuse(FileName, EINVAL, "not a variable's file name (Name-GUID)");
    return -EINVAL;
  }
  const std::string &File = Variable->File;
  if (Bytes.size() < 4) {
    Refuse(File, EINVAL, "a write shorter than the 4 attribute bytes");
    return -EINVAL;
  }
  std::uint32_t Attributes;
  std::memcpy(&Attributes, Bytes.data(), 4);
  // Bits 0 to 6 pass; a value with 0x80 set, for example, is refused before the store is called.
  if ((Attributes & ~PassedAttributes) != 0) {
    Refuse(File, EINVAL, "attributes with unknown bits");
    return -EINVAL;
  }
  // A write of exactly 4 bytes passes a data size of 0, which in UEFI deletes the variable unless
  // the append attribute is set. Each call stands alone, so a value split over two writes is not
  // joined.
  EFI_STATUS Status = Variables.SetVariable(Variable->Variable.c_str(), &Variable->Guid, Attributes,
                                            Bytes.size() - 4, Bytes.data() + 4);
  if (Status != EFI_SUCCESS) {
    // The store's own explanation is used only for a time-based authenticated write, and only if
    // it has one; otherwise the status number is reported.
    bool Authenticated = (Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0 &&
                         !Variables.LastAuthenticationProblem().empty();
    Refuse(File, ErrnoOf(Status),
           Authenticated ? Variables.LastAuthenticationProblem() : StatusText(Status));
    return -ErrnoOf(Status);
  }
  // The file now stands or falls with its variable; left in Pending, it would still show as empty
  // after a deletion.
  Pending.erase(File);
  return static_cast<long>(Bytes.size());
}

int EfivarfsFiles::Create(const std::string &FileName) {
  std::optional<Name> Variable = Parse(FileName);
  if (!Variable) {
    Refuse(FileName, EINVAL, "not a variable's file name (Name-GUID)");
    return -EINVAL;
  }
  const std::string &File = Variable->File;
  // Creating a file whose variable exists changes nothing and succeeds. For a new file, dropping
  // any earlier flag restores the default for its name.
  if (!DataSizeOf(*Variable)) {
    Pending.insert(File);
    ImmutableFlags.erase(File);
  }
  return 0;
}

int EfivarfsFiles::Unlink(const std::string &FileName) {
  std::optional<Name> Variable = Parse(FileName);
  if (!Variable) {
    return -ENOENT;
  }
  const std::string &File = Variable->File;
  if (int Error = CheckWritable(FileName); Error != 0) {
    return Error;
  }
  // A file that was never written has no variable to delete, so removing it from Pending is
  // enough. If the variable has appeared meanwhile, the deletion below still runs.
  if (Pending.erase(File) != 0 && !DataSizeOf(*Variable)) {
    return 0;
  }
  EFI_STATUS Status =
      Variables.SetVariable(Variable->Variable.c_str(), &Variable->Guid, 0, 0, nullptr);
  if (Status != EFI_SUCCESS) {
    Refuse(File, ErrnoOf(Status),
           Status == EFI_SECURITY_VIOLATION
               ? "an authenticated variable is deleted only by a signed empty write"
               : StatusText(Status));
    return -ErrnoOf(Status);
  }
  // A variable created later under this name starts again with the default flag.
  ImmutableFlags.erase(File);
  return 0;
}

int EfivarfsFiles::Truncate(const std::string &FileName) {
  if (int Error = CheckWritable(FileName); Error != 0) {
    return Error;
  }
  // CheckWritable looks only at the name and the flag, so the existence of the file is checked
  // here; a pending file counts.
  return SizeOf(FileName) ? 0 : -ENOENT;
}

int EfivarfsFiles::CheckWritable(const std::string &FileName) const {
  std::optional<Name> Variable = Parse(FileName);
  if (!Variable) {
    return -ENOENT;
  }
  if (IsImmutable(Variable->File, *Variable)) {
    Refuse(Variable->File, EPERM, "the file is immutable (chattr -i clears the flag)");
    return -EPERM;
  }
  return 0;
}

int EfivarfsFiles::Flags(const std::string &FileName, std::uint32_t &Into) const {
  std::optional<Name> Variable = Parse(FileName);
  if (!Variable || !SizeOf(FileName)) {
    return -ENOENT;
  }
  Into = IsImmutable(Variable->File, *Variable) ? FS_IMMUTABLE_FL : 0;
  return 0;
}

int EfivarfsFiles::SetFlags(const std::string &FileName, std::uint32_t Flags) {
  std::optional<Name> Variable = Parse(FileName);
  if (!Variable || !SizeOf(FileName)) {
    return -ENOENT;
  }
  // The immutable flag is the only one supported; a request with any other bit fails as a whole
  // and changes nothing.
  if ((Flags & ~static_cast<std::uint32_t>(FS_IMMUTABLE_FL)) != 0) {
    return -EOPNOTSUPP;
  }
  // A cleared flag is stored as false rather than erased, because without an entry IsImmutable
  // would go back to the default for the name and protect the file again.
  ImmutableFlags[Variable->File] = (Flags & FS_IMMUTABLE_FL) != 0;
  return 0;
}

} // namespace hostdxe::os

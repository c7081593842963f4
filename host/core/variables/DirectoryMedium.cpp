// SPDX-License-Identifier: MIT
#include "host/core/variables/DirectoryMedium.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/core/WriteAll.h"
#include "host/core/variables/VariableFile.h"

namespace hostdxe {

namespace {

// A file update goes through "<file name>.<writer's pid>.tmp" in a
// subdirectory of the store's own: no two live writers share a temporary
// name, a leftover names the process that left it, and OS tools that list
// the store's directory never see one (efivar fails to list a directory
// holding a file it cannot parse as Name-GUID, and efibootmgr then sees no
// option at all). Earlier versions kept ".<file name>.<pid>.tmp" beside the
// variables; such leftovers are still recognised.
constexpr std::string_view UpdateDirectoryName = ".hostdxe-updates";
constexpr std::string_view OldTemporaryPrefix = ".";
constexpr std::string_view TemporarySuffix = ".tmp";
constexpr std::size_t MaximumPidDigits = 10;
static_assert(OldTemporaryPrefix.size() + 1 + MaximumPidDigits + TemporarySuffix.size() ==
              TemporaryNameRoom);

class FileDescriptor {
public:
  explicit FileDescriptor(int Value) : Fd(Value) {}
  ~FileDescriptor() {
    if (Fd >= 0) {
      ::close(Fd);
    }
  }
  FileDescriptor(const FileDescriptor &) = delete;
  FileDescriptor &operator=(const FileDescriptor &) = delete;
  int Get() const { return Fd; }
  bool Close() {
    int Value = Fd;
    Fd = -1;
    return ::close(Value) == 0;
  }

private:
  int Fd;
};

std::string TemporaryNameOf(const std::string &FileName) {
  return FileName + "." + std::to_string(::getpid()) + std::string(TemporarySuffix);
}

struct Leftover {
  std::optional<pid_t> Writer; // none for the older form without a pid
};

// Whether FileName is one of the store's temporary files: a variable's file
// name between Prefix and an optional ".<pid>" and the suffix. Other files
// (a user's ".notes.tmp") are not the store's.
std::optional<Leftover> TemporaryFileOf(std::string_view FileName, std::string_view Prefix) {
  if (!FileName.starts_with(Prefix) || !FileName.ends_with(TemporarySuffix) ||
      FileName.size() < Prefix.size() + TemporarySuffix.size()) {
    return std::nullopt;
  }
  std::string_view Inner =
      FileName.substr(Prefix.size(), FileName.size() - Prefix.size() - TemporarySuffix.size());
  EFI_GUID Guid{};
  std::u16string Name;
  auto IsStoreFile = [&](std::string_view Text) {
    return Text.starts_with(MarkPrefix) || ParseVariableFileName(Text, Guid, Name).empty();
  };
  if (IsStoreFile(Inner)) {
    return Leftover{};
  }
  std::size_t Dot = Inner.rfind('.');
  if (Dot == std::string_view::npos || Dot + 1 == Inner.size() ||
      Inner.size() - Dot - 1 > MaximumPidDigits ||
      Inner.find_first_not_of("0123456789", Dot + 1) != std::string_view::npos ||
      !IsStoreFile(Inner.substr(0, Dot))) {
    return std::nullopt;
  }
  std::uint64_t Pid = std::stoull(std::string(Inner.substr(Dot + 1)));
  if (Pid == 0 || Pid > std::numeric_limits<pid_t>::max()) {
    return std::nullopt;
  }
  return Leftover{static_cast<pid_t>(Pid)};
}

bool IsRunning(pid_t Process) {
  return ::kill(Process, 0) == 0 || errno == EPERM;
}

// Reads a whole variable file (attributes and at most MaxDataSize bytes of
// data) without following a symlink; a reason when it cannot be a variable.
std::string ReadVariableFile(const std::filesystem::path &File, std::uint64_t MaxDataSize,
                             std::vector<std::uint8_t> &Content) {
  FileDescriptor Fd(::open(File.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat Status {};
  if (Fd.Get() < 0 || ::fstat(Fd.Get(), &Status) != 0) {
    return std::string("cannot be read: ") + std::strerror(errno);
  }
  auto FileSize = static_cast<std::uint64_t>(Status.st_size);
  if (std::string Reason = CheckVariableFileSize(FileSize, MaxDataSize); !Reason.empty()) {
    return Reason;
  }
  Content.resize(FileSize);
  std::size_t Filled = 0;
  while (Filled < Content.size()) {
    ssize_t Read = ::read(Fd.Get(), Content.data() + Filled, Content.size() - Filled);
    if (Read < 0 && errno == EINTR) {
      continue;
    }
    if (Read <= 0) {
      break;
    }
    Filled += static_cast<std::size_t>(Read);
  }
  if (Filled != Content.size()) {
    return "truncated while reading: " + std::to_string(Filled) + " of " +
           std::to_string(FileSize) + " bytes";
  }
  return {};
}

} // namespace

DirectoryMedium::DirectoryMedium(std::filesystem::path Directory, StoreDurability WriteDurability)
    : Root(std::move(Directory)), Durability(WriteDurability) {
  std::filesystem::create_directories(Root);
}

DirectoryMedium::~DirectoryMedium() {
  Flush();
}

void DirectoryMedium::Load(MediumLoader &Into) {
  std::vector<std::filesystem::directory_entry> Files;
  for (const auto &File : std::filesystem::directory_iterator(Root)) {
    Files.push_back(File);
  }
  // Directory order is arbitrary; a sorted walk makes reports reproducible.
  std::sort(Files.begin(), Files.end(),
            [](const auto &A, const auto &B) { return A.path().filename() < B.path().filename(); });
  for (const auto &File : Files) {
    LoadEntry(File, Into);
  }
  RemoveLeftovers(Into);
}

std::filesystem::path DirectoryMedium::UpdateDirectory() const {
  return Root / UpdateDirectoryName;
}

// Removes what the update directory holds of writers that are gone.
void DirectoryMedium::RemoveLeftovers(MediumLoader &Into) {
  std::error_code Error;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(UpdateDirectory(), Error))) {
    return;
  }
  std::vector<std::filesystem::path> Files;
  for (const auto &File : std::filesystem::directory_iterator(UpdateDirectory(), Error)) {
    Files.push_back(File.path());
  }
  std::sort(Files.begin(), Files.end());
  for (const auto &File : Files) {
    RemoveIfLeftover(File, File.filename().string(), "", Into);
  }
}

bool DirectoryMedium::RemoveIfLeftover(const std::filesystem::path &File, std::string_view FileName,
                                       std::string_view Prefix, MediumLoader &Into) {
  std::optional<Leftover> Update = TemporaryFileOf(FileName, Prefix);
  if (!Update) {
    return false;
  }
  // A writer that is still running owns its file; one that died (or a
  // write of this process that was cut short) left an update that never
  // reached its rename, and the variable it was meant to replace is still
  // intact under its real name.
  if (Update->Writer && *Update->Writer != ::getpid() && IsRunning(*Update->Writer)) {
    return true;
  }
  std::error_code Ignored;
  std::filesystem::remove(File, Ignored);
  Into.Problem(File, "incomplete update left by an interrupted write; removed");
  return true;
}

void DirectoryMedium::LoadEntry(const std::filesystem::directory_entry &File, MediumLoader &Into) {
  const std::string FileName = File.path().filename().string();
  if (FileName.starts_with(MarkPrefix) || FileName == UpdateDirectoryName ||
      RemoveIfLeftover(File.path(), FileName, OldTemporaryPrefix, Into)) {
    return;
  }
  std::error_code Error;
  if (!File.is_regular_file(Error) || File.is_symlink(Error)) {
    Into.Problem(File.path(), "not a regular file");
    return;
  }
  Into.Record(File.path(), [&File](std::uint64_t MaxData, std::vector<std::uint8_t> &Content) {
    return ReadVariableFile(File.path(), MaxData, Content);
  });
}

bool DirectoryMedium::Write(const std::string &FileName, std::span<const std::uint8_t> Content) {
  std::filesystem::path Final = Root / FileName;
  std::filesystem::path Temporary = UpdateDirectory() / TemporaryNameOf(FileName);
  // Earlier removals are durable before this change can be.
  Flush();
  if (!MakeUpdateDirectory()) {
    return Fail("cannot make the update directory " + std::string(UpdateDirectoryName), "");
  }
  FileDescriptor Fd(
      ::open(Temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (Fd.Get() < 0) {
    return Fail("cannot create the update of", FileName);
  }
  std::size_t Half = Content.size() / 2;
  bool Written = WriteAll(Fd.Get(), Content.data(), Half);
  if (Written && PhaseHook) {
    PhaseHook(StoreWritePhase::TemporaryPartlyWritten);
  }
  Written = Written && WriteAll(Fd.Get(), Content.data() + Half, Content.size() - Half);
  if (Written && Durability == StoreDurability::Sync) {
    Written = ::fsync(Fd.Get()) == 0;
  }
  Written = Fd.Close() && Written;
  if (!Written) {
    Fail("cannot write the update of", FileName);
    ::unlink(Temporary.c_str());
    return false;
  }
  if (PhaseHook) {
    PhaseHook(StoreWritePhase::TemporaryWritten);
  }
  if (::rename(Temporary.c_str(), Final.c_str()) != 0) {
    Fail("cannot put the update in place of", FileName);
    ::unlink(Temporary.c_str());
    return false;
  }
  SyncDirectory();
  if (PhaseHook) {
    PhaseHook(StoreWritePhase::Renamed);
  }
  return true;
}

bool DirectoryMedium::Fail(const std::string &What, const std::string &FileName) {
  Failure = What + (FileName.empty() ? "" : " " + FileName) + ": " + std::strerror(errno);
  return false;
}

bool DirectoryMedium::MakeUpdateDirectory() const {
  if (::mkdir(UpdateDirectory().c_str(), 0755) == 0) {
    return true;
  }
  // Only a directory of its own, never a symlink somewhere else.
  struct stat Status {};
  if (errno != EEXIST || ::lstat(UpdateDirectory().c_str(), &Status) != 0) {
    return false;
  }
  errno = ENOTDIR;
  return S_ISDIR(Status.st_mode);
}

bool DirectoryMedium::Remove(const std::string &FileName) {
  std::filesystem::path Final = Root / FileName;
  if (::unlink(Final.c_str()) != 0 && errno != ENOENT) {
    return Fail("cannot remove", FileName);
  }
  Unsynced.push_back(FileName);
  return true;
}

void DirectoryMedium::Flush() {
  if (Records) {
    Records->Flush();
  }
  if (!Unsynced.empty()) {
    SyncDirectory();
  }
}

void DirectoryMedium::SyncDirectory() {
  Unsynced.clear();
  ++Syncs;
  if (Durability != StoreDurability::Sync) {
    return;
  }
  FileDescriptor Fd(::open(Root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (Fd.Get() >= 0) {
    ::fsync(Fd.Get());
  }
}

DirectoryMedium *DirectoryMedium::AuthenticationRecords(bool Create) {
  if (!Records) {
    std::filesystem::path Folder = Root / AuthenticationRecordFolder;
    std::error_code Error;
    std::filesystem::file_status Status = std::filesystem::symlink_status(Folder, Error);
    if (!std::filesystem::exists(Status) && Create) {
      std::filesystem::create_directory(Folder, Error);
      Status = std::filesystem::symlink_status(Folder, Error);
      SyncDirectory();
    }
    if (!std::filesystem::is_directory(Status)) {
      return nullptr;
    }
    Records = std::make_unique<DirectoryMedium>(Folder, Durability);
  }
  return Records.get();
}

void DirectoryMedium::LoadAuthenticationRecords(MediumLoader &Into) {
  if (DirectoryMedium *Folder = AuthenticationRecords(false)) {
    Folder->Load(Into);
  }
}

bool DirectoryMedium::WriteAuthenticationRecord(const std::string &FileName,
                                                std::span<const std::uint8_t> Content) {
  DirectoryMedium *Folder = AuthenticationRecords(true);
  return Folder != nullptr && Folder->Write(FileName, Content);
}

bool DirectoryMedium::RemoveAuthenticationRecord(const std::string &FileName) {
  DirectoryMedium *Folder = AuthenticationRecords(false);
  return Folder == nullptr || Folder->Remove(FileName);
}

bool DirectoryMedium::HasMark(std::string_view Name) const {
  std::error_code Error;
  return std::filesystem::exists(Root / (std::string(MarkPrefix) + std::string(Name)), Error);
}

bool DirectoryMedium::SetMark(std::string_view Name) {
  return Write(std::string(MarkPrefix) + std::string(Name), VariableFileContent(0, {}));
}

} // namespace hostdxe

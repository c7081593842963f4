// SPDX-License-Identifier: MIT
#define FUSE_USE_VERSION 35
#include "host/os/EfivarfsMount.h"

#include <fuse.h>
#include <linux/fs.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace hostdxe::os {

namespace {

// Above the largest write the store takes (a variable's data and an
// authentication descriptor), so that no such write is ever split.
constexpr unsigned MaximumWrite = 1U << 20;

// Works only inside a FUSE callback: private_data is the Files pointer the constructor gives
// fuse_new, and Init hands it back unchanged.
EfivarfsFiles &FilesOf() {
  return *static_cast<EfivarfsFiles *>(fuse_get_context()->private_data);
}

// The file a path names; empty for the root and for anything deeper.
std::string FileOf(const char *Path) {
  // "/Name" gives "Name"; "/Name/More" still holds a slash once the first is dropped, so it gives
  // an empty string, which callers treat as no such file.
  std::string Name = Path[0] == '/' ? Path + 1 : Path;
  return Name.find('/') == std::string::npos ? Name : std::string();
}

void *Init(struct fuse_conn_info *Connection, struct fuse_config *Config) {
  // With direct_io and zero timeouts the kernel keeps no contents, attributes or names, so each
  // request is answered from the store as it is now.
  Config->direct_io = 1;
  Config->kernel_cache = 0;
  Config->attr_timeout = 0;
  Config->entry_timeout = 0;
  Config->negative_timeout = 0;
  // Without this, libfuse turns the removal of a file still open into a rename to a hidden name,
  // which Rename refuses.
  Config->hard_remove = 1;
  Connection->max_write = MaximumWrite;
  // A write-back cache could merge or delay writes, while each write here has to arrive as the
  // caller made it.
  Connection->want &= ~FUSE_CAP_WRITEBACK_CACHE;
  // libfuse replaces private_data with what init returns, so returning anything else would break
  // FilesOf.
  return fuse_get_context()->private_data;
}

int GetAttr(const char *Path, struct stat *Status, struct fuse_file_info *) {
  std::memset(Status, 0, sizeof(*Status));
  Status->st_uid = ::getuid();
  Status->st_gid = ::getgid();
  if (std::strcmp(Path, "/") == 0) {
    Status->st_mode = S_IFDIR | 0755;
    Status->st_nlink = 2;
    return 0;
  }
  std::string File = FileOf(Path);
  std::optional<std::uint64_t> Size = File.empty() ? std::nullopt : FilesOf().SizeOf(File);
  if (!Size) {
    return -ENOENT;
  }
  Status->st_mode = S_IFREG | 0644;
  Status->st_nlink = 1;
  Status->st_size = static_cast<off_t>(*Size);
  return 0;
}

int ReadDirectory(const char *Path, void *Buffer, fuse_fill_dir_t Fill, off_t,
                  struct fuse_file_info *, enum fuse_readdir_flags) {
  if (std::strcmp(Path, "/") != 0) {
    return -ENOTDIR;
  }
  // An offset of 0 tells libfuse to gather the whole listing in one call, which is why the offset
  // parameter goes unused.
  Fill(Buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  Fill(Buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  for (const std::string &File : FilesOf().List()) {
    Fill(Buffer, File.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  }
  return 0;
}

// O_RDONLY with O_TRUNC counts as writing too, since it would change the file.
bool OpensForWriting(const struct fuse_file_info *Info) {
  return (Info->flags & O_ACCMODE) != O_RDONLY || (Info->flags & O_TRUNC) != 0;
}

int Open(const char *Path, struct fuse_file_info *Info) {
  std::string File = FileOf(Path);
  if (File.empty() || !FilesOf().SizeOf(File)) {
    return -ENOENT;
  }
  if (OpensForWriting(Info)) {
    // Asked here so that a tool learns of the refusal from open, before it sends data.
    if (int Error = FilesOf().CheckWritable(File); Error != 0) {
      return Error;
    }
  }
  Info->direct_io = 1;
  return 0;
}

int Create(const char *Path, mode_t, struct fuse_file_info *Info) {
  std::string File = FileOf(Path);
  if (File.empty()) {
    return -EPERM;
  }
  if (int Error = FilesOf().Create(File); Error != 0) {
    return Error;
  }
  Info->direct_io = 1;
  return 0;
}

int Read(const char *Path, char *Buffer, size_t Size, off_t Offset, struct fuse_file_info *) {
  std::vector<std::uint8_t> Bytes;
  int Result = FilesOf().Read(FileOf(Path), static_cast<std::uint64_t>(Offset), Size, Bytes);
  // Zero is the end of the file and a negative result an errno; neither has bytes to copy. The
  // copy takes its length from Bytes, which must not exceed Size.
  if (Result > 0) {
    std::memcpy(Buffer, Bytes.data(), Bytes.size());
  }
  return Result;
}

// efivarfs takes every write as a whole SetVariable, wherever the file
// position is.
int Write(const char *Path, const char *Buffer, size_t Size, off_t, struct fuse_file_info *) {
  long Result =
      FilesOf().Write(FileOf(Path), {reinterpret_cast<const std::uint8_t *>(Buffer), Size});
  // A count of bytes or a negative errno. The narrowing keeps the value, as Size is at most
  // MaximumWrite (1048576).
  return static_cast<int>(Result);
}

int Unlink(const char *Path) {
  return FilesOf().Unlink(FileOf(Path));
}

// The requested length is not passed on, so a truncate to 0 and one to 100 get the same answer.
int Truncate(const char *Path, off_t, struct fuse_file_info *) {
  return FilesOf().Truncate(FileOf(Path));
}

// Only the immutable flag, read and changed as chattr and lsattr do, in
// the plain or the extended form.
int Ioctl(const char *Path, unsigned int Command, void *, struct fuse_file_info *, unsigned int,
          void *Data) {
  std::string File = FileOf(Path);
  std::uint32_t Flags = 0;
  switch (Command) {
  case FS_IOC_GETFLAGS:
    if (int Error = FilesOf().Flags(File, Flags); Error != 0) {
      return Error;
    }
    std::memcpy(Data, &Flags, sizeof(Flags));
    return 0;
  case FS_IOC_SETFLAGS:
    std::memcpy(&Flags, Data, sizeof(Flags));
    return FilesOf().SetFlags(File, Flags);
  case FS_IOC_FSGETXATTR: {
    // The kernel reads the extended form before it changes the flags.
    if (int Error = FilesOf().Flags(File, Flags); Error != 0) {
      return Error;
    }
    struct fsxattr Extended {};
    // The two forms use different bits for the same flag: 0x10 in Flags becomes 0x8 in fsx_xflags.
    // Other flags are dropped.
    Extended.fsx_xflags = (Flags & FS_IMMUTABLE_FL) != 0 ? FS_XFLAG_IMMUTABLE : 0;
    std::memcpy(Data, &Extended, sizeof(Extended));
    return 0;
  }
  default:
    return -ENOTTY;
  }
}

int NotPermitted() {
  return -EPERM;
}
int MakeDirectory(const char *, mode_t) {
  return NotPermitted();
}
int RemoveDirectory(const char *) {
  return NotPermitted();
}
int Rename(const char *, const char *, unsigned int) {
  return NotPermitted();
}
int Link(const char *, const char *) {
  return NotPermitted();
}
// Modes, owners and times of efivarfs files are the mount's; changing them
// is accepted and changes nothing.
int ChangeMode(const char *Path, mode_t, struct fuse_file_info *) {
  return FilesOf().SizeOf(FileOf(Path)) ? 0 : -ENOENT;
}
int ChangeOwner(const char *Path, uid_t, gid_t, struct fuse_file_info *) {
  return FilesOf().SizeOf(FileOf(Path)) ? 0 : -ENOENT;
}
int SetTimes(const char *Path, const struct timespec[2], struct fuse_file_info *) {
  // The condition groups as (root or existing file) ? 0 : -ENOENT, so the root directory is
  // accepted here.
  return std::strcmp(Path, "/") == 0 || FilesOf().SizeOf(FileOf(Path)) ? 0 : -ENOENT;
}

struct fuse_operations Operations() {
  // Value-initialised, so an operation not set below stays null and libfuse treats it as not
  // implemented.
  struct fuse_operations Table {};
  Table.init = Init;
  Table.getattr = GetAttr;
  Table.readdir = ReadDirectory;
  Table.open = Open;
  Table.create = Create;
  Table.read = Read;
  Table.write = Write;
  Table.unlink = Unlink;
  Table.truncate = Truncate;
  Table.ioctl = Ioctl;
  Table.mkdir = MakeDirectory;
  Table.rmdir = RemoveDirectory;
  Table.rename = Rename;
  Table.link = Link;
  Table.symlink = Link;
  Table.chmod = ChangeMode;
  Table.chown = ChangeOwner;
  Table.utimens = SetTimes;
  return Table;
}

} // namespace

void RequireFuse() {
  // Opening for reading and writing tests both that the device exists and that this user may use
  // it; the descriptor is not kept.
  int Fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (Fd < 0) {
    throw MountUnavailable(std::string("FUSE is not available: /dev/fuse: ") +
                           std::strerror(errno));
  }
  ::close(Fd);
}

EfivarfsMount::EfivarfsMount(EfivarfsFiles &Files, const std::filesystem::path &MountPoint) {
  RequireFuse();
  std::vector<std::string> Words = {"hostdxe", "-o", "fsname=efivarfs,subtype=efivarfs"};
  std::vector<char *> Arguments;
  for (std::string &Word : Words) {
    // These pointers refer to the strings in Words, which must stay unchanged until libfuse has
    // parsed them.
    Arguments.push_back(Word.data());
  }
  struct fuse_args Args = FUSE_ARGS_INIT(static_cast<int>(Arguments.size()), Arguments.data());
  struct fuse_operations Table = Operations();
  Fuse = fuse_new(&Args, &Table, sizeof(Table), &Files);
  fuse_opt_free_args(&Args);
  if (Fuse == nullptr) {
    throw MountUnavailable("FUSE could not be set up (libfuse refused its options)");
  }
  if (fuse_mount(Fuse, MountPoint.c_str()) != 0) {
    // The destructor does not run when a constructor throws, so the handle has to be released
    // here.
    fuse_destroy(Fuse);
    Fuse = nullptr;
    throw MountUnavailable("the FUSE mount on " + MountPoint.string() +
                           " was refused (libfuse says why above)");
  }
  Mounted = true;
}

EfivarfsMount::~EfivarfsMount() {
  if (Mounted) {
    // Unmounting comes first because it still needs the handle that fuse_destroy frees.
    fuse_unmount(Fuse);
  }
  if (Fuse != nullptr) {
    fuse_destroy(Fuse);
  }
}

int EfivarfsMount::Serve(Interrupt OnInterrupt) {
  struct fuse_session *Session = fuse_get_session(Fuse);
  if (fuse_set_signal_handlers(Session) != 0) {
    return -1;
  }
  if (OnInterrupt == Interrupt::Ignored) {
    // Replaces the exit handler libfuse sets for SIGINT; SIGTERM and SIGHUP still end the loop.
    // SIGINT stays ignored after Serve returns.
    std::signal(SIGINT, SIG_IGN);
  }
  int Result = fuse_loop(Fuse);
  fuse_remove_signal_handlers(Session);
  // fuse_loop gives a positive signal number when a signal ended it: 15 for SIGTERM becomes 0, and
  // only a negative errno becomes -1.
  return Result < 0 ? -1 : 0;
}

} // namespace hostdxe::os

// SPDX-License-Identifier: MIT
#include "host/core/InputFile.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hostdxe {

namespace {

// Opens files by path, refuses those of the wrong kind, and reads them whole or in part through a
// descriptor that InputFile owns. Open checks the open descriptor and records its size and kind;
// ReadAll and ReadAt then read at explicit offsets, so neither depends on a shared file position.
// ReadAll tests its limit twice, against the recorded size and against the bytes that really
// arrive. File errors are thrown as InputFileError, with reasons the helpers here put into words.
std::string KindOf(mode_t Mode) {
  if (S_ISDIR(Mode)) {
    return "a directory";
  }
  if (S_ISFIFO(Mode)) {
    return "a FIFO";
  }
  if (S_ISSOCK(Mode)) {
    return "a socket";
  }
  if (S_ISCHR(Mode)) {
    return "a character device";
  }
  return "a block device";
}

// 1 MiB, 64 KiB, or the bytes when the bound is no whole number of either.
std::string SizeText(std::uint64_t Bytes) {
  // Units are tried from the largest down: 1572864 is no whole number of MiB, so it prints as
  // "1536 KiB".
  if (Bytes >= (1u << 30) && Bytes % (1u << 30) == 0) {
    return std::to_string(Bytes >> 30) + " GiB";
  }
  if (Bytes >= (1u << 20) && Bytes % (1u << 20) == 0) {
    return std::to_string(Bytes >> 20) + " MiB";
  }
  if (Bytes >= (1u << 10) && Bytes % (1u << 10) == 0) {
    return std::to_string(Bytes >> 10) + " KiB";
  }
  return std::to_string(Bytes) + " bytes";
}

// AtLeast is for a read stopped early, when the true size is unknown: "more than 1048576 bytes; a
// key file has at most 1 MiB".
std::string TooLarge(std::uint64_t Size, SizeLimit Limit, bool AtLeast) {
  return (AtLeast ? "more than " : "") + std::to_string(Size) + " bytes; " +
         std::string(Limit.What) + " has at most " + SizeText(Limit.Bytes);
}

} // namespace

InputFile InputFile::Open(const std::filesystem::path &File, FileKinds Allowed,
                          Links LastComponent) {
  // O_NONBLOCK so that opening a FIFO does not wait for a writer.
  const int Flags =
      O_RDONLY | O_CLOEXEC | O_NONBLOCK | (LastComponent == Links::Refuse ? O_NOFOLLOW : 0);
  const int Fd = ::open(File.c_str(), Flags);
  if (Fd < 0) {
    // Saved at once, since building a message may change errno.
    const int Error = errno;
    if (Error == ENOENT) {
      throw InputFileError(File, "no such file");
    }
    if (Error == ELOOP && LastComponent == Links::Refuse) {
      throw InputFileError(File, "a symbolic link; this file is written in place, so name the "
                                 "file itself");
    }
    throw InputFileError(File, std::string("cannot be opened: ") + std::strerror(Error));
  }
  // Owns the descriptor from here on, so each throw below closes it.
  InputFile Opened(File, Fd, 0, false);
  struct stat Status {};
  // Asking the descriptor, not the path, describes the file that will be read even if the path is
  // replaced meanwhile.
  if (::fstat(Fd, &Status) != 0) {
    throw InputFileError(File, std::string("cannot be read: ") + std::strerror(errno));
  }
  Opened.BlockDevice = S_ISBLK(Status.st_mode) && Allowed == FileKinds::RegularOrBlockDevice;
  if (!S_ISREG(Status.st_mode) && !Opened.BlockDevice) {
    throw InputFileError(File, KindOf(Status.st_mode) + ", not a regular file");
  }
  Opened.Bytes = static_cast<std::uint64_t>(Status.st_size);
  // Linux gives st_size as 0 for a block device, so the size comes from the device itself.
  if (Opened.BlockDevice && ::ioctl(Fd, BLKGETSIZE64, &Opened.Bytes) != 0) {
    throw InputFileError(File, std::string("cannot read the block device's size: ") +
                                   std::strerror(errno));
  }
  ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) & ~O_NONBLOCK);
  return Opened;
}

InputFile::~InputFile() {
  if (Fd >= 0) {
    ::close(Fd);
  }
}

// Other is left with -1, so only one destructor closes the descriptor.
InputFile::InputFile(InputFile &&Other) noexcept
    : File(std::move(Other.File)), Fd(std::exchange(Other.Fd, -1)), Bytes(Other.Bytes),
      BlockDevice(Other.BlockDevice) {}

InputFile &InputFile::operator=(InputFile &&Other) noexcept {
  // Without this test a self-move would close the descriptor and lose it.
  if (this != &Other) {
    if (Fd >= 0) {
      ::close(Fd);
    }
    File = std::move(Other.File);
    Fd = std::exchange(Other.Fd, -1);
    Bytes = Other.Bytes;
    BlockDevice = Other.BlockDevice;
  }
  return *this;
}

void InputFile::CheckSize(SizeLimit Limit) const {
  if (Bytes > Limit.Bytes) {
    throw InputFileError(File, TooLarge(Bytes, Limit, false));
  }
}

std::vector<std::uint8_t> InputFile::ReadAll(SizeLimit Limit) const {
  CheckSize(Limit);
  // Read to the end rather than to the size fstat gave: a file may grow
  // while it is read, and some (in /proc) say 0. One byte past the bound
  // is enough to know it is too large.
  std::vector<std::uint8_t> Out(static_cast<std::size_t>(Bytes) + 1);
  std::size_t Filled = 0;
  for (;;) {
    // A full buffer means more may follow. With a limit of 65536 and a recorded size of 0, the
    // buffer grows 1, 4096, 8192 and so on to 65536, then 65537; filling that last byte proves the
    // file too large.
    if (Filled == Out.size()) {
      if (Out.size() > Limit.Bytes) {
        throw InputFileError(File, TooLarge(Limit.Bytes, Limit, true));
      }
      Out.resize(static_cast<std::size_t>(
          std::min<std::uint64_t>(Limit.Bytes + 1, std::max<std::uint64_t>(2 * Out.size(), 4096))));
    }
    const ssize_t Read =
        ::pread(Fd, Out.data() + Filled, Out.size() - Filled, static_cast<off_t>(Filled));
    if (Read < 0 && errno == EINTR) {
      continue;
    }
    if (Read < 0) {
      throw InputFileError(File, std::string("cannot be read: ") + std::strerror(errno));
    }
    if (Read == 0) {
      break;
    }
    Filled += static_cast<std::size_t>(Read);
  }
  Out.resize(Filled);
  return Out;
}

void InputFile::ReadAt(std::uint64_t Offset, std::span<std::uint8_t> Buffer) const {
  std::size_t Done = 0;
  // pread may return fewer bytes than asked, so it is repeated from where it stopped; an empty
  // Buffer reads nothing.
  while (Done < Buffer.size()) {
    const ssize_t Read =
        ::pread(Fd, Buffer.data() + Done, Buffer.size() - Done, static_cast<off_t>(Offset + Done));
    if (Read < 0 && errno == EINTR) {
      continue;
    }
    if (Read <= 0) {
      throw InputFileError(File, "read of " + std::to_string(Buffer.size()) + " bytes at offset " +
                                     std::to_string(Offset) + " failed: " +
                                     (Read == 0 ? "the file is shorter than it was when opened"
                                                : std::strerror(errno)));
    }
    Done += static_cast<std::size_t>(Read);
  }
}

// The temporary closes its descriptor once ReadAll returns or throws.
std::vector<std::uint8_t> ReadInputFile(const std::filesystem::path &File, SizeLimit Limit) {
  return InputFile::Open(File).ReadAll(Limit);
}

} // namespace hostdxe

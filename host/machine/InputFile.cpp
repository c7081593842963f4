// SPDX-License-Identifier: MIT
#include "host/machine/InputFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hostdxe::machine {

namespace {

// Expects a mode that is not a regular file: whatever the tests above do not match is called a
// block device.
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

// Owns the descriptor and closes it on each way out of the reader. Copying is deleted, as two
// owners would close the same number twice.
class Descriptor {
public:
  explicit Descriptor(int Value) : Fd(Value) {}
  ~Descriptor() {
    if (Fd >= 0) {
      ::close(Fd);
    }
  }
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  int Get() const { return Fd; }

private:
  int Fd;
};

} // namespace

// Out is untouched if the file is refused before reading starts; after a read error it may hold
// partial data, so use it only when the result is "".
std::string ReadInputFile(const std::filesystem::path &File, FileKinds Allowed,
                          std::vector<std::uint8_t> &Out) {
  // O_NONBLOCK so that opening a FIFO does not wait for a writer.
  Descriptor Fd(::open(File.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (Fd.Get() < 0) {
    return errno == ENOENT ? "no such file"
                           : std::string("cannot be opened: ") + std::strerror(errno);
  }
  struct stat Status {};
  // Asks about the open descriptor, not the path, so the file checked is the one read even if the
  // path is replaced meanwhile.
  if (::fstat(Fd.Get(), &Status) != 0) {
    return std::string("cannot be read: ") + std::strerror(errno);
  }
  bool Block = S_ISBLK(Status.st_mode) && Allowed == FileKinds::RegularOrBlockDevice;
  if (!S_ISREG(Status.st_mode) && !Block) {
    return KindOf(Status.st_mode) + ", not a regular file";
  }
  std::uint64_t Size = static_cast<std::uint64_t>(Status.st_size);
  // fstat gives no usable size for a block device, so the kernel is asked for it in bytes.
  if (Block && ::ioctl(Fd.Get(), BLKGETSIZE64, &Size) != 0) {
    return std::string("cannot read the block device's size: ") + std::strerror(errno);
  }
  // With the kind settled, reads may block again.
  int Flags = ::fcntl(Fd.Get(), F_GETFL);
  ::fcntl(Fd.Get(), F_SETFL, Flags & ~O_NONBLOCK);
  Out.assign(Size, 0);
  std::size_t Filled = 0;
  // One read may return less than asked for, and a signal may interrupt it.
  while (Filled < Out.size()) {
    ssize_t Read = ::read(Fd.Get(), Out.data() + Filled, Out.size() - Filled);
    if (Read < 0 && errno == EINTR) {
      continue;
    }
    if (Read < 0) {
      return std::string("cannot be read: ") + std::strerror(errno);
    }
    if (Read == 0) {
      break;
    }
    Filled += static_cast<std::size_t>(Read);
  }
  // Drops the zero tail if the file shrank after its size was taken; bytes added since then are
  // not read.
  Out.resize(Filled);
  return "";
}

} // namespace hostdxe::machine

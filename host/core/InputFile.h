// SPDX-License-Identifier: MIT
//
// Reading a file the user names: a machine file and what it names (disk,
// boot and flash images, key files), and the files the tool's subcommands
// read (certificates, signature databases, device paths, EFI images). Only
// regular files are read, and block devices where a disk image may be one:
// a directory, a FIFO, a socket or a character device is refused at once,
// never read (a FIFO would block for ever, /dev/zero would fill memory).
// Files read whole have a size bound, named in the error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hostdxe {

enum class FileKinds { RegularOnly, RegularOrBlockDevice };

// Whether the last component of the path may be a symbolic link. A file
// that is written in place (a flash image) must be the file itself.
enum class Links { Follow, Refuse };

// A bound on the size of a file that is read whole, and what it bounds
// ("a key file"), for the message.
struct SizeLimit {
  std::uint64_t Bytes;
  std::string_view What;
};

// Signature databases, certificates and key files: none can be larger than
// the non-volatile variable store that holds them.
inline constexpr SizeLimit KeyFileLimit{1u << 20, "a key file"};
// EFI images (loaders, drivers, option ROM and volume files).
inline constexpr SizeLimit ImageFileLimit{1u << 30, "an EFI image"};
// A device path lives in a variable: at most 64 KiB.
inline constexpr SizeLimit DevicePathFileLimit{1u << 16, "a device path file"};
// A boot trace (the trace of a boot of hundreds of disks is tens of
// megabytes).
inline constexpr SizeLimit TraceFileLimit{1u << 30, "a trace file"};
// A machine file (one inferred from a whole store is a few megabytes).
inline constexpr SizeLimit MachineFileLimit{16u << 20, "a machine file"};

// A file that cannot be read, or whose contents are not what was asked
// for. what() is "FILE: why"; Why() is the reason alone.
class InputFileError : public std::runtime_error {
public:
  InputFileError(const std::filesystem::path &File, const std::string &Reason)
      : std::runtime_error(File.string() + ": " + Reason), Path(File), Text(Reason) {}
  const std::filesystem::path &File() const { return Path; }
  const std::string &Why() const { return Text; }

private:
  std::filesystem::path Path;
  std::string Text;
};

// An open input file. Opening never blocks: a FIFO is refused before
// anything waits for a writer.
class InputFile {
public:
  // Throws InputFileError ("no such file", "a directory, not a regular
  // file", ...).
  static InputFile Open(const std::filesystem::path &File,
                        FileKinds Allowed = FileKinds::RegularOnly,
                        Links LastComponent = Links::Follow);
  ~InputFile();
  InputFile(InputFile &&Other) noexcept;
  InputFile &operator=(InputFile &&Other) noexcept;
  InputFile(const InputFile &) = delete;
  InputFile &operator=(const InputFile &) = delete;

  const std::filesystem::path &Path() const { return File; }
  std::uint64_t Size() const { return Bytes; }
  bool IsBlockDevice() const { return BlockDevice; }
  int Descriptor() const { return Fd; }
  // Hands the open descriptor to the caller, who closes it.
  int Release() && { return std::exchange(Fd, -1); }

  // Throws InputFileError, naming the bound, when the file is larger than
  // Limit.
  void CheckSize(SizeLimit Limit) const;
  // The whole file; one larger than Limit is refused.
  std::vector<std::uint8_t> ReadAll(SizeLimit Limit) const;
  // Buffer.size() bytes at Offset; a short file or a failed read throws.
  void ReadAt(std::uint64_t Offset, std::span<std::uint8_t> Buffer) const;

private:
  InputFile(std::filesystem::path Name, int Descriptor, std::uint64_t Size, bool Block)
      : File(std::move(Name)), Fd(Descriptor), Bytes(Size), BlockDevice(Block) {}

  std::filesystem::path File;
  int Fd = -1;
  std::uint64_t Bytes = 0;
  bool BlockDevice = false;
};

// Reads a regular file whole, at most Limit bytes. Throws InputFileError.
std::vector<std::uint8_t> ReadInputFile(const std::filesystem::path &File, SizeLimit Limit);

} // namespace hostdxe

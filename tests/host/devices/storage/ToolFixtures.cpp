// SPDX-License-Identifier: MIT
#include "tests/host/devices/storage/ToolFixtures.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <sys/wait.h>

#include "host/devices/storage/DiskImageBuilder.h"

namespace hostdxe::testing {

// Builds disk images by running command-line tools through the shell. RunTool reads the output to
// its end before it closes the pipe for the exit status, and release() keeps the deleter from
// closing the pipe a second time. The disk makers create an empty file, partition it, format and
// fill a FAT volume in a file of its own, and then copy that volume to the partition's offset. A
// failing tool throws, so the later steps do not run.
std::string RunTool(const std::string &Command) {
  std::string Full = Command + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE *)> Pipe(::popen(Full.c_str(), "r"), ::pclose);
  if (!Pipe) {
    throw std::runtime_error("cannot run: " + Command);
  }
  std::string Output;
  std::array<char, 4096> Chunk;
  while (std::size_t Got = std::fread(Chunk.data(), 1, Chunk.size(), Pipe.get())) {
    Output.append(Chunk.data(), Got);
  }
  int Status = ::pclose(Pipe.release());
  if (Status != 0) {
    throw std::runtime_error("command failed (" + std::to_string(WEXITSTATUS(Status)) +
                             "): " + Command + "\n" + Output);
  }
  return Output;
}

std::vector<std::uint8_t> PatternBytes(std::size_t Size, std::uint32_t Seed) {
  std::vector<std::uint8_t> Bytes(Size);
  std::uint32_t State = Seed * 2654435761U + 1;
  for (auto &Byte : Bytes) {
    State = State * 1103515245U + 12345U;
    // The low bits of such a generator repeat quickly: the lowest byte has a period of 256, so
    // swapped clusters would look alike. Bits 16 to 23 repeat only after 16 MiB, more than any
    // fixture file holds.
    Byte = static_cast<std::uint8_t>(State >> 16);
  }
  return Bytes;
}

// FatVolumeTest repeats these sizes, the seed of big.bin and the list of root names, so a change
// here must be made there too.
std::vector<FixtureFile> StandardFixtureFiles() {
  return {
      {"EFI/BOOT/BOOTX64.EFI", PatternBytes(70000, 1)},
      {"EFI/Vendor/A Long File Name For Testing.txt", PatternBytes(1234, 2)},
      {"startup.nsh", {'e', 'c', 'h', 'o', '\n'}},
      {"empty.bin", {}},
      {"big.bin", PatternBytes(300 * 1024 + 17, 3)},
  };
}

std::filesystem::path MakeFatVolume(const TempDir &Dir, const std::string &Name,
                                    std::uint32_t SizeKiB, int FatBits,
                                    const std::vector<FixtureFile> &Files) {
  auto Volume = Dir / Name;
  // With -C the tool creates the image file itself and refuses one that exists, so Name must be
  // new in Dir.
  RunTool("mkfs.vfat -C -F " + std::to_string(FatBits) + " -n FIXTURE '" + Volume.string() + "' " +
          std::to_string(SizeKiB));
  auto Staging = Dir / (Name + ".files");
  for (const FixtureFile &File : Files) {
    auto Host = Staging / File.VolumePath;
    std::filesystem::create_directories(Host.parent_path());
    WriteFileBytes(Host, File.Contents);
  }
  // mcopy -s copies the staged tree; MTOOLS_SKIP_CHECK allows images that
  // have no partition-table geometry.
  for (const auto &Entry : std::filesystem::directory_iterator(Staging)) {
    RunTool("MTOOLS_SKIP_CHECK=1 mcopy -s -i '" + Volume.string() + "' '" + Entry.path().string() +
            "' ::/");
  }
  return Volume;
}

void PlaceVolume(const std::filesystem::path &Disk, const std::filesystem::path &Volume,
                 std::uint64_t OffsetBytes) {
  // seek counts blocks of 512 bytes, so OffsetBytes must be a multiple of 512: 1048576 gives block
  // 2048.
  RunTool("dd status=none conv=notrunc bs=512 seek=" + std::to_string(OffsetBytes / 512) + " if='" +
          Volume.string() + "' of='" + Disk.string() + "'");
}

std::filesystem::path MakeAcceptanceGptDisk(const TempDir &Dir) {
  auto Disk = Dir / "acceptance-gpt.img";
  RunTool("truncate -s 64M '" + Disk.string() + "'");
  RunTool(std::string("sgdisk -n 1:2048:+40M -t 1:EF00 -c 1:'EFI system partition' -u 1:") +
          AcceptanceEspGuid + " -n 2:0:0 -t 2:8300 '" + Disk.string() + "'");
  // 40 * 1024 KiB is exactly the +40M of partition 1, so the volume ends where partition 2 may
  // begin.
  auto Esp = MakeFatVolume(Dir, "acceptance-esp.img", 40 * 1024, 32, StandardFixtureFiles());
  PlaceVolume(Disk, Esp, 2048 * 512);
  return Disk;
}

std::filesystem::path MakeAcceptanceMbrDisk(const TempDir &Dir) {
  auto Disk = Dir / "acceptance-mbr.img";
  RunTool("truncate -s 32M '" + Disk.string() + "'");
  RunTool("printf 'label: dos\\nlabel-id: 0x1234ABCD\\nstart=2048, size=32768, type=6\\n' | "
          "sfdisk -q '" +
          Disk.string() + "'");
  // 16 * 1024 KiB equals the 32768 sectors given to sfdisk.
  auto Volume = MakeFatVolume(Dir, "acceptance-fat16.img", 16 * 1024, 16, StandardFixtureFiles());
  PlaceVolume(Disk, Volume, 2048 * 512);
  return Disk;
}

storage::Partition AcceptanceEspPartition() {
  storage::Partition Esp;
  Esp.Number = 1;
  Esp.StartLba = 2048;
  // At 512 bytes a sector, 2048 sectors are 1 MiB, so this is 40 MiB, in step with the sgdisk call
  // in MakeAcceptanceGptDisk.
  Esp.BlockCount = 40 * 2048;
  Esp.Format = storage::PartitionFormat::Gpt;
  Esp.SignatureType = storage::SignatureKind::Guid;
  Esp.Signature = storage::GuidFromText(AcceptanceEspGuid);
  return Esp;
}

} // namespace hostdxe::testing

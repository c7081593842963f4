// SPDX-License-Identifier: MIT
//
// Mounts arbitrary bytes as a FAT volume, walks its directory tree (to a
// bounded depth, since a damaged directory may contain its own parent) and
// reads every file. Errors must come out as StorageError.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/devices/storage/BlockDevice.h"
#include "host/devices/storage/FatVolume.h"
#include "host/devices/storage/StorageError.h"

using namespace hostdxe::storage;

namespace {

constexpr int MaximumDepth = 4;
constexpr std::size_t MaximumEntries = 256;

void Walk(const FatVolume &Volume, const FatEntry &Directory, int Depth, std::size_t &Seen) {
  for (const FatEntry &Entry : Volume.ListDirectory(Directory)) {
    if (++Seen > MaximumEntries) {
      return;
    }
    try {
      if (Entry.IsDirectory()) {
        if (Depth < MaximumDepth) {
          Walk(Volume, Entry, Depth + 1, Seen);
        }
      } else {
        std::vector<std::uint8_t> Buffer(4096);
        Volume.ReadFile(Entry, Entry.FileSize / 2, Buffer);
        Volume.Lookup(Directory, Entry.Name);
      }
    } catch (const StorageError &) {
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  try {
    auto Device = std::make_shared<MemoryBlockDevice>(std::vector<std::uint8_t>(Data, Data + Size),
                                                      512, true);
    FatVolume Volume(Device);
    Volume.FreeBytes();
    Volume.Lookup(Volume.Root(), u"\\EFI\\BOOT\\BOOTX64.EFI");
    std::size_t Seen = 0;
    Walk(Volume, Volume.Root(), 0, Seen);
  } catch (const StorageError &) {
  }
  return 0;
}

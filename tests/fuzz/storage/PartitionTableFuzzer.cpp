// SPDX-License-Identifier: MIT
//
// Feeds arbitrary bytes as a disk to the GPT, MBR and El Torito parsers.
// They may find nothing or throw StorageError; anything else is a fault.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/devices/storage/BlockDevice.h"
#include "host/devices/storage/ElTorito.h"
#include "host/devices/storage/PartitionTable.h"
#include "host/devices/storage/StorageError.h"

using namespace hostdxe::storage;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  std::vector<std::uint8_t> Bytes(Data, Data + Size);
  try {
    MemoryBlockDevice Disk(Bytes, 512, true);
    for (const Partition &Part : ReadPartitions(Disk)) {
      if (Part.StartLba + Part.BlockCount > Disk.BlockCount()) {
        __builtin_trap();
      }
    }
  } catch (const StorageError &) {
  }
  try {
    // The El Torito records sit at fixed 2048-byte sectors; a short input
    // is stretched so that they are reached.
    if (Bytes.size() < 40 * 2048) {
      Bytes.resize(40 * 2048);
    }
    MemoryBlockDevice Disc(Bytes, 2048, true);
    for (const CdBootImage &Image : ReadElToritoImages(Disc)) {
      if (Image.StartLba + Image.BlockCount > Disc.BlockCount()) {
        __builtin_trap();
      }
    }
  } catch (const StorageError &) {
  }
  return 0;
}

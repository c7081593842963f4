// SPDX-License-Identifier: MIT
//
// The machine's memory as loaders see it: one range of the boot's process
// at the very addresses the memory map gives, so that every address a
// loader computes is a physical address it can use (identity-mapped, below
// 4 GiB as on a PC). The range starts at 1 MiB, with 576 KiB of the first
// megabyte beside it; the rest of that megabyte (the null page's
// neighbourhood, video and BIOS areas) is reported as reserved. It ends
// below 0x7FFF8000, where
// AddressSanitizer's shadow of low memory begins on x86-64, so the same map
// serves the plain and the sanitizer builds (docs/decisions/0041).
//
// Pages are handed out from the range, highest first, as a DXE core does;
// pool blocks are carved from pages of their own memory type, so the map
// accounts for every byte. The simulated MMIO and flash windows lie above
// the range and never appear in it. Freed pages are made writable (and not
// executable) again, whatever an image's sections or a loader made of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "host/core/MemoryService.h"
#include "uefi/Uefi.h"

namespace hostdxe {

// Conventional memory below 1 MiB, as a PC has it below its video and BIOS
// areas (0xA0000 up): loaders put real-mode trampolines there. It starts at
// 64 KiB, the lowest address Linux lets a process map by default.
inline constexpr std::uint64_t LowMemoryBase = 0x10000;
inline constexpr std::uint64_t LowMemoryEnd = 0xA0000;
inline constexpr std::uint64_t PhysicalMemoryBase = 0x100000;
inline constexpr std::uint64_t PhysicalMemoryLimit = 0x7FF00000;
inline constexpr std::uint64_t MaxLoaderMemoryBytes = PhysicalMemoryLimit - PhysicalMemoryBase;

class PhysicalMemory : public MemorySource {
public:
  // Maps Bytes (rounded down to pages, at most MaxLoaderMemoryBytes) at
  // PhysicalMemoryBase. Throws std::runtime_error naming the range when the
  // process cannot have it there.
  explicit PhysicalMemory(std::uint64_t Bytes);
  ~PhysicalMemory() override;
  PhysicalMemory(const PhysicalMemory &) = delete;
  PhysicalMemory &operator=(const PhysicalMemory &) = delete;

  void *Begin() const { return reinterpret_cast<void *>(PhysicalMemoryBase); }
  std::uint64_t Size() const { return Bytes; }

  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                           EFI_PHYSICAL_ADDRESS *Memory) override;
  void FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) override;
  void *AllocatePool(EFI_MEMORY_TYPE Type, std::size_t Size) override;
  void FreePool(void *Block, EFI_MEMORY_TYPE Type, std::size_t Size) override;
  std::vector<EFI_MEMORY_DESCRIPTOR> Map() const override;

private:
  struct Used {
    EFI_MEMORY_TYPE Type;
    std::uint64_t Pages;
  };
  // Pool blocks of one type and size class, and the chunk they are cut from.
  struct PoolClass {
    std::vector<std::uintptr_t> Free;
  };
  struct PoolOfType {
    std::array<PoolClass, 12> Classes; // 16 bytes to 32 KiB
    std::uintptr_t Chunk = 0;
    std::size_t ChunkLeft = 0;
  };

  bool Take(std::uint64_t Start, std::uint64_t Pages);
  void Give(std::uint64_t Start, std::uint64_t Pages);
  std::uintptr_t CutFromChunk(EFI_MEMORY_TYPE Type, PoolOfType &Pool, std::size_t Size);

  std::uint64_t Bytes;
  bool LowMemory = false;                      // whether the range below 1 MiB could be mapped
  std::map<std::uint64_t, std::uint64_t> Free; // start -> pages, never adjacent
  std::map<std::uint64_t, Used> Allocated;     // start -> type and pages
  std::map<std::uint32_t, PoolOfType> Pools;   // by memory type
};

} // namespace hostdxe

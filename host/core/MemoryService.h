// SPDX-License-Identifier: MIT
//
// Boot-services memory: pool blocks and page allocations, each tracked with
// its memory type and the order it was made in, so that a test can ask what a
// routine left behind (leak accounting per boot), plus the UEFI memory map.
//
// Pool blocks come from the host heap, pages from anonymous mappings, so the
// firmware gets real memory it can use. The memory map lists the page
// allocations at their real addresses, and for each memory type the pool in
// use (rounded up to pages) and the platform's own usage of that type (the
// baseline a machine description sets), then the free remainder of the
// machine's memory as conventional memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "uefi/Uefi.h"

namespace hostdxe {

// Where the memory of MemoryService comes from when it is not the host's
// heap: the machine's memory at its physical addresses (host/loaders/
// PhysicalMemory.h), for boots that run loaders. MemoryService keeps the
// records (what was allocated, by whom, leaks, bad frees) and checks the
// arguments; a source only places and lists memory.
class MemorySource {
public:
  virtual ~MemorySource() = default;
  // EFI_SUCCESS; EFI_NOT_FOUND when the range asked for cannot be had;
  // EFI_OUT_OF_RESOURCES. The arguments are checked already.
  virtual EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                   EFI_PHYSICAL_ADDRESS *Memory) = 0;
  // A range inside one allocation this source made.
  virtual void FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) = 0;
  // nullptr when there is no room.
  virtual void *AllocatePool(EFI_MEMORY_TYPE Type, std::size_t Size) = 0;
  virtual void FreePool(void *Block, EFI_MEMORY_TYPE Type, std::size_t Size) = 0;
  // Every range of the machine's memory, in address order.
  virtual std::vector<EFI_MEMORY_DESCRIPTOR> Map() const = 0;
};

class MemoryService {
public:
  enum class Kind { Pool, Pages };

  struct Allocation {
    Kind What = Kind::Pool;
    EFI_MEMORY_TYPE Type = EfiBootServicesData;
    std::uintptr_t Address = 0;
    std::size_t Size = 0; // bytes; for pages a multiple of EFI_PAGE_SIZE
    std::uint64_t Serial = 0;
  };

  // A point in the allocation history; allocations made after it are "since".
  struct Checkpoint {
    std::uint64_t Serial = 0;
  };

  // The descriptor size GetMemoryMap reports. It is larger than the
  // structure, as on many real platforms, so that callers must step by it.
  static constexpr UINTN DescriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR) + 8;

  explicit MemoryService(std::uint64_t MachineMemoryBytes = 512ULL << 20);
  // Memory from Source instead of the host's heap, for the service's life.
  MemoryService(std::uint64_t MachineMemoryBytes, std::unique_ptr<MemorySource> Source);
  ~MemoryService();
  MemoryService(const MemoryService &) = delete;
  MemoryService &operator=(const MemoryService &) = delete;

  // EFI_SUCCESS; EFI_INVALID_PARAMETER for a NULL Buffer or a type that
  // cannot be allocated; EFI_OUT_OF_RESOURCES when the heap (or the injected
  // failure) says no.
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
  // EFI_SUCCESS; EFI_INVALID_PARAMETER for a pointer that is not a live block.
  EFI_STATUS FreePool(VOID *Buffer);
  // EFI_SUCCESS; EFI_INVALID_PARAMETER for a bad allocation or memory type,
  // a NULL Memory or zero pages; EFI_NOT_FOUND when the range asked for
  // (below a maximum address, or at a fixed address) cannot be had;
  // EFI_OUT_OF_RESOURCES.
  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                           EFI_PHYSICAL_ADDRESS *Memory);
  // EFI_SUCCESS; EFI_INVALID_PARAMETER for an address that is not page
  // aligned or zero pages; EFI_NOT_FOUND when the range is not (entirely)
  // inside one page allocation. Freeing part of an allocation keeps the rest.
  EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  // EFI_SUCCESS; EFI_BUFFER_TOO_SMALL with the size needed;
  // EFI_INVALID_PARAMETER for a NULL size, or a NULL map when the size would
  // do.
  EFI_STATUS GetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                          UINTN *DescriptorSizeOut, UINT32 *DescriptorVersion);
  // The key of the current map (changes with every allocation and free).
  UINTN MapKey() const { return Key; }

  // Accounting.
  Checkpoint Mark() const { return Checkpoint{NextSerial}; }
  std::vector<Allocation> Outstanding() const;
  std::vector<Allocation> OutstandingSince(Checkpoint Since) const;
  // Live pool blocks and page allocations of Type.
  std::size_t OutstandingCount(EFI_MEMORY_TYPE Type) const;
  // FreePool/FreePages calls that named memory never allocated (or freed).
  std::size_t BadFrees() const { return BadFreeCount; }
  // Pages of Type as the memory map reports them.
  std::uint64_t PagesOfType(EFI_MEMORY_TYPE Type) const;
  // The platform's own pages of a type (firmware outside the drivers).
  void SetBaselinePages(EFI_MEMORY_TYPE Type, std::uint64_t Pages);
  // Makes the next Count allocations (pool or pages) succeed and the later
  // ones fail with EFI_OUT_OF_RESOURCES; AllowAllAllocations undoes it.
  void FailAllocationsAfter(std::size_t Count) { AllocationsLeft = Count; }
  void AllowAllAllocations() { AllocationsLeft = SIZE_MAX; }

  // Host-side allocation from the pool for buffers handed to firmware
  // (LocateHandleBuffer results and the like); nullptr on failure.
  VOID *AllocateBuffer(std::size_t Size);

private:
  struct PoolBlock {
    EFI_MEMORY_TYPE Type;
    std::size_t Size;
    std::uint64_t Serial;
  };
  struct PageRange {
    EFI_MEMORY_TYPE Type;
    std::size_t Pages;
    std::uint64_t Serial;
  };

  bool TakeAllocationBudget();
  void Changed() { Key++; }
  std::vector<EFI_MEMORY_DESCRIPTOR> BuildMap() const;

  std::uint64_t MachineMemory;
  std::map<std::uintptr_t, PoolBlock> Pool;
  std::map<std::uintptr_t, PageRange> PageAllocations;
  std::array<std::uint64_t, EfiMaxMemoryType> PoolBytes{};
  std::array<std::uint64_t, EfiMaxMemoryType> BaselinePages{};
  std::uint64_t NextSerial = 1;
  std::size_t BadFreeCount = 0;
  std::size_t AllocationsLeft = SIZE_MAX;
  UINTN Key = 1;
  std::unique_ptr<MemorySource> Source;
  // With a source: the pages standing for the platform's own usage.
  std::map<std::uint32_t, std::pair<EFI_PHYSICAL_ADDRESS, std::uint64_t>> BaselineRanges;
};

// One line per allocation ("pool 64 bytes of type 6 at 0x..., #12"), for
// test failure messages about leaks.
std::string DescribeAllocations(const std::vector<MemoryService::Allocation> &Allocations);

// True for the memory types AllocatePool/AllocatePages accept: the UEFI
// types below EfiMaxMemoryType other than conventional, persistent and
// unaccepted memory, and the OEM and OS ranges.
bool AllocatableMemoryType(UINT32 Type);

} // namespace hostdxe

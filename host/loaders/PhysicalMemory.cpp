// SPDX-License-Identifier: MIT
#include "host/loaders/PhysicalMemory.h"

#include "host/loaders/NativeCode.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

namespace hostdxe {

namespace {

// Accounts for the machine's memory at fixed, identity-mapped addresses. Free and Allocated, both
// keyed by start address, hold the page ranges between them: AllocatePages moves pages out of Free
// through Take, and FreePages returns them through Give. Pool blocks are cut from chunks that
// AllocatePages supplies, so the map shows them under their own type, and a freed block goes to a
// list of its type and size class instead of back to the pages. Map walks both maps in address
// order to build the descriptors.
constexpr std::uint64_t Page = EFI_PAGE_SIZE;
constexpr std::size_t SmallestPoolBlock = 16;
// 16 << 11 is class 11, the last of the 12 entries in PoolOfType::Classes; a larger limit needs a
// larger array.
constexpr std::size_t LargestPoolBlock = SmallestPoolBlock << 11; // 32 KiB
// 16 pages are 64 KiB, twice the largest block, so a fresh chunk has room for a block of whatever
// class asked for it.
constexpr std::uint64_t PoolChunkPages = 16;
constexpr std::uint64_t Cacheable = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB;

std::string Hex(std::uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llx", static_cast<unsigned long long>(Value));
  return Text;
}

// Doubles from 16 bytes until the block holds Size: 16 gives class 0, 17 gives class 1, 100 gives
// class 3 (128 bytes). Size must not exceed LargestPoolBlock, or the result lies past the end of
// Classes.
std::size_t PoolClassOf(std::size_t Size) {
  std::size_t Class = 0;
  while ((SmallestPoolBlock << Class) < Size) {
    ++Class;
  }
  return Class;
}

std::uint64_t AttributesOf(UINT32 Type) {
  const bool Runtime = Type == EfiRuntimeServicesCode || Type == EfiRuntimeServicesData;
  return Cacheable | (Runtime ? EFI_MEMORY_RUNTIME : 0);
}

} // namespace

PhysicalMemory::PhysicalMemory(std::uint64_t Size)
    : Bytes(std::min(Size, MaxLoaderMemoryBytes) / Page * Page) {
  if (Bytes == 0) {
    throw std::runtime_error("machine memory: no memory to map");
  }
  void *Want = Begin();
  void *Got = ::mmap(Want, Bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
  // A kernel that does not know MAP_FIXED_NOREPLACE takes the address as a hint and may map
  // elsewhere, so success is judged by the address, and a stray mapping is undone before the
  // throw.
  if (Got != Want) {
    if (Got != MAP_FAILED) {
      ::munmap(Got, Bytes);
    }
    throw std::runtime_error("machine memory: cannot map " + Hex(PhysicalMemoryBase) + " to " +
                             Hex(PhysicalMemoryBase + Bytes) +
                             " in this process (something else is mapped there)");
  }
  Free[PhysicalMemoryBase] = Bytes / Page;
  // Below 1 MiB where the process may map it (vm.mmap_min_addr); without
  // it the map simply shows that memory as reserved.
  void *Low = reinterpret_cast<void *>(LowMemoryBase);
  // Failure here is no error: without an entry in Free, Map fills the addresses in as a gap.
  LowMemory = ::mmap(Low, LowMemoryEnd - LowMemoryBase, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0) == Low;
  if (LowMemory) {
    Free[LowMemoryBase] = (LowMemoryEnd - LowMemoryBase) / Page;
  }
  // One span from 64 KiB to the end of the main range, including the hole between the two
  // mappings.
  SetLoaderMemory(Low, PhysicalMemoryBase + Bytes - LowMemoryBase);
}

PhysicalMemory::~PhysicalMemory() {
  // Withdrawn before the unmapping, so the fault handler no longer counts these addresses as
  // loader memory once they are gone.
  SetLoaderMemory(nullptr, 0);
  if (LowMemory) {
    ::munmap(reinterpret_cast<void *>(LowMemoryBase), LowMemoryEnd - LowMemoryBase);
  }
  ::munmap(Begin(), Bytes);
}

// Cuts [Start, End) out of the one free range that holds it and puts back what is left on either
// side. With 16 free pages at 0x100000, taking 4 at 0x104000 leaves 4 at 0x100000 and 8 at
// 0x108000. On false, Free is unchanged.
bool PhysicalMemory::Take(std::uint64_t Start, std::uint64_t Pages) {
  auto Found = Free.upper_bound(Start);
  if (Found == Free.begin()) {
    return false;
  }
  --Found;
  const std::uint64_t RangeStart = Found->first;
  const std::uint64_t RangePages = Found->second;
  const std::uint64_t RangeEnd = RangeStart + RangePages * Page;
  const std::uint64_t End = Start + Pages * Page;
  if (End > RangeEnd || End < Start) {
    return false;
  }
  Free.erase(Found);
  if (Start > RangeStart) {
    Free[RangeStart] = (Start - RangeStart) / Page;
  }
  if (End < RangeEnd) {
    Free[End] = (RangeEnd - End) / Page;
  }
  return true;
}

void PhysicalMemory::Give(std::uint64_t Start, std::uint64_t Pages) {
  // Whatever an image or a loader made of the pages, they are plain memory again.
  ::mprotect(reinterpret_cast<void *>(Start), Pages * Page, PROT_READ | PROT_WRITE);
  // Merging with both neighbours keeps the rule that free ranges are never adjacent, which Take
  // relies on since it looks in a single range. The following range is merged first, because the
  // second merge may erase Placed.
  auto [Placed, Inserted] = Free.emplace(Start, Pages);
  if (auto Next = std::next(Placed); Next != Free.end() && Start + Pages * Page == Next->first) {
    Placed->second += Next->second;
    Free.erase(Next);
  }
  if (Placed != Free.begin()) {
    auto Before = std::prev(Placed);
    if (Before->first + Before->second * Page == Start) {
      Before->second += Placed->second;
      Free.erase(Placed);
    }
  }
}

EFI_STATUS PhysicalMemory::AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                         UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory) {
  std::optional<std::uint64_t> Start;
  if (Type == AllocateAddress) {
    if (Take(*Memory, Pages)) {
      Start = *Memory;
    }
  } else {
    // Highest first, as a DXE core hands out pages; below the limit for
    // AllocateMaxAddress.
    const std::uint64_t Limit = Type == AllocateMaxAddress && *Memory < PhysicalMemoryLimit
                                    ? (*Memory + 1) & ~(Page - 1)
                                    : PhysicalMemoryLimit;
    // For AllocateMaxAddress, *Memory is the last usable address: 0x1FFFFF gives a Limit of
    // 0x200000, and 0x1FF000 gives 0x1FF000.
    for (auto Range = Free.rbegin(); Range != Free.rend() && !Start; ++Range) {
      const std::uint64_t Top = std::min(Range->first + Range->second * Page, Limit);
      // The page count is compared first, which bounds Pages * Page before it is used. Top may lie
      // below the range's start when the whole range is above Limit; the second test rejects that.
      // For a range at 0x100000, a Limit of 0x180000 and 16 pages, Start is 0x170000.
      if (Pages <= Range->second && Top >= Range->first + Pages * Page) {
        Start = Top - Pages * Page;
      }
    }
    if (Start && !Take(*Start, Pages)) {
      Start.reset();
    }
  }
  if (!Start) {
    return Type == AllocateAnyPages ? EFI_OUT_OF_RESOURCES : EFI_NOT_FOUND;
  }
  Allocated[*Start] = Used{MemoryType, Pages};
  *Memory = *Start;
  return EFI_SUCCESS;
}

// Frees all or part of one allocation; a range that no single allocation covers is ignored.
// Freeing 2 pages at 0x202000 out of 8 at 0x200000 leaves 2 at 0x200000 and 4 at 0x204000, both
// with the old type.
void PhysicalMemory::FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  auto Found = Allocated.upper_bound(Memory);
  if (Found == Allocated.begin()) {
    return;
  }
  --Found;
  const std::uint64_t Start = Found->first;
  // A copy, since the erase below invalidates Found while the type is still needed.
  const Used Range = Found->second;
  const std::uint64_t End = Start + Range.Pages * Page;
  const std::uint64_t FreeEnd = Memory + Pages * Page;
  if (Memory < Start || FreeEnd > End) {
    return;
  }
  Allocated.erase(Found);
  if (Memory > Start) {
    Allocated[Start] = Used{Range.Type, (Memory - Start) / Page};
  }
  if (FreeEnd < End) {
    Allocated[FreeEnd] = Used{Range.Type, (End - FreeEnd) / Page};
  }
  Give(Memory, Pages);
}

// Advances through the current chunk and starts a new one when Size does not fit; the old chunk's
// tail stays allocated to the type. Blocks of all classes share a chunk, so 16 bytes is the only
// alignment to count on. 0 means no pages were left.
std::uintptr_t PhysicalMemory::CutFromChunk(EFI_MEMORY_TYPE Type, PoolOfType &Pool,
                                            std::size_t Size) {
  if (Pool.ChunkLeft < Size) {
    EFI_PHYSICAL_ADDRESS Chunk = 0;
    if (AllocatePages(AllocateAnyPages, Type, PoolChunkPages, &Chunk) != EFI_SUCCESS) {
      return 0;
    }
    Pool.Chunk = static_cast<std::uintptr_t>(Chunk);
    Pool.ChunkLeft = PoolChunkPages * Page;
  }
  const std::uintptr_t Block = Pool.Chunk;
  Pool.Chunk += Size;
  Pool.ChunkLeft -= Size;
  return Block;
}

void *PhysicalMemory::AllocatePool(EFI_MEMORY_TYPE Type, std::size_t Size) {
  if (Size > LargestPoolBlock) {
    EFI_PHYSICAL_ADDRESS Pages = 0;
    return AllocatePages(AllocateAnyPages, Type, EFI_SIZE_TO_PAGES(Size), &Pages) == EFI_SUCCESS
               ? reinterpret_cast<void *>(static_cast<std::uintptr_t>(Pages))
               : nullptr;
  }
  PoolOfType &Pool = Pools[Type];
  const std::size_t Class = PoolClassOf(std::max<std::size_t>(Size, 1));
  std::vector<std::uintptr_t> &Unused = Pool.Classes[Class].Free;
  std::uintptr_t Block = 0;
  if (!Unused.empty()) {
    Block = Unused.back();
    Unused.pop_back();
  } else {
    Block = CutFromChunk(Type, Pool, SmallestPoolBlock << Class);
  }
  return reinterpret_cast<void *>(Block);
}

// Blocks carry no header, so Type and Size must be those given to AllocatePool: they alone pick
// the list, or the page count for a large block (40000 bytes are 10 pages both times).
void PhysicalMemory::FreePool(void *Block, EFI_MEMORY_TYPE Type, std::size_t Size) {
  const auto Address = reinterpret_cast<std::uintptr_t>(Block);
  if (Size > LargestPoolBlock) {
    FreePages(Address, EFI_SIZE_TO_PAGES(Size));
    return;
  }
  Pools[Type].Classes[PoolClassOf(std::max<std::size_t>(Size, 1))].Free.push_back(Address);
}

std::vector<EFI_MEMORY_DESCRIPTOR> PhysicalMemory::Map() const {
  std::vector<EFI_MEMORY_DESCRIPTOR> Map;
  // What lies between the ranges (below 64 KiB, the video and BIOS areas)
  // is reserved, so the map covers every address from 0 once.
  auto Add = [&Map](UINT32 Type, std::uint64_t Start, std::uint64_t Pages) {
    const std::uint64_t Reached =
        Map.empty() ? 0 : Map.back().PhysicalStart + Map.back().NumberOfPages * Page;
    if (Start > Reached) {
      Map.push_back({EfiReservedMemoryType, Reached, 0, (Start - Reached) / Page, Cacheable});
    }
    // Neighbours of one type become one descriptor, so separate allocations that touch show as a
    // single range.
    if (!Map.empty() && Map.back().Type == Type &&
        Map.back().PhysicalStart + Map.back().NumberOfPages * Page == Start) {
      Map.back().NumberOfPages += Pages;
      return;
    }
    Map.push_back({Type, Start, 0, Pages, AttributesOf(Type)});
  };
  // The two maps are sorted and do not overlap, so comparing starts is enough to visit the ranges
  // in address order, as Add needs.
  auto NextFree = Free.begin();
  auto NextUsed = Allocated.begin();
  while (NextFree != Free.end() || NextUsed != Allocated.end()) {
    if (NextUsed == Allocated.end() ||
        (NextFree != Free.end() && NextFree->first < NextUsed->first)) {
      Add(EfiConventionalMemory, NextFree->first, NextFree->second);
      ++NextFree;
    } else {
      Add(NextUsed->second.Type, NextUsed->first, NextUsed->second.Pages);
      ++NextUsed;
    }
  }
  return Map;
}

} // namespace hostdxe

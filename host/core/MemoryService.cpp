// SPDX-License-Identifier: MIT
#include "host/core/MemoryService.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace hostdxe {

namespace {

// Hands out pool blocks and pages, from the host or from a MemorySource, and keeps a record of
// each one until it is freed. An allocation checks its arguments, spends from the failure budget,
// obtains memory, then files a record under its address with the next serial number. The frees
// look the address up in those records first, so an unknown address is counted and never reaches
// the allocator. Each change to the records also moves the map key, which ties a memory map a
// caller holds to the state it describes. The leak queries read the same records, while the map
// comes from them or from the source.
constexpr std::uint32_t OemTypeFirst = 0x70000000U;
// Synthetic physical addresses for the per-type pool and baseline usage and
// for the free remainder; host mappings never live this low.
constexpr std::uint64_t SyntheticBase = 0x100000;
// Host mappings normally live far above this.
constexpr std::uint64_t LowMappingLimit = 0x100000000000ULL;

// Per-type counters exist only below EfiMaxMemoryType; an OEM or OS type such as 0x80000000 shares
// slot 0. Allocation and free must both go through this function so that their sums cancel.
std::size_t TypeIndex(EFI_MEMORY_TYPE Type) {
  return Type < EfiMaxMemoryType ? static_cast<std::size_t>(Type) : std::size_t{0};
}

} // namespace

// Values from EfiMaxMemoryType up to 0x6FFFFFFF are refused, as are the types that describe memory
// nobody has allocated.
bool AllocatableMemoryType(UINT32 Type) {
  if (Type >= OemTypeFirst) {
    return true;
  }
  return Type < EfiMaxMemoryType && Type != EfiConventionalMemory && Type != EfiPersistentMemory &&
         Type != EfiUnacceptedMemoryType;
}

MemoryService::MemoryService(std::uint64_t MachineMemoryBytes)
    : MachineMemory(MachineMemoryBytes) {}

MemoryService::MemoryService(std::uint64_t MachineMemoryBytes, std::unique_ptr<MemorySource> From)
    : MachineMemory(MachineMemoryBytes), Source(std::move(From)) {}

MemoryService::~MemoryService() {
  // The boot is over: everything it held goes, as on a reset (with a
  // source, together with the source).
  if (Source) {
    return;
  }
  for (auto &[Address, Block] : Pool) {
    std::free(reinterpret_cast<void *>(Address));
  }
  // FreePages trims and splits these records, so they cover just what is still mapped and no hole
  // is unmapped a second time.
  for (auto &[Address, Range] : PageAllocations) {
    munmap(reinterpret_cast<void *>(Address), Range.Pages * EFI_PAGE_SIZE);
  }
}

// Called after the argument checks, so a rejected call does not use up the budget, but before the
// memory is obtained, so an attempt that then fails does.
bool MemoryService::TakeAllocationBudget() {
  if (AllocationsLeft == 0) {
    return false;
  }
  // SIZE_MAX means no limit and is never counted down.
  if (AllocationsLeft != SIZE_MAX) {
    AllocationsLeft--;
  }
  return true;
}

EFI_STATUS MemoryService::AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  if (Buffer == nullptr || !AllocatableMemoryType(PoolType)) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = nullptr;
  if (!TakeAllocationBudget()) {
    return EFI_OUT_OF_RESOURCES;
  }
  // malloc(0) may return null, which would look like a failure, so an empty request takes one
  // byte. The record still says 0.
  void *Block = Source ? Source->AllocatePool(PoolType, Size) : std::malloc(Size == 0 ? 1 : Size);
  if (Block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Pool.emplace(reinterpret_cast<std::uintptr_t>(Block), PoolBlock{PoolType, Size, NextSerial++});
  PoolBytes[TypeIndex(PoolType)] += Size;
  Changed();
  *Buffer = Block;
  return EFI_SUCCESS;
}

VOID *MemoryService::AllocateBuffer(std::size_t Size) {
  VOID *Buffer = nullptr;
  return AllocatePool(EfiBootServicesData, Size, &Buffer) == EFI_SUCCESS ? Buffer : nullptr;
}

EFI_STATUS MemoryService::FreePool(VOID *Buffer) {
  auto Found = Pool.find(reinterpret_cast<std::uintptr_t>(Buffer));
  // Null, a pointer into the middle of a block and a block already freed all end here, because
  // only the exact start address of a live block is a key.
  if (Found == Pool.end()) {
    BadFreeCount++;
    return EFI_INVALID_PARAMETER;
  }
  // The caller passes no size, so type and size come from the record, which must therefore outlive
  // this step and the source's FreePool.
  PoolBytes[TypeIndex(Found->second.Type)] -= Found->second.Size;
  if (Source) {
    Source->FreePool(Buffer, Found->second.Type, Found->second.Size);
  } else {
    std::free(Buffer);
  }
  Pool.erase(Found);
  Changed();
  return EFI_SUCCESS;
}

EFI_STATUS MemoryService::AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                        UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory) {
  // The upper bound on Pages keeps Pages * EFI_PAGE_SIZE from overflowing in the code below.
  if (Memory == nullptr || Type >= MaxAllocateType || !AllocatableMemoryType(MemoryType) ||
      Pages == 0 || Pages > (SIZE_MAX >> EFI_PAGE_SHIFT)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Type == AllocateAddress && (*Memory & (EFI_PAGE_SIZE - 1)) != 0) {
    return EFI_NOT_FOUND;
  }
  if (!TakeAllocationBudget()) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Source) {
    // The source works on a copy, so *Memory keeps the caller's value when the allocation fails.
    EFI_PHYSICAL_ADDRESS Address = *Memory;
    if (EFI_STATUS Status = Source->AllocatePages(Type, MemoryType, Pages, &Address);
        EFI_ERROR(Status)) {
      return Status;
    }
    PageAllocations.emplace(static_cast<std::uintptr_t>(Address),
                            PageRange{MemoryType, Pages, NextSerial++});
    Changed();
    *Memory = Address;
    return EFI_SUCCESS;
  }
  std::size_t Length = Pages * EFI_PAGE_SIZE;
  void *Hint = nullptr;
  int Flags = MAP_PRIVATE | MAP_ANONYMOUS;
  if (Type == AllocateAddress) {
    Hint = reinterpret_cast<void *>(static_cast<std::uintptr_t>(*Memory));
    // Plain MAP_FIXED would silently replace whatever the host already has at that address; this
    // flag makes mmap fail instead.
    Flags |= MAP_FIXED_NOREPLACE;
  } else if (Type == AllocateMaxAddress && *Memory < LowMappingLimit) {
    // Below the host's usual mappings: take the 32-bit mapping window (the
    // first 2 GiB), which satisfies any limit of 2 GiB or more.
    Flags |= MAP_32BIT;
  }
  void *Mapped = mmap(Hint, Length, PROT_READ | PROT_WRITE, Flags, -1, 0);
  if (Mapped == MAP_FAILED) {
    // With no constraint on the address a failure means memory ran out; otherwise the range asked
    // for was not available.
    return Type == AllocateAnyPages ? EFI_OUT_OF_RESOURCES : EFI_NOT_FOUND;
  }
  auto Address = reinterpret_cast<std::uintptr_t>(Mapped);
  // A kernel that does not know MAP_FIXED_NOREPLACE treats the address as a hint, so the result is
  // compared. For a maximum the last byte counts: one page at 0x7FFFF000 ends at 0x7FFFFFFF and
  // just meets a limit of 0x7FFFFFFF.
  bool Misplaced = (Type == AllocateAddress && Address != *Memory) ||
                   (Type == AllocateMaxAddress && Address + Length - 1 > *Memory);
  if (Misplaced) {
    munmap(Mapped, Length);
    return EFI_NOT_FOUND;
  }
  PageAllocations.emplace(Address, PageRange{MemoryType, Pages, NextSerial++});
  Changed();
  *Memory = Address;
  return EFI_SUCCESS;
}

EFI_STATUS MemoryService::FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  if ((Memory & (EFI_PAGE_SIZE - 1)) != 0 || Pages == 0 || Pages > (SIZE_MAX >> EFI_PAGE_SHIFT)) {
    return EFI_INVALID_PARAMETER;
  }
  // upper_bound gives the first allocation that starts above Memory, so the one before it is the
  // only one that can contain Memory. If there is none before it, the address lies below them all.
  auto Found = PageAllocations.upper_bound(static_cast<std::uintptr_t>(Memory));
  if (Found == PageAllocations.begin()) {
    BadFreeCount++;
    return EFI_NOT_FOUND;
  }
  --Found;
  std::uintptr_t Start = Found->first;
  PageRange Range = Found->second;
  std::uintptr_t End = Start + Range.Pages * EFI_PAGE_SIZE;
  std::uintptr_t FreeStart = static_cast<std::uintptr_t>(Memory);
  std::uintptr_t FreeEnd = FreeStart + Pages * EFI_PAGE_SIZE;
  // The last test catches a range whose end wraps past the top of the address space.
  if (FreeStart < Start || FreeEnd > End || FreeEnd < FreeStart) {
    BadFreeCount++;
    return EFI_NOT_FOUND;
  }
  if (Source) {
    Source->FreePages(FreeStart, Pages);
  } else {
    munmap(reinterpret_cast<void *>(FreeStart), FreeEnd - FreeStart);
  }
  // The record is replaced by what remains on either side. Freeing one page at 0x11000 from four
  // at 0x10000 leaves one page at 0x10000 and two at 0x12000. Both keep the old serial, so the
  // leftovers still count as made when the whole was.
  PageAllocations.erase(Found);
  if (FreeStart > Start) {
    PageAllocations.emplace(
        Start, PageRange{Range.Type, (FreeStart - Start) / EFI_PAGE_SIZE, Range.Serial});
  }
  if (FreeEnd < End) {
    PageAllocations.emplace(FreeEnd,
                            PageRange{Range.Type, (End - FreeEnd) / EFI_PAGE_SIZE, Range.Serial});
  }
  Changed();
  return EFI_SUCCESS;
}

std::vector<EFI_MEMORY_DESCRIPTOR> MemoryService::BuildMap() const {
  if (Source) {
    return Source->Map();
  }
  std::vector<EFI_MEMORY_DESCRIPTOR> Map;
  std::uint64_t Synthetic = SyntheticBase;
  std::uint64_t SyntheticUsed = 0;
  for (std::size_t Type = 0; Type < EfiMaxMemoryType; Type++) {
    // Pool use is rounded up once per type, not per block: 10 baseline pages and 5000 pool bytes
    // give 12 pages. Placed at 0x100000, they put the next type in use at 0x10C000.
    std::uint64_t Pages = BaselinePages[Type] + EFI_SIZE_TO_PAGES(PoolBytes[Type]);
    if (Pages == 0) {
      continue;
    }
    Map.push_back(
        EFI_MEMORY_DESCRIPTOR{static_cast<UINT32>(Type), Synthetic, 0, Pages, EFI_MEMORY_WB});
    Synthetic += Pages * EFI_PAGE_SIZE;
    SyntheticUsed += Pages;
  }
  std::uint64_t MachinePages = MachineMemory / EFI_PAGE_SIZE;
  std::uint64_t AllocatedPages = 0;
  for (const auto &[Address, Range] : PageAllocations) {
    Map.push_back(EFI_MEMORY_DESCRIPTOR{Range.Type, Address, 0, Range.Pages, EFI_MEMORY_WB});
    AllocatedPages += Range.Pages;
  }
  std::uint64_t Used = SyntheticUsed + AllocatedPages;
  // When use reaches or exceeds the machine's memory there is no free range, and the unsigned
  // subtraction would wrap. With 512 MiB, or 131072 pages, and 16 in use, 131056 are free.
  if (MachinePages > Used) {
    Map.push_back(EFI_MEMORY_DESCRIPTOR{EfiConventionalMemory, Synthetic, 0, MachinePages - Used,
                                        EFI_MEMORY_WB});
  }
  // The free remainder starts right after the low ranges but was added last, behind the page
  // allocations.
  std::sort(Map.begin(), Map.end(),
            [](const auto &A, const auto &B) { return A.PhysicalStart < B.PhysicalStart; });
  return Map;
}

EFI_STATUS MemoryService::GetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap,
                                       UINTN *MapKeyOut, UINTN *DescriptorSizeOut,
                                       UINT32 *DescriptorVersion) {
  if (MemoryMapSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_MEMORY_DESCRIPTOR> Map = BuildMap();
  UINTN Needed = Map.size() * DescriptorSize;
  // Set before the size test, so a first call with size 0 already learns the step between
  // descriptors. The key is given only with a complete map.
  if (DescriptorSizeOut != nullptr) {
    *DescriptorSizeOut = DescriptorSize;
  }
  if (DescriptorVersion != nullptr) {
    *DescriptorVersion = EFI_MEMORY_DESCRIPTOR_VERSION;
  }
  if (*MemoryMapSize < Needed) {
    *MemoryMapSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (MemoryMap == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Out = reinterpret_cast<UINT8 *>(MemoryMap);
  for (const auto &Descriptor : Map) {
    // Clears the padding after each descriptor too, so no stale bytes of the caller's buffer
    // remain between entries.
    std::memset(Out, 0, DescriptorSize);
    std::memcpy(Out, &Descriptor, sizeof(Descriptor));
    Out += DescriptorSize;
  }
  *MemoryMapSize = Needed;
  if (MapKeyOut != nullptr) {
    *MapKeyOut = Key;
  }
  return EFI_SUCCESS;
}

std::vector<MemoryService::Allocation> MemoryService::OutstandingSince(Checkpoint Since) const {
  std::vector<Allocation> Result;
  for (const auto &[Address, Block] : Pool) {
    // Mark returns the serial the next allocation will get, hence >=. After a mark of 5,
    // allocation 5 is included and 4 is not.
    if (Block.Serial >= Since.Serial) {
      Result.push_back(Allocation{Kind::Pool, Block.Type, Address, Block.Size, Block.Serial});
    }
  }
  for (const auto &[Address, Range] : PageAllocations) {
    if (Range.Serial >= Since.Serial) {
      Result.push_back(
          Allocation{Kind::Pages, Range.Type, Address, Range.Pages * EFI_PAGE_SIZE, Range.Serial});
    }
  }
  // Both record maps are ordered by address, so the merged list is put back into the order of
  // allocation.
  std::sort(Result.begin(), Result.end(),
            [](const auto &A, const auto &B) { return A.Serial < B.Serial; });
  return Result;
}

std::vector<MemoryService::Allocation> MemoryService::Outstanding() const {
  // Serials start at 1, so checkpoint 0 takes in everything still live.
  return OutstandingSince(Checkpoint{0});
}

std::size_t MemoryService::OutstandingCount(EFI_MEMORY_TYPE Type) const {
  std::size_t Count = 0;
  for (const auto &[Address, Block] : Pool) {
    Count += Block.Type == Type ? 1 : 0;
  }
  // An allocation split by a partial free counts once for each piece left.
  for (const auto &[Address, Range] : PageAllocations) {
    Count += Range.Type == Type ? 1 : 0;
  }
  return Count;
}

// Summed over the map, so pool is rounded up to pages and the baseline is included, unlike in
// OutstandingCount.
std::uint64_t MemoryService::PagesOfType(EFI_MEMORY_TYPE Type) const {
  std::uint64_t Pages = 0;
  for (const auto &Descriptor : BuildMap()) {
    Pages += Descriptor.Type == Type ? Descriptor.NumberOfPages : 0;
  }
  return Pages;
}

std::string DescribeAllocations(const std::vector<MemoryService::Allocation> &Allocations) {
  std::string Text;
  for (const auto &Entry : Allocations) {
    char Line[128];
    std::snprintf(Line, sizeof(Line), "%s %zu bytes of type %u at 0x%llx, #%llu\n",
                  Entry.What == MemoryService::Kind::Pool ? "pool" : "pages", Entry.Size,
                  static_cast<unsigned>(Entry.Type), static_cast<unsigned long long>(Entry.Address),
                  static_cast<unsigned long long>(Entry.Serial));
    Text += Line;
  }
  return Text;
}

void MemoryService::SetBaselinePages(EFI_MEMORY_TYPE Type, std::uint64_t Pages) {
  BaselinePages[TypeIndex(Type)] = Pages;
  if (Source) {
    // The platform's own usage takes real pages of the machine's memory.
    if (auto Old = BaselineRanges.find(Type); Old != BaselineRanges.end()) {
      // The old range goes back first, so the new one may reuse its pages. These calls bypass the
      // budget and the allocation records, so the baseline never shows up as a leak.
      Source->FreePages(Old->second.first, Old->second.second);
      BaselineRanges.erase(Old);
    }
    EFI_PHYSICAL_ADDRESS Address = 0;
    // With zero pages or a failed allocation no range is noted, so a later call has nothing to
    // give back.
    if (Pages != 0 &&
        Source->AllocatePages(AllocateAnyPages, Type, Pages, &Address) == EFI_SUCCESS) {
      BaselineRanges[Type] = {Address, Pages};
    }
  }
  Changed();
}

} // namespace hostdxe

// SPDX-License-Identifier: MIT
#include "tests/support/PoolOnlyPlatform.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace hostdxe::testing {

// Provides boot services backed by malloc, with a ledger of live blocks. The service functions are
// static and get no instance argument, so they reach the ledger, the bad-free count and the
// allocation budget through Active. That is why one instance at most may exist at a time.
PoolOnlyPlatform *PoolOnlyPlatform::Active = nullptr;

PoolOnlyPlatform::PoolOnlyPlatform() {
  if (Active != nullptr) {
    throw std::logic_error("PoolOnlyPlatform: only one instance may be active at a time");
  }
  Active = this;
  Boot.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  Boot.Hdr.HeaderSize = sizeof(Boot);
  Boot.AllocatePool = &PoolOnlyPlatform::AllocatePool;
  Boot.FreePool = &PoolOnlyPlatform::FreePool;
  Boot.CopyMem = &PoolOnlyPlatform::CopyMem;
  Boot.SetMem = &PoolOnlyPlatform::SetMem;
  Runtime.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  Runtime.Hdr.HeaderSize = sizeof(Runtime);
  System.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  System.Hdr.HeaderSize = sizeof(System);
  System.BootServices = &Boot;
  System.RuntimeServices = &Runtime;
}

PoolOnlyPlatform::~PoolOnlyPlatform() {
  // Leaked blocks are released without a report, so a test must read OutstandingAllocations before
  // this runs.
  for (auto &[Block, Size] : Blocks) {
    std::free(Block);
  }
  Active = nullptr;
}

EFI_STATUS EFIAPI PoolOnlyPlatform::AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Active->AllocationsLeft == 0) {
    *Buffer = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  // The value -1 means no limit and is not counted down. With FailAllocationsAfter(2) the budget
  // goes 2, 1, 0 and the third call fails.
  if (Active->AllocationsLeft != static_cast<std::size_t>(-1)) {
    Active->AllocationsLeft--;
  }
  // malloc(0) may return null, which would look like exhaustion.
  void *Block = std::malloc(Size == 0 ? 1 : Size);
  if (Block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Active->Blocks[Block] = Size;
  *Buffer = Block;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PoolOnlyPlatform::FreePool(VOID *Buffer) {
  // Looking the pointer up first keeps a double free, a foreign pointer or null away from free()
  // and counts it instead.
  auto Found = Active->Blocks.find(Buffer);
  if (Found == Active->Blocks.end()) {
    Active->BadFreeCount++;
    return EFI_INVALID_PARAMETER;
  }
  std::free(Found->first);
  Active->Blocks.erase(Found);
  return EFI_SUCCESS;
}

VOID EFIAPI PoolOnlyPlatform::CopyMem(VOID *Destination, VOID *Source, UINTN Length) {
  // CopyMem allows overlapping buffers, so memcpy would not do.
  std::memmove(Destination, Source, Length);
}

VOID EFIAPI PoolOnlyPlatform::SetMem(VOID *Buffer, UINTN Size, UINT8 Value) {
  std::memset(Buffer, Value, Size);
}

} // namespace hostdxe::testing

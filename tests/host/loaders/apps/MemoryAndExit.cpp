// SPDX-License-Identifier: MIT
//
// What a kernel's EFI stub does before it takes the machine: allocates
// pages of each allocation kind and pool, finds them in the memory map,
// calls ExitBootServices with a key that is no longer current (which must
// fail), then reads the map again and exits boot services with its key.
// Any disagreement is printed and returned as EFI_ABORTED, so the boot
// goes on instead of ending at the hand-off.
#include "tests/host/loaders/apps/TestApplication.h"

namespace {

EFI_SYSTEM_TABLE *St;

EFI_STATUS Fail(const CHAR16 *What) {
  Print(St, u"memory test: ");
  Print(St, What);
  Print(St, u"\r\n");
  return EFI_ABORTED;
}

// The type of the map descriptor holding Address, or ~0 when none does.
UINT32 TypeAt(UINT8 *Map, UINTN MapSize, UINTN DescriptorSize, UINT64 Address) {
  for (UINTN At = 0; At + DescriptorSize <= MapSize; At += DescriptorSize) {
    auto *Descriptor = reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map + At);
    if (Address >= Descriptor->PhysicalStart &&
        Address - Descriptor->PhysicalStart < Descriptor->NumberOfPages * EFI_PAGE_SIZE) {
      return Descriptor->Type;
    }
  }
  return ~0u;
}

UINT8 MapBuffer[64 * 1024];

} // namespace

extern "C" EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *System) {
  St = System;
  EFI_BOOT_SERVICES *Bs = System->BootServices;
  EFI_PHYSICAL_ADDRESS Any = 0;
  if (Bs->AllocatePages(AllocateAnyPages, EfiLoaderData, 4, &Any) != EFI_SUCCESS) {
    return Fail(u"AllocateAnyPages failed");
  }
  EFI_PHYSICAL_ADDRESS Low = 0x0FFFFFFF;
  if (Bs->AllocatePages(AllocateMaxAddress, EfiLoaderCode, 2, &Low) != EFI_SUCCESS ||
      Low + 2 * EFI_PAGE_SIZE - 1 > 0x0FFFFFFF) {
    return Fail(u"AllocateMaxAddress gave no pages below 256 MiB");
  }
  EFI_PHYSICAL_ADDRESS Fixed = 0x200000;
  if (Bs->AllocatePages(AllocateAddress, EfiRuntimeServicesData, 1, &Fixed) != EFI_SUCCESS ||
      Fixed != 0x200000) {
    return Fail(u"AllocateAddress at 2 MiB failed");
  }
  EFI_PHYSICAL_ADDRESS Taken = 0x200000;
  if (Bs->AllocatePages(AllocateAddress, EfiLoaderData, 1, &Taken) != EFI_NOT_FOUND) {
    return Fail(u"the same page was given twice");
  }
  VOID *Pool = nullptr;
  if (Bs->AllocatePool(EfiLoaderData, 100, &Pool) != EFI_SUCCESS) {
    return Fail(u"AllocatePool failed");
  }
  // Every address is a physical one: the memory can be written at once.
  *reinterpret_cast<volatile UINT64 *>(Any) = 1;
  *reinterpret_cast<volatile UINT64 *>(Fixed) = 2;
  *static_cast<volatile UINT8 *>(Pool) = 3;

  UINTN MapSize = sizeof MapBuffer, MapKey = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  if (Bs->GetMemoryMap(&MapSize, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(MapBuffer), &MapKey,
                       &DescriptorSize, &Version) != EFI_SUCCESS) {
    return Fail(u"GetMemoryMap failed");
  }
  if (TypeAt(MapBuffer, MapSize, DescriptorSize, Any) != EfiLoaderData ||
      TypeAt(MapBuffer, MapSize, DescriptorSize, Low) != EfiLoaderCode ||
      TypeAt(MapBuffer, MapSize, DescriptorSize, Fixed) != EfiRuntimeServicesData ||
      TypeAt(MapBuffer, MapSize, DescriptorSize, reinterpret_cast<UINT64>(Pool)) != EfiLoaderData ||
      TypeAt(MapBuffer, MapSize, DescriptorSize, reinterpret_cast<UINT64>(&MapBuffer)) !=
          EfiLoaderCode) {
    return Fail(u"the memory map does not show the allocations with their types");
  }
  PrintHex(St, u"memory test: map key ", MapKey);
  // The map changes; the old key must be refused.
  Bs->FreePool(Pool);
  if (Bs->ExitBootServices(ImageHandle, MapKey) != EFI_INVALID_PARAMETER) {
    return Fail(u"ExitBootServices took a stale map key");
  }
  Print(St, u"memory test: the stale key was refused\r\n");
  MapSize = sizeof MapBuffer;
  if (Bs->GetMemoryMap(&MapSize, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(MapBuffer), &MapKey,
                       &DescriptorSize, &Version) != EFI_SUCCESS) {
    return Fail(u"GetMemoryMap failed the second time");
  }
  const EFI_STATUS Status = Bs->ExitBootServices(ImageHandle, MapKey);
  // Boot services are gone: nothing may be printed any more.
  for (;;) {
    if (Status != EFI_SUCCESS) {
      return EFI_LOAD_ERROR;
    }
  }
}

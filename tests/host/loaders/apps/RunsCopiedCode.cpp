// SPDX-License-Identifier: MIT
//
// Does what shim and grub do with the next loader: copies code into pages
// it allocated, runs it, changes it and runs it again. Returns
// EFI_SUCCESS when both runs gave what the code computes.
#include "tests/host/loaders/apps/TestApplication.h"

extern "C" EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *System) {
  EFI_PHYSICAL_ADDRESS Pages = 0;
  if (System->BootServices->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &Pages) !=
      EFI_SUCCESS) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Code = reinterpret_cast<volatile UINT8 *>(Pages);
  const UINT8 ReturnsFortyTwo[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3}; // mov eax, 42; ret
  for (UINTN Index = 0; Index < sizeof ReturnsFortyTwo; ++Index) {
    Code[Index] = ReturnsFortyTwo[Index];
  }
  using Function = UINT32 (*)();
  const UINT32 First = reinterpret_cast<Function>(Pages)();
  Code[1] = 0x07; // mov eax, 7
  const UINT32 Second = reinterpret_cast<Function>(Pages)();
  Print(System, First == 42 && Second == 7 ? u"copied code: ran twice\r\n"
                                           : u"copied code: wrong results\r\n");
  return First == 42 && Second == 7 ? EFI_SUCCESS : EFI_ABORTED;
}

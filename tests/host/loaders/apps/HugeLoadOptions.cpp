// SPDX-License-Identifier: MIT
//
// Claims 256 MiB of load options (the first 256 MiB of the machine's
// memory, all of it readable) and exits boot services: what the host
// records of the hand-off must not grow with what a loader claims.
#include "tests/host/loaders/apps/TestApplication.h"

#include "uefi/Protocol/LoadedImage.h"

namespace {

UINT8 MapBuffer[64 * 1024];

} // namespace

extern "C" EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *System) {
  EFI_BOOT_SERVICES *Bs = System->BootServices;
  EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  VOID *Interface = nullptr;
  if (Bs->HandleProtocol(ImageHandle, &LoadedImageGuid, &Interface) != EFI_SUCCESS) {
    Print(System, u"load options test: no loaded image protocol\r\n");
    return EFI_ABORTED;
  }
  auto *Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
  Loaded->LoadOptions = reinterpret_cast<VOID *>(static_cast<UINTN>(0x100000));
  Loaded->LoadOptionsSize = 256u << 20;
  UINTN MapSize = sizeof MapBuffer, MapKey = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  if (Bs->GetMemoryMap(&MapSize, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(MapBuffer), &MapKey,
                       &DescriptorSize, &Version) != EFI_SUCCESS) {
    Print(System, u"load options test: GetMemoryMap failed\r\n");
    return EFI_ABORTED;
  }
  const EFI_STATUS Status = Bs->ExitBootServices(ImageHandle, MapKey);
  // Boot services are gone: nothing may be printed any more.
  for (;;) {
    if (Status != EFI_SUCCESS) {
      return EFI_LOAD_ERROR;
    }
  }
}

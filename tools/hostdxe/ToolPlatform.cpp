// SPDX-License-Identifier: MIT
#include "tools/hostdxe/ToolPlatform.h"

#include <cstdlib>
#include <cstring>

#include "common/ModuleGlobals.h"

namespace hostdxe::tool {

namespace {

// Backs the firmware's pool and memory services with the C library and publishes them through a
// minimal set of UEFI tables. The constructor fills and links the tables, then hands them to
// InitializeModuleGlobals; the destructor clears the globals again. The tables are members of the
// object, so firmware code that uses the globals may run only while it exists.
EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = std::malloc(Size == 0 ? 1 : Size);
  return *Buffer == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreePool(VOID *Buffer) {
  std::free(Buffer);
  return EFI_SUCCESS;
}

VOID EFIAPI CopyMem(VOID *Destination, VOID *Source, UINTN Length) {
  // memmove, because the UEFI CopyMem service permits overlapping buffers.
  std::memmove(Destination, Source, Length);
}

VOID EFIAPI SetMem(VOID *Buffer, UINTN Size, UINT8 Value) {
  std::memset(Buffer, Value, Size);
}

} // namespace

ToolPlatform::ToolPlatform() {
  Boot.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  Boot.Hdr.HeaderSize = sizeof(Boot);
  Boot.AllocatePool = &AllocatePool;
  Boot.FreePool = &FreePool;
  Boot.CopyMem = &CopyMem;
  Boot.SetMem = &SetMem;
  Runtime.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  Runtime.Hdr.HeaderSize = sizeof(Runtime);
  System.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  System.Hdr.HeaderSize = sizeof(System);
  System.BootServices = &Boot;
  System.RuntimeServices = &Runtime;
  // The handle is just the address of a member: non-null and unique to this object.
  InitializeModuleGlobals(reinterpret_cast<EFI_HANDLE>(&Image), &System);
}

ToolPlatform::~ToolPlatform() {
  gImageHandle = nullptr;
  gST = nullptr;
  gBS = nullptr;
  gRT = nullptr;
}

} // namespace hostdxe::tool

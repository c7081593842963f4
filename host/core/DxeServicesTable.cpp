// SPDX-License-Identifier: MIT
//
// The EFIAPI entries of the DXE services table: the GCD memory space map of
// the active platform and its dispatcher. I/O space and memory space
// allocation are not simulated and answer EFI_UNSUPPORTED.
#include <algorithm>
#include <new>

#include "host/core/Platform.h"

namespace hostdxe {

namespace {

// Adapts the C function pointers of the DXE services table to the platform that is current at the
// time of each call. The memory space entries go through Guarded to that platform's GCD map, so
// the functions here hold no state of their own. FillDxeServices publishes them by writing their
// addresses into a table that the caller provides. Entries without a simulation behind them answer
// with a fixed status and leave their output parameters unwritten.
GcdMemoryMap &Gcd() {
  return Platform::Current().Gcd();
}

// Runs Body and turns a failed C++ allocation into a status, since firmware callers expect a
// return value. Only std::bad_alloc is caught; any other exception passes through to the caller of
// the service.
template <typename Call> EFI_STATUS Guarded(Call Body) {
  try {
    return Body();
  } catch (const std::bad_alloc &) {
    return EFI_OUT_OF_RESOURCES;
  }
}

EFI_STATUS EFIAPI AddMemorySpace(EFI_GCD_MEMORY_TYPE Type, EFI_PHYSICAL_ADDRESS Base, UINT64 Length,
                                 UINT64 Capabilities) {
  return Guarded([&] { return Gcd().AddMemorySpace(Type, Base, Length, Capabilities); });
}
EFI_STATUS EFIAPI AllocateMemorySpace(EFI_GCD_ALLOCATE_TYPE, EFI_GCD_MEMORY_TYPE, UINTN, UINT64,
                                      EFI_PHYSICAL_ADDRESS *, EFI_HANDLE, EFI_HANDLE) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI FreeMemorySpace(EFI_PHYSICAL_ADDRESS, UINT64) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI RemoveMemorySpace(EFI_PHYSICAL_ADDRESS Base, UINT64 Length) {
  return Guarded([&] { return Gcd().RemoveMemorySpace(Base, Length); });
}
EFI_STATUS EFIAPI GetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS Base,
                                           EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Descriptor) {
  return Guarded([&] { return Gcd().GetMemorySpaceDescriptor(Base, Descriptor); });
}
EFI_STATUS EFIAPI SetMemorySpaceAttributes(EFI_PHYSICAL_ADDRESS Base, UINT64 Length,
                                           UINT64 Attributes) {
  return Guarded([&] { return Gcd().SetMemorySpaceAttributes(Base, Length, Attributes); });
}
EFI_STATUS EFIAPI SetMemorySpaceCapabilities(EFI_PHYSICAL_ADDRESS Base, UINT64 Length,
                                             UINT64 Capabilities) {
  return Guarded([&] { return Gcd().SetMemorySpaceCapabilities(Base, Length, Capabilities); });
}

// The map goes into a boot-services pool buffer that the caller frees.
EFI_STATUS EFIAPI GetMemorySpaceMap(UINTN *NumberOfDescriptors,
                                    EFI_GCD_MEMORY_SPACE_DESCRIPTOR **MemorySpaceMap) {
  // Both outputs are checked before anything is allocated, so a bad call leaves no buffer behind.
  if (NumberOfDescriptors == nullptr || MemorySpaceMap == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Guarded([&] {
    // The buffer size, the copied elements and the reported count all come from this one local
    // result, so they agree with each other.
    auto Map = Gcd().Map();
    auto *Buffer = static_cast<EFI_GCD_MEMORY_SPACE_DESCRIPTOR *>(
        Platform::Current().Memory().AllocateBuffer(Map.size() * sizeof(Map[0])));
    // On this path neither output has been written; the caller's variables change only once the
    // buffer is filled.
    if (Buffer == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    std::copy(Map.begin(), Map.end(), Buffer);
    *NumberOfDescriptors = Map.size();
    *MemorySpaceMap = Buffer;
    return EFI_SUCCESS;
  });
}

EFI_STATUS EFIAPI AddIoSpace(EFI_GCD_IO_TYPE, EFI_PHYSICAL_ADDRESS, UINT64) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI AllocateIoSpace(EFI_GCD_ALLOCATE_TYPE, EFI_GCD_IO_TYPE, UINTN, UINT64,
                                  EFI_PHYSICAL_ADDRESS *, EFI_HANDLE, EFI_HANDLE) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI FreeIoSpace(EFI_PHYSICAL_ADDRESS, UINT64) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI RemoveIoSpace(EFI_PHYSICAL_ADDRESS, UINT64) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetIoSpaceDescriptor(EFI_PHYSICAL_ADDRESS, EFI_GCD_IO_SPACE_DESCRIPTOR *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetIoSpaceMap(UINTN *, EFI_GCD_IO_SPACE_DESCRIPTOR **) {
  return EFI_UNSUPPORTED;
}

// The status is the platform's own, passed on unchanged.
EFI_STATUS EFIAPI Dispatch() {
  return Platform::Current().Dispatch();
}
// The arguments are ignored: whatever handle and GUID are given, the answer is that no such driver
// is waiting. Trust answers likewise.
EFI_STATUS EFIAPI Schedule(EFI_HANDLE, const EFI_GUID *) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI Trust(EFI_HANDLE, const EFI_GUID *) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI ProcessFirmwareVolume(const VOID *, UINTN, EFI_HANDLE *) {
  return EFI_UNSUPPORTED;
}

} // namespace

// Writes only the function pointers and leaves the table's header alone. The pointers are part of
// the checksummed table, so a CRC taken before this call no longer matches and has to be computed
// afterwards. Members are assigned by name, so the order of these lines has no effect.
void FillDxeServices(EFI_DXE_SERVICES &Table) {
  Table.AddMemorySpace = AddMemorySpace;
  Table.AllocateMemorySpace = AllocateMemorySpace;
  Table.FreeMemorySpace = FreeMemorySpace;
  Table.RemoveMemorySpace = RemoveMemorySpace;
  Table.GetMemorySpaceDescriptor = GetMemorySpaceDescriptor;
  Table.SetMemorySpaceAttributes = SetMemorySpaceAttributes;
  Table.GetMemorySpaceMap = GetMemorySpaceMap;
  Table.AddIoSpace = AddIoSpace;
  Table.AllocateIoSpace = AllocateIoSpace;
  Table.FreeIoSpace = FreeIoSpace;
  Table.RemoveIoSpace = RemoveIoSpace;
  Table.GetIoSpaceDescriptor = GetIoSpaceDescriptor;
  Table.GetIoSpaceMap = GetIoSpaceMap;
  Table.Dispatch = Dispatch;
  Table.Schedule = Schedule;
  Table.Trust = Trust;
  Table.ProcessFirmwareVolume = ProcessFirmwareVolume;
  Table.SetMemorySpaceCapabilities = SetMemorySpaceCapabilities;
}

} // namespace hostdxe

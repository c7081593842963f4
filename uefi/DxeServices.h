// SPDX-License-Identifier: MIT
//
// The PI DXE services table (global coherency domain and dispatcher
// services), in the member order of the PI specification.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"
#include "uefi/MemoryTypes.h"
#include "uefi/Status.h"
#include "uefi/TableHeader.h"

// Declares the binary interface through which DXE drivers manage the memory and I/O address maps
// and drive the dispatcher. Callers reach each service through a function pointer in one table,
// whose header carries the signature defined here. The address services work on ranges given as
// base and length: a range is added to the map, allocated to an image, freed and removed, while
// descriptors report its present state. The dispatcher services take firmware volumes and the
// files inside them, named by GUID. Enum values, parameter order and member order are all part of
// the contract with the firmware, so none can be rearranged.
#define DXE_SERVICES_SIGNATURE SIGNATURE_64('D', 'X', 'E', '_', 'S', 'E', 'R', 'V')

// The fixed UINT32 base keeps the type 4 bytes wide in descriptors and calls, whatever the
// compiler's default enum size. EfiGcdMemoryTypeMaximum is a bound for range checks, not a kind of
// memory: valid values are 0 to 6.
enum EFI_GCD_MEMORY_TYPE : UINT32 {
  EfiGcdMemoryTypeNonExistent = 0,
  EfiGcdMemoryTypeReserved = 1,
  EfiGcdMemoryTypeSystemMemory = 2,
  EfiGcdMemoryTypeMemoryMappedIo = 3,
  EfiGcdMemoryTypePersistent = 4,
  EfiGcdMemoryTypeMoreReliable = 5,
  EfiGcdMemoryTypeUnaccepted = 6,
  EfiGcdMemoryTypeMaximum = 7,
};

enum EFI_GCD_IO_TYPE : UINT32 {
  EfiGcdIoTypeNonExistent = 0,
  EfiGcdIoTypeReserved = 1,
  EfiGcdIoTypeIo = 2,
  EfiGcdIoTypeMaximum = 3,
};

// Selects how an allocation reads its BaseAddress argument. The two Any modes take no address from
// it, the two MaxAddress modes treat it as an upper limit, and EfiGcdAllocateAddress asks for
// exactly that base.
enum EFI_GCD_ALLOCATE_TYPE : UINT32 {
  EfiGcdAllocateAnySearchBottomUp = 0,
  EfiGcdAllocateMaxAddressSearchBottomUp = 1,
  EfiGcdAllocateAddress = 2,
  EfiGcdAllocateAnySearchTopDown = 3,
  EfiGcdAllocateMaxAddressSearchTopDown = 4,
  EfiGcdMaxAllocateType = 5,
};

// No packing applies here, so with 8-byte handles the 4-byte GcdMemoryType at offset 32 is
// followed by 4 bytes of padding, ImageHandle lies at 40 and the descriptor takes 56 bytes. Map
// arrays are stepped by that size.
struct EFI_GCD_MEMORY_SPACE_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  // Capabilities is the set of attributes the range can support; Attributes below is the set now
  // in force.
  UINT64 Capabilities;
  UINT64 Attributes;
  EFI_GCD_MEMORY_TYPE GcdMemoryType;
  // Owner of the range while it is allocated; a null handle marks a range that nobody has
  // allocated.
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DeviceHandle;
};

// Unlike the memory descriptor, this one has no capability or attribute masks, so GcdIoType sits
// at offset 16 and the two structures can't be read through one another.
struct EFI_GCD_IO_SPACE_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  EFI_GCD_IO_TYPE GcdIoType;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DeviceHandle;
};

typedef EFI_STATUS(EFIAPI *EFI_ADD_MEMORY_SPACE)(IN EFI_GCD_MEMORY_TYPE GcdMemoryType,
                                                 IN EFI_PHYSICAL_ADDRESS BaseAddress,
                                                 IN UINT64 Length, IN UINT64 Capabilities);
// BaseAddress is read and written: set it before the call in the modes that use an address, and
// read the chosen base from it after success. Alignment is a power-of-two exponent, not a byte
// count, so 12 asks for a 4 KiB boundary.
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_MEMORY_SPACE)(IN EFI_GCD_ALLOCATE_TYPE GcdAllocateType,
                                                      IN EFI_GCD_MEMORY_TYPE GcdMemoryType,
                                                      IN UINTN Alignment, IN UINT64 Length,
                                                      IN OUT EFI_PHYSICAL_ADDRESS *BaseAddress,
                                                      IN EFI_HANDLE ImageHandle,
                                                      IN EFI_HANDLE DeviceHandle OPTIONAL);
typedef EFI_STATUS(EFIAPI *EFI_FREE_MEMORY_SPACE)(IN EFI_PHYSICAL_ADDRESS BaseAddress,
                                                  IN UINT64 Length);
// Undoes an add, where EFI_FREE_MEMORY_SPACE undoes an allocation. An allocated range has to be
// freed before it can be removed.
typedef EFI_STATUS(EFIAPI *EFI_REMOVE_MEMORY_SPACE)(IN EFI_PHYSICAL_ADDRESS BaseAddress,
                                                    IN UINT64 Length);
typedef EFI_STATUS(EFIAPI *EFI_GET_MEMORY_SPACE_DESCRIPTOR)(
    IN EFI_PHYSICAL_ADDRESS BaseAddress, OUT EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Descriptor);
// The requested attributes must lie within the capabilities of the range, otherwise the call
// fails.
typedef EFI_STATUS(EFIAPI *EFI_SET_MEMORY_SPACE_ATTRIBUTES)(IN EFI_PHYSICAL_ADDRESS BaseAddress,
                                                            IN UINT64 Length, IN UINT64 Attributes);
// On success the callee has allocated the descriptor array from pool, and the caller must release
// it with FreePool. The array is a snapshot, so later changes to the map don't show in it.
typedef EFI_STATUS(EFIAPI *EFI_GET_MEMORY_SPACE_MAP)(
    OUT UINTN *NumberOfDescriptors, OUT EFI_GCD_MEMORY_SPACE_DESCRIPTOR **MemorySpaceMap);
typedef EFI_STATUS(EFIAPI *EFI_ADD_IO_SPACE)(IN EFI_GCD_IO_TYPE GcdIoType,
                                             IN EFI_PHYSICAL_ADDRESS BaseAddress, IN UINT64 Length);
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_IO_SPACE)(IN EFI_GCD_ALLOCATE_TYPE GcdAllocateType,
                                                  IN EFI_GCD_IO_TYPE GcdIoType, IN UINTN Alignment,
                                                  IN UINT64 Length,
                                                  IN OUT EFI_PHYSICAL_ADDRESS *BaseAddress,
                                                  IN EFI_HANDLE ImageHandle,
                                                  IN EFI_HANDLE DeviceHandle OPTIONAL);
typedef EFI_STATUS(EFIAPI *EFI_FREE_IO_SPACE)(IN EFI_PHYSICAL_ADDRESS BaseAddress,
                                              IN UINT64 Length);
typedef EFI_STATUS(EFIAPI *EFI_REMOVE_IO_SPACE)(IN EFI_PHYSICAL_ADDRESS BaseAddress,
                                                IN UINT64 Length);
typedef EFI_STATUS(EFIAPI *EFI_GET_IO_SPACE_DESCRIPTOR)(
    IN EFI_PHYSICAL_ADDRESS BaseAddress, OUT EFI_GCD_IO_SPACE_DESCRIPTOR *Descriptor);
typedef EFI_STATUS(EFIAPI *EFI_GET_IO_SPACE_MAP)(OUT UINTN *NumberOfDescriptors,
                                                 OUT EFI_GCD_IO_SPACE_DESCRIPTOR **IoSpaceMap);
// Runs the drivers that are ready to load. It can't be nested: a call made while the dispatcher is
// already running returns an error.
typedef EFI_STATUS(EFIAPI *EFI_DISPATCH)(VOID);
// Clears the schedule-on-request condition of one file. It doesn't start the driver; that takes a
// later pass of the dispatcher.
typedef EFI_STATUS(EFIAPI *EFI_SCHEDULE)(IN EFI_HANDLE FirmwareVolumeHandle,
                                         IN const EFI_GUID *FileName);
typedef EFI_STATUS(EFIAPI *EFI_TRUST)(IN EFI_HANDLE FirmwareVolumeHandle,
                                      IN const EFI_GUID *FileName);
// Makes a volume held in memory known to the system and returns its handle, which can then be
// passed to Schedule or Trust.
typedef EFI_STATUS(EFIAPI *EFI_PROCESS_FIRMWARE_VOLUME)(IN const VOID *FirmwareVolumeHeader,
                                                        IN UINTN Size,
                                                        OUT EFI_HANDLE *FirmwareVolumeHandle);
typedef EFI_STATUS(EFIAPI *EFI_SET_MEMORY_SPACE_CAPABILITIES)(IN EFI_PHYSICAL_ADDRESS BaseAddress,
                                                              IN UINT64 Length,
                                                              IN UINT64 Capabilities);

// Member order fixes each pointer's offset, so a new service can only go at the end. Check the
// header's size before using a late member on a table that may be shorter.
struct EFI_DXE_SERVICES {
  EFI_TABLE_HEADER Hdr;

  // Global coherency domain services
  EFI_ADD_MEMORY_SPACE AddMemorySpace;
  EFI_ALLOCATE_MEMORY_SPACE AllocateMemorySpace;
  EFI_FREE_MEMORY_SPACE FreeMemorySpace;
  EFI_REMOVE_MEMORY_SPACE RemoveMemorySpace;
  EFI_GET_MEMORY_SPACE_DESCRIPTOR GetMemorySpaceDescriptor;
  EFI_SET_MEMORY_SPACE_ATTRIBUTES SetMemorySpaceAttributes;
  EFI_GET_MEMORY_SPACE_MAP GetMemorySpaceMap;
  EFI_ADD_IO_SPACE AddIoSpace;
  EFI_ALLOCATE_IO_SPACE AllocateIoSpace;
  EFI_FREE_IO_SPACE FreeIoSpace;
  EFI_REMOVE_IO_SPACE RemoveIoSpace;
  EFI_GET_IO_SPACE_DESCRIPTOR GetIoSpaceDescriptor;
  EFI_GET_IO_SPACE_MAP GetIoSpaceMap;

  // Dispatcher services
  EFI_DISPATCH Dispatch;
  EFI_SCHEDULE Schedule;
  EFI_TRUST Trust;
  EFI_PROCESS_FIRMWARE_VOLUME ProcessFirmwareVolume;

  // Added in later PI revisions
  EFI_SET_MEMORY_SPACE_CAPABILITIES SetMemorySpaceCapabilities;
};
// Guards the layout: a 24-byte header and 13 address-space pointers of 8 bytes put Dispatch at 24
// + 104 = 128. A dropped or extra member before it, or a build with 4-byte pointers, stops
// compilation.
static_assert(OFFSET_OF(EFI_DXE_SERVICES, Dispatch) == 24 + 8 * 13, "DXE services layout");

// SPDX-License-Identifier: MIT
//
// The runtime-services table in the member order of the UEFI specification.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"
#include "uefi/TableHeader.h"
#include "uefi/Time.h"

// Declares the table of firmware services that stays usable after boot services end: time, address
// mapping, variables, reset and capsules. Callers reach each service through a function pointer at
// a fixed offset, so member order and sizes form a binary contract with the firmware. The
// constants and structures ahead of the table are the arguments of those calls. Two assertions at
// the end guard the layout.
#define EFI_RUNTIME_SERVICES_SIGNATURE SIGNATURE_64('R', 'U', 'N', 'T', 'S', 'E', 'R', 'V')

#define EFI_VARIABLE_NON_VOLATILE                          0x00000001U
#define EFI_VARIABLE_BOOTSERVICE_ACCESS                    0x00000002U
// Runtime access also requires EFI_VARIABLE_BOOTSERVICE_ACCESS. A persistent variable visible to
// the operating system therefore uses 0x01 | 0x02 | 0x04 = 0x07.
#define EFI_VARIABLE_RUNTIME_ACCESS                        0x00000004U
#define EFI_VARIABLE_HARDWARE_ERROR_RECORD                 0x00000008U
#define EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS            0x00000010U
#define EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS 0x00000020U
// Asks SetVariable to add to the existing data instead of replacing it; it is a property of the
// write and is not stored with the variable.
#define EFI_VARIABLE_APPEND_WRITE                          0x00000040U
#define EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS         0x00000080U

// The vendor GUID of the variables the UEFI specification defines itself, such as BootOrder. A
// name is only unique together with its GUID.
#define EFI_GLOBAL_VARIABLE                                                                        \
  EFI_GUID_VALUE(0x8BE4DF61, 0x93CA, 0x11D2, 0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C)

enum EFI_RESET_TYPE : UINT32 {
  EfiResetCold = 0,
  EfiResetWarm = 1,
  EfiResetShutdown = 2,
  EfiResetPlatformSpecific = 3,
};

struct EFI_CAPSULE_HEADER {
  // Identifies the capsule's kind and hence the format of what follows the header.
  EFI_GUID CapsuleGuid;
  // May exceed the size of this structure when the capsule type extends the header, so find the
  // payload by HeaderSize, not by sizeof.
  UINT32 HeaderSize;
  UINT32 Flags;
  // Includes the header: the payload is CapsuleImageSize - HeaderSize bytes long.
  UINT32 CapsuleImageSize;
};
static_assert(sizeof(EFI_CAPSULE_HEADER) == 28, "EFI_CAPSULE_HEADER is 28 bytes");

// These flags occupy the upper half of the word; the low 16 bits are left to the capsule type
// named by CapsuleGuid. The two flags below are valid only together with this one.
#define CAPSULE_FLAGS_PERSIST_ACROSS_RESET  0x00010000U
#define CAPSULE_FLAGS_POPULATE_SYSTEM_TABLE 0x00020000U
#define CAPSULE_FLAGS_INITIATE_RESET        0x00040000U

typedef EFI_STATUS(EFIAPI *EFI_GET_TIME)(OUT EFI_TIME *Time,
                                         OUT EFI_TIME_CAPABILITIES *Capabilities OPTIONAL);
typedef EFI_STATUS(EFIAPI *EFI_SET_TIME)(IN EFI_TIME *Time);
typedef EFI_STATUS(EFIAPI *EFI_GET_WAKEUP_TIME)(OUT BOOLEAN *Enabled, OUT BOOLEAN *Pending,
                                                OUT EFI_TIME *Time);
typedef EFI_STATUS(EFIAPI *EFI_SET_WAKEUP_TIME)(IN BOOLEAN Enable, IN EFI_TIME *Time OPTIONAL);
// Step through VirtualMap by DescriptorSize, which may be larger than the descriptor structure the
// caller was compiled with.
typedef EFI_STATUS(EFIAPI *EFI_SET_VIRTUAL_ADDRESS_MAP)(IN UINTN MemoryMapSize,
                                                        IN UINTN DescriptorSize,
                                                        IN UINT32 DescriptorVersion,
                                                        IN VOID *VirtualMap);
// Address points to the pointer to convert, which is overwritten in place, so converting the same
// variable twice corrupts it.
typedef EFI_STATUS(EFIAPI *EFI_CONVERT_POINTER)(IN UINTN DebugDisposition, IN OUT VOID **Address);
// DataSize is the buffer size on entry and the variable's size on return. A first call with size
// zero yields EFI_BUFFER_TOO_SMALL and the size to allocate.
typedef EFI_STATUS(EFIAPI *EFI_GET_VARIABLE)(IN const CHAR16 *VariableName,
                                             IN const EFI_GUID *VendorGuid,
                                             OUT UINT32 *Attributes OPTIONAL,
                                             IN OUT UINTN *DataSize, OUT VOID *Data OPTIONAL);
// Name and GUID are both input and output: each call takes the previous pair and overwrites it
// with the next, so keep them unchanged between calls. The size is in bytes, not characters.
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_VARIABLE_NAME)(IN OUT UINTN *VariableNameSize,
                                                       IN OUT CHAR16 *VariableName,
                                                       IN OUT EFI_GUID *VendorGuid);
// Without the append attribute, a DataSize of zero deletes the variable.
typedef EFI_STATUS(EFIAPI *EFI_SET_VARIABLE)(IN const CHAR16 *VariableName,
                                             IN const EFI_GUID *VendorGuid, IN UINT32 Attributes,
                                             IN UINTN DataSize, IN const VOID *Data);
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_HIGH_MONO_COUNT)(OUT UINT32 *HighCount);
// Has no status to return, as a successful reset does not come back to the caller.
typedef VOID(EFIAPI *EFI_RESET_SYSTEM)(IN EFI_RESET_TYPE ResetType, IN EFI_STATUS ResetStatus,
                                       IN UINTN DataSize, IN VOID *ResetData OPTIONAL);
// CapsuleHeaderArray holds virtual pointers, while ScatterGatherList is a physical address, needed
// when capsules must be found again after a reset.
typedef EFI_STATUS(EFIAPI *EFI_UPDATE_CAPSULE)(IN EFI_CAPSULE_HEADER **CapsuleHeaderArray,
                                               IN UINTN CapsuleCount,
                                               IN EFI_PHYSICAL_ADDRESS ScatterGatherList);
typedef EFI_STATUS(EFIAPI *EFI_QUERY_CAPSULE_CAPABILITIES)(
    IN EFI_CAPSULE_HEADER **CapsuleHeaderArray, IN UINTN CapsuleCount,
    OUT UINT64 *MaximumCapsuleSize, OUT EFI_RESET_TYPE *ResetType);
typedef EFI_STATUS(EFIAPI *EFI_QUERY_VARIABLE_INFO)(IN UINT32 Attributes,
                                                    OUT UINT64 *MaximumVariableStorageSize,
                                                    OUT UINT64 *RemainingVariableStorageSize,
                                                    OUT UINT64 *MaximumVariableSize);

// Add, remove or reorder nothing here: a shifted member would make callers jump into a different
// service.
struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;

  // Time services
  EFI_GET_TIME GetTime;
  EFI_SET_TIME SetTime;
  EFI_GET_WAKEUP_TIME GetWakeupTime;
  EFI_SET_WAKEUP_TIME SetWakeupTime;

  // Virtual memory services
  EFI_SET_VIRTUAL_ADDRESS_MAP SetVirtualAddressMap;
  EFI_CONVERT_POINTER ConvertPointer;

  // Variable services
  EFI_GET_VARIABLE GetVariable;
  EFI_GET_NEXT_VARIABLE_NAME GetNextVariableName;
  EFI_SET_VARIABLE SetVariable;

  // Miscellaneous services
  EFI_GET_NEXT_HIGH_MONO_COUNT GetNextHighMonotonicCount;
  EFI_RESET_SYSTEM ResetSystem;

  // Capsule services
  EFI_UPDATE_CAPSULE UpdateCapsule;
  EFI_QUERY_CAPSULE_CAPABILITIES QueryCapsuleCapabilities;

  // Variable information
  EFI_QUERY_VARIABLE_INFO QueryVariableInfo;
};
// A 24-byte header plus the six time and memory pointers puts GetVariable at offset 72.
static_assert(OFFSET_OF(EFI_RUNTIME_SERVICES, GetVariable) == 24 + 8 * 6, "runtime layout");
// Fourteen pointers after the header give 136 bytes.
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 24 + 8 * 14, "runtime layout");

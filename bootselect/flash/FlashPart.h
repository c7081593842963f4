// SPDX-License-Identifier: MIT
//
// The identified SPI flash part: its family's command template, its size
// and identification, and the part descriptor the flash providers hand out
// (ten flash operations, then the program and erase granularity and the
// part's printable name). The BIOS Guard flash-access service table has the
// same ten operations.
#pragma once

#include "uefi/Uefi.h"

// The flash base address the providers are called with.
#define FLASH_BASE_ADDRESS 0xFF000000U

#pragma pack(push, 1)
// One family's commands, as the controller set-up programs them. Types are
// the controller's opcode types: 0 read without address, 1 write without
// address, 2 read with address, 3 write with address.
struct FLASH_COMMAND_TEMPLATE {
  UINT8 ProgramOpcode;
  UINT8 ProgramType;
  UINT8 ReadOpcode;
  UINT8 ReadType;
  UINT8 EraseOpcode;
  UINT8 EraseType;
  UINT8 BlockEraseOpcode; // 0xFF: none
  UINT8 BlockEraseType;
  UINT8 ReadStatusOpcode;
  UINT8 ReadStatusType;
  UINT8 ReadIdOpcode;
  UINT8 ReadIdType;
  UINT8 WriteStatusOpcode;
  UINT8 WriteStatusType;
  UINT8 StatusEnableOpcode; // precedes a status write or unprotects; 0: none
  UINT8 StatusEnableType;
  UINT8 WriteEnableOpcode;
  UINT8 FamilyFlag;
  UINT32 ProgramSize;
  UINT32 EraseBlockSize;
};
#pragma pack(pop)
static_assert(sizeof(FLASH_COMMAND_TEMPLATE) == 26, "the command template is 26 bytes");

#define NO_BLOCK_ERASE_OPCODE 0xFF

// A memory-mapped address is translated into a flash linear address.
#define FLASH_TRANSLATE    TRUE
#define FLASH_NO_TRANSLATE FALSE

struct FLASH_PASS_THROUGH_RECORD;

typedef UINT32(EFIAPI *FLASH_READ)(IN UINTN Address, OUT UINT8 *Buffer, IN OUT UINT32 *Remaining,
                                   IN BOOLEAN Translate);
typedef BOOLEAN(EFIAPI *FLASH_ERASE_4K)(IN UINTN Address);
typedef EFI_STATUS(EFIAPI *FLASH_ERASE)(IN UINTN Address, IN UINT32 Size, IN BOOLEAN Translate);
typedef BOOLEAN(EFIAPI *FLASH_PROGRAM)(IN UINTN Address, IN const UINT8 *Data,
                                       IN OUT UINT32 *Length, IN BOOLEAN Translate);
typedef VOID(EFIAPI *FLASH_UNPROTECT)(IN UINTN Address, IN UINTN Ignored, IN BOOLEAN Translate);
typedef VOID(EFIAPI *FLASH_REFRESH_BASE)(VOID);
typedef BOOLEAN(EFIAPI *FLASH_ACQUIRE)(VOID);
typedef VOID(EFIAPI *FLASH_RELEASE)(VOID);
typedef BOOLEAN(EFIAPI *FLASH_GET_ERASE_BLOCK_SIZES)(OUT const UINT32 **Sizes, OUT UINTN *Count);
typedef VOID(EFIAPI *FLASH_PASS_THROUGH)(IN FLASH_PASS_THROUGH_RECORD *Record, IN UINTN Ignored,
                                         IN UINTN A, IN UINTN B);

// The function a pass-through record names: called with NULL, the
// controller state, and the caller's two values.
typedef VOID(EFIAPI *FLASH_PASS_THROUGH_FUNCTION)(IN VOID *Reserved, IN VOID *ControllerState,
                                                  IN UINTN A, IN UINTN B);
struct FLASH_PASS_THROUGH_RECORD {
  FLASH_PASS_THROUGH_FUNCTION Function;
};

struct FLASH_OPERATIONS {
  FLASH_READ Read;
  FLASH_ERASE_4K Erase4K;
  FLASH_ERASE Erase;
  FLASH_PROGRAM Program;
  FLASH_UNPROTECT Unprotect;
  FLASH_REFRESH_BASE RefreshBase;
  FLASH_ACQUIRE Acquire;
  FLASH_RELEASE Release;
  FLASH_GET_ERASE_BLOCK_SIZES GetEraseBlockSizes;
  FLASH_PASS_THROUGH PassThrough;
};

struct SPI_PART_DESCRIPTOR {
  FLASH_OPERATIONS Operations;
  UINT32 ProgramSize;
  UINT32 EraseBlockSize;
  const CHAR8 *Name; // not terminated; see FLASH_PART_RECORD.NameLength
};

#define FLASH_PART_NAME_CAPACITY 40

// The one part this driver identified.
struct FLASH_PART_RECORD {
  FLASH_COMMAND_TEMPLATE Commands;
  UINT32 FlashSize;
  UINT32 JedecId;
  UINT8 NeedsGlobalUnlock;
  SPI_PART_DESCRIPTOR Descriptor;
  UINT8 NameLength;
  CHAR8 Name[FLASH_PART_NAME_CAPACITY];
};

extern FLASH_PART_RECORD mFlashPart;
// The manufacturer and memory type of the identified part (the low 16 bits
// of its identification), read by the BIOS Guard update and Unprotect.
extern UINT16 mFlashPartKey;
// The SPI part descriptor's operations, through the SPI controller.
extern const FLASH_OPERATIONS gSpiFlashOperations;
// The BIOS Guard flash-access service table.
extern const FLASH_OPERATIONS gBiosGuardFlashOperations;

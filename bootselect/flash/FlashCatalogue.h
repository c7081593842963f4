// SPDX-License-Identifier: MIT
//
// The built-in catalogue of SPI flash families: each family's command
// template and its parts, keyed by the manufacturer and memory type of the
// identification, with the size rule and the template changes of each part.
#pragma once

#include "bootselect/flash/FlashPart.h"

enum FLASH_SIZE_RULE {
  FlashSizeDecoderA,
  FlashSizeDecoderB,
  FlashSizeDecoderC,
  FlashSizeFixed,
  FlashSizeIntel8989,
};

// Per-part changes of the family's template and record.
#define FLASH_PART_STATUS_ENABLE_NONE    0x01 // StatusEnableOpcode becomes 0
#define FLASH_PART_NO_BLOCK_ERASE        0x02 // BlockEraseOpcode becomes 0xFF
#define FLASH_PART_GLOBAL_UNLOCK         0x04 // NeedsGlobalUnlock
#define FLASH_PART_PROGRAM_256_FROM_8MIB 0x08 // ProgramSize 0x100 from 8 MiB up
#define FLASH_PART_SPANSION_BY_SIZE      0x10 // 64 MiB: Cypress, 256 KiB blocks
#define FLASH_PART_256K_BLOCK_AT_16MIB   0x20 // 16 MiB: 256 KiB erase blocks

struct FLASH_PART_ROW {
  UINT16 Key;
  const CHAR8 *Name;
  UINT8 NameLength;
  UINT32 EraseBlockSize;
  UINT8 EraseOpcode; // 0: the template's
  UINT8 SizeRule;    // FLASH_SIZE_RULE
  UINT32 FixedSize;  // for FlashSizeFixed
  UINT8 Flags;
};

struct FLASH_FAMILY {
  FLASH_COMMAND_TEMPLATE *Template; // changed by the parts, kept for the driver's life
  const FLASH_PART_ROW *Parts;
  UINTN PartCount;
  // FALSE for the oldest family, whose parts need no controller set-up.
  BOOLEAN SetUpController;
};

extern const FLASH_FAMILY gSst25VfFamily;
extern const FLASH_FAMILY gJedecFamily;
extern const FLASH_FAMILY gAtmelFamily;
extern const FLASH_FAMILY gSst25LfFamily;

// The flash size the capacity code gives under a rule.
UINT32 DecodeFlashSize(IN UINT8 SizeRule, IN UINT8 CapacityCode);

// Restores every family's template (a new driver start).
VOID ResetFlashCatalogue(VOID);

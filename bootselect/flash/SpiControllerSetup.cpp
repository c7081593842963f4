// SPDX-License-Identifier: MIT
//
// Programming the controller for the identified part. The component
// capability words come from a table in the descriptor region when the
// descriptor has one (an entry per identification); a table without the
// part's entry gets a word built from the part's commands.
#include "bootselect/flash/FlashIdentify.h"
#include "bootselect/flash/FlashPart.h"
#include "bootselect/flash/SpiController.h"
#include "bootselect/flash/SpiRegisters.h"

#define CAPABILITY_TABLE_HEADER_OFFSET 0xEFC
#define CAPABILITY_ENTRY_SIZE          8
#define CAPABILITY_READ_PIECE          64
#define GLOBAL_UNLOCK_OPCODE           0x98
#define GLOBAL_UNLOCK_TYPE             1
#define COMPONENT_DENSITY_UNIT         (512U << 10)

// Built capability word: erase size (bits 0-1: 1 = 4 KiB, 3 = 64 KiB),
// 64-byte writes (bit 2), write-status enable (bits 3-4), the erase opcode
// (bits 8-15), and 64 KiB erase usable (bit 29) when the part has a block
// erase.
static UINT32 BuildCapabilityWord(IN const FLASH_COMMAND_TEMPLATE *Commands) {
  UINT32 Word = Commands->EraseBlockSize >= 0x10000U ? 3U : 1U;
  if (Commands->ProgramSize >= 64) {
    Word |= 1U << 2;
  }
  if (Commands->StatusEnableOpcode == 0x50) {
    Word |= 1U << 3;
  } else if (Commands->StatusEnableOpcode != 0) {
    Word |= 1U << 4;
  }
  Word |= (UINT32)Commands->EraseOpcode << 8;
  if (Commands->BlockEraseOpcode != NO_BLOCK_ERASE_OPCODE) {
    Word |= LVSCC_64K_ERASE;
  }
  return Word;
}

// Reads Length bytes at a linear address through the part's Read.
static BOOLEAN ReadFlash(IN UINT32 Linear, OUT UINT8 *Buffer, IN UINT32 Length) {
  UINT32 Remaining = Length;
  while (Remaining != 0) {
    UINT32 Done = Length - Remaining;
    if (gSpiFlashOperations.Read(Linear + Done, Buffer + Done, &Remaining, FLASH_NO_TRANSLATE) ==
        0) {
      return FALSE;
    }
  }
  return TRUE;
}

static UINT32 Le32(IN const UINT8 *Bytes) {
  return (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8) | ((UINT32)Bytes[2] << 16) |
         ((UINT32)Bytes[3] << 24);
}

static VOID ProgramCapabilities(IN const FLASH_COMMAND_TEMPLATE *Commands) {
  UINT32 Base = 0, Limit = 0;
  if (!SpiDescriptorPresent() || EFI_ERROR(SpiGetRegion(FLASH_REGION_DESCRIPTOR, &Base, &Limit)) ||
      (UINT64)Base + CAPABILITY_TABLE_HEADER_OFFSET + 3 > Limit) {
    return;
  }
  UINT8 Header[4];
  if (!ReadFlash(Base + CAPABILITY_TABLE_HEADER_OFFSET, Header, sizeof(Header))) {
    return;
  }
  UINT32 Value = Le32(Header);
  if (Value == 0 || Value == 0xFFFFFFFFU) {
    return;
  }
  UINT32 TableOffset = (Value & 0xFF) * 16;
  UINT32 TableLength = ((Value >> 8) & 0xFF) * 4;
  // The table is read only as far as it lies inside the descriptor region.
  UINT32 Word = BuildCapabilityWord(Commands);
  if ((UINT64)Base + TableOffset + TableLength - 1 <= Limit) {
    UINT8 Piece[CAPABILITY_READ_PIECE];
    for (UINT32 Offset = 0; Offset + CAPABILITY_ENTRY_SIZE <= TableLength;
         Offset += CAPABILITY_READ_PIECE) {
      UINT32 Length = TableLength - Offset < CAPABILITY_READ_PIECE ? TableLength - Offset
                                                                   : CAPABILITY_READ_PIECE;
      Length -= Length % CAPABILITY_ENTRY_SIZE;
      if (!ReadFlash(Base + TableOffset + Offset, Piece, Length)) {
        break;
      }
      for (UINT32 Entry = 0; Entry < Length; Entry += CAPABILITY_ENTRY_SIZE) {
        if (Le32(&Piece[Entry]) == mFlashPart.JedecId) {
          Word = Le32(&Piece[Entry + 4]);
          Offset = TableLength; // found: stop the outer walk too
          break;
        }
      }
    }
  }
  SpiWrite32(SPI_LVSCC, Word);
  SpiWrite32(SPI_UVSCC, Word);
}

static VOID GlobalUnlock(VOID) {
  UINT8 SavedOpcode = SpiRead8(SPI_OPMENU_SLOT_7);
  UINT8 SavedTypes = SpiRead8(SPI_OPTYPE_HIGH);
  SpiWrite8(SPI_OPMENU_SLOT_7, GLOBAL_UNLOCK_OPCODE);
  SpiWrite8(SPI_OPTYPE_HIGH, (UINT8)((SavedTypes & ~OPTYPE_SLOT_7_MASK) |
                                     (GLOBAL_UNLOCK_TYPE << OPTYPE_SLOT_7_SHIFT)));
  SpiRunSlot7();
  SpiWrite8(SPI_OPMENU_SLOT_7, SavedOpcode);
  SpiWrite8(SPI_OPTYPE_HIGH, SavedTypes);
}

static VOID TakeSizeFromDescriptor(VOID) {
  SpiWrite32(SPI_FDOC, FDOC_MAP_0);
  UINT32 Components = FLMAP0_COMPONENT_COUNT(SpiRead32(SPI_FDOD));
  SpiWrite32(SPI_FDOC, FDOC_COMPONENTS);
  UINT32 Densities = SpiRead32(SPI_FDOD);
  UINT32 Size = 0;
  for (UINT32 Component = 0; Component < Components; Component++) {
    Size += COMPONENT_DENSITY_UNIT << ((Densities >> (4 * Component)) & 0x7);
  }
  mFlashPart.FlashSize = Size;
}

VOID SetUpSpiController(IN const FLASH_COMMAND_TEMPLATE *Commands) {
  SpiRefreshBase();
  ProgramCapabilities(Commands);
  if (mFlashPart.NeedsGlobalUnlock) {
    GlobalUnlock();
  }
  gSpiFlashOperations.Unprotect(0, 0, FLASH_NO_TRANSLATE);
  if (SpiDescriptorPresent()) {
    TakeSizeFromDescriptor();
  }
}

// SPDX-License-Identifier: MIT
//
// The chip's identification is read through the controller and looked up
// in the catalogue, one family after the other. A hit fills the driver's one
// flash part record; the template changes of the part are made on the
// family's template itself, so they stay in force for the driver's life.
#include "bootselect/flash/FlashIdentify.h"

#include "bootselect/flash/FlashCatalogue.h"
#include "bootselect/flash/FlashPart.h"
#include "bootselect/flash/SpiController.h"
#include "bootselect/flash/SpiRegisters.h"
#include "common/Delay.h"
#include "common/HardwareAccess.h"

// The byte count is stored less one, so 0x02 in the high byte asks for three bytes.
#define READ_ID_CONTROL 0x020D // go, read identification, 3 bytes
#define CYPRESS_SIZE    (64U << 20)

// The descriptor handed out lies inside this record, so a later hit or a reset changes it under
// whoever holds the pointer.
FLASH_PART_RECORD mFlashPart;
UINT16 mFlashPartKey = 0;
VOID *mFlashInterface = NULL;

// Set and tested by IdentifyFlashPart alone; the family identifiers, when called directly as
// providers, read the chip again each time.
static BOOLEAN mFlashPartIdentified = FALSE;

static const CHAR8 gCypressName[] = "Cypress 25FS-S Series";

// The family templates are not touched here. A new start also needs ResetFlashCatalogue, or the
// next part would build on the changes of the previous one.
VOID ResetFlashIdentification(VOID) {
  mFlashPartIdentified = FALSE;
  mFlashPartKey = 0;
  mFlashInterface = NULL;
  UINT8 *Record = (UINT8 *)&mFlashPart;
  for (UINTN Index = 0; Index < sizeof(mFlashPart); Index++) {
    Record[Index] = 0;
  }
}

// The control register is read only once the platform register reports the feature, because
// reading an MSR the processor lacks raises a fault.
BOOLEAN IsBiosGuardEnabled(VOID) {
  return (AsmReadMsr64(MSR_PLATFORM_INFO) & BIOS_GUARD_AVAILABLE_BIT) != 0 &&
         (AsmReadMsr64(MSR_BIOS_GUARD_CONTROL) & BIOS_GUARD_ENABLED_BIT) != 0;
}

// The bytes arrive low byte first: manufacturer 0xBF, type 0x25 and capacity 0x4B give 0x4B25BF.
// The mask drops the fourth byte of the data register, which the cycle does not fill.
BOOLEAN ReadJedecId(OUT UINT32 *JedecId) {
  SpiRefreshBase();
  SpiWrite32(SPI_FADDR, 0);
  // This write starts the cycle, so the address has to be in place before it, and the data
  // register may be read only after the wait.
  SpiWrite16(SPI_HSFC, READ_ID_CONTROL);
  SpiWaitCycle(TRUE, FALSE);
  MicroDelay(10);
  *JedecId = SpiRead32(SPI_FDATA) & 0xFFFFFFU;
  return TRUE;
}

static const FLASH_PART_ROW *FindPart(IN const FLASH_FAMILY *Family, IN UINT16 Key) {
  for (UINTN Index = 0; Index < Family->PartCount; Index++) {
    if (Family->Parts[Index].Key == Key) {
      return &Family->Parts[Index];
    }
  }
  return NULL;
}

// Makes the part's changes on its family's template and returns its size;
// *Name and *NameLength receive the name the part is known by.
static UINT32 ApplyPartChanges(IN const FLASH_PART_ROW *Part, IN UINT8 CapacityCode,
                               IN OUT FLASH_COMMAND_TEMPLATE *Template, OUT const CHAR8 **Name,
                               OUT UINT8 *NameLength) {
  // The size is worked out first because three of the flags below depend on it.
  UINT32 Size = Part->SizeRule == FlashSizeFixed ? Part->FixedSize
                                                 : DecodeFlashSize(Part->SizeRule, CapacityCode);
  *Name = Part->Name;
  *NameLength = Part->NameLength;
  Template->EraseBlockSize = Part->EraseBlockSize;
  // With 0 the opcode the template holds now stays, including one set by an earlier part of the
  // family.
  if (Part->EraseOpcode != 0) {
    Template->EraseOpcode = Part->EraseOpcode;
  }
  if ((Part->Flags & FLASH_PART_STATUS_ENABLE_NONE) != 0) {
    Template->StatusEnableOpcode = 0;
  }
  if ((Part->Flags & FLASH_PART_NO_BLOCK_ERASE) != 0) {
    Template->BlockEraseOpcode = NO_BLOCK_ERASE_OPCODE;
  }
  // Capacity code 0x4B under decoder C is 8 MiB and raises the program size to 256; 0x4A is 4 MiB
  // and leaves it alone.
  if ((Part->Flags & FLASH_PART_PROGRAM_256_FROM_8MIB) != 0 && Size >= (8U << 20)) {
    Template->ProgramSize = 0x100;
  }
  // Key 0x0201 with capacity code 0x20 gives 64 MiB under decoder B and lands here. It must follow
  // the row's erase size above, which it replaces; the row's erase opcode 0xD8 stays.
  if ((Part->Flags & FLASH_PART_SPANSION_BY_SIZE) != 0 && Size == CYPRESS_SIZE) {
    *Name = gCypressName;
    *NameLength = (UINT8)(sizeof(gCypressName) - 1);
    Template->EraseBlockSize = 256U << 10;
    Template->BlockEraseOpcode = NO_BLOCK_ERASE_OPCODE;
  }
  // Capacity code 0x18 falls to decoder A's default of 16 MiB and so selects 256 KiB blocks.
  if ((Part->Flags & FLASH_PART_256K_BLOCK_AT_16MIB) != 0) {
    Template->EraseBlockSize = Size == (16U << 20) ? (256U << 10) : (64U << 10);
  }
  return Size;
}

// Reads the identification afresh for each family. Without a match the record, the template and
// *FlashInterface are left as they were.
static BOOLEAN IdentifyFamilyPart(IN const FLASH_FAMILY *Family, OUT VOID **FlashInterface) {
  UINT32 JedecId = 0;
  ReadJedecId(&JedecId);
  // The cast keeps the type and manufacturer: 0x1840EF is looked up as 0x40EF, and 0x18 goes on as
  // the capacity code.
  const FLASH_PART_ROW *Part = FindPart(Family, (UINT16)JedecId);
  if (Part == NULL) {
    return FALSE;
  }
  const CHAR8 *Name = NULL;
  UINT8 NameLength = 0;
  UINT32 Size =
      ApplyPartChanges(Part, (UINT8)(JedecId >> 16), Family->Template, &Name, &NameLength);
  // Copied after the part's changes, so the record and the descriptor sizes taken from it below
  // carry them.
  mFlashPart.Commands = *Family->Template;
  mFlashPart.FlashSize = Size;
  mFlashPart.JedecId = JedecId;
  mFlashPart.NeedsGlobalUnlock = (Part->Flags & FLASH_PART_GLOBAL_UNLOCK) != 0 ? 1 : 0;
  mFlashPart.Descriptor.Operations = gSpiFlashOperations;
  mFlashPart.Descriptor.ProgramSize = mFlashPart.Commands.ProgramSize;
  mFlashPart.Descriptor.EraseBlockSize = mFlashPart.Commands.EraseBlockSize;
  // Names are cut at the capacity and stored without a terminator, so readers must go by
  // NameLength.
  mFlashPart.NameLength =
      NameLength < FLASH_PART_NAME_CAPACITY ? NameLength : FLASH_PART_NAME_CAPACITY;
  for (UINTN Index = 0; Index < mFlashPart.NameLength; Index++) {
    mFlashPart.Name[Index] = Name[Index];
  }
  mFlashPart.Descriptor.Name = mFlashPart.Name;
  mFlashPartKey = (UINT16)JedecId;
  *FlashInterface = &mFlashPart.Descriptor;
  // Comes last, since the set-up is given the record's own copy of the commands, which must be
  // complete by then.
  if (Family->SetUpController) {
    SetUpSpiController(&mFlashPart.Commands);
  }
  return TRUE;
}

BOOLEAN IdentifySst25VfPart(IN UINTN FlashBase, OUT VOID **FlashInterface) {
  return IdentifyFamilyPart(&gSst25VfFamily, FlashInterface);
}
BOOLEAN IdentifyJedecPart(IN UINTN FlashBase, OUT VOID **FlashInterface) {
  return IdentifyFamilyPart(&gJedecFamily, FlashInterface);
}
BOOLEAN IdentifyAtmelPart(IN UINTN FlashBase, OUT VOID **FlashInterface) {
  return IdentifyFamilyPart(&gAtmelFamily, FlashInterface);
}
BOOLEAN IdentifySst25LfPart(IN UINTN FlashBase, OUT VOID **FlashInterface) {
  return IdentifyFamilyPart(&gSst25LfFamily, FlashInterface);
}

// Has the same signature as FLASH_PROVIDER, so the same functions can stand in both tables.
// FlashBase is passed along to fit it.
typedef BOOLEAN (*FAMILY_IDENTIFIER)(IN UINTN FlashBase, OUT VOID **FlashInterface);
static const FAMILY_IDENTIFIER gFamilyIdentifiers[] = {
    IdentifySst25VfPart, IdentifyJedecPart, IdentifyAtmelPart, IdentifySst25LfPart, NULL};

// The family's descriptor goes into a local and is dropped; what remains of a hit is the filled
// record and mFlashPartKey. The caller receives the BIOS Guard table instead.
BOOLEAN IdentifyFlashPart(IN UINTN FlashBase, OUT VOID **FlashInterface) {
  if (!IsBiosGuardEnabled()) {
    return FALSE;
  }
  // Stops at the first family that matches. If none does, the flag stays FALSE and the next call
  // tries all families again.
  for (UINTN Index = 0; !mFlashPartIdentified && gFamilyIdentifiers[Index] != NULL; Index++) {
    VOID *Descriptor = NULL;
    mFlashPartIdentified = gFamilyIdentifiers[Index](FlashBase, &Descriptor);
  }
  *FlashInterface = (VOID *)&gBiosGuardFlashOperations;
  return TRUE;
}

// IdentifyFlashPart stands first so that a walk from the front meets the BIOS Guard table before
// any SPI descriptor; when it returns FALSE, the families follow in the same order as above.
const FLASH_PROVIDER gFlashProviders[] = {IdentifyFlashPart, IdentifySst25VfPart, IdentifyJedecPart,
                                          IdentifyAtmelPart, IdentifySst25LfPart, NULL};

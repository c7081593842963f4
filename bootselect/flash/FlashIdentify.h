// SPDX-License-Identifier: MIT
//
// Identification of the SPI flash part and the flash providers the driver
// entry walks.
#pragma once

#include "bootselect/flash/FlashPart.h"
#include "uefi/Uefi.h"

#define MSR_PLATFORM_INFO        0xCE
#define BIOS_GUARD_AVAILABLE_BIT (1ULL << 35)
#define MSR_BIOS_GUARD_CONTROL   0x110
#define BIOS_GUARD_ENABLED_BIT   (1ULL << 1)

// A flash provider: called with the flash base address and the address of
// the driver's flash-interface pointer; TRUE when it stored its table there.
typedef BOOLEAN (*FLASH_PROVIDER)(IN UINTN FlashBase, OUT VOID **FlashInterface);

// IdentifyFlashPart, then the four family identifiers; NULL-terminated.
extern const FLASH_PROVIDER gFlashProviders[];

// TRUE when the processor has BIOS Guard and it is enabled.
BOOLEAN IsBiosGuardEnabled(VOID);

// The BIOS Guard path: FALSE (and *FlashInterface untouched) unless BIOS
// Guard is enabled; otherwise identifies the part once (the families in the
// order SST 25VF / ESMT, JEDEC, ATMEL / ADESTO, SST 25LF), stores the BIOS
// Guard flash-access service table and returns TRUE, found or not.
BOOLEAN IdentifyFlashPart(IN UINTN FlashBase, OUT VOID **FlashInterface);

// The family identifiers: on a catalogue hit they fill the flash part
// record, store the SPI part descriptor, set the controller up (all but SST
// 25LF) and return TRUE.
BOOLEAN IdentifySst25VfPart(IN UINTN FlashBase, OUT VOID **FlashInterface);
BOOLEAN IdentifyJedecPart(IN UINTN FlashBase, OUT VOID **FlashInterface);
BOOLEAN IdentifyAtmelPart(IN UINTN FlashBase, OUT VOID **FlashInterface);
BOOLEAN IdentifySst25LfPart(IN UINTN FlashBase, OUT VOID **FlashInterface);

// Reads the chip's three identification bytes (manufacturer, memory type,
// capacity code, low byte first). Always TRUE.
BOOLEAN ReadJedecId(OUT UINT32 *JedecId);

// Programs the controller for the identified part: capability registers,
// global unlock, unprotect, and the flash size from the descriptor.
VOID SetUpSpiController(IN const FLASH_COMMAND_TEMPLATE *Commands);

// Forgets the identification (a new driver start identifies again).
VOID ResetFlashIdentification(VOID);

// The table the provider that answered at driver start stored; NULL when
// none did.
extern VOID *mFlashInterface;

// SPDX-License-Identifier: MIT
//
// The SPI controller below the flash operations: register access through
// the hardware access layer, cycles by hardware and software sequencing,
// the chip's status register, the flash regions, address translation and
// the BIOS-control test.
#pragma once

#include "uefi/Uefi.h"

// The register block's address, read from PCI configuration space again
// (every operation starts with it). 0 when the controller is absent.
UINTN SpiRefreshBase(VOID);

UINT8 SpiRead8(IN UINTN Offset);
UINT16 SpiRead16(IN UINTN Offset);
UINT32 SpiRead32(IN UINTN Offset);
VOID SpiWrite8(IN UINTN Offset, IN UINT8 Value);
VOID SpiWrite16(IN UINTN Offset, IN UINT16 Value);
VOID SpiWrite32(IN UINTN Offset, IN UINT32 Value);

// Waits for the hardware (and/or software) sequencing cycle to finish, at
// most 0x4000000 reads, then clears its done and error bits.
VOID SpiWaitCycle(IN BOOLEAN Hardware, IN BOOLEAN Software);
// Runs one hardware-sequencing cycle at Address with Bytes data bytes and
// waits for it.
VOID SpiRunCycle(IN UINT32 Address, IN UINT8 Cycle, IN UINTN Bytes);
// Reads the chip's status register.
UINT8 SpiReadStatus(VOID);
// Waits while the chip reports a write in progress (at most 0xFFFF reads).
VOID SpiWaitForChip(VOID);
// Runs the opcode in menu slot 7 by software sequencing and waits.
VOID SpiRunSlot7(VOID);

// A region's base and limit (linear addresses).
//   EFI_SUCCESS      the region exists.
//   EFI_NOT_FOUND    the region is unused.
//   EFI_UNSUPPORTED  Region is above 15.
EFI_STATUS SpiGetRegion(IN UINTN Region, OUT UINT32 *Base, OUT UINT32 *Limit);

// The BIOS region and the highest limit over all regions, cached on first
// use; without a flash descriptor the whole chip.
UINT32 SpiBiosBase(VOID);
UINT32 SpiBiosLimit(VOID);
UINT32 SpiHighestLimit(VOID);
BOOLEAN SpiDescriptorPresent(VOID);
// Forgets the cached regions (a new driver start reads them again).
VOID SpiForgetRegions(VOID);

// Turns Address into a flash linear address: unchanged without Translate,
// else a memory-mapped BIOS address (the BIOS region ends at 4 GiB).
//   EFI_INVALID_PARAMETER  the result lies above the highest region limit.
EFI_STATUS SpiLinearAddress(IN UINTN Address, IN BOOLEAN Translate, OUT UINT32 *Linear);
// The memory-mapped address of a linear address inside the BIOS region.
UINTN SpiMappedAddress(IN UINT32 Linear);
// TRUE when the linear range may be read through the BIOS region's
// memory-mapped copy instead of the controller.
BOOLEAN SpiMayReadMapped(IN UINT32 Linear);
// TRUE when both the LPC bridge and the SPI controller report top swap.
BOOLEAN SpiTopSwapInBoth(VOID);
// Writes back and invalidates the cached copy of a linear range when it lies
// in the BIOS region.
VOID SpiFlushBiosCache(IN UINT32 Linear, IN UINT32 Length);

// Set by the pass-through operation; addresses are then taken relative to
// the flash base.
extern BOOLEAN mSpiPassThrough;

// Forgets the busy flag and the cached 64 KiB-erase capability.
VOID ResetSpiOperationState(VOID);

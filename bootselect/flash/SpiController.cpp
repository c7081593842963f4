// SPDX-License-Identifier: MIT
//
// Every register access of the flash code goes through the hardware access
// layer, at the register block whose address PCI configuration space gives;
// the address is read again for every operation, since the platform may
// move the block.
#include "bootselect/flash/SpiController.h"

#include "bootselect/flash/FlashPart.h"
#include "bootselect/flash/SpiRegisters.h"
#include "common/HardwareAccess.h"

#define FOUR_GIB      0x100000000ULL
#define MAPPED_WINDOW 0x1000000U // the top 16 MiB of the BIOS region are mapped
#define MAPPED_TOP    0xFFFFFFFFU

BOOLEAN mSpiPassThrough = FALSE;

static UINTN mSpiBase = 0;

struct SPI_REGION_CACHE {
  BOOLEAN Valid;
  BOOLEAN DescriptorPresent;
  UINT32 BiosBase;
  UINT32 BiosLimit;
  UINT32 HighestLimit;
};
static SPI_REGION_CACHE mRegions = {FALSE, FALSE, 0, 0, 0};

UINTN SpiRefreshBase(VOID) {
  UINT32 Bar = MmioRead32(SPI_BAR_ADDRESS);
  mSpiBase = (Bar == 0xFFFFFFFFU) ? 0 : (UINTN)(Bar & SPI_BAR_MASK);
  return mSpiBase;
}

UINT8 SpiRead8(IN UINTN Offset) {
  return MmioRead8(mSpiBase + Offset);
}
UINT16 SpiRead16(IN UINTN Offset) {
  return MmioRead16(mSpiBase + Offset);
}
UINT32 SpiRead32(IN UINTN Offset) {
  return MmioRead32(mSpiBase + Offset);
}
VOID SpiWrite8(IN UINTN Offset, IN UINT8 Value) {
  MmioWrite8(mSpiBase + Offset, Value);
}
VOID SpiWrite16(IN UINTN Offset, IN UINT16 Value) {
  MmioWrite16(mSpiBase + Offset, Value);
}
VOID SpiWrite32(IN UINTN Offset, IN UINT32 Value) {
  MmioWrite32(mSpiBase + Offset, Value);
}

VOID SpiWaitCycle(IN BOOLEAN Hardware, IN BOOLEAN Software) {
  if (Hardware) {
    for (UINT32 Poll = 0; Poll < SPI_CYCLE_POLL_LIMIT; Poll++) {
      UINT16 Status = SpiRead16(SPI_HSFS);
      if ((Status & HSFS_CYCLE_IN_PROGRESS) == 0 || (Status & HSFS_DONE) != 0) {
        break;
      }
      CpuPause();
    }
    SpiWrite16(SPI_HSFS, HSFS_CLEAR);
  }
  if (Software) {
    for (UINT32 Poll = 0; Poll < SPI_CYCLE_POLL_LIMIT; Poll++) {
      UINT8 Status = SpiRead8(SPI_SSFS);
      if ((Status & SSFS_CYCLE_IN_PROGRESS) == 0 || (Status & SSFS_DONE) != 0) {
        break;
      }
      CpuPause();
    }
    SpiWrite8(SPI_SSFS, SSFS_CLEAR);
  }
}

VOID SpiRunCycle(IN UINT32 Address, IN UINT8 Cycle, IN UINTN Bytes) {
  SpiWaitCycle(TRUE, FALSE);
  SpiWrite32(SPI_FADDR, Address);
  SpiWrite16(SPI_HSFC, (UINT16)(HSFC_COUNT(Bytes) | HSFC_CYCLE(Cycle) | HSFC_GO));
  SpiWaitCycle(TRUE, FALSE);
}

UINT8 SpiReadStatus(VOID) {
  SpiWrite16(SPI_HSFC, (UINT16)(HSFC_COUNT(1) | HSFC_CYCLE(HSFC_CYCLE_READ_STATUS) | HSFC_GO));
  SpiWaitCycle(TRUE, FALSE);
  return SpiRead8(SPI_FDATA);
}

VOID SpiWaitForChip(VOID) {
  for (UINT32 Poll = 0; Poll < FLASH_BUSY_POLL_LIMIT; Poll++) {
    if ((SpiReadStatus() & FLASH_STATUS_BUSY) == 0) {
      return;
    }
  }
}

VOID SpiRunSlot7(VOID) {
  SpiWrite16(SPI_SSFC, SSFC_RUN_SLOT_7);
  SpiWaitCycle(FALSE, TRUE);
}

static UINTN RegionRegister(IN UINTN Region) {
  if (Region == FLASH_REGION_BIOS && (SpiRead32(SPI_BIOS_PRIMARY_REGION) & 0x80000000U) != 0) {
    return SPI_BIOS_REGION_ALIAS;
  }
  return Region < 12 ? SPI_REGION_0_11 + Region * 4 : SPI_REGION_12_15 + (Region - 12) * 4;
}

EFI_STATUS SpiGetRegion(IN UINTN Region, OUT UINT32 *Base, OUT UINT32 *Limit) {
  if (Region >= FLASH_REGION_COUNT) {
    return EFI_UNSUPPORTED;
  }
  UINT32 Value = SpiRead32(RegionRegister(Region));
  if ((Value & 0x7FFF7FFFU) == FLASH_REGION_UNUSED ||
      FLASH_REGION_LIMIT(Value) < FLASH_REGION_BASE(Value)) {
    return EFI_NOT_FOUND;
  }
  *Base = FLASH_REGION_BASE(Value);
  *Limit = FLASH_REGION_LIMIT(Value);
  return EFI_SUCCESS;
}

static VOID CacheRegions(VOID) {
  if (mRegions.Valid) {
    return;
  }
  SpiRefreshBase();
  SpiWrite32(SPI_FDOC, FDOC_SIGNATURE);
  mRegions.DescriptorPresent = SpiRead32(SPI_FDOD) == FLASH_DESCRIPTOR_SIGNATURE ? TRUE : FALSE;
  UINT32 WholeChip = mFlashPart.FlashSize != 0 ? mFlashPart.FlashSize - 1 : 0;
  mRegions.BiosBase = 0;
  mRegions.BiosLimit = WholeChip;
  mRegions.HighestLimit = WholeChip;
  if (mRegions.DescriptorPresent) {
    mRegions.HighestLimit = 0;
    for (UINTN Region = 0; Region < FLASH_REGION_COUNT; Region++) {
      UINT32 Base = 0, Limit = 0;
      if (EFI_ERROR(SpiGetRegion(Region, &Base, &Limit))) {
        continue;
      }
      if (Region == FLASH_REGION_BIOS) {
        mRegions.BiosBase = Base;
        mRegions.BiosLimit = Limit;
      }
      if (Limit > mRegions.HighestLimit) {
        mRegions.HighestLimit = Limit;
      }
    }
  }
  // Without a descriptor the regions follow the chip's size, which is only
  // known once the part is identified.
  mRegions.Valid = mRegions.DescriptorPresent || mFlashPart.FlashSize != 0;
}

UINT32 SpiBiosBase(VOID) {
  CacheRegions();
  return mRegions.BiosBase;
}
UINT32 SpiBiosLimit(VOID) {
  CacheRegions();
  return mRegions.BiosLimit;
}
UINT32 SpiHighestLimit(VOID) {
  CacheRegions();
  return mRegions.HighestLimit;
}
BOOLEAN SpiDescriptorPresent(VOID) {
  CacheRegions();
  return mRegions.DescriptorPresent;
}
VOID SpiForgetRegions(VOID) {
  mRegions.Valid = FALSE;
  mSpiPassThrough = FALSE;
}

EFI_STATUS SpiLinearAddress(IN UINTN Address, IN BOOLEAN Translate, OUT UINT32 *Linear) {
  UINT32 Result = (UINT32)Address;
  if (Translate) {
    UINT32 Mapped = (UINT32)Address;
    if (mSpiPassThrough) {
      Mapped = Mapped - FLASH_BASE_ADDRESS - MAPPED_WINDOW;
    }
    // Computed in 32 bits: the BIOS region ends at 4 GiB.
    Result = SpiBiosLimit() + 1 - (UINT32)(FOUR_GIB - Mapped);
  }
  if (Result > SpiHighestLimit() || (UINT64)Address >= FOUR_GIB) {
    return EFI_INVALID_PARAMETER;
  }
  *Linear = Result;
  return EFI_SUCCESS;
}

UINTN SpiMappedAddress(IN UINT32 Linear) {
  return (UINTN)(UINT32)(Linear - SpiBiosLimit() + MAPPED_TOP);
}

BOOLEAN SpiTopSwapInBoth(VOID) {
  UINT8 Lpc =
      MmioRead8(PCI_CONFIG_ADDRESS(SPI_PCI_DEVICE, LPC_PCI_FUNCTION, BIOS_CONTROL_REGISTER));
  UINT8 Spi =
      MmioRead8(PCI_CONFIG_ADDRESS(SPI_PCI_DEVICE, SPI_PCI_FUNCTION, BIOS_CONTROL_REGISTER));
  return (Lpc & BIOS_CONTROL_TOP_SWAP) != 0 && (Spi & BIOS_CONTROL_TOP_SWAP) != 0;
}

BOOLEAN SpiMayReadMapped(IN UINT32 Linear) {
  UINT32 Base = SpiBiosBase();
  UINT32 Limit = SpiBiosLimit();
  if (Linear < Base || Linear > Limit) {
    return FALSE;
  }
  BOOLEAN InWindow = Limit - Base < MAPPED_WINDOW || Limit - Linear < MAPPED_WINDOW;
  return InWindow && !SpiTopSwapInBoth();
}

VOID SpiFlushBiosCache(IN UINT32 Linear, IN UINT32 Length) {
  if (Length == 0 || Linear > SpiBiosLimit() || Linear + (Length - 1) < SpiBiosBase()) {
    return;
  }
  // Writing back the whole cache keeps the mapped copy coherent whatever the
  // processor's line size.
  AsmWbinvd();
}

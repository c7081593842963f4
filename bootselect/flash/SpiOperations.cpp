// SPDX-License-Identifier: MIT
//
// The ten operations of the SPI part descriptor. They work on flash linear
// addresses or translate memory-mapped BIOS addresses into them, read the
// BIOS region through its memory-mapped copy where that copy is current,
// and keep the processor's cached copy coherent after every write.
#include "bootselect/flash/FlashPart.h"
#include "bootselect/flash/SpiController.h"
#include "bootselect/flash/SpiRegisters.h"
#include "common/Delay.h"
#include "common/HardwareAccess.h"

#define SPI_PAGE_SIZE      256U
#define ERASE_4K           0x1000U
#define ERASE_64K          0x10000U
#define ERASE_RETRIES      3
#define PROGRAM_RETRIES    3
#define DATA_WRITE_RETRIES 300
#define ERASED_BYTE        0xFF
#define CAPABILITY_UNKNOWN 0xFF

static BOOLEAN mSpiBusy = FALSE;
static UINT8 m64KEraseCapability = CAPABILITY_UNKNOWN;

VOID ResetSpiOperationState(VOID) {
  mSpiBusy = FALSE;
  m64KEraseCapability = CAPABILITY_UNKNOWN;
}

static UINT32 ReadChunkSize(IN UINT32 Linear, IN UINT32 Remaining) {
  UINT32 Chunk = SPI_PAGE_SIZE - (Linear % SPI_PAGE_SIZE);
  if (Chunk > SPI_FDATA_SIZE) {
    Chunk = SPI_FDATA_SIZE;
  } else if (Chunk >= 8) {
    Chunk &= ~7U;
  }
  return Chunk < Remaining ? Chunk : Remaining;
}

static VOID CopyFromController(OUT UINT8 *Buffer, IN UINT32 Chunk) {
  if (Chunk % 8 == 0) {
    for (UINT32 Index = 0; Index < Chunk; Index += 4) {
      UINT32 Value = SpiRead32(SPI_FDATA + Index);
      for (UINT32 Byte = 0; Byte < 4; Byte++) {
        Buffer[Index + Byte] = (UINT8)(Value >> (8 * Byte));
      }
    }
    return;
  }
  for (UINT32 Index = 0; Index < Chunk; Index++) {
    Buffer[Index] = SpiRead8(SPI_FDATA + Index);
  }
}

// Reads one chunk at a linear address; returns its size.
static UINT32 ReadLinear(IN UINT32 Linear, OUT UINT8 *Buffer, IN UINT32 Remaining) {
  UINT32 Chunk = ReadChunkSize(Linear, Remaining);
  if (Chunk == 0) {
    return 0;
  }
  if (SpiMayReadMapped(Linear)) {
    UINTN Mapped = SpiMappedAddress(Linear);
    for (UINT32 Index = 0; Index < Chunk; Index++) {
      Buffer[Index] = MmioRead8(Mapped + Index);
    }
    return Chunk;
  }
  SpiRunCycle(Linear, HSFC_CYCLE_READ, Chunk);
  CopyFromController(Buffer, Chunk);
  return Chunk;
}

static UINT32 EFIAPI SpiFlashRead(IN UINTN Address, OUT UINT8 *Buffer, IN OUT UINT32 *Remaining,
                                  IN BOOLEAN Translate) {
  UINT32 Linear = 0;
  SpiRefreshBase();
  if (Buffer == NULL || Remaining == NULL ||
      EFI_ERROR(SpiLinearAddress(Address, Translate, &Linear))) {
    return 0;
  }
  UINT32 Chunk = ReadLinear(Linear, Buffer, *Remaining);
  *Remaining -= Chunk;
  return Chunk;
}

// Compares Length bytes at a linear address with Data, or with the erased
// value when Data is NULL, 64 bytes at a time.
static BOOLEAN VerifyLinear(IN UINT32 Linear, IN const UINT8 *Data OPTIONAL, IN UINT32 Length) {
  UINT8 Piece[SPI_FDATA_SIZE];
  UINT32 Done = 0;
  while (Done < Length) {
    UINT32 Remaining = Length - Done;
    UINT32 Chunk = ReadLinear(Linear + Done, Piece, Remaining);
    if (Chunk == 0) {
      return FALSE;
    }
    for (UINT32 Index = 0; Index < Chunk; Index++) {
      UINT8 Expected = Data != NULL ? Data[Done + Index] : ERASED_BYTE;
      if (Piece[Index] != Expected) {
        return FALSE;
      }
    }
    Done += Chunk;
  }
  return TRUE;
}

static BOOLEAN Use64KErase(VOID) {
  if (m64KEraseCapability == CAPABILITY_UNKNOWN) {
    m64KEraseCapability = (SpiRead32(SPI_LVSCC) & LVSCC_64K_ERASE) != 0 ? 1 : 0;
  }
  return m64KEraseCapability == 1;
}

// Erases [Linear, Linear + Size) in 64 KiB blocks where the controller can
// and the range allows, else in 4 KiB blocks; blocks that read blank are
// skipped.
static EFI_STATUS EraseLinear(IN UINT32 Linear, IN UINT32 Size) {
  BOOLEAN PartErases64K = mFlashPart.Descriptor.EraseBlockSize == ERASE_64K;
  UINT32 Offset = 0;
  while (Offset < Size) {
    UINT32 Address = Linear + Offset;
    UINT32 Block = (Use64KErase() && Address % ERASE_64K == 0 && Size - Offset >= ERASE_64K)
                       ? ERASE_64K
                       : ERASE_4K;
    if (VerifyLinear(Address, NULL, Block)) {
      Offset += Block;
      continue;
    }
    BOOLEAN Blank = FALSE;
    for (UINTN Try = 0; Try < ERASE_RETRIES && !Blank; Try++) {
      UINT8 Cycle =
          (Block == ERASE_64K || PartErases64K) ? HSFC_CYCLE_ERASE_64K : HSFC_CYCLE_ERASE_4K;
      SpiRunCycle(Address, Cycle, 1);
      SpiWaitForChip();
      SpiFlushBiosCache(Address, Block);
      Blank = VerifyLinear(Address, NULL, Block);
    }
    if (!Blank) {
      if (Block == ERASE_4K) {
        return EFI_DEVICE_ERROR;
      }
      // The controller's 64 KiB erase does not work: go on in 4 KiB blocks.
      m64KEraseCapability = 0;
      continue;
    }
    MicroDelay(10);
    Offset += Block;
  }
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI SpiFlashErase(IN UINTN Address, IN UINT32 Size, IN BOOLEAN Translate) {
  SpiRefreshBase();
  UINT32 EraseBlock = mFlashPart.Descriptor.EraseBlockSize;
  if (EraseBlock == 0 || Size % EraseBlock != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Size == 0) {
    return EFI_SUCCESS;
  }
  UINT32 Linear = 0;
  if (EFI_ERROR(SpiLinearAddress(Address, Translate, &Linear)) ||
      (UINT64)Linear + Size - 1 > SpiHighestLimit()) {
    return EFI_INVALID_PARAMETER;
  }
  return EraseLinear(Linear, Size);
}

static BOOLEAN EFIAPI SpiFlashErase4K(IN UINTN Address) {
  SpiRefreshBase();
  UINT32 Linear = 0;
  if (EFI_ERROR(SpiLinearAddress(Address, FLASH_TRANSLATE, &Linear)) ||
      (UINT64)Linear + ERASE_4K - 1 > SpiHighestLimit()) {
    return FALSE;
  }
  return EFI_ERROR(EraseLinear(Linear & ~(ERASE_4K - 1), ERASE_4K)) ? FALSE : TRUE;
}

static UINT32 ProgramChunkSize(IN UINT32 Linear, IN UINT32 Length) {
  if (mFlashPart.Descriptor.ProgramSize == 1) {
    // None of the catalogue's parts programs two bytes at a time.
    return 1;
  }
  if (Linear % 2 != 0) {
    return 1;
  }
  UINT32 Chunk = SPI_FDATA_SIZE;
  if (Length < Chunk) {
    Chunk = Length;
  }
  UINT32 ToPageEnd = SPI_PAGE_SIZE - (Linear % SPI_PAGE_SIZE);
  return ToPageEnd < Chunk ? ToPageEnd : Chunk;
}

static VOID LoadDataRegisters(IN const UINT8 *Data, IN UINT32 Chunk) {
  for (UINT32 Index = 0; Index < Chunk; Index++) {
    for (UINTN Try = 0; Try < DATA_WRITE_RETRIES; Try++) {
      SpiWrite8(SPI_FDATA + Index, Data[Index]);
      if (SpiRead8(SPI_FDATA + Index) == Data[Index]) {
        break;
      }
    }
  }
}

static BOOLEAN IsErased(IN const UINT8 *Data, IN UINT32 Length) {
  for (UINT32 Index = 0; Index < Length; Index++) {
    if (Data[Index] != ERASED_BYTE) {
      return FALSE;
    }
  }
  return TRUE;
}

static BOOLEAN EFIAPI SpiFlashProgram(IN UINTN Address, IN const UINT8 *Data, IN OUT UINT32 *Length,
                                      IN BOOLEAN Translate) {
  SpiRefreshBase();
  UINT32 Linear = 0;
  if (Data == NULL || Length == NULL || *Length == 0 ||
      EFI_ERROR(SpiLinearAddress(Address, Translate, &Linear))) {
    return FALSE;
  }
  UINT32 Chunk = ProgramChunkSize(Linear, *Length);
  if ((UINT64)Linear + Chunk - 1 > SpiHighestLimit()) {
    return FALSE;
  }
  BOOLEAN Written = IsErased(Data, Chunk);
  for (UINTN Try = 0; Try < PROGRAM_RETRIES && !Written; Try++) {
    LoadDataRegisters(Data, Chunk);
    SpiRunCycle(Linear, HSFC_CYCLE_WRITE, Chunk);
    SpiWaitForChip();
    SpiFlushBiosCache(Linear, Chunk);
    Written = VerifyLinear(Linear, Data, Chunk);
  }
  if (!Written) {
    return FALSE;
  }
  *Length -= Chunk;
  return TRUE;
}

struct PROTECT_MASK_RULE {
  UINT16 Key;
  UINT8 Mask;
  UINT32 MinimumSize; // the rule holds from this flash size up
};

static const PROTECT_MASK_RULE gProtectMaskRules[] = {
    {0x3820, 0x3C, 0},         {0x4320, 0x3C, 0},         {0x6020, 0x3C, 0},
    {0x7020, 0x3C, 0},         {0x5020, 0x3C, 0x800000},  {0x609D, 0x3C, 0},
    {0x709D, 0x3C, 0},         {0x24C2, 0x3C, 0},         {0x25C2, 0x3C, 0},
    {0x28C2, 0x3C, 0},         {0x75C2, 0x3C, 0},         {0x20C2, 0x3C, 0x400000},
    {0x40C8, 0x7C, 0},         {0x60C8, 0x7C, 0},         {0x67C8, 0x7C, 0},
    {0x40EF, 0x3C, 0x2000000}, {0x60EF, 0x3C, 0x2000000}, {0x70EF, 0x3C, 0x2000000},
    {0x80EF, 0x3C, 0x2000000},
};

static UINT8 ProtectMask(VOID) {
  if ((mFlashPartKey & 0xFF) == 0x1F) {
    return 0x0C;
  }
  for (UINTN Index = 0; Index < ARRAY_COUNT(gProtectMaskRules); Index++) {
    const PROTECT_MASK_RULE *Rule = &gProtectMaskRules[Index];
    if (Rule->Key == mFlashPartKey && mFlashPart.FlashSize >= Rule->MinimumSize) {
      return Rule->Mask;
    }
  }
  return FLASH_STATUS_PROTECT_MASK;
}

static VOID EFIAPI SpiFlashUnprotect(IN UINTN Address, IN UINTN Ignored, IN BOOLEAN Translate) {
  SpiRefreshBase();
  UINT32 Linear = 0;
  if (EFI_ERROR(SpiLinearAddress(Address, Translate, &Linear))) {
    return;
  }
  UINT8 Mask = ProtectMask();
  if ((SpiReadStatus() & Mask) == 0) {
    return;
  }
  UINT8 Status = SpiReadStatus();
  SpiWaitForChip();
  SpiWrite8(SPI_FDATA, (UINT8)(Status & ~Mask));
  SpiWrite32(SPI_FADDR, Linear);
  if ((SpiRead16(SPI_HSFS) & HSFS_STATUS_WRITE_DISABLED) != 0) {
    return;
  }
  SpiWrite16(SPI_HSFC, (UINT16)(HSFC_COUNT(1) | HSFC_CYCLE(HSFC_CYCLE_WRITE_STATUS) | HSFC_GO));
  SpiWaitCycle(TRUE, FALSE);
  SpiWaitForChip();
}

static VOID EFIAPI SpiFlashRefreshBase(VOID) {
  SpiRefreshBase();
}

static BOOLEAN EFIAPI SpiFlashAcquire(VOID) {
  BOOLEAN Previous = mSpiBusy;
  mSpiBusy = TRUE;
  return Previous;
}

static VOID EFIAPI SpiFlashRelease(VOID) {
  mSpiBusy = FALSE;
}

static UINT32 mEraseBlockSizes[2];

static BOOLEAN EFIAPI SpiFlashGetEraseBlockSizes(OUT const UINT32 **Sizes, OUT UINTN *Count) {
  if (Sizes == NULL || Count == NULL) {
    return FALSE;
  }
  SpiRefreshBase();
  mEraseBlockSizes[0] = mFlashPart.Descriptor.EraseBlockSize;
  *Count = 1;
  if (mEraseBlockSizes[0] != ERASE_64K && (SpiRead32(SPI_LVSCC) & LVSCC_64K_ERASE) != 0) {
    mEraseBlockSizes[1] = ERASE_64K;
    *Count = 2;
  }
  *Sizes = mEraseBlockSizes;
  return TRUE;
}

static VOID EFIAPI SpiFlashPassThrough(IN FLASH_PASS_THROUGH_RECORD *Record, IN UINTN Ignored,
                                       IN UINTN A, IN UINTN B) {
  mSpiPassThrough = TRUE;
  if (Record != NULL && Record->Function != NULL) {
    static UINTN ControllerState;
    ControllerState = SpiRefreshBase();
    Record->Function(NULL, &ControllerState, A, B);
  }
}

const FLASH_OPERATIONS gSpiFlashOperations = {
    SpiFlashRead,        SpiFlashErase4K,   SpiFlashErase,
    SpiFlashProgram,     SpiFlashUnprotect, SpiFlashRefreshBase,
    SpiFlashAcquire,     SpiFlashRelease,   SpiFlashGetEraseBlockSizes,
    SpiFlashPassThrough,
};

// Under BIOS Guard only signed packages write the flash: the service table
// reads as the controller does and refuses every write.
static BOOLEAN EFIAPI BiosGuardErase4K(IN UINTN Address) {
  return FALSE;
}
static EFI_STATUS EFIAPI BiosGuardErase(IN UINTN Address, IN UINT32 Size, IN BOOLEAN Translate) {
  return EFI_ACCESS_DENIED;
}
static BOOLEAN EFIAPI BiosGuardProgram(IN UINTN Address, IN const UINT8 *Data,
                                       IN OUT UINT32 *Length, IN BOOLEAN Translate) {
  return FALSE;
}
static VOID EFIAPI BiosGuardUnprotect(IN UINTN Address, IN UINTN Ignored, IN BOOLEAN Translate) {}

const FLASH_OPERATIONS gBiosGuardFlashOperations = {
    SpiFlashRead,        BiosGuardErase4K,   BiosGuardErase,
    BiosGuardProgram,    BiosGuardUnprotect, SpiFlashRefreshBase,
    SpiFlashAcquire,     SpiFlashRelease,    SpiFlashGetEraseBlockSizes,
    SpiFlashPassThrough,
};

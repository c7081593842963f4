// SPDX-License-Identifier: MIT
//
// The BIOS is not programmed by this driver under BIOS Guard: each signed
// package of the update (script, data, certificate) is copied into the
// BIOS Guard service's execution and certificate areas and run by a write
// to the service's trigger port; the protected handler checks and performs
// it. Which entries run, and in which order, comes from the image's
// configuration record.
#include "bootselect/flash/BiosGuardUpdate.h"

#include "bootselect/flash/BiosGuardImage.h"
#include "bootselect/flash/FlashIdentify.h"
#include "bootselect/flash/SpiController.h"
#include "bootselect/flash/SpiRegisters.h"
#include "bootselect/flow/BootSelectState.h"
#include "common/HardwareAccess.h"
#include "common/Memory.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "common/String.h"
#include "uefi/Protocol/Platform/FirmwareUpdate.h"

#define PROGRESS_SPAN       80
#define ENTRY_TYPE_BIOS     1
#define ENTRY_TYPE_TOP_SWAP 9
#define AREA_UNIT           (1ULL << 20)

static const EFI_GUID gBiosGuardServiceGuid = BIOS_GUARD_SERVICE_PROTOCOL_GUID;

struct BIOS_GUARD_RUN {
  const UINT8 *Image;
  UINTN ImageSize;
  BIOS_GUARD_UPDATE_TABLE *Table;
  const BIOS_GUARD_AREA *Area;
  EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress;
  UINTN Completion;
  UINTN Step;
};

// The flash base of an update kind; FALSE for an unknown kind.
static BOOLEAN KindBase(IN UINT8 Kind, OUT UINT32 *Base) {
  if (Kind == 'a') {
    SpiRefreshBase();
    *Base = (SpiRead32(SPI_BIOS_PRIMARY_REGION) & 0xFFFF) * 0x1000U;
    return TRUE;
  }
  if (Kind >= 'b' && Kind <= 'e') {
    *Base = FLASH_BASE_ADDRESS;
    return TRUE;
  }
  if (Kind == 'f') {
    *Base = 0;
    return TRUE;
  }
  return FALSE;
}

// Copies one package into the areas, triggers it and reads the handler's
// verdict: from the execution area on a recovery boot, from the certificate
// area on any other. A refused package fails the update whatever the boot
// mode; read only on flash-update and recovery boots, an update given to
// SetImage in a full boot was reported as written when it was refused.
static EFI_STATUS RunPackage(IN OUT BIOS_GUARD_RUN *Run, IN UINTN Index) {
  BIOS_GUARD_PACKAGE Package;
  EFI_STATUS Status =
      FindBiosGuardPackage(Run->Image, Run->ImageSize, Run->Table->HeaderSize, Index, &Package);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The package must fit the execution area below the certificate area.
  UINT64 AreaSize = (UINT64)Run->Area->AreaSizeMiB * AREA_UNIT;
  UINT64 Body = (UINT64)BIOS_GUARD_PACKAGE_HEADER_SIZE + Package.ScriptSize + Package.DataSize;
  if (AreaSize < BIOS_GUARD_CERTIFICATE_AREA_OFFSET_FROM_END ||
      Body > AreaSize - BIOS_GUARD_CERTIFICATE_AREA_OFFSET_FROM_END) {
    return EFI_BAD_BUFFER_SIZE;
  }
  UINT8 *Execution = (UINT8 *)(UINTN)Run->Area->AreaBase;
  UINT8 *Certificate = Execution + (AreaSize - BIOS_GUARD_CERTIFICATE_AREA_OFFSET_FROM_END);
  CopyMem(Execution, Run->Image + Package.Offset, (UINTN)Body);
  CopyMem(Certificate, Run->Image + Package.Offset + Body, BIOS_GUARD_CERTIFICATE_SIZE);
  IoWrite8(Run->Area->TriggerPort, 0);
  AsmWbinvd();
  if (Run->Progress != NULL) {
    Run->Progress(Run->Completion);
    Run->Completion += Run->Step;
  }
  const UINT8 *Verdict = mBootMode == BOOT_IN_RECOVERY_MODE ? Execution : Certificate;
  if ((Verdict[0] | Verdict[1] | Verdict[2] | Verdict[3]) != 0) {
    return EFI_ACCESS_DENIED;
  }
  return EFI_SUCCESS;
}

static BOOLEAN SameName(IN const CHAR8 *A, IN const CHAR8 *B) {
  UINTN Length = AsciiStrLenBounded(A, BIOS_GUARD_HEADER_SIZE_LIMIT);
  return Length == AsciiStrLenBounded(B, BIOS_GUARD_HEADER_SIZE_LIMIT) &&
         MemCompare(A, B, Length) == 0;
}

// Runs the packages of every entry named like entry Index.
static EFI_STATUS RunEntry(IN OUT BIOS_GUARD_RUN *Run, IN UINTN Index) {
  const CHAR8 *Name = Run->Table->Entries[Index].Name;
  for (UINTN Entry = 0; Entry < Run->Table->EntryCount; Entry++) {
    const BIOS_GUARD_ENTRY *Same = &Run->Table->Entries[Entry];
    if (!SameName(Same->Name, Name)) {
      continue;
    }
    for (UINTN Package = 0; Package < Same->Count; Package++) {
      EFI_STATUS Status = RunPackage(Run, Same->FirstPackage + Package);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
  }
  return EFI_SUCCESS;
}

static BOOLEAN MayRun(IN UINT8 Type, IN BOOLEAN TopSwap) {
  return Type == ENTRY_TYPE_BIOS || (Type == ENTRY_TYPE_TOP_SWAP && !TopSwap);
}

// Kinds 'a' to 'e': the configuration's pairs give each entry its run
// position; without a readable configuration the BIOS entries run in order.
static EFI_STATUS RunConfiguredEntries(IN OUT BIOS_GUARD_RUN *Run) {
  UINT8 Pairs[BIOS_GUARD_CONFIG_MAX_BYTES];
  UINTN Size = 0;
  if (EFI_ERROR(ReadBiosGuardConfiguration(Run->Image, Run->ImageSize, Pairs, &Size))) {
    for (UINTN Entry = 0; Entry < Run->Table->EntryCount; Entry++) {
      if (Run->Table->Entries[Entry].Type == ENTRY_TYPE_BIOS) {
        EFI_STATUS Status = RunEntry(Run, Entry);
        if (EFI_ERROR(Status)) {
          return Status;
        }
      }
    }
    return EFI_SUCCESS;
  }
  BOOLEAN TopSwap = SpiTopSwapInBoth();
  UINTN PairCount = Size / 2;
  for (UINTN Position = 0; Position < PairCount; Position++) {
    for (UINTN Entry = 0; Entry < PairCount && Entry < Run->Table->EntryCount; Entry++) {
      if (Pairs[Entry * 2 + 1] != Position || !MayRun(Run->Table->Entries[Entry].Type, TopSwap)) {
        continue;
      }
      EFI_STATUS Status = RunEntry(Run, Entry);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS BiosGuardUpdate(IN const VOID *Image, IN UINTN ImageSize,
                           IN EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress OPTIONAL) {
  if (!IsBiosGuardEnabled()) {
    return EFI_UNSUPPORTED;
  }
  const UINT8 *Bytes = (const UINT8 *)Image;
  UINT32 Base = 0;
  if (Bytes == NULL || ImageSize <= BIOS_GUARD_UPDATE_KIND_OFFSET) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 Kind = Bytes[BIOS_GUARD_UPDATE_KIND_OFFSET];
  if (!KindBase(Kind, &Base)) {
    return EFI_NOT_READY;
  }
  BIOS_GUARD_UPDATE_TABLE *Table = (BIOS_GUARD_UPDATE_TABLE *)PoolAllocZeroed(sizeof(*Table));
  if (Table == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = ParseBiosGuardHeader(Bytes, ImageSize, Base, Table);
  BIOS_GUARD_SERVICE_PROTOCOL *Service = NULL;
  if (!EFI_ERROR(Status)) {
    Status = gBS->LocateProtocol((EFI_GUID *)&gBiosGuardServiceGuid, NULL, (VOID **)&Service);
    if (!EFI_ERROR(Status) && (Service == NULL || Service->Area == NULL)) {
      Status = EFI_NOT_FOUND;
    }
  }
  UINTN Total = 0;
  for (UINTN Entry = 0; !EFI_ERROR(Status) && Entry < Table->EntryCount; Entry++) {
    Total += Table->Entries[Entry].Count;
  }
  if (!EFI_ERROR(Status) && Total == 0) {
    Status = EFI_NOT_READY;
  }
  if (!EFI_ERROR(Status)) {
    BIOS_GUARD_RUN Run = {
        Bytes, ImageSize, Table, Service->Area, Progress, Total, PROGRESS_SPAN / Total};
    if (Kind == 'f') {
      for (UINTN Entry = 0; Entry < Table->EntryCount && !EFI_ERROR(Status); Entry++) {
        Status = RunEntry(&Run, Entry);
      }
    } else {
      Status = RunConfiguredEntries(&Run);
    }
  }
  FreeBiosGuardTable(Table);
  PoolFree(Table);
  return Status;
}

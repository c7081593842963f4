// SPDX-License-Identifier: MIT
//
// Memory-type statistics. The earlier boot phase reserves, per memory type,
// the pages this driver recorded last boot (the HOB). Each boot compares that
// with what was used (the configuration table) and records a new reservation
// with some headroom; when a runtime-visible type grows on a first boot, the
// machine resets so that the OS sees a stable memory map from then on.
#include "bootselect/flow/MemoryTypeInformation.h"

#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/flow/BootSelectState.h"
#include "bootselect/flow/PlatformSignals.h"
#include "common/ConfigTable.h"
#include "common/Hob.h"
#include "common/ModuleGlobals.h"
#include "common/Pcd.h"
#include "common/Pool.h"
#include "common/ProtocolNotify.h"
#include "uefi/Protocol/Platform/Signals.h"
#include "uefi/VariableGuids.h"

// Turns the page counts in the memory-type HOB into the counts to reserve next time and stores
// them in a variable. PreBootResetCheck, armed on two events, calls UpdateMemoryTypeInformation,
// which gathers HOB and usage figures into a work array, lets ComputeNextPages choose new counts
// under a memory limit, and writes them back through the HOB buffer. A static flag keeps finished
// work from running again when the second event fires.
#define MEMORY_TYPE_INFORMATION_END 15
#define MEMORY_TYPE_ENTRIES_MAX     15
#define MEMORY_TYPE_VARIABLE_ATTRIBUTES                                                            \
  (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS)
#define GCD_CAPABILITY_BIT_15       0x8000ULL
#define MEMORY_TYPE_LIMIT_BYTES     0x80000000ULL
#define BOOT_SERVICES_DATA_ROUNDING 256

static const EFI_GUID gMemoryTypeInformationGuid = EFI_MEMORY_TYPE_INFORMATION_GUID;
static const EFI_GUID gAltVendorGuid = PLATFORM_RUNTIME_VARIABLE_GUID;
static const EFI_GUID gPreBootResetProtocolGuid = PRE_BOOT_RESET_NOTIFY_PROTOCOL_GUID;
static const EFI_GUID gLegacyBootGroupGuid = EFI_EVENT_LEGACY_BOOT_GUID;

// One row per HOB entry, in HOB order: Previous is the count in the HOB, Current the pages used in
// this boot, and Next the count to reserve. Next starts equal to Previous, so an untouched row
// means no change.
struct MEMORY_TYPE_WORK {
  UINT32 Type;
  UINT32 Previous;
  UINT32 Current;
  UINT32 Next;
};

static BOOLEAN mMemoryTypeUpdateDone = FALSE;

VOID ResetMemoryTypeInformationState(VOID) {
  mMemoryTypeUpdateDone = FALSE;
}

EFI_STATUS SetVariableRecover(IN const CHAR16 *Name, IN const EFI_GUID *Guid, IN UINT32 Attributes,
                              IN UINTN Size, IN const VOID *Data) {
  EFI_STATUS Status = gRT->SetVariable(Name, Guid, Attributes, Size, Data);
  if (Status == EFI_INVALID_PARAMETER) {
    // Size 0 deletes the variable, which frees its name for a write with different attributes.
    Status = gRT->SetVariable(Name, Guid, 0, 0, NULL);
    if (!EFI_ERROR(Status)) {
      Status = gRT->SetVariable(Name, Guid, Attributes, Size, Data);
    }
  }
  return Status;
}

// The variables live under the platform's alternative vendor when a HOB of
// that name says so.
static const EFI_GUID *MemoryTypeVendor(VOID) {
  VOID *Hob = FindGuidHob(&gAltVendorGuid);
  // The length 40 is the 24-byte GUID HOB header plus one 16-byte GUID as data. That GUID must be
  // the memory-type one for the alternative vendor to apply.
  if (Hob != NULL && ((const EFI_HOB_GENERIC_HEADER *)Hob)->HobLength == 40 &&
      GetGuidHobDataSize(Hob) >= sizeof(EFI_GUID) &&
      CompareGuid((const EFI_GUID *)GetGuidHobData(Hob), &gMemoryTypeInformationGuid)) {
    return &gAltVendorGuid;
  }
  return &gMemoryTypeInformationGuid;
}

// Half of the system memory the reservations may use, at most 2 GiB, in pages.
static UINT64 MemoryTypeLimitPages(VOID) {
  // Without a memory space map this value stays, and the cap below turns it into the full 2 GiB
  // limit.
  UINT64 Bytes = ~0ULL;
  UINTN Count = 0;
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Map = NULL;
  if (mDxeServices != NULL && !EFI_ERROR(mDxeServices->GetMemorySpaceMap(&Count, &Map))) {
    Bytes = 0;
    for (UINTN Index = 0; Index < Count; Index++) {
      if (Map[Index].GcdMemoryType == EfiGcdMemoryTypeSystemMemory &&
          (Map[Index].Capabilities & GCD_CAPABILITY_BIT_15) == 0) {
        Bytes += Map[Index].Length;
      }
    }
    gBS->FreePool(Map);
  }
  Bytes /= 2;
  if (Bytes > MEMORY_TYPE_LIMIT_BYTES) {
    Bytes = MEMORY_TYPE_LIMIT_BYTES;
  }
  // Rounds up to whole pages. With 8 GiB counted, half is 4 GiB, the cap makes it 2 GiB, and the
  // result is 524288 pages of 4 KiB.
  return (Bytes + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
}

// EfiBootServicesData pages of the current memory map.
static UINT64 BootServicesDataPagesNow(VOID) {
  UINTN MapSize = 0;
  UINTN MapKey = 0;
  UINTN DescriptorSize = 0;
  UINT32 Version = 0;
  EFI_MEMORY_DESCRIPTOR *Map = NULL;
  // The first call passes no buffer and only learns the map size and the descriptor size.
  EFI_STATUS Status = gBS->GetMemoryMap(&MapSize, NULL, &MapKey, &DescriptorSize, &Version);
  while (Status == EFI_BUFFER_TOO_SMALL) {
    // Allocating the buffer can itself split a region and lengthen the map, so there is room for
    // two more descriptors. If that is still too little, the loop goes round with the newly
    // reported size.
    MapSize += 2 * DescriptorSize;
    Map = (EFI_MEMORY_DESCRIPTOR *)PoolAlloc(MapSize);
    if (Map == NULL) {
      return 0;
    }
    Status = gBS->GetMemoryMap(&MapSize, Map, &MapKey, &DescriptorSize, &Version);
    if (EFI_ERROR(Status)) {
      // Freed before the next round allocates a larger buffer; NULL also marks that there is no
      // map to read after any other error.
      PoolFree(Map);
      Map = NULL;
    }
  }
  UINT64 Pages = 0;
  if (!EFI_ERROR(Status) && Map != NULL && DescriptorSize >= sizeof(EFI_MEMORY_DESCRIPTOR)) {
    // Steps by the DescriptorSize the firmware reports, which may be larger than the structure
    // known here.
    for (UINTN Offset = 0; Offset + DescriptorSize <= MapSize; Offset += DescriptorSize) {
      const EFI_MEMORY_DESCRIPTOR *Descriptor =
          (const EFI_MEMORY_DESCRIPTOR *)((const UINT8 *)Map + Offset);
      if (Descriptor->Type == EfiBootServicesData) {
        Pages += Descriptor->NumberOfPages;
      }
    }
  }
  PoolFree(Map);
  return Pages;
}

// Pages of Type in this boot's usage table; the table ends at Type 15 and is
// never read past its 15 entries.
static UINT32 CurrentPages(IN const EFI_MEMORY_TYPE_INFORMATION *Usage, IN UINT32 Type) {
  for (UINTN Index = 0; Index < MEMORY_TYPE_ENTRIES_MAX; Index++) {
    if (Usage[Index].Type == MEMORY_TYPE_INFORMATION_END) {
      break;
    }
    if (Usage[Index].Type == Type) {
      return Usage[Index].NumberOfPages;
    }
  }
  return 0;
}

// Works out Next for each entry; returns TRUE when some entry changed.
static BOOLEAN ComputeNextPages(IN OUT MEMORY_TYPE_WORK *Work, IN UINTN Count, IN UINT64 Limit) {
  BOOLEAN Changed = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    MEMORY_TYPE_WORK *Entry = &Work[Index];
    if (Entry->Type == EfiBootServicesData) {
      // This type is measured from the live memory map instead of the usage table, and the
      // baseline in mBootServicesDataPages is taken off when the count exceeds it.
      UINT64 Pages = BootServicesDataPagesNow();
      if (Pages > mBootServicesDataPages) {
        Pages -= mBootServicesDataPages;
      }
      Entry->Current = (UINT32)Pages;
      // Rounds up to a multiple of 256: 1000 pages become 1024. Unlike the other types, this one
      // may also shrink, since any difference from Previous counts as a change.
      UINT64 Rounded = (Pages + BOOT_SERVICES_DATA_ROUNDING - 1) / BOOT_SERVICES_DATA_ROUNDING *
                       BOOT_SERVICES_DATA_ROUNDING;
      if (Pages != 0 && Rounded != 0 && Rounded <= Limit) {
        Entry->Next = (UINT32)Rounded;
        Changed = Changed || Rounded != Entry->Previous;
      } else {
        Entry->Next = Entry->Previous;
      }
      continue;
    }
    // Usage above the limit cannot be reserved, so the old count stays.
    if (Entry->Current > Limit) {
      Entry->Next = Entry->Previous;
      continue;
    }
    // Adds a quarter as headroom: 1000 pages become 1250. The sum is 64-bit so that it cannot wrap
    // before the limit check.
    UINT64 Grown = (UINT64)Entry->Current + Entry->Current / 4;
    if (Grown > Limit) {
      // Only the headroom is given up here; Current itself is already known to fit.
      Grown = Entry->Current;
    }
    // These types only grow. With Previous at 1300, a need of 1250 keeps 1300, so a boot that uses
    // less does not lower the reservation.
    if (Grown > Entry->Previous) {
      Entry->Next = (UINT32)Grown;
      Changed = TRUE;
    } else {
      Entry->Next = Entry->Previous;
    }
  }
  return Changed;
}

static BOOLEAN IsRuntimeVisibleType(IN UINT32 Type) {
  return Type == EfiReservedMemoryType || Type == EfiRuntimeServicesCode ||
         Type == EfiRuntimeServicesData || Type == EfiACPIReclaimMemory || Type == EfiACPIMemoryNVS;
}

// The early returns for a missing HOB or usage table leave the done flag clear, so a later call
// tries again.
VOID UpdateMemoryTypeInformation(OUT BOOLEAN *ResetNeeded) {
  *ResetNeeded = FALSE;
  if (mMemoryTypeUpdateDone) {
    return;
  }
  VOID *Hob = FindGuidHob(&gMemoryTypeInformationGuid);
  if (Hob == NULL) {
    return;
  }
  EFI_MEMORY_TYPE_INFORMATION *HobArray = (EFI_MEMORY_TYPE_INFORMATION *)GetGuidHobData(Hob);
  UINTN HobArraySize = GetGuidHobDataSize(Hob);
  const EFI_GUID *Vendor = MemoryTypeVendor();

  UINTN Size = 0;
  // A size of 0 fetches no data: any answer but EFI_NOT_FOUND is taken to mean that the variable
  // exists. This must be asked before the write below creates it.
  BOOLEAN PreviousExisted = gRT->GetVariable(u"PreviousMemoryTypeInformation", Vendor, NULL, &Size,
                                             NULL) != EFI_NOT_FOUND;
  // HobArray points into the HOB itself, so the old counts must be saved before the loop further
  // down overwrites them.
  SetVariableRecover(u"PreviousMemoryTypeInformation", Vendor, MEMORY_TYPE_VARIABLE_ATTRIBUTES,
                     HobArraySize, HobArray);

  const EFI_MEMORY_TYPE_INFORMATION *Usage = NULL;
  if (EFI_ERROR(GetConfigTable(&gMemoryTypeInformationGuid, (VOID **)&Usage)) || Usage == NULL) {
    return;
  }

  // Only entries that lie wholly inside the HOB are used.
  MEMORY_TYPE_WORK Work[MEMORY_TYPE_ENTRIES_MAX];
  UINTN Count = 0;
  while (Count < MEMORY_TYPE_ENTRIES_MAX &&
         (Count + 1) * sizeof(EFI_MEMORY_TYPE_INFORMATION) <= HobArraySize &&
         HobArray[Count].Type != MEMORY_TYPE_INFORMATION_END) {
    Work[Count].Type = HobArray[Count].Type;
    Work[Count].Previous = HobArray[Count].NumberOfPages;
    Work[Count].Current = CurrentPages(Usage, HobArray[Count].Type);
    Work[Count].Next = Work[Count].Previous;
    Count++;
  }

  UINT64 Limit = MemoryTypeLimitPages();
  BOOLEAN Changed = ComputeNextPages(Work, Count, Limit);
  UINT64 Total = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    Total += Work[Index].Next;
  }
  // Each row was checked against the limit alone, but together they may exceed it. In that case no
  // new count is stored.
  if (Changed && Total <= Limit) {
    for (UINTN Index = 0; Index < Count; Index++) {
      HobArray[Index].Type = Work[Index].Type;
      HobArray[Index].NumberOfPages = Work[Index].Next;
    }
    // Writes the whole HOB array, including the end marker and anything after the rows that were
    // used.
    SetVariableRecover(u"MemoryTypeInformation", Vendor, MEMORY_TYPE_VARIABLE_ATTRIBUTES,
                       HobArraySize, HobArray);
    if (!PreviousExisted && PcdGetBool(PCD_MEMORY_TYPE_FIRST_BOOT_RESET)) {
      for (UINTN Index = 0; Index < Count; Index++) {
        if (Work[Index].Next != Work[Index].Previous && IsRuntimeVisibleType(Work[Index].Type)) {
          *ResetNeeded = TRUE;
          // Leaves the done flag clear; PreBootResetCheck resets the machine on this result.
          return;
        }
      }
    }
  }
  // Also reached when nothing changed or the total was too large, as the comparison is complete
  // either way.
  mMemoryTypeUpdateDone = TRUE;
}

VOID EFIAPI PreBootResetCheck(IN EFI_EVENT Event, IN VOID *Context) {
  BOOLEAN ResetNeeded = FALSE;
  UpdateMemoryTypeInformation(&ResetNeeded);
  if (ResetNeeded || mBootResetRequested) {
    // A reset requested elsewhere through mBootResetRequested is carried out here too, after the
    // statistics are written. ResetSystem does not return.
    gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, NULL);
  }
  // Closes whichever event called, so each of the two fires at most once.
  gBS->CloseEvent(Event);
}

EFI_STATUS ArmPreBootResetCheck(VOID) {
  // In these boot modes neither event is armed, so no usage is recorded and no reset is made from
  // here.
  if (mBootMode == BOOT_ON_S4_RESUME || mBootMode == BOOT_ON_FLASH_UPDATE ||
      mBootMode == BOOT_IN_RECOVERY_MODE) {
    return EFI_SUCCESS;
  }
  EFI_EVENT Event = NULL;
  VOID *Registration = NULL;
  CreateProtocolNotify(&gPreBootResetProtocolGuid, PreBootResetCheck, &Event, &Registration);
  // Reusing Event loses the first handle, which is fine because the handler receives its own event
  // as an argument.
  gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PreBootResetCheck, NULL,
                     &gLegacyBootGroupGuid, &Event);
  return EFI_SUCCESS;
}

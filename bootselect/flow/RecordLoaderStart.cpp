// SPDX-License-Identifier: MIT
//
// The boot-performance notification: when the OS loader is about to start,
// the firmware basic boot performance record gets its loader start time.
#include "bootselect/flow/RecordLoaderStart.h"

#include "common/HardwareAccess.h"
#include "common/ModuleGlobals.h"
#include "common/ProtocolNotify.h"
#include "uefi/Protocol/Platform/Signals.h"
#include "uefi/VariableGuids.h"

#define FBPT_SIGNATURE                   SIGNATURE_32('F', 'B', 'P', 'T')
#define FBPT_BASIC_BOOT_RECORD_TYPE      2
#define FBPT_OS_LOADER_START_IMAGE_START 0x20

static const EFI_GUID gLoaderStartProtocolGuid = BOOT_PERFORMANCE_NOTIFY_PROTOCOL_GUID;
static const EFI_GUID gFpdtVolatileGuid = PLATFORM_RUNTIME_VARIABLE_GUID;

// FPDT_Volatile holds the address of a record whose u64 at offset 8 points at
// the firmware basic boot performance table and whose u64 at offset 16 is the
// time-stamp scale factor.
struct BOOT_PERFORMANCE_POINTERS {
  UINT64 Reserved;
  UINT64 FbptAddress;
  UINT64 TimestampScale;
};

static BOOT_PERFORMANCE_POINTERS *mBootPerformance = NULL;

static BOOLEAN BootPerformanceKnown(VOID) {
  return mBootPerformance != NULL && mBootPerformance->FbptAddress != 0 &&
         mBootPerformance->TimestampScale != 0;
}

static VOID EFIAPI RecordLoaderStart(IN EFI_EVENT Event, IN VOID *Context) {
  if (!BootPerformanceKnown()) {
    UINT64 Address = 0;
    UINTN Size = sizeof(Address);
    if (EFI_ERROR(gRT->GetVariable(u"FPDT_Volatile", &gFpdtVolatileGuid, NULL, &Size, &Address)) ||
        Address == 0) {
      return;
    }
    mBootPerformance = (BOOT_PERFORMANCE_POINTERS *)(UINTN)Address;
    if (!BootPerformanceKnown()) {
      return;
    }
  }
  UINT8 *Table = (UINT8 *)(UINTN)mBootPerformance->FbptAddress;
  if (*(const UINT32 *)Table != FBPT_SIGNATURE ||
      *(const UINT16 *)(Table + 8) != FBPT_BASIC_BOOT_RECORD_TYPE) {
    return;
  }
  UINT64 Nanoseconds = AsmReadTsc() * mBootPerformance->TimestampScale / 1000000;
  *(UINT64 *)(Table + FBPT_OS_LOADER_START_IMAGE_START) = Nanoseconds;
}

VOID RegisterLoaderStartNotification(VOID) {
  EFI_EVENT Event = NULL;
  VOID *Registration = NULL;
  CreateProtocolNotify(&gLoaderStartProtocolGuid, RecordLoaderStart, &Event, &Registration);
}

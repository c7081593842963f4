// SPDX-License-Identifier: MIT
//
// Boot flow steps that finish the preparation: capsule hand-off clean-up,
// release of reserved memory ranges, and the boot capabilities.
#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/flow/BootManagerPolicy.h"
#include "bootselect/flow/BootSelectState.h"
#include "bootselect/flow/PlatformSignals.h"
#include "bootselect/options/OptionListLifecycle.h"
#include "common/ConfigTable.h"
#include "common/Format.h"
#include "common/ModuleGlobals.h"
#include "uefi/LoadOption.h"
#include "uefi/Protocol/Platform/FastBoot.h"
#include "uefi/Protocol/Platform/PlatformHooks.h"
#include "uefi/VariableGuids.h"

#define CAPSULE_UPDATE_DATA_NAME_CHARS 32
#define RESERVED_RELEASE_MARKER_SHIFT  56
#define RESERVED_RELEASE_MARKER_MASK   (7ULL << RESERVED_RELEASE_MARKER_SHIFT)
#define RESERVED_RELEASE_MARKER        (3ULL << RESERVED_RELEASE_MARKER_SHIFT)
#define GCD_CAPABILITY_BIT_63          (1ULL << 63)

#define BOOT_OPTION_SUPPORT_VALUE      0x313U
#define OS_INDICATIONS_SUPPORTED_VALUE 0x1FULL
#define CAPABILITY_VARIABLE_ATTRIBUTES                                                             \
  (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)

static const EFI_GUID gCapsuleUpdateDataGuid = CAPSULE_UPDATE_DATA_VARIABLE_GUID;
static const EFI_GUID gCapsulePlatformGuid = CAPSULE_DATA_HOOK_PROTOCOL_GUID;
static const EFI_GUID gBootFlowServiceGuid = BOOT_FLOW_SERVICE_PROTOCOL_GUID;
static const EFI_GUID gGlobalVariableGuid = EFI_GLOBAL_VARIABLE;

static BOOLEAN mCapsuleCleanUpDone = FALSE;

VOID ResetCapsuleCleanUpState(VOID) {
  mCapsuleCleanUpDone = FALSE;
}

// A capsule asks for a configuration table with CAPSULE_FLAGS_POPULATE_SYSTEM_TABLE.
// Capsules come from the OS: one that does not ask, whose image does not fit
// the range the HOB gives, or whose GUID already names a table (the HOB
// list's, an ACPI or SMBIOS table's) publishes nothing, so that no capsule
// can replace a table the loader and the OS rely on.
static BOOLEAN MayPublishCapsule(IN const EFI_HOB_UEFI_CAPSULE *Capsule) {
  if (Capsule->BaseAddress == 0 || Capsule->Length < sizeof(EFI_CAPSULE_HEADER)) {
    return FALSE;
  }
  const EFI_CAPSULE_HEADER *Header = (const EFI_CAPSULE_HEADER *)(UINTN)Capsule->BaseAddress;
  VOID *Existing = NULL;
  return (Header->Flags & CAPSULE_FLAGS_POPULATE_SYSTEM_TABLE) != 0 &&
         Header->CapsuleImageSize >= sizeof(EFI_CAPSULE_HEADER) &&
         Header->CapsuleImageSize <= Capsule->Length &&
         GetConfigTable(&Header->CapsuleGuid, &Existing) == EFI_NOT_FOUND;
}

// Each UEFI-capsule HOB names a capsule the earlier phase kept in memory; the
// header of one that may be published becomes a configuration table under
// the capsule's GUID, so that the code it is meant for finds it.
static VOID PublishCapsuleHobs(VOID) {
  const UINT8 *Hob = (const UINT8 *)mHobList;
  if (Hob == NULL) {
    return;
  }
  for (;;) {
    const EFI_HOB_GENERIC_HEADER *Header = (const EFI_HOB_GENERIC_HEADER *)Hob;
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST ||
        Header->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return;
    }
    if (Header->HobType == EFI_HOB_TYPE_UEFI_CAPSULE &&
        Header->HobLength >= sizeof(EFI_HOB_UEFI_CAPSULE)) {
      const EFI_HOB_UEFI_CAPSULE *Capsule = (const EFI_HOB_UEFI_CAPSULE *)Hob;
      if (MayPublishCapsule(Capsule)) {
        EFI_CAPSULE_HEADER *CapsuleHeader = (EFI_CAPSULE_HEADER *)(UINTN)Capsule->BaseAddress;
        gBS->InstallConfigurationTable(&CapsuleHeader->CapsuleGuid, CapsuleHeader);
      }
    }
    Hob += Header->HobLength;
  }
}

// Runs once per boot (slot 76, and from the flash-update path).
EFI_STATUS ClearCapsuleUpdateData(VOID) {
  if (mCapsuleCleanUpDone) {
    return EFI_SUCCESS;
  }
  mCapsuleCleanUpDone = TRUE;
  CHAR16 Name[CAPSULE_UPDATE_DATA_NAME_CHARS];
  for (UINTN Index = 0;; Index++) {
    if (Index == 0) {
      FormatUnicode(Name, sizeof(Name), u"%s", u"CapsuleUpdateData");
    } else {
      FormatUnicode(Name, sizeof(Name), u"%s%d", u"CapsuleUpdateData", Index);
    }
    if (EFI_ERROR(gRT->SetVariable(Name, &gCapsuleUpdateDataGuid, 0, 0, NULL))) {
      break;
    }
  }
  CallPlatformProtocol(&gCapsulePlatformGuid, 0);
  PublishCapsuleHobs();
  return EFI_SUCCESS;
}

// Reserved ranges the platform marked with 3 in capability bits 56-58 become
// system memory.
EFI_STATUS ReleaseReservedMemory(VOID) {
  UINTN Count = 0;
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Map = NULL;
  if (mDxeServices == NULL || EFI_ERROR(mDxeServices->GetMemorySpaceMap(&Count, &Map))) {
    return EFI_SUCCESS;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    const EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Descriptor = &Map[Index];
    if (Descriptor->GcdMemoryType != EfiGcdMemoryTypeReserved ||
        (Descriptor->Capabilities & RESERVED_RELEASE_MARKER_MASK) != RESERVED_RELEASE_MARKER) {
      continue;
    }
    if (!EFI_ERROR(mDxeServices->RemoveMemorySpace(Descriptor->BaseAddress, Descriptor->Length))) {
      mDxeServices->AddMemorySpace(
          EfiGcdMemoryTypeSystemMemory, Descriptor->BaseAddress, Descriptor->Length,
          Descriptor->Capabilities & ~(RESERVED_RELEASE_MARKER_MASK | GCD_CAPABILITY_BIT_63));
    }
  }
  gBS->FreePool(Map);
  return EFI_SUCCESS;
}

EFI_STATUS PublishBootCapabilities(VOID) {
  UINT32 BootOptionSupport = BOOT_OPTION_SUPPORT_VALUE;
  UINT64 OsIndicationsSupported = OS_INDICATIONS_SUPPORTED_VALUE;
  gRT->SetVariable(u"BootOptionSupport", &gGlobalVariableGuid, CAPABILITY_VARIABLE_ATTRIBUTES,
                   sizeof(BootOptionSupport), &BootOptionSupport);
  gRT->SetVariable(u"OsIndicationsSupported", &gGlobalVariableGuid, CAPABILITY_VARIABLE_ATTRIBUTES,
                   sizeof(OsIndicationsSupported), &OsIndicationsSupported);
  InstallBootManagerPolicy();
  // Boot from BootOrder works from the variables, not from the in-memory list.
  RemoveAllBootOptions();
  // The boot-flow service's first member takes no arguments.
  BOOT_FLOW_SERVICE_PROTOCOL *Service = NULL;
  if (gBS->LocateProtocol((EFI_GUID *)&gBootFlowServiceGuid, NULL, (VOID **)&Service) ==
          EFI_SUCCESS &&
      Service != NULL && Service->Enter != NULL) {
    Service->Enter();
  }
  return EFI_SUCCESS;
}

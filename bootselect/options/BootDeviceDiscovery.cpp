// SPDX-License-Identifier: MIT
//
// The devices of this boot that could be booted: load-file and file-system
// handles and the entries of the legacy BBS table. Devices that no stored
// option claims become new options.
#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/options/BootOptionList.h"
#include "bootselect/options/BootOptionNaming.h"
#include "bootselect/options/OptionDevices.h"
#include "bootselect/policy/BootOptionPolicy.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "uefi/Protocol/LoadFile.h"
#include "uefi/Protocol/Platform/BootOptionHook.h"
#include "uefi/Protocol/SimpleFileSystem.h"

// Builds the list of bootable devices in mBootDeviceList, thins it out and turns what remains into
// records on mBootOptionList. CollectBootDevices appends to the device list, FilterBootDevices and
// DropFixedDiskDevices unlink from it, and CreateNewBootOptions empties it. The step that matches
// stored options has to run between collecting and creating, because each device still listed at
// the end becomes a new option. The steps hand nothing to each other except through the two global
// lists.
EFI_STATUS SignalBootOptionPolicy(VOID) {
  static const EFI_GUID HookGuid = BOOT_OPTION_HOOK_PROTOCOL_GUID;
  VOID *Interface = NULL;
  if (gBS->LocateProtocol((EFI_GUID *)&HookGuid, NULL, &Interface) != EFI_SUCCESS ||
      Interface == NULL) {
    return EFI_NOT_FOUND;
  }
  BOOT_OPTION_HOOK_PROTOCOL *Hook = (BOOT_OPTION_HOOK_PROTOCOL *)Interface;
  return Hook->SignalBootOptionPolicy != NULL ? Hook->SignalBootOptionPolicy() : EFI_UNSUPPORTED;
}

static VOID AddHandlesWith(IN const EFI_GUID *Protocol) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  // Finding no handle is also a failure status here, so an absent protocol simply adds nothing.
  if (gBS->LocateHandleBuffer(ByProtocol, (EFI_GUID *)Protocol, NULL, &Count, &Handles) !=
      EFI_SUCCESS) {
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    // BOOT_OPTION_BBS_NONE marks the record as not coming from the BBS table. A handle that
    // carries both protocols gets two records, since the list does not look for duplicates.
    AddBootDevice(&mBootDeviceList, Handles[Index], BOOT_OPTION_BBS_NONE, NULL);
  }
  PoolFree(Handles);
}

static VOID AddBbsDevices(VOID) {
  static const EFI_GUID LegacyBiosGuid = EFI_LEGACY_BIOS_PROTOCOL_GUID;
  VOID *Interface = NULL;
  if (gBS->LocateProtocol((EFI_GUID *)&LegacyBiosGuid, NULL, &Interface) != EFI_SUCCESS) {
    return;
  }
  EFI_LEGACY_BIOS_PROTOCOL *LegacyBios = (EFI_LEGACY_BIOS_PROTOCOL *)Interface;
  UINT16 HddCount = 0;
  HDD_INFO *HddInfo = NULL;
  UINT16 BbsCount = 0;
  BBS_TABLE *BbsTable = NULL;
  if (LegacyBios->GetBbsInfo(LegacyBios, &HddCount, &HddInfo, &BbsCount, &BbsTable) !=
          EFI_SUCCESS ||
      BbsTable == NULL) {
    return;
  }
  // The index must stay below 0xFFFF, which would read as BOOT_OPTION_BBS_NONE. It is the position
  // in the table, so skipped entries do not shift the numbers of later ones.
  for (UINT16 Index = 0; Index < BbsCount && Index < BOOT_OPTION_BBS_NONE; Index++) {
    BBS_TABLE *Entry = &BbsTable[Index];
    if (Entry->BootPriority == BBS_IGNORE_ENTRY) {
      continue;
    }
    // The entry's two firmware words carry the device's handle.
    EFI_HANDLE Handle = (EFI_HANDLE)(UINTN)((UINT64)Entry->IBV1 | ((UINT64)Entry->IBV2 << 32));
    // With IBV1 0x89ABC018 and IBV2 0x1 the handle is 0x189ABC018; two zero words give a NULL
    // handle, which the matchers have to expect.
    AddBootDevice(&mBootDeviceList, Handle, Index, Entry);
  }
}

EFI_STATUS CollectBootDevices(VOID) {
  static const EFI_GUID LoadFileGuid = EFI_LOAD_FILE_PROTOCOL_GUID;
  static const EFI_GUID FileSystemGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
  AddHandlesWith(&LoadFileGuid);
  AddHandlesWith(&FileSystemGuid);
  AddBbsDevices();
  return EFI_SUCCESS;
}

typedef BOOLEAN (*BOOT_DEVICE_FILTER)(IN const BOOT_DEVICE *Device);

// A filter that returns TRUE drops the device. The NULL entry ends the table and must stay last.
static const BOOT_DEVICE_FILTER mBootDeviceFilters[] = {
    LegacyUefiFilter,
    DeviceKindFilter,
    NULL,
};

EFI_STATUS FilterBootDevices(VOID) {
  BOOT_DEVICE *Device = mBootDeviceList.Head;
  while (Device != NULL) {
    BOOT_DEVICE *Next = Device->Next;
    for (UINTN Index = 0; mBootDeviceFilters[Index] != NULL; Index++) {
      if (mBootDeviceFilters[Index](Device)) {
        RemoveBootDevice(&mBootDeviceList, Device);
        // The record is freed by now, so no further filter may look at it.
        break;
      }
    }
    Device = Next;
  }
  return EFI_SUCCESS;
}

EFI_STATUS DropFixedDiskDevices(VOID) {
  BOOT_DEVICE *Device = mBootDeviceList.Head;
  while (Device != NULL) {
    BOOT_DEVICE *Next = Device->Next;
    // Only devices found by handle are judged here; BBS entries stay, and so do handles without
    // block I/O or media information.
    if (Device->Handle != NULL && Device->BbsEntry == NULL) {
      EFI_BLOCK_IO_PROTOCOL *BlockIo = GetHandleBlockIo(Device->Handle);
      if (BlockIo != NULL && BlockIo->Media != NULL && !BlockIo->Media->RemovableMedia) {
        RemoveBootDevice(&mBootDeviceList, Device);
      }
    }
    Device = Next;
  }
  return EFI_SUCCESS;
}

EFI_STATUS CreateNewBootOptions(VOID) {
  while (mBootDeviceList.Head != NULL) {
    BOOT_DEVICE *Device = mBootDeviceList.Head;
    BOOT_OPTION *Option = NewBootOption(&mBootOptionList);
    if (Option != NULL) {
      // The device fields go in first because the name and path builders receive nothing but the
      // option.
      Option->BbsEntry = Device->BbsEntry;
      Option->BbsIndex = Device->BbsIndex;
      Option->DeviceHandle = Device->Handle;
      Option->FirmwareManaged = TRUE;
      BuildOptionName(Option);
      if (!BuildBootOptionPath(Option)) {
        PoolFree(Option->FilePathList);
        // The option stays listed without a path. Clearing the pointer keeps RemoveBootOption from
        // freeing the same buffer again.
        Option->FilePathList = NULL;
        Option->FilePathListLength = 0;
      }
    }
    // Removing the head even when no option could be allocated is what lets the loop end.
    RemoveBootDevice(&mBootDeviceList, Device);
  }
  return EFI_SUCCESS;
}

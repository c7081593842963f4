// SPDX-License-Identifier: MIT
//
// The record of the last boot. A UEFI option is recorded with the full
// device path of its loader (a short-form path expanded to its partition, a
// path without a file given the removable-media file) and its load options;
// a legacy option with the device path of the hard disk the BBS table would
// boot first, its description checksum and its serial number.
#include "bootselect/bootstate/RecordLastBoot.h"

#include "bootselect/bootstate/BootRequests.h"
#include "bootselect/bootstate/FastBootDevice.h"
#include "bootselect/bootstate/FastBootRecord.h"
#include "bootselect/bootstate/FastBootState.h"
#include "bootselect/flow/BootLaunch.h"
#include "bootselect/options/BootOptionVariableName.h"
#include "bootselect/options/LoadOptionLayout.h"
#include "bootselect/options/OptionDevices.h"
#include "common/Memory.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "common/Variable.h"
#include "devicepath/DevicePathUtilities.h"
#include "uefi/DevicePath.h"
#include "uefi/Event.h"
#include "uefi/GlobalVariables.h"
#include "uefi/LoadOption.h"
#include "uefi/Protocol/LegacyBios.h"
#include "uefi/Protocol/SimpleFileSystem.h"

#define BOOT_OPTION_NAME_CHARS 16

static const EFI_GUID gFastBootVariableGuid = FAST_BOOT_VARIABLE_GUID;
static const EFI_GUID gGlobalVariableGuid = EFI_GLOBAL_VARIABLE;
static const EFI_GUID gReadyToBootGroup = EFI_EVENT_GROUP_READY_TO_BOOT;
static const EFI_GUID gFileSystemGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;

static EFI_STATUS WriteFastBootVariable(IN const CHAR16 *Name, IN UINTN Size, IN const VOID *Data) {
  return gRT->SetVariable((CHAR16 *)Name, (EFI_GUID *)&gFastBootVariableGuid,
                          FAST_BOOT_VARIABLE_ATTRIBUTES, Size, (VOID *)Data);
}

// LastBoot as stored; FALSE when it is missing or not a 38-byte record (a
// record of another size is made anew).
static BOOLEAN ReadLastBoot(OUT LAST_BOOT_RECORD *Record, OUT UINT32 *Attributes OPTIONAL) {
  UINTN Size = sizeof(*Record);
  return !EFI_ERROR(gRT->GetVariable(LAST_BOOT_VARIABLE_NAME, (EFI_GUID *)&gFastBootVariableGuid,
                                     Attributes, &Size, Record)) &&
         Size == sizeof(*Record);
}

VOID ResetFastBootRecord(VOID) {
  mFastBootLaunched = FALSE;
  ClearLastBootFailed();
  if (!IsBootRecordingEnabled()) {
    return;
  }
  UINT32 Attributes = 0;
  UINT8 Data[sizeof(LAST_BOOT_RECORD)];
  UINTN Size = sizeof(Data);
  EFI_STATUS Status = gRT->GetVariable(LAST_BOOT_VARIABLE_NAME, (EFI_GUID *)&gFastBootVariableGuid,
                                       &Attributes, &Size, Data);
  if (Status == EFI_SUCCESS || Status == EFI_BUFFER_TOO_SMALL) {
    if (Status == EFI_BUFFER_TOO_SMALL) {
      Attributes = FAST_BOOT_VARIABLE_ATTRIBUTES;
    }
    gRT->SetVariable(LAST_BOOT_VARIABLE_NAME, (EFI_GUID *)&gFastBootVariableGuid, Attributes, 0,
                     NULL);
  }
}

// The option being booted: the one BootCurrent names, when it is active and
// well formed, as a pool copy of its Boot#### (read by its upper-case name,
// or by its lower-case one when that is missing) with its layout inside the
// copy. The first option of BootOrder need not be it: an option before it
// may have failed (a network boot that found no server), or BootNext chose
// another.
static BOOLEAN ReadBootCurrentOption(OUT UINT16 *Number, OUT VOID **Option,
                                     OUT LOAD_OPTION_LAYOUT *Layout) {
  UINT16 Current = 0;
  UINTN Size = sizeof(Current);
  if (EFI_ERROR(gRT->GetVariable((CHAR16 *)EFI_BOOT_CURRENT_VARIABLE_NAME,
                                 (EFI_GUID *)&gGlobalVariableGuid, NULL, &Size, &Current)) ||
      Size != sizeof(Current)) {
    return FALSE;
  }
  CHAR16 Name[BOOT_OPTION_NAME_CHARS];
  VOID *Data = NULL;
  if (EFI_ERROR(ReadBootOptionVariableAlloc(Current, Name, sizeof(Name), &Data, &Size))) {
    return FALSE;
  }
  if (!GetLoadOptionLayout(Data, Size, Layout) || (Layout->Attributes & LOAD_OPTION_ACTIVE) == 0) {
    PoolFree(Data);
    return FALSE;
  }
  *Number = Current;
  *Option = Data;
  return TRUE;
}

// The full path of the loader an option names, as a new pool path; NULL
// when it cannot be made (or its removable-media file is missing).
static EFI_DEVICE_PATH_PROTOCOL *ExpandLoaderPath(IN const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (IsNodeOf(Path, MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP)) {
    return DevicePathDuplicate(Path);
  }
  EFI_DEVICE_PATH_PROTOCOL *Full = NULL;
  if (IsNodeOf(Path, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP)) {
    EFI_DEVICE_PATH_PROTOCOL *Partition = NULL;
    Full = ExpandShortFormPath(Path, &Partition);
  } else {
    Full = DevicePathDuplicate(Path);
  }
  if (Full == NULL || FindDevicePathNode(Full, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP) != NULL) {
    return Full;
  }
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Full;
  EFI_HANDLE Device = NULL;
  CHAR16 *Name = CopyFilePathNodeName(RemovableMediaFileNode());
  BOOLEAN Exists =
      Name != NULL &&
      !EFI_ERROR(gBS->LocateDevicePath((EFI_GUID *)&gFileSystemGuid, &Remaining, &Device)) &&
      FileExistsOnHandle(Device, Name);
  PoolFree(Name);
  EFI_DEVICE_PATH_PROTOCOL *WithFile =
      Exists ? DevicePathAppendNode(Full, RemovableMediaFileNode()) : NULL;
  PoolFree(Full);
  return WithFile;
}

static EFI_STATUS RecordUefiOption(IN const LOAD_OPTION_LAYOUT *Layout) {
  EFI_DEVICE_PATH_PROTOCOL *Path = ExpandLoaderPath(Layout->FilePathList);
  if (Path == NULL) {
    return EFI_NOT_FOUND;
  }
  UINTN PathSize = DevicePathSize(Path);
  UINT32 Length = (UINT32)Layout->OptionalDataSize;
  UINTN Size = PathSize + sizeof(Length) + Length;
  UINT8 *Record = (UINT8 *)PoolAlloc(Size);
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  if (Record != NULL) {
    CopyMem(Record, Path, PathSize);
    CopyMem(Record + PathSize, &Length, sizeof(Length));
    if (Length != 0) {
      CopyMem(Record + PathSize + sizeof(Length), Layout->OptionalData, Length);
    }
    Status = WriteFastBootVariable(FAST_BOOT_OPTION_VARIABLE_NAME, Size, Record);
  }
  PoolFree(Record);
  PoolFree(Path);
  return Status;
}

// The hard disk the legacy BIOS boots first: the entry with the lowest
// priority below "do not boot"; it must be a hard disk.
static EFI_STATUS RecordLegacyDisk(IN OUT LAST_BOOT_RECORD *LastBoot) {
  EFI_LEGACY_BIOS_PROTOCOL *LegacyBios = NULL;
  UINT16 Count = 0;
  BBS_TABLE *Table = NULL;
  EFI_STATUS Status = GetBbsTable(&LegacyBios, &Table, &Count);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BBS_TABLE *First = NULL;
  for (UINT16 Index = 0; Index < Count; Index++) {
    if (Table[Index].BootPriority < BBS_DO_NOT_BOOT_FROM &&
        (First == NULL || Table[Index].BootPriority < First->BootPriority)) {
      First = &Table[Index];
    }
  }
  if (First == NULL || First->DeviceType != BBS_TYPE_HARDDRIVE) {
    return EFI_NOT_FOUND;
  }
  LastBoot->DescriptionChecksum =
      DescriptionChecksum((UINTN)First->DescStringSegment * 16 + First->DescStringOffset);
  EFI_HANDLE Disk = (EFI_HANDLE)(UINTN)((UINT64)First->IBV1 | ((UINT64)First->IBV2 << 32));
  EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Disk);
  if (Path == NULL) {
    return EFI_NOT_FOUND;
  }
  Status = WriteFastBootVariable(FAST_BOOT_OPTION_VARIABLE_NAME, DevicePathSize(Path), Path);
  UINT8 Serial[FAST_BOOT_HDD_SERIAL_SIZE];
  if (!EFI_ERROR(Status) && mFastBootPolicy->DiskSerialPolicy != FAST_BOOT_DISK_SERIAL_IGNORED &&
      !EFI_ERROR(GetAtaDiskSerial(Disk, Serial))) {
    WriteFastBootVariable(FAST_BOOT_HDD_SERIAL_VARIABLE_NAME, sizeof(Serial), Serial);
  }
  return Status;
}

static VOID RecordBootCurrentOption(VOID) {
  UINT16 Number = 0;
  VOID *Option = NULL;
  LOAD_OPTION_LAYOUT Layout = {};
  if (!ReadBootCurrentOption(&Number, &Option, &Layout)) {
    return;
  }
  LAST_BOOT_RECORD LastBoot = {};
  LastBoot.OptionNumber = Number;
  EFI_STATUS Status;
  if (Layout.FilePathList->Type == BBS_DEVICE_PATH && Layout.FilePathList->SubType == BBS_BBS_DP) {
    Status = RecordLegacyDisk(&LastBoot);
  } else {
    LastBoot.Flags = LAST_BOOT_FLAG_UEFI;
    Status = RecordUefiOption(&Layout);
  }
  if (!EFI_ERROR(Status)) {
    WriteFastBootVariable(LAST_BOOT_VARIABLE_NAME, sizeof(LastBoot), &LastBoot);
  }
  PoolFree(Option);
}

VOID EFIAPI RecordLastBoot(IN EFI_EVENT Event, IN VOID *Context) {
  (VOID) Context;
  UINT32 Popup = 0;
  UINTN Size = sizeof(Popup);
  LAST_BOOT_RECORD LastBoot = {};
  UINT32 Attributes = 0;
  if (!IsBootRecordingEnabled()) {
    // The event is armed even when the policy keeps no record; nothing is
    // written then.
  } else if (!EFI_ERROR(gRT->GetVariable(BBS_POPUP_CALLED_VARIABLE_NAME,
                                         (EFI_GUID *)&gFastBootVariableGuid, NULL, &Size,
                                         &Popup)) &&
             Size == sizeof(Popup) && Popup == BBS_POPUP_CALLED_MARK) {
    ResetFastBootRecord();
  } else if (ReadLastBoot(&LastBoot, &Attributes)) {
    LastBoot.BootCount++;
    LastBoot.OptionNumber = mFastBootPolicy->OptionNumber;
    gRT->SetVariable(LAST_BOOT_VARIABLE_NAME, (EFI_GUID *)&gFastBootVariableGuid, Attributes,
                     sizeof(LastBoot), &LastBoot);
  } else {
    RecordBootCurrentOption();
  }
  gBS->CloseEvent(Event);
}

EFI_STATUS ArmLastBootRecord(VOID) {
  EFI_EVENT Event = NULL;
  EFI_STATUS Status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordLastBoot, NULL,
                                         &gReadyToBootGroup, &Event);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return IsBootRecordingEnabled() ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

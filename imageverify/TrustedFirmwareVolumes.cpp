// SPDX-License-Identifier: MIT
#include "imageverify/TrustedFirmwareVolumes.h"

#include "common/ConfigTable.h"
#include "common/Hob.h"
#include "common/Memory.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "devicepath/DevicePathUtilities.h"
#include "imageverify/ImageBytes.h"
#include "imageverify/ImageOrigin.h"
#include "imageverify/NotifyOnce.h"
#include "uefi/DevicePath.h"
#include "uefi/Event.h"
#include "uefi/FirmwareVolume.h"
#include "uefi/Hob.h"
#include "uefi/Protocol/FirmwareVolume2.h"
#include "uefi/Protocol/FirmwareVolumeBlock2.h"
#include "uefi/Protocol/Platform/FirmwareLayout.h"

// Decides which firmware volumes count as trusted and keeps their handles in a list.
// LoadFirmwareLayoutRecords has to run before StartFirmwareVolumeTracking, because without records
// no device path can be found trusted. New volumes then reach FirmwareVolumeNotify, which asks
// IsFvTrusted and appends the handle. That decision goes from the volume's device path to its
// parent handle or, without a parent, to the firmware-volume HOBs, and repeats for the volume
// found there. At ready-to-boot the events are closed; the list stops growing but can still be
// queried.
static const EFI_GUID gFirmwareLayoutGuid = FIRMWARE_LAYOUT_RECORDS_GUID;
static const EFI_GUID gTrackedFv2Guid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;
static const EFI_GUID gTrackedFvbGuid = EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID;
static const EFI_GUID gFvDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
static const EFI_GUID gReadyToBootGuid = EFI_EVENT_GROUP_READY_TO_BOOT;

#define TRUSTED_FV_LIST_GROWTH 10

// Parents and extraction HOBs can name each other in a circle; a chain
// deeper than this is not followed and the volume is not trusted.
#define TRUSTED_FV_MAX_CHAIN 16

// The layout records, each RecordSize bytes, one after the other.
static UINT8 *mLayoutRecords = NULL;
// Set together with mLayoutRecords, and only after the copy is complete. While it is 0, no path
// node matches anything.
static UINTN mLayoutRecordCount = 0;
static UINTN mLayoutRecordSize = 0;

// The first mTrustedFvCount of mTrustedFvCapacity slots are in use; AddTrustedFv grows the array
// when the two are equal.
static EFI_HANDLE *mTrustedFvs = NULL;
static UINTN mTrustedFvCount = 0;
static UINTN mTrustedFvCapacity = 0;

// Not NULL while volumes are being tracked. FirmwareVolumeNotify uses the registration to fetch
// the handles that are new.
static EFI_EVENT mFvNotifyEvent = NULL;
static VOID *mFvNotifyRegistration = NULL;
static EFI_EVENT mReadyToBootEvent = NULL;

// Only drops the pointers: it frees no buffer and closes no event, so it belongs before the
// records are loaded and tracking starts.
VOID ResetTrustedFirmwareVolumes(VOID) {
  mLayoutRecords = NULL;
  mLayoutRecordCount = 0;
  mLayoutRecordSize = 0;
  mTrustedFvs = NULL;
  mTrustedFvCount = 0;
  mTrustedFvCapacity = 0;
  mFvNotifyEvent = NULL;
  mFvNotifyRegistration = NULL;
  mReadyToBootEvent = NULL;
}

// Copies the records of a layout table. The table comes from an earlier boot
// phase, so every element must lie inside the length it declares, and a
// record must hold every field read from it.
static VOID CopyLayoutRecords(IN const UINT8 *Table) {
  const FIRMWARE_LAYOUT_HOB *Header = (const FIRMWARE_LAYOUT_HOB *)Table;
  UINTN TableLength = Header->Header.Header.HobLength;
  UINTN RecordSize = Header->RecordSize;
  UINTN Stride = Header->ElementStride;
  // The length check keeps the subtraction below from wrapping, and a zero stride would divide by
  // zero.
  if (TableLength < sizeof(FIRMWARE_LAYOUT_HOB) || Stride == 0 ||
      RecordSize < sizeof(FIRMWARE_AREA_RECORD)) {
    return;
  }
  UINTN Count = (TableLength - sizeof(FIRMWARE_LAYOUT_HOB)) / Stride;
  // An element whose record runs past the table's end ends the array.
  UINTN Usable = 0;
  // Count relies on the stride alone, but a record may be longer than its stride leaves room for.
  // If the record of element 4 of 5 (counting from 0) ends past the table, Usable stays at 4.
  while (Usable < Count && RangeInside(sizeof(FIRMWARE_LAYOUT_HOB) + Usable * Stride +
                                           FIRMWARE_LAYOUT_ELEMENT_HEADER_SIZE,
                                       RecordSize, TableLength)) {
    Usable++;
  }
  if (Usable == 0) {
    return;
  }
  UINT8 *Records = (UINT8 *)PoolAlloc(Usable * RecordSize);
  if (Records == NULL) {
    return;
  }
  // Packs the records without their element headers: record 2 moves from element 2 of the table to
  // offset 2 * RecordSize.
  for (UINTN Index = 0; Index < Usable; Index++) {
    CopyMem(Records + Index * RecordSize,
            Table + sizeof(FIRMWARE_LAYOUT_HOB) + Index * Stride +
                FIRMWARE_LAYOUT_ELEMENT_HEADER_SIZE,
            RecordSize);
  }
  mLayoutRecords = Records;
  mLayoutRecordCount = Usable;
  mLayoutRecordSize = RecordSize;
}

// A configuration table wins over the HOB even when CopyLayoutRecords takes nothing from it. Both
// begin with the same HOB header, so one parser serves both.
VOID LoadFirmwareLayoutRecords(VOID) {
  VOID *Table = NULL;
  if (!EFI_ERROR(GetConfigTable(&gFirmwareLayoutGuid, &Table)) && Table != NULL) {
    CopyLayoutRecords((const UINT8 *)Table);
    return;
  }
  const EFI_HOB_GENERIC_HEADER *Hob =
      (const EFI_HOB_GENERIC_HEADER *)FindGuidHob(&gFirmwareLayoutGuid);
  if (Hob == NULL) {
    return;
  }
  CopyLayoutRecords((const UINT8 *)Hob);
  VOID *Copy = NULL;
  // The system table keeps the pointer it is given, so the published table needs memory of its own
  // that stays allocated.
  if (EFI_ERROR(gBS->AllocatePool(EfiRuntimeServicesData, Hob->HobLength, &Copy))) {
    return;
  }
  CopyMem(Copy, Hob, Hob->HobLength);
  gBS->InstallConfigurationTable(&gFirmwareLayoutGuid, Copy);
}

// Index must be below mLayoutRecordCount. The record size comes from the table and need not keep
// records aligned, which is why their fields are read with ReadUint32 and ReadUint64.
static const UINT8 *LayoutRecord(IN UINTN Index) {
  return mLayoutRecords + Index * mLayoutRecordSize;
}

static BOOLEAN RecordIsTrusted(IN const UINT8 *Record) {
  return (ReadUint32(Record + OFFSET_OF(FIRMWARE_AREA_RECORD, Attributes)) &
          FIRMWARE_AREA_ATTRIBUTE_TRUSTED) != 0;
}

// The first record that a device path node names: a volume by its name, or
// a memory range by its start address. NULL when none does.
static const UINT8 *MatchLayoutRecord(IN const EFI_DEVICE_PATH_PROTOCOL *Node) {
  UINTN NodeLength = DevicePathNodeLength(Node);
  // The length checks make sure that the name or start address read further down lies inside the
  // node.
  BOOLEAN IsFv = DevicePathNodeIs(Node, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP) &&
                 NodeLength >= sizeof(MEDIA_FW_VOL_DEVICE_PATH);
  BOOLEAN IsMemory = DevicePathNodeIs(Node, HARDWARE_DEVICE_PATH, HW_MEMMAP_DP) &&
                     NodeLength >= sizeof(MEMMAP_DEVICE_PATH);
  if (!IsFv && !IsMemory) {
    return NULL;
  }
  const UINT8 *NodeBytes = (const UINT8 *)Node;
  UINT64 Start =
      IsMemory ? ReadUint64(NodeBytes + OFFSET_OF(MEMMAP_DEVICE_PATH, StartingAddress)) : 0;
  // The first match ends the search, so where records overlap, their order in the table decides
  // which attributes count.
  for (UINTN Index = 0; Index < mLayoutRecordCount; Index++) {
    const UINT8 *Record = LayoutRecord(Index);
    if (IsFv) {
      // The volume name is compared with the first 16 bytes of the record.
      if (BytesEqual(Record, NodeBytes + OFFSET_OF(MEDIA_FW_VOL_DEVICE_PATH, FvName),
                     sizeof(EFI_GUID))) {
        return Record;
      }
      continue;
    }
    UINT64 Base = ReadUint64(Record + OFFSET_OF(FIRMWARE_AREA_RECORD, AreaBase));
    UINT64 Size = ReadUint32(Record + OFFSET_OF(FIRMWARE_AREA_RECORD, AreaSize));
    if (Base <= Start && Start - Base <= Size) {
      return Record;
    }
  }
  return NULL;
}

BOOLEAN IsFvInTrustedList(IN EFI_HANDLE FvHandle) {
  for (UINTN Index = 0; Index < mTrustedFvCount; Index++) {
    if (mTrustedFvs[Index] == FvHandle) {
      return TRUE;
    }
  }
  return FALSE;
}

// What the layout records say of the volume's own path: trusted, not
// trusted (its last node matched a record without the trusted bit), or
// nothing (the path says nothing the records know).
enum LAYOUT_VERDICT { LayoutTrusted, LayoutUntrusted, LayoutUnknown };

// A trusted record at any node settles the matter at once. An untrusted one counts only at the
// last node: if a memory range matches an untrusted record but the volume name after it matches
// none, the answer is LayoutUnknown and the caller goes on to the parent.
static LAYOUT_VERDICT LayoutVerdictForPath(IN const EFI_DEVICE_PATH_PROTOCOL *Path) {
  BOOLEAN LastMatched = FALSE;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; Node != NULL && !DevicePathIsEndType(Node);
       Node = NextNodeOrNull(Node)) {
    // A node shorter than its own 4-byte header is malformed, and a length of 0 would keep the
    // walk on the same node.
    if (DevicePathNodeLength(Node) < END_DEVICE_PATH_LENGTH) {
      break;
    }
    const UINT8 *Record = MatchLayoutRecord(Node);
    if (Record != NULL && RecordIsTrusted(Record)) {
      return LayoutTrusted;
    }
    // Overwritten at each node, so that after the loop it speaks for the last node only.
    LastMatched = Record != NULL;
  }
  return LastMatched ? LayoutUntrusted : LayoutUnknown;
}

static BOOLEAN IsFvTrustedWithin(IN EFI_HANDLE FvHandle, IN UINTN Depth);

// A volume found again by a firmware-volume HOB of its address and length.
static BOOLEAN IsFvTrustedThroughHobs(IN EFI_PHYSICAL_ADDRESS Address, IN UINT64 Length,
                                      IN UINTN Depth) {
  const EFI_HOB_GENERIC_HEADER *HobList = (const EFI_HOB_GENERIC_HEADER *)GetHobList();
  if (HobList == NULL) {
    return FALSE;
  }
  // Extracted volumes first (FV3 HOBs), then FV2 HOBs; each HOB is read only
  // when its length covers the fields read.
  for (UINTN Pass = 0; Pass < 2; Pass++) {
    // Stopping at a length below the header size also prevents an endless loop on a HOB of length
    // 0.
    for (const EFI_HOB_GENERIC_HEADER *Hob = HobList;
         Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST &&
         Hob->HobLength >= sizeof(EFI_HOB_GENERIC_HEADER);
         Hob = (const EFI_HOB_GENERIC_HEADER *)((const UINT8 *)Hob + Hob->HobLength)) {
      const EFI_GUID *FvName = NULL;
      if (Pass == 0 && Hob->HobType == EFI_HOB_TYPE_FV3 &&
          Hob->HobLength >= sizeof(EFI_HOB_FIRMWARE_VOLUME3)) {
        const EFI_HOB_FIRMWARE_VOLUME3 *Fv3 = (const EFI_HOB_FIRMWARE_VOLUME3 *)Hob;
        if (Fv3->BaseAddress == Address && Fv3->Length == Length && Fv3->ExtractedFv) {
          FvName = &Fv3->FvName;
        }
      } else if (Pass == 1 && Hob->HobType == EFI_HOB_TYPE_FV2 &&
                 Hob->HobLength >= sizeof(EFI_HOB_FIRMWARE_VOLUME2)) {
        const EFI_HOB_FIRMWARE_VOLUME2 *Fv2 = (const EFI_HOB_FIRMWARE_VOLUME2 *)Hob;
        if (Fv2->BaseAddress == Address && Fv2->Length == Length) {
          FvName = &Fv2->FvName;
        }
      }
      if (FvName == NULL) {
        continue;
      }
      // The name in the HOB is looked up as the volume this one came from. When no handle has that
      // name the search goes on; the first one found gives the final answer, even if it is FALSE.
      EFI_HANDLE Parent = FindFvHandleByName(FvName);
      if (Parent != NULL) {
        return IsFvTrustedWithin(Parent, Depth + 1);
      }
    }
  }
  return FALSE;
}

// Each step to a parent adds 1 to Depth. Starting from 0, the volumes at depths 0 to 15 are
// examined in full; one at depth 16 passes only if it is already in the list, which is why the
// list is asked first.
static BOOLEAN IsFvTrustedWithin(IN EFI_HANDLE FvHandle, IN UINTN Depth) {
  if (IsFvInTrustedList(FvHandle)) {
    return TRUE;
  }
  if (Depth >= TRUSTED_FV_MAX_CHAIN) {
    return FALSE;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(FvHandle, &gFvDevicePathGuid, (VOID **)&Path)) ||
      Path == NULL) {
    return FALSE;
  }
  LAYOUT_VERDICT Verdict = LayoutVerdictForPath(Path);
  if (Verdict == LayoutTrusted) {
    return TRUE;
  }
  // An explicit untrusted verdict ends here, so a trusted parent cannot override it.
  if (Verdict == LayoutUntrusted) {
    return FALSE;
  }
  EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *Fvb = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(FvHandle, &gTrackedFvbGuid, (VOID **)&Fvb)) || Fvb == NULL) {
    return FALSE;
  }
  // A volume with a parent handle is judged by that parent alone; the HOBs are not consulted for
  // it.
  if (Fvb->ParentHandle != NULL) {
    return IsFvTrustedWithin(Fvb->ParentHandle, Depth + 1);
  }
  EFI_PHYSICAL_ADDRESS Address = 0;
  // The volume header is read straight from this address, so a volume without one cannot be
  // matched to a HOB.
  if (EFI_ERROR(Fvb->GetPhysicalAddress(Fvb, &Address)) || Address == 0) {
    return FALSE;
  }
  UINT64 FvLength = ((const EFI_FIRMWARE_VOLUME_HEADER *)(UINTN)Address)->FvLength;
  return IsFvTrustedThroughHobs(Address, FvLength, Depth);
}

// Only answers the question; FirmwareVolumeNotify is what adds a handle to the list.
BOOLEAN IsFvTrusted(IN EFI_HANDLE FvHandle) {
  return IsFvTrustedWithin(FvHandle, 0);
}

EFI_HANDLE FindFvHandleByName(IN const EFI_GUID *FvName) {
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(
          gBS->LocateHandleBuffer(ByProtocol, &gTrackedFv2Guid, NULL, &HandleCount, &Handles))) {
    return NULL;
  }
  EFI_HANDLE Found = NULL;
  for (UINTN Index = 0; Index < HandleCount && Found == NULL; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gFvDevicePathGuid, (VOID **)&Path)) ||
        Path == NULL) {
      continue;
    }
    // Only the last node counts, so a volume nested below the named one is not mistaken for it.
    const EFI_DEVICE_PATH_PROTOCOL *Last = DevicePathLastNode(Path);
    if (DevicePathNodeIs(Last, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP) &&
        DevicePathNodeLength(Last) >= sizeof(MEDIA_FW_VOL_DEVICE_PATH) &&
        BytesEqual((const UINT8 *)Last + OFFSET_OF(MEDIA_FW_VOL_DEVICE_PATH, FvName), FvName,
                   sizeof(EFI_GUID))) {
      Found = Handles[Index];
    }
  }
  // Frees the array only; the handle in Found stays valid.
  PoolFree(Handles);
  return Found;
}

// Does not look for duplicates; the caller does. The first call makes room for 10 handles and the
// eleventh for 20. If growing fails, the volume is left out and the list stays as it was.
static VOID AddTrustedFv(IN EFI_HANDLE FvHandle) {
  if (mTrustedFvCount == mTrustedFvCapacity) {
    UINTN NewCapacity = mTrustedFvCapacity + TRUSTED_FV_LIST_GROWTH;
    EFI_HANDLE *Grown = (EFI_HANDLE *)PoolRealloc(mTrustedFvCapacity * sizeof(EFI_HANDLE),
                                                  NewCapacity * sizeof(EFI_HANDLE), mTrustedFvs);
    if (Grown == NULL) {
      return;
    }
    mTrustedFvs = Grown;
    mTrustedFvCapacity = NewCapacity;
  }
  mTrustedFvs[mTrustedFvCount++] = FvHandle;
}

static VOID EFIAPI FirmwareVolumeNotify(IN EFI_EVENT Event, IN VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  // Each call yields one handle that is new for this registration, and an error once none is left.
  // One signal can stand for several volumes, hence the loop.
  for (;;) {
    EFI_HANDLE Handle = NULL;
    UINTN Size = sizeof(EFI_HANDLE);
    if (EFI_ERROR(
            gBS->LocateHandle(ByRegisterNotify, NULL, mFvNotifyRegistration, &Size, &Handle))) {
      return;
    }
    if (!IsFvInTrustedList(Handle) && IsFvTrusted(Handle)) {
      AddTrustedFv(Handle);
    }
  }
}

// Closing the volume event first ends all additions. Event is the ready-to-boot event itself,
// closed so that the freeze runs once.
static VOID EFIAPI FreezeTrustedFvList(IN EFI_EVENT Event, IN VOID *Context) {
  (VOID) Context;
  if (mFvNotifyEvent != NULL) {
    gBS->CloseEvent(mFvNotifyEvent);
    mFvNotifyEvent = NULL;
  }
  gBS->CloseEvent(Event);
  mReadyToBootEvent = NULL;
}

EFI_STATUS StartFirmwareVolumeTracking(VOID) {
  // The freeze event comes first, so volumes are never tracked without something to end it. If the
  // second step fails, a repeated call keeps this event and does not create another.
  if (mReadyToBootEvent == NULL) {
    EFI_STATUS Status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, FreezeTrustedFvList,
                                           NULL, &gReadyToBootGuid, &mReadyToBootEvent);
    if (EFI_ERROR(Status)) {
      mReadyToBootEvent = NULL;
      return Status;
    }
  }
  return CreateNotifyAndSignalOnce(&gTrackedFv2Guid, FirmwareVolumeNotify, &mFvNotifyEvent,
                                   &mFvNotifyRegistration);
}

// Answers FALSE again after FreezeTrustedFvList has closed the event.
BOOLEAN FirmwareVolumeTrackingStarted(VOID) {
  return mFvNotifyEvent != NULL;
}

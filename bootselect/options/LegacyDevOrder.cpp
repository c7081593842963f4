// SPDX-License-Identifier: MIT
//
// Legacy devices boot through device-type groups; the order of the devices
// inside each group is published in LegacyDevOrder. Legacy groups and
// options without a present device get the hide marker first, so that they
// stay stored but are not offered.
#include "bootselect/options/LegacyDevOrder.h"

#include "bootselect/SetupOffsets.h"
#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/options/BootOptionList.h"
#include "bootselect/options/OptionMarkers.h"
#include "bootselect/options/OptionVariables.h"
#include "common/Memory.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "devicepath/DevicePathUtilities.h"
#include "uefi/DevicePath.h"
#include "uefi/LoadOption.h"
#include "uefi/PlatformGuids.h"

// Hides legacy options that have no device, and packs the sequence of legacy device records into a
// variable. Both jobs work on the shared list mBootOptionList and depend on its order: the hiding
// pass expects a group record ahead of its devices, and the packing turns each unbroken run of one
// option number into one entry. HideUnmatchedLegacyOptions and SaveLegacyDevOrder therefore sort
// by priority first, while BuildLegacyDevOrder takes the list as it stands.
static const EFI_GUID gLegacyDevOrderGuid = LEGACY_DEV_ORDER_VARIABLE_GUID;
static const EFI_GUID gHideMarkerGuid = BOOT_OPTION_HIDE_MARKER_GUID;

// Room for one entry header (6 bytes) and one 16-bit index.
#define LEGACY_ENTRY_SLOT_SIZE 8U

VOID AddHideMarker(IN OUT BOOT_OPTION *Option) {
  UINTN OldLength = (UINTN)Option->FilePathListLength;
  UINT8 *List = (UINT8 *)PoolAlloc(BOOT_OPTION_HIDE_MARKER_SIZE + OldLength);
  if (List == NULL) {
    return;
  }
  VENDOR_DEVICE_PATH *Marker = (VENDOR_DEVICE_PATH *)List;
  Marker->Header.Type = HARDWARE_DEVICE_PATH;
  Marker->Header.SubType = HW_VENDOR_DP;
  Marker->Header.Length[0] = BOOT_OPTION_HIDE_MARKER_NODE_SIZE;
  Marker->Header.Length[1] = 0;
  CopyMem(&Marker->Guid, &gHideMarkerGuid, sizeof(EFI_GUID));
  // The end node makes the marker a complete device path of its own, so the old list follows it
  // unchanged as the next path: a list of 30 bytes grows to 54.
  DevicePathSetEndNode((EFI_DEVICE_PATH_PROTOCOL *)(List + BOOT_OPTION_HIDE_MARKER_NODE_SIZE),
                       END_ENTIRE_DEVICE_PATH_SUBTYPE);
  if (OldLength != 0) {
    CopyMem(List + BOOT_OPTION_HIDE_MARKER_SIZE, Option->FilePathList, OldLength);
  }
  // The old list can go only now, after its bytes have been copied behind the marker.
  PoolFree(Option->FilePathList);
  Option->FilePathList = (EFI_DEVICE_PATH_PROTOCOL *)List;
  Option->FilePathListLength = OldLength + BOOT_OPTION_HIDE_MARKER_SIZE;
}

EFI_STATUS HideUnmatchedLegacyOptions(VOID) {
  SortBootOptionsByPriority();
  BOOT_OPTION *Pending = NULL;
  for (BOOT_OPTION *Option = mBootOptionList.Head; Option != NULL; Option = Option->Next) {
    if (!IsLegacyBootOption(Option)) {
      continue;
    }
    if (Option->IsGroup) {
      if (Pending != NULL) {
        AddHideMarker(Pending);
      }
      Pending = Option;
    } else if (Option->BbsEntry == NULL && Option->DeviceHandle == NULL) {
      AddHideMarker(Option);
    } else if (Pending != NULL && Pending->OptionNumber == Option->OptionNumber) {
      Pending = NULL;
    }
  }
  if (Pending != NULL) {
    AddHideMarker(Pending);
  }
  return EFI_SUCCESS;
}

UINT32 LegacyOptionDeviceType(IN const BOOT_OPTION *Option) {
  const UINT8 *List = (const UINT8 *)Option->FilePathList;
  if (List == NULL || Option->FilePathListLength < sizeof(BBS_BBS_DEVICE_PATH) ||
      DevicePathNodeLength((const EFI_DEVICE_PATH_PROTOCOL *)List) < sizeof(BBS_BBS_DEVICE_PATH)) {
    return 0;
  }
  // The type follows the 4-byte node header, low byte first: 02h 00h reads as 2.
  return (UINT32)List[4] | ((UINT32)List[5] << 8);
}

EFI_STATUS BuildLegacyDevOrder(OUT UINT8 **Buffer, OUT UINTN *Size) {
  // One slot per option covers the worst case, in which every record opens an entry of its own; a
  // longer run needs just 2 bytes per further device. An empty list still gets a slot, so that
  // there is a buffer to return.
  UINTN Capacity = mBootOptionList.Count == 0
                       ? LEGACY_ENTRY_SLOT_SIZE
                       : (UINTN)mBootOptionList.Count * LEGACY_ENTRY_SLOT_SIZE;
  UINT8 *Order = (UINT8 *)PoolAllocZeroed(Capacity);
  *Buffer = Order;
  *Size = 0;
  if (Order == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Used = 0;
  UINTN EntryStart = 0;
  BOOLEAN Open = FALSE;
  UINT32 Number = BOOT_OPTION_NUMBER_NONE + 1U;
  for (const BOOT_OPTION *Option = mBootOptionList.Head; Option != NULL; Option = Option->Next) {
    if (Option->IsGroup || !IsLegacyBootOption(Option)) {
      continue;
    }
    // The first record opens an entry whatever its number; later ones do so when the number
    // changes, after the length of the finished entry has been filled in.
    if (!Open || Option->OptionNumber != Number) {
      if (Open) {
        // The length counts its own two bytes but not the device type: two devices take 6 + 4 = 10
        // bytes, which gives 6.
        UINT16 Length = (UINT16)(Used - EntryStart - 4);
        Order[EntryStart + 4] = (UINT8)Length;
        Order[EntryStart + 5] = (UINT8)(Length >> 8);
      }
      EntryStart = Used;
      // The first record of a run supplies the type for the whole entry. The length bytes behind
      // it stay zero until the entry is closed.
      WriteUnaligned32(Order + Used, LegacyOptionDeviceType(Option));
      Used += LEGACY_ENTRY_HEADER_SIZE;
      Open = TRUE;
      Number = Option->OptionNumber;
    }
    UINT16 Index = Option->BbsIndex;
    // A disabled device keeps its place and its low byte: index 0003h is stored as FF03h.
    if ((Option->Attributes & LOAD_OPTION_ACTIVE) == 0) {
      Index = (UINT16)(Index | LEGACY_INDEX_DISABLED);
    }
    Order[Used] = (UINT8)Index;
    Order[Used + 1] = (UINT8)(Index >> 8);
    Used += sizeof(UINT16);
  }
  // No further record follows to close the last entry, so its length is written here.
  if (Open) {
    UINT16 Length = (UINT16)(Used - EntryStart - 4);
    Order[EntryStart + 4] = (UINT8)Length;
    Order[EntryStart + 5] = (UINT8)(Length >> 8);
  }
  *Size = Used;
  return EFI_SUCCESS;
}

EFI_STATUS SaveLegacyDevOrder(VOID) {
  SortBootOptionsByPriority();
  UINT8 *Order = NULL;
  UINTN Size = 0;
  EFI_STATUS Status = BuildLegacyDevOrder(&Order, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  static const EFI_GUID SetupGuid = SETUP_VARIABLE_GUID;
  UINT32 Attributes = BOOT_ORDER_PRIVATE_ATTRIBUTES;
  UINTN SetupSize = 0;
  if (gRT->GetVariable((CHAR16 *)SETUP_VARIABLE_NAME, (EFI_GUID *)&SetupGuid, &Attributes,
                       &SetupSize, NULL) != EFI_BUFFER_TOO_SMALL) {
    Attributes = BOOT_ORDER_PRIVATE_ATTRIBUTES;
  }
  Status = WriteVariableWithRetry(u"LegacyDevOrder", &gLegacyDevOrderGuid, Attributes, Size, Order);
  WriteVariableWithRetry(u"OldLegacyDevOrder", &gLegacyDevOrderGuid, BOOT_ORDER_PRIVATE_ATTRIBUTES,
                         Size, Order);
  PoolFree(Order);
  return Status;
}

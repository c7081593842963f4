// SPDX-License-Identifier: MIT
//
// The boot options held in memory during one run of the boot flow, and the
// devices discovered in this boot. Both lists own their records; every record
// and every owned buffer comes from the boot-services pool.
#pragma once

#include "bootselect/options/BootOptionVariableName.h"
#include "uefi/Protocol/LegacyBios.h"
#include "uefi/Uefi.h"

// Value of OptionNumber and BbsIndex before one is assigned.
#define BOOT_OPTION_NUMBER_NONE 0xFFFFU
#define BOOT_OPTION_BBS_NONE    0xFFFFU
// Priority of an option that is new in this boot; options read from BootOrder
// get multiples of BOOT_OPTION_PRIORITY_STEP.
#define BOOT_OPTION_PRIORITY_NEW  0xFFFFFFFFU
#define BOOT_OPTION_PRIORITY_STEP 0x100U
#define BOOT_OPTION_TAG_NONE      0xFFFFFFFFU

struct BOOT_OPTION {
  BOOT_OPTION *Next;
  BOOT_OPTION *Prev;
  UINT32 Attributes;
  CHAR16 *Description;
  EFI_DEVICE_PATH_PROTOCOL *FilePathList;
  UINT64 FilePathListLength;
  // What is left of the stored optional data after the driver's markers.
  VOID *OptionalData;
  UINT64 OptionalDataSize;
  UINT16 OptionNumber;
  UINT32 Priority;
  UINT32 Tag;
  EFI_HANDLE DeviceHandle;
  UINT16 BbsIndex;
  BBS_TABLE *BbsEntry; // into the legacy BIOS service's table; not owned
  BOOLEAN FirmwareManaged;
  BOOLEAN IsGroup;
  // Read from a member entry of a group option: it is saved inside the
  // group's Boot#### and must follow it in the sorted list.
  BOOLEAN IsGroupMember;
  // The name the option was read by: upper-case digits, or lower-case ones
  // when only that name was stored. Saving and deleting go by it.
  BOOT_OPTION_NAME_CASE StoredNameCase;
};

struct BOOT_OPTION_LIST {
  UINT64 Count;
  BOOT_OPTION *Head;
  BOOT_OPTION *Tail;
};

struct BOOT_DEVICE {
  BOOT_DEVICE *Next;
  BOOT_DEVICE *Prev;
  EFI_HANDLE Handle;
  UINT16 BbsIndex;
  BBS_TABLE *BbsEntry;
};

struct BOOT_DEVICE_LIST {
  UINT64 Count;
  BOOT_DEVICE *Head;
  BOOT_DEVICE *Tail;
};

// The driver's single instances, emptied by InitBootOptionLists.
extern BOOT_OPTION_LIST mBootOptionList;
extern BOOT_DEVICE_LIST mBootDeviceList;

// A new record with the creation values, appended at the tail of List.
// Returns NULL (and leaves List as it was) when the pool is exhausted.
BOOT_OPTION *NewBootOption(IN OUT BOOT_OPTION_LIST *List);

// Unlinks Option from List; the record stays allocated (Next and Prev are
// stale).
VOID UnlinkBootOption(IN OUT BOOT_OPTION_LIST *List, IN BOOT_OPTION *Option);

// Unlinks Option from List and releases it with its owned buffers;
// OptionalData is released only when OptionalDataSize is not 0.
VOID RemoveBootOption(IN OUT BOOT_OPTION_LIST *List, IN BOOT_OPTION *Option);

// Deletes the option's Boot#### variable (under the name it was read by)
// when it has a number, then removes the record from mBootOptionList.
VOID DeleteBootOption(IN BOOT_OPTION *Option);

// The legacy test: the option's first device path node is a BBS node, or,
// without a FilePathList, it was matched with a BBS entry.
BOOLEAN IsLegacyBootOption(IN const BOOT_OPTION *Option);

// A new device record appended at the tail of List; NULL when the pool is
// exhausted.
BOOT_DEVICE *AddBootDevice(IN OUT BOOT_DEVICE_LIST *List, IN EFI_HANDLE Handle, IN UINT16 BbsIndex,
                           IN BBS_TABLE *BbsEntry OPTIONAL);

// Unlinks and releases a device record.
VOID RemoveBootDevice(IN OUT BOOT_DEVICE_LIST *List, IN BOOT_DEVICE *Device);

// Comparators: negative when A goes first, positive when B goes first, 0 for
// equal keys.
typedef INTN (*BOOT_OPTION_COMPARATOR)(IN const BOOT_OPTION *A, IN const BOOT_OPTION *B);

// Tag, then a group header before a non-header, then Priority.
INTN CompareByGroup(IN const BOOT_OPTION *A, IN const BOOT_OPTION *B);
// Priority, then OptionNumber, then a group header before a non-header.
INTN CompareByPriority(IN const BOOT_OPTION *A, IN const BOOT_OPTION *B);
// Tag, then BbsIndex.
INTN CompareByTagAndBbsIndex(IN const BOOT_OPTION *A, IN const BOOT_OPTION *B);

// Reorders mBootOptionList in place with a stable merge sort; records with
// equal keys keep their relative order.
VOID SortBootOptions(IN BOOT_OPTION_COMPARATOR Compare);

// SortBootOptions (CompareByPriority), then every group's members are moved
// directly behind their group, in their order: the group's place in the
// boot order is its header's, and it is one Boot#### and one BootOrder
// entry however the steps before set the members' priorities.
VOID SortBootOptionsByPriority(VOID);

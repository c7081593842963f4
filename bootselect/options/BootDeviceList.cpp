// SPDX-License-Identifier: MIT
#include "bootselect/options/BootOptionList.h"
#include "common/Pool.h"

// Appends and unlinks device records on a doubly linked list whose Head and Tail are both NULL
// when it is empty.
BOOT_DEVICE *AddBootDevice(IN OUT BOOT_DEVICE_LIST *List, IN EFI_HANDLE Handle, IN UINT16 BbsIndex,
                           IN BBS_TABLE *BbsEntry OPTIONAL) {
  BOOT_DEVICE *Device = (BOOT_DEVICE *)PoolAllocZeroed(sizeof(BOOT_DEVICE));
  if (Device == NULL) {
    return NULL;
  }
  Device->Handle = Handle;
  Device->BbsIndex = BbsIndex;
  Device->BbsEntry = BbsEntry;
  Device->Prev = List->Tail;
  if (List->Tail != NULL) {
    List->Tail->Next = Device;
  } else {
    List->Head = Device;
  }
  List->Tail = Device;
  List->Count++;
  return Device;
}

// Device must be on List, since its own links decide what is rewritten. It is freed here, so a
// walking caller reads Next beforehand.
VOID RemoveBootDevice(IN OUT BOOT_DEVICE_LIST *List, IN BOOT_DEVICE *Device) {
  if (Device->Prev != NULL) {
    Device->Prev->Next = Device->Next;
  } else {
    List->Head = Device->Next;
  }
  if (Device->Next != NULL) {
    Device->Next->Prev = Device->Prev;
  } else {
    List->Tail = Device->Prev;
  }
  List->Count--;
  PoolFree(Device);
}

// SPDX-License-Identifier: MIT
//
// The policy is a list of per-device entries (kept in insertion order, one
// pool block each with a private copy of the path) and two class defaults.
// An entry exists only while its state is not 0, so a per-device entry always
// wins over the class defaults and setting 0 lets the class rules apply again.
#include "bootselect/flow/DeviceBlockingPolicy.h"

#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "devicepath/DevicePathUtilities.h"
#include "uefi/DevicePath.h"
#include "uefi/Protocol/BootManagerPolicy.h"
#include "uefi/Protocol/PciIo.h"

// Decides per device path whether a device is blocked: an exact match in a circular doubly linked
// list answers first, and the class defaults are consulted only when there is none. Get and set
// both search through FindEntry, so a path has at most one entry and a repeated set updates it in
// place. Both check the path's nodes before anything walks or compares it. The list owns its
// entries and their paths, and frees them when a device is set back to allowed.
struct DEVICE_BLOCK_ENTRY {
  DEVICE_BLOCK_ENTRY *Forward;
  DEVICE_BLOCK_ENTRY *Back;
  UINT32 State;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;
};

// The static list head: an empty list points at itself.
static DEVICE_BLOCK_ENTRY mDeviceBlockList = {&mDeviceBlockList, &mDeviceBlockList, 0, NULL};
// Both defaults start as allowed, so nothing is blocked until a caller sets a state.
// SetClassBlockDefault keeps them at 0 or 1.
static INT32 mNetworkDefault = DEVICE_BLOCK_STATE_ALLOWED;
static INT32 mOptionRomDefault = DEVICE_BLOCK_STATE_ALLOWED;

static const EFI_GUID gNetworkClassGuid = EFI_BOOT_MANAGER_POLICY_NETWORK_GUID;
static const EFI_GUID gOptionRomClassGuid = DEVICE_BLOCKING_OPTION_ROM_CLASS_GUID;
static const EFI_GUID gPciIoProtocolGuid = EFI_PCI_IO_PROTOCOL_GUID;

// The initializer is positional, so the functions must stay in the order of the protocol's fields.
DEVICE_BLOCKING_POLICY_PROTOCOL gDeviceBlockingPolicy = {DEVICE_BLOCKING_POLICY_REVISION,
                                                         GetDeviceBlockState, SetDeviceBlockState,
                                                         SetClassBlockDefault};

static DEVICE_BLOCK_ENTRY *FindEntry(IN const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  // The walk ends on returning to the head, whose NULL DevicePath is therefore not compared.
  for (DEVICE_BLOCK_ENTRY *Entry = mDeviceBlockList.Forward; Entry != &mDeviceBlockList;
       Entry = Entry->Forward) {
    if (DevicePathIsEqual(Entry->DevicePath, DevicePath)) {
      return Entry;
    }
  }
  return NULL;
}

// An option-ROM image path is a PCI device followed by exactly one
// memory-mapped or relative-offset-range node.
static BOOLEAN IsOptionRomImageNode(IN const EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  BOOLEAN RomNode =
      (Remaining->Type == HARDWARE_DEVICE_PATH && Remaining->SubType == HW_MEMMAP_DP) ||
      (Remaining->Type == MEDIA_DEVICE_PATH &&
       Remaining->SubType == MEDIA_RELATIVE_OFFSET_RANGE_DP);
  // A PCI device path followed by one offset-range node and the end node passes; a further node
  // after the range makes it fail.
  return RomNode && DevicePathIsEnd(DevicePathNextNode(Remaining));
}

// The class rules: a PCI network controller takes the network default, an
// add-in card's option-ROM image the option-ROM default.
static INT32 ClassBlockState(IN EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  EFI_DEVICE_PATH_PROTOCOL *Remaining = DevicePath;
  EFI_HANDLE Handle = NULL;
  EFI_PCI_IO_PROTOCOL *PciIo = NULL;
  // The lookup moves Remaining past the part that matches the deepest handle with PCI I/O. A path
  // without such a handle belongs to no class and is allowed.
  if (EFI_ERROR(gBS->LocateDevicePath(&gPciIoProtocolGuid, &Remaining, &Handle)) ||
      EFI_ERROR(gBS->HandleProtocol(Handle, &gPciIoProtocolGuid, (VOID **)&PciIo))) {
    return DEVICE_BLOCK_STATE_ALLOWED;
  }
  // Nothing remaining means the path names the PCI device itself; only then can the network
  // default apply.
  if (DevicePathIsEnd(Remaining)) {
    UINT8 BaseClass = 0;
    // The class code is three bytes with the base class last, hence the offset of 2. A failed read
    // counts as not a network device.
    if (!EFI_ERROR(
            PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, PCI_CLASSCODE_OFFSET + 2, 1, &BaseClass)) &&
        BaseClass == PCI_CLASS_NETWORK) {
      return mNetworkDefault;
    }
    return DEVICE_BLOCK_STATE_ALLOWED;
  }
  if (IsOptionRomImageNode(Remaining)) {
    UINT64 Attributes = 0;
    if (EFI_ERROR(PciIo->Attributes(PciIo, EfiPciIoAttributeOperationGet, 0, &Attributes))) {
      return DEVICE_BLOCK_STATE_ALLOWED;
    }
    // A ROM image marked as embedded is not treated as an add-in card's and stays allowed,
    // whatever the option-ROM default.
    if ((Attributes & EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM) == 0) {
      return mOptionRomDefault;
    }
  }
  return DEVICE_BLOCK_STATE_ALLOWED;
}

EFI_STATUS EFIAPI GetDeviceBlockState(IN DEVICE_BLOCKING_POLICY_PROTOCOL *This,
                                      IN EFI_DEVICE_PATH_PROTOCOL *DevicePath, OUT INT32 *State) {
  // The checks come before any write, so *State is left untouched when the call is rejected.
  if (State == NULL || DevicePath == NULL || EFI_ERROR(DevicePathHasKnownTypes(DevicePath))) {
    return EFI_INVALID_PARAMETER;
  }
  const DEVICE_BLOCK_ENTRY *Entry = FindEntry(DevicePath);
  if (Entry != NULL) {
    *State = (INT32)Entry->State;
    return EFI_SUCCESS;
  }
  *State = DEVICE_BLOCK_STATE_ALLOWED;
  // With both defaults allowed, the class rules could only answer allowed, so the handle lookup
  // and PCI access are skipped.
  if (mNetworkDefault == DEVICE_BLOCK_STATE_ALLOWED &&
      mOptionRomDefault == DEVICE_BLOCK_STATE_ALLOWED) {
    return EFI_SUCCESS;
  }
  *State = ClassBlockState(DevicePath);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetDeviceBlockState(IN DEVICE_BLOCKING_POLICY_PROTOCOL *This,
                                      IN EFI_DEVICE_PATH_PROTOCOL *DevicePath, IN INT32 State) {
  if (DevicePath == NULL || State < 0 || State >= 2 ||
      EFI_ERROR(DevicePathHasKnownTypes(DevicePath))) {
    return EFI_INVALID_PARAMETER;
  }
  DEVICE_BLOCK_ENTRY *Entry = FindEntry(DevicePath);
  if (Entry != NULL) {
    if (State != DEVICE_BLOCK_STATE_ALLOWED) {
      Entry->State = (UINT32)State;
      return EFI_SUCCESS;
    }
    // The head is a node like the others, so first and last entries need no special case. Removing
    // the only entry makes the head point at itself again.
    Entry->Back->Forward = Entry->Forward;
    Entry->Forward->Back = Entry->Back;
    PoolFree(Entry->DevicePath);
    PoolFree(Entry);
    return EFI_SUCCESS;
  }
  // Without an entry there is nothing to remove, and storing state 0 would hide the class default
  // from FindEntry's callers.
  if (State == DEVICE_BLOCK_STATE_ALLOWED) {
    return EFI_SUCCESS;
  }
  Entry = (DEVICE_BLOCK_ENTRY *)PoolAllocZeroed(sizeof(DEVICE_BLOCK_ENTRY));
  if (Entry == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Entry->DevicePath = DevicePathDuplicate(DevicePath);
  if (Entry->DevicePath == NULL) {
    // The entry is not linked yet, so freeing the block is enough and the list is unchanged.
    PoolFree(Entry);
    return EFI_OUT_OF_RESOURCES;
  }
  Entry->State = (UINT32)State;
  Entry->Forward = &mDeviceBlockList;
  Entry->Back = mDeviceBlockList.Back;
  // The old tail must be linked before the head's Back moves to the new entry. In an empty list
  // the old tail is the head itself, so this also sets its Forward.
  mDeviceBlockList.Back->Forward = Entry;
  mDeviceBlockList.Back = Entry;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetClassBlockDefault(IN DEVICE_BLOCKING_POLICY_PROTOCOL *This,
                                       IN const EFI_GUID *ClassGuid, IN INT32 State) {
  // State is checked before the class, so a bad state with an unknown class gives
  // EFI_INVALID_PARAMETER, not EFI_UNSUPPORTED.
  if (State < 0 || State >= 2) {
    return EFI_INVALID_PARAMETER;
  }
  if (ClassGuid != NULL && CompareGuid(ClassGuid, &gNetworkClassGuid)) {
    mNetworkDefault = State;
  } else if (ClassGuid != NULL && CompareGuid(ClassGuid, &gOptionRomClassGuid)) {
    mOptionRomDefault = State;
  } else {
    // A NULL class also ends here, with both defaults unchanged.
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

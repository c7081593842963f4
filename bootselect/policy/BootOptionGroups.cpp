// SPDX-License-Identifier: MIT
//
// Boot option groups: every option gets a device class, and its tag is the
// class's position in the platform's class order (shifted up) with the class
// below it, so sorting by tag orders the options by kind of device first.
#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/options/BbsDeviceTypes.h"
#include "bootselect/options/OptionDevices.h"
#include "bootselect/policy/BootOptionPolicy.h"
#include "bootselect/policy/SetupSwitches.h"
#include "common/Memory.h"
#include "common/Pcd.h"
#include "common/String.h"
#include "devicepath/DevicePathUtilities.h"
#include "uefi/PlatformGuids.h"

// Vetoes the demotion of network options when set.
#define PCD_TOKEN_KEEP_NETWORK_PRIORITY 0x251U
// Ends each order table. The search loop has no other bound, so a table without it would be read
// past its end; no class has this value.
#define BOOT_CLASS_ORDER_END            0xFFFFFFFFU

// The index of a class becomes the high half of its tag, so an earlier entry gives a smaller tag.
// Network (4) stands at index 2 here, ahead of hard disks (2) at index 3.
static const UINT32 mStandardClassOrder[] = {1, 0, 4, 2, 3, 10,
                                             6, 5, 9, 7, 8, BOOT_CLASS_ORDER_END};
// Network (4) moves to index 5, behind the built-in shell (10), and legacy network (9) to the last
// place. A class added to the enumeration needs an entry in both tables, or it gets
// BOOT_GROUP_POSITION_NONE.
static const UINT32 mNetworkLastClassOrder[] = {1, 0, 2, 3, 10, 4,
                                                6, 5, 7, 8, 9,  BOOT_CLASS_ORDER_END};

// The list length is checked before the node is read, which keeps the access inside the list. Only
// the first node counts, and its own length must match exactly.
BOOLEAN StartsWithBuiltInShellNode(IN const BOOT_OPTION *Option) {
  static const EFI_GUID FirmwareLoadFileGuid = FIRMWARE_LOAD_FILE_MEDIA_GUID;
  const EFI_DEVICE_PATH_PROTOCOL *Node = Option->FilePathList;
  return Node != NULL && Option->FilePathListLength >= sizeof(VENDOR_DEVICE_PATH) &&
         IsNodeOf(Node, MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP) &&
         DevicePathNodeLength(Node) == sizeof(VENDOR_DEVICE_PATH) &&
         MemCompare(&((const VENDOR_DEVICE_PATH *)Node)->Guid, &FirmwareLoadFileGuid,
                    sizeof(EFI_GUID)) == 0;
}

static BOOLEAN HasMediaAfter(IN const EFI_DEVICE_PATH_PROTOCOL *Node, IN UINT8 SubType) {
  return FindDevicePathNode(DevicePathNextNode(Node), MEDIA_DEVICE_PATH, SubType) != NULL;
}

// The first rule that fits decides: shell node, SATA nodes, USB nodes, MAC address node, then a
// default. Within a SATA or USB node, media nodes in the path are tried before the BBS type of the
// same kind.
UINT32 GetBootOptionClass(IN const BOOT_OPTION *Option) {
  BOOLEAN Legacy = IsLegacyBootOption(Option);
  UINT32 Offset = Legacy ? BOOT_CLASS_LEGACY_OFFSET : 0;
  // The BBS device type is only known when the option was matched with an entry.
  UINT32 DeviceType = Legacy && Option->BbsEntry != NULL ? Option->BbsEntry->DeviceType : 0;
  EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Option->DeviceHandle);
  // Tested before the device path, so the shell keeps its own class whatever device it is stored
  // on.
  if (StartsWithBuiltInShellNode(Option)) {
    return BootClassBuiltInShell;
  }
  if (Path != NULL) {
    for (EFI_DEVICE_PATH_PROTOCOL *Node =
             FindDevicePathNode(Path, MESSAGING_DEVICE_PATH, MSG_SATA_DP);
         Node != NULL;
         Node = FindDevicePathNode(DevicePathNextNode(Node), MESSAGING_DEVICE_PATH, MSG_SATA_DP)) {
      if (HasMediaAfter(Node, MEDIA_CDROM_DP)) {
        // A legacy option with a CD-ROM node behind its SATA node gets 5 + 0 = 5, which is
        // BootClassLegacySataOptical.
        return Offset + BootClassSataOptical;
      }
      if (DeviceType == BBS_DEVICE_TYPE_CDROM) {
        return BootClassLegacySataOptical;
      }
      if (HasMediaAfter(Node, MEDIA_HARDDRIVE_DP)) {
        return Offset + BootClassHardDisk;
      }
      if (DeviceType == BBS_DEVICE_TYPE_HARDDISK) {
        return BootClassLegacyHardDisk;
      }
    }
    // Also reached when the path has SATA nodes but neither media nodes nor the BBS type settled
    // the class.
    for (EFI_DEVICE_PATH_PROTOCOL *Node =
             FindDevicePathNode(Path, MESSAGING_DEVICE_PATH, MSG_USB_DP);
         Node != NULL;
         Node = FindDevicePathNode(DevicePathNextNode(Node), MESSAGING_DEVICE_PATH, MSG_USB_DP)) {
      if (HasMediaAfter(Node, MEDIA_CDROM_DP)) {
        return Offset + BootClassUsbOptical;
      }
      if (DeviceType == BBS_DEVICE_TYPE_CDROM) {
        return BootClassLegacyUsbOptical;
      }
      if (HasMediaAfter(Node, MEDIA_HARDDRIVE_DP)) {
        return Offset + BootClassUsbHardDisk;
      }
      // Floppies have no class of their own and are grouped with USB hard disks.
      if (DeviceType == BBS_DEVICE_TYPE_HARDDISK || DeviceType == BBS_DEVICE_TYPE_FLOPPY) {
        return BootClassLegacyUsbHardDisk;
      }
    }
    // No offset is added: a legacy option whose path has a MAC address node gets class 4, not 9.
    if (FindDevicePathNode(Path, MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP) != NULL) {
      return BootClassNetwork;
    }
  }
  if (Legacy) {
    return DeviceType == BBS_DEVICE_TYPE_EMBEDDED_NETWORK ? BootClassLegacyNetwork
                                                          : BootClassLegacyHardDisk;
  }
  // The default for UEFI options, with or without a device path; an NVMe disk, having no SATA, USB
  // or MAC address node, ends up here.
  return BootClassHardDisk;
}

EFI_STATUS AssignBootOptionGroups(VOID) {
  for (BOOT_OPTION *Option = mBootOptionList.Head; Option != NULL; Option = Option->Next) {
    UINT32 Class = GetBootOptionClass(Option);
    SETUP_SWITCHES Switches;
    ReadSetupSwitches(&Switches);
    // Switches that could not be read select the standard order.
    const UINT32 *Order =
        Switches.Valid && Switches.NetworkLast != 0 ? mNetworkLastClassOrder : mStandardClassOrder;
    UINT32 Position = BOOT_GROUP_POSITION_NONE;
    for (UINT32 Index = 0; Order[Index] != BOOT_CLASS_ORDER_END; Index++) {
      if (Order[Index] == Class) {
        Position = Index;
        break;
      }
    }
    // A network option gets 00020004h in the standard order and 00050004h in the network-last
    // order. A hard disk gets 00030002h and 00020002h, so the two kinds change places.
    Option->Tag = (Position << 16) | Class;
  }
  return EFI_SUCCESS;
}

EFI_STATUS DemoteNetworkOptions(VOID) {
  SETUP_SWITCHES Switches;
  ReadSetupSwitches(&Switches);
  // Only the exact value 1 leads to demotion, while AssignBootOptionGroups takes any nonzero value
  // for the network-last order.
  if (!Switches.Valid || Switches.NetworkLast != 1 ||
      PcdGet8(PCD_TOKEN_KEEP_NETWORK_PRIORITY) != 0) {
    return EFI_SUCCESS;
  }
  for (BOOT_OPTION *Option = mBootOptionList.Head; Option != NULL; Option = Option->Next) {
    EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Option->DeviceHandle);
    // UEFI network options are recognised by their path, legacy ones also by the BBS type, as
    // their path may lack a MAC address node.
    if (FindDevicePathNode(Path, MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP) != NULL ||
        (IsLegacyBootOption(Option) && Option->BbsEntry != NULL &&
         Option->BbsEntry->DeviceType == BBS_DEVICE_TYPE_EMBEDDED_NETWORK)) {
      // Only the priority is overwritten; the tag with the group position stays as it is.
      Option->Priority = BOOT_OPTION_PRIORITY_NEW;
    }
  }
  return EFI_SUCCESS;
}

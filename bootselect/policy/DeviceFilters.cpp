// SPDX-License-Identifier: MIT
//
// Device filters: a discovered device that a filter answers TRUE for leaves
// the boot device list and gets no option in this boot.
#include "bootselect/SetupOffsets.h"
#include "bootselect/flow/BootSelectState.h"
#include "bootselect/options/BbsDeviceTypes.h"
#include "bootselect/options/OptionDevices.h"
#include "bootselect/policy/BootOptionPolicy.h"
#include "bootselect/policy/SetupSwitches.h"
#include "common/Memory.h"
#include "common/ModuleGlobals.h"
#include "common/String.h"
#include "devicepath/DevicePathUtilities.h"
#include "uefi/PlatformGuids.h"
#include "uefi/Protocol/Platform/LegacyUsb.h"

// Decides from the option-ROM policy and the Setup switches whether a discovered device is
// dropped. Both filters take a device with a BBS entry as legacy and one without as UEFI.
// LegacyUefiFilter looks at nothing else of the device, while DeviceKindFilter goes on to the
// device path of a UEFI device or the PCI class and BBS type of a legacy one. Neither changes the
// device; they only answer, and settings that are missing or unknown mostly lead to keeping it.
#define BOOT_FILTER_LEGACY_ONLY 1
#define BOOT_FILTER_UEFI_ONLY   2
#define PCI_CLASS_NETWORK       0x02
#define PCI_CLASS_SERIAL_BUS    0x0C
#define PCI_SUBCLASS_USB        0x03
// Bit 1 of the legacy USB mode does not restrict legacy USB boot.
#define LEGACY_USB_MODE_IGNORED_BITS 0x02

BOOLEAN LegacyUefiFilter(IN const BOOT_DEVICE *Device) {
  if (!mLegacyBiosPresent) {
    return FALSE;
  }
  // Any other value of the policy byte filters nothing.
  switch (mOptionRomPolicy[OPTION_ROM_POLICY_BOOT_FILTER]) {
  case BOOT_FILTER_LEGACY_ONLY:
    return Device->BbsEntry == NULL;
  case BOOT_FILTER_UEFI_ONLY:
    return Device->BbsEntry != NULL;
  default:
    return FALSE;
  }
}

// Without the protocol or its state record there is no known restriction, so the answer is TRUE.
static BOOLEAN IsLegacyUsbAllowed(VOID) {
  static const EFI_GUID LegacyUsbGuid = LEGACY_USB_STATE_PROTOCOL_GUID;
  VOID *Interface = NULL;
  if (gBS->LocateProtocol((EFI_GUID *)&LegacyUsbGuid, NULL, &Interface) != EFI_SUCCESS ||
      Interface == NULL) {
    return TRUE;
  }
  const LEGACY_USB_STATE_RECORD *State = ((LEGACY_USB_STATE_PROTOCOL *)Interface)->State;
  // Modes 0 and 2 allow legacy USB boot; 1 and 3 do not, since bit 0 remains after masking.
  return State == NULL || (State->LegacyUsbMode & ~LEGACY_USB_MODE_IGNORED_BITS) == 0;
}

// The order matters: the hard drive node must come behind the USB node, so a partition on another
// bus does not match.
static BOOLEAN HasUsbThenHardDrive(IN const EFI_DEVICE_PATH_PROTOCOL *Path) {
  EFI_DEVICE_PATH_PROTOCOL *Usb = FindDevicePathNode(Path, MESSAGING_DEVICE_PATH, MSG_USB_DP);
  return Usb != NULL &&
         FindDevicePathNode(DevicePathNextNode(Usb), MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP) != NULL;
}

// Looks at every vendor media node, not just the first node of the path. The length check comes
// before the GUID is read, because a vendor node may be too short to hold one.
static BOOLEAN IsFirmwareLoadFilePath(IN const EFI_DEVICE_PATH_PROTOCOL *Path) {
  static const EFI_GUID FirmwareLoadFileGuid = FIRMWARE_LOAD_FILE_MEDIA_GUID;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node =
           FindDevicePathNode(Path, MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP);
       Node != NULL;
       Node = FindDevicePathNode(DevicePathNextNode(Node), MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP)) {
    if (DevicePathNodeLength(Node) >= sizeof(VENDOR_DEVICE_PATH) &&
        MemCompare(&((const VENDOR_DEVICE_PATH *)Node)->Guid, &FirmwareLoadFileGuid,
                   sizeof(EFI_GUID)) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN DeviceKindFilter(IN const BOOT_DEVICE *Device) {
  BOOLEAN UsbAllowed = IsLegacyUsbAllowed();
  SETUP_SWITCHES Switches;
  ReadSetupSwitches(&Switches);
  // Switches that could not be read say nothing about what the user turned
  // off; reading them as 0 would drop every device, the user's OS included.
  // A Setup that ends before the last switch this filter reads has not
  // stored them all, so it counts as unreadable too.
  if (!Switches.Valid || Switches.Size <= SETUP_DEVICE_KIND_LAST_SWITCH_OFFSET) {
    return FALSE;
  }
  BOOLEAN Result = FALSE;
  const BBS_TABLE *Entry = Device->BbsEntry;
  if (Entry == NULL) {
    if (Switches.UefiDevices == 0) {
      return TRUE;
    }
    EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Device->Handle);
    if (Path == NULL) {
      return TRUE;
    }
    if (FindDevicePathNode(Path, MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP) != NULL) {
      return Switches.NetworkDevices == 0;
    }
    if (FindDevicePathNode(Path, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP) != NULL ||
        FindDevicePathNode(Path, MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP) != NULL) {
      return Switches.UsbDevices == 0;
    }
    if (HasUsbThenHardDrive(Path) && Switches.UsbDevices == 0) {
      return TRUE;
    }
    if (FindDevicePathNode(Path, MEDIA_DEVICE_PATH, MEDIA_CDROM_DP) != NULL &&
        Switches.OpticalDevices == 0) {
      return TRUE;
    }
    if (IsFirmwareLoadFilePath(Path)) {
      Result = Switches.BuiltInApplications == 0;
    }
    return Result;
  }
  if (Switches.NetworkDevices == 0 && Entry->Class == PCI_CLASS_NETWORK) {
    Result = TRUE;
  }
  if (Entry->Class == PCI_CLASS_SERIAL_BUS && Entry->SubClass == PCI_SUBCLASS_USB &&
      (Switches.UsbDevices == 0 || !UsbAllowed)) {
    Result = TRUE;
  }
  if (Switches.OpticalDevices == 0 && Entry->DeviceType == BBS_DEVICE_TYPE_CDROM) {
    Result = TRUE;
  }
  return Result;
}

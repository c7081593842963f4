// SPDX-License-Identifier: MIT
//
// The first-boot order (slots 58 and 68). The platform ships its preferred
// order of device classes as a firmware file section: a subtype GUID, a u16
// count and the class codes, highest priority first. On a first boot every
// option that a code selects gets the next priority, code by code, so an
// option selected by a later code moves to the later place; group headers
// keep the first place they get. Afterwards each group's members take their
// header's priority as their high half, which keeps a group together.
#include "bootselect/bootstate/FirstBootOrder.h"

#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/options/BbsDeviceTypes.h"
#include "bootselect/options/BootOptionList.h"
#include "bootselect/options/LegacyDevOrder.h"
#include "bootselect/options/OptionDevices.h"
#include "bootselect/options/OptionMarkers.h"
#include "bootselect/policy/BootOptionPolicy.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "common/String.h"
#include "devicepath/DevicePathUtilities.h"
#include "uefi/DevicePath.h"
#include "uefi/FirmwareVolume.h"
#include "uefi/PlatformGuids.h"
#include "uefi/Protocol/FirmwareVolume2.h"

BOOLEAN mFirstBoot = FALSE;

static const EFI_GUID gFirstBootOrderFileGuid = FIRST_BOOT_ORDER_FILE_GUID;
static const EFI_GUID gFirstBootOrderSubtypeGuid = FIRST_BOOT_ORDER_SECTION_SUBTYPE_GUID;
static const EFI_GUID gOrderFirmwareVolume2Guid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;

// Group headers wait at this priority until a code selects them, the other
// options at the second.
#define FIRST_BOOT_GROUP_PRIORITY 0xFF00U
#define FIRST_BOOT_UNPLACED       0xFFFFFFFFU
// A selector field that takes any value.
#define FIRST_BOOT_ANY 0xFFU
// BBS type of the UEFI classes (no BBS entry has it).
#define FIRST_BOOT_UEFI      0U
#define FIRST_BOOT_CLASS_END 0xFFFFU
#define BBS_DEVICE_TYPE_ANY  0xFFU
#define BBS_DEVICE_TYPE_NONE 0x41U
// The blob: subtype GUID, u16 count, u16 codes.
#define FIRST_BOOT_BLOB_HEADER_SIZE (sizeof(EFI_GUID) + sizeof(UINT16))

typedef BOOLEAN (*UEFI_CLASSIFIER)(IN const BOOT_OPTION *Option,
                                   IN const EFI_DEVICE_PATH_PROTOCOL *DevicePath);

// One row of the class code table: the codes FirstCode..LastCode select
// legacy options by (BBS type, first Messaging subtype, position), the
// position of FirstCode being FirstPosition and rising with the code; or,
// for the UEFI classes, by a classifier.
struct FIRST_BOOT_CLASS {
  UINT16 FirstCode;
  UINT16 LastCode;
  UINT16 BbsType;
  UINT8 MessagingSubType;
  UINT8 FirstPosition;
  UEFI_CLASSIFIER Classifier;
};

static BOOLEAN HoldsNode(IN const EFI_DEVICE_PATH_PROTOCOL *Path, IN UINT8 Type, IN UINT8 SubType) {
  return FindDevicePathNode(Path, Type, SubType) != NULL;
}

static BOOLEAN IsUefiHardDiskPartition(IN const BOOT_OPTION *,
                                       IN const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return HoldsNode(Path, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP);
}

static BOOLEAN IsUefiOptical(IN const BOOT_OPTION *, IN const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return HoldsNode(Path, MEDIA_DEVICE_PATH, MEDIA_CDROM_DP);
}

static BOOLEAN IsUefiNetwork(IN const BOOT_OPTION *, IN const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return HoldsNode(Path, MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP);
}

static BOOLEAN IsUefiUsbWithoutPartitions(IN const BOOT_OPTION *,
                                          IN const EFI_DEVICE_PATH_PROTOCOL *Path) {
  BOOLEAN Usb = HoldsNode(Path, MESSAGING_DEVICE_PATH, MSG_USB_DP) ||
                HoldsNode(Path, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP) ||
                HoldsNode(Path, MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP);
  return Usb && !HoldsNode(Path, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP) &&
         !HoldsNode(Path, MEDIA_DEVICE_PATH, MEDIA_CDROM_DP);
}

static BOOLEAN IsBuiltInShell(IN const BOOT_OPTION *Option, IN const EFI_DEVICE_PATH_PROTOCOL *) {
  return StartsWithBuiltInShellNode(Option);
}

static const FIRST_BOOT_CLASS gFirstBootClasses[] = {
    {0x00, 0x01, BBS_DEVICE_TYPE_FLOPPY, FIRST_BOOT_ANY, FIRST_BOOT_ANY, NULL},
    {0x02, 0x02, BBS_DEVICE_TYPE_FLOPPY, MSG_USB_DP, FIRST_BOOT_ANY, NULL},
    {0x10, 0x13, BBS_DEVICE_TYPE_CDROM, MSG_ATAPI_DP, 0, NULL},
    {0x14, 0x1B, BBS_DEVICE_TYPE_CDROM, MSG_SATA_DP, 0, NULL},
    {0x1C, 0x1C, BBS_DEVICE_TYPE_CDROM, MSG_USB_DP, FIRST_BOOT_ANY, NULL},
    {0x20, 0x23, BBS_DEVICE_TYPE_HARDDISK, MSG_ATAPI_DP, 0, NULL},
    {0x24, 0x2B, BBS_DEVICE_TYPE_HARDDISK, MSG_SATA_DP, 0, NULL},
    {0x2C, 0x2C, BBS_DEVICE_TYPE_HARDDISK, MSG_USB_DP, FIRST_BOOT_ANY, NULL},
    {0x2D, 0x2D, BBS_DEVICE_TYPE_HARDDISK, MSG_NVME_NAMESPACE_DP, FIRST_BOOT_ANY, NULL},
    {0x30, 0x30, BBS_DEVICE_TYPE_EMBEDDED_NETWORK, FIRST_BOOT_ANY, FIRST_BOOT_ANY, NULL},
    {0x38, 0x38, BBS_DEVICE_TYPE_BEV, FIRST_BOOT_ANY, FIRST_BOOT_ANY, NULL},
    {0x40, 0x40, BBS_DEVICE_TYPE_ANY, FIRST_BOOT_ANY, FIRST_BOOT_ANY, NULL},
    {0x41, 0x41, BBS_DEVICE_TYPE_NONE, FIRST_BOOT_ANY, FIRST_BOOT_ANY, NULL},
    {0x42, 0x42, FIRST_BOOT_UEFI, 0, 0, IsUefiHardDiskPartition},
    {0x43, 0x43, FIRST_BOOT_UEFI, 0, 0, IsUefiOptical},
    {0x44, 0x44, FIRST_BOOT_UEFI, 0, 0, IsUefiNetwork},
    {0x45, 0x45, FIRST_BOOT_UEFI, 0, 0, IsUefiUsbWithoutPartitions},
    {0x46, 0x46, FIRST_BOOT_UEFI, 0, 0, IsBuiltInShell},
    {0xFF, 0xFF, BBS_DEVICE_TYPE_ANY, FIRST_BOOT_ANY, FIRST_BOOT_ANY, NULL},
    {FIRST_BOOT_CLASS_END, 0, 0, 0, 0, NULL},
};

static const FIRST_BOOT_CLASS *FindFirstBootClass(IN UINT16 Code) {
  for (const FIRST_BOOT_CLASS *Class = gFirstBootClasses; Class->FirstCode != FIRST_BOOT_CLASS_END;
       Class++) {
    if (Code >= Class->FirstCode && Code <= Class->LastCode) {
      return Class;
    }
  }
  return NULL;
}

// The position of a legacy device: the SATA port, or for ATAPI
// (secondary ? 2 : 0) + (slave ? 1 : 0). FALSE when the node is too short
// to hold it.
static BOOLEAN DevicePosition(IN const EFI_DEVICE_PATH_PROTOCOL *Node, OUT UINTN *Position) {
  if (Node->SubType == MSG_SATA_DP && DevicePathNodeLength(Node) >= sizeof(SATA_DEVICE_PATH)) {
    *Position = ReadUnaligned16(&((const SATA_DEVICE_PATH *)Node)->HBAPortNumber);
    return TRUE;
  }
  if (Node->SubType == MSG_ATAPI_DP && DevicePathNodeLength(Node) >= sizeof(ATAPI_DEVICE_PATH)) {
    const ATAPI_DEVICE_PATH *Atapi = (const ATAPI_DEVICE_PATH *)Node;
    *Position = (Atapi->PrimarySecondary != 0 ? 2U : 0U) + (Atapi->SlaveMaster != 0 ? 1U : 0U);
    return TRUE;
  }
  return FALSE;
}

static BOOLEAN LegacyDeviceMatches(IN const FIRST_BOOT_CLASS *Class, IN UINT16 Code,
                                   IN const BOOT_OPTION *Option) {
  if (Option->BbsEntry == NULL || Option->BbsEntry->DeviceType != Class->BbsType) {
    return FALSE;
  }
  if (Class->MessagingSubType == FIRST_BOOT_ANY) {
    return TRUE;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Node =
      FindFirstNodeOfType(GetHandleDevicePath(Option->DeviceHandle), MESSAGING_DEVICE_PATH);
  if (Node == NULL || Node->SubType != Class->MessagingSubType) {
    return FALSE;
  }
  if (Class->FirstPosition == FIRST_BOOT_ANY) {
    return TRUE;
  }
  UINTN Position = 0;
  return DevicePosition(Node, &Position) &&
         Position == (UINTN)Class->FirstPosition + (Code - Class->FirstCode);
}

static BOOLEAN OptionMatches(IN const FIRST_BOOT_CLASS *Class, IN UINT16 Code,
                             IN const BOOT_OPTION *Option) {
  if (Class->Classifier != NULL) {
    return !IsLegacyBootOption(Option) &&
           Class->Classifier(Option, GetHandleDevicePath(Option->DeviceHandle));
  }
  if (!IsLegacyBootOption(Option)) {
    return FALSE;
  }
  if (Option->IsGroup) {
    return Option->Priority == FIRST_BOOT_GROUP_PRIORITY &&
           LegacyOptionDeviceType(Option) == Class->BbsType;
  }
  return LegacyDeviceMatches(Class, Code, Option);
}

// The first section of the first-boot order file in any firmware volume
// whose data starts with the subtype GUID, as the volume's pool buffer
// (the caller frees it). NULL when there is none.
static UINT8 *FindFirstBootOrderBlob(OUT UINTN *BlobSize) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  *BlobSize = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, (EFI_GUID *)&gOrderFirmwareVolume2Guid, NULL,
                                        &Count, &Handles))) {
    return NULL;
  }
  UINT8 *Found = NULL;
  for (UINTN Index = 0; Index < Count && Found == NULL; Index++) {
    EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], (EFI_GUID *)&gOrderFirmwareVolume2Guid,
                                      (VOID **)&Fv)) ||
        Fv == NULL) {
      continue;
    }
    for (UINTN Instance = 0; Found == NULL; Instance++) {
      VOID *Section = NULL;
      UINTN Size = 0;
      UINT32 AuthenticationStatus = 0;
      if (EFI_ERROR(Fv->ReadSection(Fv, &gFirstBootOrderFileGuid, EFI_SECTION_FREEFORM_SUBTYPE_GUID,
                                    Instance, &Section, &Size, &AuthenticationStatus))) {
        break;
      }
      if (Section != NULL && Size >= sizeof(EFI_GUID) &&
          MemCompare(Section, &gFirstBootOrderSubtypeGuid, sizeof(EFI_GUID)) == 0) {
        Found = (UINT8 *)Section;
        *BlobSize = Size;
      } else {
        PoolFree(Section);
      }
    }
  }
  gBS->FreePool(Handles);
  return Found;
}

EFI_STATUS DetectFirstBoot(VOID) {
  mFirstBoot = TRUE;
  for (const BOOT_OPTION *Option = mBootOptionList.Head; Option != NULL; Option = Option->Next) {
    if (Option->Priority != BOOT_OPTION_PRIORITY_NEW) {
      mFirstBoot = FALSE;
    }
  }
  return EFI_SUCCESS;
}

// The options no code selected follow the selected ones, in the order they
// had. Kept as they were, their priorities (from 1 on, given by the
// numbering) would fall among the selected ones' (from 0 on) and mix them.
static VOID PlaceUnnamed(IN OUT UINT32 *Counter) {
  for (BOOT_OPTION *Option = mBootOptionList.Head; Option != NULL; Option = Option->Next) {
    if (Option->Priority == (Option->IsGroup ? FIRST_BOOT_GROUP_PRIORITY : FIRST_BOOT_UNPLACED)) {
      Option->Priority = (*Counter)++;
    }
  }
}

// Gives every option the code selects the next priority.
static VOID PlaceClass(IN UINT16 Code, IN OUT UINT32 *Counter) {
  const FIRST_BOOT_CLASS *Class = FindFirstBootClass(Code);
  if (Class == NULL) {
    return;
  }
  for (BOOT_OPTION *Option = mBootOptionList.Head; Option != NULL; Option = Option->Next) {
    if (OptionMatches(Class, Code, Option)) {
      Option->Priority = (*Counter)++;
    }
  }
}

// Every record of a run with one option number takes the first record's
// priority as its high half.
static VOID KeepGroupsTogether(VOID) {
  const BOOT_OPTION *RunStart = NULL;
  for (BOOT_OPTION *Option = mBootOptionList.Head; Option != NULL; Option = Option->Next) {
    if (RunStart == NULL || Option->OptionNumber != RunStart->OptionNumber) {
      RunStart = Option;
    }
    Option->Priority |= RunStart->Priority << 16;
  }
}

EFI_STATUS ApplyFirstBootOrder(VOID) {
  if (!mFirstBoot) {
    return EFI_SUCCESS;
  }
  UINTN BlobSize = 0;
  UINT8 *Blob = FindFirstBootOrderBlob(&BlobSize);
  if (Blob == NULL) {
    return EFI_SUCCESS;
  }
  SortBootOptionsByPriority();
  for (BOOT_OPTION *Option = mBootOptionList.Head; Option != NULL; Option = Option->Next) {
    Option->Priority = Option->IsGroup ? FIRST_BOOT_GROUP_PRIORITY : FIRST_BOOT_UNPLACED;
  }
  // Only the codes that lie inside the section are read, whatever its count says.
  UINTN CodeCount = 0;
  if (BlobSize >= FIRST_BOOT_BLOB_HEADER_SIZE) {
    CodeCount = ReadUnaligned16(Blob + sizeof(EFI_GUID));
    UINTN Present = (BlobSize - FIRST_BOOT_BLOB_HEADER_SIZE) / sizeof(UINT16);
    if (CodeCount > Present) {
      CodeCount = Present;
    }
  }
  UINT32 Counter = 0;
  for (UINTN Index = 0; Index < CodeCount; Index++) {
    PlaceClass(ReadUnaligned16(Blob + FIRST_BOOT_BLOB_HEADER_SIZE + Index * sizeof(UINT16)),
               &Counter);
  }
  PlaceUnnamed(&Counter);
  SortBootOptionsByPriority();
  KeepGroupsTogether();
  PoolFree(Blob);
  return EFI_SUCCESS;
}

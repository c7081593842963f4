// SPDX-License-Identifier: MIT
#include "bootselect/flow/BootLaunch.h"
#include "common/ModuleGlobals.h"
#include "devicepath/DevicePathUtilities.h"
#include "uefi/Protocol/LegacyBios.h"

static const EFI_GUID gLegacyBiosGuid = EFI_LEGACY_BIOS_PROTOCOL_GUID;

// The BBS table belongs to the compatibility support module, which may list
// entries that must not be booted; those are never chosen. Among the others
// of the option's device type the one with the lowest priority is moved to
// priority 0, and the entry that held 0 takes its old place, so the legacy
// BIOS boots the chosen device first and keeps the rest of its order.
EFI_STATUS BootLegacyOption(IN BBS_BBS_DEVICE_PATH *BbsDevicePath, IN UINT16 OptionNumber) {
  if (DevicePathNodeLength(&BbsDevicePath->Header) < sizeof(BBS_BBS_DEVICE_PATH)) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 *Node = (const UINT8 *)BbsDevicePath;
  UINT16 DeviceType = (UINT16)(Node[OFFSET_OF(BBS_BBS_DEVICE_PATH, DeviceType)] |
                               (Node[OFFSET_OF(BBS_BBS_DEVICE_PATH, DeviceType) + 1] << 8));
  EFI_LEGACY_BIOS_PROTOCOL *LegacyBios = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gLegacyBiosGuid, NULL, (VOID **)&LegacyBios);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT16 HddCount = 0;
  HDD_INFO *HddInfo = NULL;
  UINT16 BbsCount = 0;
  BBS_TABLE *BbsTable = NULL;
  Status = LegacyBios->GetBbsInfo(LegacyBios, &HddCount, &HddInfo, &BbsCount, &BbsTable);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (BbsCount == 0 || BbsTable == NULL) {
    return EFI_NOT_FOUND;
  }
  BBS_TABLE *FirstToBoot = NULL;
  BBS_TABLE *Chosen = NULL;
  for (UINTN Index = 0; Index < BbsCount; Index++) {
    BBS_TABLE *Entry = &BbsTable[Index];
    if (Entry->BootPriority == BBS_IGNORE_ENTRY || Entry->BootPriority == BBS_DO_NOT_BOOT_FROM) {
      continue;
    }
    if (Entry->BootPriority == 0 && FirstToBoot == NULL) {
      FirstToBoot = Entry;
    }
    if (Entry->DeviceType == DeviceType &&
        (Chosen == NULL || Entry->BootPriority < Chosen->BootPriority)) {
      Chosen = Entry;
    }
  }
  if (Chosen == NULL) {
    return EFI_NOT_FOUND;
  }
  if (FirstToBoot != NULL) {
    FirstToBoot->BootPriority = Chosen->BootPriority;
  }
  Chosen->BootPriority = 0;
  SignalReadyToBoot(OptionNumber);
  return LegacyBios->LegacyBoot(LegacyBios, BbsDevicePath, 0, NULL);
}

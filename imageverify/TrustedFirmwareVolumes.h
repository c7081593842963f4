// SPDX-License-Identifier: MIT
//
// The firmware volumes whose files count as platform firmware. A volume is
// trusted when it lies in a flash area the firmware layout records mark as
// trusted, or when it is a child of, or was extracted from, a trusted
// volume. The list of trusted volume handles grows as volumes are installed
// until ready-to-boot, and is frozen from then on.
#pragma once

#include "uefi/Uefi.h"

// Loads the firmware layout records: from the configuration table of their
// GUID, else from the GUID-extension HOB, which is then also published as a
// configuration table (a runtime-data copy). Records that the table's
// lengths do not cover are left out.
VOID LoadFirmwareLayoutRecords(VOID);

// Starts tracking firmware volumes: a ready-to-boot event that freezes the
// list, and a notification for every volume already installed or installed
// later.
//   EFI_SUCCESS  the firmware-volume notification is registered.
//   other        the status of the event creation that failed.
EFI_STATUS StartFirmwareVolumeTracking(VOID);

// TRUE once StartFirmwareVolumeTracking has left a volume notification.
BOOLEAN FirmwareVolumeTrackingStarted(VOID);

// TRUE when FvHandle is in the trusted list.
BOOLEAN IsFvInTrustedList(IN EFI_HANDLE FvHandle);

// TRUE when FvHandle is, or may be added to, the trusted list.
BOOLEAN IsFvTrusted(IN EFI_HANDLE FvHandle);

// The firmware-volume handle whose device path ends in Fv(FvName), or NULL.
EFI_HANDLE FindFvHandleByName(IN const EFI_GUID *FvName);

// Forgets the records, the list and the events (driver entry).
VOID ResetTrustedFirmwareVolumes(VOID);

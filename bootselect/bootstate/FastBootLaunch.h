// SPDX-License-Identifier: MIT
//
// Starting the remembered boot: the UEFI loader at the remembered path with
// its stored load options, or the remembered legacy disk made the first BBS
// entry to boot. Both tell the fast-boot service before the launch and just
// before control passes, and write POST code FBh.
#pragma once

#include "uefi/Uefi.h"

#define FAST_BOOT_POST_CODE_PORT 0x80
#define FAST_BOOT_POST_CODE      0xFB

// The launchers, also handed to the boot-flow service through the fast-boot
// launcher protocol. Neither returns when the boot takes control.
//   EFI_NOT_FOUND     no policy, no remembered path, no legacy BIOS or no
//                     BBS entry of the remembered disk.
//   EFI_DEVICE_ERROR  the legacy disk's description checksum differs.
//   other             LoadImage's or StartImage's status (UEFI), LegacyBoot's
//                     (legacy).
EFI_STATUS EFIAPI LaunchUefiFastBoot(VOID);
EFI_STATUS EFIAPI LaunchLegacyFastBoot(VOID);

// The last fast-boot step: the fast-boot service's first member, then the
// launcher of the remembered kind.
//   EFI_ABORTED  the launch came back.
EFI_STATUS LaunchFastBoot(VOID);

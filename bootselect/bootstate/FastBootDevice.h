// SPDX-License-Identifier: MIT
//
// Whether the remembered boot is still there: the loader's file on its
// file system (UEFI), or the same disk with the same serial number
// (legacy), and that no platform module vetoes the fast boot.
#pragma once

#include "bootselect/bootstate/FastBootRecord.h"
#include "uefi/Protocol/LegacyBios.h"
#include "uefi/Uefi.h"

// The fast-boot step. On success the stored load options (UEFI) or the
// disk handle (legacy) are kept for the launch.
//   EFI_NOT_FOUND     no remembered path, a malformed FastBootOption, a
//                     legacy path through a network, CD-ROM, BBS or
//                     (refused) USB node, a veto, or another disk serial.
//   EFI_DEVICE_ERROR  the remembered UEFI path names no file.
//   other             LocateDevicePath's, the file open's or
//                     LocateProtocol's (legacy BIOS) status.
EFI_STATUS CheckFastBootDevice(VOID);

// The serial number of an ATA disk behind an IDE or AHCI controller
// (IDENTIFY bytes 20-39).
//   EFI_UNSUPPORTED  the disk has no disk information of those kinds.
//   other            Identify's status.
EFI_STATUS GetAtaDiskSerial(IN EFI_HANDLE Disk, OUT UINT8 Serial[FAST_BOOT_HDD_SERIAL_SIZE]);

// The legacy BIOS service and its BBS table.
//   EFI_NOT_FOUND  the table is empty.
//   other          LocateProtocol's or GetBbsInfo's status.
EFI_STATUS GetBbsTable(OUT EFI_LEGACY_BIOS_PROTOCOL **LegacyBios, OUT BBS_TABLE **Table,
                       OUT UINT16 *Count);

// TRUE when a callback of the fast-boot veto list refuses the fast boot.
BOOLEAN IsFastBootVetoed(VOID);

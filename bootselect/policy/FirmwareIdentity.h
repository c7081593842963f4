// SPDX-License-Identifier: MIT
//
// The firmware identifier published as the BIOS version string of SMBIOS:
// board code, version, build date and time, all build settings.
#pragma once

#ifndef FIRMWARE_IDENTITY_BOARD_CODE
#define FIRMWARE_IDENTITY_BOARD_CODE "MZ4TQ608"
#endif
#ifndef FIRMWARE_IDENTITY_VERSION_MAJOR
#define FIRMWARE_IDENTITY_VERSION_MAJOR 0
#endif
#ifndef FIRMWARE_IDENTITY_VERSION_MINOR
#define FIRMWARE_IDENTITY_VERSION_MINOR 48
#endif
#ifndef FIRMWARE_IDENTITY_BUILD_YEAR
#define FIRMWARE_IDENTITY_BUILD_YEAR 2025
#endif
#ifndef FIRMWARE_IDENTITY_BUILD_MONTH
#define FIRMWARE_IDENTITY_BUILD_MONTH 9
#endif
#ifndef FIRMWARE_IDENTITY_BUILD_DAY
#define FIRMWARE_IDENTITY_BUILD_DAY 11
#endif
#ifndef FIRMWARE_IDENTITY_BUILD_HOUR
#define FIRMWARE_IDENTITY_BUILD_HOUR 14
#endif
#ifndef FIRMWARE_IDENTITY_BUILD_MINUTE
#define FIRMWARE_IDENTITY_BUILD_MINUTE 33
#endif

#define FIRMWARE_IDENTITY_FORMAT "%a.%02d%02d.%d.%02d%02d.%02d%02d"
#define FIRMWARE_IDENTITY_SIZE   100
// The BIOS version string of the type 0 (BIOS information) record.
#define SMBIOS_BIOS_VERSION_STRING 2
// TRUE: the flash-update handling of slot 2 is enabled.
#define PCD_FLASH_UPDATE_HANDLING 0x18A

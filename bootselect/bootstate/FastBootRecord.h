// SPDX-License-Identifier: MIT
//
// The stored record of the last boot, which a later boot may take straight
// again: LastBoot (what kind of boot, which option, how many boots since it
// was recorded), FastBootOption (the device path of the loader or disk, and
// for a loader the option's load options) and FastBootHddSerial (the boot
// disk's ATA serial number). All three live under FAST_BOOT_VARIABLE_GUID
// and are written with attributes 7. They are outside input: anyone with
// runtime access can rewrite them, so every read is bounded by its size.
#pragma once

#include "uefi/Uefi.h"
#include "uefi/VariableGuids.h"

#define LAST_BOOT_VARIABLE_NAME            u"LastBoot"
#define FAST_BOOT_OPTION_VARIABLE_NAME     u"FastBootOption"
#define FAST_BOOT_HDD_SERIAL_VARIABLE_NAME u"FastBootHddSerial"
#define LAST_BOOT_FAILED_VARIABLE_NAME     u"LastBootFailed"
#define BBS_POPUP_CALLED_VARIABLE_NAME     u"BbsPopupCalled"

#define FAST_BOOT_VARIABLE_ATTRIBUTES                                                              \
  (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)

// BbsPopupCalled holds this when the boot device menu was used in this boot.
#define BBS_POPUP_CALLED_MARK 0x55AA55AAU

// LastBoot.Flags.
#define LAST_BOOT_FLAG_UEFI     0x01 // a UEFI loader; clear for a legacy disk
#define LAST_BOOT_FLAG_RESERVED 0x02 // always cleared

#pragma pack(push, 1)
struct LAST_BOOT_RECORD {
  UINT16 OptionNumber;        // 0
  UINT8 Flags;                // 2
  UINT8 Reserved3[4];         // 3
  UINT32 BootCount;           // 7: boots since the record was made
  UINT16 DescriptionChecksum; // 11: of the legacy disk's BBS description
  UINT8 Reserved13[25];       // 13
};
#pragma pack(pop)
static_assert(sizeof(LAST_BOOT_RECORD) == 38 && OFFSET_OF(LAST_BOOT_RECORD, BootCount) == 7 &&
                  OFFSET_OF(LAST_BOOT_RECORD, DescriptionChecksum) == 11,
              "LastBoot is 38 bytes");

// ATA IDENTIFY bytes 20-39, as the drive stores them.
#define ATA_IDENTIFY_SERIAL_OFFSET 20
#define FAST_BOOT_HDD_SERIAL_SIZE  20

// The parts of a stored FastBootOption. The device path comes first and is
// always there; a UEFI record goes on with a u32 length and that many bytes
// of load options.
struct FAST_BOOT_OPTION_LAYOUT {
  const EFI_DEVICE_PATH_PROTOCOL *DevicePath;
  UINTN DevicePathSize;
  const UINT8 *OptionalData;
  UINT32 OptionalDataSize;
};

// TRUE when the Size bytes at Data are a FastBootOption of the given kind:
// a well-formed device path inside the data, and for a UEFI record a u32
// length right after it whose data ends inside the record. On TRUE, *Layout
// receives the parts (pointers into Data).
BOOLEAN ParseFastBootOption(IN const VOID *Data, IN UINTN Size, IN BOOLEAN Uefi,
                            OUT FAST_BOOT_OPTION_LAYOUT *Layout);

// The 16-bit sum of the bytes of a BBS entry's ASCII description, read from
// real-mode memory at Address: at most 50 bytes, up to its terminator, and
// never past the real-mode address space.
UINT16 DescriptionChecksum(IN UINTN Address);

// SPDX-License-Identifier: MIT
//
// GUIDs of this platform that name data rather than services: HOBs left by
// the earlier boot phase, firmware files, vendor device path nodes the boot
// manager writes into its options, configuration tables and image file
// names.
#pragma once

#include "uefi/Guid.h"

//
// HOBs
//
// When present, the time-stamp counter has been calibrated already and is
// not timed again at driver entry.
#define TSC_CALIBRATED_HOB_GUID                                                                    \
  EFI_GUID_VALUE(0x3FCA54F6, 0xE1A2, 0x4B20, 0xBE, 0x76, 0x92, 0x6B, 0x4B, 0x48, 0xBF, 0xAA)
// Graphics hardware: data byte 1 is GraphicsPresent.
#define GRAPHICS_HOB_GUID                                                                          \
  EFI_GUID_VALUE(0xDEA43DE2, 0x756B, 0x4B3B, 0x75, 0x1C, 0xAD, 0xEB, 0x8D, 0xFF, 0x56, 0xA3)
#define GRAPHICS_HOB_PRESENT_OFFSET 1
// Graphics configuration: bit 0 of the UINT32 at data offset 0x80 is
// GraphicsInitRequest.
#define GRAPHICS_CONFIGURATION_HOB_GUID                                                            \
  EFI_GUID_VALUE(0x992C52C8, 0xBC01, 0x4ECD, 0x20, 0xBF, 0xF9, 0x57, 0x16, 0x0E, 0x9E, 0xF7)
#define GRAPHICS_CONFIGURATION_INIT_REQUEST_OFFSET 0x80

//
// Firmware files
//
// The built-in shell application.
#define BUILT_IN_SHELL_FILE_GUID                                                                   \
  EFI_GUID_VALUE(0x7C04A583, 0x9E3E, 0x4F1C, 0xAD, 0x65, 0xE0, 0x52, 0x68, 0xD0, 0xB4, 0xD1)
// The first-boot class order: a freeform-subtype section of this file whose
// subtype is FIRST_BOOT_ORDER_SECTION_SUBTYPE_GUID.
#define FIRST_BOOT_ORDER_FILE_GUID                                                                 \
  EFI_GUID_VALUE(0x12BFCA88, 0x7A2F, 0x4AB5, 0x9A, 0x5D, 0xC4, 0x0C, 0xA6, 0x8B, 0xF7, 0x5F)
#define FIRST_BOOT_ORDER_SECTION_SUBTYPE_GUID                                                      \
  EFI_GUID_VALUE(0x962BA95F, 0x4704, 0x478E, 0x8E, 0x03, 0x47, 0x09, 0x51, 0xF0, 0xF9, 0x9A)
// The image verification driver's own file name (its status-code caller id).
#define IMAGE_VERIFY_FILE_GUID                                                                     \
  EFI_GUID_VALUE(0xF80697E9, 0x7FD6, 0x4665, 0x86, 0x46, 0x88, 0xE3, 0x3E, 0xF7, 0x1D, 0xFC)

//
// Vendor device path nodes
//
// Media vendor node of the firmware load-file handle (built-in applications).
#define FIRMWARE_LOAD_FILE_MEDIA_GUID                                                              \
  EFI_GUID_VALUE(0x5023B95C, 0xDB26, 0x429B, 0xA6, 0x48, 0xBD, 0x47, 0x66, 0x4C, 0x80, 0x12)
// Hardware vendor node that marks a boot option as hidden.
#define BOOT_OPTION_HIDE_MARKER_GUID                                                               \
  EFI_GUID_VALUE(0x99E275E7, 0x75A0, 0x4B37, 0xA2, 0xE6, 0xC5, 0x38, 0x5E, 0x6C, 0x00, 0xCB)
// Hardware vendor node that identifies a legacy device: bus, device,
// function, class, subclass and instance index follow the GUID.
#define LEGACY_DEVICE_IDENTIFICATION_GUID                                                          \
  EFI_GUID_VALUE(0x1DB184AE, 0x81F5, 0x4E72, 0x85, 0x44, 0x2B, 0xAB, 0x0C, 0x2C, 0xAC, 0x5C)
// Hardware vendor node that holds a device's identity string (UCS-2).
#define DEVICE_IDENTITY_GUID                                                                       \
  EFI_GUID_VALUE(0x2D6447EF, 0x3BC9, 0x41A0, 0xAC, 0x19, 0x4D, 0x51, 0xD0, 0x1B, 0x4C, 0xE6)

//
// Configuration tables
//
// 8 bytes: where in db the entry that verified the last accepted image lies.
#define VERIFYING_AUTHORITY_TABLE_GUID                                                             \
  EFI_GUID_VALUE(0x6683D10C, 0xCF6E, 0x4914, 0xB5, 0xB4, 0xAB, 0x8E, 0xD7, 0x37, 0x0E, 0xD7)

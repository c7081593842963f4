// SPDX-License-Identifier: MIT
//
// Vendor GUIDs of the platform's own variables, by the variables they hold.
// Architectural variables live under EFI_GLOBAL_VARIABLE (uefi/RuntimeServices.h),
// the Secure Boot databases under EFI_IMAGE_SECURITY_DATABASE_GUID
// (uefi/ImageSecurity.h).
#pragma once

#include "uefi/Guid.h"

// Setup: the platform set-up record; also NBGopPlatformData.
#define SETUP_VARIABLE_GUID                                                                        \
  EFI_GUID_VALUE(0xEC87D643, 0xEBA4, 0x4BB5, 0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9)
// SaSetup: the system agent set-up record.
#define SA_SETUP_VARIABLE_GUID                                                                     \
  EFI_GUID_VALUE(0x72C5E28C, 0x7783, 0x43A1, 0x87, 0x67, 0xFA, 0xD7, 0x3F, 0xCC, 0xAF, 0xA4)
// PchSetup: the platform controller hub set-up record.
#define PCH_SETUP_VARIABLE_GUID                                                                    \
  EFI_GUID_VALUE(0x4570B7F1, 0xADE8, 0x4943, 0x8D, 0xC3, 0x40, 0x64, 0x72, 0x84, 0x23, 0x84)
// SecureBootSetup: the 7-byte Secure Boot policy record.
#define SECURE_BOOT_SETUP_VARIABLE_GUID                                                            \
  EFI_GUID_VALUE(0x7B59104A, 0xC00D, 0x4158, 0x87, 0xFF, 0xF0, 0x4D, 0x63, 0x96, 0xA9, 0x15)
// SystemAccess.
#define SYSTEM_ACCESS_VARIABLE_GUID                                                                \
  EFI_GUID_VALUE(0xE770BB69, 0xBCB4, 0x4D04, 0x9E, 0x97, 0x23, 0xFF, 0x94, 0x56, 0xFE, 0xAC)
// OemSecurebootStatus.
#define OEM_SECURE_BOOT_STATUS_VARIABLE_GUID                                                       \
  EFI_GUID_VALUE(0xCA23243B, 0x7CFA, 0x4825, 0xA8, 0x62, 0x88, 0x56, 0xC2, 0xC0, 0x1D, 0xEF)
// OemManufactureKey and the manufacturing marker.
#define OEM_MANUFACTURE_KEY_VARIABLE_GUID                                                          \
  EFI_GUID_VALUE(0xC2F4EACD, 0xC369, 0x4DA2, 0x8F, 0x9B, 0x4D, 0x4C, 0x2B, 0x66, 0x2C, 0x1F)
// OemManufactureMode.
#define OEM_MANUFACTURE_MODE_VARIABLE_GUID                                                         \
  EFI_GUID_VALUE(0x3B226AEF, 0x8BD0, 0x4B01, 0xA6, 0x35, 0x12, 0xD7, 0x80, 0x69, 0x76, 0x04)
// PlatformConfigurationChange.
#define PLATFORM_CONFIGURATION_CHANGE_VARIABLE_GUID                                                \
  EFI_GUID_VALUE(0xE3CACF62, 0x3062, 0x4E1D, 0x97, 0x8E, 0x46, 0x80, 0x7A, 0xB9, 0x74, 0x7D)
// LegacyDevOrder and OldLegacyDevOrder.
#define LEGACY_DEV_ORDER_VARIABLE_GUID                                                             \
  EFI_GUID_VALUE(0xA56074DB, 0x65FE, 0x45F7, 0xBD, 0x21, 0x2D, 0x2B, 0xDD, 0x8E, 0x96, 0x52)
// DefaultBootOrder.
#define DEFAULT_BOOT_ORDER_VARIABLE_GUID                                                           \
  EFI_GUID_VALUE(0x45CF35F6, 0x0D6E, 0x4D04, 0x85, 0x6A, 0x03, 0x70, 0xA5, 0xB1, 0x6F, 0x53)
// DefaultLegacyDevOrder.
#define DEFAULT_LEGACY_DEV_ORDER_VARIABLE_GUID                                                     \
  EFI_GUID_VALUE(0x3C4EAD08, 0x45AE, 0x4315, 0x8D, 0x15, 0xA6, 0x0E, 0xAA, 0x8C, 0xAF, 0x69)
// NewOptionPolicy.
#define NEW_OPTION_POLICY_VARIABLE_GUID                                                            \
  EFI_GUID_VALUE(0x69ECC1BE, 0xA981, 0x446D, 0x8E, 0xB6, 0xAF, 0x0E, 0x53, 0xD0, 0x6C, 0xE8)
// BootFlow.
#define BOOT_FLOW_VARIABLE_GUID                                                                    \
  EFI_GUID_VALUE(0xEF152FB4, 0x7B2F, 0x427D, 0xBD, 0xB4, 0x7E, 0x0A, 0x05, 0x82, 0x6E, 0x64)
// LastBoot, FastBootOption, FastBootHddSerial, LastBootFailed, BbsPopupCalled.
#define FAST_BOOT_VARIABLE_GUID                                                                    \
  EFI_GUID_VALUE(0xB540A530, 0x6978, 0x4DA7, 0x91, 0xCB, 0x72, 0x07, 0xD7, 0x64, 0xD2, 0x62)
// FPDT_Volatile, JumperLockDown, RaidDriverBlockingStatus; also the name of
// a GUID HOB that moves the memory type information variables here.
#define PLATFORM_RUNTIME_VARIABLE_GUID                                                             \
  EFI_GUID_VALUE(0x01368881, 0xC4AD, 0x4B1D, 0xB6, 0x31, 0xD5, 0x7A, 0x8E, 0xC8, 0xDB, 0x6B)
// BootState.
#define BOOT_STATE_VARIABLE_GUID                                                                   \
  EFI_GUID_VALUE(0x60B5E939, 0x0FCF, 0x4227, 0xBA, 0x83, 0x6B, 0xBE, 0xD4, 0x5B, 0xC0, 0xE3)
// CapsuleUpdateData, CapsuleUpdateData1, ...
#define CAPSULE_UPDATE_DATA_VARIABLE_GUID                                                          \
  EFI_GUID_VALUE(0x711C703F, 0xC285, 0x4B10, 0xA3, 0xB0, 0x36, 0xEC, 0xBD, 0x3C, 0x8B, 0xE2)
// TrustedDeviceSupported and TdsToggleState.
#define TRUSTED_DEVICE_VARIABLE_GUID                                                               \
  EFI_GUID_VALUE(0x1D5E9BBE, 0x47BD, 0x4C80, 0x99, 0x56, 0x93, 0x8A, 0xAD, 0x65, 0xDC, 0x7E)
// QorGopOutputDp: the chosen graphics output device path.
#define GOP_OUTPUT_DEVICE_VARIABLE_GUID                                                            \
  EFI_GUID_VALUE(0xC143929C, 0xBF5D, 0x423B, 0x99, 0x9B, 0x0F, 0x2D, 0xD2, 0xB6, 0x1F, 0xF7)

// SPDX-License-Identifier: MIT
//
// Interface-less protocols and event groups that carry a moment, not a
// service: some are installed and uninstalled at once (their installation
// is the signal), some stay installed as markers, some are only watched.
#pragma once

#include "uefi/Guid.h"

// Installed and at once uninstalled by BootSelect.
// Secure Boot verification may start (ImageVerify registers for it).
#define VERIFICATION_START_SIGNAL_GUID                                                             \
  EFI_GUID_VALUE(0x3AA83745, 0x9454, 0x4F7A, 0xA7, 0xC0, 0x90, 0xDB, 0xD0, 0x2F, 0xAB, 0x8E)
// Every device has been connected.
#define DEVICES_CONNECTED_SIGNAL_GUID                                                              \
  EFI_GUID_VALUE(0xDBC9FD21, 0xFAD8, 0x45B0, 0x9E, 0x78, 0x27, 0x15, 0x88, 0x67, 0xCC, 0x93)

// Markers installed with a NULL interface and left installed.
#define CONSOLE_OUT_READY_MARKER_GUID                                                              \
  EFI_GUID_VALUE(0xEF9A3971, 0xC1A0, 0x4A93, 0xBD, 0x40, 0x5A, 0xA1, 0x65, 0xF2, 0xDC, 0x3A)
#define CONSOLE_IN_READY_MARKER_GUID                                                               \
  EFI_GUID_VALUE(0x2DF1E051, 0x906D, 0x4EFF, 0x86, 0x9D, 0x24, 0xE6, 0x53, 0x78, 0xFB, 0x9E)
#define GRAPHICS_READY_MARKER_GUID                                                                 \
  EFI_GUID_VALUE(0x44B5984B, 0xC182, 0x4049, 0xB4, 0xDF, 0x9C, 0x01, 0xC8, 0x80, 0x8B, 0xE7)

// Markers placed by other modules and only looked for.
// On a video driver's image handle: the driver is not taken over.
#define DRIVER_EXEMPTION_MARKER_GUID                                                               \
  EFI_GUID_VALUE(0x2362EA9C, 0x84E5, 0x4DFF, 0x83, 0xBC, 0xB5, 0xAC, 0xEC, 0xB5, 0x7C, 0xBB)
// Present: the trusted-device handle filter acts.
#define HANDLE_FILTER_SWITCH_GUID                                                                  \
  EFI_GUID_VALUE(0x855A45B1, 0x36B7, 0x42C5, 0x89, 0x97, 0xEC, 0xEC, 0xF8, 0x1A, 0x47, 0x9C)
// On a controller handle: a trusted virtual device.
#define TRUSTED_VIRTUAL_DEVICE_PROTOCOL_GUID                                                       \
  EFI_GUID_VALUE(0xC88B0B6D, 0x0DFC, 0x49A7, 0x9C, 0xB4, 0x49, 0x07, 0x4B, 0x4C, 0x3A, 0x78)

// Protocols of other modules whose installation BootSelect watches.
// The boot-performance record becomes available.
#define BOOT_PERFORMANCE_NOTIFY_PROTOCOL_GUID                                                      \
  EFI_GUID_VALUE(0x120D28AA, 0x6630, 0x46F0, 0x81, 0x57, 0xC0, 0xAD, 0xC2, 0x38, 0x3B, 0xF5)
// The last moment for the pre-boot reset check.
#define PRE_BOOT_RESET_NOTIFY_PROTOCOL_GUID                                                        \
  EFI_GUID_VALUE(0x3677770F, 0xEFB2, 0x43B2, 0xB8, 0xAE, 0xB3, 0x02, 0xE9, 0x60, 0x48, 0x82)

// Event groups signalled by BootSelect (create, signal, close).
// The USB host controllers for legacy USB support have been recorded.
#define LEGACY_USB_READY_EVENT_GROUP_GUID                                                          \
  EFI_GUID_VALUE(0x56346C8D, 0x0237, 0x485A, 0xBF, 0x49, 0xB3, 0xCA, 0xDF, 0x93, 0x6C, 0x65)
// The graphics policy has run its initialisation phase.
#define GRAPHICS_EVENT_GROUP_GUID                                                                  \
  EFI_GUID_VALUE(0xFCF26E41, 0xBDA6, 0x4633, 0xB5, 0x73, 0xD4, 0xB8, 0x0E, 0x6D, 0xD0, 0x78)

// SPDX-License-Identifier: MIT
//
// The platform setup record (`Setup`) as BootSelect reads it: its vendor GUID,
// its size, and every offset the driver reads.
#pragma once

#include "uefi/VariableGuids.h"

#define SETUP_VARIABLE_NAME u"Setup"

// The setup image is read whole at driver entry into a buffer of this size.
#define SETUP_IMAGE_SIZE 4381

// The five option-ROM launch policy bytes, in order.
#define SETUP_OPTION_ROM_POLICY_OFFSET 3479
#define OPTION_ROM_POLICY_SIZE         5

// Switches of the boot option groups and device filters (one byte each).
#define SETUP_UEFI_DEVICES_OFFSET          3917
#define SETUP_NETWORK_LAST_OFFSET          3919
#define SETUP_BUILT_IN_APPLICATIONS_OFFSET 3922
#define SETUP_OPTICAL_DEVICES_OFFSET       3923
#define SETUP_NETWORK_DEVICES_OFFSET       3924
#define SETUP_USB_DEVICES_OFFSET           3925
// The highest offset of the switches the device-kind filter reads.
#define SETUP_DEVICE_KIND_LAST_SWITCH_OFFSET SETUP_USB_DEVICES_OFFSET
// Switches of the firmware-update steps (one byte each): the post delay in
// seconds, the Driver####/SysPrep#### switch and two requests to the
// platform control service.
#define SETUP_DELAY_SECONDS_OFFSET              0xDCA
#define SETUP_LOAD_OPTIONS_ENABLE_OFFSET        0xEDD
#define SETUP_PLATFORM_SERVICE_REQUEST_A_OFFSET 0xEFB
#define SETUP_PLATFORM_SERVICE_REQUEST_B_OFFSET 0xF50
// The byte of the option-ROM launch policy that filters devices by kind.
#define OPTION_ROM_POLICY_BOOT_FILTER 0

// Secure Boot set-up: an option that must be off while Secure Boot is
// enabled (1 = on), and the set-up screen's request for the key-management
// service at the next boot (1 = requested).
#define SETUP_SECURE_BOOT_INCOMPATIBLE_OPTION_OFFSET 0xF52
#define SETUP_KEY_SERVICE_REQUEST_OFFSET             0xEE5

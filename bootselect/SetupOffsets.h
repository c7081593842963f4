// SPDX-License-Identifier: MIT
//
// The platform setup record (`Setup`) as BootSelect reads it: its vendor GUID,
// its size, and every offset the driver reads.
#pragma once

#include "uefi/Guid.h"

#define SETUP_VARIABLE_NAME u"Setup"
#define SETUP_VARIABLE_GUID                                                                        \
  EFI_GUID_VALUE(0xEC87D643, 0xEBA4, 0x4BB5, 0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9)

// The setup image is read whole at driver entry into a buffer of this size.
#define SETUP_IMAGE_SIZE 4381

// The five option-ROM launch policy bytes, in order.
#define SETUP_OPTION_ROM_POLICY_OFFSET 3479
#define OPTION_ROM_POLICY_SIZE         5

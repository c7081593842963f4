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

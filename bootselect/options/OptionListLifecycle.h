// SPDX-License-Identifier: MIT
#pragma once

#include "uefi/Uefi.h"

// Removes every record of the boot option list, from the head on; the list is
// empty afterwards. The last preparation step calls it before the boot, which
// works from the variables alone.
VOID RemoveAllBootOptions(VOID);

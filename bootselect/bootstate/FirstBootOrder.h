// SPDX-License-Identifier: MIT
//
// The first-boot order: on a boot where no option came from BootOrder, the
// options are ordered by the device-class order the platform ships in its
// firmware volume.
#pragma once

#include "uefi/Uefi.h"

// Set by DetectFirstBoot (slot 58): no option in the list has a priority
// from BootOrder (also when the list is empty).
extern BOOLEAN mFirstBoot;

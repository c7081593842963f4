// SPDX-License-Identifier: MIT
//
// The Driver#### and SysPrep#### options: drivers and system-preparation
// applications the platform owner added, run before booting. Both routines
// only read the variables; a missing, inactive or unloadable option skips
// only itself.
#pragma once

#include "uefi/Uefi.h"

// Loads and starts, in DriverOrder order, every active Driver#### whose
// image is a boot-services or runtime driver. When one that carries
// LOAD_OPTION_FORCE_RECONNECT starts successfully, every handle of the BDS
// entry's snapshot is disconnected and everything connected again, once,
// after the last option.
VOID RunDriverOptions(VOID);

// Loads and starts, in SysPrepOrder order, every active SysPrep#### whose
// image is an application.
VOID RunSysPrepOptions(VOID);

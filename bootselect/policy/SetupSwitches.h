// SPDX-License-Identifier: MIT
//
// Current values of the Setup switches: the record is read again on every
// use, since steps earlier in the boot may have changed it.
#pragma once

#include "uefi/Uefi.h"

struct SETUP_SWITCHES {
  BOOLEAN Valid; // FALSE when Setup could not be read; every switch is 0 then
  UINTN Size;    // bytes Setup holds; a switch at or past this offset was not read
  UINT8 UefiDevices;
  UINT8 NetworkLast;
  UINT8 BuiltInApplications;
  UINT8 OpticalDevices;
  UINT8 NetworkDevices;
  UINT8 UsbDevices;
  UINT8 SetupDelaySeconds;
  UINT8 LoadOptionsEnable;
  UINT8 PlatformServiceRequestA;
  UINT8 PlatformServiceRequestB;
};

// Reads Setup whole and picks the switches out of it.
VOID ReadSetupSwitches(OUT SETUP_SWITCHES *Switches);

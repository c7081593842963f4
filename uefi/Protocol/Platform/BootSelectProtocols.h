// SPDX-License-Identifier: MIT
//
// Protocols that BootSelect publishes for the rest of the platform, besides
// the PI BDS protocol: the device-blocking policy and the boot-reset request;
// and the step hook it calls before every boot flow step. Each has its own
// header; this one gathers them.
#pragma once

#include "uefi/Protocol/Platform/BootResetRequest.h"
#include "uefi/Protocol/Platform/DeviceBlockPolicy.h"
#include "uefi/Protocol/Platform/StepHook.h"

// SPDX-License-Identifier: MIT
//
// Everything a driver needs to reach the platform: base types, statuses,
// GUIDs and the system, boot-services and runtime-services tables.
#pragma once

#include "uefi/Base.h"
#include "uefi/BootServices.h"
#include "uefi/Guid.h"
#include "uefi/RuntimeServices.h"
#include "uefi/Status.h"
#include "uefi/SystemTable.h"

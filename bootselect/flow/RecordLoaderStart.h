// SPDX-License-Identifier: MIT
#pragma once

#include "uefi/Uefi.h"

// Registers RecordLoaderStart for installations of the boot-performance
// protocol 120D28AA-6630-46F0-8157-C0ADC2383BF5 (not signalled now).
VOID RegisterLoaderStartNotification(VOID);

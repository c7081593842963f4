// SPDX-License-Identifier: MIT
//
// The fast-boot table. Steps 1 to 4 decide whether the remembered boot is
// still wanted, 5 to 11 connect consoles and the boot disk, 12 checks that
// the remembered loader or disk is there, 13 to 16 run the platform steps
// every boot needs, and 17 and 18 launch.
#include "bootselect/flow/FastBootSteps.h"

#include "bootselect/bootstate/BootRequests.h"
#include "bootselect/bootstate/FastBootDevice.h"
#include "bootselect/bootstate/FastBootLaunch.h"
#include "bootselect/bootstate/RecordLastBoot.h"

const BOOT_FLOW_STEP gFastBootTable[FAST_BOOT_STEP_COUNT + 1] = {
    CheckBootFlow,                // 1
    CheckBootFlowMode,            // 2
    ArmLastBootRecord,            // 3
    CheckFastBootOrder,           // 4
    WatchGopPlatformData,         // 5
    FastConnectConsoles,          // 6
    PublishHiiPackages,           // 7
    RunPlatformInputSteps,        // 8
    ConnectBootStorage,           // 9
    ConnectNvmeControllers,       // 10
    ConnectClass1Sub9Controllers, // 11
    CheckFastBootDevice,          // 12
    RunConnectDoneSteps,          // 13
    DispatchDrivers,              // 14
    ReleaseReservedMemory,        // 15
    NoOperation,                  // 16
    EnterBootFlowServiceStep,     // 17
    LaunchFastBoot,               // 18
    NULL,
};

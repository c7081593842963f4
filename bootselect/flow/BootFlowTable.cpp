// SPDX-License-Identifier: MIT
//
// The boot flow table. Its order is the platform's boot policy: steps 0 to 44
// prepare the platform and connect devices, 45 to 74 build, order and save
// the boot option list, 75 to 79 finish the preparation and 80 boots.
#include "bootselect/flow/BootFlowSteps.h"

// Lays down the order in which RunBootFlowTable calls the boot steps, one function pointer per
// slot. BdsEntry has taken the handle snapshot, read the boot mode and looked up the step hook
// before slot 0 runs. Steps get no arguments and their failures do not stop the walk, so an
// entry's place decides which results it finds ready. Slot 80 reads BootNext, BootOrder and the
// Boot#### variables afresh, so a change to the option list reaches it only if an earlier slot has
// written it to those variables.
const BOOT_FLOW_STEP gBootFlowTable[BOOT_FLOW_STEP_COUNT + 1] = {
    SnapshotHandles,                  // 0
    CacheHandleList,                  // 1
    PublishFirmwareIdentity,          // 2
    ApplyManufacturingPolicy,         // 3
    ApplySecureBootSetup,             // 4
    StartImageVerification,           // 5
    NoOperation,                      // 6
    ConfigureVideoPolicy0,            // 7
    ConnectRootBridges,               // 8
    WatchGopPlatformData,             // 9
    SelectVideoController,            // 10
    ConnectPciBridges,                // 11
    PrepareLegacyUsbRecords,          // 12
    ConfigureVideoPolicy2,            // 13
    EndOfDxe,                         // 14
    StartDeferredImages,              // 15
    ConnectRootBridgesAgain,          // 16
    ApplyTrustedDevicePolicy,         // 17
    ArmPreBootResetCheck,             // 18
    ApplyGopOutputSelection,          // 19
    ConnectGopOutput,                 // 20
    TryFastBoot,                      // 21
    ReportConsoleOutInit,             // 22
    ConnectVideo,                     // 23
    ConnectConOut,                    // 24
    MarkConOutReady,                  // 25
    ReportConsoleInInit,              // 26
    ApplyPciDevicePolicy,             // 27
    ConnectConIn,                     // 28
    MarkConInReady,                   // 29
    ConfigureVideoPolicy6,            // 30
    PostDelay,                        // 31
    ConnectEverything,                // 32
    SignalBootState,                  // 33
    ProcessDriverOptions,             // 34
    SaveConsoleVariables,             // 35
    ApplyRaidDriverBlocking,          // 36
    InstallHandleFilter,              // 37
    ProcessSysPrepOptions,            // 38
    ApplyTrustedDeviceToggle,         // 39
    ShadowLegacyOptionRoms,           // 40
    ApplyVirtualDevicePolicy,         // 41
    SignalConnectDone,                // 42
    PublishFirmwareLoadFile,          // 43
    DispatchDrivers,                  // 44
    InitBootOptionLists,              // 45
    NormalizeOsLoaderOptions,         // 46
    ReadBootOptions,                  // 47
    ReadBootNextClass,                // 48
    UnhideOptions,                    // 49
    SignalBootOptionPolicy,           // 50
    CollectBootDevices,               // 51
    FilterBootDevices,                // 52
    DetectOsLoaders,                  // 53
    AddBuiltInShellOption,            // 54
    MatchBootOptions,                 // 55
    DropFixedDiskDevices,             // 56
    CreateNewBootOptions,             // 57
    DetectFirstBoot,                  // 58
    RemoveShellOptionUnderSecureBoot, // 59
    AssignBootOptionGroups,           // 60
    RefreshFirmwareOptions,           // 61
    SaveSpecialOptions,               // 62
    DeleteLostOptions,                // 63
    RestoreSpecialOptions,            // 64
    NumberNewOptions,                 // 65
    DemoteNetworkOptions,             // 66
    DeleteEmptyGroups,                // 67
    ApplyFirstBootOrder,              // 68
    ApplyNewOptionPolicy,             // 69
    HideUnmatchedLegacyOptions,       // 70
    SaveLegacyDevOrder,               // 71
    ResolveBootNextClass,             // 72
    SaveDefaultBootOrder,             // 73
    SaveBootOptions,                  // 74
    ApplyFirmwareUpdatePolicy,        // 75
    ClearCapsuleUpdateData,           // 76
    RunPreBootHook,                   // 77
    ReleaseReservedMemory,            // 78
    PublishBootCapabilities,          // 79
    BootFromBootOrder,                // 80
    NULL,
};

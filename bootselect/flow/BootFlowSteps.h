// SPDX-License-Identifier: MIT
//
// The steps of the boot flow table. Each step is a small self-contained piece
// of the boot; they share state only through module state and variables. A
// step's status is ignored, except the last one's, which the BDS entry
// returns.
#pragma once

#include "uefi/Uefi.h"

// Defines the contract between the boot flow table and the code that walks it: a step takes no
// arguments, so it has to find its input in module state, variables or firmware services.
// RunBootFlowTable calls the entries in slot order and gives the hook, if one is installed, its
// turn before each. A failing step does not stop the walk, because the loop overwrites its status
// with the next one's. The declarations below follow slot order, in the three groups the table
// uses.
typedef EFI_STATUS (*BOOT_FLOW_STEP)(VOID);

// The table itself: 81 steps ended by a NULL entry.
extern const BOOT_FLOW_STEP gBootFlowTable[];
// Counts the steps without the closing NULL: 45 + 30 + 6 = 81, for slots 0 to 80. The table is
// sized one larger, at 82 entries. The walk itself stops at NULL and does not use this number, so
// it has to be changed together with the table.
#define BOOT_FLOW_STEP_COUNT 81

// Platform preparation (slots 0-44).
EFI_STATUS SnapshotHandles(VOID);
EFI_STATUS CacheHandleList(VOID);
EFI_STATUS PublishFirmwareIdentity(VOID);
EFI_STATUS ApplyManufacturingPolicy(VOID);
EFI_STATUS ApplySecureBootSetup(VOID);
EFI_STATUS StartImageVerification(VOID);
EFI_STATUS NoOperation(VOID);
EFI_STATUS ConfigureVideoPolicy0(VOID);
EFI_STATUS ConnectRootBridges(VOID);
EFI_STATUS WatchGopPlatformData(VOID);
EFI_STATUS SelectVideoController(VOID);
EFI_STATUS ConnectPciBridges(VOID);
EFI_STATUS PrepareLegacyUsbRecords(VOID);
EFI_STATUS ConfigureVideoPolicy2(VOID);
EFI_STATUS EndOfDxe(VOID);
EFI_STATUS StartDeferredImages(VOID);
EFI_STATUS ConnectRootBridgesAgain(VOID);
EFI_STATUS ApplyTrustedDevicePolicy(VOID);
EFI_STATUS ArmPreBootResetCheck(VOID);
EFI_STATUS ApplyGopOutputSelection(VOID);
EFI_STATUS ConnectGopOutput(VOID);
EFI_STATUS TryFastBoot(VOID);
EFI_STATUS ReportConsoleOutInit(VOID);
EFI_STATUS ConnectVideo(VOID);
EFI_STATUS ConnectConOut(VOID);
EFI_STATUS MarkConOutReady(VOID);
EFI_STATUS ReportConsoleInInit(VOID);
EFI_STATUS ApplyPciDevicePolicy(VOID);
EFI_STATUS ConnectConIn(VOID);
EFI_STATUS MarkConInReady(VOID);
EFI_STATUS ConfigureVideoPolicy6(VOID);
EFI_STATUS PostDelay(VOID);
EFI_STATUS ConnectEverything(VOID);
EFI_STATUS SignalBootState(VOID);
EFI_STATUS ProcessDriverOptions(VOID);
EFI_STATUS SaveConsoleVariables(VOID);
EFI_STATUS ApplyRaidDriverBlocking(VOID);
EFI_STATUS InstallHandleFilter(VOID);
EFI_STATUS ProcessSysPrepOptions(VOID);
EFI_STATUS ApplyTrustedDeviceToggle(VOID);
EFI_STATUS ShadowLegacyOptionRoms(VOID);
EFI_STATUS ApplyVirtualDevicePolicy(VOID);
EFI_STATUS SignalConnectDone(VOID);
EFI_STATUS PublishFirmwareLoadFile(VOID);
EFI_STATUS DispatchDrivers(VOID);

// The boot option list (slots 45-74).
EFI_STATUS InitBootOptionLists(VOID);
EFI_STATUS NormalizeOsLoaderOptions(VOID);
EFI_STATUS ReadBootOptions(VOID);
EFI_STATUS ReadBootNextClass(VOID);
EFI_STATUS UnhideOptions(VOID);
EFI_STATUS SignalBootOptionPolicy(VOID);
EFI_STATUS CollectBootDevices(VOID);
EFI_STATUS FilterBootDevices(VOID);
EFI_STATUS DetectOsLoaders(VOID);
EFI_STATUS AddBuiltInShellOption(VOID);
EFI_STATUS MatchBootOptions(VOID);
EFI_STATUS DropFixedDiskDevices(VOID);
EFI_STATUS CreateNewBootOptions(VOID);
EFI_STATUS DetectFirstBoot(VOID);
EFI_STATUS RemoveShellOptionUnderSecureBoot(VOID);
EFI_STATUS AssignBootOptionGroups(VOID);
EFI_STATUS RefreshFirmwareOptions(VOID);
EFI_STATUS SaveSpecialOptions(VOID);
EFI_STATUS DeleteLostOptions(VOID);
EFI_STATUS RestoreSpecialOptions(VOID);
EFI_STATUS NumberNewOptions(VOID);
EFI_STATUS DemoteNetworkOptions(VOID);
EFI_STATUS DeleteEmptyGroups(VOID);
EFI_STATUS ApplyFirstBootOrder(VOID);
EFI_STATUS ApplyNewOptionPolicy(VOID);
EFI_STATUS HideUnmatchedLegacyOptions(VOID);
EFI_STATUS SaveLegacyDevOrder(VOID);
EFI_STATUS ResolveBootNextClass(VOID);
EFI_STATUS SaveDefaultBootOrder(VOID);
EFI_STATUS SaveBootOptions(VOID);

// Finishing and booting (slots 75-80).
EFI_STATUS ApplyFirmwareUpdatePolicy(VOID);
EFI_STATUS ClearCapsuleUpdateData(VOID);
EFI_STATUS RunPreBootHook(VOID);
EFI_STATUS ReleaseReservedMemory(VOID);
EFI_STATUS PublishBootCapabilities(VOID);
// Has to stay in the last slot, since an option that takes control does not come back. A BootOrder
// of the bytes 03 00 01 00 tries Boot0003, then Boot0001. EFI_SUCCESS from it only means that the
// last variable was read: the statuses of the launches are dropped.
EFI_STATUS BootFromBootOrder(VOID);

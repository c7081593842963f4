// SPDX-License-Identifier: MIT
//
// Graphics output selection: the phases of the graphics and console policy,
// the notification that keeps Setup's display selection within what the
// graphics platform allows, and the takeover of the display drivers' Start
// that makes them produce only the output chosen in QorGopOutputDp.
#pragma once

#include "uefi/Protocol/DriverBinding.h"
#include "uefi/Uefi.h"

// The phases of ConfigureVideoPolicy that the boot flow runs.
#define VIDEO_POLICY_PHASE_SETTINGS        0
#define VIDEO_POLICY_PHASE_INITIALISATION  2
#define VIDEO_POLICY_PHASE_TRUSTED_DEVICES 4
#define VIDEO_POLICY_PHASE_READY           6

// TRUE suppresses the graphics initialisation call of phase 2.
#define PCD_SKIP_GRAPHICS_INIT 0x193

#define GOP_OUTPUT_VARIABLE_NAME u"QorGopOutputDp"

// Settings records read by the graphics steps.
#define SA_SETUP_VARIABLE_NAME         u"SaSetup"
#define SA_SETUP_SIZE                  1528
#define SA_SETUP_CLEAR_SCREEN_OFFSET   0x39
#define PCH_SETUP_VARIABLE_NAME        u"PchSetup"
#define PCH_SETUP_SIZE                 2189
#define SETUP_DISPLAY_SELECTION_OFFSET 0xD8C
#define NB_GOP_PLATFORM_DATA_NAME      u"NBGopPlatformData"

// Performs the block of one phase (0, 2, 4 or 6); other phases do nothing.
VOID ConfigureVideoPolicy(IN UINT8 Phase);

// The notification of slot 9, for installations of the graphics platform
// service.
VOID EFIAPI GraphicsPlatformNotify(IN EFI_EVENT Event, IN VOID *Context);

// The Start member that replaces the display drivers' own.
//   EFI_ALREADY_STARTED  the chosen output exists already.
//   EFI_NOT_FOUND        This is not a taken-over driver.
//   other                the driver's own Start.
EFI_STATUS EFIAPI GopOutputStart(IN EFI_DRIVER_BINDING_PROTOCOL *This,
                                 IN EFI_HANDLE ControllerHandle,
                                 IN EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath OPTIONAL);

// The driver that opened a protocol of ControllerHandle BY_DRIVER.
//   EFI_SUCCESS    *AgentHandle is that driver's handle.
//   EFI_NOT_FOUND  no driver manages the controller.
EFI_STATUS FindManagingDriver(IN EFI_HANDLE ControllerHandle, OUT EFI_HANDLE *AgentHandle);

// Forgets the takeovers of an earlier boot in this address space (tests and
// in-process boots run the driver entry again).
VOID ResetGopOutputState(VOID);

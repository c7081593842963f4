// SPDX-License-Identifier: MIT
//
// Fast boot: the policy record another module publishes, the fast-boot
// service called around the launch, the boot-flow service that takes over
// the boot (and may call back through the launcher), and the launcher
// protocol BootSelect installs for it.
#pragma once

#include "uefi/Base.h"
#include "uefi/DevicePathNode.h"
#include "uefi/Guid.h"

#define FAST_BOOT_POLICY_PROTOCOL_GUID                                                             \
  EFI_GUID_VALUE(0x0302CB4F, 0xAF05, 0x4A16, 0x99, 0xA9, 0x31, 0xAD, 0xCF, 0x87, 0x08, 0x90)
#define FAST_BOOT_SERVICE_PROTOCOL_GUID                                                            \
  EFI_GUID_VALUE(0x42544F90, 0xB0C2, 0x42F2, 0x88, 0x4D, 0x27, 0x69, 0xAE, 0x65, 0x99, 0xC5)
#define BOOT_FLOW_SERVICE_PROTOCOL_GUID                                                            \
  EFI_GUID_VALUE(0x8A91B1E1, 0x56C7, 0x4ADC, 0xAB, 0xEB, 0x1C, 0x2C, 0xA1, 0x72, 0x9E, 0xFF)
#define FAST_BOOT_LAUNCHER_PROTOCOL_GUID                                                           \
  EFI_GUID_VALUE(0x30CB7768, 0xECDE, 0x445A, 0xBA, 0xAC, 0x66, 0x54, 0x45, 0x09, 0x55, 0x22)

// Kind of the remembered boot.
#define FAST_BOOT_KIND_UEFI 1

// The policy protocol's interface is this packed record; the driver writes
// only FastBootRunning.
#pragma pack(push, 1)
struct FAST_BOOT_POLICY {
  UINT8 FastBootEnabled;                // 0
  UINT8 BootKind;                       // 1: FAST_BOOT_KIND_UEFI, else a legacy disk
  UINT16 OptionNumber;                  // 2
  UINT16 DescriptionChecksum;           // 4
  EFI_DEVICE_PATH_PROTOCOL *DevicePath; // 6
  UINT8 Reserved14;                     // 14
  UINT8 RecordingEnabled;               // 15
  UINT32 ResumeFastBootCount;           // 16
  UINT8 Reserved20[8];                  // 20
  UINT8 IgnoreHibernationRule;          // 28: 0 = the hibernation rule applies
  UINT8 BootOrderStepEnabled;           // 29
  UINT8 CheckDescriptionChecksum;       // 30
  UINT8 DiskSerialPolicy;               // 31: 2 = no serial number check or record
  UINT8 Reserved32;                     // 32
  UINT8 UsbHandling;                    // 33
  VOID *UsbData;                        // 34
  UINT8 UsbDataState[8];                // 42
  UINT8 Reserved50[25];                 // 50
  UINT8 SkipBootFlowService;            // 75
  UINT8 FastBootRunning;                // 76
};
#pragma pack(pop)
static_assert(OFFSET_OF(FAST_BOOT_POLICY, DevicePath) == 6 &&
                  OFFSET_OF(FAST_BOOT_POLICY, RecordingEnabled) == 15 &&
                  OFFSET_OF(FAST_BOOT_POLICY, ResumeFastBootCount) == 16 &&
                  OFFSET_OF(FAST_BOOT_POLICY, IgnoreHibernationRule) == 28 &&
                  OFFSET_OF(FAST_BOOT_POLICY, DiskSerialPolicy) == 31 &&
                  OFFSET_OF(FAST_BOOT_POLICY, UsbHandling) == 33 &&
                  OFFSET_OF(FAST_BOOT_POLICY, UsbData) == 34 &&
                  OFFSET_OF(FAST_BOOT_POLICY, UsbDataState) == 42 &&
                  OFFSET_OF(FAST_BOOT_POLICY, SkipBootFlowService) == 75 &&
                  OFFSET_OF(FAST_BOOT_POLICY, FastBootRunning) == 76 &&
                  sizeof(FAST_BOOT_POLICY) == 77,
              "fast-boot policy record");

// The fast-boot service's first three members, called without arguments:
// at the start of the fast flow, before the launch, and just before control
// passes to the remembered boot.
typedef VOID(EFIAPI *FAST_BOOT_SERVICE_CALL)(VOID);

struct FAST_BOOT_SERVICE_PROTOCOL {
  FAST_BOOT_SERVICE_CALL Start;
  FAST_BOOT_SERVICE_CALL BeforeLaunch;
  FAST_BOOT_SERVICE_CALL BeforeHandOff;
};

// The boot-flow service's first member, called without arguments while
// BootFlow holds 7; its result is not used.
typedef VOID(EFIAPI *BOOT_FLOW_SERVICE_CALL)(VOID);

struct BOOT_FLOW_SERVICE_PROTOCOL {
  BOOT_FLOW_SERVICE_CALL Enter;
};

// The launcher BootSelect installs: a record holding one function that
// starts the remembered boot (UEFI loader or legacy disk).
typedef EFI_STATUS(EFIAPI *FAST_BOOT_LAUNCH)(VOID);

struct FAST_BOOT_LAUNCHER_PROTOCOL {
  FAST_BOOT_LAUNCH Launch;
};

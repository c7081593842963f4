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
#include "uefi/Status.h"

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

// USB handling: a remembered legacy path through USB is refused; USB host
// controllers are disconnected again by the closing steps.
#define FAST_BOOT_USB_REFUSE_LEGACY 0
#define FAST_BOOT_USB_DISCONNECT    2
// Disk serial policy: no serial number check or record.
#define FAST_BOOT_DISK_SERIAL_IGNORED 2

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
  UINT8 ConnectVideoAlways;             // 32: the UEFI video connection also for a legacy boot
  UINT8 UsbHandling;                    // 33: FAST_BOOT_USB_*
  VOID *UsbData;                        // 34
  UINT8 UsbDataState[8];                // 42
  UINT8 ConnectPs2Devices;              // 50: keyboard and mouse below the ISA bridge
  UINT8 RunInputConnections;            // 51: the platform's input-connection list
  UINT8 Reserved52[2];                  // 52
  UINT8 ConnectSerialConsole;           // 54: serial controllers and ports
  UINT8 Reserved55;                     // 55
  UINT8 ConnectNvme;                    // 56: PCI class 1, subclass 8
  UINT8 ConnectClass1Sub9;              // 57: PCI class 1, subclass 9
  UINT8 Reserved58[17];                 // 58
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
                  OFFSET_OF(FAST_BOOT_POLICY, ConnectPs2Devices) == 50 &&
                  OFFSET_OF(FAST_BOOT_POLICY, ConnectSerialConsole) == 54 &&
                  OFFSET_OF(FAST_BOOT_POLICY, ConnectNvme) == 56 &&
                  OFFSET_OF(FAST_BOOT_POLICY, ConnectClass1Sub9) == 57 &&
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

// The USB service of the boot-option hook as the fast-boot steps call it:
// the count of saved USB records into *(UINTN *)Data, a fill of a buffer of
// (count + 1) 16-byte records (Extra points to the count), the policy's own
// data (Data = policy offset 34, Extra = policy offset 42), and the restore
// of a filled buffer by the closing steps.
#define FAST_BOOT_USB_APPLY_POLICY 0
#define FAST_BOOT_USB_QUERY_COUNT  1
#define FAST_BOOT_USB_SAVE         2
#define FAST_BOOT_USB_RESTORE      3
#define FAST_BOOT_USB_RECORD_SIZE  16

// Two interfaces of this firmware's own (not part of the platform's
// published set). The fast-boot step hook is told before each step of the
// fast-boot table and once when the attempt ends, with where it ended: a
// step number (1-18) or one of the FAST_BOOT_END_* reasons. A platform or a
// test bench observes the fast path with it, as the boot flow's step hook
// observes the boot flow.
#define FAST_BOOT_STEP_HOOK_PROTOCOL_GUID                                                          \
  EFI_GUID_VALUE(0xFA6D80F6, 0x34C4, 0x4C60, 0x86, 0x28, 0x41, 0xD9, 0x01, 0xE5, 0x45, 0xBA)

#define FAST_BOOT_END_NOT_ENABLED  0x100 // no policy, or fast boot not enabled
#define FAST_BOOT_END_NO_SETUP     0x101 // the Setup variable cannot be read
#define FAST_BOOT_END_BOOT_REQUEST 0x102 // BootNext, or the hibernation rule
#define FAST_BOOT_END_CAPSULE      0x103 // a capsule HOB or a file capsule request
#define FAST_BOOT_END_PLATFORM     0x104 // the platform condition (PCD 0x190)
#define FAST_BOOT_END_NO_SERVICE   0x105 // no fast-boot service protocol

struct FAST_BOOT_STEP_HOOK_PROTOCOL;
typedef VOID(EFIAPI *FAST_BOOT_STEP_HOOK_BEFORE)(IN FAST_BOOT_STEP_HOOK_PROTOCOL *This,
                                                 IN UINTN Step);
typedef VOID(EFIAPI *FAST_BOOT_STEP_HOOK_ENDED)(IN FAST_BOOT_STEP_HOOK_PROTOCOL *This,
                                                IN UINTN Where, IN EFI_STATUS Status);
struct FAST_BOOT_STEP_HOOK_PROTOCOL {
  FAST_BOOT_STEP_HOOK_BEFORE BeforeStep;
  FAST_BOOT_STEP_HOOK_ENDED Ended;
};

// The fast-boot veto: every instance of this protocol is asked by the
// fast-device check; one that answers TRUE refuses the fast boot. This is
// how a platform module adds a callback to the driver's veto list.
#define FAST_BOOT_VETO_PROTOCOL_GUID                                                               \
  EFI_GUID_VALUE(0xE8898496, 0x1919, 0x4610, 0xAB, 0xC0, 0x87, 0x75, 0x19, 0x48, 0xB0, 0x5C)

struct FAST_BOOT_VETO_PROTOCOL;
typedef BOOLEAN(EFIAPI *FAST_BOOT_VETO)(IN FAST_BOOT_VETO_PROTOCOL *This);
struct FAST_BOOT_VETO_PROTOCOL {
  FAST_BOOT_VETO Veto;
};

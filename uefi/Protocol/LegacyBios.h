// SPDX-License-Identifier: MIT
//
// EFI_LEGACY_BIOS_PROTOCOL of the compatibility support module, and the BBS
// table it keeps: one packed 69-byte entry per legacy boot device. The
// table belongs to the legacy BIOS service; callers only read it.
#pragma once

#include "uefi/Base.h"
#include "uefi/DevicePath.h"
#include "uefi/Guid.h"

// Gives UEFI code a way to run 16-bit BIOS services, shadow legacy option ROMs and boot through
// the old BIOS path. A caller usually gets the boot device table from GetBbsInfo, picks an entry
// by its device type, status and description, and hands a matching boot option to LegacyBoot. The
// tables are packed to byte-exact layouts because 16-bit code shares them, so their field order
// and widths must not change. Register images carry arguments and results for the real-mode calls.
#define EFI_LEGACY_BIOS_PROTOCOL_GUID                                                              \
  EFI_GUID_VALUE(0xDB9A1E3D, 0x45CB, 0x4ABB, 0x85, 0x3B, 0xE5, 0x38, 0x7F, 0xDB, 0x2E, 0x2D)

// BootPriority values with a meaning of their own; 0 boots first.
#define BBS_DO_NOT_BOOT_FROM    0xFFFC
// These four markers fill the top of the 16-bit range, so a real boot position is below 0xFFFC.
// Test for them before sorting, or marked entries would be treated as very late boot choices.
#define BBS_LOWEST_PRIORITY     0xFFFD
// The entry is present but has not been given a place in the order yet.
#define BBS_UNPRIORITIZED_ENTRY 0xFFFE
#define BBS_IGNORE_ENTRY        0xFFFF

// StatusFlags bits.
#define BBS_STATUS_OLD_POSITION_MASK  0x000F
// Single-bit flags, unlike the two masks around them, which cut out multi-bit fields.
#define BBS_STATUS_ENABLED            0x0100
#define BBS_STATUS_FAILED             0x0200
// A two-bit field at bits 10 and 11, so mask and then shift right by 10. StatusFlags 0x0900 gives
// 2 here and also has the enabled bit set.
#define BBS_STATUS_MEDIA_PRESENT_MASK 0x0C00

#pragma pack(push, 1)

struct BBS_TABLE {
  UINT16 BootPriority;
  UINT32 Bus;
  UINT32 Device;
  UINT32 Function;
  UINT8 Class;
  UINT8 SubClass;
  // Offset and segment of the manufacturer string, stored offset first as real-mode far pointers
  // are.
  UINT16 MfgStringOffset;
  UINT16 MfgStringSegment;
  UINT16 DeviceType; // BBS_TYPE_*
  UINT16 StatusFlags;
  // Far pointer to the real-mode code that boots this device; it is not an address UEFI code can
  // call directly.
  UINT16 BootHandlerOffset;
  UINT16 BootHandlerSegment;
  // Real-mode address (segment * 16 + offset) of the ASCII description.
  UINT16 DescStringOffset;
  // Segment 0xC000 with offset 0x0123 gives 0xC0123. The largest pair reaches 0x10FFEF, so the sum
  // needs more than 16 bits.
  UINT16 DescStringSegment;
  UINT32 InitPerReserved;
  UINT32 AdditionalIrq13Handler;
  UINT32 AdditionalIrq18Handler;
  UINT32 AdditionalIrq19Handler;
  UINT32 AdditionalIrq40Handler;
  // This single byte at offset 52 leaves the 32-bit fields after it on odd offsets, which works
  // only because the structure is packed.
  UINT8 AssignedDriveNumber;
  UINT32 AdditionalIrq41Handler;
  UINT32 AdditionalIrq46Handler;
  // Two words for the firmware's own use; together they carry the device's
  // UEFI handle.
  UINT32 IBV1;
  // Second half of the 64-bit handle; the pair fills offsets 61 to 68, the last 8 bytes of the
  // entry.
  UINT32 IBV2;
};

// ATA/ATAPI IDENTIFY data of one drive.
struct ATAPI_IDENTIFY {
  // 256 words make 512 bytes, the size of one IDENTIFY reply; the words are kept undecoded.
  UINT16 Raw[256];
};

// Describes one ATA channel: its PCI location, its I/O ports and interrupt, and the identity data
// of its two possible drives.
struct HDD_INFO {
  UINT16 Status;
  UINT32 Bus;
  UINT32 Device;
  UINT32 Function;
  UINT16 CommandBaseAddress;
  UINT16 ControlBaseAddress;
  UINT16 BusMasterAddress;
  UINT8 HddIrq;
  ATAPI_IDENTIFY IdentifyDrive[2];
};

#pragma pack(pop)

// The stride of the table: entry 3 starts at byte 207. Any padding would make each later entry be
// read from the wrong place.
static_assert(sizeof(BBS_TABLE) == 69, "a BBS table entry is 69 bytes");
// Pins the fields on both sides of the odd-sized parts. IBV1, for instance, follows the byte at 52
// and two 32-bit handlers: 53 + 8 = 61.
static_assert(OFFSET_OF(BBS_TABLE, Bus) == 2 && OFFSET_OF(BBS_TABLE, Device) == 6 &&
                  OFFSET_OF(BBS_TABLE, Function) == 10 && OFFSET_OF(BBS_TABLE, Class) == 14 &&
                  OFFSET_OF(BBS_TABLE, SubClass) == 15 && OFFSET_OF(BBS_TABLE, DeviceType) == 20 &&
                  OFFSET_OF(BBS_TABLE, StatusFlags) == 22 &&
                  OFFSET_OF(BBS_TABLE, DescStringOffset) == 28 &&
                  OFFSET_OF(BBS_TABLE, DescStringSegment) == 30 &&
                  OFFSET_OF(BBS_TABLE, AssignedDriveNumber) == 52 &&
                  OFFSET_OF(BBS_TABLE, IBV1) == 61 && OFFSET_OF(BBS_TABLE, IBV2) == 65,
              "BBS table entry layout");
// The fixed part is 2 + 3 * 4 + 3 * 2 + 1 = 21 bytes, followed by two 512-byte IDENTIFY blocks.
static_assert(sizeof(HDD_INFO) == 21 + 1024, "HDD information record");

// The register image of a real-mode call.
struct EFI_IA32_REGISTER_SET {
  // The 16-bit and 8-bit registers are parts of these 32-bit fields. To pass 0x42 in AH, set EAX
  // to 0x4200; to read AX back, mask with 0xFFFF.
  UINT32 EAX;
  UINT32 EBX;
  UINT32 ECX;
  UINT32 EDX;
  UINT32 ESI;
  UINT32 EDI;
  UINT32 EFlags;
  UINT16 ES;
  UINT16 CS;
  UINT16 SS;
  UINT16 DS;
  UINT16 FS;
  UINT16 GS;
  UINT32 EBP;
  UINT32 ESP;
};

// CheckPciRom / InstallPciRom flags.
#define LEGACY_PCI_ROM_FOUND             0x01
#define LEGACY_PCI_ROM_VALID             0x02
#define LEGACY_PCI_ROM_ALREADY_INSTALLED 0x04

// Attributes of an unconventional boot device.
struct UDC_ATTRIBUTES {
  UINT8 Flags; // bit 0 directory service, bit 1 RAM disk, bit 2 execute HDD diagnostics
};

struct EFI_LEGACY_BIOS_PROTOCOL;

// Returns a BOOLEAN and not an EFI_STATUS, so EFI_ERROR must not be applied to it. The interrupt's
// own results come back through Regs.
typedef BOOLEAN(EFIAPI *EFI_LEGACY_BIOS_INT86)(IN EFI_LEGACY_BIOS_PROTOCOL *This, IN UINT8 BiosInt,
                                               IN OUT EFI_IA32_REGISTER_SET *Regs);
// Calls real-mode code at Segment:Offset. Stack and StackSize describe argument data to be placed
// on the real-mode stack, with the size in bytes.
typedef BOOLEAN(EFIAPI *EFI_LEGACY_BIOS_FARCALL86)(IN EFI_LEGACY_BIOS_PROTOCOL *This,
                                                   IN UINT16 Segment, IN UINT16 Offset,
                                                   IN EFI_IA32_REGISTER_SET *Regs, IN VOID *Stack,
                                                   IN UINTN StackSize);
// RomImage and RomSize may be left out when only the answer in Flags is wanted; Flags itself is
// required.
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_BIOS_CHECK_ROM)(IN EFI_LEGACY_BIOS_PROTOCOL *This,
                                                      IN EFI_HANDLE PciHandle,
                                                      OUT VOID **RomImage OPTIONAL,
                                                      OUT UINTN *RomSize OPTIONAL,
                                                      OUT UINTN *Flags);
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_BIOS_INSTALL_ROM)(
    IN EFI_LEGACY_BIOS_PROTOCOL *This, IN EFI_HANDLE PciHandle, IN VOID **RomImage,
    OUT UINTN *Flags, OUT UINT8 *DiskStart OPTIONAL, OUT UINT8 *DiskEnd OPTIONAL,
    OUT VOID **RomShadowAddress OPTIONAL, OUT UINT32 *ShadowedRomSize OPTIONAL);
// Does not return when the legacy boot succeeds.
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_BIOS_BOOT)(IN EFI_LEGACY_BIOS_PROTOCOL *This,
                                                 IN BBS_BBS_DEVICE_PATH *BootOption,
                                                 IN UINT32 LoadOptionsSize, IN VOID *LoadOptions);
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_BIOS_UPDATE_KEYBOARD_LED_STATUS)(
    IN EFI_LEGACY_BIOS_PROTOCOL *This, IN UINT8 Leds);
// Hands back pointers to the service's own arrays along with their element counts, so the caller
// must neither free them nor index past HddCount or BbsCount.
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_BIOS_GET_BBS_INFO)(IN EFI_LEGACY_BIOS_PROTOCOL *This,
                                                         OUT UINT16 *HddCount,
                                                         OUT HDD_INFO **HddInfo,
                                                         OUT UINT16 *BbsCount,
                                                         OUT BBS_TABLE **BbsTable);
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_BIOS_SHADOW_ALL_LEGACY_OPROMS)(
    IN EFI_LEGACY_BIOS_PROTOCOL *This);
// Yields the table in the same form as GetBbsInfo, but as part of getting ready for a UEFI boot.
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_BIOS_PREPARE_TO_BOOT_EFI)(IN EFI_LEGACY_BIOS_PROTOCOL *This,
                                                                OUT UINT16 *BbsCount,
                                                                OUT BBS_TABLE **BbsTable);
// Reserves space in the BIOS area below 1 MB and returns its address; the data is put there by
// CopyLegacyRegion in a second step.
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_BIOS_GET_LEGACY_REGION)(IN EFI_LEGACY_BIOS_PROTOCOL *This,
                                                              IN UINTN LegacyMemorySize,
                                                              IN UINTN Region, IN UINTN Alignment,
                                                              OUT VOID **LegacyMemoryAddress);
// LegacyMemoryAddress is the destination obtained from GetLegacyRegion and the last argument is
// the source, so size and address should match the earlier reservation.
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_BIOS_COPY_LEGACY_REGION)(IN EFI_LEGACY_BIOS_PROTOCOL *This,
                                                               IN UINTN LegacyMemorySize,
                                                               IN VOID *LegacyMemoryAddress,
                                                               IN VOID *LegacyMemorySourceAddress);
// Attributes is passed by value as a one-byte structure, and BbsEntry is an index into the boot
// device table, not a pointer to an entry.
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_BIOS_BOOT_UNCONVENTIONAL_DEVICE)(
    IN EFI_LEGACY_BIOS_PROTOCOL *This, IN UDC_ATTRIBUTES Attributes, IN UINTN BbsEntry,
    IN VOID *BeerData, IN VOID *ServiceAreaData);

struct EFI_LEGACY_BIOS_PROTOCOL {
  EFI_LEGACY_BIOS_INT86 Int86;
  EFI_LEGACY_BIOS_FARCALL86 FarCall86;
  EFI_LEGACY_BIOS_CHECK_ROM CheckPciRom;
  EFI_LEGACY_BIOS_INSTALL_ROM InstallPciRom;
  EFI_LEGACY_BIOS_BOOT LegacyBoot;
  EFI_LEGACY_BIOS_UPDATE_KEYBOARD_LED_STATUS UpdateKeyboardLedStatus;
  EFI_LEGACY_BIOS_GET_BBS_INFO GetBbsInfo;
  EFI_LEGACY_BIOS_SHADOW_ALL_LEGACY_OPROMS ShadowAllLegacyOproms;
  EFI_LEGACY_BIOS_PREPARE_TO_BOOT_EFI PrepareToBootEfi;
  EFI_LEGACY_BIOS_GET_LEGACY_REGION GetLegacyRegion;
  EFI_LEGACY_BIOS_COPY_LEGACY_REGION CopyLegacyRegion;
  EFI_LEGACY_BIOS_BOOT_UNCONVENTIONAL_DEVICE BootUnconventionalDevice;
};
// LegacyBoot is the fifth pointer, 4 * 8 = 32, and GetBbsInfo the seventh, 48; twelve pointers
// total 96.
static_assert(OFFSET_OF(EFI_LEGACY_BIOS_PROTOCOL, LegacyBoot) == 32 &&
                  OFFSET_OF(EFI_LEGACY_BIOS_PROTOCOL, GetBbsInfo) == 48 &&
                  OFFSET_OF(EFI_LEGACY_BIOS_PROTOCOL, ShadowAllLegacyOproms) == 56 &&
                  sizeof(EFI_LEGACY_BIOS_PROTOCOL) == 96,
              "legacy BIOS protocol layout");

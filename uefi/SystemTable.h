// SPDX-License-Identifier: MIT
//
// The EFI system table: the only way a driver reaches the platform.
#pragma once

#include "uefi/Base.h"
#include "uefi/BootServices.h"
#include "uefi/Guid.h"
#include "uefi/RuntimeServices.h"
#include "uefi/Status.h"
#include "uefi/TableHeader.h"

// Describes the table that firmware hands to an image's entry point, in the exact binary layout
// both sides share. From that one pointer an image reaches the console, the boot and runtime
// services, and a GUID-keyed array of further tables. The GUIDs at the end are keys for that
// array.
#define EFI_SYSTEM_TABLE_SIGNATURE SIGNATURE_64('I', 'B', 'I', ' ', 'S', 'Y', 'S', 'T')

// Only pointers to these are stored, so a declaration is enough for the layout.
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  // Untyped because VendorGuid determines what it points to.
  VOID *VendorTable;
};
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 24, "configuration table entry is 24 bytes");

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  // Four bytes of padding follow, which puts ConsoleInHandle at offset 40.
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  // Counts entries, not bytes, and bounds any search of ConfigurationTable.
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
};
static_assert(OFFSET_OF(EFI_SYSTEM_TABLE, FirmwareRevision) == 32, "system table layout");
// Eight 8-byte fields from offset 32, padding included, give 96.
static_assert(OFFSET_OF(EFI_SYSTEM_TABLE, BootServices) == 96, "system table layout");
static_assert(sizeof(EFI_SYSTEM_TABLE) == 120, "system table layout");

// Entry point of every image: drivers and applications alike.
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_ENTRY_POINT)(IN EFI_HANDLE ImageHandle,
                                                  IN EFI_SYSTEM_TABLE *SystemTable);

#define EFI_HOB_LIST_GUID                                                                          \
  EFI_GUID_VALUE(0x7739F24C, 0x93D7, 0x11D4, 0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D)
#define EFI_DXE_SERVICES_TABLE_GUID                                                                \
  EFI_GUID_VALUE(0x05AD34BA, 0x6F02, 0x4214, 0x95, 0x2E, 0x4D, 0xA0, 0x39, 0x8E, 0x2B, 0xB9)

// SPDX-License-Identifier: MIT
//
// Firmware layout records: a GUID-extension HOB (and a configuration table
// copy of it) left by an earlier boot phase, describing the flash areas and
// which of them are trusted. All fields are outside input; a reader bounds
// the element count by the HOB length.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"
#include "uefi/Hob.h"

#define FIRMWARE_LAYOUT_RECORDS_GUID                                                               \
  EFI_GUID_VALUE(0x00781CA1, 0x5DE3, 0x405F, 0xAB, 0xB8, 0x37, 0x9C, 0x3C, 0x07, 0x69, 0x84)

// The HOB: its header, a 16-byte table header, then elements of
// ElementStride bytes, each 8 bytes of element header and then one record of
// RecordSize bytes. The element count is (HobLength - 40) / ElementStride.
struct FIRMWARE_LAYOUT_HOB {
  EFI_HOB_GUID_TYPE Header;
  UINT32 Reserved0;
  UINT32 RecordSize;
  UINT32 ElementStride;
  UINT32 Reserved1;
  // UINT8 Elements[];
};
#define FIRMWARE_LAYOUT_ELEMENT_HEADER_SIZE 8

// The fields of a record the verifier uses.
#define FIRMWARE_AREA_ATTRIBUTE_TRUSTED 0x00000200U

#pragma pack(push, 1)
struct FIRMWARE_AREA_RECORD {
  EFI_GUID AreaGuid; // the name of the firmware volume stored there
  UINT64 AreaBase;
  UINT32 Reserved24;
  UINT32 AreaSize;
  UINT32 Reserved32;
  UINT32 Attributes;
};
#pragma pack(pop)

static_assert(sizeof(FIRMWARE_LAYOUT_HOB) == 40 &&
                  OFFSET_OF(FIRMWARE_LAYOUT_HOB, RecordSize) == 28 &&
                  OFFSET_OF(FIRMWARE_LAYOUT_HOB, ElementStride) == 32,
              "firmware layout HOB");
static_assert(OFFSET_OF(FIRMWARE_AREA_RECORD, AreaBase) == 16 &&
                  OFFSET_OF(FIRMWARE_AREA_RECORD, AreaSize) == 28 &&
                  OFFSET_OF(FIRMWARE_AREA_RECORD, Attributes) == 36 &&
                  sizeof(FIRMWARE_AREA_RECORD) == 40,
              "firmware area record");

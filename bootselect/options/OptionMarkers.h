// SPDX-License-Identifier: MIT
//
// The driver's own markers inside the optional data of a Boot#### option,
// and the hide marker it puts in front of an option's device paths. Reading
// consumes them; writing puts them back.
#pragma once

#include "uefi/Uefi.h"

// Each marker is a 4-byte little-endian value at the start of the optional
// data (or of a member entry): bytes 00 00 42 4F, 00 00 47 4F, 00 00 4E 4F.
#define BOOT_OPTION_MARKER_SIZE 4U
// The option was made by this driver.
#define BOOT_OPTION_MARKER_FIRMWARE 0x4F420000U
// A group option; member entries follow the marker.
#define BOOT_OPTION_MARKER_GROUP 0x4F470000U
// One member entry of a group: the marker, a u32 total length of the entry
// (these 8 bytes included), then the member's complete EFI_LOAD_OPTION.
#define BOOT_OPTION_MARKER_MEMBER      0x4F4E0000U
#define BOOT_OPTION_MEMBER_HEADER_SIZE 8U

// The hide marker: a Hardware/Vendor node with BOOT_OPTION_HIDE_MARKER_GUID
// (uefi/PlatformGuids.h) and an end-of-path node, in front of the option's
// first device path.
#define BOOT_OPTION_HIDE_MARKER_NODE_SIZE 20U
#define BOOT_OPTION_HIDE_MARKER_SIZE      24U

// Reads a little-endian u16 at any alignment.
inline UINT16 ReadUnaligned16(IN const VOID *Buffer) {
  const UINT8 *Bytes = (const UINT8 *)Buffer;
  return (UINT16)(Bytes[0] | (Bytes[1] << 8));
}

// Reads a little-endian u32 at any alignment.
inline UINT32 ReadUnaligned32(IN const VOID *Buffer) {
  const UINT8 *Bytes = (const UINT8 *)Buffer;
  return (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8) | ((UINT32)Bytes[2] << 16) |
         ((UINT32)Bytes[3] << 24);
}

// Writes a little-endian u32 at any alignment.
inline VOID WriteUnaligned32(OUT VOID *Buffer, IN UINT32 Value) {
  UINT8 *Bytes = (UINT8 *)Buffer;
  Bytes[0] = (UINT8)Value;
  Bytes[1] = (UINT8)(Value >> 8);
  Bytes[2] = (UINT8)(Value >> 16);
  Bytes[3] = (UINT8)(Value >> 24);
}

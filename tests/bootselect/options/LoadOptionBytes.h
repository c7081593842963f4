// SPDX-License-Identifier: MIT
//
// Stored load options as byte vectors, with the driver's markers and group
// member entries, for the boot option tests.
#pragma once

#include <string>
#include <vector>

#include "tests/bootselect/flow/DevicePathBytes.h"

namespace hostdxe::testing {

inline void PutLe32(Bytes &Out, UINT32 Value) {
  for (int Shift = 0; Shift < 32; Shift += 8) {
    Out.push_back(static_cast<UINT8>(Value >> Shift));
  }
}

// Attributes, FilePathListLength (the list's size unless given), the
// description with its terminator, the list and the optional data.
inline Bytes LoadOption(UINT32 Attributes, const std::u16string &Description,
                        const Bytes &FilePathList, const Bytes &OptionalData = {},
                        int FilePathListLength = -1) {
  Bytes Out;
  PutLe32(Out, Attributes);
  UINT16 Length = FilePathListLength < 0 ? static_cast<UINT16>(FilePathList.size())
                                         : static_cast<UINT16>(FilePathListLength);
  Out.push_back(static_cast<UINT8>(Length));
  Out.push_back(static_cast<UINT8>(Length >> 8));
  for (char16_t C : Description + u'\0') {
    Out.push_back(static_cast<UINT8>(C));
    Out.push_back(static_cast<UINT8>(C >> 8));
  }
  Out.insert(Out.end(), FilePathList.begin(), FilePathList.end());
  Out.insert(Out.end(), OptionalData.begin(), OptionalData.end());
  return Out;
}

inline Bytes Concat(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes &Part : Parts) {
    Out.insert(Out.end(), Part.begin(), Part.end());
  }
  return Out;
}

inline const Bytes FirmwareMarker = {0x00, 0x00, 0x42, 0x4F};
inline const Bytes GroupMarker = {0x00, 0x00, 0x47, 0x4F};

// A group member entry: the member marker, the entry's total length (Length
// when given) and the member's stored option.
inline Bytes MemberEntry(const Bytes &Option, int Length = -1) {
  Bytes Out = {0x00, 0x00, 0x4E, 0x4F};
  PutLe32(Out, Length < 0 ? static_cast<UINT32>(Option.size() + 8) : static_cast<UINT32>(Length));
  Out.insert(Out.end(), Option.begin(), Option.end());
  return Out;
}

// HD(Number, GPT, Signature = Seed...) with made-up start and size.
inline Bytes HardDriveNode(UINT32 Number, UINT8 Seed) {
  Bytes Payload = {static_cast<UINT8>(Number), 0, 0, 0};
  for (int Index = 0; Index < 16; Index++) {
    Payload.push_back(Index < 8 ? (Index == 0 ? 0x08 : 0) : 0); // start 8, size 0
  }
  for (int Index = 0; Index < 16; Index++) {
    Payload.push_back(static_cast<UINT8>(Seed + Index));
  }
  Payload.push_back(0x02); // GPT
  Payload.push_back(0x02); // GUID signature
  return Node(4, 1, Payload);
}

// File(Name): a media file-path node with a terminated UCS-2 name.
inline Bytes FileNode(const std::u16string &Name) {
  Bytes Payload;
  for (char16_t C : Name + u'\0') {
    Payload.push_back(static_cast<UINT8>(C));
    Payload.push_back(static_cast<UINT8>(C >> 8));
  }
  return Node(4, 4, Payload);
}

// BBS(Type, "") as a legacy option's path starts.
inline Bytes BbsNode(UINT16 DeviceType) {
  return Node(5, 1, {static_cast<UINT8>(DeviceType), static_cast<UINT8>(DeviceType >> 8), 0, 0, 0});
}

// The 24-byte hide marker path.
inline Bytes HideMarkerPath() {
  return Path({Node(1, 4,
                    {0xE7, 0x75, 0xE2, 0x99, 0xA0, 0x75, 0x37, 0x4B, 0xA2, 0xE6, 0xC5, 0x38, 0x5E,
                     0x6C, 0x00, 0xCB})});
}

} // namespace hostdxe::testing

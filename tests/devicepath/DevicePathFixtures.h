// SPDX-License-Identifier: MIT
//
// Small builders for device path byte fixtures: a node is written field by
// field in little-endian order and its Length filled in at the end, so a
// test states the fields a node carries and nothing else.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/Uefi.h"

namespace hostdxe::testing {

using Bytes = std::vector<std::uint8_t>;

// The 16 bytes of a GUID given in registry form 8-4-4-4-12 (first three
// fields little-endian, as EFI_GUID stores them).
inline Bytes GuidBytes(std::string_view Text) {
  auto Hex = [&](std::size_t Offset, std::size_t Digits) {
    return std::stoull(std::string(Text.substr(Offset, Digits)), nullptr, 16);
  };
  if (Text.size() != 36 || Text[8] != '-' || Text[13] != '-' || Text[18] != '-' ||
      Text[23] != '-') {
    throw std::invalid_argument("not a registry-format GUID: " + std::string(Text));
  }
  Bytes Out;
  std::uint64_t Data1 = Hex(0, 8);
  for (int Shift = 0; Shift < 32; Shift += 8) {
    Out.push_back(static_cast<std::uint8_t>(Data1 >> Shift));
  }
  for (std::size_t Offset : {9u, 14u}) {
    std::uint64_t Word = Hex(Offset, 4);
    Out.push_back(static_cast<std::uint8_t>(Word));
    Out.push_back(static_cast<std::uint8_t>(Word >> 8));
  }
  for (std::size_t Offset : {19u, 21u, 24u, 26u, 28u, 30u, 32u, 34u}) {
    Out.push_back(static_cast<std::uint8_t>(Hex(Offset, 2)));
  }
  return Out;
}

class Node {
public:
  Node(std::uint8_t Type, std::uint8_t SubType) : Data{Type, SubType, 0, 0} {}

  Node &U8(std::uint64_t Value) { return Little(Value, 1); }
  Node &U16(std::uint64_t Value) { return Little(Value, 2); }
  Node &U32(std::uint64_t Value) { return Little(Value, 4); }
  Node &U64(std::uint64_t Value) { return Little(Value, 8); }
  Node &Raw(std::initializer_list<std::uint8_t> Values) {
    Data.insert(Data.end(), Values);
    return *this;
  }
  Node &Raw(const Bytes &Values) {
    Data.insert(Data.end(), Values.begin(), Values.end());
    return *this;
  }
  Node &Zeros(std::size_t Count) {
    Data.insert(Data.end(), Count, 0);
    return *this;
  }
  Node &Guid(std::string_view Text) { return Raw(GuidBytes(Text)); }
  // 8-bit text, with its terminating zero unless Terminate is false.
  Node &Ascii(std::string_view Text, bool Terminate = true) {
    Data.insert(Data.end(), Text.begin(), Text.end());
    if (Terminate) {
      Data.push_back(0);
    }
    return *this;
  }
  // UCS-2 text, with its terminating zero character unless Terminate is false.
  Node &Ucs2(std::u16string_view Text, bool Terminate = true) {
    for (char16_t Character : Text) {
      U16(Character);
    }
    if (Terminate) {
      U16(0);
    }
    return *this;
  }
  // Overrides the Length field (for malformed fixtures).
  Node &Length(std::uint16_t Value) {
    ForcedLength = Value;
    return *this;
  }

  Bytes Build() const {
    Bytes Out = Data;
    std::size_t Length = ForcedLength >= 0 ? static_cast<std::size_t>(ForcedLength) : Out.size();
    Out[2] = static_cast<std::uint8_t>(Length);
    Out[3] = static_cast<std::uint8_t>(Length >> 8);
    return Out;
  }
  operator Bytes() const { return Build(); }

private:
  Node &Little(std::uint64_t Value, int Width) {
    for (int Index = 0; Index < Width; Index++) {
      Data.push_back(static_cast<std::uint8_t>(Value >> (8 * Index)));
    }
    return *this;
  }

  Bytes Data;
  int ForcedLength = -1;
};

inline Bytes EndNode() {
  return {0x7F, 0xFF, 0x04, 0x00};
}
inline Bytes EndInstanceNode() {
  return {0x7F, 0x01, 0x04, 0x00};
}

// The nodes one after the other, without an end node.
inline Bytes Concat(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes &Part : Parts) {
    Out.insert(Out.end(), Part.begin(), Part.end());
  }
  return Out;
}

// The nodes followed by an end-of-path node.
inline Bytes PathOf(std::initializer_list<Bytes> Nodes) {
  Bytes Out = Concat(Nodes);
  Bytes End = EndNode();
  Out.insert(Out.end(), End.begin(), End.end());
  return Out;
}

inline const EFI_DEVICE_PATH_PROTOCOL *AsPath(const Bytes &Path) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
}

inline EFI_DEVICE_PATH_PROTOCOL *AsPath(Bytes &Path) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
}

// Nodes that many tests use.
inline Bytes PciRootNode(std::uint32_t Uid = 0) {
  return Node(2, 1).U32(0x0A0341D0).U32(Uid);
}
inline Bytes PciNode(std::uint8_t Device, std::uint8_t Function) {
  return Node(1, 1).U8(Function).U8(Device);
}
inline Bytes FilePathNode(std::u16string_view Name) {
  return Node(4, 4).Ucs2(Name);
}

} // namespace hostdxe::testing

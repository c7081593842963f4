// SPDX-License-Identifier: MIT
//
// Device paths as byte vectors, node by node, for BootSelect's tests.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "uefi/Uefi.h"

namespace hostdxe::testing {

using Bytes = std::vector<UINT8>;

inline constexpr EFI_GUID DevicePathProtocolGuid =
    EFI_GUID_VALUE(0x09576E91, 0x6D3F, 0x11D2, 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B);

inline Bytes Node(UINT8 Type, UINT8 SubType, const Bytes &Payload) {
  Bytes Out(4 + Payload.size());
  Out[0] = Type;
  Out[1] = SubType;
  Out[2] = static_cast<UINT8>(Out.size());
  Out[3] = static_cast<UINT8>(Out.size() >> 8);
  std::copy(Payload.begin(), Payload.end(), Out.begin() + 4);
  return Out;
}

// The nodes followed by the end-of-path node.
inline Bytes Path(std::initializer_list<Bytes> Nodes) {
  Bytes Out;
  for (const Bytes &N : Nodes) {
    Out.insert(Out.end(), N.begin(), N.end());
  }
  for (UINT8 Byte : {0x7F, 0xFF, 4, 0}) {
    Out.push_back(Byte);
  }
  return Out;
}

// Whole paths joined into one multi-instance path.
inline Bytes MultiInstance(std::initializer_list<Bytes> Instances) {
  Bytes Out;
  for (const Bytes &Instance : Instances) {
    if (!Out.empty()) {
      Out[Out.size() - 3] = 0x01; // the previous end becomes an end of instance
    }
    Out.insert(Out.end(), Instance.begin(), Instance.end());
  }
  return Out;
}

inline Bytes PciRootNode(UINT32 Uid) {
  return Node(2, 1,
              {0xD0, 0x41, 0x03, 0x0A, static_cast<UINT8>(Uid), static_cast<UINT8>(Uid >> 8),
               static_cast<UINT8>(Uid >> 16), static_cast<UINT8>(Uid >> 24)});
}
inline Bytes PciNode(UINT8 Device, UINT8 Function) {
  return Node(1, 1, {Function, Device});
}

inline EFI_DEVICE_PATH_PROTOCOL *AsPath(Bytes &B) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(B.data());
}

} // namespace hostdxe::testing

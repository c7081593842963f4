// SPDX-License-Identifier: MIT
//
// A fresh platform per test, reached through its tables as firmware reaches
// it, plus small protocol fixtures.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/core/Platform.h"

namespace hostdxe::testing {

inline constexpr EFI_GUID ProtocolA =
    EFI_GUID_VALUE(0x1A2B3C4D, 0x0001, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01);
inline constexpr EFI_GUID ProtocolB =
    EFI_GUID_VALUE(0x1A2B3C4D, 0x0002, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02);
inline constexpr EFI_GUID GroupX =
    EFI_GUID_VALUE(0x1A2B3C4D, 0x0003, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03);

class PlatformTest : public ::testing::Test {
protected:
  Platform Host;
  EFI_SYSTEM_TABLE *ST = Host.SystemTable();
  EFI_BOOT_SERVICES *BS = ST->BootServices;

  EFI_HANDLE NewHandle(const EFI_GUID &Protocol, VOID *Interface = nullptr) {
    return Host.InstallProtocol(Protocol, Interface);
  }
};

// Device path bytes built node by node, ended by the end node.
class PathBuilder {
public:
  PathBuilder &Node(UINT8 Type, UINT8 SubType, std::vector<UINT8> Payload = {}) {
    std::size_t Length = 4 + Payload.size();
    Bytes.insert(Bytes.end(),
                 {Type, SubType, static_cast<UINT8>(Length), static_cast<UINT8>(Length >> 8)});
    Bytes.insert(Bytes.end(), Payload.begin(), Payload.end());
    return *this;
  }
  // A PCI node (device, function).
  PathBuilder &Pci(UINT8 Device, UINT8 Function) { return Node(1, 1, {Function, Device}); }
  std::vector<UINT8> Build() const {
    std::vector<UINT8> Out = Bytes;
    Out.insert(Out.end(), {0x7F, 0xFF, 4, 0});
    return Out;
  }

private:
  std::vector<UINT8> Bytes;
};

inline EFI_DEVICE_PATH_PROTOCOL *AsPath(std::vector<UINT8> &Bytes) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data());
}

} // namespace hostdxe::testing

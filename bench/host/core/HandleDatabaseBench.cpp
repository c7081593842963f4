// SPDX-License-Identifier: MIT
//
// LocateHandleBuffer over a database of 10,000 handles, as the boot flow's
// all-handles snapshot and by-protocol lookups see it on a large machine:
// every handle carries a device path, one in ten a block I/O-like protocol.
#include <benchmark/benchmark.h>

#include <vector>

#include "host/core/Platform.h"
#include "uefi/DevicePath.h"

namespace {

constexpr EFI_GUID Sparse =
    EFI_GUID_VALUE(0x5B1C2D3E, 0x0001, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01);
constexpr std::size_t HandleCount = 10'000;

struct Machine {
  hostdxe::Platform Host;
  std::vector<std::vector<UINT8>> Paths;

  Machine() {
    const EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
    Paths.reserve(HandleCount);
    for (std::size_t Index = 0; Index < HandleCount; Index++) {
      Paths.push_back({1, 1, 6, 0, static_cast<UINT8>(Index), static_cast<UINT8>(Index >> 8), 0x7F,
                       0xFF, 4, 0});
      EFI_HANDLE Handle = Host.InstallProtocol(DevicePathGuid, Paths.back().data());
      if (Index % 10 == 0) {
        Host.InstallProtocol(Sparse, nullptr, Handle);
      }
    }
  }
};

void LocateHandleBufferAllHandles(benchmark::State &State) {
  Machine Setup;
  EFI_BOOT_SERVICES *BS = Setup.Host.BootServices();
  for (auto _ : State) {
    UINTN Count = 0;
    EFI_HANDLE *Buffer = nullptr;
    BS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Buffer);
    benchmark::DoNotOptimize(Buffer);
    BS->FreePool(Buffer);
  }
  State.SetItemsProcessed(State.iterations() * HandleCount);
}
BENCHMARK(LocateHandleBufferAllHandles);

void LocateHandleBufferByProtocol(benchmark::State &State) {
  Machine Setup;
  EFI_BOOT_SERVICES *BS = Setup.Host.BootServices();
  for (auto _ : State) {
    UINTN Count = 0;
    EFI_HANDLE *Buffer = nullptr;
    BS->LocateHandleBuffer(ByProtocol, &Sparse, nullptr, &Count, &Buffer);
    benchmark::DoNotOptimize(Buffer);
    BS->FreePool(Buffer);
  }
  State.SetItemsProcessed(State.iterations() * HandleCount / 10);
}
BENCHMARK(LocateHandleBufferByProtocol);

} // namespace

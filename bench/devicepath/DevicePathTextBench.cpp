// SPDX-License-Identifier: MIT
//
// Device path to text: a typical 6-node disk boot path, and a console
// variable of 100 instances (the size a busy ConOut or ConIn can reach).
#include <benchmark/benchmark.h>

#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "devicepath/DevicePathText.h"
#include "tests/devicepath/DevicePathFixtures.h"
#include "tests/support/PoolOnlyPlatform.h"

namespace {

using hostdxe::testing::AsPath;
using hostdxe::testing::Bytes;
using hostdxe::testing::Concat;
using hostdxe::testing::EndInstanceNode;
using hostdxe::testing::EndNode;
using hostdxe::testing::FilePathNode;
using hostdxe::testing::Node;
using hostdxe::testing::PathOf;
using hostdxe::testing::PciNode;
using hostdxe::testing::PciRootNode;

// Node(3, 23) is an NVMe namespace with its 8-byte identifier, and Node(4, 1) a GPT partition:
// number, start, size, signature, then the format and signature type bytes.
Bytes BootPath() {
  return PathOf({PciRootNode(), PciNode(0x1C, 0), PciNode(0, 0),
                 Node(3, 23).U32(1).Raw({1, 2, 3, 4, 5, 6, 7, 8}),
                 Node(4, 1)
                     .U32(1)
                     .U64(0x800)
                     .U64(0x100000)
                     .Guid("01234567-89AB-CDEF-0123-456789ABCDEF")
                     .U8(2)
                     .U8(2),
                 FilePathNode(u"\\EFI\\BOOT\\BOOTX64.EFI")});
}

// Serial terminals and USB keyboards, alternating.
Bytes ConsolePath(int Instances) {
  Bytes Path;
  for (int Index = 0; Index < Instances; Index++) {
    // A serial instance carries Index as its ACPI UID, so no two are alike. The USB port is Index
    // % 16, so keyboards repeat: instances 1 and 17 are both on port 1.
    Bytes Instance =
        Index % 2 == 0
            ? Concat({PciRootNode(), PciNode(0x1F, 0), Node(2, 1).U32(0x050141D0).U32(Index),
                      Node(3, 14).U32(0).U64(115200).U8(8).U8(1).U8(1),
                      Node(3, 10).Guid("DFA66065-B419-11D3-9A2D-0090273FC14D")})
            : Concat({PciRootNode(), PciNode(0x14, 0), Node(3, 5).U8(Index % 16).U8(0),
                      Node(3, 15).U16(0xFFFF).U16(0xFFFF).U8(3).U8(1).U8(1)});
    Path.insert(Path.end(), Instance.begin(), Instance.end());
    // Only the last instance gets the node that ends the whole path; of three, the first two get
    // the end-of-instance node. With no instances the result is empty and has no end node, so
    // callers pass at least 1.
    Bytes Separator = Index + 1 < Instances ? EndInstanceNode() : EndNode();
    Path.insert(Path.end(), Separator.begin(), Separator.end());
  }
  return Path;
}

void Convert(benchmark::State &State, const Bytes &Path, BOOLEAN DisplayOnly) {
  hostdxe::testing::PoolOnlyPlatform Platform;
  InitializeModuleGlobals(Platform.ImageHandle(), Platform.SystemTable());
  for (auto _ : State) {
    // The caller owns the returned text. It is freed in each iteration so that memory does not
    // grow with the iteration count, and the timing therefore includes the free.
    CHAR16 *Text = ConvertDevicePathToText(AsPath(Path), DisplayOnly, TRUE);
    benchmark::DoNotOptimize(Text);
    PoolFree(Text);
  }
  // Throughput counts the bytes of the binary path read, not those of the text produced.
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Path.size()));
}

void BM_BootPathToText(benchmark::State &State) {
  // The path is built once, before the timed loop, and the temporary lives until Convert returns.
  Convert(State, BootPath(), FALSE);
}
BENCHMARK(BM_BootPathToText);

void BM_BootPathToDisplayText(benchmark::State &State) {
  Convert(State, BootPath(), TRUE);
}
BENCHMARK(BM_BootPathToDisplayText);

void BM_ConsolePath100InstancesToText(benchmark::State &State) {
  Convert(State, ConsolePath(100), FALSE);
}
BENCHMARK(BM_ConsolePath100InstancesToText);

} // namespace

// SPDX-License-Identifier: MIT
//
// Feeds arbitrary bytes to the device path walks that take outside input:
// well-formedness, known types, instance splitting and text conversion.
//
// The routines without a size parameter trust the path to end, so the input
// is followed by 64 KiB of zeros: no node (at most 0xFFFF bytes long) that
// starts inside the input can reach past that tail, and a walk that steps
// into it meets a zero-length node there and stops. The instance walk and
// the conversion of a path that passed the bounded check are then compared
// with what that check promised.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "devicepath/DevicePathText.h"
#include "devicepath/DevicePathUtilities.h"
#include "tests/fuzz/Require.h"
#include "tests/support/PoolOnlyPlatform.h"
#include "tests/support/StructuredMutators.h"

namespace {

const std::size_t kZeroTail = 0x10000 + 8;

// The full form without shortcuts and the display form with them reach every
// branch that either flag selects.
void ConvertBothForms(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  for (BOOLEAN DisplayOnly : {FALSE, TRUE}) {
    CHAR16 *Text = ConvertDevicePathToText(Path, DisplayOnly, /*AllowShortcuts=*/DisplayOnly);
    Require(Text != nullptr);
    PoolFree(Text);
  }
}

// Splits a well-formed path into its instances. Each call moves on, and
// when every instance comes back their sizes (each with its end node) add up
// to the whole path. An end-of-instance node longer than 4 bytes is allowed
// in a well-formed path, but the copy of its instance, ended by that node
// turned into an end-of-path node, is not well formed and comes back NULL.
void WalkInstances(EFI_DEVICE_PATH_PROTOCOL *Path, UINTN PathSize) {
  EFI_DEVICE_PATH_PROTOCOL *Cursor = Path;
  UINTN Total = 0;
  bool EveryInstance = true;
  while (Cursor != nullptr) {
    EFI_DEVICE_PATH_PROTOCOL *Before = Cursor;
    UINTN Size = 0;
    EFI_DEVICE_PATH_PROTOCOL *Instance = DevicePathNextInstance(&Cursor, &Size);
    Require(Cursor != Before);
    if (Instance == nullptr) {
      EveryInstance = false;
      continue;
    }
    Require(DevicePathSizeStrict(Instance) == Size);
    Total += Size;
    PoolFree(Instance);
  }
  Require(!EveryInstance || Total == PathSize);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  hostdxe::testing::PoolOnlyPlatform Platform;
  InitializeModuleGlobals(Platform.ImageHandle(), Platform.SystemTable());

  std::vector<std::uint8_t> Buffer(Size + kZeroTail, 0);
  std::memcpy(Buffer.data(), Data, Size);
  auto *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Buffer.data());

  UINTN BoundedSize = 0;
  BOOLEAN WithinInput = DevicePathIsWellFormedWithin(Data, Size, &BoundedSize);
  BOOLEAN WellFormed = DevicePathIsWellFormed(Path);
  (void)DevicePathHasKnownTypes(Path);
  (void)DevicePathSize(Path);
  (void)DevicePathLastNode(Path);
  if (WithinInput) {
    Require(WellFormed);
    Require(DevicePathSizeStrict(Path) == BoundedSize);
    WalkInstances(Path, BoundedSize);
  }
  ConvertBothForms(Path);

  Require(Platform.OutstandingAllocations() == 0);
  Require(Platform.BadFrees() == 0);
  return 0;
}

// Mutations that keep the device path's lengths consistent, so that the fuzzer
// reaches what lies behind the length checks.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *Data, size_t Size, size_t MaxSize,
                                          unsigned int Seed) {
  return hostdxe::fuzz::MutateWith(
      [](const std::uint8_t *Input, std::size_t InputSize, std::size_t Limit,
         std::minstd_rand &Random) {
        return hostdxe::fuzz::MutateDevicePath(Input, InputSize, Limit, Random);
      },
      Data, Size, MaxSize, Seed);
}

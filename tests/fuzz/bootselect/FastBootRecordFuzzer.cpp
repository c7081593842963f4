// SPDX-License-Identifier: MIT
//
// Feeds arbitrary bytes, as a FastBootOption variable would hold them, to the
// record parser in both its forms: nothing may be read outside the input, and
// what it accepts must lie inside the input (the device path, the length and
// the load options after it).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bootselect/bootstate/FastBootRecord.h"
#include "common/ModuleGlobals.h"
#include "tests/fuzz/Require.h"
#include "tests/support/PoolOnlyPlatform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  hostdxe::testing::PoolOnlyPlatform Platform;
  InitializeModuleGlobals(Platform.ImageHandle(), Platform.SystemTable());
  // An exact-size copy, so that the sanitizer sees any read past the end.
  std::vector<std::uint8_t> Record(Data, Data + Size);
  const std::uint8_t *Start = Record.data();
  for (BOOLEAN Uefi : {FALSE, TRUE}) {
    FAST_BOOT_OPTION_LAYOUT Layout = {};
    if (!ParseFastBootOption(Start, Record.size(), Uefi, &Layout)) {
      continue;
    }
    Require(reinterpret_cast<const std::uint8_t *>(Layout.DevicePath) == Start);
    Require(Layout.DevicePathSize >= 4 && Layout.DevicePathSize <= Size);
    if (Uefi) {
      Require(Layout.DevicePathSize + 4 + Layout.OptionalDataSize <= Size);
      Require(Layout.OptionalDataSize == 0 ||
              Layout.OptionalData == Start + Layout.DevicePathSize + 4);
    } else {
      Require(Layout.OptionalDataSize == 0);
    }
  }
  Require(Platform.OutstandingAllocations() == 0);
  return 0;
}

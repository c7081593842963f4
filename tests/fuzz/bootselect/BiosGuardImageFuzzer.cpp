// SPDX-License-Identifier: MIT
//
// Feeds arbitrary bytes, as a BIOS Guard update image handed to SetImage
// would hold them, to the header parser, the package walk and the
// configuration reader: nothing may be read outside the input, the table
// must stay within its limits, every package found must lie inside the
// image, and every entry name must be released.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bootselect/flash/BiosGuardImage.h"
#include "common/ModuleGlobals.h"
#include "tests/fuzz/Require.h"
#include "tests/support/PoolOnlyPlatform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  hostdxe::testing::PoolOnlyPlatform Platform;
  InitializeModuleGlobals(Platform.ImageHandle(), Platform.SystemTable());
  // An exact-size copy, so that the sanitizer sees any read past the end.
  std::vector<std::uint8_t> Image(Data, Data + Size);
  static BIOS_GUARD_UPDATE_TABLE Table;
  EFI_STATUS Status = ParseBiosGuardHeader(Image.data(), Image.size(), 0xFF000000, &Table);
  Require(Table.EntryCount <= BIOS_GUARD_MAX_ENTRIES);
  Require(Table.PackageCount <= BIOS_GUARD_MAX_PACKAGES);
  if (!EFI_ERROR(Status)) {
    Require(Table.HeaderSize <= Size);
    for (UINTN Index = 0; Index < Table.PackageCount; Index++) {
      BIOS_GUARD_PACKAGE Package;
      if (EFI_ERROR(FindBiosGuardPackage(Image.data(), Image.size(), Table.HeaderSize, Index,
                                         &Package))) {
        break;
      }
      Require(Package.Offset + 572ull + Package.ScriptSize + Package.DataSize <= Size);
    }
  }
  FreeBiosGuardTable(&Table);
  UINT8 Pairs[BIOS_GUARD_CONFIG_MAX_BYTES];
  UINTN PairBytes = 0;
  if (!EFI_ERROR(ReadBiosGuardConfiguration(Image.data(), Image.size(), Pairs, &PairBytes))) {
    Require(PairBytes <= BIOS_GUARD_CONFIG_MAX_BYTES);
  }
  Require(Platform.OutstandingAllocations() == 0);
  Require(Platform.BadFrees() == 0);
  return 0;
}

// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "uefi/Hob.h"
#include "uefi/LoadOption.h"
#include "uefi/Uefi.h"

namespace {

// Checks the numeric values and byte layouts of the UEFI definitions: status codes, GUID
// comparison and storage, and structure sizes. The tests share no state, and the assertions at the
// end fail the compilation rather than a test run.
TEST(Status, ErrorsHaveTheTopBitAndWarningsDoNot) {
  EXPECT_EQ(EFI_NOT_FOUND, 0x800000000000000EULL);
  EXPECT_EQ(EFI_SECURITY_VIOLATION, 0x800000000000001AULL);
  EXPECT_EQ(EFI_INVALID_LANGUAGE, 0x8000000000000020ULL);
  EXPECT_TRUE(EFI_ERROR(EFI_ACCESS_DENIED));
  EXPECT_FALSE(EFI_ERROR(EFI_SUCCESS));
  EXPECT_FALSE(EFI_ERROR(EFI_WARN_BUFFER_TOO_SMALL));
}

TEST(Guid, ComparesEveryByte) {
  const EFI_GUID Global = EFI_GLOBAL_VARIABLE;
  EFI_GUID Copy = Global;
  EXPECT_TRUE(CompareGuid(&Global, &Copy));
  for (unsigned Byte = 0; Byte < sizeof(EFI_GUID); Byte++) {
    EFI_GUID Changed = Global;
    // Flipping the lowest bit changes the byte whatever its value, so a comparison that skipped
    // even one position would fail here.
    reinterpret_cast<UINT8 *>(&Changed)[Byte] ^= 1;
    EXPECT_FALSE(CompareGuid(&Global, &Changed)) << "byte " << Byte;
  }
}

TEST(Guid, RegistryFormIsLittleEndianInTheFirstThreeFields) {
  const EFI_GUID Global = EFI_GLOBAL_VARIABLE;
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(&Global);
  // The first field, 0x8BE4DF61, is stored as 61 DF E4 8B, while the last eight bytes keep their
  // written order.
  const UINT8 Expected[16] = {0x61, 0xDF, 0xE4, 0x8B, 0xCA, 0x93, 0xD2, 0x11,
                              0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C};
  EXPECT_EQ(0, memcmp(Bytes, Expected, 16));
}

// Layouts whose byte offsets the drivers depend on.
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);
static_assert(sizeof(EFI_LOAD_OPTION_HEADER) == 6);
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24);
static_assert(OFFSET_OF(EFI_HOB_HANDOFF_INFO_TABLE, BootMode) == 12);

} // namespace

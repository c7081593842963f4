// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>

#include "host/devices/storage/BlockDevice.h"
#include "host/devices/storage/Bytes.h"
#include "host/devices/storage/ElTorito.h"
#include "tests/host/devices/storage/ElToritoFixture.h"

namespace {

using namespace hostdxe::storage;

constexpr std::size_t Sector = 2048;

// A disc with a boot record at sector 17 and a catalog at sector 19: a
// default no-emulation entry at sector 20, then a final section of an
// entry that is not bootable and a 1.44 MB floppy-emulation entry at 21.
std::vector<std::uint8_t> MakeDisc(std::size_t Sectors) {
  std::vector<std::uint8_t> Disc(Sectors * Sector);
  std::span<std::uint8_t> Catalog = hostdxe::testing::WriteElToritoCatalogHeader(Disc);
  Catalog[32] = 0x88;
  Put16(Catalog, 32 + 6, 4);
  Put32(Catalog, 32 + 8, 20);
  Catalog[64] = 0x91;
  Catalog[65] = 0xEF;
  Put16(Catalog, 66, 2);
  Catalog[96] = 0x00;
  Put32(Catalog, 96 + 8, 20);
  Catalog[128] = 0x88;
  Catalog[129] = 2;
  Put32(Catalog, 128 + 8, 21);
  return Disc;
}

TEST(ElToritoTest, DefaultAndSectionEntriesBecomeBootImages) {
  MemoryBlockDevice Disc(MakeDisc(21 + 720), Sector, true);
  auto Images = ReadElToritoImages(Disc);
  ASSERT_EQ(Images.size(), 2u);
  EXPECT_EQ(Images[0].BootEntry, 0u);
  EXPECT_EQ(Images[0].StartLba, 20u);
  EXPECT_EQ(Images[0].BlockCount, 1u);
  EXPECT_EQ(Images[0].Platform, 0xEF);
  // The entry that is not bootable still takes its number.
  EXPECT_EQ(Images[1].BootEntry, 2u);
  EXPECT_EQ(Images[1].StartLba, 21u);
  EXPECT_EQ(Images[1].BlockCount, 720u);
  EXPECT_EQ(Images[1].MediaType, 2);
}

TEST(ElToritoTest, DamagedCatalogsAndImagesPastTheDiscAreLeftOut) {
  // The floppy image does not fit on a disc one sector short.
  EXPECT_EQ(ReadElToritoImages(MemoryBlockDevice(MakeDisc(21 + 719), Sector)).size(), 1u);
  auto BadChecksum = MakeDisc(30);
  BadChecksum[19 * Sector + 28] ^= 1;
  EXPECT_TRUE(ReadElToritoImages(MemoryBlockDevice(BadChecksum, Sector)).empty());
  auto CatalogPastTheEnd = MakeDisc(30);
  Put32(std::span(CatalogPastTheEnd).subspan(17 * Sector), 0x47, 1000);
  EXPECT_TRUE(ReadElToritoImages(MemoryBlockDevice(CatalogPastTheEnd, Sector)).empty());
  EXPECT_TRUE(ReadElToritoImages(MemoryBlockDevice(std::vector<std::uint8_t>(10 * Sector), Sector))
                  .empty());
}

} // namespace

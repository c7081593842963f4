// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/core/HiiPackageParser.h"

namespace hostdxe {
namespace {

// One string package in en-US holding the given blocks, inside a list.
std::vector<std::uint8_t> ListWithBlocks(const std::vector<std::uint8_t> &Blocks) {
  const char Language[] = "en-US";
  // The fixed part of a string package header takes 46 bytes. The language tag follows with its
  // terminator, 6 more, so the blocks start 52 bytes into the package.
  const std::uint32_t HeaderSize = 46 + sizeof(Language);
  const std::uint32_t PackageLength = HeaderSize + Blocks.size();
  // 20 bytes of list header, the string package, and a 4-byte end package.
  const std::uint32_t ListLength = 20 + PackageLength + 4;
  std::vector<std::uint8_t> List(ListLength, 0);
  auto Put32 = [&](std::size_t At, std::uint32_t Value) { std::memcpy(&List[At], &Value, 4); };
  std::memset(List.data(), 0x22, 16);
  Put32(16, ListLength);
  // The length occupies the low 24 bits and the package type the top 8, so the length must stay
  // below 2^24.
  Put32(20, PackageLength | (EFI_HII_PACKAGE_STRINGS << 24));
  Put32(24, HeaderSize);
  // The offset of the string blocks equals the header size, as they follow the header directly.
  Put32(28, HeaderSize);
  std::memcpy(&List[20 + 46], Language, sizeof(Language));
  std::memcpy(&List[20 + HeaderSize], Blocks.data(), Blocks.size());
  Put32(20 + PackageLength, 4 | (EFI_HII_PACKAGE_END << 24));
  return List;
}

TEST(HiiPackageParserTest, EveryBlockKindNumbersStringsInOrder) {
  const std::vector<std::uint8_t> Blocks = {
      EFI_HII_SIBT_SKIP1,
      2, // ids 1, 2 skipped
      EFI_HII_SIBT_STRINGS_UCS2,
      2,
      0,
      'a',
      0,
      'b',
      0,
      0,
      0,
      'c',
      0,
      0,
      0, // ids 3, 4
      EFI_HII_SIBT_DUPLICATE,
      3,
      0, // id 5 = id 3
      EFI_HII_SIBT_STRING_SCSU_FONT,
      1,
      's',
      'c',
      0, // id 6
      EFI_HII_SIBT_EXT2,
      EFI_HII_SIBT_FONT,
      6,
      0,
      0,
      0, // skipped whole
      EFI_HII_SIBT_SKIP2,
      1,
      0, // id 7 skipped
      EFI_HII_SIBT_STRING_UCS2_FONT,
      0,
      'z',
      0,
      0,
      0, // id 8
      EFI_HII_SIBT_END,
  };
  HiiParseResult Result = ParseHiiPackageList(ListWithBlocks(Blocks));
  ASSERT_TRUE(Result.Content) << Result.Error;
  ASSERT_EQ(Result.Content->StringPackages.size(), 1u);
  const auto &Package = Result.Content->StringPackages[0];
  EXPECT_EQ(Package.Language, "en-US");
  // Ids 1, 2 and 7 are absent: a skip uses up numbers without storing strings. The font block uses
  // up none, or "z" would not be id 8.
  const std::map<EFI_STRING_ID, std::u16string> Expected = {
      {3, u"ab"}, {4, u"c"}, {5, u"ab"}, {6, u"sc"}, {8, u"z"}};
  EXPECT_EQ(Package.Strings, Expected);
}

TEST(HiiPackageParserTest, BlocksThatRunPastTheirPackageAreRefused) {
  const std::vector<std::vector<std::uint8_t>> Bad = {
      {EFI_HII_SIBT_STRINGS_UCS2, 9, 0, 'a', 0, 0, 0}, // more strings than there are
      {EFI_HII_SIBT_EXT4, 0, 0xFF, 0xFF, 0xFF, 0x7F},  // length past the package
      {EFI_HII_SIBT_EXT1, 0, 2},                       // length shorter than the block
      {EFI_HII_SIBT_STRING_SCSU, 0xC3, 0xA9, 0},       // SCSU beyond its ASCII subset
      {EFI_HII_SIBT_SKIP2, 1},                         // cut inside the count
  };
  for (const auto &Blocks : Bad) {
    HiiParseResult Result = ParseHiiPackageList(ListWithBlocks(Blocks));
    EXPECT_FALSE(Result.Content);
    // The message has to say where parsing stopped, not just that it failed.
    EXPECT_NE(Result.Error.find("offset"), std::string::npos) << Result.Error;
  }
  // One byte less than the 20-byte list header, so even the length field cannot be read whole.
  EXPECT_FALSE(ParseHiiPackageList(std::vector<std::uint8_t>(19, 0)).Content);
}

} // namespace
} // namespace hostdxe

// SPDX-License-Identifier: MIT
//
// The invariant checker reads a load option's file path list as the
// firmware does, so that it neither passes what the firmware would refuse
// nor flags what the firmware keeps on purpose.
#include "tests/support/StoreInvariants.h"

#include <gtest/gtest.h>

namespace hostdxe::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Option(const Bytes &Paths) {
  Bytes Result = {1,
                  0,
                  0,
                  0,
                  static_cast<std::uint8_t>(Paths.size()),
                  static_cast<std::uint8_t>(Paths.size() >> 8),
                  'A',
                  0,
                  0,
                  0};
  Result.insert(Result.end(), Paths.begin(), Paths.end());
  return Result;
}

TEST(StoreInvariantsTest, FilePathListsAreReadAsTheFirmwareReadsThem) {
  struct Case {
    const char *What;
    Bytes Paths;
    bool WellFormed;
  } Cases[] = {
      {"one path", {0x01, 0x01, 0x06, 0x00, 0x00, 0x1F, 0x7F, 0xFF, 0x04, 0x00}, true},
      {"an end node inside the list counts as four bytes whatever it says",
       {0x7F, 0xFF, 0x24, 0x00, 0x01, 0x01, 0x06, 0x00, 0x00, 0x1F, 0x7F, 0xFF, 0x04, 0x00},
       true},
      {"the last end node must say four",
       {0x01, 0x01, 0x06, 0x00, 0x00, 0x1F, 0x7F, 0xFF, 0x24, 0x00},
       false},
      {"a node past the list", {0x01, 0x01, 0x40, 0x00, 0x00, 0x1F, 0x7F, 0xFF, 0x04, 0x00}, false},
      {"no end node", {0x01, 0x01, 0x06, 0x00, 0x00, 0x1F}, false},
      {"a node shorter than its header", {0x01, 0x01, 0x02, 0x00, 0x7F, 0xFF, 0x04, 0x00}, false},
  };
  for (const Case &Each : Cases) {
    EXPECT_EQ(ParseStoredLoadOption(Option(Each.Paths)).has_value(), Each.WellFormed) << Each.What;
  }
}

} // namespace
} // namespace hostdxe::testing

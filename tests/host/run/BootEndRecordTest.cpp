// SPDX-License-Identifier: MIT
//
// The cause of a boot's end as the runner reads it back from the boot's
// process, which ran loaders and is trusted for nothing.
#include "host/run/BootEndRecord.h"

#include <gtest/gtest.h>

namespace hostdxe {
namespace {

TEST(BootEndRecord, FieldsOfTheWrongTypeInACauseReadAsAbsent) {
  nlohmann::json Cause = BootEndCauseJson(BootEndCause{BootEndCause::Kind::MemoryFault});
  Cause["image"] = {{"file", 7}, {"sha256", nullptr}, {"loader", "yes"}};
  Cause["offset"] = "not hex";
  Cause["system-call"] = -1;
  const std::optional<BootEndCause> Read = BootEndCauseFromJson(Cause);
  ASSERT_TRUE(Read);
  EXPECT_EQ(Read->What, BootEndCause::Kind::MemoryFault);
  EXPECT_EQ(Read->ImageFile, "");
  EXPECT_FALSE(Read->Loader);
  EXPECT_FALSE(Read->Offset);
  EXPECT_FALSE(Read->SystemCall);
}

} // namespace
} // namespace hostdxe

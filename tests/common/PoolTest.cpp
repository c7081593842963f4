// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "tests/support/PoolOnlyPlatform.h"

namespace {

// Checks the pool helpers against a fake platform that counts the blocks still held and the wrong
// frees. SetUp must initialize the module globals first, since the helpers reach the platform
// through them.
class PoolTest : public ::testing::Test {
protected:
  void SetUp() override { InitializeModuleGlobals(Platform.ImageHandle(), Platform.SystemTable()); }
  hostdxe::testing::PoolOnlyPlatform Platform;
};

TEST_F(PoolTest, ReallocKeepsTheCommonPrefixZeroesTheRestAndFreesTheOld) {
  auto *Old = static_cast<UINT8 *>(PoolAllocCopy(4, "abcd"));
  ASSERT_NE(Old, nullptr);
  // Arguments are old size, new size, block: growing 4 to 8 copies four bytes and zeroes the other
  // four.
  auto *Grown = static_cast<UINT8 *>(PoolRealloc(4, 8, Old));
  ASSERT_NE(Grown, nullptr);
  EXPECT_EQ(0, memcmp(Grown, "abcd\0\0\0\0", 8));
  auto *Shrunk = static_cast<UINT8 *>(PoolRealloc(8, 2, Grown));
  EXPECT_EQ(0, memcmp(Shrunk, "ab", 2));
  PoolFree(Shrunk);
  EXPECT_EQ(Platform.OutstandingAllocations(), 0u);
  EXPECT_EQ(Platform.BadFrees(), 0u);
}

TEST_F(PoolTest, FailedAllocationsGiveNullAndReallocKeepsTheOldBlock) {
  VOID *Old = PoolAllocZeroed(16);
  Platform.FailAllocationsAfter(0);
  EXPECT_EQ(PoolAlloc(8), nullptr);
  EXPECT_EQ(PoolAllocZeroed(8), nullptr);
  // A failed realloc leaves Old with the caller, so it must still be freed below.
  EXPECT_EQ(PoolRealloc(16, 32, Old), nullptr);
  Platform.AllowAllAllocations();
  PoolFree(Old);
  PoolFree(NULL);
  EXPECT_EQ(Platform.OutstandingAllocations(), 0u);
}

} // namespace

// SPDX-License-Identifier: MIT
#include "host/image/DevicePathBytes.h"

#include <gtest/gtest.h>

#include <memory>

namespace hostdxe {
namespace {

// A file path list read from a stored option may end its first path with an
// end node whose Length claims more than its header; the firmware counts it
// as four bytes and hands the path on. Measuring it must not read the bytes
// it claims (the copy below holds none: the sanitizer build would see it).
TEST(DevicePathBytesTest, AnEndNodeCountsAsItsHeaderWhateverItsLengthSays) {
  const std::uint8_t Path[] = {0x01, 0x01, 0x06, 0x00, 0x00, 0x1F, 0x7F, 0xFF, 0x24, 0x00};
  auto Exact = std::make_unique<std::uint8_t[]>(sizeof Path);
  std::copy(std::begin(Path), std::end(Path), Exact.get());
  const auto *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Exact.get());
  EXPECT_EQ(DevicePathSize(Node), sizeof Path);
  EXPECT_EQ(DevicePathBytes(Node), std::vector<std::uint8_t>(std::begin(Path), std::end(Path)));

  const std::uint8_t Short[] = {0x01, 0x01, 0x02, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  EXPECT_FALSE(DevicePathSize(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Short)))
      << "a node shorter than its header";
}

} // namespace
} // namespace hostdxe

// SPDX-License-Identifier: MIT
//
// The platform's EFI_RNG_PROTOCOL as loaders call it: the algorithms it
// lists, fresh numbers under the default and the raw algorithm, and the
// refusals the protocol defines.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/core/Platform.h"
#include "host/devices/platform/rng/RandomNumberGenerator.h"

namespace {

using hostdxe::platform::RandomNumberGenerator;

constexpr EFI_GUID RngGuid = EFI_RNG_PROTOCOL_GUID;

class RandomNumberGeneratorTest : public ::testing::Test {
protected:
  EFI_RNG_PROTOCOL *Located() {
    VOID *Interface = nullptr;
    EXPECT_EQ(
        Host.BootServices()->LocateProtocol(const_cast<EFI_GUID *>(&RngGuid), nullptr, &Interface),
        EFI_SUCCESS);
    return static_cast<EFI_RNG_PROTOCOL *>(Interface);
  }
  hostdxe::Platform Host;
  RandomNumberGenerator Generator{Host.BootServices()};
};

TEST_F(RandomNumberGeneratorTest, ListsTheDrbgFirstAndTheRawAlgorithm) {
  EFI_RNG_PROTOCOL *Rng = Located();
  ASSERT_NE(Rng, nullptr);
  UINTN Size = 0;
  ASSERT_EQ(Rng->GetInfo(Rng, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  ASSERT_EQ(Size, 2 * sizeof(EFI_RNG_ALGORITHM));
  EFI_RNG_ALGORITHM List[2];
  ASSERT_EQ(Rng->GetInfo(Rng, &Size, List), EFI_SUCCESS);
  const EFI_GUID Drbg = EFI_RNG_ALGORITHM_SP800_90_CTR_256_GUID;
  const EFI_GUID Raw = EFI_RNG_ALGORITHM_RAW;
  EXPECT_EQ(std::memcmp(&List[0], &Drbg, sizeof(Drbg)), 0);
  EXPECT_EQ(std::memcmp(&List[1], &Raw, sizeof(Raw)), 0);
}

TEST_F(RandomNumberGeneratorTest, GivesFreshNumbersAndRefusesWhatTheProtocolRefuses) {
  EFI_RNG_PROTOCOL *Rng = Located();
  ASSERT_NE(Rng, nullptr);
  EFI_GUID Raw = EFI_RNG_ALGORITHM_RAW;
  std::vector<UINT8> First(64), Second(64);
  ASSERT_EQ(Rng->GetRNG(Rng, nullptr, First.size(), First.data()), EFI_SUCCESS);
  ASSERT_EQ(Rng->GetRNG(Rng, &Raw, Second.size(), Second.data()), EFI_SUCCESS);
  EXPECT_NE(First, Second);
  EXPECT_NE(First, std::vector<UINT8>(64, 0));

  EFI_GUID Unknown = EFI_RNG_PROTOCOL_GUID;
  UINT8 Byte = 0;
  EXPECT_EQ(Rng->GetRNG(Rng, &Unknown, 1, &Byte), EFI_UNSUPPORTED);
  EXPECT_EQ(Rng->GetRNG(Rng, nullptr, 0, &Byte), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rng->GetRNG(Rng, nullptr, 1, nullptr), EFI_INVALID_PARAMETER);
}

} // namespace

// SPDX-License-Identifier: MIT
//
// Messages reach the handler of their header GUID, within their length.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/core/Platform.h"
#include "host/devices/platform/smm/SmmCommunication.h"

namespace {

using hostdxe::platform::SmmCommunication;

// Builds raw communication buffers and sends them through the SMM communication protocol, which
// picks a handler by the GUID at the front. The handler gets a view of the caller's own buffer,
// cut to the message length, so its writes are visible to the sender. The rejected cases then
// confirm that the handler was not run.
constexpr EFI_GUID Handled =
    EFI_GUID_VALUE(0x1E2ED096, 0x30E2, 0x4254, 0xBD, 0x89, 0x86, 0x3B, 0xBE, 0xF8, 0x23, 0x25);
constexpr EFI_GUID Unhandled =
    EFI_GUID_VALUE(0x00000001, 0x0002, 0x0003, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B);

std::vector<std::uint8_t> Message(const EFI_GUID &Guid, UINTN Length, std::size_t Capacity) {
  std::vector<std::uint8_t> Buffer(Capacity, 0);
  std::memcpy(Buffer.data(), &Guid, sizeof(Guid));
  // The length follows the 16-byte GUID and takes 8 bytes, so data starts at offset 24. Length is
  // written as given and need not fit Capacity, which lets callers build bad messages.
  std::memcpy(Buffer.data() + 16, &Length, sizeof(Length));
  return Buffer;
}

TEST(SmmCommunication, MessagesGoToTheirHandlerWithinTheirLength) {
  hostdxe::Platform Host;
  SmmCommunication Smm(Host.BootServices());
  std::size_t SeenLength = 0;
  Smm.Register(Handled, [&SeenLength](std::span<std::uint8_t> Data) {
    SeenLength = Data.size();
    Data[0] = 0x5A;
    return EFI_SUCCESS;
  });
  EFI_SMM_COMMUNICATION_PROTOCOL *Protocol = Smm.Protocol();

  // There is room for 16 data bytes but the message claims 8, so the handler must see 8.
  auto Buffer = Message(Handled, 8, 24 + 16);
  UINTN Size = Buffer.size();
  ASSERT_EQ(Protocol->Communicate(Protocol, Buffer.data(), &Size), EFI_SUCCESS);
  EXPECT_EQ(SeenLength, 8u);
  EXPECT_EQ(Buffer[24], 0x5A);
  // The size comes back as header plus message, 32, instead of the 40 passed in.
  EXPECT_EQ(Size, 24u + 8u);

  struct Case {
    const char *What;
    EFI_GUID Guid;
    UINTN Length;
    UINTN Size;
    EFI_STATUS Expected;
  };
  // With 40 bytes given, a length of 17 needs 24 + 17 = 41. The largest length would wrap 24 +
  // length round to 23, which a plain sum check would accept.
  const Case Cases[] = {
      {"no handler for the GUID", Unhandled, 8, 40, EFI_NOT_FOUND},
      {"a length past the buffer", Handled, 17, 40, EFI_BAD_BUFFER_SIZE},
      {"a buffer smaller than the header", Handled, 0, 20, EFI_BAD_BUFFER_SIZE},
      {"a length that wraps the sum", Handled, ~static_cast<UINTN>(0), 40, EFI_BAD_BUFFER_SIZE},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.What);
    SeenLength = 0;
    // The storage is 40 bytes in every row, even where the size passed on is 20.
    auto Bytes = Message(Each.Guid, Each.Length, 40);
    UINTN GivenSize = Each.Size;
    EXPECT_EQ(Protocol->Communicate(Protocol, Bytes.data(), &GivenSize), Each.Expected);
    EXPECT_EQ(SeenLength, 0u);
  }
}

} // namespace

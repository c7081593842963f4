// SPDX-License-Identifier: MIT
#include "host/core/Crc32.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace hostdxe {

namespace {

// Computes a table header's checksum on a private copy, so that validating never writes to the
// table and refreshing stores only the result.
std::uint32_t HeaderCrc(const EFI_TABLE_HEADER *Header, std::size_t MaxTableBytes) {
  std::size_t Size = std::min<std::size_t>(Header->HeaderSize, MaxTableBytes);
  // A HeaderSize of 0 still yields a copy that holds the CRC32 field zeroed below.
  Size = std::max(Size, sizeof(EFI_TABLE_HEADER));
  std::vector<std::uint8_t> Copy(Size);
  std::memcpy(Copy.data(), Header, Size);
  std::memset(Copy.data() + OFFSET_OF(EFI_TABLE_HEADER, CRC32), 0, sizeof(UINT32));
  return Crc32(Copy);
}

} // namespace

void RefreshTableCrc(EFI_TABLE_HEADER *Header, std::size_t MaxTableBytes) {
  Header->CRC32 = HeaderCrc(Header, MaxTableBytes);
}

bool TableCrcValid(const EFI_TABLE_HEADER *Header, std::size_t MaxTableBytes) {
  return Header->CRC32 == HeaderCrc(Header, MaxTableBytes);
}

} // namespace hostdxe

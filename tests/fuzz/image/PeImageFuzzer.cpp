// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the PE/TE header reader and lays out whatever it
// accepts, so that every offset the headers name is exercised.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/image/PeImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  const std::span<const std::uint8_t> File(Data, Size);
  const hostdxe::PeParseResult Parsed = hostdxe::ParsePeHeaders(File);
  // The loader refuses images above this size before it allocates; the
  // fuzzer does the same so it explores headers, not the allocator.
  if (Parsed && Parsed.Image.SizeOfImage <= (16u << 20)) {
    std::vector<std::uint8_t> Memory(Parsed.Image.SizeOfImage);
    hostdxe::LayOutPeImage(Parsed.Image, File, Memory);
  }
  hostdxe::ParsePeImage(File);
  return 0;
}

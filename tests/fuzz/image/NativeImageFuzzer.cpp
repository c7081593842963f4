// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the native image loader's checks, and maps and
// relocates whatever they accept (nothing is ever executed), so that every
// section, relocation block and entry the headers name is exercised.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/image/NativeImage.h"
#include "host/image/PeImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  const std::span<const std::uint8_t> File(Data, Size);
  const hostdxe::PeParseResult Parsed = hostdxe::ParsePeImage(File);
  if (!Parsed) {
    return 0;
  }
  hostdxe::NativeImageCheck Check;
  std::unique_ptr<hostdxe::NativeImage> Image =
      hostdxe::NativeImage::Load(Parsed.Image, File, Check);
  if ((Image != nullptr) != static_cast<bool>(Check)) {
    __builtin_trap(); // a mapped image is always one the checks accepted
  }
  return 0;
}

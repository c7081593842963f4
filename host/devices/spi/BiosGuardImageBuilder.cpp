// SPDX-License-Identifier: MIT
#include "host/devices/spi/BiosGuardImageBuilder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "host/devices/spi/BiosGuardService.h"
#include "host/devices/storage/Bytes.h"

namespace hostdxe::spi {

namespace {

// Builds flash update images in memory: a text header naming the entries, followed by the binary
// packages. BuildBiosRegionUpdate checks a region, cuts it into pieces and describes them as a
// spec; BuildBiosGuardImage writes the header for such a spec and appends each package, which
// BuildBiosGuardPackage lays out and certifies. The two lower builders take their specs as given,
// so a caller can also describe images that do not hold together; the range checks are made only
// for region updates.
constexpr std::size_t FlashBlock = 0x1000;
// Every package of a region update belongs to the one entry, whose count is
// one byte in the firmware's entry table.
constexpr std::size_t MaximumRegionPackages = 100;

} // namespace

// A package is a 48-byte header, the script at 16 bytes a command, the data and the certificate,
// without padding. Three commands record a script size of 48 at 0x1C, and the data then start at
// offset 96.
std::vector<std::uint8_t> BuildBiosGuardPackage(const BiosGuardPackageSpec &Spec) {
  std::vector<std::uint8_t> Body(48, 0);
  std::vector<std::uint8_t> Script(Spec.Script.size() * 16, 0);
  for (std::size_t Index = 0; Index < Spec.Script.size(); Index++) {
    const BiosGuardCommand &Command = Spec.Script[Index];
    storage::Put32(Script, Index * 16, Command.Command);
    storage::Put32(Script, Index * 16 + 4, Command.FlashAddress);
    storage::Put32(Script, Index * 16 + 8, Command.DataOffset);
    storage::Put32(Script, Index * 16 + 12, Command.Length);
  }
  storage::Put32(Body, 0x1C, static_cast<std::uint32_t>(Script.size()));
  storage::Put32(Body, 0x20, static_cast<std::uint32_t>(Spec.Data.size()));
  Body.insert(Body.end(), Script.begin(), Script.end());
  Body.insert(Body.end(), Spec.Data.begin(), Spec.Data.end());
  // The certificate is computed over the header, script and data, so both sizes must be in place
  // before this call.
  std::vector<std::uint8_t> Certificate = BiosGuardCertificate(Body);
  if (Spec.BadCertificate) {
    // Flipping one byte after the computation leaves the package's layout intact while its
    // certificate no longer matches.
    Certificate[20] ^= 0xFF;
  }
  Body.insert(Body.end(), Certificate.begin(), Certificate.end());
  return Body;
}

std::vector<std::uint8_t> BuildBiosGuardImage(const BiosGuardImageSpec &Spec) {
  // The first 16 bytes are binary: the header size goes into bytes 0 to 3 at the end, and the tag
  // fills bytes 8 to 15.
  std::string Text(16, '\0');
  std::memcpy(Text.data() + 8, "_QORPFAT", 8);
  Text.push_back(Spec.Kind);
  if (Spec.ConfigurationHex) {
    Text += "QOR_BIOS_GUARD_FLASH_CONFIGURATIONSII" + *Spec.ConfigurationHex;
  }
  Text += "\r\n0001";
  for (const BiosGuardEntrySpec &Entry : Spec.Entries) {
    Text += std::string(1, Entry.Type) + " " + Entry.Name + " " + std::to_string(Entry.Count) +
            " 0 rest of the line\r\n";
  }
  std::vector<std::uint8_t> Image(Text.begin(), Text.end());
  // The size can be filled in only now that the text is complete, and before the packages follow,
  // since it covers the header alone. A spec may state a different one.
  storage::Put32(Image, 0, Spec.HeaderSize.value_or(static_cast<std::uint32_t>(Image.size())));
  for (const BiosGuardPackageSpec &Package : Spec.Packages) {
    std::vector<std::uint8_t> Bytes = BuildBiosGuardPackage(Package);
    Image.insert(Image.end(), Bytes.begin(), Bytes.end());
  }
  return Image;
}

std::vector<std::uint8_t> BuildBiosRegionUpdate(std::span<const std::uint8_t> Region,
                                                std::uint32_t FlashAddress) {
  if (Region.empty() || Region.size() % FlashBlock != 0) {
    throw std::invalid_argument("the region's size (" + std::to_string(Region.size()) +
                                " bytes) is not a positive multiple of 4096");
  }
  // The 64-bit constant keeps the subtraction from wrapping. A region may end exactly at 4 GiB: at
  // 0xFFFFF000 one block of 4096 bytes still fits.
  if (FlashAddress % FlashBlock != 0 || Region.size() > 0x100000000ull - FlashAddress) {
    throw std::invalid_argument("the flash address must be a multiple of 4096 from which the "
                                "region stays below 4 GiB");
  }
  // Rounds up, so a region of two and a half packages' data counts as three, the same number the
  // loop below produces.
  const std::size_t Count = (Region.size() + BiosRegionPackageData - 1) / BiosRegionPackageData;
  if (Count > MaximumRegionPackages) {
    throw std::invalid_argument("the region needs " + std::to_string(Count) +
                                " packages, more than the " +
                                std::to_string(MaximumRegionPackages) + " an update may have");
  }
  BiosGuardImageSpec Spec;
  // One pair: entry 0 runs first.
  Spec.ConfigurationHex = "0000";
  Spec.Entries = {{'1', "BIOS", static_cast<unsigned>(Count)}};
  for (std::size_t Offset = 0; Offset < Region.size(); Offset += BiosRegionPackageData) {
    // The last package carries whatever remains and may be shorter than the others.
    const std::size_t Size = std::min(BiosRegionPackageData, Region.size() - Offset);
    const auto Address = static_cast<std::uint32_t>(FlashAddress + Offset);
    const auto Length = static_cast<std::uint32_t>(Size);
    // The data offset is 0 in both commands because each package brings its own piece; only the
    // flash address advances with Offset.
    Spec.Packages.push_back(
        {{{1, Address, 0, Length}, {2, Address, 0, Length}, {0}},
         std::vector<std::uint8_t>(Region.begin() + static_cast<std::ptrdiff_t>(Offset),
                                   Region.begin() + static_cast<std::ptrdiff_t>(Offset + Size))});
  }
  return BuildBiosGuardImage(Spec);
}

} // namespace hostdxe::spi

// SPDX-License-Identifier: MIT
//
// BIOS Guard update images for tests: the text header (signature, update
// kind, configuration, entry lines) and packages in the host BIOS Guard
// service's script format, each with the certificate the service accepts.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/devices/spi/BiosGuardService.h"

namespace hostdxe::testing {

struct BiosGuardCommand {
  std::uint32_t Command; // 1 erase, 2 program, 0 end
  std::uint32_t FlashAddress = 0;
  std::uint32_t DataOffset = 0;
  std::uint32_t Length = 0;
};

struct BiosGuardPackageSpec {
  std::vector<BiosGuardCommand> Script;
  std::vector<std::uint8_t> Data;
  bool BadCertificate = false;
};

struct BiosGuardEntrySpec {
  char Type = '1';
  std::string Name;
  unsigned Count = 1;
};

struct BiosGuardImageSpec {
  char Kind = 'b';
  // The configuration text's hexadecimal digits; nullopt leaves the fixed
  // configuration text out (the record cannot be read).
  std::optional<std::string> ConfigurationHex = std::string();
  std::vector<BiosGuardEntrySpec> Entries;
  std::vector<BiosGuardPackageSpec> Packages;
  // Replaces the header size the builder computes.
  std::optional<std::uint32_t> HeaderSize;
};

inline void PutLe32(std::vector<std::uint8_t> &Out, std::size_t Offset, std::uint32_t Value) {
  for (unsigned Byte = 0; Byte < 4; Byte++) {
    Out[Offset + Byte] = static_cast<std::uint8_t>(Value >> (8 * Byte));
  }
}

inline std::vector<std::uint8_t> BuildBiosGuardPackage(const BiosGuardPackageSpec &Spec) {
  std::vector<std::uint8_t> Body(48, 0);
  std::vector<std::uint8_t> Script(Spec.Script.size() * 16, 0);
  for (std::size_t Index = 0; Index < Spec.Script.size(); Index++) {
    const BiosGuardCommand &Command = Spec.Script[Index];
    PutLe32(Script, Index * 16, Command.Command);
    PutLe32(Script, Index * 16 + 4, Command.FlashAddress);
    PutLe32(Script, Index * 16 + 8, Command.DataOffset);
    PutLe32(Script, Index * 16 + 12, Command.Length);
  }
  PutLe32(Body, 0x1C, static_cast<std::uint32_t>(Script.size()));
  PutLe32(Body, 0x20, static_cast<std::uint32_t>(Spec.Data.size()));
  Body.insert(Body.end(), Script.begin(), Script.end());
  Body.insert(Body.end(), Spec.Data.begin(), Spec.Data.end());
  std::vector<std::uint8_t> Certificate = spi::BiosGuardCertificate(Body);
  if (Spec.BadCertificate) {
    Certificate[20] ^= 0xFF;
  }
  Body.insert(Body.end(), Certificate.begin(), Certificate.end());
  return Body;
}

inline std::vector<std::uint8_t> BuildBiosGuardImage(const BiosGuardImageSpec &Spec) {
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
  PutLe32(Image, 0, Spec.HeaderSize.value_or(static_cast<std::uint32_t>(Image.size())));
  for (const BiosGuardPackageSpec &Package : Spec.Packages) {
    std::vector<std::uint8_t> Bytes = BuildBiosGuardPackage(Package);
    Image.insert(Image.end(), Bytes.begin(), Bytes.end());
  }
  return Image;
}

} // namespace hostdxe::testing

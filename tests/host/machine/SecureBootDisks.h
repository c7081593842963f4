// SPDX-License-Identifier: MIT
//
// What the Secure Boot machine tests boot: an OS loader signed with sbsign
// under the test PKI's code-signing key, and EFI system disks holding one
// loader each.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/devices/storage/BlockDevice.h"
#include "host/devices/storage/DiskImageBuilder.h"
#include "host/image/HostImageRegistry.h"
#include "host/machine/DefaultMachine.h"
#include "tests/imageverify/support/TestPki.h"

namespace hostdxe::machine {

// The whole file in one read (a flash image is 16 MiB); empty when it
// cannot be read.
inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path &File) {
  std::ifstream In(File, std::ios::binary | std::ios::ate);
  std::vector<std::uint8_t> Contents(In ? static_cast<std::size_t>(In.tellg()) : 0);
  In.seekg(0);
  In.read(reinterpret_cast<char *>(Contents.data()), static_cast<std::streamsize>(Contents.size()));
  return Contents;
}

inline void WriteBytes(const std::filesystem::path &File, const std::vector<std::uint8_t> &Bytes) {
  std::ofstream(File, std::ios::binary)
      .write(reinterpret_cast<const char *>(Bytes.data()),
             static_cast<std::streamsize>(Bytes.size()));
}

// An OS loader named Name, signed in Work (which is removed afterwards).
inline std::vector<std::uint8_t> SignedLoader(const std::filesystem::path &Work,
                                              const std::string &Name = "signed installer") {
  const hostdxe::testing::TestPki &Kit = hostdxe::testing::TestPki::Get();
  std::filesystem::create_directories(Work);
  WriteBytes(Work / "loader.efi", BuildOsLoaderImage(Name));
  std::string Command = "sbsign --key " + (Kit.Dir / "ImageSigner.key").string() + " --cert " +
                        (Kit.Dir / "ImageSigner.pem").string() + " --output " +
                        (Work / "loader.signed.efi").string() + " " +
                        (Work / "loader.efi").string() + " > /dev/null 2>&1";
  EXPECT_EQ(std::system(Command.c_str()), 0) << Command;
  std::vector<std::uint8_t> Signed = ReadBytes(Work / "loader.signed.efi");
  std::filesystem::remove_all(Work);
  return Signed;
}

// A GPT disk whose EFI system partition holds Loader at Path; a small one
// (8 MiB) when it goes through a file.
inline std::vector<std::uint8_t> SystemDiskImage(const std::string &Path,
                                                 std::vector<std::uint8_t> Loader,
                                                 const char *DiskGuid, const char *EspGuid,
                                                 bool Small = false) {
  storage::EfiSystemDiskSpec Disk;
  if (Small) {
    Disk.DiskSizeInBytes = 8 * 1024 * 1024;
    Disk.EspSizeInBytes = 6 * 1024 * 1024;
  }
  Disk.DiskGuid = storage::GuidFromText(DiskGuid);
  Disk.EspGuid = storage::GuidFromText(EspGuid);
  Disk.Files = {{Path, std::move(Loader)}};
  return storage::DeviceBytes(*storage::BuildEfiSystemDisk(Disk));
}

inline std::shared_ptr<storage::BlockDevice> SystemDisk(const std::string &Path,
                                                        std::vector<std::uint8_t> Loader,
                                                        const char *DiskGuid, const char *EspGuid) {
  return std::make_shared<storage::MemoryBlockDevice>(
      SystemDiskImage(Path, std::move(Loader), DiskGuid, EspGuid));
}

} // namespace hostdxe::machine

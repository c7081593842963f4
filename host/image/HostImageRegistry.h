// SPDX-License-Identifier: MIT
//
// The registry of host-backed images. A host-backed image is a valid PE file
// that carries a GUID in its ".hostent" section; host code registers an entry
// point under that GUID (a driver module's _ModuleEntryPoint, a test driver,
// a test application), and StartImage runs it. Every other image that is
// started is an operating-system loader taking control: the image services
// record the hand-off and end the boot, unless the registry holds a return
// status for that loader (by device path or by the SHA-256 of its bytes), so
// that a test can see the boot manager fall through to the next option. A PE
// driver image the registry allows to run natively is mapped and entered as a
// DXE core would (host/image/NativeImage.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "host/image/PeImage.h"
#include "uefi/Uefi.h"

namespace hostdxe {

// The section that names a host-backed image: a 4-byte magic, a 4-byte
// version, then the entry GUID.
inline constexpr const char *HostEntrySectionName = ".hostent";
inline constexpr std::uint32_t HostEntryMagic = 0x45584448; // "HDXE"
inline constexpr std::uint32_t HostEntryVersion = 1;

using HostImageEntry = std::function<EFI_STATUS(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *System)>;
using EfiImageEntryPoint = EFI_STATUS(EFIAPI *)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *System);

// Builds a host-backed PE32+ image for EntryGuid with the given subsystem
// (10 application, 11 boot-service driver, 12 runtime driver). Extra bytes
// are stored in a ".data" section, so that images of one GUID can differ.
std::vector<std::uint8_t> BuildHostBackedImage(const EFI_GUID &EntryGuid, std::uint16_t Subsystem,
                                               std::span<const std::uint8_t> Extra = {});

// The entry GUID a parsed image carries, if it is host-backed.
std::optional<EFI_GUID> HostEntryGuidOf(const PeImageInfo &Image,
                                        std::span<const std::uint8_t> File);

// SHA-256 of the image bytes as 64 lower-case hexadecimal digits.
std::string ImageSha256(std::span<const std::uint8_t> File);

class HostImageRegistry {
public:
  // Registers (or replaces) the entry of a GUID.
  void Register(const EFI_GUID &EntryGuid, HostImageEntry Entry);
  void Register(const EFI_GUID &EntryGuid, EfiImageEntryPoint Entry);
  // The entry for a GUID; nullptr when none is registered.
  const HostImageEntry *Find(const EFI_GUID &EntryGuid) const;

  // OS loaders that return instead of taking control: by the bytes of the
  // device path they were loaded from, or by the SHA-256 of their file.
  void SetLoaderReturnForPath(std::span<const std::uint8_t> DevicePath, EFI_STATUS Status);
  void SetLoaderReturnForHash(std::string Sha256Hex, EFI_STATUS Status);
  // The configured return status, by path first, then by hash.
  std::optional<EFI_STATUS> LoaderReturn(std::span<const std::uint8_t> DevicePath,
                                         const std::string &Sha256Hex) const;

  // Images the host runs natively (the PE driver images it was given to
  // dispatch), by the SHA-256 of their file. Without RunLoaders nothing
  // else is ever executed.
  // Name is how faults of the image name it ("BootSelect.efi").
  void AllowNative(std::string Sha256Hex, std::string Name = {});
  bool RunsNatively(const std::string &Sha256Hex) const;
  // The name an allowed image was given; empty when none.
  std::string NativeName(const std::string &Sha256Hex) const;
  // With loaders run (hostdxe boot --run-loaders), every image that is not
  // host-backed runs natively: the OS loader an option starts and whatever
  // it starts in turn. Only a child-process boot may run them.
  void SetRunLoaders(bool Run) { Loaders = Run; }
  bool RunsLoaders() const { return Loaders; }

private:
  struct GuidLess {
    bool operator()(const EFI_GUID &A, const EFI_GUID &B) const;
  };
  std::map<EFI_GUID, HostImageEntry, GuidLess> Entries;
  std::map<std::vector<std::uint8_t>, EFI_STATUS> ReturnByPath;
  std::map<std::string, EFI_STATUS> ReturnByHash;
  std::map<std::string, std::string> NativeByHash; // SHA-256 -> name
  bool Loaders = false;
};

} // namespace hostdxe

// SPDX-License-Identifier: MIT
//
// The machine of the BIOS update tests: the default machine whose SSD's
// loader is a host-backed application (the updater), with its SPI flash in
// a file that holds an old BIOS, BIOS Guard available and enabled on the
// processor, and firmware management instances of the BIOS Guard type.
#pragma once

#include <filesystem>
#include <vector>

#include "host/devices/spi/FlashImage.h"
#include "host/devices/storage/DiskImageBuilder.h"
#include "host/image/HostImageRegistry.h"
#include "host/image/PeImage.h"
#include "host/machine/DefaultMachine.h"
#include "uefi/Protocol/Platform/FirmwareUpdate.h"

namespace hostdxe::machine {

inline constexpr std::uint32_t BiosGuardRegionBase = 0x800000; // of the 16 MiB default layout

// A 16 MiB flash image of the default layout with an old BIOS (OldBiosSize
// bytes of a pattern) at the start of the BIOS region, so that any erase or
// program there shows.
inline std::vector<std::uint8_t> FlashWithOldBios(std::size_t OldBiosSize) {
  std::vector<std::uint8_t> Image = spi::BuildDefaultFlashImage(16u << 20);
  for (std::size_t Index = 0; Index < OldBiosSize; Index++) {
    Image[BiosGuardRegionBase + Index] = static_cast<std::uint8_t>(Index * 5 + 1 + Index / 4093);
  }
  return Image;
}

// A new BIOS region's contents (or any payload): bytes that differ from
// the old BIOS's almost everywhere, and from one Seed to the next.
inline std::vector<std::uint8_t> BiosPattern(std::size_t Size, unsigned Seed) {
  std::vector<std::uint8_t> Out(Size);
  for (std::size_t Index = 0; Index < Size; Index++) {
    Out[Index] = static_cast<std::uint8_t>(Index * 7 + Seed + Index / 4093);
  }
  return Out;
}

// Gives Machine its SPI flash in FlashFile, BIOS Guard available and enabled
// on the processor, and Instances firmware management instances of the BIOS
// Guard type.
inline void AddBiosGuardFlash(MachineDescription &Machine, const std::filesystem::path &FlashFile,
                              unsigned Instances = 1) {
  constexpr EFI_GUID BiosGuardType = BIOS_GUARD_IMAGE_TYPE_GUID;
  spi::SpiFlashDescription Flash;
  Flash.ImageFile = FlashFile;
  Flash.BiosGuard = true;
  Machine.SpiFlash = Flash;
  // MSR 0xCE bit 35: BIOS Guard available; MSR 0x110 bit 1: enabled.
  Machine.Msrs = {{0xCE, 1ull << 35}, {0x110, 1ull << 1}};
  Machine.FirmwareImages.assign(Instances, {BiosGuardType});
}

inline MachineDescription BiosGuardMachine(const EFI_GUID &Updater,
                                           const std::filesystem::path &FlashFile,
                                           unsigned Instances = 1) {
  MachineDescription Machine = DefaultMachine();
  storage::EfiSystemDiskSpec Disk;
  Disk.Files = {
      {"EFI\\debian\\shimx64.efi", BuildHostBackedImage(Updater, PeSubsystemEfiApplication)}};
  Machine.StorageControllers[0].Drives[0].Disk = storage::BuildEfiSystemDisk(Disk);
  AddBiosGuardFlash(Machine, FlashFile, Instances);
  return Machine;
}

} // namespace hostdxe::machine

// SPDX-License-Identifier: MIT
//
// The platform's BIOS Guard service (protocol 07B7913F-041E-4EEC-93EF-
// BDDA0DD2D1EC): its area record names an execution area, a certificate
// area 160 KiB below the area's end, and a trigger port. A byte written to
// the port runs the package in the execution area against the flash chip.
//
// The package format is this host's own (docs/bios-guard.md): a 48-byte
// header (script size at 1Ch, data size at 20h), a script of 16-byte
// commands { UINT32 Command, FlashAddress, DataOffset, Length } ended by
// command 0 (1 = erase Length bytes in 4 KiB blocks, 2 = program Length
// bytes of the data from DataOffset), then the data. The certificate
// starts with "BGCERT01" and the SHA-256 of header, script and data; a
// package whose certificate does not match is not run. The verdict (0 = done,
// 1 = bad certificate, 2 = bad script, 3 = a flash write failed) is written
// to the first UINT32 of both areas.
#pragma once

#include <cstdint>
#include <vector>

#include "host/core/HardwareBus.h"
#include "host/devices/spi/FlashChip.h"
#include "uefi/BootServices.h"
#include "uefi/Protocol/Platform/FirmwareUpdate.h"

namespace hostdxe::spi {

enum class BiosGuardVerdict : std::uint32_t {
  Done = 0,
  BadCertificate = 1,
  BadScript = 2,
  FlashWriteFailed = 3,
};

class BiosGuardService {
public:
  static constexpr std::uint16_t TriggerPort = 0x0C70;
  static constexpr std::uint8_t AreaSizeMiB = 4;

  // Installs the protocol and claims the trigger port; throws
  // std::runtime_error when the install fails.
  BiosGuardService(EFI_BOOT_SERVICES *BootServices, HardwareBus &Bus, FlashChip &Chip);
  ~BiosGuardService();
  BiosGuardService(const BiosGuardService &) = delete;
  BiosGuardService &operator=(const BiosGuardService &) = delete;

  unsigned PackagesRun() const { return Runs; }
  BiosGuardVerdict LastVerdict() const { return Last; }

private:
  BiosGuardVerdict Execute();
  void Trigger();

  EFI_BOOT_SERVICES *Bs;
  HardwareBus &Machine;
  FlashChip &Flash;
  std::vector<std::uint8_t> Area;
  BIOS_GUARD_AREA Record{};
  BIOS_GUARD_SERVICE_PROTOCOL Protocol{};
  EFI_HANDLE Handle = nullptr;
  unsigned Runs = 0;
  BiosGuardVerdict Last = BiosGuardVerdict::Done;
};

// The certificate the service accepts for a package body (header, script
// and data): 524 bytes.
std::vector<std::uint8_t> BiosGuardCertificate(const std::vector<std::uint8_t> &Body);

} // namespace hostdxe::spi

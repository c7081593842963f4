// SPDX-License-Identifier: MIT
//
// A simulated machine as value types: firmware settings, the variables the
// platform provides, the PCI topology and what hangs below it. The TOML
// machine file and the built-in default machine both produce one; the
// machine builder turns it into the devices of each boot.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/core/Platform.h"
#include "host/devices/console/ConsoleDescription.h"
#include "host/devices/fv/FirmwareVolume.h"
#include "host/devices/isa/IsaBridgeDriver.h"
#include "host/devices/legacy/LegacyBiosDescription.h"
#include "host/devices/net/NicDescription.h"
#include "host/devices/pci/PciDescription.h"
#include "host/devices/platform/fastboot/FastBootDescription.h"
#include "host/devices/platform/fmp/FirmwareManagementInstance.h"
#include "host/devices/platform/graphics/GraphicsPlatform.h"
#include "host/devices/platform/keys/SecureBootKeys.h"
#include "host/devices/platform/smbios/SmbiosTable.h"
#include "host/devices/platform/trusted/TrustedDevicePlatform.h"
#include "host/devices/spi/SpiFlash.h"
#include "host/devices/storage/StorageControllers.h"
#include "uefi/Uefi.h"

namespace hostdxe::machine {

struct VariableSetting {
  std::u16string Name;
  EFI_GUID Guid{};
  UINT32 Attributes =
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  std::vector<std::uint8_t> Data;
};

// An image that, when started, returns Status instead of taking control (to
// test the fall-through to the next boot option), keyed by its SHA-256.
struct LoaderReturn {
  std::string Sha256;
  EFI_STATUS Status = EFI_SUCCESS;
};

struct MachineDescription {
  std::string Name = "machine";
  PlatformOptions Firmware;
  // Loaders on its disks run natively (hostdxe boot --run-loaders).
  bool RunLoaders = false;
  std::map<UINTN, bool> PcdBooleans;
  std::map<UINTN, std::uint8_t> Pcd8;
  // Model-specific registers the processor reports (BIOS Guard: 0xCE, 0x110).
  std::map<std::uint32_t, std::uint64_t> Msrs;
  // Written into the store only when it holds no variable yet (a new NVRAM).
  std::vector<VariableSetting> InitialVariables;
  // Written at the start of a boot when missing, as the platform's set-up
  // module creates its defaults (Setup).
  std::vector<VariableSetting> DefaultVariables;
  // Set at the start of every boot, as the platform's variable driver does
  // (SecureBoot, SetupMode, AuditMode are volatile and recomputed each boot).
  std::vector<VariableSetting> BootVariables;
  std::vector<PciRootBridgeDescription> RootBridges;
  std::vector<storage::StorageControllerDescription> StorageControllers;
  std::vector<LoaderReturn> LoaderReturns;
  // Display controllers not listed here get the video driver's defaults.
  std::vector<console::DisplayDescription> Displays;
  std::vector<console::KeyboardDescription> Keyboards;
  // Network controllers not listed here get a NIC without a boot server.
  std::vector<net::NicDescription> Nics;
  // The platform's firmware volumes besides the one that holds the drivers.
  std::vector<fv::FirmwareVolumeDescription> Volumes;
  // A compatibility BIOS, when the machine has one.
  std::optional<legacy::LegacyBiosDescription> LegacyBios;
  // The platform's image measurement service, and a TCG protocol (present
  // when the machine has a TPM).
  bool ImageMeasurement = false;
  bool Tcg = false;
  // SMBIOS with its type 0 (BIOS information) record, when the machine has it.
  std::optional<platform::SmbiosBiosInformation> Smbios;
  // Firmware management instances, one per updatable image.
  std::vector<platform::FirmwareImageDescription> FirmwareImages;
  // SMM communication; scenarios register their handlers per header GUID.
  bool SmmCommunication = false;
  // The platform's fast-boot modules, when the machine has fast boot.
  std::optional<platform::FastBootDescription> FastBoot;
  // The boot mode of boot 1, 2, ... of a run (later boots take
  // Firmware.BootMode), and whether the earlier phase left a capsule.
  std::vector<EFI_BOOT_MODE> BootModes;
  bool CapsuleHob = false;
  // Capsules handed to the first boot of a run, as an UpdateCapsule and a
  // reset before it would: that boot comes up in the flash-update boot mode
  // with a capsule HOB for each, and the platform's capsule processing
  // takes them (host/devices/platform/capsule).
  std::vector<std::vector<std::uint8_t>> Capsules;
  // The platform control service and the platform boot notification.
  bool PlatformControl = false;
  bool BootNotification = false;
  // The SPI flash behind the PCH SPI controller, when the machine models it.
  std::optional<spi::SpiFlashDescription> SpiFlash;
  // The graphics platform and initialisation services with their HOBs.
  std::optional<platform::GraphicsPlatformDescription> Graphics;
  // The trusted-device modules.
  std::optional<platform::TrustedDeviceDescription> TrustedDevices;
  // The default Secure Boot key set, which the platform's key provisioning
  // enrolls when the Secure Boot set-up asks for it, and whether the
  // key-management service (which restores it on a set-up request) is there.
  platform::SecureBootKeySet DefaultKeys;
  bool KeyManagement = false;
  // The power-on value of the reset guard register (I/O port 0x1854).
  std::uint32_t ResetGuardRegister = 0;
  // ISA bridges; each is also a PCI device of class 06h/01h in RootBridges.
  std::vector<isa::IsaBridgeDescription> IsaBridges;
};

} // namespace hostdxe::machine

// SPDX-License-Identifier: MIT
//
// One boot of a described machine: a fresh platform with the image loader,
// the driver model, the PCI root bridges and bus driver, the disk
// controllers, USB, partitions and FAT file systems. Every device is a
// driver-binding driver, so what exists depends on what the boot flow
// connects.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "host/core/BootEndWatch.h"
#include "host/devices/console/ConsoleSplitter.h"
#include "host/devices/console/Keyboard.h"
#include "host/devices/console/VideoDriver.h"
#include "host/devices/isa/IsaBridgeDriver.h"
#include "host/devices/isa/RealTimeClock.h"
#include "host/devices/isa/SerialPort.h"
#include "host/devices/legacy/LegacyBios.h"
#include "host/devices/net/NicDriver.h"
#include "host/devices/pci/PciBusDriver.h"
#include "host/devices/pci/PciConfigWindow.h"
#include "host/devices/pci/PciRootBridge.h"
#include "host/devices/platform/capsule/CapsuleProcessing.h"
#include "host/devices/platform/control/PlatformServices.h"
#include "host/devices/platform/crypto/CryptoService.h"
#include "host/devices/platform/fastboot/FastBootPlatform.h"
#include "host/devices/platform/keys/KeyManagementService.h"
#include "host/devices/platform/measurement/ImageMeasurementService.h"
#include "host/devices/platform/rng/RandomNumberGenerator.h"
#include "host/devices/platform/smm/SmmCommunication.h"
#include "host/devices/spi/BiosGuardService.h"
#include "host/devices/spi/BiosGuardUpdateHandler.h"
#include "host/devices/spi/SpiFlash.h"
#include "host/devices/storage/AtaControllerDrivers.h"
#include "host/devices/storage/FatDriver.h"
#include "host/devices/storage/NvmeDriver.h"
#include "host/devices/storage/PartitionDriver.h"
#include "host/devices/storage/UsbMassStorageDriver.h"
#include "host/devices/usb/XhciDriver.h"
#include "host/image/DriverModel.h"
#include "host/image/HostImageRegistry.h"
#include "host/image/ImageServices.h"
#include "host/machine/MachineDescription.h"
#include "host/machine/StepHookRecorder.h"
#include "host/run/BootRunner.h"

namespace hostdxe::machine {

// What a run keeps of each boot besides its trace.
struct BootObservations {
  // When not empty: a PNG picture of the primary display as the boot ends,
  // written to FileOfBoot(Screenshot, boot) (host/run/BootFiles.h), and a
  // trace note "screenshot" with its file and size, or the problem.
  std::filesystem::path Screenshot;
};

class SimulatedMachine : public BootMachine {
public:
  SimulatedMachine(const MachineDescription &Description, BootContext &Context,
                   const BootObservations &Observe = {});
  ~SimulatedMachine() override;

  Platform &GetPlatform() override { return Host; }
  HostImageRegistry *ImageRegistry() override { return &Registry; }
  HostImageServices *Images() override { return &Loader; }
  // The machine's SMM communication, or nullptr when it has none.
  platform::SmmCommunication *Smm() { return SmmChannel.get(); }
  // The machine's SPI flash, or nullptr when it has none.
  spi::SpiFlash *Flash() { return SpiDevices.get(); }

private:
  void ApplyFirmwareSettings(const MachineDescription &Description, BootContext &Context);
  void BuildHobList(const MachineDescription &Description, BootContext &Context);
  void InstallDevices(const MachineDescription &Description, BootContext &Context);
  void InstallPlatformServices(const MachineDescription &Description, BootContext &Context);
  void TakeScreenshot(const std::filesystem::path &File, Trace &Events) const;

  // The capsules this boot finds, read before the platform is made, since
  // they decide its boot mode; the capsule HOBs point at Bytes.
  struct WaitingCapsules {
    std::vector<Capsule> Parsed;
    std::vector<std::vector<std::uint8_t>> Bytes;
  };
  static WaitingCapsules CapsulesOfBoot(const MachineDescription &Description,
                                        BootContext &Context);
  WaitingCapsules Waiting;
  Platform Host;
  HostImageRegistry Registry;
  HostImageServices Loader;
  HostDriverModel Drivers;
  storage::StorageControllers Controllers;
  storage::UsbMediaMap UsbMedia;
  std::vector<std::unique_ptr<PciRootBridge>> Bridges;
  std::unique_ptr<storage::AhciDriver> Ahci;
  std::unique_ptr<storage::RaidDriver> Raid;
  std::unique_ptr<storage::IdeDriver> Ide;
  std::unique_ptr<storage::NvmeDriver> Nvme;
  std::unique_ptr<usb::XhciDriver> Xhci;
  std::unique_ptr<storage::UsbMassStorageDriver> UsbStorage;
  std::unique_ptr<storage::PartitionDriver> Partitions;
  std::unique_ptr<storage::FatDriver> Fat;
  std::unique_ptr<console::VideoDriver> Video;
  std::unique_ptr<console::ConsoleSplitter> Splitter;
  std::unique_ptr<net::NicDriver> Nic;
  std::unique_ptr<isa::IsaBridgeDriver> IsaBridges;
  std::vector<std::unique_ptr<fv::FirmwareVolume>> Volumes;
  std::unique_ptr<legacy::LegacyBios> Legacy;
  std::unique_ptr<platform::ImageMeasurementService> Measurement;
  std::unique_ptr<platform::SmbiosTable> Smbios;
  std::vector<std::unique_ptr<platform::FirmwareManagementInstance>> FirmwareImages;
  std::unique_ptr<platform::SmmCommunication> SmmChannel;
  std::unique_ptr<platform::PlatformControlService> Control;
  std::unique_ptr<platform::PlatformBootNotification> Notification;
  std::unique_ptr<platform::RandomNumberGenerator> Rng;
  std::unique_ptr<PciConfigWindow> ConfigWindow;
  std::unique_ptr<spi::SpiFlash> SpiDevices;
  std::unique_ptr<spi::BiosGuardService> BiosGuard;
  std::unique_ptr<spi::BiosGuardUpdateHandler> BiosGuardHandler;
  std::unique_ptr<platform::GraphicsPlatform> Graphics;
  std::unique_ptr<platform::TrustedDevicePlatform> Trusted;
  std::vector<std::unique_ptr<console::Keyboard>> Keyboards;
  std::unique_ptr<StepHookRecorder> StepHook;
  std::unique_ptr<platform::FastBootPlatform> FastBoot;
  std::unique_ptr<platform::CapsuleProcessing> CapsuleModule;
  // The platform's crypto module, which the image verifier binds by GUID.
  std::unique_ptr<crypto::CryptoService> Crypto;
  std::unique_ptr<platform::KeyManagementService> KeyManagement;
  // The legacy devices every PC has: COM1 and the CMOS clock.
  std::unique_ptr<isa::SerialPort> Serial;
  std::unique_ptr<isa::RealTimeClock> Clock;
  // Declared last so that it goes first: stopping the bus disconnects the
  // controllers below it, whose drivers must still be there.
  std::unique_ptr<PciBusDriver> PciBus;
  // Gone before anything it looks at.
  std::optional<BootEndWatch> Screenshot;
};

// The factory the boot runner calls once per boot.
MachineFactory SimulatedMachineFactory(std::shared_ptr<const MachineDescription> Description,
                                       BootObservations Observe = {});

// The machine's first keyboard types Script over the run: the keys a boot
// read are gone for the boots after it (through Options.AfterBoot, which
// this sets). Throws std::invalid_argument when the machine has no keyboard.
void TypeAcrossBoots(const std::shared_ptr<MachineDescription> &Machine,
                     std::vector<console::ScriptedKey> Script, RunnerOptions &Options);

// Writes those of the description's initial variables that Store lacks,
// until the store is marked as holding them all; returns whether it wrote any.
bool ApplyInitialVariables(const MachineDescription &Description, VariableStore &Store);

// The variables the platform itself provides, which a full store keeps.
std::vector<VariableKey> PlatformVariables(const MachineDescription &Description);

} // namespace hostdxe::machine

// SPDX-License-Identifier: MIT
#include "host/machine/SimulatedMachine.h"

#include <algorithm>

#include "host/core/HardwareBus.h"
#include "host/core/HobList.h"
#include "host/core/VariableStore.h"
#include "host/devices/platform/keys/DefaultKeyProvisioning.h"

namespace hostdxe::machine {

SimulatedMachine::SimulatedMachine(const MachineDescription &Description, BootContext &Context)
    : Host(Description.Firmware, &Context.Clock), Loader(Host, Registry), Drivers(Host) {
  Loader.SetTrace(&Context.Events);
  Drivers.SetTrace(&Context.Events);
  ApplyFirmwareSettings(Description, Context);
  InstallDevices(Description);
  StepHook = std::make_unique<StepHookRecorder>(Host, Context.Events);
  Crypto = std::make_unique<crypto::CryptoService>(Host.BootServices());
  Host.InstallProtocol(CRYPTO_SERVICE_PROTOCOL_GUID, Crypto->Protocol());
  if (Description.KeyManagement) {
    KeyManagement = std::make_unique<platform::KeyManagementService>(Context.Variables,
                                                                     Description.DefaultKeys);
    Host.InstallProtocol(KEY_MANAGEMENT_PROTOCOL_GUID, KeyManagement->Protocol());
  }
}

SimulatedMachine::~SimulatedMachine() = default;

void SimulatedMachine::ApplyFirmwareSettings(const MachineDescription &Description,
                                             BootContext &Context) {
  for (const auto &[Token, Value] : Description.PcdBooleans) {
    Host.Pcds().DefineBool(Token, Value);
  }
  for (const auto &[Token, Value] : Description.Pcd8) {
    Host.Pcds().Define8(Token, Value);
  }
  // The trusted-device module's token is off until its service accepts the
  // flash region.
  constexpr UINTN TrustedDevicesEnabledToken = 0x250;
  if (Description.TrustedDevices && !Description.PcdBooleans.contains(TrustedDevicesEnabledToken)) {
    Host.Pcds().DefineBool(TrustedDevicesEnabledToken, false);
  }
  if (Description.Graphics) {
    HobListBuilder Hobs(Description.Firmware.BootMode);
    platform::AddGraphicsHobs(Hobs, *Description.Graphics);
    HobList List = Hobs.Build();
    Host.SetHobList(std::span(static_cast<const std::uint8_t *>(List.Data()), List.Size()));
  }
  // A new machine (a store that holds nothing yet) starts with the factory
  // defaults.
  ApplyInitialVariables(Description, Context.Variables);
  for (const VariableSetting &Setting : Description.DefaultVariables) {
    if (!Context.Variables.Find(Setting.Name, Setting.Guid)) {
      Context.Variables.Put({Setting.Name, Setting.Guid, Setting.Attributes, Setting.Data});
    }
  }
  // The platform's variable driver always publishes SecureBoot and SetupMode
  // from the enrolled PK; a machine that says otherwise sets them below.
  platform::PublishSecureBootMode(Context.Variables);
  for (const VariableSetting &Setting : Description.BootVariables) {
    Context.Variables.Put({Setting.Name, Setting.Guid, Setting.Attributes, Setting.Data});
  }
  // The key provisioning module runs before the drivers; what it enrolls
  // counts from the next boot on.
  platform::ProvisionDefaultKeys(Context.Variables, Description.DefaultKeys, &Context.Events);
  // The reset guard register comes out of every reset with its power-on value.
  Context.Bus.SetMachineRegister(Description.ResetGuardRegister);
  for (const LoaderReturn &Return : Description.LoaderReturns) {
    Registry.SetLoaderReturnForHash(Return.Sha256, Return.Status);
  }
}

// Drivers are installed in the order a DXE core would dispatch them; which
// devices appear is decided later, by what the boot flow connects.
void SimulatedMachine::InstallDevices(const MachineDescription &Description) {
  EFI_BOOT_SERVICES *BootServices = Host.BootServices();
  std::vector<PciRootBridge *> BridgePointers;
  for (const PciRootBridgeDescription &Bridge : Description.RootBridges) {
    Bridges.push_back(std::make_unique<PciRootBridge>(BootServices, Bridge));
    BridgePointers.push_back(Bridges.back().get());
  }
  PciBus =
      std::make_unique<PciBusDriver>(Host.SystemTable(), BridgePointers, Loader.CoreImageHandle());
  for (const storage::StorageControllerDescription &Controller : Description.StorageControllers) {
    Controllers.Add(Controller);
  }
  Ahci = std::make_unique<storage::AhciDriver>(BootServices, Controllers);
  Ide = std::make_unique<storage::IdeDriver>(BootServices, Controllers);
  Nvme = std::make_unique<storage::NvmeDriver>(BootServices, Controllers);
  Xhci = std::make_unique<usb::XhciDriver>(BootServices, Controllers, UsbMedia);
  UsbStorage = std::make_unique<storage::UsbMassStorageDriver>(BootServices, UsbMedia);
  Partitions = std::make_unique<storage::PartitionDriver>(BootServices);
  Fat = std::make_unique<storage::FatDriver>(BootServices);
  Video = std::make_unique<console::VideoDriver>(BootServices, Description.Displays);
  Splitter = std::make_unique<console::ConsoleSplitter>(Host.SystemTable());
  Nic = std::make_unique<net::NicDriver>(BootServices, Description.Nics);
  IsaBridges = std::make_unique<isa::IsaBridgeDriver>(BootServices, Description.IsaBridges);
  for (storage::HostDriverBinding *Binding : std::initializer_list<storage::HostDriverBinding *>{
           Ahci.get(), Ide.get(), Nvme.get(), Xhci.get(), UsbStorage.get(), Partitions.get(),
           Fat.get(), Video.get(), Splitter.get(), Nic.get(), IsaBridges.get()}) {
    EFI_STATUS Status = Binding->Install();
    if (EFI_ERROR(Status)) {
      throw std::runtime_error("machine: a device driver could not be installed");
    }
  }
  for (const fv::FirmwareVolumeDescription &Volume : Description.Volumes) {
    Volumes.push_back(std::make_unique<fv::FirmwareVolume>(BootServices, Volume));
  }
  if (Description.ImageMeasurement || Description.Tcg) {
    Measurement =
        std::make_unique<platform::ImageMeasurementService>(BootServices, Description.Tcg);
  }
  if (Description.Smbios) {
    Smbios = std::make_unique<platform::SmbiosTable>(BootServices, *Description.Smbios);
  }
  for (const platform::FirmwareImageDescription &Image : Description.FirmwareImages) {
    FirmwareImages.push_back(
        std::make_unique<platform::FirmwareManagementInstance>(BootServices, Image));
  }
  if (Description.SmmCommunication) {
    SmmChannel = std::make_unique<platform::SmmCommunication>(BootServices);
  }
  if (Description.Graphics) {
    Graphics = std::make_unique<platform::GraphicsPlatform>(BootServices, *Description.Graphics);
  }
  if (Description.TrustedDevices) {
    Trusted = std::make_unique<platform::TrustedDevicePlatform>(BootServices,
                                                                *Description.TrustedDevices);
  }
  if (Description.LegacyBios) {
    Legacy = std::make_unique<legacy::LegacyBios>(BootServices, *Description.LegacyBios);
  }
  for (const console::KeyboardDescription &Keyboard : Description.Keyboards) {
    Keyboards.push_back(std::make_unique<console::Keyboard>(BootServices, Keyboard));
  }
}

MachineFactory SimulatedMachineFactory(std::shared_ptr<const MachineDescription> Description) {
  return [Description](BootContext &Context) -> std::unique_ptr<BootMachine> {
    return std::make_unique<SimulatedMachine>(*Description, Context);
  };
}

namespace {

bool IsInitialVariable(const MachineDescription &Description, const Variable &Stored) {
  return std::any_of(Description.InitialVariables.begin(), Description.InitialVariables.end(),
                     [&](const VariableSetting &Setting) {
                       return Setting.Name == Stored.Name && Setting.Guid == Stored.Guid &&
                              Setting.Attributes == Stored.Attributes &&
                              Setting.Data == Stored.Data;
                     });
}

} // namespace

bool ApplyInitialVariables(const MachineDescription &Description, VariableStore &Store) {
  // A store that holds only some of the initial variables, as written, is a
  // first set-up that a power cut interrupted: it is completed.
  const std::vector<Variable> Stored = Store.List();
  if (!std::all_of(Stored.begin(), Stored.end(),
                   [&](const Variable &Value) { return IsInitialVariable(Description, Value); }) ||
      (!Stored.empty() && Stored.size() == Description.InitialVariables.size())) {
    return false;
  }
  for (const VariableSetting &Setting : Description.InitialVariables) {
    if (!Store.Find(Setting.Name, Setting.Guid)) {
      Store.Put({Setting.Name, Setting.Guid, Setting.Attributes, Setting.Data});
    }
  }
  return true;
}

} // namespace hostdxe::machine

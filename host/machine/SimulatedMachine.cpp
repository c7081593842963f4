// SPDX-License-Identifier: MIT
#include "host/machine/SimulatedMachine.h"

#include <algorithm>
#include <stdexcept>

#include "host/core/CapsuleMailbox.h"
#include "host/core/GuidText.h"
#include "host/core/HardwareBus.h"
#include "host/core/HobList.h"
#include "host/core/Trace.h"
#include "host/core/variables/VariableStore.h"
#include "host/devices/console/Screenshot.h"
#include "host/devices/platform/keys/DefaultKeyProvisioning.h"
#include "host/machine/EssentialVariables.h"
#include "host/run/BootFiles.h"

namespace hostdxe::machine {

namespace {

// The firmware settings of boot N of a run: the boot mode the machine gives
// that boot, or its usual one; a boot that capsules wait for is a flash
// update.
PlatformOptions FirmwareOfBoot(const MachineDescription &Description, const BootContext &Context,
                               bool CapsulesWait) {
  PlatformOptions Options = Description.Firmware;
  if (Context.Boot >= 1 && Context.Boot <= Description.BootModes.size()) {
    Options.BootMode = Description.BootModes[Context.Boot - 1];
  }
  if (Context.MachineMemory) {
    Options.Memory = Context.MachineMemory;
  }
  if (CapsulesWait) {
    Options.BootMode = BOOT_ON_FLASH_UPDATE;
  }
  return Options;
}

// The files named in the note: enough to see which kind of variable went.
constexpr std::size_t LeftOutFilesNamed = 5;

void NoteLeftOut(const std::vector<StoreProblem> &LeftOut, Trace &Events) {
  if (LeftOut.empty()) {
    return;
  }
  nlohmann::json Files = nlohmann::json::array();
  for (std::size_t Index = 0; Index < LeftOut.size() && Index < LeftOutFilesNamed; ++Index) {
    Files.push_back(LeftOut[Index].File.filename().string());
  }
  // Each file's reason says "left out: " and why; the note says it once.
  std::string_view Reason = LeftOut.front().Reason;
  constexpr std::string_view Said = "left out: ";
  if (Reason.starts_with(Said)) {
    Reason.remove_prefix(Said.size());
  }
  Events.Record(TraceKind::Note, {{"what", "store-left-out"},
                                  {"count", LeftOut.size()},
                                  {"reason", Reason},
                                  {"files", std::move(Files)}});
}

// A Secure Boot variable whose file is there but could not be loaded would
// boot the machine with Secure Boot off (no PK) or without its revocations
// (no dbx): such a boot does not run.
void RefuseWithoutSecureBootState(const VariableStore &Store) {
  for (const VariableKey &Name : SecureBootStateVariables()) {
    if (std::optional<std::string> Why = Store.WhyNotLoaded(Name.Name, Name.Guid)) {
      throw std::runtime_error("store: " + *VariableStore::FileNameOf(Name.Name, Name.Guid) +
                               " could not be loaded (" + *Why +
                               "); the machine does not boot without its Secure Boot state");
    }
  }
}

} // namespace

SimulatedMachine::WaitingCapsules
SimulatedMachine::CapsulesOfBoot(const MachineDescription &Description, BootContext &Context) {
  std::vector<std::vector<std::uint8_t>> Found;
  if (Context.Boot == 1) {
    Found = Description.Capsules;
  }
  std::vector<std::string> Problems;
  if (Context.Capsules != nullptr) {
    for (std::vector<std::uint8_t> &Bytes : Context.Capsules->Pending(&Problems)) {
      Found.push_back(std::move(Bytes));
    }
  }
  WaitingCapsules Waiting;
  for (std::vector<std::uint8_t> &Bytes : Found) {
    try {
      Capsule Parsed = ParseCapsule(Bytes);
      Context.Events.Record(TraceKind::Note, {{"what", "capsule delivered"},
                                              {"guid", FormatGuid(Parsed.Guid)},
                                              {"flags", Parsed.Flags},
                                              {"size", Bytes.size()},
                                              {"payloads", Parsed.Payloads.size()}});
      Waiting.Parsed.push_back(std::move(Parsed));
      Waiting.Bytes.push_back(std::move(Bytes));
    } catch (const CapsuleError &Error) {
      Problems.push_back(Error.what());
    }
  }
  for (const std::string &Problem : Problems) {
    Context.Events.Record(TraceKind::Note, {{"what", "capsule problem"}, {"reason", Problem}});
  }
  return Waiting;
}

SimulatedMachine::SimulatedMachine(const MachineDescription &Description, BootContext &Context,
                                   const BootObservations &Observe)
    : Waiting(CapsulesOfBoot(Description, Context)),
      Host(FirmwareOfBoot(Description, Context, !Waiting.Parsed.empty()), &Context.Clock),
      Loader(Host, Registry), Drivers(Host) {
  Loader.SetTrace(&Context.Events);
  Drivers.SetTrace(&Context.Events);
  ApplyFirmwareSettings(Description, Context);
  BuildHobList(Description, Context);
  InstallDevices(Description, Context);
  StepHook = std::make_unique<StepHookRecorder>(Host, Context.Events);
  CapsuleModule = std::make_unique<platform::CapsuleProcessing>(Host.SystemTable(), Waiting.Parsed,
                                                                Context.Capsules, Context.Events);
  if (Description.FastBoot) {
    FastBoot = std::make_unique<platform::FastBootPlatform>(Host, Context.Variables, Context.Events,
                                                            *Description.FastBoot);
  }
  Crypto = std::make_unique<crypto::CryptoService>(Host.BootServices());
  Host.InstallProtocol(CRYPTO_SERVICE_PROTOCOL_GUID, Crypto->Protocol());
  if (Description.KeyManagement) {
    KeyManagement = std::make_unique<platform::KeyManagementService>(Context.Variables,
                                                                     Description.DefaultKeys);
    Host.InstallProtocol(KEY_MANAGEMENT_PROTOCOL_GUID, KeyManagement->Protocol());
  }
  if (!Observe.Screenshot.empty()) {
    Context.WritableDirectories.push_back(
        std::filesystem::absolute(FileOfBoot(Observe.Screenshot, Context.Boot)).parent_path());
    Screenshot.emplace([this, File = FileOfBoot(Observe.Screenshot, Context.Boot),
                        &Events = Context.Events] { TakeScreenshot(File, Events); });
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
  for (const auto &[Index, Value] : Description.Msrs) {
    Context.Bus.WriteMsr(Index, Value);
  }
  // The trusted-device module's token is off until its service accepts the
  // flash region.
  constexpr UINTN TrustedDevicesEnabledToken = 0x250;
  if (Description.TrustedDevices && !Description.PcdBooleans.contains(TrustedDevicesEnabledToken)) {
    Host.Pcds().DefineBool(TrustedDevicesEnabledToken, false);
  }
  // A store that holds more than it can keeps the platform's own variables
  // and the Secure Boot state whatever their size, then what the boot needs;
  // what is left out is reported in one note, however much it is.
  RefuseWithoutSecureBootState(Context.Variables);
  if (Context.Variables.HoldsMoreThanItsSize()) {
    std::vector<VariableKey> Always = PlatformVariables(Description);
    for (VariableKey &Name : SecureBootStateVariables()) {
      Always.push_back(std::move(Name));
    }
    NoteLeftOut(
        Context.Variables.LeaveOutBeyondCapacity(Always, VariablesTheBootNeeds(Context.Variables)),
        Context.Events);
  }
  ApplyInitialVariables(Description, Context.Variables);
  // The console device lists exist for one boot, made by the console
  // splitter; a stored copy (an OS tool can write one) is stale, and the
  // boot flow would take it for the consoles found.
  const EFI_GUID Global = EFI_GLOBAL_VARIABLE;
  for (const char16_t *List : {u"ConOutDev", u"ErrOutDev", u"ConInDev"}) {
    Context.Variables.Erase(List, Global);
  }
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

// The hand-off list of a machine with graphics HOBs or capsules; the others
// keep the platform's own.
void SimulatedMachine::BuildHobList(const MachineDescription &Description, BootContext &Context) {
  if (!Description.Graphics && !Description.CapsuleHob && Waiting.Bytes.empty()) {
    return;
  }
  HobListBuilder Hobs(FirmwareOfBoot(Description, Context, !Waiting.Parsed.empty()).BootMode);
  if (Description.Graphics) {
    platform::AddGraphicsHobs(Hobs, *Description.Graphics);
  }
  if (Description.CapsuleHob) {
    // A capsule the earlier phase found whose contents play no part here.
    Hobs.AddUefiCapsule(0, 0);
  }
  for (const std::vector<std::uint8_t> &Bytes : Waiting.Bytes) {
    Hobs.AddUefiCapsule(reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Bytes.data()), Bytes.size());
  }
  HobList List = Hobs.Build();
  Host.SetHobList(std::span(static_cast<const std::uint8_t *>(List.Data()), List.Size()));
}

// Drivers are installed in the order a DXE core would dispatch them; which
// devices appear is decided later, by what the boot flow connects.
void SimulatedMachine::InstallDevices(const MachineDescription &Description, BootContext &Context) {
  EFI_BOOT_SERVICES *BootServices = Host.BootServices();
  std::vector<PciRootBridgeDescription> Roots = Description.RootBridges;
  if (Description.SpiFlash) {
    // The SPI controller and the LPC bridge sit on the first root bridge.
    if (Roots.empty()) {
      Roots.emplace_back();
    }
    // An ISA bridge the machine lists at the LPC bridge's place is that
    // bridge: it takes the BIOS-control byte instead of a second function.
    auto &Devices = Roots.front().Devices;
    for (PciDeviceDescription &Function : spi::SpiFlash::PciFunctions(*Description.SpiFlash)) {
      auto Same = std::find_if(Devices.begin(), Devices.end(), [&](const auto &Each) {
        return Each.Bus == Function.Bus && Each.Device == Function.Device &&
               Each.Function == Function.Function;
      });
      if (Same != Devices.end() && Same->BaseClass == Function.BaseClass &&
          Same->SubClass == Function.SubClass) {
        Same->ConfigOverrides.insert(Function.ConfigOverrides.begin(),
                                     Function.ConfigOverrides.end());
      } else {
        Devices.push_back(std::move(Function));
      }
    }
  }
  std::vector<PciRootBridge *> BridgePointers;
  for (const PciRootBridgeDescription &Bridge : Roots) {
    Bridges.push_back(std::make_unique<PciRootBridge>(BootServices, Bridge));
    BridgePointers.push_back(Bridges.back().get());
  }
  Serial = std::make_unique<isa::SerialPort>(Context.Bus);
  Clock = std::make_unique<isa::RealTimeClock>(Context.Bus, Context.Clock);
  if (Description.SpiFlash) {
    // Firmware reaches the SPI controller through the configuration window.
    ConfigWindow = std::make_unique<PciConfigWindow>(Context.Bus, BridgePointers);
    SpiDevices = std::make_unique<spi::SpiFlash>(Context.Bus, *Description.SpiFlash);
    SpiDevices->Chip().SetWriteObserver(Context.AfterFlashWrite);
  }
  PciBus =
      std::make_unique<PciBusDriver>(Host.SystemTable(), BridgePointers, Loader.CoreImageHandle());
  for (const storage::StorageControllerDescription &Controller : Description.StorageControllers) {
    Controllers.Add(Controller);
  }
  Ahci = std::make_unique<storage::AhciDriver>(BootServices, Controllers);
  Raid = std::make_unique<storage::RaidDriver>(BootServices, Controllers);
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
           Ahci.get(), Raid.get(), Ide.get(), Nvme.get(), Xhci.get(), UsbStorage.get(),
           Partitions.get(), Fat.get(), Video.get(), Splitter.get(), Nic.get(), IsaBridges.get()}) {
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
  InstallPlatformServices(Description, Context);
  if (Description.Graphics) {
    Graphics = std::make_unique<platform::GraphicsPlatform>(BootServices, *Description.Graphics);
  }
  if (Description.TrustedDevices) {
    Trusted = std::make_unique<platform::TrustedDevicePlatform>(BootServices,
                                                                *Description.TrustedDevices);
  }
  if (Description.LegacyBios) {
    Legacy = std::make_unique<legacy::LegacyBios>(BootServices, *Description.LegacyBios,
                                                  Host.SystemTable());
  }
  for (const console::KeyboardDescription &Keyboard : Description.Keyboards) {
    Keyboards.push_back(std::make_unique<console::Keyboard>(BootServices, Keyboard));
  }
}

void SimulatedMachine::InstallPlatformServices(const MachineDescription &Description,
                                               BootContext &Context) {
  EFI_BOOT_SERVICES *BootServices = Host.BootServices();
  const bool BiosGuardService = Description.SpiFlash && Description.SpiFlash->BiosGuard;
  // The BIOS Guard update handler is an SMM module: it brings SMM
  // communication with it.
  if (Description.SmmCommunication || BiosGuardService) {
    SmmChannel = std::make_unique<platform::SmmCommunication>(BootServices);
  }
  if (BiosGuardService) {
    BiosGuard =
        std::make_unique<spi::BiosGuardService>(BootServices, Context.Bus, SpiDevices->Chip());
    BiosGuardHandler = std::make_unique<spi::BiosGuardUpdateHandler>(*SmmChannel);
  }
  if (Description.PlatformControl) {
    Control = std::make_unique<platform::PlatformControlService>(BootServices);
  }
  if (Description.BootNotification) {
    Notification = std::make_unique<platform::PlatformBootNotification>(BootServices);
  }
  // A PC's firmware offers its random number generator to the loaders.
  Rng = std::make_unique<platform::RandomNumberGenerator>(BootServices);
}

void SimulatedMachine::TakeScreenshot(const std::filesystem::path &File, Trace &Events) const {
  const console::GraphicsOutput *Display = Video ? Video->PrimaryOutput() : nullptr;
  if (Display == nullptr) {
    Events.Record(TraceKind::Note,
                  {{"what", "screenshot"}, {"problem", "no display output was started"}});
    return;
  }
  try {
    console::WriteScreenshot(*Display, File);
    Events.Record(TraceKind::Note, {{"what", "screenshot"},
                                    {"file", File.string()},
                                    {"width", Display->CurrentMode().HorizontalResolution},
                                    {"height", Display->CurrentMode().VerticalResolution}});
  } catch (const console::ScreenshotError &Error) {
    Events.Record(TraceKind::Note, {{"what", "screenshot"}, {"problem", Error.what()}});
  }
}

MachineFactory SimulatedMachineFactory(std::shared_ptr<const MachineDescription> Description,
                                       BootObservations Observe) {
  return [Description, Observe](BootContext &Context) -> std::unique_ptr<BootMachine> {
    return std::make_unique<SimulatedMachine>(*Description, Context, Observe);
  };
}

void TypeAcrossBoots(const std::shared_ptr<MachineDescription> &Machine,
                     std::vector<console::ScriptedKey> Script, RunnerOptions &Options) {
  if (Machine->Keyboards.empty()) {
    throw std::invalid_argument("the machine has no keyboard to type on");
  }
  Machine->Keyboards.front().Script = std::move(Script);
  Options.AfterBoot = [Machine](unsigned Boot, const Trace &Events) {
    // Keys are read in the order of the script, so the last one read says
    // how many are gone.
    std::size_t Read = 0;
    for (const TraceRecord &Record : Events.Records()) {
      const nlohmann::json &Index = Record["script_key"];
      if (Record.Boot == Boot && Record.Kind == TraceKind::Console && Record["op"] == "key" &&
          Index.is_number_integer() && Index.get<std::int64_t>() >= 0) {
        Read = std::max(Read, static_cast<std::size_t>(Index.get<std::int64_t>()) + 1);
      }
    }
    std::vector<console::ScriptedKey> &Left = Machine->Keyboards.front().Script;
    Left.erase(Left.begin(),
               Left.begin() + static_cast<std::ptrdiff_t>(std::min(Read, Left.size())));
  };
}

bool ApplyInitialVariables(const MachineDescription &Description, VariableStore &Store) {
  // The mark is set only once every initial variable is in the store, so a
  // boot cut short while writing them leaves the rest to the next boot; a
  // variable deleted after that stays deleted.
  constexpr std::string_view Written = "initial-variables-written";
  if (Store.HasMark(Written)) {
    return false;
  }
  bool Wrote = false;
  for (const VariableSetting &Setting : Description.InitialVariables) {
    if (!Store.Find(Setting.Name, Setting.Guid)) {
      Store.Put({Setting.Name, Setting.Guid, Setting.Attributes, Setting.Data});
      Wrote = true;
    }
  }
  Store.SetMark(Written);
  return Wrote;
}

std::vector<VariableKey> PlatformVariables(const MachineDescription &Description) {
  std::vector<VariableKey> Keys;
  for (const auto *List :
       {&Description.InitialVariables, &Description.DefaultVariables, &Description.BootVariables}) {
    for (const VariableSetting &Setting : *List) {
      Keys.push_back({Setting.Name, Setting.Guid});
    }
  }
  return Keys;
}

} // namespace hostdxe::machine

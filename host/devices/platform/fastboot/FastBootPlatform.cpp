// SPDX-License-Identifier: MIT
#include "host/devices/platform/fastboot/FastBootPlatform.h"

#include <cstring>
#include <stdexcept>

#include "uefi/Event.h"
#include "uefi/GlobalVariables.h"
#include "uefi/VariableGuids.h"

namespace hostdxe::platform {

namespace {

// Publishes one machine's fast-boot policy and services as protocols and writes what the boot does
// with them to the trace. The constructor fills the policy from the description and the variable
// store before it installs anything, so a module that locates the policy finds it complete.
// Callbacks that get no protocol pointer reach the object through the static Active, while the
// step hook finds it through the owner stored behind its protocol. When the boot flow service is
// entered with BootFlow at 7 and a launcher present, it sets BootCurrent, signals ready-to-boot
// and launches, in that order.
constexpr EFI_GUID FastBootVariableGuid = FAST_BOOT_VARIABLE_GUID;
constexpr EFI_GUID BootFlowGuid = BOOT_FLOW_VARIABLE_GUID;
constexpr EFI_GUID GlobalVariableGuid = EFI_GLOBAL_VARIABLE;
constexpr std::size_t LastBootSize = 38;
constexpr std::uint32_t BootFlowInService = 7;

// The size of the device path at the start of Data (with its end node), or
// nullopt when no end node is reached inside it.
std::optional<std::size_t> DevicePathSizeWithin(const std::vector<std::uint8_t> &Data) {
  std::size_t Offset = 0;
  while (Offset + 4 <= Data.size()) {
    std::size_t Length = Data[Offset + 2] | (Data[Offset + 3] << 8);
    // A length below 4 cannot cover the node's own header, and 0 would keep the loop in place
    // forever. The subtraction cannot wrap, since the loop condition keeps Offset below the size.
    if (Length < 4 || Length > Data.size() - Offset) {
      return std::nullopt;
    }
    // Only subtype 0xFF ends the whole path. An end node of another subtype, which separates
    // instances, is stepped over, so a path of several instances is measured to its last one.
    if (Data[Offset] == 0x7F && Data[Offset + 1] == 0xFF) {
      return Offset + Length;
    }
    Offset += Length;
  }
  return std::nullopt;
}

} // namespace

std::optional<RememberedBoot> ReadRememberedBoot(const VariableStore &Store) {
  auto LastBoot = Store.Find(u"LastBoot", FastBootVariableGuid);
  auto Option = Store.Find(u"FastBootOption", FastBootVariableGuid);
  // The exact size check is what makes the fixed offsets below, up to byte 12, valid to read.
  if (!LastBoot || LastBoot->Data.size() != LastBootSize || !Option) {
    return std::nullopt;
  }
  auto PathSize = DevicePathSizeWithin(Option->Data);
  if (!PathSize) {
    return std::nullopt;
  }
  RememberedBoot Boot;
  // Stored low byte first: 0x12 0x00 gives option 0x0012. The checksum at bytes 11 and 12 is read
  // the same way.
  Boot.OptionNumber = static_cast<std::uint16_t>(LastBoot->Data[0] | (LastBoot->Data[1] << 8));
  Boot.Uefi = (LastBoot->Data[2] & 1) != 0;
  Boot.DescriptionChecksum =
      static_cast<std::uint16_t>(LastBoot->Data[11] | (LastBoot->Data[12] << 8));
  Boot.DevicePath.assign(Option->Data.begin(),
                         Option->Data.begin() + static_cast<std::ptrdiff_t>(*PathSize));
  return Boot;
}

FastBootPlatform *FastBootPlatform::Active = nullptr;

FastBootPlatform::FastBootPlatform(Platform &Machine, VariableStore &Variables, Trace &Log,
                                   const FastBootDescription &Description)
    : Host(Machine), Store(Variables), Events(Log) {
  // Throwing before Active is assigned leaves the first platform registered, because the
  // destructor does not run for an object whose constructor threw.
  if (Active != nullptr) {
    throw std::logic_error("fast boot: a second fast-boot platform in one boot");
  }
  Active = this;
  FillPolicy(Description);
  // Has to follow FillPolicy: a non-null device path is how the record tells that a whole
  // remembered boot was found.
  Events.Record(FastBootPolicyKind, {{"enabled", Description.Enabled},
                                     {"remembered", PolicyRecord.DevicePath != nullptr}});
  Service = {ServiceStart, ServiceBeforeLaunch, ServiceBeforeHandOff};
  BootFlowService = {EnterBootFlow};
  StepHook = {{BeforeStep, Ended}, this};
  BootOptionHook.Protocol.SignalBootOptionPolicy = SignalBootOptionPolicy;
  BootOptionHook.Protocol.UsbService = UsbService;
  BootOptionHook.Owner = this;
  UsbState.UsbDeviceState = Description.UsbDeviceState;
  LegacyUsb.State = &UsbState;
  // The interfaces installed here are addresses of members, so the object must stay in place and
  // outlive their users.
  Host.InstallProtocol(FAST_BOOT_POLICY_PROTOCOL_GUID, &PolicyRecord);
  Host.InstallProtocol(FAST_BOOT_SERVICE_PROTOCOL_GUID, &Service);
  Host.InstallProtocol(BOOT_FLOW_SERVICE_PROTOCOL_GUID, &BootFlowService);
  Host.InstallProtocol(FAST_BOOT_STEP_HOOK_PROTOCOL_GUID, &StepHook.Protocol);
  Host.InstallProtocol(BOOT_OPTION_HOOK_PROTOCOL_GUID, &BootOptionHook.Protocol);
  Host.InstallProtocol(LEGACY_USB_STATE_PROTOCOL_GUID, &LegacyUsb);
  if (Description.Veto) {
    VetoInstance = {{Veto}, this};
    Host.InstallProtocol(FAST_BOOT_VETO_PROTOCOL_GUID, &VetoInstance.Protocol);
  }
  EFI_GUID ReadyToBootGroup = EFI_EVENT_GROUP_READY_TO_BOOT;
  // Membership of the group brings in every signal of it, including the one EnterBootFlow raises
  // itself.
  Host.BootServices()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnReadyToBoot, this,
                                     &ReadyToBootGroup, &ReadyToBootEvent);
}

FastBootPlatform::~FastBootPlatform() {
  // The event carries this object as its context, so it must be closed before the object goes
  // away.
  if (ReadyToBootEvent != nullptr) {
    Host.BootServices()->CloseEvent(ReadyToBootEvent);
  }
  // Lets the next boot construct its platform. Until then the callbacks that go through Active
  // have no object and must not be called.
  Active = nullptr;
}

VOID EFIAPI FastBootPlatform::OnReadyToBoot(EFI_EVENT, VOID *Context) {
  static_cast<FastBootPlatform *>(Context)->Events.Record(ReadyToBootKind, {});
}

// The record as the platform's fast-boot module fills it: the machine's
// choices, and the remembered boot when the store holds a whole one.
void FastBootPlatform::FillPolicy(const FastBootDescription &Description) {
  FAST_BOOT_POLICY &Policy = PolicyRecord;
  Policy.FastBootEnabled = Description.Enabled;
  Policy.BootKind = FAST_BOOT_KIND_UEFI;
  // Without a whole remembered boot the kind stays UEFI, the device path null and the option
  // number and checksum zero.
  if (auto Remembered = ReadRememberedBoot(Store)) {
    Policy.BootKind = Remembered->Uefi ? FAST_BOOT_KIND_UEFI : 0;
    Policy.OptionNumber = Remembered->OptionNumber;
    Policy.DescriptionChecksum = Remembered->DescriptionChecksum;
    // The bytes move into the member first because the policy holds only a bare pointer to them.
    // RememberedPath must not be resized or reassigned while the policy is in use.
    RememberedPath = std::move(Remembered->DevicePath);
    Policy.DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(RememberedPath.data());
  }
  Policy.RecordingEnabled = Description.Recording;
  Policy.ResumeFastBootCount = Description.ResumeFastBoots;
  // The sense is inverted: the description says whether the rule applies, the record whether it is
  // ignored.
  Policy.IgnoreHibernationRule = !Description.HibernationRule;
  Policy.BootOrderStepEnabled = Description.CheckBootOrder;
  Policy.CheckDescriptionChecksum = Description.CheckDescriptionChecksum;
  // The enumerator's number goes into the record unchanged, so AllDisks is stored as 1.
  // Renumbering FastBootStorage would change what the policy's readers see; the same holds for
  // FastBootUsb below.
  Policy.DiskSerialPolicy = static_cast<UINT8>(Description.Storage);
  Policy.ConnectVideoAlways = Description.ConnectVideoAlways;
  Policy.UsbHandling = static_cast<UINT8>(Description.Usb);
  Policy.ConnectPs2Devices = Description.ConnectPs2Devices;
  Policy.RunInputConnections = Description.InputConnections;
  Policy.ConnectSerialConsole = Description.SerialConsole;
  Policy.ConnectNvme = Description.ConnectNvme;
  Policy.ConnectClass1Sub9 = Description.ConnectClass1Subclass9;
  Policy.SkipBootFlowService = Description.SkipBootFlowService;
}

void FastBootPlatform::RecordServiceCall(std::string_view Member) {
  Events.Record(FastBootServiceKind, {{"member", Member}});
}

VOID EFIAPI FastBootPlatform::ServiceStart() {
  Active->RecordServiceCall("start");
}

VOID EFIAPI FastBootPlatform::ServiceBeforeLaunch() {
  Active->RecordServiceCall("before-launch");
}

VOID EFIAPI FastBootPlatform::ServiceBeforeHandOff() {
  Active->RecordServiceCall("before-hand-off");
}

// The boot flow also calls this service at the end of a normal boot's
// preparation; only while BootFlow says the fast path handed the boot over
// does it launch.
VOID EFIAPI FastBootPlatform::EnterBootFlow() {
  FastBootPlatform &Self = *Active;
  auto Flow = Self.Store.Find(u"BootFlow", BootFlowGuid);
  std::uint32_t Value = 0;
  // A missing variable, or one that is not exactly 4 bytes, leaves Value at 0, which differs from
  // 7 and so counts as not in service.
  if (Flow && Flow->Data.size() == sizeof(Value)) {
    std::memcpy(&Value, Flow->Data.data(), sizeof(Value));
  }
  bool InService = Value == BootFlowInService;
  VOID *Interface = nullptr;
  const EFI_GUID LauncherGuid = FAST_BOOT_LAUNCHER_PROTOCOL_GUID;
  bool HasLauncher = Self.Host.BootServices()->LocateProtocol(const_cast<EFI_GUID *>(&LauncherGuid),
                                                              nullptr, &Interface) == EFI_SUCCESS &&
                     Interface != nullptr;
  // Recorded before the early return, so a call that launches nothing still leaves a trace record,
  // with launch false.
  Self.Events.Record(BootFlowServiceKind, {{"launch", InService && HasLauncher}});
  if (!InService || !HasLauncher) {
    return;
  }
  UINT16 Current = Self.PolicyRecord.OptionNumber;
  // Written before the signal so that ready-to-boot handlers already see which option is being
  // booted. The number is stored low byte first, and without the non-volatile attribute.
  Self.Store.Put({u"BootCurrent",
                  GlobalVariableGuid,
                  EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                  {static_cast<std::uint8_t>(Current), static_cast<std::uint8_t>(Current >> 8)}});
  // Comes before Launch, since the launched image may never return control here.
  Self.Host.SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  auto *Launcher = static_cast<FAST_BOOT_LAUNCHER_PROTOCOL *>(Interface);
  Launcher->Launch();
}

// Each record also carries the policy's running flag (offset 76) and, at
// the end, the legacy USB state record's byte 47, as the attempt left them.
VOID EFIAPI FastBootPlatform::BeforeStep(FAST_BOOT_STEP_HOOK_PROTOCOL *This, UINTN Step) {
  // The cast holds because Protocol is the first member of StepHookShim, so both share one
  // address. Putting a member before it would break this and Ended.
  FastBootPlatform *Self = reinterpret_cast<StepHookShim *>(This)->Owner;
  Self->Events.Record(FastBootStepKind,
                      {{"step", Step}, {"running", Self->PolicyRecord.FastBootRunning}});
}

VOID EFIAPI FastBootPlatform::Ended(FAST_BOOT_STEP_HOOK_PROTOCOL *This, UINTN Where,
                                    EFI_STATUS Status) {
  FastBootPlatform *Self = reinterpret_cast<StepHookShim *>(This)->Owner;
  Self->Events.Record(FastBootEndKind, {{"where", Where},
                                        {"status", Status},
                                        {"running", Self->PolicyRecord.FastBootRunning},
                                        {"usb_device_state", Self->UsbState.UsbDeviceState}});
}

// Accepts the signal without recording it, unlike the services around it.
EFI_STATUS EFIAPI FastBootPlatform::SignalBootOptionPolicy() {
  return EFI_SUCCESS;
}

// The saved USB devices: the hook reports two, fills their records with
// zeros, and takes the policy's data and the restore as they come.
EFI_STATUS EFIAPI FastBootPlatform::UsbService(VOID *Data, VOID *Extra, UINTN Mode) {
  (void)Extra;
  Active->Events.Record(FastBootServiceKind, {{"member", "usb"}, {"mode", Mode}});
  // Data is treated as a UINTN only for the count query, and only when it is not null.
  if (Mode == FAST_BOOT_USB_QUERY_COUNT && Data != nullptr) {
    *static_cast<UINTN *>(Data) = 2;
  }
  return EFI_SUCCESS;
}

// The answer is constant; the machine's choice lies in whether the constructor installs this
// protocol at all.
BOOLEAN EFIAPI FastBootPlatform::Veto(FAST_BOOT_VETO_PROTOCOL *) {
  return TRUE;
}

} // namespace hostdxe::platform

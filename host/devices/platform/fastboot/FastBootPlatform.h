// SPDX-License-Identifier: MIT
//
// The platform's fast-boot modules, as a real platform carries them beside
// BootSelect:
//  - the fast-boot policy (0302CB4F-...): the packed record, filled from the
//    machine file's choices and from the store's LastBoot and
//    FastBootOption (the remembered boot), as the platform's fast-boot
//    module does at every boot;
//  - the fast-boot service (42544F90-...): three members, each call
//    recorded in the trace;
//  - the boot-flow service (8A91B1E1-...): while BootFlow holds 7 it signals
//    ready-to-boot (with BootCurrent) and calls the launcher that protocol
//    30CB7768-... holds, as a caller of that protocol is expected to;
//  - the legacy USB state record (5859CB76-...) and the boot-option hook
//    (2AD8E2D2-...) whose USB service the fast path uses;
//  - a recorder of the fast-boot steps (the driver's fast-boot step hook)
//    and of every ready-to-boot signal (a member of that group);
//  - optionally a fast-boot veto.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "host/core/Platform.h"
#include "host/core/Trace.h"
#include "host/core/variables/VariableStore.h"
#include "host/devices/platform/fastboot/FastBootDescription.h"
#include "uefi/Protocol/Platform/BootOptionHook.h"
#include "uefi/Protocol/Platform/FastBoot.h"
#include "uefi/Protocol/Platform/LegacyUsb.h"

namespace hostdxe::platform {

inline constexpr std::string_view FastBootStepKind = "fast-boot-step";
inline constexpr std::string_view FastBootEndKind = "fast-boot-end";
inline constexpr std::string_view FastBootServiceKind = "fast-boot-service";
inline constexpr std::string_view BootFlowServiceKind = "boot-flow-service";
inline constexpr std::string_view FastBootPolicyKind = "fast-boot-policy";
inline constexpr std::string_view ReadyToBootKind = "ready-to-boot";

// The remembered boot as the store holds it; nullopt when LastBoot is not a
// 38-byte record or FastBootOption holds no well-formed device path.
struct RememberedBoot {
  bool Uefi = true;
  std::uint16_t OptionNumber = 0;
  std::uint16_t DescriptionChecksum = 0;
  std::vector<std::uint8_t> DevicePath; // with its end node
};
std::optional<RememberedBoot> ReadRememberedBoot(const VariableStore &Store);

class FastBootPlatform {
public:
  FastBootPlatform(Platform &Host, VariableStore &Store, Trace &Events,
                   const FastBootDescription &Description);
  ~FastBootPlatform();
  FastBootPlatform(const FastBootPlatform &) = delete;
  FastBootPlatform &operator=(const FastBootPlatform &) = delete;

  const FAST_BOOT_POLICY &Policy() const { return PolicyRecord; }

private:
  struct ServiceShim {
    FAST_BOOT_SERVICE_PROTOCOL Protocol;
    FastBootPlatform *Owner;
  };
  struct StepHookShim {
    FAST_BOOT_STEP_HOOK_PROTOCOL Protocol;
    FastBootPlatform *Owner;
  };
  struct BootOptionHookShim {
    BOOT_OPTION_HOOK_PROTOCOL Protocol;
    FastBootPlatform *Owner;
  };
  struct VetoShim {
    FAST_BOOT_VETO_PROTOCOL Protocol;
    FastBootPlatform *Owner;
  };

  void FillPolicy(const FastBootDescription &Description);
  void RecordServiceCall(std::string_view Member);

  static VOID EFIAPI ServiceStart();
  static VOID EFIAPI ServiceBeforeLaunch();
  static VOID EFIAPI ServiceBeforeHandOff();
  static VOID EFIAPI EnterBootFlow();
  static VOID EFIAPI BeforeStep(FAST_BOOT_STEP_HOOK_PROTOCOL *This, UINTN Step);
  static VOID EFIAPI Ended(FAST_BOOT_STEP_HOOK_PROTOCOL *This, UINTN Where, EFI_STATUS Status);
  static EFI_STATUS EFIAPI SignalBootOptionPolicy();
  static EFI_STATUS EFIAPI UsbService(VOID *Data, VOID *Extra, UINTN Mode);
  static BOOLEAN EFIAPI Veto(FAST_BOOT_VETO_PROTOCOL *This);
  static VOID EFIAPI OnReadyToBoot(EFI_EVENT Event, VOID *Context);

  static FastBootPlatform *Active;

  Platform &Host;
  VariableStore &Store;
  Trace &Events;
  std::vector<std::uint8_t> RememberedPath;
  FAST_BOOT_POLICY PolicyRecord{};
  FAST_BOOT_SERVICE_PROTOCOL Service{};
  BOOT_FLOW_SERVICE_PROTOCOL BootFlowService{};
  StepHookShim StepHook{};
  BootOptionHookShim BootOptionHook{};
  LEGACY_USB_STATE_RECORD UsbState{};
  LEGACY_USB_STATE_PROTOCOL LegacyUsb{};
  VetoShim VetoInstance{};
  EFI_EVENT ReadyToBootEvent = nullptr;
};

} // namespace hostdxe::platform

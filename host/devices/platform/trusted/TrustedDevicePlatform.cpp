// SPDX-License-Identifier: MIT
#include "host/devices/platform/trusted/TrustedDevicePlatform.h"

#include <cstring>
#include <stdexcept>

#include "host/core/Trace.h"
#include "uefi/DevicePath.h"
#include "uefi/Protocol/Platform/Signals.h"

namespace hostdxe::platform {
namespace {

// Publishes a described set of trusted-device protocols through the boot services and answers
// their calls from that description. The constructor fills the interface structures and installs
// them through Install, which notes each success in Protocols; the destructor walks that list
// backwards to take them out. The callbacks reach the description through the static Active, and
// while it is null they answer FALSE or EFI_NOT_READY.
constexpr EFI_GUID PlatformDataGuid = TRUSTED_DEVICE_PLATFORM_DATA_GUID;
constexpr EFI_GUID ServiceGuid = TRUSTED_DEVICE_SERVICE_PROTOCOL_GUID;
constexpr EFI_GUID OverrideGuid = TRUSTED_CONSOLE_OVERRIDE_PROTOCOL_GUID;
constexpr EFI_GUID SwitchGuid = HANDLE_FILTER_SWITCH_GUID;
constexpr EFI_GUID VirtualDeviceGuid = TRUSTED_VIRTUAL_DEVICE_PROTOCOL_GUID;
constexpr EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

// VenHw(C88B0B6D-…, index): the path of a trusted virtual device.
std::vector<std::uint8_t> VirtualDevicePath(unsigned Index) {
  // A 21-byte vendor node (4 header, 16 GUID, 1 index) and a 4-byte end node, 25 bytes in all.
  std::vector<std::uint8_t> Path(4 + sizeof(EFI_GUID) + 1 + 4);
  Path[0] = HARDWARE_DEVICE_PATH;
  Path[1] = HW_VENDOR_DP;
  // Low byte of the node length, 21; the high byte stays zero from the vector's construction. The
  // same number serves below as the offset of the end node.
  Path[2] = static_cast<std::uint8_t>(4 + sizeof(EFI_GUID) + 1);
  std::memcpy(Path.data() + 4, &VirtualDeviceGuid, sizeof(EFI_GUID));
  Path[4 + sizeof(EFI_GUID)] = static_cast<std::uint8_t>(Index);
  const std::uint8_t End[] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  std::memcpy(Path.data() + Path[2], End, sizeof(End));
  return Path;
}

} // namespace

TrustedDevicePlatform *TrustedDevicePlatform::Active = nullptr;

TrustedDevicePlatform::TrustedDevicePlatform(EFI_BOOT_SERVICES *BootServices,
                                             const TrustedDeviceDescription &Described)
    : Bs(BootServices), Description(Described) {
  // Set before the first install, since a callback can be reached as soon as its protocol is
  // visible.
  Active = this;
  Data.TrustedDeviceMode = Description.Mode;
  Service = {nullptr, QueryConsoles, StartTrustedDevices};
  Override.GetOverridePath = GetOverridePath;
  Override.IsOverrideActive = IsOverrideActive;
  // Null asks the first install for a new handle. Install hands it back through the pointer, so
  // the optional protocols below join the data record on that one handle.
  EFI_HANDLE Handle = nullptr;
  Install(&Handle, PlatformDataGuid, &Data);
  if (Description.Service) {
    Install(&Handle, ServiceGuid, &Service);
  }
  if (!Description.OverridePath.empty()) {
    Install(&Handle, OverrideGuid, &Override);
  }
  if (Description.HandleFilter) {
    Install(&Handle, SwitchGuid, nullptr);
  }
  for (unsigned Index = 0; Index < Description.VirtualDevices; Index++) {
    InstallVirtualDevice(Index);
  }
}

TrustedDevicePlatform::~TrustedDevicePlatform() {
  for (auto It = Protocols.rbegin(); It != Protocols.rend(); ++It) {
    Bs->UninstallProtocolInterface(It->Handle, const_cast<EFI_GUID *>(It->Guid), It->Interface);
  }
  // A later instance may have taken Active over, and then its pointer must stay.
  if (Active == this) {
    Active = nullptr;
  }
}

void TrustedDevicePlatform::Install(EFI_HANDLE *Handle, const EFI_GUID &Guid, VOID *Interface) {
  if (Bs->InstallProtocolInterface(Handle, const_cast<EFI_GUID *>(&Guid), EFI_NATIVE_INTERFACE,
                                   Interface) != EFI_SUCCESS) {
    throw std::runtime_error("trusted devices: a protocol could not be installed");
  }
  // Reached only after a successful install, so the destructor removes nothing that was not
  // installed. Guid is kept as a pointer and must outlive this object, as the constants at file
  // scope do.
  Protocols.push_back({*Handle, &Guid, Interface});
}

void TrustedDevicePlatform::InstallVirtualDevice(unsigned Index) {
  // The installed interface points at the inner vector's bytes. When VirtualPaths grows, the inner
  // vectors are moved and keep their heap buffers, so paths installed earlier stay at the same
  // address.
  VirtualPaths.push_back(VirtualDevicePath(Index));
  EFI_HANDLE Handle = nullptr;
  Install(&Handle, DevicePathGuid, VirtualPaths.back().data());
  Install(&Handle, VirtualDeviceGuid, nullptr);
}

BOOLEAN EFIAPI TrustedDevicePlatform::QueryConsoles(UINT8 Mode) {
  bool Answer = Active != nullptr && Active->Description.QueryConsoles;
  if (Trace *Log = Trace::Active()) {
    Log->Record(TraceKind::Note,
                {{"what", "trusted consoles queried"}, {"mode", Mode}, {"answer", Answer}});
  }
  return Answer ? TRUE : FALSE;
}

EFI_STATUS EFIAPI TrustedDevicePlatform::StartTrustedDevices(UINT32 Base, UINT32 Length, UINT8 Mode,
                                                             UINT8 Reserved) {
  EFI_STATUS Status = Active == nullptr ? EFI_NOT_READY : Active->Description.StartStatus;
  if (Trace *Log = Trace::Active()) {
    Log->Record(TraceKind::Note,
                {{"what", "trusted devices started"},
                 {"base", Base},
                 {"length", Length},
                 {"mode", Mode},
                 {"accepted", Status == EFI_SUCCESS || Status == EFI_ALREADY_STARTED}});
  }
  return Status;
}

BOOLEAN EFIAPI TrustedDevicePlatform::GetOverridePath(EFI_DEVICE_PATH_PROTOCOL **Path) {
  // On FALSE *Path is left untouched. On TRUE it points into the instance's own description, so
  // the caller must not free it.
  if (Path == nullptr || Active == nullptr || Active->Description.OverridePath.empty()) {
    return FALSE;
  }
  *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Active->Description.OverridePath.data());
  return TRUE;
}

BOOLEAN EFIAPI TrustedDevicePlatform::IsOverrideActive() {
  return Active != nullptr && !Active->Description.OverridePath.empty() ? TRUE : FALSE;
}

} // namespace hostdxe::platform

// SPDX-License-Identifier: MIT
//
// The platform's own entries in the boot trace: protocol installs,
// reinstalls and uninstalls, and every status code reported. They go to the
// trace the boot runner has activated, if any.
#include <cstdint>
#include <span>

#include "host/core/DevicePathWalk.h"
#include "host/core/GuidText.h"
#include "host/core/OpaqueKey.h"
#include "host/core/Platform.h"
#include "host/core/Trace.h"
#include "uefi/DevicePath.h"

namespace hostdxe {

namespace {

constexpr EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

std::string_view KindOf(HandleDatabase::Change What) {
  switch (What) {
  case HandleDatabase::Change::Installed:
    return TraceKind::ProtocolInstall;
  case HandleDatabase::Change::Reinstalled:
    return TraceKind::ProtocolReinstall;
  case HandleDatabase::Change::Uninstalled:
    break;
  }
  return TraceKind::ProtocolUninstall;
}

} // namespace

void Platform::ConnectTrace() {
  HandleDb->OnChange([](HandleDatabase::Change What, EFI_HANDLE Handle, const EFI_GUID &Protocol,
                        VOID *Interface) {
    if (Trace *Events = Trace::Active(); Events != nullptr && Events->Wants(KindOf(What))) {
      nlohmann::json Data = {{"protocol", FormatGuid(Protocol)},
                             {"handle", KeyOf(Handle)},
                             {"interface", Interface == nullptr ? "none" : "present"}};
      // A device path installed names a device of the boot: the report
      // tells a lost file from a lost device by the partitions present.
      if (What == HandleDatabase::Change::Installed && Interface != nullptr &&
          Protocol == DevicePathGuid) {
        const auto *Path = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Interface);
        if (std::optional<std::size_t> Size = DevicePathInstanceSize(Path)) {
          const auto *Bytes = reinterpret_cast<const std::uint8_t *>(Path);
          Data["path"] = TraceHex(std::span(Bytes, *Size)) + "7fff0400";
        }
      }
      Events->Record(KindOf(What), std::move(Data));
    }
  });
  StatusCodeSvc->OnReport([](const StatusCodeRecord &Code) {
    if (Trace *Events = Trace::Active();
        Events != nullptr && Events->Wants(TraceKind::StatusCode)) {
      nlohmann::json Data = {
          {"type", Code.Type}, {"value", Code.Value}, {"instance", Code.Instance}};
      if (Code.CallerId) {
        Data["caller"] = FormatGuid(*Code.CallerId);
      }
      Events->Record(TraceKind::StatusCode, std::move(Data));
    }
  });
}

} // namespace hostdxe

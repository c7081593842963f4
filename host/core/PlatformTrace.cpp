// SPDX-License-Identifier: MIT
//
// The platform's own entries in the boot trace: protocol installs,
// reinstalls and uninstalls, and every status code reported. They go to the
// trace the boot runner has activated, if any.
#include <cstdint>

#include "host/core/GuidText.h"
#include "host/core/OpaqueKey.h"
#include "host/core/Platform.h"
#include "host/core/Trace.h"

namespace hostdxe {

namespace {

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
      Events->Record(KindOf(What), {{"protocol", FormatGuid(Protocol)},
                                    {"handle", KeyOf(Handle)},
                                    {"interface", Interface == nullptr ? "none" : "present"}});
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

// SPDX-License-Identifier: MIT
//
// The status-code router: EFI_STATUS_CODE_RUNTIME_PROTOCOL, whose
// ReportStatusCode records every report (type, value, instance, caller GUID
// and the data attached) for tests and the trace to read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "uefi/Protocol/StatusCode.h"
#include "uefi/Uefi.h"

namespace hostdxe {

struct StatusCodeRecord {
  EFI_STATUS_CODE_TYPE Type = 0;
  EFI_STATUS_CODE_VALUE Value = 0;
  UINT32 Instance = 0;
  std::optional<EFI_GUID> CallerId;
  // The data block's type GUID and the Size bytes after its header, when
  // one was attached and its header was well formed.
  std::optional<EFI_GUID> DataType;
  std::vector<std::uint8_t> Data;
};

class StatusCodeRouter {
public:
  StatusCodeRouter();

  // Always EFI_SUCCESS: a report is recorded even when its data block is
  // malformed (a header shorter than EFI_STATUS_CODE_DATA), without the data.
  EFI_STATUS Report(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                    const EFI_GUID *CallerId, const EFI_STATUS_CODE_DATA *Data);

  const std::vector<StatusCodeRecord> &Records() const { return Reported; }
  // Records whose type (without severity) and value match.
  std::vector<StatusCodeRecord> Find(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value) const;
  void Clear() { Reported.clear(); }
  // Called with each record as it is made (the trace listens here).
  void OnReport(std::function<void(const StatusCodeRecord &)> Listener) {
    Listeners.push_back(Listener);
  }

  EFI_STATUS_CODE_RUNTIME_PROTOCOL *Protocol() { return &Instance; }

private:
  EFI_STATUS_CODE_RUNTIME_PROTOCOL Instance{};
  std::vector<StatusCodeRecord> Reported;
  std::vector<std::function<void(const StatusCodeRecord &)>> Listeners;
};

} // namespace hostdxe

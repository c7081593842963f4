// SPDX-License-Identifier: MIT
#include "host/core/StatusCodeRouter.h"

#include <cstring>
#include <new>

#include "host/core/Platform.h"

namespace hostdxe {

namespace {

// Turns each reported status code into a stored record and hands it to the listeners. The EFIAPI
// entry has no object argument, so it reaches the router through the current Platform, and a
// failed allocation goes back to the driver as a status. Report copies what the caller's pointers
// refer to, since they need not stay valid after the call, and Find later searches those copies.
EFI_STATUS EFIAPI ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                   UINT32 Instance, const EFI_GUID *CallerId,
                                   EFI_STATUS_CODE_DATA *Data) {
  try {
    return Platform::Current().StatusCodes().Report(Type, Value, Instance, CallerId, Data);
  } catch (const std::bad_alloc &) {
    return EFI_OUT_OF_RESOURCES;
  }
}

} // namespace

StatusCodeRouter::StatusCodeRouter() {
  Instance.ReportStatusCode = ReportStatusCode;
}

EFI_STATUS StatusCodeRouter::Report(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                    UINT32 InstanceNumber, const EFI_GUID *CallerId,
                                    const EFI_STATUS_CODE_DATA *Data) {
  StatusCodeRecord Record;
  Record.Type = Type;
  Record.Value = Value;
  Record.Instance = InstanceNumber;
  if (CallerId != nullptr) {
    Record.CallerId = *CallerId;
  }
  // The data block describes its own extent with two 16-bit fields, so it
  // is never read beyond 128 KiB.
  if (Data != nullptr && Data->HeaderSize >= sizeof(EFI_STATUS_CODE_DATA)) {
    Record.DataType = Data->Type;
    const auto *Bytes = reinterpret_cast<const std::uint8_t *>(Data) + Data->HeaderSize;
    // The data starts HeaderSize bytes in, not at sizeof: a HeaderSize of 24 with a Size of 4
    // copies bytes 24 to 27.
    Record.Data.assign(Bytes, Bytes + Data->Size);
  }
  Reported.push_back(Record);
  for (auto &Listener : Listeners) {
    // The reference points into Reported, so a listener must copy what it wants to keep.
    Listener(Reported.back());
  }
  return EFI_SUCCESS;
}

std::vector<StatusCodeRecord> StatusCodeRouter::Find(EFI_STATUS_CODE_TYPE Type,
                                                     EFI_STATUS_CODE_VALUE Value) const {
  std::vector<StatusCodeRecord> Matching;
  for (const auto &Record : Reported) {
    if ((Record.Type & EFI_STATUS_CODE_TYPE_MASK) == (Type & EFI_STATUS_CODE_TYPE_MASK) &&
        Record.Value == Value) {
      Matching.push_back(Record);
    }
  }
  return Matching;
}

} // namespace hostdxe

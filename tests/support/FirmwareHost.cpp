// SPDX-License-Identifier: MIT
#include "tests/support/FirmwareHost.h"

#include <stdexcept>

namespace hostdxe::testing {

namespace {
// The image handle carries a private protocol so that it is a real handle of
// the handle database.
constexpr EFI_GUID TestImageGuid =
    EFI_GUID_VALUE(0x5E57DA7A, 0x0000, 0x4000, 0x80, 0x00, 0x54, 0x45, 0x53, 0x54, 0x49, 0x4D);
// Only its address matters: it gives the protocol a non-null interface pointer.
int ImageMarker = 0;
} // namespace

// Members are built in declaration order: Runtime takes Store and Host's clock, and Bus takes the
// clock too, so both must stay declared after them.
FirmwareHost::FirmwareHost(const PlatformOptions &Options)
    : Host(Options), Runtime(Store, Host.Clock()), Bus(Host.Clock()) {
  Bus.Activate();
  Host.SetRuntimeServices(Runtime.Table());
  Image = Host.InstallProtocol(TestImageGuid, &ImageMarker);
}

void FirmwareHost::SetVariable(const std::u16string &Name, const EFI_GUID &Guid,
                               const std::vector<UINT8> &Data, UINT32 Attributes) {
  EFI_STATUS Status =
      Runtime.Table()->SetVariable(Name.c_str(), &Guid, Attributes, Data.size(), Data.data());
  if (EFI_ERROR(Status)) {
    throw std::runtime_error("FirmwareHost: SetVariable failed");
  }
}

std::optional<std::vector<UINT8>>
FirmwareHost::GetVariable(const std::u16string &Name, const EFI_GUID &Guid, UINT32 *Attributes) {
  UINTN Size = 0;
  // A zero size asks only for existence and length. Any failure other than EFI_NOT_FOUND is not
  // handled here; the second call decides whether to throw.
  EFI_STATUS Status = Runtime.Table()->GetVariable(Name.c_str(), &Guid, nullptr, &Size, nullptr);
  if (Status == EFI_NOT_FOUND) {
    return std::nullopt;
  }
  std::vector<UINT8> Data(Size);
  // Attributes is passed only here, so the caller's value is left alone when the variable does not
  // exist.
  Status = Runtime.Table()->GetVariable(Name.c_str(), &Guid, Attributes, &Size, Data.data());
  if (EFI_ERROR(Status)) {
    throw std::runtime_error("FirmwareHost: GetVariable failed");
  }
  return Data;
}

} // namespace hostdxe::testing

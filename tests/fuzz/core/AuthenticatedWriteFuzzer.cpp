// SPDX-License-Identifier: MIT
//
// Feeds arbitrary bytes as the data of a time-based authenticated
// SetVariable: the descriptor, its PKCS#7 signature and the payload, with
// leak detection on. The first byte picks the variable (PK, KEK, db, dbx
// appended to, or a private one), and whether a PK is enrolled (its
// certificate one the fuzzer made, so that chains are checked against
// it); in set-up mode a well-signed input is taken, so that the seeds
// reach the store. What a machine relies on is checked after each call: a
// refused write changes nothing, an accepted one leaves the data the rules
// promise and a timestamp with it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/core/variables/AuthenticatedWrites.h"
#include "host/core/variables/VariableStore.h"
#include "tests/fuzz/Require.h"
#include "tests/support/SigningKit.h"
#include "uefi/ImageSecurity.h"

namespace {

using hostdxe::Variable;
using hostdxe::VariableStore;

constexpr EFI_GUID GlobalGuid = EFI_GLOBAL_VARIABLE;
constexpr EFI_GUID DatabaseGuid = EFI_IMAGE_SECURITY_DATABASE_GUID;
constexpr EFI_GUID PrivateGuid =
    EFI_GUID_VALUE(0x605DAB50, 0xE046, 0x4300, 0xAB, 0xB6, 0x3D, 0xD8, 0x10, 0xDD, 0x8B, 0x23);
constexpr UINT32 Attributes = hostdxe::SecureBootKeyAttributes;

struct Target {
  const char16_t *Name;
  const EFI_GUID *Guid;
  UINT32 Attributes;
};
const Target Targets[] = {
    {u"PK", &GlobalGuid, Attributes},
    {u"KEK", &GlobalGuid, Attributes},
    {u"db", &DatabaseGuid, Attributes},
    {u"dbx", &DatabaseGuid, Attributes | EFI_VARIABLE_APPEND_WRITE},
    {u"Owned", &PrivateGuid, Attributes},
};

const std::vector<std::uint8_t> &EnrolledPk() {
  static const std::vector<std::uint8_t> Lists =
      hostdxe::testing::CertificateList(hostdxe::testing::MakeTestKey("Fuzzer PK"));
  return Lists;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  if (Size < 1) {
    return 0;
  }
  const Target &Into = Targets[(Data[0] & 0x7F) % std::size(Targets)];
  VariableStore Store;
  if ((Data[0] & 0x80) != 0) {
    Store.Put({u"PK", GlobalGuid, Attributes, EnrolledPk()});
  }
  std::optional<Variable> Before = Store.Find(Into.Name, *Into.Guid);
  EFI_STATUS Status = Store.SetVariable(Into.Name, Into.Guid, Into.Attributes, Size - 1, Data + 1);
  std::optional<Variable> After = Store.Find(Into.Name, *Into.Guid);
  if (Status != EFI_SUCCESS) {
    Require(!Store.LastAuthenticationProblem().empty());
    Require(Before.has_value() == After.has_value());
    Require(!Before || Before->Data == After->Data);
    return 0;
  }
  // The payload starts after the timestamp and the certificate.
  std::uint32_t CertificateSize;
  std::memcpy(&CertificateSize, Data + 1 + sizeof(EFI_TIME), 4);
  std::size_t Payload = sizeof(EFI_TIME) + CertificateSize;
  Require(Payload <= Size - 1);
  if (!After) {
    Require(Payload == Size - 1);
    return 0;
  }
  Require(After->Attributes == (Into.Attributes & ~EFI_VARIABLE_APPEND_WRITE));
  Require(Store.AuthenticationOf(Into.Name, *Into.Guid).has_value());
  if ((Into.Attributes & EFI_VARIABLE_APPEND_WRITE) == 0) {
    Require(After->Data.size() == Size - 1 - Payload);
    Require(std::memcmp(After->Data.data(), Data + 1 + Payload, After->Data.size()) == 0);
  }
  return 0;
}

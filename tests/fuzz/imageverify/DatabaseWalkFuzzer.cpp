// SPDX-License-Identifier: MIT
//
// Feeds arbitrary bytes as db, dbx and dbt to the database walks. The first
// byte picks the current digest's algorithm; the crypto stub accepts entries
// whose first byte is odd and reads every byte it is handed.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/ModuleGlobals.h"
#include "host/devices/platform/crypto/VerifierEnvironment.h"
#include "imageverify/ImageDigest.h"
#include "imageverify/ImageVerifyGuids.h"
#include "imageverify/ImageVerifyState.h"
#include "imageverify/SignatureDatabase.h"

namespace {

// Puts a stub crypto service and a made-up current digest into the verifier's global state, stores
// the same bytes under the three database names and runs the digest, signature and digest-type
// lookups on them. The lookups' results are ignored: a run fails on a bad memory access or on
// unbalanced pool use. The global state is reset at the end, ready for the next input.
volatile std::uint8_t Sink;

EFI_STATUS EFIAPI StubPkcs7(CRYPTO_SERVICE_PROTOCOL *, const VOID *, UINTN, const VOID *Trusted,
                            UINTN TrustedSize, VOID **, UINTN *DataSize, UINT8 Operation, UINT32) {
  const auto *Bytes = static_cast<const std::uint8_t *>(Trusted);
  std::uint8_t Sum = 0;
  for (UINTN Index = 0; Index < TrustedSize; Index++) {
    Sum = static_cast<std::uint8_t>(Sum + Bytes[Index]);
  }
  // The volatile store keeps the compiler from dropping the reads that the sum is made of.
  Sink = Sum;
  // The size test must come first, since an empty entry has no first byte to look at.
  if (TrustedSize == 0 || (Bytes[0] & 1) == 0) {
    return EFI_SECURITY_VIOLATION;
  }
  // Makes the value handed back depend on the entry: a lone byte 3 gives 30000000.
  if (Operation == 16 && DataSize != nullptr) {
    *DataSize = Sum * 10000000ULL;
  }
  return EFI_SUCCESS;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  if (Size < 1) {
    return 0;
  }
  hostdxe::crypto::VerifierEnvironment Environment;
  InitializeModuleGlobals(Environment.ImageHandle(), Environment.SystemTable());
  CRYPTO_SERVICE_PROTOCOL Stub = {};
  Stub.Pkcs7Operation = StubPkcs7;
  gImageVerifyState.CryptoService = &Stub;

  const HASH_ALGORITHM_INFO *Info = HashAlgorithmInfo(Data[0] % HASH_ALGORITHM_COUNT);
  gVerification.DigestSize = Info->DigestSize;
  gVerification.DigestCertType = *Info->CertType;
  for (UINTN Index = 0; Index < Info->DigestSize; Index++) {
    // Repeating the database's own first byte lets a run of equal bytes in the input match the
    // digest.
    gVerification.Digest[Index] = Size > 1 ? Data[1] : 0;
  }
  std::vector<std::uint8_t> Database(Data + 1, Data + Size);
  for (const char16_t *Name : {u"db", u"dbx", u"dbt"}) {
    Environment.SetVariable(Name, gImageSecurityDatabaseGuid, Database);
  }
  const std::uint8_t Blob[4] = {0x30, 0x02, 0x05, 0x00};
  IsDigestInDatabase(u"db");
  IsSignatureInDatabase(Blob, sizeof(Blob), u"db", 1);
  IsSignatureInDatabase(Blob, sizeof(Blob), u"dbx", 12);
  DatabaseMayHoldDigestType(u"dbx", Info->CertType);
  if (Environment.OutstandingAllocations() != 0 || Environment.BadFrees() != 0) {
    __builtin_trap();
  }
  // Stub lives on this stack frame, so the global pointer must not outlast the call.
  gImageVerifyState.CryptoService = nullptr;
  gVerification = {};
  return 0;
}

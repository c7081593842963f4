// SPDX-License-Identifier: MIT
//
// The verification handler, as hostdxe verify and the boot run it, on an
// image whose signature carries a chain of N certificates above its signer
// (N + 1 carried, up to the 64 a signature may carry), with db holding the
// chain's root and dbx one unrelated certificate, so that the signature is
// judged against both whole. The reported complexity shows how the time
// grows with the certificates carried; OverfullSignature times a signature
// carrying 1,000, which is refused before any certificate is looked at.
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/ModuleGlobals.h"
#include "host/devices/platform/crypto/CryptoService.h"
#include "host/devices/platform/crypto/VerifierEnvironment.h"
#include "imageverify/ImageAuthentication.h"
#include "imageverify/ImageVerifyGuids.h"
#include "imageverify/ImageVerifyState.h"
#include "tests/imageverify/support/SignatureSurgery.h"
#include "tests/imageverify/support/TestPki.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct KeyDeleter {
  void operator()(EVP_PKEY *Key) const { EVP_PKEY_free(Key); }
};
struct CertificateDeleter {
  void operator()(X509 *Certificate) const { X509_free(Certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Certificate = std::unique_ptr<X509, CertificateDeleter>;

void Require(bool Condition, const char *What) {
  if (!Condition) {
    throw std::runtime_error(std::string("carried certificates benchmark: ") + What);
  }
}

Bytes DerOf(X509 *Value) {
  unsigned char *Der = nullptr;
  int Size = i2d_X509(Value, &Der);
  Require(Size > 0, "cannot encode a certificate");
  Bytes Out(Der, Der + Size);
  OPENSSL_free(Der);
  return Out;
}

// A certificate for Subject's key, issued by Issuer (itself when NULL).
Certificate Issue(const std::string &Subject, EVP_PKEY *SubjectKey, X509 *Issuer,
                  EVP_PKEY *IssuerKey, bool Ca, long Serial) {
  Certificate Made(X509_new());
  Require(Made != nullptr, "out of memory");
  X509_set_version(Made.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(Made.get()), Serial);
  X509_NAME *Name = X509_get_subject_name(Made.get());
  X509_NAME_add_entry_by_txt(Name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>(Subject.c_str()), -1, -1, 0);
  X509_set_issuer_name(Made.get(), Issuer != nullptr ? X509_get_subject_name(Issuer) : Name);
  X509_gmtime_adj(X509_getm_notBefore(Made.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(Made.get()), 3650L * 86400);
  X509_set_pubkey(Made.get(), SubjectKey);
  X509V3_CTX Context;
  X509V3_set_ctx(&Context, Issuer != nullptr ? Issuer : Made.get(), Made.get(), nullptr, nullptr,
                 0);
  X509_EXTENSION *Constraints = X509V3_EXT_conf_nid(nullptr, &Context, NID_basic_constraints,
                                                    Ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  Require(Constraints != nullptr && X509_add_ext(Made.get(), Constraints, -1) == 1,
          "cannot add basic constraints");
  X509_EXTENSION_free(Constraints);
  Require(X509_sign(Made.get(), IssuerKey, EVP_sha256()) > 0, "cannot sign a certificate");
  return Made;
}

// The signed fixture signed again by a signer under a chain of Count
// certificates, carrying the signer and the whole chain; Root receives the
// chain's root.
Bytes ImageCarryingChain(std::size_t Count, Bytes &Root) {
  const auto &Kit = hostdxe::testing::TestPki::Get();
  std::vector<Key> Keys;
  std::vector<Certificate> Chain;
  for (std::size_t Index = 0; Index <= Count; Index++) {
    Keys.emplace_back(EVP_EC_gen("P-256"));
    Require(Keys.back() != nullptr, "cannot make a key");
  }
  for (std::size_t Index = 0; Index < Count; Index++) {
    X509 *Issuer = Index == 0 ? nullptr : Chain.back().get();
    Chain.push_back(Issue("Carried CA " + std::to_string(Index), Keys[Index].get(), Issuer,
                          Keys[Index == 0 ? 0 : Index - 1].get(), true,
                          static_cast<long>(Index + 1)));
  }
  Certificate Signer = Issue("Carried signer", Keys[Count].get(), Chain.back().get(),
                             Keys[Count - 1].get(), false, static_cast<long>(Count + 1));
  std::vector<Bytes> Carried = {DerOf(Signer.get())};
  for (auto Above = Chain.rbegin(); Above != Chain.rend(); ++Above) {
    Carried.push_back(DerOf(Above->get()));
  }
  Root = DerOf(Chain.front().get());
  auto Blob = hostdxe::testing::SignedAgain(hostdxe::testing::SignatureBlobOf(Kit.Signed),
                                            Signer.get(), Keys[Count].get(), EVP_sha256(), Carried);
  return hostdxe::testing::WithSignatureBlob(Kit.Signed, Blob);
}

// An EFI_SIGNATURE_LIST of one X.509 certificate.
Bytes X509List(const Bytes &Der) {
  return hostdxe::testing::SignatureList(gCertX509Guid, {Der});
}

UINT8 FixedOrigin(const EFI_DEVICE_PATH_PROTOCOL *) {
  return IMAGE_ORIGIN_FIXED;
}

// The verifier's platform, as hostdxe verify sets it up.
class Verifier {
public:
  Verifier(const Bytes &Db, const Bytes &Dbx)
      : Crypto(Environment.SystemTable()->BootServices), Saved(gImageVerifyState) {
    InitializeModuleGlobals(Environment.ImageHandle(), Environment.SystemTable());
    Environment.SetVariable(u"db", gImageSecurityDatabaseGuid, Db);
    Environment.SetVariable(u"dbx", gImageSecurityDatabaseGuid, Dbx);
    gImageVerifyState.SecureBoot = 1;
    gImageVerifyState.CryptoService = Crypto.Protocol();
    gImageVerifyState.GetImageOrigin = FixedOrigin;
  }
  ~Verifier() { gImageVerifyState = Saved; }
  EFI_STATUS Verify(Bytes &Image) {
    return ImageVerificationHandler(0, nullptr, Image.data(), Image.size(), FALSE);
  }

private:
  hostdxe::crypto::VerifierEnvironment Environment;
  hostdxe::crypto::CryptoService Crypto;
  IMAGE_VERIFY_MODULE_STATE Saved;
};

void BM_VerifyCarryingChain(benchmark::State &State) {
  Bytes Root;
  Bytes Image = ImageCarryingChain(static_cast<std::size_t>(State.range(0)), Root);
  Verifier Checks(X509List(Root), X509List(hostdxe::testing::TestPki::Get().OtherCaCertificate));
  if (Checks.Verify(Image) != EFI_SUCCESS) {
    State.SkipWithError("the image carrying the chain is not allowed");
    return;
  }
  for (auto _ : State) {
    benchmark::DoNotOptimize(Checks.Verify(Image));
  }
  State.SetComplexityN(State.range(0) + 1);
}
BENCHMARK(BM_VerifyCarryingChain)
    ->Arg(7)
    ->Arg(15)
    ->Arg(31)
    ->Arg(47)
    ->Arg(63)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_OverfullSignature(benchmark::State &State) {
  Bytes Root;
  Bytes Image = ImageCarryingChain(static_cast<std::size_t>(State.range(0)), Root);
  Verifier Checks(X509List(Root), {});
  if (Checks.Verify(Image) != EFI_ACCESS_DENIED) {
    State.SkipWithError("a signature carrying too many certificates is not refused");
    return;
  }
  for (auto _ : State) {
    benchmark::DoNotOptimize(Checks.Verify(Image));
  }
}
BENCHMARK(BM_OverfullSignature)->Arg(999)->Unit(benchmark::kMillisecond);

} // namespace

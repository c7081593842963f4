// SPDX-License-Identifier: MIT
#include "tools/hostdxe/ImageInspection.h"

#include <optional>
#include <string>
#include <vector>

#include "common/ModuleGlobals.h"
#include "host/devices/platform/crypto/CryptoService.h"
#include "host/devices/platform/crypto/VerifierEnvironment.h"
#include "imageverify/ImageVerifyGuids.h"
#include "imageverify/ImageVerifyState.h"
#include "tools/hostdxe/ImageJudgement.h"
#include "tools/hostdxe/VerdictReason.h"

namespace hostdxe::tool {
namespace {

// The verifier's routines in the tool keep their state in the tool's own
// module globals; each inspection gives them an environment of its own
// (pool, the databases as variables, the crypto service), apart from the
// boot's platform and its driver images.
class Inspection {
public:
  explicit Inspection(const SecureBootDatabases &Databases = {})
      : Crypto(Environment.SystemTable()->BootServices) {
    // The globals must point at this environment before a verifier routine runs, since those
    // routines reach their tables through them rather than through arguments.
    InitializeModuleGlobals(Environment.ImageHandle(), Environment.SystemTable());
    const std::pair<const char16_t *, const std::vector<std::uint8_t> *> Names[] = {
        {u"db", &Databases.Db}, {u"dbx", &Databases.Dbx}, {u"dbt", &Databases.Dbt}};
    for (auto [Name, Data] : Names) {
      // An empty database is not set at all, so the verifier finds the variable missing instead of
      // present with no content.
      if (!Data->empty()) {
        Environment.SetVariable(Name, gImageSecurityDatabaseGuid, *Data);
      }
    }
    gImageVerifyState.SecureBoot = 1;
    gImageVerifyState.CryptoService = Crypto.Protocol();
  }
  // The service behind this pointer is destroyed with the object, so the global is cleared first
  // and cannot outlive it.
  ~Inspection() { gImageVerifyState.CryptoService = nullptr; }
  Inspection(const Inspection &) = delete;
  Inspection &operator=(const Inspection &) = delete;

  crypto::CryptoService &Service() { return Crypto; }

private:
  // Must stay declared before Crypto: members are built in this order, and Crypto's constructor
  // takes the boot services from Environment.
  crypto::VerifierEnvironment Environment;
  crypto::CryptoService Crypto;
};

// Gives an object in either case, empty when there is no digest, so that ExplainRefusal can add
// its own members to the result. Needs a live Inspection in the caller.
nlohmann::json DigestMember(std::span<const std::uint8_t> Image) {
  std::optional<std::string> Digest = AuthenticodeSha256InEnvironment(Image);
  return Digest ? nlohmann::json{{"authenticode-sha256", *Digest}} : nlohmann::json::object();
}

} // namespace

std::shared_ptr<const ImageInspector> VerifierInspector() {
  auto Inspector = std::make_shared<ImageInspector>();
  Inspector->Describe = [](std::span<const std::uint8_t> File) {
    // Not used by name, but its constructor makes the environment current that DigestMember relies
    // on, so it has to live until the digest is computed.
    Inspection Scope;
    return DigestMember(File);
  };
  Inspector->ExplainRefusal = [](std::span<const std::uint8_t> File,
                                 const SecureBootDatabases &Databases) {
    Inspection Scope(Databases);
    VerdictReason Reason =
        ExplainVerdict(File, false, {Databases.Db, Databases.Dbx, Databases.Dbt}, Scope.Service());
    nlohmann::json Members = DigestMember(File);
    Members["reason"] = Reason.Text;
    // The signer member is left out, not written as null, when the reason names no signer.
    if (Reason.Signer) {
      Members["signer"] = {{"subject", Reason.Signer->Subject}, {"sha256", Reason.Signer->Sha256}};
    }
    return Members;
  };
  return Inspector;
}

} // namespace hostdxe::tool

// SPDX-License-Identifier: MIT
//
// hostdxe verify IMAGE [--db FILE...] [--dbx FILE...] [--dbt FILE...] [--audit]
//                [--secure-boot 0|1] [--origin fixed|removable|option-rom|firmware] [--json]
//
// Runs the image verifier's handler on an image exactly as ImageVerify does
// at boot, with the databases given as files (EFI_SIGNATURE_LIST records,
// authenticated variable updates (.auth) carrying them, or DER or PEM
// certificates, wrapped as X.509 lists; several files of one database are
// concatenated; a database not given is empty). Prints the decision (allowed
// or refused), the status the handler returned, why in one line, the signer
// certificate that decided (subject and SHA-256 fingerprint), each image
// execution information entry it added (action and signature list type) and
// the verifying authority. --json prints one object: decision, status,
// reason, signer (null or {subject, sha256}), actions (numbers), authority
// (null or {offset, size}).
//
// Exit codes: 0 allowed; 1 refused; 2 a bad command line; 3 an image or
// database file that cannot be read or holds no image, signature lists or
// certificates.
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/ModuleGlobals.h"
#include "host/core/GuidText.h"
#include "host/devices/platform/crypto/CryptoService.h"
#include "host/devices/platform/crypto/VerifierEnvironment.h"
#include "host/devices/platform/keys/SignatureDatabaseFile.h"
#include "imageverify/ImageAuthentication.h"
#include "imageverify/ImageVerifyGuids.h"
#include "imageverify/ImageVerifyState.h"
#include "tools/hostdxe/Commands.h"
#include "tools/hostdxe/ImageJudgement.h"
#include "tools/hostdxe/MappedImage.h"
#include "tools/hostdxe/VerdictReason.h"

namespace hostdxe::tool {
namespace {

// Turns one command line into one verdict. The parsed options name files that are read into byte
// vectors and set as variables of a simulated firmware environment; the real handler then runs
// against that environment, and its return status, the configuration tables it left and a separate
// explanation are printed as text or JSON. The handler takes its settings from process-wide state,
// the verifier's global record and the origin chosen here, so both must be filled in before the
// call. Every run ends through ExitWith, which carries the exit code up to main as an exception.
struct VerifyOptions {
  std::string Image;
  std::vector<std::string> Db, Dbx, Dbt;
  bool Audit = false;
  // An int so that the parser can hold it to 0 or 1; that check is what makes the later casts to
  // one byte lossless.
  int SecureBoot = 1;
  std::string Origin = "fixed";
  bool Json = false;
};

std::string StatusName(EFI_STATUS Status) {
  switch (Status) {
  case EFI_SUCCESS:
    return "EFI_SUCCESS";
  case EFI_ACCESS_DENIED:
    return "EFI_ACCESS_DENIED";
  case EFI_SECURITY_VIOLATION:
    return "EFI_SECURITY_VIOLATION";
  case EFI_UNSUPPORTED:
    return "EFI_UNSUPPORTED";
  case EFI_OUT_OF_RESOURCES:
    return "EFI_OUT_OF_RESOURCES";
  default:
    return "0x" + std::to_string(Status);
  }
}

// The low three bits of an action are a number, not flags, so they index the name table; the
// initialized flag is tested apart. A low part of 4 gives AUTH_SIG_FOUND.
std::string ActionName(std::uint32_t Action) {
  static const char *Names[] = {"AUTH_UNTESTED",      "AUTH_SIG_FAILED", "AUTH_SIG_PASSED",
                                "AUTH_SIG_NOT_FOUND", "AUTH_SIG_FOUND",  "POLICY_FAILED"};
  // Three bits reach 7 but the table has six names, so 6 and 7 must be caught before indexing.
  std::string Name = (Action & 7) < 6 ? Names[Action & 7] : "UNKNOWN";
  return (Action & EFI_IMAGE_EXECUTION_INITIALIZED) != 0 ? Name + " | INITIALIZED" : Name;
}

std::string TypeName(const EFI_GUID &Type) {
  const std::pair<const EFI_GUID *, const char *> Known[] = {
      {&gCertSha1Guid, "EFI_CERT_SHA1_GUID"},
      {&gCertSha256Guid, "EFI_CERT_SHA256_GUID"},
      {&gCertSha384Guid, "EFI_CERT_SHA384_GUID"},
      {&gCertSha512Guid, "EFI_CERT_SHA512_GUID"},
      {&gCertX509Guid, "EFI_CERT_X509_GUID"}};
  for (auto [Guid, Name] : Known) {
    if (*Guid == Type) {
      return Name;
    }
  }
  // A type outside the table is still reported, as its GUID text.
  return FormatGuid(Type);
}

// Joins the lists in command-line order; signature lists carry their own sizes, so they can simply
// follow each other. No files give an empty vector, and a read error passes to the caller as an
// exception.
std::vector<std::uint8_t> ReadDatabase(const std::vector<std::string> &Files) {
  std::vector<std::uint8_t> All;
  for (const auto &File : Files) {
    auto Lists = platform::ReadSignatureDatabaseFile(File);
    All.insert(All.end(), Lists.begin(), Lists.end());
  }
  return All;
}

// Settings under which the handler checks nothing get their own reason.
std::optional<std::string> UncheckedReason(const VerifyOptions &Options) {
  if (Options.Origin == "firmware") {
    return "firmware images run without signature checks";
  }
  if (Options.Audit) {
    return "audit mode: every image runs, and what its checks find is recorded";
  }
  if (Options.SecureBoot == 0) {
    return "Secure Boot is off: images run unchecked";
  }
  return std::nullopt;
}

void RunVerify(const VerifyOptions &Options) {
  std::unique_ptr<MappedImage> Image;
  std::vector<std::uint8_t> Db, Dbx, Dbt;
  try {
    Image = std::make_unique<MappedImage>(Options.Image);
    Db = ReadDatabase(Options.Db);
    Dbx = ReadDatabase(Options.Dbx);
    Dbt = ReadDatabase(Options.Dbt);
  } catch (const InputFileError &Error) {
    FailInput("verify", Error);
  }

  JudgementSettings Settings;
  Settings.SecureBoot = static_cast<std::uint8_t>(Options.SecureBoot);
  Settings.AuditMode = Options.Audit ? 1 : 0;
  const std::pair<const char *, UINT8> Origins[] = {{"fixed", IMAGE_ORIGIN_FIXED},
                                                    {"removable", IMAGE_ORIGIN_REMOVABLE},
                                                    {"option-rom", IMAGE_ORIGIN_OPTION_ROM},
                                                    {"firmware", IMAGE_ORIGIN_FIRMWARE}};
  for (auto [Name, Origin] : Origins) {
    if (Options.Origin == Name) {
      Settings.Origin = Origin;
    }
  }
  std::optional<std::string> Unchecked = UncheckedReason(Options);
  Settings.Explain = !Unchecked;
  ImageJudgement Judgement = JudgeImage(Image->Bytes(), Options.Image, {Db, Dbx, Dbt}, Settings);
  if (Unchecked) {
    Judgement.Reason = {*Unchecked, std::nullopt};
  }
  const EFI_STATUS Status = Judgement.Status;
  const bool Allowed = Judgement.Allowed;
  const VerdictReason &Reason = Judgement.Reason;
  const std::vector<ExecutionEntry> &Entries = Judgement.Entries;

  if (Options.Json) {
    nlohmann::ordered_json Json;
    Json["decision"] = Allowed ? "allowed" : "refused";
    Json["status"] = StatusName(Status);
    Json["reason"] = Reason.Text;
    Json["signer"] = nullptr;
    if (Reason.Signer) {
      Json["signer"] = {{"subject", Reason.Signer->Subject}, {"sha256", Reason.Signer->Sha256}};
    }
    Json["actions"] = nlohmann::json::array();
    for (const auto &Found : Entries) {
      Json["actions"].push_back(Found.Action);
    }
    Json["authority"] = nullptr;
    if (Judgement.Authority) {
      Json["authority"] = {{"offset", Judgement.Authority->first},
                           {"size", Judgement.Authority->second}};
    }
    std::cout << Json.dump(2) << '\n';
  } else {
    std::cout << (Allowed ? "allowed" : "refused") << " (" << StatusName(Status) << ")\n";
    std::cout << "reason: " << Reason.Text << '\n';
    if (Reason.Signer) {
      std::cout << "signer: " << Reason.Signer->Subject << ", SHA-256 " << Reason.Signer->Sha256
                << '\n';
    }
    for (const auto &Found : Entries) {
      std::cout << "entry: action " << Found.Action << " (" << ActionName(Found.Action) << ")"
                << ", signature list "
                << (Found.SignatureType ? TypeName(*Found.SignatureType) : std::string("none"))
                << '\n';
    }
    if (Judgement.Authority) {
      std::cout << "authority: db offset " << Judgement.Authority->first << ", size "
                << Judgement.Authority->second << '\n';
    } else {
      std::cout << "authority: none\n";
    }
  }
  std::cout.flush();
  ExitWith(Allowed ? ExitSuccess : ExitFailure);
}

} // namespace

void AddVerifyCommand(CLI::App &App) {
  auto Options = std::make_shared<VerifyOptions>();
  CLI::App *Command =
      App.add_subcommand("verify", "Give the image verifier's verdict on an EFI image");
  Command->add_option("IMAGE", Options->Image, "The EFI image")->required();
  Command->add_option("--db", Options->Db, "Allowed database files (none: an empty db)");
  Command->add_option("--dbx", Options->Dbx, "Forbidden database files");
  Command->add_option("--dbt", Options->Dbt, "Timestamp database files");
  Command->add_flag("--audit", Options->Audit, "AuditMode 1");
  Command->add_option("--secure-boot", Options->SecureBoot, "SecureBoot (default 1)")
      ->check(CLI::IsMember({0, 1}));
  Command->add_option("--origin", Options->Origin, "Where the image comes from (default fixed)")
      ->check(CLI::IsMember({"fixed", "removable", "option-rom", "firmware"}));
  Command->add_flag("--json", Options->Json, "Print a JSON object");
  Command->footer("Exit codes: 0 allowed, 1 refused, 2 usage error, 3 an unreadable or unfit "
                  "image or database file.");
  Command->callback([Options] { RunVerify(*Options); });
}

} // namespace hostdxe::tool

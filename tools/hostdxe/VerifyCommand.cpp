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
#include "tools/hostdxe/DigestCache.h"
#include "tools/hostdxe/MappedImage.h"
#include "tools/hostdxe/VerdictReason.h"

namespace hostdxe::tool {
namespace {

struct VerifyOptions {
  std::string Image;
  std::vector<std::string> Db, Dbx, Dbt;
  bool Audit = false;
  int SecureBoot = 1;
  std::string Origin = "fixed";
  bool Json = false;
};

struct Entry {
  std::uint32_t Action;
  std::optional<EFI_GUID> SignatureType;
};

UINT8 gChosenOrigin = IMAGE_ORIGIN_FIXED;

UINT8 ChosenOrigin(const EFI_DEVICE_PATH_PROTOCOL *) {
  return gChosenOrigin;
}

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

std::string ActionName(std::uint32_t Action) {
  static const char *Names[] = {"AUTH_UNTESTED",      "AUTH_SIG_FAILED", "AUTH_SIG_PASSED",
                                "AUTH_SIG_NOT_FOUND", "AUTH_SIG_FOUND",  "POLICY_FAILED"};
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
  return FormatGuid(Type);
}

// A file-path node naming the image, so that its records carry a path.
std::vector<std::uint8_t> FilePathOf(const std::string &Image) {
  std::u16string Name;
  for (char Character : Image) {
    Name += Character == '/' ? u'\\' : static_cast<char16_t>(static_cast<unsigned char>(Character));
  }
  std::size_t NodeSize = 4 + (Name.size() + 1) * 2;
  if (NodeSize > 0xFFFF) {
    Name.resize(0x7FF0);
    NodeSize = 4 + (Name.size() + 1) * 2;
  }
  std::vector<std::uint8_t> Path = {4, 4, static_cast<std::uint8_t>(NodeSize),
                                    static_cast<std::uint8_t>(NodeSize >> 8)};
  for (char16_t Character : Name) {
    Path.push_back(static_cast<std::uint8_t>(Character));
    Path.push_back(static_cast<std::uint8_t>(Character >> 8));
  }
  Path.insert(Path.end(), {0, 0, 0x7F, 0xFF, 4, 0});
  return Path;
}

std::vector<Entry> ExecutionInfo(const crypto::VerifierEnvironment &Environment) {
  std::vector<Entry> Entries;
  auto *Table =
      static_cast<const std::uint8_t *>(Environment.ConfigurationTable(gImageSecurityDatabaseGuid));
  if (Table == nullptr) {
    return Entries;
  }
  std::uint64_t Count;
  std::memcpy(&Count, Table, 8);
  const std::uint8_t *Cursor = Table + 8;
  for (std::uint64_t Index = 0; Index < Count; Index++) {
    std::uint32_t Action, InfoSize;
    std::memcpy(&Action, Cursor, 4);
    std::memcpy(&InfoSize, Cursor + 4, 4);
    // Name, then the path up to its end node, then the optional list.
    const std::uint8_t *Field = Cursor + 8;
    while (Field[0] != 0 || Field[1] != 0) {
      Field += 2;
    }
    Field += 2;
    for (;;) {
      std::uint16_t Length = static_cast<std::uint16_t>(Field[2] | (Field[3] << 8));
      bool End = Field[0] == 0x7F && Field[1] == 0xFF;
      Field += Length;
      if (End || Length == 0) {
        break;
      }
    }
    Entry Found{Action, std::nullopt};
    if (Field + sizeof(EFI_GUID) <= Cursor + InfoSize) {
      EFI_GUID Type;
      std::memcpy(&Type, Field, sizeof(Type));
      Found.SignatureType = Type;
    }
    Entries.push_back(Found);
    Cursor += InfoSize;
  }
  return Entries;
}

std::vector<std::uint8_t> ReadDatabase(const std::vector<std::string> &Files) {
  std::vector<std::uint8_t> All;
  for (const auto &File : Files) {
    auto Lists = platform::ReadSignatureDatabaseFile(File);
    All.insert(All.end(), Lists.begin(), Lists.end());
  }
  return All;
}

// Settings under which the handler checks nothing get their own reason.
VerdictReason ReasonFor(const VerifyOptions &Options, const MappedImage &Image, bool Allowed,
                        const DatabaseContents &Databases, crypto::CryptoService &Crypto) {
  if (Options.Origin == "firmware") {
    return {"firmware images run without signature checks", std::nullopt};
  }
  if (Options.Audit) {
    return {"audit mode: every image runs, and what its checks find is recorded", std::nullopt};
  }
  if (Options.SecureBoot == 0) {
    return {"Secure Boot is off: images run unchecked", std::nullopt};
  }
  return ExplainVerdict(Image.Bytes(), Allowed, Databases, Crypto);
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

  crypto::VerifierEnvironment Environment;
  crypto::CryptoService Crypto(Environment.SystemTable()->BootServices);
  InitializeModuleGlobals(Environment.ImageHandle(), Environment.SystemTable());
  const EFI_GUID Global = EFI_GLOBAL_VARIABLE;
  const std::pair<const char16_t *, std::vector<std::uint8_t> *> Databases[] = {
      {u"db", &Db}, {u"dbx", &Dbx}, {u"dbt", &Dbt}};
  for (auto [Name, Data] : Databases) {
    if (!Data->empty()) {
      Environment.SetVariable(Name, gImageSecurityDatabaseGuid, *Data);
    }
  }
  Environment.SetVariable(u"SecureBoot", Global, {static_cast<std::uint8_t>(Options.SecureBoot)});
  Environment.SetVariable(u"AuditMode", Global, {static_cast<std::uint8_t>(Options.Audit)});
  const std::pair<const char *, UINT8> Origins[] = {{"fixed", IMAGE_ORIGIN_FIXED},
                                                    {"removable", IMAGE_ORIGIN_REMOVABLE},
                                                    {"option-rom", IMAGE_ORIGIN_OPTION_ROM},
                                                    {"firmware", IMAGE_ORIGIN_FIRMWARE}};
  for (auto [Name, Origin] : Origins) {
    if (Options.Origin == Name) {
      gChosenOrigin = Origin;
    }
  }
  // What the verifier start notification captures: the Secure Boot flag, the
  // origin policies (4, verify and deny on failure) and the crypto service.
  gImageVerifyState.SecureBoot = static_cast<UINT8>(Options.SecureBoot);
  CacheRegionDigests(Crypto.Protocol());
  gImageVerifyState.CryptoService = Crypto.Protocol();
  gImageVerifyState.GetImageOrigin = ChosenOrigin;

  auto Path = FilePathOf(Options.Image);
  EFI_STATUS Status =
      ImageVerificationHandler(0, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data()),
                               Image->Buffer(), Image->Bytes().size(), FALSE);
  bool Allowed = Status == EFI_SUCCESS;
  auto Entries = ExecutionInfo(Environment);
  VerdictReason Reason = ReasonFor(Options, *Image, Allowed, {Db, Dbx, Dbt}, Crypto);
  auto *Authority = static_cast<const VERIFYING_AUTHORITY_TABLE *>(
      Environment.ConfigurationTable(gVerifyingAuthorityTableGuid));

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
    if (Authority != nullptr) {
      Json["authority"] = {{"offset", Authority->Offset}, {"size", Authority->Size}};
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
    if (Authority != nullptr) {
      std::cout << "authority: db offset " << Authority->Offset << ", size " << Authority->Size
                << '\n';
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

// SPDX-License-Identifier: MIT
#include "tools/hostdxe/ImageJudgement.h"

#include <cstring>

#include "common/ModuleGlobals.h"
#include "host/core/Trace.h"
#include "host/devices/platform/crypto/CryptoService.h"
#include "host/devices/platform/crypto/VerifierEnvironment.h"
#include "imageverify/ImageAuthentication.h"
#include "imageverify/ImageDigest.h"
#include "imageverify/ImageVerifyGuids.h"
#include "imageverify/ImageVerifyState.h"
#include "imageverify/VerificationState.h"
#include "tools/hostdxe/DigestCache.h"
#include "tools/hostdxe/ImageHeaderCheck.h"
#include "tools/hostdxe/MappedImage.h"

namespace hostdxe::tool {
namespace {

// The verifier asks for the origin through a plain function pointer that has no room for a
// setting, so JudgeImage leaves its choice here before it calls the handler.
UINT8 gChosenOrigin = IMAGE_ORIGIN_FIXED;

UINT8 ChosenOrigin(const EFI_DEVICE_PATH_PROTOCOL *) {
  return gChosenOrigin;
}

// A file-path node naming the image, so that its records carry a path.
std::vector<std::uint8_t> FilePathOf(const std::string &Image) {
  std::u16string Name;
  for (char Character : Image) {
    // Each byte becomes one 16-bit unit, without decoding UTF-8. The cast through unsigned char
    // keeps bytes above 0x7F from being sign-extended.
    Name += Character == '/' ? u'\\' : static_cast<char16_t>(static_cast<unsigned char>(Character));
  }
  // Four header bytes, then the name with its terminator at two bytes a unit: a name of 7
  // characters gives 4 + 8 * 2 = 20.
  std::size_t NodeSize = 4 + (Name.size() + 1) * 2;
  // The node's length field has 16 bits. Cutting the name to 0x7FF0 units gives 4 + 32753 * 2 =
  // 65510, which fits again.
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
  // Two zero bytes end the name, then comes the four-byte node that ends the whole path. NodeSize
  // counts the former but not the latter.
  Path.insert(Path.end(), {0, 0, 0x7F, 0xFF, 4, 0});
  return Path;
}

// Walks the image execution table the handler left in the environment: an 8-byte count, then
// records of varying size. No table means that no record was added, and the list is empty.
std::vector<ExecutionEntry> ExecutionInfo(const crypto::VerifierEnvironment &Environment) {
  std::vector<ExecutionEntry> Entries;
  auto *Table =
      static_cast<const std::uint8_t *>(Environment.ConfigurationTable(gImageSecurityDatabaseGuid));
  if (Table == nullptr) {
    return Entries;
  }
  std::uint64_t Count;
  // The fields are copied out with memcpy because records follow each other without padding and
  // may lie at odd addresses.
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
      // A node of length zero would keep Field in place and loop for ever, so it ends the walk as
      // the end node does.
      if (End || Length == 0) {
        break;
      }
    }
    ExecutionEntry Found{Action, std::nullopt};
    // A signature list is present only if the record has room left after its path. The list opens
    // with its type GUID, which is the one part kept.
    if (Field + sizeof(EFI_GUID) <= Cursor + InfoSize) {
      EFI_GUID Type;
      std::memcpy(&Type, Field, sizeof(Type));
      Found.SignatureType = Type;
    }
    Entries.push_back(Found);
    // InfoSize counts from the start of the record, so the step is right whatever the parsing of
    // name and path came to.
    Cursor += InfoSize;
  }
  return Entries;
}

// The module globals of the caller (a host platform's tables, which the
// decoders use) come back when the verifier's environment goes.
class ModuleGlobalsKept {
public:
  ModuleGlobalsKept() : Handle(gImageHandle), Table(gST) {}
  ~ModuleGlobalsKept() {
    // A null table means the caller had no globals set up, so there is nothing to put back.
    if (Table != nullptr) {
      InitializeModuleGlobals(Handle, Table);
    }
  }
  ModuleGlobalsKept(const ModuleGlobalsKept &) = delete;
  ModuleGlobalsKept &operator=(const ModuleGlobalsKept &) = delete;

private:
  EFI_HANDLE Handle;
  EFI_SYSTEM_TABLE *Table;
};

} // namespace

std::string AuthenticodeSha256(std::span<const std::uint8_t> Image) {
  // Declared first so that it is destroyed last: the caller's globals return only after Crypto and
  // Environment, which were built on the other tables, are gone.
  ModuleGlobalsKept Kept;
  crypto::VerifierEnvironment Environment;
  crypto::CryptoService Crypto(Environment.SystemTable()->BootServices);
  InitializeModuleGlobals(Environment.ImageHandle(), Environment.SystemTable());
  gImageVerifyState.CryptoService = Crypto.Protocol();
  return AuthenticodeSha256InEnvironment(Image).value_or("");
}

std::optional<std::string> AuthenticodeSha256InEnvironment(std::span<const std::uint8_t> Image) {
  // HashImage is reached only with headers the verifier would accept, because the offset read
  // below relies on them.
  if (ImageHeaderProblem(Image)) {
    return std::nullopt;
  }
  BeginImageVerification(Image.data(), Image.size());
  // HashImage takes only the algorithm. The image and its header offset reach it through shared
  // state, so both have to be set before the call.
  gVerification.PeHeaderOffset = PeHeaderOffsetOf(Image);
  if (!HashImage(HASH_ALGORITHM_SHA256)) {
    return std::nullopt;
  }
  return TraceHex(std::span<const std::uint8_t>(gVerification.Digest, gVerification.DigestSize));
}

ImageJudgement JudgeImage(std::span<const std::uint8_t> Image, const std::string &Name,
                          const DatabaseContents &Databases, const JudgementSettings &Settings) {
  ModuleGlobalsKept Kept;
  crypto::VerifierEnvironment Environment;
  crypto::CryptoService Crypto(Environment.SystemTable()->BootServices);
  InitializeModuleGlobals(Environment.ImageHandle(), Environment.SystemTable());
  const EFI_GUID Global = EFI_GLOBAL_VARIABLE;
  const std::pair<const char16_t *, std::span<const std::uint8_t>> Lists[] = {
      {u"db", Databases.Db}, {u"dbx", Databases.Dbx}, {u"dbt", Databases.Dbt}};
  for (auto [VariableName, Data] : Lists) {
    if (!Data.empty()) {
      Environment.SetVariable(VariableName, gImageSecurityDatabaseGuid, {Data.begin(), Data.end()});
    }
  }
  Environment.SetVariable(u"SecureBoot", Global, {Settings.SecureBoot});
  Environment.SetVariable(u"AuditMode", Global, {Settings.AuditMode});
  // Set before the handler runs, as the handler learns the origin by calling ChosenOrigin.
  gChosenOrigin = Settings.Origin;
  // What the verifier start notification captures: the Secure Boot flag, the
  // origin policies (4, verify and deny on failure) and the crypto service.
  gImageVerifyState.SecureBoot = Settings.SecureBoot;
  CacheRegionDigests(Crypto.Protocol());
  gImageVerifyState.CryptoService = Crypto.Protocol();
  gImageVerifyState.GetImageOrigin = ChosenOrigin;

  std::vector<std::uint8_t> Path = FilePathOf(Name);
  ImageJudgement Judgement;
  Judgement.Status =
      ImageVerificationHandler(0, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data()),
                               const_cast<std::uint8_t *>(Image.data()), Image.size(), FALSE);
  Judgement.Allowed = Judgement.Status == EFI_SUCCESS;
  // Copied out here because the table belongs to Environment and is gone once this function
  // returns.
  Judgement.Entries = ExecutionInfo(Environment);
  if (Settings.Explain) {
    Judgement.Reason = ExplainVerdict(Image, Judgement.Allowed, Databases, Crypto);
  }
  // The table may be absent, in which case Authority stays empty. Offset and size are copied, so
  // the judgement holds no pointer into the environment.
  if (auto *Authority = static_cast<const VERIFYING_AUTHORITY_TABLE *>(
          Environment.ConfigurationTable(gVerifyingAuthorityTableGuid))) {
    Judgement.Authority = std::make_pair(Authority->Offset, Authority->Size);
  }
  return Judgement;
}

} // namespace hostdxe::tool

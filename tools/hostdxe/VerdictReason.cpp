// SPDX-License-Identifier: MIT
#include "tools/hostdxe/VerdictReason.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "imageverify/ImageAuthentication.h"
#include "imageverify/ImageDigest.h"
#include "imageverify/ImageVerifyGuids.h"
#include "imageverify/PeLayout.h"
#include "imageverify/SignatureDatabase.h"
#include "imageverify/VerificationState.h"
#include "tools/hostdxe/ImageHeaderCheck.h"
#include "tools/hostdxe/MappedImage.h"

namespace hostdxe::tool {
namespace {

// The order must follow the hash algorithm numbers: gVerification.DigestAlgorithm, the parsed
// signature's algorithm and the loop in DigestListedIn all index this array directly.
constexpr const char *AlgorithmNames[] = {"SHA-1", "SHA-256", "SHA-384", "SHA-512"};

// What one signature of the certificate table came to.
struct SignatureFinding {
  // Own copy of the signature, because DescribeRevocation and TrustedTimestamp hand it to the
  // crypto service and the dbt check again.
  std::vector<std::uint8_t> Blob;
  // Empty means every check in Examine up to the signer's own signature passed; ExplainVerdict
  // treats such a finding as valid even when Revocation and Trust are empty too.
  std::string Problem;    // why it is malformed, or empty
  std::string Revocation; // why dbx forbids it, or empty
  std::string Trust;      // what in db allows it, or empty
  std::optional<SignerIdentity> Signer;
};

struct CertificateTable {
  bool Present = false; // the security directory names a table
  bool Exact = false;   // its walk ends exactly at its end
  // Set without walking the entries, so Exact stays false as well and PastEnd has to be tested
  // first.
  bool PastEnd = false; // it runs past the end of the file
  std::vector<SignatureFinding> Signatures;
};

// Copies rather than casts, since Offset need not be aligned. There is no bounds check: the caller
// must know that four bytes are present.
std::uint32_t Read32(std::span<const std::uint8_t> Bytes, std::size_t Offset) {
  std::uint32_t Value;
  std::memcpy(&Value, Bytes.data() + Offset, 4);
  return Value;
}

// Formats in UTC whatever the host's time zone; 86400 gives "1970-01-02 00:00:00 UTC".
std::string DateOf(std::uint64_t Seconds) {
  std::time_t Time = static_cast<std::time_t>(Seconds);
  struct tm Broken {};
  char Text[40];
  gmtime_r(&Time, &Broken);
  std::strftime(Text, sizeof(Text), "%Y-%m-%d %H:%M:%S UTC", &Broken);
  return Text;
}

// Only borrows the certificate. Null gives nullopt, which lets callers pass on a failed parse and
// tell a certificate from a bare hash.
std::optional<SignerIdentity> IdentityOf(X509 *Certificate) {
  if (Certificate == nullptr) {
    return std::nullopt;
  }
  SignerIdentity Identity;
  std::unique_ptr<BIO, decltype(&BIO_free)> Out(BIO_new(BIO_s_mem()), BIO_free);
  X509_NAME_print_ex(Out.get(), X509_get_subject_name(Certificate), 0, XN_FLAG_RFC2253);
  char *Text = nullptr;
  // Text points into the BIO's own buffer and is not terminated, so it is copied by length while
  // Out still holds the BIO.
  long Size = BIO_get_mem_data(Out.get(), &Text);
  Identity.Subject.assign(Text, static_cast<std::size_t>(Size));
  unsigned char Digest[EVP_MAX_MD_SIZE];
  unsigned int DigestSize = 0;
  X509_digest(Certificate, EVP_sha256(), Digest, &DigestSize);
  for (unsigned int Index = 0; Index < DigestSize; Index++) {
    // Room for a colon, two digits and the terminator. The first byte has no colon, so bytes 0A FF
    // become "0A:FF".
    char Hex[4];
    std::snprintf(Hex, sizeof(Hex), Index == 0 ? "%02X" : ":%02X", Digest[Index]);
    Identity.Sha256 += Hex;
  }
  return Identity;
}

// Returns an owning pointer, null for empty or unparsable data. d2i_X509 moves the pointer it is
// given, hence the local Cursor.
crypto::X509Ptr CertificateOf(std::span<const std::uint8_t> Der) {
  const unsigned char *Cursor = Der.data();
  return crypto::X509Ptr(Der.empty() ? nullptr
                                     : d2i_X509(nullptr, &Cursor, static_cast<long>(Der.size())));
}

// One entry of a signature list, and what its list's type makes of it.
struct DatabaseEntry {
  std::span<const std::uint8_t> Data; // after the owner GUID
  UINT32 Kind;                        // CRYPTO_TRUSTED_*
  std::size_t HashSize;               // 0 for a certificate
};

// The certificate and certificate-hash entries of a database, in order.
std::vector<DatabaseEntry> CertificateEntries(std::span<const std::uint8_t> Database) {
  const std::pair<const EFI_GUID *, std::size_t> Kinds[] = {{&gCertX509Guid, 0},
                                                            {&gCertX509Sha256Guid, 32},
                                                            {&gCertX509Sha384Guid, 48},
                                                            {&gCertX509Sha512Guid, 64}};
  // Parallel to Kinds: the same index picks the list type, its hash size and the flag that tells
  // the crypto service how to read the entry.
  const UINT32 Flags[] = {CRYPTO_TRUSTED_CERTIFICATE, CRYPTO_TRUSTED_TBS_SHA256,
                          CRYPTO_TRUSTED_TBS_SHA384, CRYPTO_TRUSTED_TBS_SHA512};
  std::vector<DatabaseEntry> Entries;
  std::size_t Offset = 0;
  // A list header is 28 bytes: a 16-byte type GUID and three 4-byte sizes. Offset never passes the
  // end, because each ListSize is checked against what remains, so the subtraction cannot wrap.
  while (Database.size() - Offset >= 28) {
    std::uint64_t ListSize = Read32(Database, Offset + 16);
    std::uint64_t HeaderSize = Read32(Database, Offset + 20);
    std::uint64_t SignatureSize = Read32(Database, Offset + 24);
    // A zero size would keep the walk in place forever and an oversized one would read past the
    // data. Either ends the walk, keeping the entries found so far.
    if (ListSize == 0 || ListSize > Database.size() - Offset) {
      break;
    }
    EFI_GUID Type;
    std::memcpy(&Type, Database.data() + Offset, sizeof(Type));
    for (std::size_t Kind = 0; Kind < 4; Kind++) {
      // A signature size under 16 has no room for the owner GUID; zero would also stall the inner
      // loop. Lists of other types add nothing but are still stepped over.
      if (!(Type == *Kinds[Kind].first) || SignatureSize < 16 || ListSize < 28 + HeaderSize) {
        continue;
      }
      // With ListSize 156, no header and SignatureSize 64, entries start at 28 and 92, and each
      // yields 48 bytes after its owner GUID: a 32-byte SHA-256 hash and a 16-byte time. A
      // remainder too short for an entry is ignored.
      for (std::uint64_t At = 28 + HeaderSize; At + SignatureSize <= ListSize;
           At += SignatureSize) {
        Entries.push_back({Database.subspan(Offset + At + 16, SignatureSize - 16), Flags[Kind],
                           Kinds[Kind].second});
      }
    }
    Offset += ListSize;
  }
  return Entries;
}

// The signing time of the signature's timestamp that dbt trusts, if any.
std::optional<std::uint64_t> TrustedTimestamp(const std::vector<std::uint8_t> &Blob) {
  // The check leaves the signing time in gVerification, so it is read straight after a successful
  // call.
  if (!IsSignatureInDatabase(Blob.data(), Blob.size(), u"dbt", DATABASE_CHECK_TIMESTAMP)) {
    return std::nullopt;
  }
  return gVerification.TimestampSigningTime;
}

std::string SubjectOf(std::span<const std::uint8_t> Der) {
  auto Identity = IdentityOf(CertificateOf(Der).get());
  return Identity ? Identity->Subject : "?";
}

// Why a dbx entry that matched forbids, in words; nothing when a timestamp
// older than its revocation, trusted through dbt, outweighs it. Anchor names
// the db entry through whose validated chain it matched, if it did.
std::optional<std::string> DescribeMatch(const SignatureFinding &Finding,
                                         const DatabaseEntry &Entry,
                                         const std::optional<std::string> &Anchor) {
  std::string Revoked = Anchor ? "signer's chain up to db entry " + *Anchor + " is revoked by dbx"
                               : "signer revoked by dbx";
  // A whole certificate entry carries no revocation time, so no timestamp can outweigh it.
  if (Entry.HashSize == 0) {
    return Revoked + " (certificate " + SubjectOf(Entry.Data) + ")";
  }
  UINT64 RevokedFrom = 0;
  EFI_TIME Time{};
  // The revocation time follows the hash. An entry too short to hold one leaves RevokedFrom at
  // zero, which is taken below as revoked for all time.
  if (Entry.Data.size() >= Entry.HashSize + sizeof(Time)) {
    std::memcpy(&Time, Entry.Data.data() + Entry.HashSize, sizeof(Time));
    TimeToSeconds(&Time, &RevokedFrom);
  }
  if (RevokedFrom == 0) {
    return Anchor ? Revoked + " (certificate hash), for all time"
                  : "signer's certificate hash is in dbx, revoked for all time";
  }
  auto Stamped = TrustedTimestamp(Finding.Blob);
  if (!Stamped) {
    return Revoked + " from " + DateOf(RevokedFrom) +
           ", and the signature has no timestamp that dbt trusts";
  }
  // Equality still counts as revoked: a timestamp must be at least one second earlier than the
  // revocation to outweigh it. In that case the result is nullopt and the caller goes on to the
  // next dbx entry.
  if (*Stamped >= RevokedFrom) {
    return Revoked + " from " + DateOf(RevokedFrom) + "; its timestamp (" + DateOf(*Stamped) +
           ") is not earlier";
  }
  return std::nullopt;
}

// Which dbx entry forbids a signature the firmware found forbidden, in words:
// first against what the signature carries, then through the chain up to
// each db entry the signer validates up to.
std::string DescribeRevocation(const SignatureFinding &Finding, const DatabaseContents &Databases,
                               crypto::CryptoService &Crypto) {
  // The signature walk also forbids on the image's own digest of the
  // signature's algorithm.
  if (IsDigestInDatabase(u"dbx")) {
    return std::string("image digest (") + AlgorithmNames[gVerification.DigestAlgorithm] +
           ") in dbx";
  }
  auto Dbx = CertificateEntries(Databases.Dbx);
  for (const auto &Entry : Dbx) {
    if (Entry.HashSize != 0 && Entry.Data.size() < Entry.HashSize) {
      return "dbx holds a certificate-hash entry too short for its hash, which forbids every "
             "signature";
    }
    // Passed by address, so each call gets fresh locals and gVerification's own fields cannot be
    // changed through them.
    VOID *Digest = gVerification.Digest;
    UINTN DigestSize = gVerification.DigestSize;
    EFI_STATUS Status =
        Crypto.Pkcs7(Finding.Blob, Entry.Data, &Digest, &DigestSize, CRYPTO_PKCS7_VERIFY_FORBIDDEN,
                     CRYPTO_PKCS7_FLAGS_DATABASE | Entry.Kind);
    if (Status == EFI_COMPROMISED_DATA) {
      return "dbx holds an X.509 entry that is not one whole DER certificate, which forbids "
             "every signature";
    }
    if (Status == EFI_SUCCESS) {
      if (auto Why = DescribeMatch(Finding, Entry, std::nullopt)) {
        return *Why;
      }
    }
  }
  for (const auto &Anchor : CertificateEntries(Databases.Db)) {
    VOID *Digest = gVerification.Digest;
    UINTN DigestSize = gVerification.DigestSize;
    // Only db entries that this signature validates up to can be the top of a chain worth testing
    // against dbx; the others are skipped.
    if (Crypto.Pkcs7(Finding.Blob, Anchor.Data, &Digest, &DigestSize, CRYPTO_PKCS7_VERIFY_ALLOWED,
                     CRYPTO_PKCS7_FLAGS_DATABASE | Anchor.Kind) != EFI_SUCCESS) {
      continue;
    }
    std::string Named = Anchor.HashSize == 0 ? SubjectOf(Anchor.Data) : "(a certificate hash)";
    for (const auto &Entry : Dbx) {
      // For this operation the digest parameters carry the db entry's data instead of the image
      // digest. The cast is there because they take a non-const pointer.
      VOID *AnchorData = const_cast<std::uint8_t *>(Anchor.Data.data());
      UINTN AnchorSize = Anchor.Data.size();
      if (Crypto.Pkcs7(Finding.Blob, Entry.Data, &AnchorData, &AnchorSize,
                       CRYPTO_PKCS7_VERIFY_ANCHOR_FORBIDDEN,
                       CRYPTO_PKCS7_FLAGS_DATABASE | Entry.Kind |
                           CRYPTO_ANCHOR_KIND(Anchor.Kind)) != EFI_SUCCESS) {
        continue;
      }
      if (auto Why = DescribeMatch(Finding, Entry, Named)) {
        return *Why;
      }
    }
  }
  // Reached when no single entry explains the match. The text must not be empty, since
  // ExplainVerdict recognises a revoked signature by a non-empty Revocation.
  return "signer revoked by dbx";
}

// The db entry at the verifying authority's offset, in words. The signature
// walk also allows on the image's own digest, and records no authority then.
std::string DescribeTrust(std::span<const std::uint8_t> Db) {
  std::uint64_t Offset = gVerification.AuthorityOffset, Size = gVerification.AuthoritySize;
  if (Size == 0) {
    return std::string("image digest (") + AlgorithmNames[gVerification.DigestAlgorithm] +
           ") in db";
  }
  std::string Where = "signer trusted through db entry at offset " + std::to_string(Offset);
  // Checked before the subspan below, which skips the 16-byte owner GUID: offset 44 and size 1016
  // give 1000 bytes of data starting at 60. If those do not parse as a certificate, the entry is
  // described as a hash.
  if (Size < 16 || Offset + Size > Db.size()) {
    return Where;
  }
  auto Identity = IdentityOf(CertificateOf(Db.subspan(Offset + 16, Size - 16)).get());
  return Identity ? Where + ", " + Identity->Subject : Where + ", a certificate hash";
}

// Checks one signature as the firmware would, and notes what decided.
SignatureFinding Examine(std::span<const std::uint8_t> Blob, const DatabaseContents &Databases,
                         crypto::CryptoService &Crypto) {
  SignatureFinding Finding;
  Finding.Blob.assign(Blob.begin(), Blob.end());
  auto Signature = crypto::AuthenticodeSignature::Parse(Blob, &Finding.Problem);
  if (Signature == nullptr) {
    return Finding;
  }
  // Noted before the checks, so that a signature which fails one of them can still be reported
  // with its signer.
  Finding.Signer = IdentityOf(Signature->SignerChain().Signer());
  auto Algorithm = Signature->DigestAlgorithm();
  if (!Algorithm) {
    Finding.Problem = "its digest algorithm is not SHA-1, SHA-256, SHA-384 or SHA-512";
  } else if (!HashImage(*Algorithm)) {
    Finding.Problem = "the image cannot be hashed";
  } else if (!Signature->ImageDigestEquals({gVerification.Digest, gVerification.DigestSize})) {
    Finding.Problem = std::string("it signs another ") + AlgorithmNames[*Algorithm] +
                      " digest than the image's (changed after signing?)";
  } else if (const auto &Weak = Signature->WeakSignerDigest()) {
    Finding.Problem = "its signer's digest (" + *Weak + ") is weaker than SHA-256";
  } else if (!Signature->SignatureValid()) {
    Finding.Problem = "the signer's signature over its content does not verify";
  } else if (IsSignatureInDatabase(Blob.data(), Blob.size(), u"dbx", DATABASE_CHECK_FORBIDDEN)) {
    Finding.Revocation = DescribeRevocation(Finding, Databases, Crypto);
  } else if (IsSignatureInDatabase(Blob.data(), Blob.size(), u"db", DATABASE_CHECK_ALLOWED)) {
    Finding.Trust = DescribeTrust(Databases.Db);
  }
  // Cleared only now because DescribeTrust reads both, taking a size of zero to mean that the
  // image digest decided.
  gVerification.AuthorityOffset = 0;
  gVerification.AuthoritySize = 0;
  // Comes last, since the describing functions above still call the service with this same
  // signature.
  Crypto.Pkcs7(Blob, {}, nullptr, nullptr, CRYPTO_PKCS7_RELEASE, 0);
  return Finding;
}

// The certificate table walked as the verifier walks it.
CertificateTable ReadCertificateTable(std::span<const std::uint8_t> Image,
                                      const DatabaseContents &Databases,
                                      crypto::CryptoService &Crypto) {
  CertificateTable Table;
  // The header reads here have no bounds checks of their own; ExplainVerdict calls this only after
  // ImageHeaderProblem has found nothing wrong.
  std::uint32_t Pe = PeHeaderOffsetOf(Image);
  const std::uint8_t *Optional = Image.data() + Pe + NT_OPTIONAL_HEADER_OFFSET;
  // The two optional header layouts keep the directory count and the directories at different
  // offsets, so the magic, read low byte first, must be known before either.
  bool Pe32 = (Optional[0] | Optional[1] << 8) == PE32_MAGIC;
  std::uint32_t RvaCount =
      Read32(Image, Pe + NT_OPTIONAL_HEADER_OFFSET +
                        (Pe32 ? OPT_PE32_RVA_COUNT_OFFSET : OPT_PE64_RVA_COUNT_OFFSET));
  std::size_t Entry = Pe + NT_OPTIONAL_HEADER_OFFSET +
                      (Pe32 ? OPT_PE32_DIRECTORY_OFFSET : OPT_PE64_DIRECTORY_OFFSET) +
                      DIRECTORY_ENTRY_SECURITY * DATA_DIRECTORY_ENTRY_SIZE;
  // The count must exceed the index for the entry to exist, and it is tested first so that an
  // absent entry is not read as a size.
  if (RvaCount <= DIRECTORY_ENTRY_SECURITY || Read32(Image, Entry + 4) == 0) {
    return Table;
  }
  Table.Present = true;
  // The security directory holds a file offset rather than a memory address, so it compares
  // directly with the file size. 64-bit sums keep Start plus size from wrapping.
  std::uint64_t Start = Read32(Image, Entry), End = Start + Read32(Image, Entry + 4);
  if (End > Image.size()) {
    Table.PastEnd = true;
    return Table;
  }
  std::uint64_t Offset = Start;
  while (Offset < End) {
    // Each signature starts from fresh verification state, and PeHeaderOffset is set again
    // afterwards for the hashing in Examine.
    BeginImageVerification(Image.data(), Image.size());
    gVerification.PeHeaderOffset = Pe;
    const UINT8 *Blob;
    UINT32 BlobSize, Length;
    if (!ReadCertificateEntry(static_cast<UINT32>(Offset), static_cast<UINT32>(End), &Blob,
                              &BlobSize, &Length)) {
      break;
    }
    // An entry that yields no blob adds no finding but still counts in the walk.
    if (Blob != nullptr) {
      Table.Signatures.push_back(Examine({Blob, BlobSize}, Databases, Crypto));
    }
    // Entries are padded to 8 bytes: a length of 1001 advances by 1008, one of 1000 by 1000.
    // Widening first keeps a length near the 32-bit limit from wrapping.
    Offset += (static_cast<std::uint64_t>(Length) + 7) & ~7ULL;
  }
  // False after a break, and also when padding overshoots: a table at 4096 of size 1001 with one
  // entry of 1001 ends at 5097, but the walk stops at 5104.
  Table.Exact = Offset == End;
  return Table;
}

// The first of the image's SHA-256, SHA-384 and SHA-512 digests listed in
// the database, by name.
std::optional<std::string> DigestListedIn(std::span<const std::uint8_t> Image, const CHAR16 *Name) {
  for (UINT8 Index = HASH_ALGORITHM_SHA256; Index <= HASH_ALGORITHM_SHA512; Index++) {
    if (!DatabaseMayHoldDigestType(Name, HashAlgorithmInfo(Index)->CertType)) {
      continue; // spares hashing for a digest nothing lists
    }
    // Begun anew for each algorithm, because HashImage leaves its digest in the shared state that
    // IsDigestInDatabase then looks up.
    BeginImageVerification(Image.data(), Image.size());
    gVerification.PeHeaderOffset = PeHeaderOffsetOf(Image);
    if (HashImage(Index) && IsDigestInDatabase(Name)) {
      return std::string(AlgorithmNames[Index]);
    }
  }
  return std::nullopt;
}

} // namespace

VerdictReason ExplainVerdict(std::span<const std::uint8_t> Image, bool Allowed,
                             const DatabaseContents &Databases, crypto::CryptoService &Crypto) {
  // Has to come first, as everything after it reads the headers unchecked.
  if (auto Problem = ImageHeaderProblem(Image)) {
    return {"not verifiable: " + *Problem, std::nullopt};
  }
  CertificateTable Table = ReadCertificateTable(Image, Databases, Crypto);
  const SignatureFinding *FirstValid = nullptr;
  // Table order decides: the first revoked signature, or for an allowed image the first trusted
  // one, ends the search. Trust found on a refused image is not reported.
  for (const auto &Finding : Table.Signatures) {
    if (!Finding.Revocation.empty()) {
      return {Finding.Revocation, Finding.Signer};
    }
    if (Allowed && !Finding.Trust.empty()) {
      return {Finding.Trust, Finding.Signer};
    }
    if (FirstValid == nullptr && Finding.Problem.empty()) {
      // Points into Table.Signatures, which is not changed after this.
      FirstValid = &Finding;
    }
  }
  auto Signer = FirstValid != nullptr ? FirstValid->Signer : std::nullopt;
  if (auto Listed = DigestListedIn(Image, u"dbx")) {
    return {"image digest (" + *Listed + ") in dbx", Signer};
  }
  if (Allowed) {
    auto Listed = DigestListedIn(Image, u"db");
    // Plain "allowed" is the fallback when neither a signature nor a listed digest accounts for
    // the verdict.
    return {Listed ? "image digest (" + *Listed + ") in db" : std::string("allowed"), Signer};
  }
  if (!Table.Present) {
    return {"no signature, and no image digest in db", std::nullopt};
  }
  if (Table.PastEnd) {
    return {"malformed signature: the certificate table runs past the end of the file",
            std::nullopt};
  }
  if (!Table.Exact) {
    return {"malformed signature: the certificate table does not end where its last entry "
            "ends",
            Signer};
  }
  // The table's shape is sound by now, so the fault lies in the signatures; the first one's
  // problem stands for all.
  if (FirstValid == nullptr) {
    return {Table.Signatures.empty() ? "malformed signature: no PKCS#7 signature in the table"
                                     : "malformed signature: " + Table.Signatures[0].Problem,
            Table.Signatures.empty() ? std::nullopt : Table.Signatures[0].Signer};
  }
  // What remains is a refused image with at least one signature that verified, and neither dbx nor
  // a table fault to blame.
  return {"signer not in db (no db entry that the signer's chain validates up to)", Signer};
}

} // namespace hostdxe::tool

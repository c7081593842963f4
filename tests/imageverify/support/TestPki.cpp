// SPDX-License-Identifier: MIT
#include "tests/imageverify/support/TestPki.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "tests/imageverify/support/PeFixture.h"

namespace hostdxe::testing {
namespace {

// Creates the test certificates, keys and signed images by running openssl, sbsign and
// osslsigncode in one directory, then loads the common ones into memory. Get builds the object on
// first use, and its constructor takes a file lock, generates the kit if the ready marker is
// absent, and reads the results. Certificates are made from the roots down, since issuing needs
// the issuer's key and signing needs the finished chain. The hash and signature list helpers at
// the end turn certificates into database contents.
void Run(const std::filesystem::path &Dir, const std::string &Command) {
  // The tool's own output goes to log.txt, so the OK that echo prints after a successful command
  // is all that RunCommand sees. This replaces the exit status, which RunCommand does not report.
  std::string Full = "cd '" + Dir.string() + "' && " + Command + " >>log.txt 2>&1 && echo OK";
  if (RunCommand(Full).find("OK") == std::string::npos) {
    throw std::runtime_error("test PKI: command failed: " + Command + " (see " +
                             (Dir / "log.txt").string() + ")");
  }
}

// Subjects are distinct so that no certificate is taken for another's issuer.
void MakeCa(const std::filesystem::path &Dir, const std::string &Name) {
  Run(Dir, "openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -keyout " + Name +
               ".key -out " + Name + ".pem -subj /CN=" + Name +
               " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign");
}

// A certificate that Ca issues, with exactly the extensions given (one per
// line, openssl's syntax; none at all when empty).
void MakeIssued(const std::filesystem::path &Dir, const std::string &Name, const std::string &Ca,
                const std::string &Extensions) {
  // The temporary stream closes at the end of the statement, so the extension file is complete
  // before openssl reads it.
  std::ofstream(Dir / (Name + ".ext")) << Extensions;
  Run(Dir, "openssl req -newkey rsa:2048 -nodes -keyout " + Name + ".key -out " + Name +
               ".csr -subj /CN=" + Name);
  // The request carries no extensions of its own. Leaving out -extfile is what produces the
  // certificate without basic constraints or key usage.
  Run(Dir, "openssl x509 -req -in " + Name + ".csr -CA " + Ca + ".pem -CAkey " + Ca +
               ".key -CAcreateserial -days 3650 -sha256 " +
               (Extensions.empty() ? std::string() : "-extfile " + Name + ".ext ") + "-out " +
               Name + ".pem");
}

void MakeLeaf(const std::filesystem::path &Dir, const std::string &Name, const std::string &Ca,
              const std::string &Usage) {
  // Usage is pasted in as written, so a caller can pass "critical,timeStamping" to mark the
  // extended usage critical.
  MakeIssued(Dir, Name, Ca,
             "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=" +
                 Usage + "\n");
}

void ToDer(const std::filesystem::path &Dir, const std::string &Name) {
  Run(Dir, "openssl x509 -in " + Name + ".pem -outform DER -out " + Name + ".der");
}

void Concatenate(const std::filesystem::path &Dir, const std::vector<std::string> &Parts,
                 const std::string &Out) {
  std::ofstream Joined(Dir / Out);
  for (const auto &Part : Parts) {
    std::ifstream In(Dir / Part);
    Joined << In.rdbuf();
  }
}

// The intermediates of the chain cases, by name, with their extensions.
struct IntermediateKind {
  // Also the common name and the stem of the file names, so ChainCases and ChainImage must use the
  // same spelling.
  const char *Name;
  const char *Issuer;
  const char *Extensions;
};
// Apart from MidCa, each entry breaks one rule of issuing. BeyondPathLength is a proper CA itself,
// and its fault lies in its issuer, whose path length of 0 allows no CA below it. An Issuer named
// here must be made before Generate walks this table.
const IntermediateKind Intermediates[] = {
    {"MidCa", "TestRootCa", "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n"},
    {"NotCa", "TestRootCa", "basicConstraints=CA:FALSE\n"},
    {"NoExtensions", "TestRootCa", ""},
    {"NoCertSign", "TestRootCa", "keyUsage=critical,digitalSignature\n"},
    {"BeyondPathLength", "PathLengthZeroCa",
     "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n"},
};

} // namespace

const TestPki &TestPki::Get() {
  // A function-local static is constructed once per process, even when several threads call at the
  // same time.
  static const TestPki Kit;
  return Kit;
}

// The kit lives in the build tree and is made once: test processes that run
// at the same time wait on a lock for the first one to finish it.
TestPki::TestPki() : Dir(IMAGEVERIFY_TEST_PKI_DIR) {
  std::filesystem::create_directories(Dir);
  // O_CLOEXEC keeps the openssl and signing commands from inheriting the descriptor. A child that
  // outlived this process would otherwise go on holding the lock.
  int Lock = open((Dir / ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (Lock < 0 || flock(Lock, LOCK_EX) != 0) {
    throw std::runtime_error("test PKI: cannot lock " + Dir.string());
  }
  // The marker is written last, so a run that failed halfway leaves none and a later process
  // starts over. It also means that changes to Generate have no effect until the old directory is
  // removed.
  if (!std::filesystem::exists(Dir / "ready")) {
    Generate();
    std::ofstream(Dir / "ready") << "ok\n";
  }
  flock(Lock, LOCK_UN);
  close(Lock);
  // Reading after the unlock is fine because nothing here rewrites the files once the marker
  // exists. A missing file throws.
  CaCertificate = ReadWholeFile(Dir / "TestRootCa.der");
  OtherCaCertificate = ReadWholeFile(Dir / "OtherRootCa.der");
  SignerCertificate = ReadWholeFile(Dir / "ImageSigner.der");
  TsaCertificate = ReadWholeFile(Dir / "TsaRootCa.der");
  Unsigned = ReadWholeFile(Dir / "unsigned.efi");
  Signed = ReadWholeFile(Dir / "signed.efi");
  Timestamped = ReadWholeFile(Dir / "timestamped.efi");
  SignedByOther = ReadWholeFile(Dir / "other-signed.efi");
  SignedSha384WithExtras = ReadWholeFile(Dir / "sha384.efi");
  SignedSha512 = ReadWholeFile(Dir / "sha512.efi");
}

const std::vector<TestPki::ChainCase> &TestPki::ChainCases() {
  static const std::vector<ChainCase> Cases = {
      {"MidCa", "a CA that may issue certificates"},
      {"NotCa", "an end-entity certificate (CA:FALSE, no key usage)"},
      {"NoExtensions", "a certificate without basic constraints or key usage"},
      {"NoCertSign", "a certificate whose key usage omits certificate signing"},
      {"BeyondPathLength", "a CA below a root whose path length is 0"},
  };
  return Cases;
}

std::vector<std::uint8_t> TestPki::ChainImage(const std::string &Name) const {
  return ReadWholeFile(Dir / (Name + "-signed.efi"));
}

// Works for names that Generate has converted: the roots, ImageSigner, TimestampAuthority,
// PathLengthZeroCa, and the intermediates with their signers.
std::vector<std::uint8_t> TestPki::Der(const std::string &Name) const {
  return ReadWholeFile(Dir / (Name + ".der"));
}

void TestPki::Generate() const {
  MakeCa(Dir, "TestRootCa");
  MakeCa(Dir, "OtherRootCa");
  MakeCa(Dir, "TsaRootCa");
  MakeLeaf(Dir, "ImageSigner", "TestRootCa", "codeSigning");
  MakeLeaf(Dir, "TimestampAuthority", "TsaRootCa", "critical,timeStamping");
  // Token signers that are not time-stamping authorities.
  MakeLeaf(Dir, "NonCriticalStamper", "TsaRootCa", "timeStamping");
  MakeIssued(Dir, "UsagelessStamper", "TsaRootCa",
             "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n");
  MakeIssued(Dir, "PathLengthZeroCa", "TestRootCa",
             "basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign\n");
  for (const auto &Kind : Intermediates) {
    MakeIssued(Dir, Kind.Name, Kind.Issuer, Kind.Extensions);
    MakeLeaf(Dir, std::string(Kind.Name) + "Signer", Kind.Name, "codeSigning");
  }
  // The root's key certified again under another name.
  Run(Dir, "openssl req -x509 -new -key TestRootCa.key -sha256 -days 3650 -out RenamedRootCa.pem "
           "-subj /CN=RenamedRootCa -addext basicConstraints=critical,CA:TRUE -addext "
           "keyUsage=critical,keyCertSign");
  for (const char *Name : {"TestRootCa", "OtherRootCa", "ImageSigner", "TsaRootCa",
                           "TimestampAuthority", "PathLengthZeroCa", "RenamedRootCa"}) {
    ToDer(Dir, Name);
  }
  PeFixture Fixture;
  Fixture.Sections = std::vector<PeFixtureSection>(3);
  for (int Index = 0; Index < 3; Index++) {
    Fixture.Sections[Index].FileSlot = Index;
  }
  auto Image = Fixture.Build();
  std::ofstream(Dir / "unsigned.efi", std::ios::binary)
      .write(reinterpret_cast<const char *>(Image.data()),
             static_cast<std::streamsize>(Image.size()));
  Run(Dir, "sbsign --key ImageSigner.key --cert ImageSigner.pem --output signed.efi unsigned.efi");
  // The signer's chain and an unrelated certificate, signed with SHA-384.
  Concatenate(Dir, {"ImageSigner.pem", "TestRootCa.pem", "OtherRootCa.pem"}, "chain-extra.pem");
  Run(Dir, "osslsigncode sign -certs chain-extra.pem -key ImageSigner.key -h sha384 "
           "-in unsigned.efi -out sha384.efi");
  Run(Dir, "osslsigncode sign -certs ImageSigner.pem -key ImageSigner.key -h sha512 "
           "-in unsigned.efi -out sha512.efi");
  for (const auto &Kind : Intermediates) {
    const std::string Name = Kind.Name, Signer = Name + "Signer";
    std::vector<std::string> Chain = {Signer + ".pem", Name + ".pem"};
    if (std::string(Kind.Issuer) != "TestRootCa") {
      Chain.push_back(std::string(Kind.Issuer) + ".pem");
    }
    Chain.push_back("TestRootCa.pem");
    Concatenate(Dir, Chain, Name + "Chain.pem");
    ToDer(Dir, Name);
    ToDer(Dir, Signer);
    Run(Dir, "osslsigncode sign -certs " + Name + "Chain.pem -key " + Signer +
                 ".key -h sha256 -in unsigned.efi -out " + Name + "-signed.efi");
  }
  Run(Dir, "sbsign --key OtherRootCa.key --cert OtherRootCa.pem --output other-signed.efi "
           "unsigned.efi");
  Run(Dir, "osslsigncode add -TSA-certs TimestampAuthority.pem -TSA-key TimestampAuthority.key "
           "-TSA-time " +
               std::to_string(TimestampTime) + " -in signed.efi -out timestamped.efi");
}

std::vector<std::uint8_t> Sha256Of(const std::vector<std::uint8_t> &Bytes) {
  std::vector<std::uint8_t> Digest(32);
  unsigned int Size = 0;
  EVP_Digest(Bytes.data(), Bytes.size(), Digest.data(), &Size, EVP_sha256(), nullptr);
  return Digest;
}

std::vector<std::uint8_t> CertificateTbsHash(const std::vector<std::uint8_t> &Der,
                                             std::size_t Size) {
  const unsigned char *Cursor = Der.data();
  X509 *Certificate = d2i_X509(nullptr, &Cursor, static_cast<long>(Der.size()));
  if (Certificate == nullptr) {
    throw std::runtime_error("not a DER certificate");
  }
  unsigned char *Tbs = nullptr;
  // Encodes just the to-be-signed part, without the issuer's signature over it. This is the hash
  // that certificate-hash entries in dbx are compared with.
  int TbsSize = i2d_re_X509_tbs(Certificate, &Tbs);
  // 64 selects SHA-512 and 48 SHA-384; any other Size falls back to SHA-256. The result is as long
  // as the chosen digest, whatever Size said.
  const EVP_MD *Md = Size == 64 ? EVP_sha512() : Size == 48 ? EVP_sha384() : EVP_sha256();
  std::vector<std::uint8_t> Digest(EVP_MD_get_size(Md));
  unsigned int DigestSize = 0;
  EVP_Digest(Tbs, static_cast<std::size_t>(TbsSize), Digest.data(), &DigestSize, Md, nullptr);
  OPENSSL_free(Tbs);
  X509_free(Certificate);
  return Digest;
}

std::vector<std::uint8_t> CertificateTbsSha256(const std::vector<std::uint8_t> &Der) {
  return CertificateTbsHash(Der, 32);
}

std::vector<std::uint8_t> SignatureList(const EFI_GUID &Type,
                                        const std::vector<std::vector<std::uint8_t>> &Data) {
  // The entry size comes from the first item and holds for the whole list, so all items must have
  // the same length. With no data the result is a bare 28-byte header that states an entry size of
  // 16.
  const std::size_t SignatureSize = 16 + (Data.empty() ? 0 : Data[0].size());
  std::vector<std::uint8_t> List(28, 0);
  std::memcpy(List.data(), &Type, sizeof(Type));
  // The total includes the header: one SHA-256 digest makes an entry of 16 + 32 = 48 bytes and a
  // list of 28 + 48 = 76. The field at offset 20, the size of an optional extra header, stays 0.
  PutUint32(List, 16, static_cast<std::uint32_t>(28 + SignatureSize * Data.size()));
  PutUint32(List, 24, static_cast<std::uint32_t>(SignatureSize));
  for (const auto &Datum : Data) {
    // Sixteen filler bytes stand in for the owner GUID that precedes the data of each entry.
    List.insert(List.end(), 16, 0x11);
    List.insert(List.end(), Datum.begin(), Datum.end());
  }
  return List;
}

} // namespace hostdxe::testing

// SPDX-License-Identifier: MIT
#include "tests/imageverify/support/TestPki.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "tests/imageverify/support/PeFixture.h"

namespace hostdxe::testing {
namespace {

void Run(const std::filesystem::path &Dir, const std::string &Command) {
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

void MakeLeaf(const std::filesystem::path &Dir, const std::string &Name, const std::string &Ca,
              const std::string &Usage) {
  std::ofstream(Dir / (Name + ".ext")) << "basicConstraints=CA:FALSE\n"
                                       << "keyUsage=critical,digitalSignature\n"
                                       << "extendedKeyUsage=" << Usage << "\n";
  Run(Dir, "openssl req -newkey rsa:2048 -nodes -keyout " + Name + ".key -out " + Name +
               ".csr -subj /CN=" + Name);
  Run(Dir, "openssl x509 -req -in " + Name + ".csr -CA " + Ca + ".pem -CAkey " + Ca +
               ".key -CAcreateserial -days 3650 -sha256 -extfile " + Name + ".ext -out " + Name +
               ".pem");
}

std::vector<std::uint8_t> Der(const std::filesystem::path &Dir, const std::string &Name) {
  Run(Dir, "openssl x509 -in " + Name + ".pem -outform DER -out " + Name + ".der");
  return ReadWholeFile(Dir / (Name + ".der"));
}

} // namespace

const TestPki &TestPki::Get() {
  static const TestPki Kit;
  return Kit;
}

TestPki::TestPki() {
  Dir = WriteTemporaryFile({}, "placeholder").parent_path();
  MakeCa(Dir, "TestRootCa");
  MakeCa(Dir, "OtherRootCa");
  MakeCa(Dir, "TsaRootCa");
  MakeLeaf(Dir, "ImageSigner", "TestRootCa", "codeSigning");
  MakeLeaf(Dir, "TimestampAuthority", "TsaRootCa", "critical,timeStamping");
  CaCertificate = Der(Dir, "TestRootCa");
  OtherCaCertificate = Der(Dir, "OtherRootCa");
  SignerCertificate = Der(Dir, "ImageSigner");
  TsaCertificate = Der(Dir, "TsaRootCa");

  PeFixture Fixture;
  Fixture.Sections = std::vector<PeFixtureSection>(3);
  for (int Index = 0; Index < 3; Index++) {
    Fixture.Sections[Index].FileSlot = Index;
  }
  Unsigned = Fixture.Build();
  Signed = SignWithSbsign(Unsigned);
  Run(Dir, "osslsigncode add -TSA-certs TimestampAuthority.pem -TSA-key TimestampAuthority.key "
           "-TSA-time " +
               std::to_string(TimestampTime) + " -in signed.efi -out timestamped.efi");
  Timestamped = ReadWholeFile(Dir / "timestamped.efi");
}

std::vector<std::uint8_t> TestPki::SignWithSbsign(const std::vector<std::uint8_t> &Image) const {
  auto Input = Dir / "input.efi";
  std::filesystem::remove(Input);
  auto Written = WriteTemporaryFile(Image, "input.efi");
  std::filesystem::rename(Written, Input);
  std::filesystem::remove_all(Written.parent_path());
  std::filesystem::remove(Dir / "signed.efi");
  Run(Dir, "sbsign --key ImageSigner.key --cert ImageSigner.pem --output signed.efi input.efi");
  return ReadWholeFile(Dir / "signed.efi");
}

std::vector<std::uint8_t> Sha256Of(const std::vector<std::uint8_t> &Bytes) {
  std::vector<std::uint8_t> Digest(32);
  unsigned int Size = 0;
  EVP_Digest(Bytes.data(), Bytes.size(), Digest.data(), &Size, EVP_sha256(), nullptr);
  return Digest;
}

std::vector<std::uint8_t> CertificateTbsSha256(const std::vector<std::uint8_t> &Der) {
  const unsigned char *Cursor = Der.data();
  X509 *Certificate = d2i_X509(nullptr, &Cursor, static_cast<long>(Der.size()));
  if (Certificate == nullptr) {
    throw std::runtime_error("not a DER certificate");
  }
  unsigned char *Tbs = nullptr;
  int Size = i2d_re_X509_tbs(Certificate, &Tbs);
  std::vector<std::uint8_t> Bytes(Tbs, Tbs + Size);
  OPENSSL_free(Tbs);
  X509_free(Certificate);
  return Sha256Of(Bytes);
}

std::vector<std::uint8_t> SignatureList(const EFI_GUID &Type,
                                        const std::vector<std::vector<std::uint8_t>> &Data) {
  const std::size_t SignatureSize = 16 + (Data.empty() ? 0 : Data[0].size());
  std::vector<std::uint8_t> List(28, 0);
  std::memcpy(List.data(), &Type, sizeof(Type));
  PutUint32(List, 16, static_cast<std::uint32_t>(28 + SignatureSize * Data.size()));
  PutUint32(List, 24, static_cast<std::uint32_t>(SignatureSize));
  for (const auto &Datum : Data) {
    List.insert(List.end(), 16, 0x11);
    List.insert(List.end(), Datum.begin(), Datum.end());
  }
  return List;
}

} // namespace hostdxe::testing

// SPDX-License-Identifier: MIT
//
// hostdxe esl --out FILE [--owner GUID] [--cert FILE]... [--image FILE]...
//             [--hash HEX]...
//
// Writes an EFI_SIGNATURE_LIST file for hostdxe enroll, efi-updatevar or a
// machine file: each certificate (DER, or every certificate of a PEM file)
// as an X.509 list of its own; each EFI image as the SHA-256 Authenticode
// digest the image verifier compares (computed by the verifier's own code,
// so a signed image's certificate table is left out exactly as at boot);
// each hexadecimal digest (20, 32, 48 or 64 bytes) in the list of its type.
// Every signature carries the owner GUID (default all zeros). Prints one
// line per signature.
//
// Exit codes: 0 written; 1 the file cannot be written; 2 a bad command line
// (a --hash that is not a digest in hex, a bad --owner); 3 an input file
// cannot be read, or is not a certificate or an EFI image.
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/ModuleGlobals.h"
#include "host/core/GuidText.h"
#include "host/core/Trace.h"
#include "host/devices/platform/crypto/CryptoService.h"
#include "host/devices/platform/crypto/VerifierEnvironment.h"
#include "imageverify/ImageDigest.h"
#include "imageverify/ImageVerifyState.h"
#include "tools/hostdxe/Commands.h"
#include "tools/hostdxe/DevicePathInput.h"
#include "tools/hostdxe/MappedImage.h"
#include "tools/hostdxe/SignatureLists.h"

namespace hostdxe::tool {

namespace {

struct EslOptions {
  std::string Out;
  std::string Owner = "00000000-0000-0000-0000-000000000000";
  std::vector<std::string> Certificates, Images, Hashes;
};

[[noreturn]] void Fail(const std::string &Message) {
  std::cerr << "hostdxe esl: " << Message << '\n';
  ExitWith(ExitFailure);
}

// The SHA-256 Authenticode digest of an image, as the verifier computes it.
std::vector<std::uint8_t> ImageDigest(const std::string &Path) {
  std::unique_ptr<MappedImage> Image;
  try {
    Image = std::make_unique<MappedImage>(Path);
  } catch (const InputFileError &Error) {
    FailInput("esl", Error);
  }
  crypto::VerifierEnvironment Environment;
  crypto::CryptoService Crypto(Environment.SystemTable()->BootServices);
  InitializeModuleGlobals(Environment.ImageHandle(), Environment.SystemTable());
  gImageVerifyState.CryptoService = Crypto.Protocol();
  BeginImageVerification(Image->Buffer(), Image->Bytes().size());
  gVerification.PeHeaderOffset = PeHeaderOffsetOf(Image->Bytes());
  if (!HashImage(HASH_ALGORITHM_SHA256)) {
    FailInput("esl", InputFileError(Path, "not an EFI image that can be hashed"));
  }
  return {gVerification.Digest, gVerification.Digest + gVerification.DigestSize};
}

void RunEsl(const EslOptions &Options) {
  std::optional<EFI_GUID> Owner = ParseGuid(Options.Owner);
  if (!Owner) {
    std::cerr << "hostdxe esl: --owner " << Options.Owner << ": not a GUID (8-4-4-4-12)\n";
    ExitWith(ExitUsage);
  }
  if (Options.Certificates.empty() && Options.Images.empty() && Options.Hashes.empty()) {
    std::cerr << "hostdxe esl: nothing to put in the list (--cert, --image or --hash)\n";
    ExitWith(ExitUsage);
  }
  SignatureListWriter Lists(*Owner);
  // What went into the list is told once the list is written: a list that
  // cannot be written has put nothing anywhere.
  std::vector<std::string> Told;
  for (const std::string &File : Options.Certificates) {
    try {
      for (const std::vector<std::uint8_t> &Der : ReadCertificates(File)) {
        Lists.AddCertificate(Der);
        std::optional<CertificateInfo> Info = DescribeCertificate(Der);
        Told.push_back("X509    " + (Info ? Info->Subject : std::string("?")) + "  (" + File + ")");
      }
    } catch (const InputFileError &Error) {
      FailInput("esl", Error);
    }
  }
  for (const std::string &Image : Options.Images) {
    std::vector<std::uint8_t> Digest = ImageDigest(Image);
    Lists.AddDigest(Digest);
    Told.push_back("SHA256  " + TraceHex(Digest) + "  (" + Image + ")");
  }
  for (const std::string &Text : Options.Hashes) {
    try {
      std::vector<std::uint8_t> Digest = ParseHexBytes(Text);
      Lists.AddDigest(Digest);
      Told.push_back("SHA" + std::to_string(Digest.size() == 20 ? 1 : Digest.size() * 8) + "  " +
                     TraceHex(Digest));
    } catch (const std::exception &Error) {
      std::cerr << "hostdxe esl: --hash " << Text << ": " << Error.what() << '\n';
      ExitWith(ExitUsage);
    }
  }
  std::vector<std::uint8_t> Bytes = Lists.Bytes();
  std::ofstream Out(Options.Out, std::ios::binary);
  if (!Out.write(reinterpret_cast<const char *>(Bytes.data()),
                 static_cast<std::streamsize>(Bytes.size()))) {
    Fail(Options.Out + ": cannot write the signature list");
  }
  for (const std::string &Line : Told) {
    std::cout << Line << '\n';
  }
}

} // namespace

void AddEslCommand(CLI::App &App) {
  auto Options = std::make_shared<EslOptions>();
  CLI::App *Command = App.add_subcommand(
      "esl", "Write an EFI_SIGNATURE_LIST file from certificates, images and digests");
  Command->add_option("--out,-o", Options->Out, "the signature list file to write")->required();
  Command->add_option("--owner", Options->Owner, "owner GUID of every signature")
      ->capture_default_str();
  Command->add_option("--cert", Options->Certificates, "a DER or PEM certificate file");
  Command->add_option("--image", Options->Images, "an EFI image: its SHA-256 Authenticode digest");
  Command->add_option("--hash", Options->Hashes, "a digest in hex (SHA-1/256/384/512 by size)");
  Command->footer("Exit codes: 0 written, 1 the output failed, 2 usage error, 3 an unreadable "
                  "or unfit input file.");
  Command->callback([Options] { RunEsl(*Options); });
}

} // namespace hostdxe::tool

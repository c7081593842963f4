// SPDX-License-Identifier: MIT
//
// hostdxe hash IMAGE [--alg sha1|sha256|sha384|sha512] [--json]
//
// Prints the Authenticode digests of an EFI image exactly as the image
// verifier computes them (the firmware's HashImage over the mapped file, with
// the OpenSSL crypto service): all four, or the one named. --json prints one
// object with a lower-case hex string per algorithm. An image the verifier
// refuses outright (its header checks fail) is not hashed: the message says
// why the digests do not apply.
//
// Exit codes: 0 the digests were printed; 1 the image cannot be hashed (the
// message says why); 2 a bad command line; 3 a file that cannot be read.
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/ModuleGlobals.h"
#include "host/devices/platform/crypto/CryptoService.h"
#include "host/devices/platform/crypto/VerifierEnvironment.h"
#include "imageverify/ImageDigest.h"
#include "imageverify/ImageVerifyState.h"
#include "tools/hostdxe/Commands.h"
#include "tools/hostdxe/ImageHeaderCheck.h"
#include "tools/hostdxe/MappedImage.h"

namespace hostdxe::tool {
namespace {

struct HashOptions {
  std::string Image;
  std::string Algorithm;
  bool Json = false;
};

struct AlgorithmName {
  const char *Name;
  UINT8 Index;
};
constexpr AlgorithmName Algorithms[] = {{"sha1", HASH_ALGORITHM_SHA1},
                                        {"sha256", HASH_ALGORITHM_SHA256},
                                        {"sha384", HASH_ALGORITHM_SHA384},
                                        {"sha512", HASH_ALGORITHM_SHA512}};

std::string Hex(const UINT8 *Bytes, std::size_t Size) {
  static const char Digits[] = "0123456789abcdef";
  std::string Text;
  for (std::size_t Index = 0; Index < Size; Index++) {
    Text += Digits[Bytes[Index] >> 4];
    Text += Digits[Bytes[Index] & 15];
  }
  return Text;
}

// Why HashImage refused an image whose headers pass, in the region builder's
// words.
std::string HashFailure(const MappedImage &Image) {
  BeginImageVerification(Image.Buffer(), Image.Bytes().size());
  gVerification.PeHeaderOffset = PeHeaderOffsetOf(Image.Bytes());
  HASH_REGION_LIST Regions;
  if (EFI_ERROR(BuildImageHashRegions(&Regions))) {
    return "the regions to hash are empty, leave the file, or number 28 or more";
  }
  return "the crypto service failed";
}

void RunHash(const HashOptions &Options) {
  std::unique_ptr<MappedImage> Image;
  try {
    Image = std::make_unique<MappedImage>(Options.Image);
  } catch (const InputFileError &Error) {
    FailInput("hash", Error);
  }
  crypto::VerifierEnvironment Environment;
  crypto::CryptoService Crypto(Environment.SystemTable()->BootServices);
  InitializeModuleGlobals(Environment.ImageHandle(), Environment.SystemTable());
  gImageVerifyState.CryptoService = Crypto.Protocol();
  if (auto Problem = ImageHeaderProblem(Image->Bytes())) {
    std::cerr << "hostdxe hash: " << Options.Image << ": not hashed: " << *Problem
              << "; the verifier refuses such an image before any digest\n";
    ExitWith(ExitFailure);
  }
  BeginImageVerification(Image->Buffer(), Image->Bytes().size());
  gVerification.PeHeaderOffset = PeHeaderOffsetOf(Image->Bytes());

  nlohmann::ordered_json Json = nlohmann::ordered_json::object();
  for (const auto &Algorithm : Algorithms) {
    if (!Options.Algorithm.empty() && Options.Algorithm != Algorithm.Name) {
      continue;
    }
    if (!HashImage(Algorithm.Index)) {
      std::cerr << "hostdxe hash: " << Options.Image << ": cannot hash: " << HashFailure(*Image)
                << '\n';
      ExitWith(ExitFailure);
    }
    std::string Digest = Hex(gVerification.Digest, gVerification.DigestSize);
    if (Options.Json) {
      Json[Algorithm.Name] = Digest;
    } else {
      std::cout << Algorithm.Name << "  " << Digest << '\n';
    }
  }
  if (Options.Json) {
    std::cout << Json.dump(2) << '\n';
  }
}

} // namespace

void AddHashCommand(CLI::App &App) {
  auto Options = std::make_shared<HashOptions>();
  CLI::App *Command = App.add_subcommand("hash", "Print the Authenticode digests of an EFI image");
  Command->add_option("IMAGE", Options->Image, "The EFI image")->required();
  Command->add_option("--alg", Options->Algorithm, "Only this digest")
      ->check(CLI::IsMember({"sha1", "sha256", "sha384", "sha512"}));
  Command->add_flag("--json", Options->Json, "Print a JSON object");
  Command->footer("Exit codes: 0 printed, 1 the image cannot be hashed, 2 usage error, "
                  "3 unreadable file.");
  Command->callback([Options] { RunHash(*Options); });
}

} // namespace hostdxe::tool

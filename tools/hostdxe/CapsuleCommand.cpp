// SPDX-License-Identifier: MIT
//
// hostdxe capsule (IMAGE | --bios-region FILE [--flash-address ADDR]) --output FILE
//                 [--image-type GUID] [--index N] [--no-reset]
//
// Writes an FMP capsule in the UEFI format, which `hostdxe boot --capsule`,
// a machine file's `capsule` key and UpdateCapsule take: one payload for the
// firmware management instance of the image type (by default the BIOS Guard
// type, 4E9C26C4-19CD-4EB5-8DCD-123CBC9C40B3) and index. The payload is
// IMAGE as it is (for the BIOS Guard type it must be a BIOS Guard update
// image), or, with --bios-region, a BIOS Guard update image that rewrites the
// flash from --flash-address (default 0x800000, where the BIOS region of a
// 16 MiB chip's default layout starts) with the bytes of FILE. The capsule is
// kept across a reset and asks for one (flags 0x50000); --no-reset leaves the
// reset to the caller (0x10000).
//
// Exit codes: 0 written; 1 the capsule not written; 2 usage error (a bad
// GUID, an IMAGE that is not a BIOS Guard update image, a region that does
// not fit); 3 an input file cannot be read (or is larger than a capsule).
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/core/Capsule.h"
#include "host/core/GuidText.h"
#include "host/devices/spi/BiosGuardImageBuilder.h"
#include "tools/hostdxe/Commands.h"
#include "uefi/Protocol/Platform/FirmwareUpdate.h"

namespace hostdxe::tool {

namespace {

constexpr EFI_GUID BiosGuardImageType = BIOS_GUARD_IMAGE_TYPE_GUID;

struct CapsuleOptions {
  std::string Image;
  std::string BiosRegion;
  std::uint32_t FlashAddress = 0x800000;
  std::string Output;
  std::string ImageType = FormatGuid(BiosGuardImageType);
  unsigned Index = 1;
  bool NoReset = false;
};

[[noreturn]] void Fail(const std::string &Message, int Code) {
  std::cerr << "hostdxe capsule: " << Message << '\n';
  ExitWith(Code);
}

// A payload is at most what a capsule may carry.
constexpr SizeLimit PayloadFileLimit{MaximumCapsuleSize, "a capsule payload"};

std::vector<std::uint8_t> ReadWhole(const std::string &File) {
  try {
    return ReadInputFile(File, PayloadFileLimit);
  } catch (const InputFileError &Error) {
    FailInput("capsule", Error);
  }
}

bool IsBiosGuardImage(const std::vector<std::uint8_t> &Image) {
  return Image.size() >= 16 && std::memcmp(Image.data() + 8, "_QORPFAT", 8) == 0;
}

// The payload: IMAGE as it is, or the update of a whole region.
std::vector<std::uint8_t> PayloadImage(const CapsuleOptions &Options, const EFI_GUID &Type) {
  if (!Options.BiosRegion.empty()) {
    try {
      return spi::BuildBiosRegionUpdate(ReadWhole(Options.BiosRegion), Options.FlashAddress);
    } catch (const std::invalid_argument &Error) {
      Fail("--bios-region " + Options.BiosRegion + ": " + Error.what(), ExitUsage);
    }
  }
  std::vector<std::uint8_t> Image = ReadWhole(Options.Image);
  if (Image.empty()) {
    Fail(Options.Image + ": empty; a payload needs an image", ExitUsage);
  }
  if (std::memcmp(&Type, &BiosGuardImageType, sizeof(EFI_GUID)) == 0 && !IsBiosGuardImage(Image)) {
    Fail(Options.Image +
             ": not a BIOS Guard update image (no _QORPFAT at offset 8); give --image-type "
             "for an image of another kind, or --bios-region to make one from a BIOS region",
         ExitUsage);
  }
  return Image;
}

void RunCapsuleCommand(const CapsuleOptions &Options) {
  if (Options.Image.empty() == Options.BiosRegion.empty()) {
    Fail("give either IMAGE or --bios-region FILE", ExitUsage);
  }
  const std::optional<EFI_GUID> Type = ParseGuid(Options.ImageType);
  if (!Type) {
    Fail("--image-type " + Options.ImageType + ": not a GUID (8-4-4-4-12)", ExitUsage);
  }
  CapsulePayload Payload;
  Payload.ImageTypeId = *Type;
  Payload.ImageIndex = static_cast<std::uint8_t>(Options.Index);
  Payload.Image = PayloadImage(Options, *Type);
  const std::vector<std::uint8_t> Capsule = BuildFmpCapsule(
      {Payload}, Options.NoReset ? CAPSULE_FLAGS_PERSIST_ACROSS_RESET : FmpCapsuleFlags);
  if (Capsule.size() > MaximumCapsuleSize) {
    Fail("the capsule would have " + std::to_string(Capsule.size()) + " bytes, more than " +
             std::to_string(MaximumCapsuleSize >> 20) + " MiB",
         ExitUsage);
  }
  std::ofstream Out(Options.Output, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Capsule.data()),
            static_cast<std::streamsize>(Capsule.size()));
  if (!Out.flush()) {
    Fail(Options.Output + ": cannot write the capsule", ExitFailure);
  }
  std::cout << "wrote " << Options.Output << ": an FMP capsule of " << Capsule.size()
            << " bytes, one payload of " << Payload.Image.size() << " bytes for image type "
            << FormatGuid(*Type) << " index " << Options.Index << '\n';
}

} // namespace

void AddCapsuleCommand(CLI::App &App) {
  auto Options = std::make_shared<CapsuleOptions>();
  CLI::App *Command =
      App.add_subcommand("capsule", "Write an FMP capsule that carries a firmware update");
  Command->add_option("image", Options->Image,
                      "The update image the payload carries (a BIOS Guard update image for the "
                      "default image type)");
  Command->add_option("--bios-region", Options->BiosRegion,
                      "Instead of IMAGE: a new BIOS region; the payload is a BIOS Guard update "
                      "image that writes it");
  Command
      ->add_option("--flash-address", Options->FlashAddress,
                   "With --bios-region: the flash linear address the region starts at")
      ->capture_default_str();
  Command->add_option("--output,-o", Options->Output, "The capsule file to write")->required();
  Command
      ->add_option("--image-type", Options->ImageType,
                   "The image type GUID of the firmware management instance it is for")
      ->capture_default_str();
  Command->add_option("--index", Options->Index, "The image index given to SetImage")
      ->check(CLI::Range(1u, 255u))
      ->capture_default_str();
  Command->add_flag("--no-reset", Options->NoReset,
                    "Leave the reset after UpdateCapsule to the caller (no INITIATE_RESET flag)");
  Command->footer("Exit codes: 0 written, 1 the capsule not written, 2 usage error, 3 an "
                  "unreadable or unfit input file.");
  Command->callback([Options] { RunCapsuleCommand(*Options); });
}

} // namespace hostdxe::tool

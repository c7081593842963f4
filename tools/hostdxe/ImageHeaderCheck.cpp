// SPDX-License-Identifier: MIT
#include "tools/hostdxe/ImageHeaderCheck.h"

#include <cstdio>

#include "imageverify/ImageInfo.h"
#include "imageverify/PeLayout.h"
#include "imageverify/VerificationState.h"
#include "tools/hostdxe/MappedImage.h"

namespace hostdxe::tool {
namespace {

// Turns the firmware header reader's result into a message for the user. ImageHeaderProblem runs
// ReadImageInfo over the bytes; on an error it uses the Machines table to tell an unaccepted
// machine type from otherwise bad headers. When the reader succeeds, it still tests the file size,
// the TE format and the end of the NT headers, and the first test that fails supplies the text.
struct MachineName {
  std::uint16_t Machine;
  const char *Name;
  bool Accepted;
};
constexpr MachineName Machines[] = {
    {0x8664, "x64", true},        {0x014C, "IA-32", true},        {0x0EBC, "EBC", true},
    {0xAA64, "AArch64", true},    {0x01C2, "ARM Thumb-2", false}, {0x01C4, "ARM", false},
    {0x5032, "RISC-V 32", false}, {0x5064, "RISC-V 64", false},   {0x6264, "LoongArch 64", false},
};

std::string MachineText(std::uint16_t Machine) {
  // Room for "0x", four digits and the terminator, 7 bytes in all.
  char Hex[8];
  std::snprintf(Hex, sizeof(Hex), "0x%04X", Machine);
  for (const auto &Known : Machines) {
    if (Known.Machine == Machine) {
      return std::string(Hex) + " (" + Known.Name + ")";
    }
  }
  return Hex;
}

bool Accepted(std::uint16_t Machine) {
  for (const auto &Known : Machines) {
    if (Known.Machine == Machine) {
      return Known.Accepted;
    }
  }
  // A type missing from the table counts as not accepted, and MachineText then shows its number
  // alone.
  return false;
}

} // namespace

std::optional<std::string> ImageHeaderProblem(std::span<const std::uint8_t> Image) {
  BeginImageVerification(Image.data(), Image.size());
  IMAGE_INFO_RECORD Record = {};
  Record.Handle = const_cast<std::uint8_t *>(Image.data());
  Record.Read = BoundedImageRead;
  EFI_STATUS Status = ReadImageInfo(&Record);
  if (EFI_ERROR(Status)) {
    // The machine is read before the checks that may fail after it; the
    // reader's last check is the machine's.
    if (Record.Machine != 0 && !Accepted(Record.Machine)) {
      return "machine type " + MachineText(Record.Machine) +
             " is not one the verifier accepts (x64, IA-32, EBC, AArch64)";
    }
    return std::string("the headers are not those of a valid PE32, PE32+ or TE image");
  }
  if (Image.size() < DOS_HEADER_SIZE) {
    return "the file is " + std::to_string(Image.size()) + " bytes, too small for a DOS header";
  }
  // The reader can succeed on a TE image, so it has to be turned down separately here.
  if (Record.IsTe) {
    return std::string("a TE image: Secure Boot verification takes PE images only");
  }
  // Held in 64 bits so that the sum below cannot wrap: an offset of 0xFFFFFFFF stays larger than a
  // small file's size.
  std::uint64_t PeOffset = PeHeaderOffsetOf(Image);
  if (PeOffset + MIN_NT_HEADERS_SIZE > Image.size()) {
    return std::string("the NT headers end past the end of the file");
  }
  return std::nullopt;
}

} // namespace hostdxe::tool

// SPDX-License-Identifier: MIT
#include "host/core/variables/VariableFile.h"

#include <algorithm>

#include "host/core/GuidText.h"
#include "host/core/Ucs2Text.h"

namespace hostdxe {

namespace {

// Translates between a variable's name and GUID and the name of its file, and builds and bounds
// the file's content. Failures come back as nullopt or as a reason in words, where an empty string
// means success. Nothing here touches a file system, so the same rules serve a medium on disk and
// one in memory.
constexpr std::size_t GuidSuffixLength = 37; // "-" and 36 characters
constexpr std::size_t MaximumFileNameLength = 255;

} // namespace

std::optional<std::string> VariableFileName(std::u16string_view Name, const EFI_GUID &Guid) {
  // The name becomes a path component: it must not be able to leave the
  // directory or collide with the store's temporary files.
  if (Name.empty() || Name.find(u'/') != std::u16string_view::npos) {
    return std::nullopt;
  }
  std::optional<std::string> Utf8 = Ucs2ToUtf8(Name);
  if (!Utf8) {
    return std::nullopt;
  }
  std::string FileName = *Utf8 + "-" + FormatGuid(Guid);
  // TemporaryNameRoom is 16, so a file name may have at most 239 bytes. The GUID suffix takes 37
  // of them, which leaves 202 bytes for the name in UTF-8, not 202 characters.
  if (FileName.size() + TemporaryNameRoom > MaximumFileNameLength) {
    return std::nullopt;
  }
  return FileName;
}

std::string ParseVariableFileName(std::string_view FileName, EFI_GUID &Guid, std::u16string &Name) {
  // A file name of exactly 37 bytes would leave an empty variable name, so it is refused as well.
  if (FileName.size() <= GuidSuffixLength || FileName[FileName.size() - GuidSuffixLength] != '-') {
    return "file name is not Name-GUID";
  }
  std::string_view GuidText = FileName.substr(FileName.size() - 36);
  std::optional<EFI_GUID> Parsed = ParseGuid(GuidText);
  // Capital hex digits are refused because otherwise two file names could stand for the same
  // variable.
  bool LowerCase = std::none_of(GuidText.begin(), GuidText.end(), [](char Character) {
    return Character >= 'A' && Character <= 'F';
  });
  if (!Parsed || !LowerCase) {
    return "file name is not Name-GUID (the GUID part is not a lower-case GUID)";
  }
  std::optional<std::u16string> Decoded =
      Utf8ToUcs2(FileName.substr(0, FileName.size() - GuidSuffixLength));
  if (!Decoded) {
    return "file name is not Name-GUID (the name is not UTF-8 of UCS-2 characters)";
  }
  // The outputs are set only after every check has passed, so a failure leaves the caller's values
  // as they were.
  Guid = *Parsed;
  Name = std::move(*Decoded);
  return {};
}

std::string CheckVariableFileSize(std::uint64_t Size, std::uint64_t MaxDataSize) {
  if (Size == 0) {
    return "empty file (truncated): no attributes";
  }
  if (Size < 4) {
    return "shorter than 4 bytes (truncated): " + std::to_string(Size) +
           " bytes, no complete attributes";
  }
  // Sizes below 4 have returned already, so the subtraction cannot wrap. With a maximum of 1024, a
  // file of 1028 bytes passes and one of 1029 does not.
  if (Size - 4 > MaxDataSize) {
    return "larger than the maximum variable size: " + std::to_string(Size) + " bytes";
  }
  return {};
}

std::vector<std::uint8_t> VariableFileContent(std::uint32_t Attributes,
                                              std::span<const std::uint8_t> Data) {
  std::vector<std::uint8_t> Content(4 + Data.size());
  for (int Index = 0; Index < 4; ++Index) {
    // Shifting writes the low byte first whatever the host's byte order; attributes of 7 become 07
    // 00 00 00.
    Content[Index] = static_cast<std::uint8_t>(Attributes >> (8 * Index));
  }
  std::copy(Data.begin(), Data.end(), Content.begin() + 4);
  return Content;
}

} // namespace hostdxe

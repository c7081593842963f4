// SPDX-License-Identifier: MIT
#include "host/core/HiiPackageBuilder.h"

#include <cstring>

#include "uefi/Protocol/Hii.h"

namespace hostdxe {

namespace {

// Serializes collected languages and texts into one package list: a list header, a string package
// for each language, then an end package. Lengths are known only once the contents are written, so
// space is reserved first and the length fields are patched in afterwards. The buffer must already
// cover the four bytes being patched.
void PutU32(std::vector<std::uint8_t> &Out, std::size_t At, std::uint32_t Value) {
  std::memcpy(Out.data() + At, &Value, sizeof(Value));
}

// Length takes the low 24 bits and type the top 8: length 0x34 with type 4 gives 0x04000034.
void PutPackageHeader(std::vector<std::uint8_t> &Out, std::size_t At, std::uint32_t Length,
                      std::uint8_t Type) {
  PutU32(Out, At, (Length & 0xFFFFFF) | (static_cast<std::uint32_t>(Type) << 24));
}

} // namespace

// Each call adds a package, even for a tag already given; the parser numbers each package's
// strings from 1 again.
HiiPackageBuilder &HiiPackageBuilder::Strings(std::string Language,
                                              std::vector<std::u16string> Texts) {
  Languages.emplace_back(std::move(Language), std::move(Texts));
  return *this;
}

std::vector<std::uint8_t> HiiPackageBuilder::Bytes() const {
  std::vector<std::uint8_t> Out(sizeof(EFI_HII_PACKAGE_LIST_HEADER));
  std::memcpy(Out.data(), &Guid, sizeof(Guid));
  for (const auto &[Language, Texts] : Languages) {
    std::size_t Start = Out.size();
    std::size_t HeaderSize = OFFSET_OF(EFI_HII_STRING_PACKAGE_HDR, Language) + Language.size() + 1;
    // The zero fill also supplies the tag's terminator, which HeaderSize counts.
    Out.resize(Start + HeaderSize, 0);
    PutU32(Out, Start + 4, static_cast<std::uint32_t>(HeaderSize));
    // The string blocks start right after the header, so their offset equals the header size.
    PutU32(Out, Start + 8, static_cast<std::uint32_t>(HeaderSize));
    std::memcpy(Out.data() + Start + OFFSET_OF(EFI_HII_STRING_PACKAGE_HDR, Language),
                Language.data(), Language.size());
    for (const auto &Text : Texts) {
      Out.push_back(EFI_HII_SIBT_STRING_UCS2);
      for (char16_t Unit : Text) {
        Out.push_back(static_cast<std::uint8_t>(Unit));
        Out.push_back(static_cast<std::uint8_t>(Unit >> 8));
      }
      Out.push_back(0);
      Out.push_back(0);
    }
    Out.push_back(EFI_HII_SIBT_END);
    PutPackageHeader(Out, Start, static_cast<std::uint32_t>(Out.size() - Start),
                     EFI_HII_PACKAGE_STRINGS);
  }
  std::size_t End = Out.size();
  Out.resize(End + sizeof(EFI_HII_PACKAGE_HEADER));
  PutPackageHeader(Out, End, sizeof(EFI_HII_PACKAGE_HEADER), EFI_HII_PACKAGE_END);
  // The total length sits directly behind the GUID and includes the end package.
  PutU32(Out, sizeof(EFI_GUID), static_cast<std::uint32_t>(Out.size()));
  return Out;
}

std::size_t HiiPackageBuilder::ByteSize() const {
  return Bytes().size();
}

// Rounds up to whole words: 81 bytes become 11 words, with 7 zero bytes after the list.
std::vector<std::uint64_t> HiiPackageBuilder::Build() const {
  std::vector<std::uint8_t> Raw = Bytes();
  std::vector<std::uint64_t> Words((Raw.size() + 7) / 8, 0);
  std::memcpy(Words.data(), Raw.data(), Raw.size());
  return Words;
}

} // namespace hostdxe

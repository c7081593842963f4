// SPDX-License-Identifier: MIT
#include "host/core/HiiPackageParser.h"

#include <cstring>

namespace hostdxe {

namespace {

// A cursor over one package's string blocks that refuses to step outside
// the package.
class BlockReader {
public:
  // Start must not lie beyond the package: Skip subtracts the offset from the size, which would
  // wrap otherwise. ReadStringPackage checks this before it builds a reader.
  BlockReader(std::span<const std::uint8_t> Package, std::size_t Start)
      : Bytes(Package), Offset(Start) {}

  bool AtEnd() const { return Offset >= Bytes.size(); }
  std::size_t Position() const { return Offset; }

  bool U8(std::uint8_t &Out) {
    if (Offset + 1 > Bytes.size()) {
      return false;
    }
    Out = Bytes[Offset++];
    return true;
  }
  // Assembled from single bytes, low byte first, because blocks can start at odd offsets.
  bool U16(std::uint16_t &Out) {
    if (Offset + 2 > Bytes.size()) {
      return false;
    }
    Out = static_cast<std::uint16_t>(Bytes[Offset] | (Bytes[Offset + 1] << 8));
    Offset += 2;
    return true;
  }
  // On failure the low half may already be consumed; the block walk stops at that point, so the
  // position is not used again.
  bool U32(std::uint32_t &Out) {
    std::uint16_t Low = 0, High = 0;
    if (!U16(Low) || !U16(High)) {
      return false;
    }
    Out = Low | (static_cast<std::uint32_t>(High) << 16);
    return true;
  }
  // Compares with what is left instead of adding to the offset, so a huge Count cannot overflow
  // the sum.
  bool Skip(std::size_t Count) {
    if (Count > Bytes.size() - Offset) {
      return false;
    }
    Offset += Count;
    return true;
  }
  // A zero-terminated UCS-2 string.
  bool Ucs2(std::u16string &Out) {
    Out.clear();
    for (;;) {
      std::uint16_t Unit = 0;
      if (!U16(Unit)) {
        return false;
      }
      if (Unit == 0) {
        return true;
      }
      Out.push_back(static_cast<char16_t>(Unit));
    }
  }
  // A zero-terminated SCSU string. Only its single-byte subset (characters
  // below 0x80, which SCSU passes through) is understood.
  bool Scsu(std::u16string &Out) {
    Out.clear();
    for (;;) {
      std::uint8_t Byte = 0;
      if (!U8(Byte)) {
        return false;
      }
      if (Byte == 0) {
        return true;
      }
      if (Byte >= 0x80) {
        return false;
      }
      Out.push_back(static_cast<char16_t>(Byte));
    }
  }

private:
  std::span<const std::uint8_t> Bytes;
  std::size_t Offset;
};

std::string At(const char *What, std::size_t Offset) {
  return std::string(What) + " at offset " + std::to_string(Offset);
}

// Walks the string blocks of one package, numbering strings from 1.
std::string ReadStringBlocks(BlockReader &Reader, HiiStringPackage &Package) {
  std::uint32_t NextId = 1;
  auto Add = [&](std::u16string Text) {
    // Ids have 16 bits, so a string numbered above 0xFFFF is counted but not stored.
    if (NextId <= 0xFFFF) {
      Package.Strings[static_cast<EFI_STRING_ID>(NextId)] = std::move(Text);
    }
    NextId++;
  };
  while (!Reader.AtEnd()) {
    std::size_t BlockStart = Reader.Position();
    std::uint8_t Type = 0;
    // The result needs no check, since AtEnd() has just shown that a byte is left.
    Reader.U8(Type);
    std::u16string Text;
    std::uint8_t Byte = 0;
    std::uint16_t Count = 0;
    std::uint32_t Length = 0;
    bool Ok = true;
    switch (Type) {
    case EFI_HII_SIBT_END:
      return {};
    // The font forms carry one more byte before the same data. It is read and dropped, and Ok
    // carries a failed read into the shared case.
    case EFI_HII_SIBT_STRING_SCSU_FONT:
      Ok = Reader.U8(Byte);
      [[fallthrough]];
    case EFI_HII_SIBT_STRING_SCSU:
      Ok = Ok && Reader.Scsu(Text);
      if (Ok) {
        Add(Text);
      }
      break;
    case EFI_HII_SIBT_STRINGS_SCSU_FONT:
      Ok = Reader.U8(Byte);
      [[fallthrough]];
    case EFI_HII_SIBT_STRINGS_SCSU:
      Ok = Ok && Reader.U16(Count);
      for (std::uint16_t Index = 0; Ok && Index < Count; Index++) {
        Ok = Reader.Scsu(Text);
        if (Ok) {
          Add(Text);
        }
      }
      break;
    case EFI_HII_SIBT_STRING_UCS2_FONT:
      Ok = Reader.U8(Byte);
      [[fallthrough]];
    case EFI_HII_SIBT_STRING_UCS2:
      Ok = Ok && Reader.Ucs2(Text);
      if (Ok) {
        Add(Text);
      }
      break;
    case EFI_HII_SIBT_STRINGS_UCS2_FONT:
      Ok = Reader.U8(Byte);
      [[fallthrough]];
    case EFI_HII_SIBT_STRINGS_UCS2:
      Ok = Ok && Reader.U16(Count);
      for (std::uint16_t Index = 0; Ok && Index < Count; Index++) {
        Ok = Reader.Ucs2(Text);
        if (Ok) {
          Add(Text);
        }
      }
      break;
    case EFI_HII_SIBT_DUPLICATE:
      Ok = Reader.U16(Count);
      if (Ok) {
        // The block names an earlier string by id and gives its text a new id of its own. An id
        // not seen so far yields an empty string, so the numbering of later strings still holds.
        auto Found = Package.Strings.find(Count);
        Add(Found != Package.Strings.end() ? Found->second : std::u16string());
      }
      break;
    // Skips leave ids unused: after string 3, a skip of 5 makes the next string number 9.
    case EFI_HII_SIBT_SKIP2:
      Ok = Reader.U16(Count);
      NextId += Count;
      break;
    case EFI_HII_SIBT_SKIP1:
      Ok = Reader.U8(Byte);
      NextId += Byte;
      break;
    case EFI_HII_SIBT_EXT1:
      // Byte first takes the extension type and is then overwritten by the length. That length
      // counts the three bytes already read, so a length below 3 is refused before the subtraction
      // can wrap.
      Ok = Reader.U8(Byte) && Reader.U8(Byte) && Byte >= 3 && Reader.Skip(Byte - 3);
      break;
    case EFI_HII_SIBT_EXT2:
      // Here four bytes are already read, so a length of 10 skips 6 more.
      Ok = Reader.U8(Byte) && Reader.U16(Count) && Count >= 4 && Reader.Skip(Count - 4);
      break;
    case EFI_HII_SIBT_EXT4:
      Ok = Reader.U8(Byte) && Reader.U32(Length) && Length >= 6 && Reader.Skip(Length - 6);
      break;
    default:
      // A block of unknown type has no known length, so the walk cannot step over it.
      return At("unknown string block type", BlockStart);
    }
    // Ok is also false for a SCSU byte of 0x80 or above and for an extension length smaller than
    // its own header.
    if (!Ok) {
      return At("truncated string block", BlockStart);
    }
  }
  return At("string blocks without an end block", Reader.Position());
}

std::string ReadStringPackage(std::span<const std::uint8_t> Package, std::size_t ListOffset,
                              HiiStringPackage &Out) {
  constexpr std::size_t LanguageOffset = OFFSET_OF(EFI_HII_STRING_PACKAGE_HDR, Language);
  if (Package.size() < LanguageOffset + 1) {
    return At("string package shorter than its header", ListOffset);
  }
  std::uint32_t HeaderSize = 0, StringInfoOffset = 0;
  std::memcpy(&HeaderSize, Package.data() + 4, 4);
  std::memcpy(&StringInfoOffset, Package.data() + 8, 4);
  // The tag must have room for at least one byte, and the blocks must start at or after the
  // header's end and within the package. These bounds make the pointer arithmetic and the reader's
  // start below valid.
  if (HeaderSize < LanguageOffset + 1 || HeaderSize > Package.size() ||
      StringInfoOffset < HeaderSize || StringInfoOffset > Package.size()) {
    return At("string package header sizes out of range", ListOffset);
  }
  const auto *Language = reinterpret_cast<const char *>(Package.data() + LanguageOffset);
  std::size_t LanguageRoom = HeaderSize - LanguageOffset;
  std::size_t LanguageLength = strnlen(Language, LanguageRoom);
  // strnlen returning the full room means no zero was found inside the header.
  if (LanguageLength == LanguageRoom || LanguageLength == 0) {
    return At("string package language tag missing or unterminated", ListOffset);
  }
  Out.Language.assign(Language, LanguageLength);
  BlockReader Reader(Package, StringInfoOffset);
  std::string Error = ReadStringBlocks(Reader, Out);
  // Block offsets count from the package's start, so the package's own offset is added: "unknown
  // string block type at offset 60 of the package at offset 20".
  return Error.empty() ? Error : Error + " of the package at offset " + std::to_string(ListOffset);
}

} // namespace

HiiParseResult ParseHiiPackageList(std::span<const std::uint8_t> Available) {
  HiiParseResult Result;
  if (Available.size() < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) {
    Result.Error = "package list shorter than its header";
    return Result;
  }
  EFI_HII_PACKAGE_LIST_HEADER Header;
  // Copied out because the span need not be aligned for the structure.
  std::memcpy(&Header, Available.data(), sizeof(Header));
  if (Header.PackageLength < sizeof(Header) || Header.PackageLength > Available.size() ||
      Header.PackageLength > MaxHiiPackageListBytes) {
    Result.Error = "package list length " + std::to_string(Header.PackageLength) + " out of range";
    return Result;
  }
  HiiPackageListContent Content;
  Content.Guid = Header.PackageListGuid;
  // From here on, the stated length is the bound, even if more bytes were available.
  auto List = Available.first(Header.PackageLength);
  std::size_t Offset = sizeof(Header);
  while (Offset < List.size()) {
    if (List.size() - Offset < sizeof(EFI_HII_PACKAGE_HEADER)) {
      Result.Error = At("truncated package header", Offset);
      return Result;
    }
    std::uint32_t Word = 0;
    std::memcpy(&Word, List.data() + Offset, 4);
    std::uint32_t Length = Word & 0xFFFFFF;
    std::uint8_t Type = static_cast<std::uint8_t>(Word >> 24);
    // The lower limit also guarantees progress: a length of 0 would keep the loop at the same
    // offset forever.
    if (Length < sizeof(EFI_HII_PACKAGE_HEADER) || Length > List.size() - Offset) {
      Result.Error = At("package length out of range", Offset);
      return Result;
    }
    // Packages after the end package are not parsed, though their bytes stay in the copy kept for
    // export.
    if (Type == EFI_HII_PACKAGE_END) {
      break;
    }
    // Other package types are stepped over by length alone; their contents are not checked.
    if (Type == EFI_HII_PACKAGE_STRINGS) {
      HiiStringPackage Package;
      std::string Error = ReadStringPackage(List.subspan(Offset, Length), Offset, Package);
      if (!Error.empty()) {
        Result.Error = Error;
        return Result;
      }
      Content.StringPackages.push_back(std::move(Package));
    }
    Offset += Length;
  }
  Content.Bytes.assign(List.begin(), List.end());
  // Content is set only once every package read has passed, so a failure never hands back a partly
  // read list.
  Result.Content = std::move(Content);
  return Result;
}

} // namespace hostdxe

// SPDX-License-Identifier: MIT
#include "tools/hostdxe/VariableDecoder.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "common/Pool.h"
#include "devicepath/DevicePathText.h"
#include "devicepath/DevicePathUtilities.h"
#include "host/core/GuidText.h"
#include "host/core/Ucs2Text.h"
#include "tools/hostdxe/SignatureLists.h"
#include "uefi/DevicePath.h"
#include "uefi/ImageSecurity.h"
#include "uefi/LoadOption.h"
#include "uefi/PlatformGuids.h"
#include "uefi/RuntimeServices.h"
#include "uefi/VariableGuids.h"

namespace hostdxe::tool {

namespace {

// Turns the raw bytes of a UEFI variable into display lines and, beside them, a JSON object with
// the decoded values. DecodeVariable chooses a layout by vendor GUID and name and passes the data
// to the matching decoder; data with no matching layout comes out as hex. The load option and
// signature decoders write their JSON fields as they go. The others return lines only, and
// WithOrder or WithList derives the fields from those lines. Line-only decoders report bad data as
// a first line starting with "malformed: ", which is how these helpers tell an error from a
// result, so that prefix is part of the contract.
constexpr EFI_GUID GlobalGuid = EFI_GLOBAL_VARIABLE;
constexpr EFI_GUID SecurityDatabaseGuid = EFI_IMAGE_SECURITY_DATABASE_GUID;
constexpr EFI_GUID X509Guid = EFI_CERT_X509_GUID;
constexpr EFI_GUID IdentityGuid = DEVICE_IDENTITY_GUID;
constexpr EFI_GUID DefaultBootOrderGuid = DEFAULT_BOOT_ORDER_VARIABLE_GUID;
constexpr EFI_GUID LegacyDevOrderGuid = LEGACY_DEV_ORDER_VARIABLE_GUID;
constexpr EFI_GUID DefaultLegacyDevOrderGuid = DEFAULT_LEGACY_DEV_ORDER_VARIABLE_GUID;
// Caps the bytes shown in a line, so a preview is at most 64 hex digits long.
constexpr std::size_t HexPreviewBytes = 32;

// Compares the whole 16 bytes; EFI_GUID has no padding, so memcmp is an exact test of equality.
bool Is(const EFI_GUID &Left, const EFI_GUID &Right) {
  return std::memcmp(&Left, &Right, sizeof(Left)) == 0;
}

// Little-endian, put together byte by byte, so Offset need not be aligned: bytes 34 12 give
// 0x1234. There is no bounds check; the caller must have made sure that Offset + 1 lies inside
// Bytes.
std::uint16_t Read16(std::span<const std::uint8_t> Bytes, std::size_t Offset) {
  return static_cast<std::uint16_t>(Bytes[Offset] | (Bytes[Offset + 1] << 8));
}

// Copies instead of casting the pointer because a field inside variable data may sit at an
// unaligned offset. As with Read16, the caller checks the bounds first.
std::uint32_t Read32(std::span<const std::uint8_t> Bytes, std::size_t Offset) {
  std::uint32_t Value = 0;
  std::memcpy(&Value, Bytes.data() + Offset, sizeof(Value));
  return Value;
}

std::string Hex(std::span<const std::uint8_t> Bytes) {
  std::string Text;
  // Two digits and the terminator that snprintf writes.
  char Digits[3];
  for (std::uint8_t Byte : Bytes) {
    std::snprintf(Digits, sizeof(Digits), "%02x", Byte);
    Text += Digits;
  }
  return Text;
}

// Formats a number the way option variables are named, so an entry of an order list can be matched
// to its variable: 0x1A with "Boot" gives "Boot001A".
std::string OptionName(const char *Prefix, std::uint16_t Number) {
  char Name[32];
  std::snprintf(Name, sizeof(Name), "%s%04X", Prefix, Number);
  return Name;
}

// Boot#### and the like: a prefix and exactly four upper-case hex digits.
bool IsOptionName(std::u16string_view Name, std::u16string_view Prefix) {
  // The exact length is tested first, so "BootOrder" fails here. "BootNext" has the right length
  // for the prefix "Boot" and is turned down only by the digit test below, at its 'N'.
  if (Name.size() != Prefix.size() + 4 || !Name.starts_with(Prefix)) {
    return false;
  }
  for (char16_t Char : Name.substr(Prefix.size())) {
    if (!((Char >= u'0' && Char <= u'9') || (Char >= u'A' && Char <= u'F'))) {
      return false;
    }
  }
  return true;
}

// Instance must be one well-formed path closed by an end node: only the pointer is passed on, so
// the conversion finds the end from the nodes themselves.
std::string PathText(std::span<const std::uint8_t> Instance) {
  // The converted text is a pool allocation owned by the caller, so it goes back through PoolFree
  // and not through delete. unique_ptr does not run the deleter on a null result.
  auto Free = [](CHAR16 *Text) { PoolFree(Text); };
  std::unique_ptr<CHAR16, decltype(Free)> Text(
      ConvertDevicePathToText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Instance.data()),
                              FALSE, TRUE),
      Free);
  if (!Text) {
    return "(no text)";
  }
  return Ucs2ToDisplay(reinterpret_cast<const char16_t *>(Text.get()));
}

// The identity string the firmware keeps in an option it made: a hardware
// vendor node of the device-identity GUID holding UCS-2 text, alone in its
// path. nullopt for any other path.
std::optional<std::string> IdentityText(std::span<const std::uint8_t> Path) {
  // The node's 4-byte type, subtype and length header, then the vendor GUID: the text starts at
  // byte 20.
  constexpr std::size_t Header = 4 + sizeof(EFI_GUID);
  // The extra 4 bytes are the end node. This size test also has to come first, as it makes the
  // reads of the length and the GUID below stay inside Path.
  if (Path.size() < Header + 4 || Path[0] != HARDWARE_DEVICE_PATH || Path[1] != HW_VENDOR_DP) {
    return std::nullopt;
  }
  const std::size_t Length = Read16(Path, 2);
  EFI_GUID Vendor{};
  std::memcpy(&Vendor, Path.data() + 4, sizeof(Vendor));
  // Length + 4 == Path.size() is what proves the vendor node is alone: only the end node fits
  // after it. With two characters and no terminator, Length is 24 and the path is 28 bytes.
  if (Length < Header || Length + 4 != Path.size() || !Is(Vendor, IdentityGuid)) {
    return std::nullopt;
  }
  std::u16string Text;
  // Stops at a terminator or at the end of the node, whichever comes first, so the text need not
  // be terminated. An odd last byte is ignored because a character needs both of its bytes inside
  // Length.
  for (std::size_t Offset = Header; Offset + 1 < Length; Offset += 2) {
    const char16_t Character = Read16(Path, Offset);
    if (Character == 0) {
      break;
    }
    Text += Character;
  }
  return Ucs2ToDisplay(Text);
}

// A "malformed: why" line, with the reason in Fields.
std::vector<std::string> Malformed(nlohmann::json &Fields, const std::string &Why) {
  Fields["malformed"] = Why;
  return {"malformed: " + Why};
}

// Walks the option in storage order: attributes at byte 0, path list length at byte 4, then the
// description, the path list and whatever is left as optional data. The start of each part depends
// on the one before, so an unterminated description or an oversized path list ends the decoding
// with a single malformed line.
std::vector<std::string> DecodeLoadOption(std::span<const std::uint8_t> Data,
                                          nlohmann::json &Fields) {
  if (Data.size() < sizeof(EFI_LOAD_OPTION_HEADER)) {
    return Malformed(Fields, "shorter than the load option header");
  }
  const std::uint32_t Attributes = Read32(Data, 0);
  const std::size_t PathLength = Read16(Data, 4);
  std::size_t Offset = sizeof(EFI_LOAD_OPTION_HEADER);
  std::u16string Description;
  for (;; Offset += 2) {
    // Needs a whole character before reading it. It also keeps Offset within the data when the
    // loop ends, so the subtraction in the path list check cannot wrap.
    if (Offset + 2 > Data.size()) {
      return Malformed(Fields, "the description has no terminator");
    }
    char16_t Char = Read16(Data, Offset);
    if (Char == 0) {
      // Steps over the terminator so that Offset is the first byte of the path list.
      Offset += 2;
      break;
    }
    Description += Char;
  }
  if (PathLength > Data.size() - Offset) {
    return Malformed(Fields, "the file path list reaches past the end");
  }
  std::string Flags;
  Flags += (Attributes & LOAD_OPTION_ACTIVE) ? "active" : "inactive";
  if (Attributes & LOAD_OPTION_HIDDEN) {
    Flags += ", hidden";
  }
  if (Attributes & LOAD_OPTION_FORCE_RECONNECT) {
    Flags += ", force-reconnect";
  }
  // The category is a field of several bits, so the masked value is compared as a whole instead of
  // being tested as a flag.
  if ((Attributes & LOAD_OPTION_CATEGORY) == LOAD_OPTION_CATEGORY_APP) {
    Flags += ", application";
  }
  std::vector<std::string> Lines = {"description: \"" + Ucs2ToDisplay(Description) + "\"",
                                    "attributes: " + Flags};
  Fields["description"] = Ucs2ToDisplay(Description);
  Fields["attributes"] = Attributes;
  Fields["active"] = (Attributes & LOAD_OPTION_ACTIVE) != 0;
  Fields["hidden"] = (Attributes & LOAD_OPTION_HIDDEN) != 0;
  Fields["paths"] = nlohmann::json::array();
  // The list may hold several whole paths one after the other.
  std::span<const std::uint8_t> List = Data.subspan(Offset, PathLength);
  if (List.empty()) {
    Lines.push_back("path: (none)");
  }
  for (std::size_t At = 0; At < List.size();) {
    UINTN Size = 0;
    // Size receives the length of this one path, which is both the slice decoded below and the
    // step to the next path.
    if (!DevicePathIsWellFormedWithin(List.data() + At, List.size() - At, &Size)) {
      // Without a valid path there is no telling where the next one starts, so the rest of the
      // list is skipped. Paths already decoded stay in the result, and the optional data is still
      // shown because its position comes from PathLength.
      Lines.push_back("path: malformed at byte " + std::to_string(At) + " of the list");
      // Drops the 6 characters of "path: ", leaving "malformed at byte N of the list".
      Fields["malformed"] = Lines.back().substr(6);
      break;
    }
    // Tried before the general conversion, so an identity is shown as its text and is not added to
    // "paths".
    if (std::optional<std::string> Identity = IdentityText(List.subspan(At, Size))) {
      Lines.push_back("identity: \"" + *Identity + "\"");
      Fields["identity"] = *Identity;
    } else {
      // A single path may itself hold several instances, each of which gets its own line and its
      // own entry in "paths".
      for (const std::string &Path : DevicePathInstances(List.subspan(At, Size))) {
        Lines.push_back("path: " + Path);
        Fields["paths"].push_back(Path);
      }
    }
    At += Size;
  }
  std::span<const std::uint8_t> Optional = Data.subspan(Offset + PathLength);
  if (!Optional.empty()) {
    // The line shows the full size but at most 32 bytes of content, while the JSON field holds the
    // bytes in full.
    Lines.push_back("optional data: " + std::to_string(Optional.size()) + " bytes " +
                    Hex(Optional.first(std::min(Optional.size(), HexPreviewBytes))));
    Fields["optional_data"] = Hex(Optional);
  }
  return Lines;
}

// Joins the option names with ", " in stored order: bytes 01 00 00 00 with "Boot" give "Boot0001,
// Boot0000". WithOrder splits the line at the same separator and knows "(empty)" by its text, so a
// change to either must be made in both places.
std::vector<std::string> DecodeOrder(std::span<const std::uint8_t> Data, const char *Prefix) {
  if (Data.size() % 2 != 0) {
    return {"malformed: an odd number of bytes"};
  }
  std::string Line;
  for (std::size_t Offset = 0; Offset < Data.size(); Offset += 2) {
    Line += (Line.empty() ? "" : ", ") + OptionName(Prefix, Read16(Data, Offset));
  }
  return {Line.empty() ? "(empty)" : Line};
}

// LegacyDevOrder and its copies: per group of legacy devices, its BBS device
// type, then the BBS index of each device in boot order (high byte FFh for
// one that is turned off). One line per group; every read inside the data.
std::vector<std::string> DecodeLegacyDevOrder(std::span<const std::uint8_t> Data) {
  static const std::pair<std::uint32_t, const char *> Types[] = {
      {1, "floppy"}, {2, "hard disk"}, {3, "CD/DVD"}, {4, "PCMCIA"},
      {5, "USB"},    {6, "network"},   {0x80, "BEV"}};
  std::vector<std::string> Lines;
  std::size_t Offset = 0;
  while (Offset < Data.size()) {
    // A group starts with a 4-byte type and a 2-byte length. Errors return a fresh one-line
    // vector, dropping the groups decoded so far, because WithList looks for "malformed: " in the
    // first line only.
    if (Data.size() - Offset < 6) {
      return {"malformed: a group entry at byte " + std::to_string(Offset) +
              " is shorter than its 6-byte header"};
    }
    const std::uint32_t Type =
        Read16(Data, Offset) | static_cast<std::uint32_t>(Read16(Data, Offset + 2)) << 16;
    const std::size_t Length = Read16(Data, Offset + 4);
    // The length counts its own 2 bytes but not the type, so a group takes 4 + Length bytes and
    // lists (Length - 2) / 2 devices. Length 6 means two devices and a step of 10 bytes; length 2
    // is a valid group with none. Testing for less than 2 first keeps Length - 2 from wrapping.
    if (Length < 2 || Length % 2 != 0 || Length - 2 > Data.size() - Offset - 6) {
      return {"malformed: the group entry at byte " + std::to_string(Offset) + " gives length " +
              std::to_string(Length) + ", which does not fit"};
    }
    char Head[48];
    std::snprintf(Head, sizeof Head, "BBS type 0x%X", Type);
    std::string Line = Head;
    for (const auto &[Value, Name] : Types) {
      if (Value == Type) {
        Line += std::string(" (") + Name + ")";
      }
    }
    Line += ":";
    for (std::size_t At = Offset + 6; At < Offset + 4 + Length; At += 2) {
      const std::uint16_t Index = Read16(Data, At);
      // The low byte is the index and a high byte of FFh marks the device as off: 0xFF03 prints as
      // "BBS 3 (off)".
      Line += (At == Offset + 6 ? " " : ", ") + std::string("BBS ") + std::to_string(Index & 0xFF) +
              ((Index & 0xFF00) == 0xFF00 ? " (off)" : "");
    }
    Lines.push_back(Line);
    Offset += 4 + Length;
  }
  return Lines.empty() ? std::vector<std::string>{"(empty)"} : Lines;
}

// Decodes a variable that holds one 16-bit number: an option number when Prefix is given, a
// timeout in seconds when it is null.
std::vector<std::string> DecodeSingle(std::span<const std::uint8_t> Data, const char *Prefix) {
  if (Data.size() != 2) {
    return {"malformed: not 2 bytes"};
  }
  if (Prefix != nullptr) {
    return {OptionName(Prefix, Read16(Data, 0))};
  }
  const std::uint16_t Seconds = Read16(Data, 0);
  return {Seconds == 0xFFFF ? "wait for a key (0xFFFF)"
                            : std::to_string(Seconds) + (Seconds == 1 ? " second" : " seconds")};
}

// Returns nullptr for a type not in the table; the caller then prints the GUID itself.
const char *SignatureTypeName(const EFI_GUID &Type) {
  struct Known {
    EFI_GUID Guid;
    const char *Name;
  };
  static const Known Types[] = {
      {EFI_CERT_SHA1_GUID, "SHA1"},
      {EFI_CERT_SHA224_GUID, "SHA224"},
      {EFI_CERT_SHA256_GUID, "SHA256"},
      {EFI_CERT_SHA384_GUID, "SHA384"},
      {EFI_CERT_SHA512_GUID, "SHA512"},
      {EFI_CERT_RSA2048_GUID, "RSA2048"},
      {EFI_CERT_RSA2048_SHA256_GUID, "RSA2048_SHA256"},
      {EFI_CERT_RSA2048_SHA1_GUID, "RSA2048_SHA1"},
      {EFI_CERT_X509_GUID, "X509"},
      {EFI_CERT_X509_SHA256_GUID, "X509_SHA256"},
      {EFI_CERT_X509_SHA384_GUID, "X509_SHA384"},
      {EFI_CERT_X509_SHA512_GUID, "X509_SHA512"},
  };
  for (const Known &Each : Types) {
    if (std::memcmp(&Each.Guid, &Type, sizeof(Type)) == 0) {
      return Each.Name;
    }
  }
  return nullptr;
}

// A run of EFI_SIGNATURE_LIST records: each list's size covers its header,
// its signature header and a whole number of signatures (owner GUID plus
// data), and the last one ends exactly at the end of the variable.
std::vector<std::string> DecodeSignatureDatabase(std::span<const std::uint8_t> Data,
                                                 nlohmann::json &Fields) {
  std::vector<std::string> Lines;
  Fields["lists"] = nlohmann::json::array();
  std::size_t Offset = 0;
  while (Offset < Data.size()) {
    if (Data.size() - Offset < sizeof(EFI_SIGNATURE_LIST)) {
      Lines.push_back("malformed: a signature list header reaches past the end");
      // Cuts off the 11 characters of "malformed: ". Unlike the line-only decoders, this one keeps
      // the lists already decoded, so the error may not be the first line and the field has to be
      // set here.
      Fields["malformed"] = Lines.back().substr(11);
      return Lines;
    }
    EFI_GUID Type{};
    std::memcpy(&Type, Data.data() + Offset, sizeof(Type));
    // The 32-bit sizes are widened to 64 bits so that adding the list header to HeaderSize cannot
    // wrap and slip past the checks.
    const std::uint64_t ListSize = Read32(Data, Offset + 16);
    const std::uint64_t HeaderSize = Read32(Data, Offset + 20);
    const std::uint64_t SignatureSize = Read32(Data, Offset + 24);
    const std::uint64_t Fixed = sizeof(EFI_SIGNATURE_LIST) + HeaderSize;
    // These tests carry the rest of the loop. A signature holds at least its owner GUID, so the
    // modulo and the division never see zero; the list stays within the data, so the entry reads
    // do too; and ListSize is at least the header size, so the outer loop moves forward. A list of
    // 76 bytes with no extra header and 48-byte signatures gives (76 - 28) / 48 = 1 signature.
    if (ListSize > Data.size() - Offset || ListSize < Fixed || SignatureSize < sizeof(EFI_GUID) ||
        (ListSize - Fixed) % SignatureSize != 0) {
      Lines.push_back("malformed: the signature list at byte " + std::to_string(Offset) +
                      " has inconsistent sizes");
      Fields["malformed"] = Lines.back().substr(11);
      return Lines;
    }
    const char *Name = SignatureTypeName(Type);
    const std::uint64_t Count = (ListSize - Fixed) / SignatureSize;
    Lines.push_back(std::string(Name != nullptr ? Name : FormatGuid(Type).c_str()) + ": " +
                    std::to_string(Count) + " signature(s) of " + std::to_string(SignatureSize) +
                    " bytes");
    nlohmann::json List = {{"type", Name != nullptr ? Name : FormatGuid(Type)},
                           {"signature_size", SignatureSize},
                           {"signatures", nlohmann::json::array()}};
    for (std::uint64_t Index = 0; Index < Count; Index++) {
      // Entries follow the list header and the signature header, both counted in Fixed, and lie
      // SignatureSize bytes apart.
      const std::size_t Entry = Offset + Fixed + Index * SignatureSize;
      EFI_GUID Owner{};
      std::memcpy(&Owner, Data.data() + Entry, sizeof(Owner));
      std::span<const std::uint8_t> Value =
          Data.subspan(Entry + sizeof(EFI_GUID), SignatureSize - sizeof(EFI_GUID));
      std::string Line = "  owner " + FormatGuid(Owner) + ": ";
      std::optional<CertificateInfo> Certificate;
      // Only X.509 lists are parsed as certificates. If that gives no result, the entry is shown
      // by the raw form below, like the other types.
      if (Is(Type, X509Guid)) {
        Certificate = DescribeCertificate(Value);
      }
      nlohmann::json Signature = {{"owner", FormatGuid(Owner)}};
      if (Certificate) {
        Lines.push_back(Line + "subject " + Certificate->Subject);
        Lines.push_back("    issuer " + Certificate->Issuer);
        Lines.push_back("    SHA-256 fingerprint " + Certificate->Sha256);
        Signature["certificate"] = {{"subject", Certificate->Subject},
                                    {"issuer", Certificate->Issuer},
                                    {"sha256_fingerprint", Certificate->Sha256},
                                    {"size", Value.size()}};
      } else {
        // Up to 64 bytes, enough for a SHA-512 digest, are printed in full; for longer data the
        // line gives only the size. The JSON holds the full hex either way, and its key, "hash" or
        // "data", follows from the size, not from the signature type.
        Line += Value.size() <= 64 ? Hex(Value) : std::to_string(Value.size()) + " bytes";
        Lines.push_back(Line);
        Signature[Value.size() <= 64 ? "hash" : "data"] = Hex(Value);
      }
      List["signatures"].push_back(std::move(Signature));
    }
    Fields["lists"].push_back(std::move(List));
    Offset += ListSize;
  }
  return Lines.empty() ? std::vector<std::string>{"(empty)"} : Lines;
}

} // namespace

// Splits a multi-instance path into one text per instance. The bytes must be exactly one path:
// bytes left over after its end node count as malformed, which is why DecodeLoadOption passes in a
// slice of just that path.
std::vector<std::string> DevicePathInstances(std::span<const std::uint8_t> Bytes) {
  UINTN Size = 0;
  // The loop below steps by the node lengths without testing them, so it depends on this check.
  if (!DevicePathIsWellFormedWithin(Bytes.data(), Bytes.size(), &Size) || Size != Bytes.size()) {
    return {"malformed: not one well-formed device path"};
  }
  // Each instance is converted on its own, with its end-of-instance node
  // turned into an end node in a copy.
  std::vector<std::string> Instances;
  std::size_t Start = 0;
  std::size_t Offset = 0;
  while (Offset + 4 <= Bytes.size()) {
    const std::size_t Length = Read16(Bytes, Offset + 2);
    if (Bytes[Offset] == END_DEVICE_PATH_TYPE) {
      std::vector<std::uint8_t> Instance(Bytes.begin() + Start, Bytes.begin() + Offset + Length);
      // The copy ends with the end node just found, so its subtype byte is at size - Length + 1.
      // With a 12-byte node and a 4-byte end-of-instance node, that is byte 13 of 16. For the last
      // instance the byte already has this value.
      Instance[Instance.size() - Length + 1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
      Instances.push_back(PathText(Instance));
      if (Bytes[Offset + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
        break;
      }
      // The next instance begins right after the end-of-instance node.
      Start = Offset + Length;
    }
    Offset += Length;
  }
  return Instances;
}

// Joins the short names of the set bits with "+", in table order, and adds bits outside the table
// as one hex number: 0x107 gives "NV+BS+RT+0x100", and 0 gives "none".
std::string AttributeText(std::uint32_t Attributes) {
  struct Bit {
    std::uint32_t Mask;
    const char *Name;
  };
  static const Bit Bits[] = {{EFI_VARIABLE_NON_VOLATILE, "NV"},
                             {EFI_VARIABLE_BOOTSERVICE_ACCESS, "BS"},
                             {EFI_VARIABLE_RUNTIME_ACCESS, "RT"},
                             {EFI_VARIABLE_HARDWARE_ERROR_RECORD, "HR"},
                             {EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, "AW"},
                             {EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, "AT"},
                             {EFI_VARIABLE_APPEND_WRITE, "AP"}};
  std::string Text;
  std::uint32_t Known = 0;
  for (const Bit &Each : Bits) {
    // Collected for each table entry, set or not, so that what remains after masking is just the
    // bits without a name.
    Known |= Each.Mask;
    if (Attributes & Each.Mask) {
      Text += (Text.empty() ? "" : "+") + std::string(Each.Name);
    }
  }
  if (Attributes & ~Known) {
    char Rest[16];
    std::snprintf(Rest, sizeof(Rest), "0x%X", Attributes & ~Known);
    Text += (Text.empty() ? "" : "+") + std::string(Rest);
  }
  return Text.empty() ? "none" : Text;
}

std::vector<std::string> DecodeVariable(const Variable &Entry) {
  nlohmann::json Ignored;
  return DecodeVariable(Entry, Ignored);
}

// Rebuilds the JSON order from the line DecodeOrder made. Lines must not be empty, since its first
// element is read unchecked; DecodeOrder returns exactly one line.
static std::vector<std::string> WithOrder(nlohmann::json &Fields, std::vector<std::string> Lines) {
  const std::string &Line = Lines.front();
  if (Line.starts_with("malformed: ")) {
    Fields["malformed"] = Line.substr(11);
    return Lines;
  }
  Fields["order"] = nlohmann::json::array();
  // "(empty)" skips the loop and leaves an empty array. For "Boot0001, Boot0000" the first cut is
  // at 8 and the next name starts at 10; then no comma is found, the cut falls at the line's end,
  // 18, and At becomes 20, which ends the loop.
  for (std::size_t At = 0; Line != "(empty)" && At < Line.size();) {
    const std::size_t Comma = std::min(Line.find(", ", At), Line.size());
    Fields["order"].push_back(Line.substr(At, Comma - At));
    At = Comma + 2;
  }
  return Lines;
}

// Order lists, single option numbers, Timeout and console paths: their lines
// are their fields.
static std::vector<std::string> WithList(nlohmann::json &Fields, const char *Key,
                                         std::vector<std::string> Lines) {
  if (!Lines.empty() && Lines.front().starts_with("malformed: ")) {
    Fields["malformed"] = Lines.front().substr(11);
  } else {
    Fields[Key] = Lines;
  }
  return Lines;
}

std::vector<std::string> DecodeVariable(const Variable &Entry, nlohmann::json &Fields) {
  // Drops whatever the caller's object held, so fields of an earlier variable cannot leak into
  // this one.
  Fields = nlohmann::json::object();
  // A view of Entry's own buffer, not a copy; the decoders read from it while Entry is alive.
  std::span<const std::uint8_t> Data(Entry.Data);
  const std::u16string &Name = Entry.Name;
  // Names count only together with their vendor GUID: a "BootOrder" under another GUID falls
  // through to the hex preview.
  if (Is(Entry.Guid, GlobalGuid)) {
    for (std::u16string_view Prefix : {u"Boot", u"Driver", u"SysPrep", u"PlatformRecovery"}) {
      if (IsOptionName(Name, Prefix)) {
        return DecodeLoadOption(Data, Fields);
      }
    }
    if (Name == u"BootOrder") {
      return WithOrder(Fields, DecodeOrder(Data, "Boot"));
    }
    if (Name == u"DriverOrder") {
      return WithOrder(Fields, DecodeOrder(Data, "Driver"));
    }
    if (Name == u"SysPrepOrder") {
      return WithOrder(Fields, DecodeOrder(Data, "SysPrep"));
    }
    // A valid option number is stored as one string, not as an array, so WithList is used only for
    // the malformed case.
    if (Name == u"BootNext" || Name == u"BootCurrent") {
      std::vector<std::string> Lines = DecodeSingle(Data, "Boot");
      return Lines.front().starts_with("malformed: ") ? WithList(Fields, "option", Lines)
                                                      : (Fields["option"] = Lines.front(), Lines);
    }
    if (Name == u"Timeout") {
      std::vector<std::string> Lines = DecodeSingle(Data, nullptr);
      if (Data.size() == 2) {
        // Stored as the number itself, so the "wait for a key" value appears in the JSON as 65535.
        // The WithList call below is reached only for a wrong size and so writes just "malformed".
        Fields["seconds"] = Read16(Data, 0);
        return Lines;
      }
      return WithList(Fields, "seconds", Lines);
    }
    for (std::u16string_view Console :
         {u"ConIn", u"ConOut", u"ErrOut", u"ConInDev", u"ConOutDev", u"ErrOutDev"}) {
      if (Name == Console) {
        return WithList(Fields, "paths", DevicePathInstances(Data));
      }
    }
    if (Name == u"PK" || Name == u"KEK" || Name == u"PKDefault" || Name == u"KEKDefault") {
      return DecodeSignatureDatabase(Data, Fields);
    }
  }
  if (Is(Entry.Guid, SecurityDatabaseGuid) && (Name == u"db" || Name == u"dbx" || Name == u"dbt")) {
    return DecodeSignatureDatabase(Data, Fields);
  }
  if (Is(Entry.Guid, DefaultBootOrderGuid) && Name == u"DefaultBootOrder") {
    return WithOrder(Fields, DecodeOrder(Data, "Boot"));
  }
  if ((Is(Entry.Guid, LegacyDevOrderGuid) &&
       (Name == u"LegacyDevOrder" || Name == u"OldLegacyDevOrder")) ||
      (Is(Entry.Guid, DefaultLegacyDevOrderGuid) && Name == u"DefaultLegacyDevOrder")) {
    return WithList(Fields, "groups", DecodeLegacyDevOrder(Data));
  }
  // An empty variable without a known layout gives no lines and an empty JSON object, so callers
  // must not assume there is a first line.
  if (Data.empty()) {
    return {};
  }
  // The field holds the same first 32 bytes as the line; only the line marks a cut, with "...".
  Fields["hex"] = Hex(Data.first(std::min(Data.size(), HexPreviewBytes)));
  std::string Line = Hex(Data.first(std::min(Data.size(), HexPreviewBytes)));
  return {Data.size() > HexPreviewBytes ? Line + "..." : Line};
}

} // namespace hostdxe::tool

// SPDX-License-Identifier: MIT
#include "tools/hostdxe/StoredOption.h"

#include <cstdio>

#include "host/core/Ucs2Text.h"

namespace hostdxe::tool {

namespace {

// Reads the bytes of a stored boot option, and the device path inside it, without trusting any
// length they state. FirstPathNodes is the shared walk: ReadStoredOption runs it with a Fault
// string to judge the path, while HardDriveNode, FileName and LoaderKey run it without one and
// work on the nodes it could reach. The name and order functions convert between option numbers,
// Boot#### names and the bytes of an order variable.
constexpr std::uint8_t HardwarePath = 0x01, BbsPath = 0x05, EndPath = 0x7F;
constexpr std::uint8_t MediaPath = 0x04, HardDriveSubtype = 0x01, FilePathSubtype = 0x04;
constexpr std::uint8_t EndEntireSubtype = 0xFF;
constexpr std::size_t HardDriveNodeLength = 42;

// Little-endian: bytes 34 12 give 0x1234. It does no bounds check, so the caller must know that At
// + 1 lies inside Bytes.
std::uint16_t U16(std::span<const std::uint8_t> Bytes, std::size_t At) {
  return static_cast<std::uint16_t>(Bytes[At] | Bytes[At + 1] << 8);
}

// Bytes is a view into the path that was walked, so a Node must not outlive that buffer.
struct Node {
  std::uint8_t Type, SubType;
  std::span<const std::uint8_t> Bytes; // with its header
};

// The nodes of the first path up to its end node; Fault says why the walk
// stopped short.
std::vector<Node> FirstPathNodes(std::span<const std::uint8_t> Path, std::string *Fault) {
  std::vector<Node> Nodes;
  std::size_t At = 0;
  while (At + 4 <= Path.size()) {
    const std::size_t Length = U16(Path, At + 2);
    // A length below 4 could leave At in place and loop for ever, or put the next node inside this
    // header. The loop condition keeps At below the size, so the subtraction cannot wrap.
    if (Length < 4 || Length > Path.size() - At) {
      if (Fault != nullptr) {
        char Text[96];
        std::snprintf(Text, sizeof Text, "a path node at byte %zu has length %zu, %s", At, Length,
                      Length < 4 ? "shorter than its header" : "past the end of its path list");
        *Fault = Text;
      }
      return Nodes;
    }
    const Node Item{Path[At], Path[At + 1], Path.subspan(At, Length)};
    // The end node itself is not returned, and paths after it are not looked at. An end node of
    // another subtype is kept as a node and the walk goes on.
    if (Item.Type == EndPath && Item.SubType == EndEntireSubtype) {
      return Nodes;
    }
    // An unknown type stops the walk only when the caller asked for a fault. The lookups that pass
    // nullptr step over it and can still find later nodes.
    if (Fault != nullptr && (Item.Type < HardwarePath || Item.Type > BbsPath) &&
        Item.Type != EndPath) {
      char Text[64];
      std::snprintf(Text, sizeof Text, "a path node of unknown type 0x%02X", Item.Type);
      *Fault = Text;
      return Nodes;
    }
    Nodes.push_back(Item);
    At += Length;
  }
  if (Fault != nullptr) {
    *Fault = Path.empty() ? "its path list is empty" : "its first path has no end node";
  }
  return Nodes;
}

} // namespace

// Fills the option as far as the bytes allow: when a later part is malformed, the attributes and
// description already read stay set. Bytes after the path list are ignored.
StoredOption ReadStoredOption(std::span<const std::uint8_t> Data) {
  StoredOption Option;
  if (Data.size() < 6) {
    Option.Malformed = "it is shorter than a load option's header";
    return Option;
  }
  Option.Attributes =
      static_cast<std::uint32_t>(U16(Data, 0)) | static_cast<std::uint32_t>(U16(Data, 2)) << 16;
  const std::size_t PathLength = U16(Data, 4);
  std::u16string Description;
  std::size_t Offset = 6;
  // Offset ends just past the terminator: a two-character description takes bytes 6 to 11, and the
  // path list starts at 12.
  for (;; Offset += 2) {
    if (Offset + 2 > Data.size()) {
      Option.Description = Ucs2ToDisplay(Description);
      Option.Malformed = "its description has no end";
      return Option;
    }
    const char16_t Character = static_cast<char16_t>(U16(Data, Offset));
    if (Character == 0) {
      Offset += 2;
      break;
    }
    Description += Character;
  }
  Option.Description = Ucs2ToDisplay(Description);
  // The loop above leaves Offset no larger than the size, so the subtraction cannot wrap. A path
  // list that ends exactly at the last byte is accepted.
  if (PathLength > Data.size() - Offset) {
    Option.Malformed = "its path list runs past the end of the option";
    return Option;
  }
  Option.Path.assign(Data.begin() + static_cast<std::ptrdiff_t>(Offset),
                     Data.begin() + static_cast<std::ptrdiff_t>(Offset + PathLength));
  std::string Fault;
  FirstPathNodes(Option.Path, &Fault);
  Option.Malformed = Fault;
  return Option;
}

std::string BootOptionName(std::uint16_t Number) {
  char Name[16];
  std::snprintf(Name, sizeof Name, "Boot%04X", Number);
  return Name;
}

bool IsBootOptionName(const std::string &Name) {
  return Name.size() == 8 && Name.starts_with("Boot") &&
         Name.find_first_not_of("0123456789ABCDEF", 4) == std::string::npos;
}

bool IsStoredOptionName(const std::string &Name) {
  return Name.size() == 8 && Name.starts_with("Boot") &&
         Name.find_first_not_of("0123456789ABCDEFabcdef", 4) == std::string::npos;
}

// Starts behind the four letters of "Boot", so only the digits change: "Boot00af" becomes
// "Boot00AF".
std::string UpperCaseOptionName(const std::string &Name) {
  std::string Upper = Name;
  for (std::size_t Index = 4; Index < Upper.size(); Index++) {
    if (Upper[Index] >= 'a' && Upper[Index] <= 'f') {
      Upper[Index] = static_cast<char>(Upper[Index] - 'a' + 'A');
    }
  }
  return Upper;
}

// Keeps order and duplicates: bytes 03 00 01 00 give 3, 1.
std::vector<std::uint16_t> OrderNumbers(std::span<const std::uint8_t> Bytes) {
  std::vector<std::uint16_t> Numbers;
  for (std::size_t Offset = 0; Offset + 1 < Bytes.size(); Offset += 2) {
    Numbers.push_back(U16(Bytes, Offset));
  }
  return Numbers;
}

std::string OrderText(const std::vector<std::uint16_t> &Numbers) {
  std::string Line;
  for (std::uint16_t Number : Numbers) {
    Line += (Line.empty() ? "" : ", ") + BootOptionName(Number);
  }
  return Line.empty() ? "(empty)" : Line;
}

// A node that is too short is skipped and the search goes on; a longer one is cut to the fixed
// length.
std::optional<std::vector<std::uint8_t>> HardDriveNode(std::span<const std::uint8_t> Path) {
  for (const Node &Item : FirstPathNodes(Path, nullptr)) {
    if (Item.Type == MediaPath && Item.SubType == HardDriveSubtype &&
        Item.Bytes.size() >= HardDriveNodeLength) {
      return std::vector<std::uint8_t>(Item.Bytes.begin(),
                                       Item.Bytes.begin() + HardDriveNodeLength);
    }
  }
  return std::nullopt;
}

std::optional<std::string> FileName(std::span<const std::uint8_t> Path) {
  // Overwritten by each file-path node, so the last one wins. A name ends at its zero character
  // or, without one, at the end of the node.
  std::optional<std::string> Name;
  for (const Node &Item : FirstPathNodes(Path, nullptr)) {
    if (Item.Type == MediaPath && Item.SubType == FilePathSubtype) {
      std::u16string Text;
      for (std::size_t At = 4; At + 1 < Item.Bytes.size() && U16(Item.Bytes, At) != 0; At += 2) {
        Text += static_cast<char16_t>(U16(Item.Bytes, At));
      }
      Name = Ucs2ToDisplay(Text);
    }
  }
  return Name;
}

std::string LoaderKey(std::span<const std::uint8_t> Path) {
  std::string Key;
  bool FromHardDrive = false;
  for (const Node &Item : FirstPathNodes(Path, nullptr)) {
    if (Item.Type == MediaPath && Item.SubType == HardDriveSubtype) {
      // Drops what came before, so the same partition reached through different hardware nodes
      // gives the same key. The key is raw bytes for comparison, not text to show.
      Key.clear();
      FromHardDrive = true;
    }
    const bool File = FromHardDrive && Item.Type == MediaPath && Item.SubType == FilePathSubtype;
    for (std::uint8_t Byte : Item.Bytes) {
      Key += static_cast<char>(File && Byte >= 'a' && Byte <= 'z' ? Byte - 'a' + 'A' : Byte);
    }
  }
  return Key;
}

} // namespace hostdxe::tool

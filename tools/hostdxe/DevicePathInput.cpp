// SPDX-License-Identifier: MIT
#include "tools/hostdxe/DevicePathInput.h"

#include <cctype>

#include "host/core/InputFile.h"

namespace hostdxe::tool {

namespace {

// Returns 0 to 15, or -1 for anything that is not a hex digit.
int HexValue(char Character) {
  if (Character >= '0' && Character <= '9') {
    return Character - '0';
  }
  if (Character >= 'a' && Character <= 'f') {
    return Character - 'a' + 10;
  }
  if (Character >= 'A' && Character <= 'F') {
    return Character - 'A' + 10;
  }
  return -1;
}

std::string HexByte(std::uint8_t Value) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  return std::string("0x") + Digits[Value >> 4] + Digits[Value & 0xF];
}

// Reads two bytes at Offset, so the caller must first have checked that a node header fits there.
std::string NodeName(std::span<const std::uint8_t> Bytes, std::size_t Offset) {
  return "node at offset " + std::to_string(Offset) + " (type " + HexByte(Bytes[Offset]) +
         ", subtype " + HexByte(Bytes[Offset + 1]) + ")";
}

// The lead byte tells the sequence length and each further byte carries six bits: 0x20AC becomes
// E2 82 AC.
void AppendUtf8(std::string &Out, std::uint32_t Code) {
  if (Code < 0x80) {
    Out += static_cast<char>(Code);
  } else if (Code < 0x800) {
    Out += static_cast<char>(0xC0 | (Code >> 6));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  } else if (Code < 0x10000) {
    Out += static_cast<char>(0xE0 | (Code >> 12));
    Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (Code >> 18));
    Out += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  }
}

} // namespace

std::vector<std::uint8_t> ParseHexBytes(std::string_view Hex) {
  std::size_t Start = 0;
  // The cast matters because isspace is undefined for negative char values.
  while (Start < Hex.size() && std::isspace(static_cast<unsigned char>(Hex[Start]))) {
    Start++;
  }
  if (Hex.substr(Start, 2) == "0x" || Hex.substr(Start, 2) == "0X") {
    Start += 2;
  }
  std::vector<std::uint8_t> Bytes;
  // High holds the first digit of a pair until the second arrives, -1 meaning none is pending.
  // Blanks leave it alone, so "D 0" still gives the byte 0xD0.
  int High = -1;
  for (std::size_t Index = Start; Index < Hex.size(); Index++) {
    char Character = Hex[Index];
    if (std::isspace(static_cast<unsigned char>(Character))) {
      continue;
    }
    int Value = HexValue(Character);
    if (Value < 0) {
      // The position counts from 1 over the whole text, prefix and blanks included: in "0x1g" the
      // bad digit is at position 4.
      throw InputError(std::string("bad hex string: '") + Character + "' at position " +
                       std::to_string(Index + 1) + " is not a hex digit");
    }
    if (High < 0) {
      High = Value;
    } else {
      Bytes.push_back(static_cast<std::uint8_t>(High << 4 | Value));
      High = -1;
    }
  }
  if (High >= 0) {
    throw InputError("bad hex string: odd number of hex digits");
  }
  // Reached by blank text and by a bare "0x", neither of which has a digit to reject.
  if (Bytes.empty()) {
    throw InputError("bad hex string: no bytes given");
  }
  return Bytes;
}

std::vector<std::uint8_t> ReadDevicePathArgument(std::string_view Argument) {
  if (Argument.starts_with('@')) {
    return ReadInputFile(std::filesystem::path(Argument.substr(1)), DevicePathFileLimit);
  }
  return ParseHexBytes(Argument);
}

// Each pass checks one node and then steps over it by its own length. The checks run from the
// header outwards, so no byte is read before it is known to lie inside Bytes.
std::optional<std::string> DescribeDevicePathFault(std::span<const std::uint8_t> Bytes) {
  if (Bytes.empty()) {
    return "the device path is empty";
  }
  std::size_t Offset = 0;
  for (;;) {
    std::size_t Left = Bytes.size() - Offset;
    // Also catches a path whose last node ends exactly at the end of the input, with 0 bytes left.
    if (Left < 4) {
      return "no end-of-path node: " + std::to_string(Left) + " byte(s) at offset " +
             std::to_string(Offset) + " are too few for a node header";
    }
    // The length is little-endian and counts the header itself: 0C 00 is a node of 12 bytes.
    std::size_t Length = Bytes[Offset + 2] | (Bytes[Offset + 3] << 8);
    // A length of 0 would otherwise keep Offset in place and the loop would never end.
    if (Length < 4) {
      return NodeName(Bytes, Offset) + ": length " + std::to_string(Length) +
             " is shorter than the 4-byte node header";
    }
    // Keeps Offset from passing the end of Bytes, so the subtraction that gives Left cannot wrap.
    if (Length > Left) {
      return NodeName(Bytes, Offset) + ": length " + std::to_string(Length) +
             " runs past the end of the input (" + std::to_string(Left) + " byte(s) left)";
    }
    std::uint8_t Type = Bytes[Offset];
    std::uint8_t SubType = Bytes[Offset + 1];
    // Only subtype 0xFF ends the whole path; an end node of another subtype, such as the one
    // between instances, is stepped over like any other node.
    if (Type == 0x7F && SubType == 0xFF) {
      if (Length != 4) {
        return "end-of-path node at offset " + std::to_string(Offset) + " has length " +
               std::to_string(Length) + ", not 4";
      }
      if (Left > Length) {
        return std::to_string(Left - Length) + " byte(s) follow the end-of-path node at offset " +
               std::to_string(Offset);
      }
      return std::nullopt;
    }
    // The name's terminator is the node's last two bytes. A node of length 4 has no name, so these
    // are its length field, 04 00, and it is reported as well.
    if (Type == 4 && SubType == 4 &&
        (Bytes[Offset + Length - 2] != 0 || Bytes[Offset + Length - 1] != 0)) {
      return "file-path node at offset " + std::to_string(Offset) +
             ": the name is not zero-terminated";
    }
    Offset += Length;
  }
}

std::string Ucs2ToUtf8(const char16_t *Text) {
  std::string Out;
  for (; *Text != 0; Text++) {
    std::uint32_t Code = *Text;
    // Reading Text[1] stays in bounds, since Text[0] is not zero and the next unit is at worst the
    // terminator.
    if (Code >= 0xD800 && Code <= 0xDBFF && Text[1] >= 0xDC00 && Text[1] <= 0xDFFF) {
      // Each half of the pair gives ten bits: D83D DE00 is 0x10000 + 0xF400 + 0x200 = 0x1F600. The
      // extra step then skips the low half.
      Code = 0x10000 + ((Code - 0xD800) << 10) + (Text[1] - 0xDC00);
      Text++;
    } else if (Code >= 0xD800 && Code <= 0xDFFF) {
      Code = 0xFFFD;
    }
    AppendUtf8(Out, Code);
  }
  return Out;
}

} // namespace hostdxe::tool

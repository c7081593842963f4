// SPDX-License-Identifier: MIT
//
// Machine boots whose store the test reads and writes between boots, as an
// OS or efibootmgr would: Boot####, BootOrder and their descriptions.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/core/variables/VariableStore.h"
#include "tests/host/machine/MachineBootFixture.h"

namespace hostdxe::machine {

// Reads and builds the raw bytes of stored boot options, so that a test can act as the OS between
// two boots. Reading goes from BootOrder through OptionName and Read to Option, which decodes one
// variable into a StoredOption. Writing runs the other way: EspFilePath gives the device path,
// OsLoadOption wraps it and Write stores the result. Each access opens its own VariableStore on
// Nvram and drops it at the end, so no store object is held here while a boot runs.
struct StoredOption {
  std::uint32_t Attributes = 0;
  std::u16string Description;
  std::vector<std::uint8_t> Bytes;
};

class StoredOptionsTest : public MachineBootTest {
public:
  static inline const EFI_GUID GlobalGuid = EFI_GLOBAL_VARIABLE;

  // Asks for the size with a null buffer first, then reads into a buffer of that size. Any other
  // first status gives an empty vector, so a missing variable shows up as no bytes, not as a test
  // failure.
  std::vector<std::uint8_t> Read(const std::u16string &Name, const EFI_GUID &Guid = GlobalGuid) {
    VariableStore Store(Nvram);
    UINTN Size = 0;
    UINT32 Attributes = 0;
    if (Store.GetVariable(Name.c_str(), &Guid, &Attributes, &Size, nullptr) !=
        EFI_BUFFER_TOO_SMALL) {
      return {};
    }
    std::vector<std::uint8_t> Data(Size);
    Store.GetVariable(Name.c_str(), &Guid, &Attributes, &Size, Data.data());
    return Data;
  }
  void Write(const std::u16string &Name, const std::vector<std::uint8_t> &Data,
             const EFI_GUID &Guid = GlobalGuid) {
    VariableStore Store(Nvram);
    // ASSERT_EQ returns from this helper only: after a failed write the calling test runs on with
    // the failure recorded.
    ASSERT_EQ(Store.SetVariable(Name.c_str(), &Guid, 7, Data.size(),
                                const_cast<std::uint8_t *>(Data.data())),
              EFI_SUCCESS);
  }
  std::vector<std::uint16_t> BootOrder() {
    std::vector<std::uint8_t> Bytes = Read(u"BootOrder");
    std::vector<std::uint16_t> Order;
    // Joins little-endian byte pairs: {1, 0, 10, 0} gives 1 and 10. The Offset + 1 bound drops an
    // odd last byte and also holds for an empty vector.
    for (std::size_t Offset = 0; Offset + 1 < Bytes.size(); Offset += 2) {
      Order.push_back(static_cast<std::uint16_t>(Bytes[Offset] | (Bytes[Offset + 1] << 8)));
    }
    return Order;
  }
  void WriteBootOrder(const std::vector<std::uint16_t> &Order) {
    std::vector<std::uint8_t> Bytes;
    for (std::uint16_t Number : Order) {
      Bytes.push_back(static_cast<std::uint8_t>(Number));
      Bytes.push_back(static_cast<std::uint8_t>(Number >> 8));
    }
    Write(u"BootOrder", Bytes);
  }
  static std::u16string OptionName(std::uint16_t Number) {
    char Text[16];
    // Four upper-case hex digits, so 10 becomes Boot000A; a 16-bit number fills exactly the eight
    // characters copied below.
    std::snprintf(Text, sizeof Text, "Boot%04X", Number);
    return std::u16string(Text, Text + 8);
  }
  StoredOption Option(std::uint16_t Number) {
    StoredOption Result;
    Result.Bytes = Read(OptionName(Number));
    if (Result.Bytes.size() < 8) {
      return Result;
    }
    Result.Attributes = Result.Bytes[0] | (Result.Bytes[1] << 8);
    // The description starts at 6, after four attribute bytes and the two-byte path length, and
    // ends at its null or at the end of the bytes.
    for (std::size_t Offset = 6; Offset + 1 < Result.Bytes.size(); Offset += 2) {
      char16_t Character =
          static_cast<char16_t>(Result.Bytes[Offset] | (Result.Bytes[Offset + 1] << 8));
      if (Character == 0) {
        break;
      }
      Result.Description.push_back(Character);
    }
    return Result;
  }
  std::vector<std::u16string> Descriptions() {
    std::vector<std::u16string> Names;
    for (std::uint16_t Number : BootOrder()) {
      // A number without a readable option adds an empty string, so the result keeps the positions
      // of BootOrder.
      Names.push_back(Option(Number).Description);
    }
    return Names;
  }
  // The number of the first option of Order whose description starts with
  // Prefix; FFFFh when there is none.
  std::uint16_t NumberNamed(const std::vector<std::uint16_t> &Order, const std::u16string &Prefix) {
    for (std::uint16_t Number : Order) {
      if (Option(Number).Description.rfind(Prefix, 0) == 0) {
        return Number;
      }
    }
    return 0xFFFF;
  }
};

inline std::string Narrow(const std::u16string &Text) {
  return std::string(Text.begin(), Text.end());
}

// HD(1,GPT,<ESP>,0x800,0x14000)/File(Name): the short form an OS installer
// writes for a loader on the default machine's EFI system partition.
inline std::vector<std::uint8_t> EspFilePath(const std::u16string &File) {
  std::vector<std::uint8_t> Path = {0x04, 0x01, 42, 0, 1, 0, 0, 0};
  for (std::uint64_t Value : {0x800ull, 0x14000ull}) {
    for (int Byte = 0; Byte < 8; Byte++) {
      Path.push_back(static_cast<std::uint8_t>(Value >> (8 * Byte)));
    }
  }
  const std::uint8_t EspGuid[16] = {0x65, 0x6E, 0x6F, 0x6E, 0x01, 0x00, 0x00, 0x40,
                                    0x80, 0x00, 0x68, 0x6F, 0x73, 0x74, 0x64, 0x78};
  Path.insert(Path.end(), EspGuid, EspGuid + 16);
  Path.push_back(2);
  Path.push_back(2);
  Path.push_back(0x04);
  Path.push_back(0x04);
  // Node length: 4 header bytes plus 2 for each character and the null, so a 3-character name
  // gives 4 + 2 * 4 = 12. The high byte below is fixed at 0, which limits File to 124 characters.
  Path.push_back(static_cast<std::uint8_t>(4 + 2 * (File.size() + 1)));
  Path.push_back(0);
  for (char16_t C : File + u'\0') {
    Path.push_back(static_cast<std::uint8_t>(C));
    Path.push_back(static_cast<std::uint8_t>(C >> 8));
  }
  Path.insert(Path.end(), {0x7F, 0xFF, 4, 0});
  return Path;
}

// An active load option as an OS writes it: no optional data.
inline std::vector<std::uint8_t> OsLoadOption(const std::u16string &Description,
                                              const std::vector<std::uint8_t> &Path) {
  std::vector<std::uint8_t> Option = {1,
                                      0,
                                      0,
                                      0,
                                      static_cast<std::uint8_t>(Path.size()),
                                      static_cast<std::uint8_t>(Path.size() >> 8)};
  for (char16_t C : Description + u'\0') {
    Option.push_back(static_cast<std::uint8_t>(C));
    Option.push_back(static_cast<std::uint8_t>(C >> 8));
  }
  Option.insert(Option.end(), Path.begin(), Path.end());
  return Option;
}

} // namespace hostdxe::machine

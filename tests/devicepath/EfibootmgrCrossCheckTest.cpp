// SPDX-License-Identifier: MIT
//
// Cross-checks the text of common nodes against efibootmgr, an independent
// reader of the same UEFI text form. Each fixture path is stored as Boot####
// in an efivarfs-layout directory (a file "Boot0001-<global GUID>" holding
// the 4-byte attributes and then the EFI_LOAD_OPTION), efibootmgr -v reads it
// through EFIVARFS_PATH (which must end with "/"), and its text is compared
// node by node with ours.
//
// Both print numbers in their own way (efibootmgr: "Pci(0x1f,0x2)",
// "USB(3,0)"; we: "Pci(0x1F,0x2)", "USB(0x3,0x0)"). The UEFI text form takes
// either, so the comparison reads numeric fields by value and compares the
// other fields case-insensitively.
//
// Nodes that differ on purpose (checked to still differ, so this note stays
// true):
// - IPv4: efibootmgr prints the local and remote addresses run together and
//   the protocol and origin as bare numbers ("IPv4(10.0.0.210.0.0.1,6,1)");
//   we print the UEFI form IPv4(remote,TCP,Static,local[,gateway,mask]).
// - Fv: efibootmgr names the firmware volume node "FvVol(...)"; the UEFI
//   text form, and we, call it "Fv(...)".
// - File path: efibootmgr wraps it as "File(\EFI\...)"; the UEFI form prints
//   the path name alone.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "devicepath/DevicePathText.h"
#include "tests/devicepath/DevicePathFixtures.h"
#include "tests/support/PoolOnlyPlatform.h"

namespace {

using hostdxe::testing::AsPath;
using hostdxe::testing::Bytes;
using hostdxe::testing::FilePathNode;
using hostdxe::testing::GuidBytes;
using hostdxe::testing::Node;
using hostdxe::testing::PathOf;
using hostdxe::testing::PciNode;
using hostdxe::testing::PciRootNode;

const char *const kGlobalVariableGuid = "8be4df61-93ca-11d2-aa0d-00e098032b8c";
const char *const kGuid = "01234567-89AB-CDEF-0123-456789ABCDEF";

enum class Agreement { Same, DiffersOnPurpose };

struct CrossCheckCase {
  const char *Name;
  Bytes Path;
  std::vector<Agreement> Nodes;
};

// A scratch efivarfs-layout directory, removed with its files.
class VariableDirectory {
public:
  VariableDirectory()
      : Path(std::filesystem::temp_directory_path() /
             ("devicepath-efibootmgr-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(Path);
    std::filesystem::create_directories(Path);
  }
  ~VariableDirectory() { std::filesystem::remove_all(Path); }
  VariableDirectory(const VariableDirectory &) = delete;
  VariableDirectory &operator=(const VariableDirectory &) = delete;

  void Write(const std::string &Name, const Bytes &Data) const {
    std::ofstream File(Path / (Name + "-" + kGlobalVariableGuid), std::ios::binary);
    const std::uint32_t Attributes = 7; // non-volatile, boot service, runtime
    File.write(reinterpret_cast<const char *>(&Attributes), sizeof(Attributes));
    File.write(reinterpret_cast<const char *>(Data.data()),
               static_cast<std::streamsize>(Data.size()));
    if (!File) {
      throw std::runtime_error("cannot write variable " + Name + " in " + Path.string());
    }
  }

  const std::filesystem::path Path;
};

Bytes LoadOption(const std::string &Description, const Bytes &FilePath) {
  Bytes Option;
  auto U16 = [&](std::uint16_t Value) {
    Option.push_back(static_cast<std::uint8_t>(Value));
    Option.push_back(static_cast<std::uint8_t>(Value >> 8));
  };
  U16(1); // Attributes: LOAD_OPTION_ACTIVE
  U16(0);
  U16(static_cast<std::uint16_t>(FilePath.size()));
  for (char Character : Description) {
    U16(static_cast<std::uint8_t>(Character));
  }
  U16(0);
  Option.insert(Option.end(), FilePath.begin(), FilePath.end());
  return Option;
}

std::string RunCommand(const std::string &Command) {
  std::FILE *Pipe = ::popen(Command.c_str(), "r");
  if (Pipe == nullptr) {
    throw std::runtime_error("cannot run: " + Command);
  }
  std::string Output;
  char Buffer[4096];
  while (std::size_t Read = std::fread(Buffer, 1, sizeof(Buffer), Pipe)) {
    Output.append(Buffer, Read);
  }
  ::pclose(Pipe);
  return Output;
}

// "Boot0001* Name\tPath" lines of efibootmgr -v, by option number.
std::map<unsigned, std::string> ParseEfibootmgr(const std::string &Output) {
  std::map<unsigned, std::string> Paths;
  std::size_t Start = 0;
  while (Start < Output.size()) {
    std::size_t End = Output.find('\n', Start);
    std::string Line = Output.substr(Start, End == std::string::npos ? End : End - Start);
    Start = End == std::string::npos ? Output.size() : End + 1;
    std::size_t Tab = Line.find('\t');
    if (Line.rfind("Boot", 0) != 0 || Line.size() < 8 || Tab == std::string::npos ||
        !std::isxdigit(static_cast<unsigned char>(Line[4]))) {
      continue;
    }
    Paths[std::stoul(Line.substr(4, 4), nullptr, 16)] = Line.substr(Tab + 1);
  }
  return Paths;
}

// Splits at the "/" between nodes, not at those inside a node's parentheses
// (a URI has its own).
std::vector<std::string> SplitNodes(const std::string &Text) {
  std::vector<std::string> Nodes(1);
  int Depth = 0;
  for (char Character : Text) {
    if (Character == '/' && Depth == 0) {
      Nodes.emplace_back();
      continue;
    }
    Depth += Character == '(' ? 1 : Character == ')' ? -1 : 0;
    Nodes.back() += Character;
  }
  return Nodes;
}

// The node's name, then each field either as a number or in lower case.
std::vector<std::string> NormalizeNode(const std::string &Text) {
  std::vector<std::string> Parts;
  std::size_t Open = Text.find('(');
  Parts.push_back(Text.substr(0, Open));
  if (Open == std::string::npos) {
    return Parts;
  }
  std::string Fields = Text.substr(Open + 1, Text.size() - Open - 2);
  std::size_t Start = 0;
  for (;;) {
    std::size_t Comma = Fields.find(',', Start);
    std::string Field = Fields.substr(Start, Comma == std::string::npos ? Comma : Comma - Start);
    bool Hex = Field.size() > 2 && (Field.rfind("0x", 0) == 0 || Field.rfind("0X", 0) == 0) &&
               Field.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos;
    bool Decimal = !Field.empty() && Field.find_first_not_of("0123456789") == std::string::npos;
    if (Hex || Decimal) {
      Parts.push_back("#" + std::to_string(std::stoull(Field, nullptr, Hex ? 16 : 10)));
    } else {
      for (char &Character : Field) {
        Character = static_cast<char>(std::tolower(static_cast<unsigned char>(Character)));
      }
      Parts.push_back(Field);
    }
    if (Comma == std::string::npos) {
      break;
    }
    Start = Comma + 1;
  }
  return Parts;
}

class EfibootmgrCrossCheckTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (RunCommand("command -v efibootmgr").empty()) {
      GTEST_SKIP() << "efibootmgr is not installed";
    }
    InitializeModuleGlobals(Platform.ImageHandle(), Platform.SystemTable());
  }

  static std::string OurText(const Bytes &Path) {
    CHAR16 *Text = ConvertDevicePathToText(AsPath(Path), FALSE, TRUE);
    std::string Out;
    for (const CHAR16 *Character = Text; Character != nullptr && *Character != 0; Character++) {
      Out += static_cast<char>(*Character);
    }
    PoolFree(Text);
    return Out;
  }

  hostdxe::testing::PoolOnlyPlatform Platform;
};

TEST_F(EfibootmgrCrossCheckTest, CommonNodesReadTheSameAsEfibootmgr) {
  using enum Agreement;
  Bytes Gpt = Node(4, 1)
                  .U32(1)
                  .U64(0x800)
                  .U64(0x100000)
                  .Raw(GuidBytes(kGuid))
                  .U8(2) // GPT partition table
                  .U8(2);
  Bytes Mbr = Node(4, 1)
                  .U32(2)
                  .U64(0x3F)
                  .U64(0x200000)
                  .U32(0x1234ABCD)
                  .Zeros(12)
                  .U8(1) // PC-AT MBR
                  .U8(1);
  Bytes Mac = Node(3, 11).Raw({0x00, 0x11, 0x22, 0x33, 0x44, 0x55}).Zeros(26).U8(1);
  Bytes Ipv4 = Node(3, 12)
                   .Raw({10, 0, 0, 2})
                   .Raw({10, 0, 0, 1})
                   .U16(0)
                   .U16(0)
                   .U16(6)
                   .U8(1)
                   .Raw({10, 0, 0, 254})
                   .Raw({255, 255, 255, 0});
  Bytes Uri = Node(3, 24).Ascii("http://boot.example.test/efi/boot.efi", false);
  const CrossCheckCase Cases[] = {
      {"disk boot over GPT",
       PathOf({PciRootNode(), PciNode(0x1F, 2), Gpt, FilePathNode(u"\\EFI\\BOOT\\BOOTX64.EFI")}),
       {Same, Same, Same, DiffersOnPurpose}},
      {"USB stick with an MBR",
       PathOf({PciRootNode(), PciNode(0x14, 0), Node(3, 5).U8(3).U8(0), Mbr}),
       {Same, Same, Same, Same}},
      {"PCIe root", PathOf({Node(2, 1).U32(0x0A0841D0).U32(1), PciNode(0, 0)}), {Same, Same}},
      {"HTTP boot",
       PathOf({PciRootNode(), PciNode(0x1C, 0), Mac, Ipv4, Uri}),
       {Same, Same, Same, DiffersOnPurpose, Same}},
      {"firmware volume file",
       PathOf({Node(4, 7).Guid(kGuid), Node(4, 6).Guid(kGuid)}),
       {DiffersOnPurpose, Same}},
  };

  VariableDirectory Variables;
  Bytes BootOrder;
  for (unsigned Number = 0; Number < std::size(Cases); Number++) {
    char Name[16];
    std::snprintf(Name, sizeof(Name), "Boot%04X", Number + 1);
    Variables.Write(Name, LoadOption(Cases[Number].Name, Cases[Number].Path));
    BootOrder.push_back(static_cast<std::uint8_t>(Number + 1));
    BootOrder.push_back(0);
  }
  Variables.Write("BootOrder", BootOrder);

  const std::string Output =
      RunCommand("EFIVARFS_PATH='" + Variables.Path.string() + "/' efibootmgr -v 2>&1");
  const std::map<unsigned, std::string> Theirs = ParseEfibootmgr(Output);
  for (unsigned Number = 0; Number < std::size(Cases); Number++) {
    const CrossCheckCase &Case = Cases[Number];
    auto Found = Theirs.find(Number + 1);
    ASSERT_NE(Found, Theirs.end()) << Case.Name << ": not in efibootmgr output:\n" << Output;
    std::vector<std::string> OurNodes = SplitNodes(OurText(Case.Path));
    std::vector<std::string> TheirNodes = SplitNodes(Found->second);
    ASSERT_EQ(OurNodes.size(), Case.Nodes.size()) << Case.Name;
    ASSERT_EQ(TheirNodes.size(), Case.Nodes.size()) << Case.Name << ": " << Found->second;
    for (std::size_t Index = 0; Index < Case.Nodes.size(); Index++) {
      bool Agree = NormalizeNode(OurNodes[Index]) == NormalizeNode(TheirNodes[Index]);
      EXPECT_EQ(Agree, Case.Nodes[Index] == Same)
          << Case.Name << ", node " << Index << ": ours " << OurNodes[Index] << ", efibootmgr "
          << TheirNodes[Index];
    }
  }
}

} // namespace

// SPDX-License-Identifier: MIT
//
// The store directory is the efivarfs layout OS tools read and write: a store
// written here is listed by efibootmgr and efivar, and a variable that efivar
// writes is read back.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "host/core/variables/VariableStore.h"
#include "tests/host/core/variables/StoreFixture.h"

namespace hostdxe {
namespace {

using testing::GlobalGuid;
using testing::VendorGuid;

// Runs the efibootmgr and efivar commands against a store directory to check both directions of
// exchange. Variables set through VariableStore must appear in the tools' output, and variables
// the tools set must be found by a second store opened on the same directory afterwards. Commands
// go through a shell with EFIVARFS_PATH pointing at the test's directory, and their combined
// output doubles as the failure message. The tests skip themselves where either tool is missing.
struct CommandResult {
  int ExitCode;
  std::string Output;
};

// An ExitCode of -1 covers both a pipe that could not be opened and a command ended by a signal.
// The stderr redirection comes last, so a command that already sends stdout to /dev/null has both
// streams discarded.
CommandResult RunCommand(const std::string &Command) {
  CommandResult Result{-1, {}};
  FILE *Pipe = ::popen((Command + " 2>&1").c_str(), "r");
  if (Pipe == nullptr) {
    return Result;
  }
  char Buffer[512];
  // The pipe is drained before pclose, so the command is not cut off while still writing. A line
  // over 511 characters arrives in pieces that the append joins again.
  while (std::fgets(Buffer, sizeof(Buffer), Pipe) != nullptr) {
    Result.Output += Buffer;
  }
  int Status = ::pclose(Pipe);
  Result.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  return Result;
}

bool HaveTool(const char *Name) {
  return RunCommand(std::string("command -v ") + Name + " >/dev/null").ExitCode == 0;
}

// Writes each unit low byte first and ends with a two-byte zero, so 'T' becomes 54 00 and "Test
// Option" takes 24 bytes.
void AppendUcs2(std::vector<std::uint8_t> &Out, std::u16string_view Text) {
  for (char16_t Character : Text) {
    Out.push_back(static_cast<std::uint8_t>(Character));
    Out.push_back(static_cast<std::uint8_t>(Character >> 8));
  }
  Out.push_back(0);
  Out.push_back(0);
}

// Boot option: active, "Test Option", File(\EFI\BOOT\BOOTX64.EFI).
std::vector<std::uint8_t> LoadOption() {
  // A file path node of type 4, subtype 4, whose two length bytes are filled in once the text is
  // appended.
  std::vector<std::uint8_t> Path{4, 4, 0, 0};
  AppendUcs2(Path, u"\\EFI\\BOOT\\BOOTX64.EFI");
  // The length covers header and text: 4 + 22 * 2 = 48 bytes. It is taken before the end node is
  // added, because that node carries its own length of 4.
  Path[2] = static_cast<std::uint8_t>(Path.size());
  Path.insert(Path.end(), {0x7F, 0xFF, 4, 0});
  // Attributes 1 marks the option active, and the next two bytes give the length of the whole path
  // list, here 52. Only the low length byte is filled, so the list must stay under 256 bytes.
  std::vector<std::uint8_t> Option{1, 0, 0, 0, static_cast<std::uint8_t>(Path.size()), 0};
  AppendUcs2(Option, u"Test Option");
  Option.insert(Option.end(), Path.begin(), Path.end());
  return Option;
}

class EfivarfsToolsTest : public testing::StoreDirectory {
protected:
  void SetUp() override {
    if (!HaveTool("efibootmgr") || !HaveTool("efivar")) {
      GTEST_SKIP() << "efibootmgr and efivar are installed by scripts/setup";
    }
  }
  // efivar appends variable file names to EFIVARFS_PATH as it stands, so the
  // path needs its trailing slash.
  std::string Environment() const { return "EFIVARFS_PATH='" + Dir.string() + "/' "; }

  // A failed ASSERT here returns from Put only; the failure is recorded, but the calling test goes
  // on.
  void Put(const char16_t *Name, std::vector<std::uint8_t> Data, const EFI_GUID &Guid) {
    ASSERT_EQ(Store.SetVariable(Name, &Guid, 7, Data.size(), Data.data()), EFI_SUCCESS);
  }

  // Built after the base class, so Dir is already set. It stays open while the tools change the
  // directory, which is why tests read their changes through a second store.
  VariableStore Store{Dir};
};

TEST_F(EfivarfsToolsTest, EfibootmgrListsTheBootConfigurationTheHostWrote) {
  Put(u"Timeout", {3, 0}, GlobalGuid);
  Put(u"BootOrder", {1, 0}, GlobalGuid);
  Put(u"Boot0001", LoadOption(), GlobalGuid);

  CommandResult Listing = RunCommand(Environment() + "efibootmgr -v");
  ASSERT_EQ(Listing.ExitCode, 0) << Listing.Output;
  EXPECT_NE(Listing.Output.find("Timeout: 3 seconds"), std::string::npos) << Listing.Output;
  EXPECT_NE(Listing.Output.find("BootOrder: 0001"), std::string::npos) << Listing.Output;
  EXPECT_NE(Listing.Output.find("Boot0001* Test Option"), std::string::npos) << Listing.Output;
  EXPECT_NE(Listing.Output.find("File(\\EFI\\BOOT\\BOOTX64.EFI)"), std::string::npos)
      << Listing.Output;
}

TEST_F(EfivarfsToolsTest, EfivarListsEveryVariable) {
  Put(u"Timeout", {3, 0}, GlobalGuid);
  Put(u"SecureBootSetup", {1, 2, 3, 4, 5, 6, 7}, VendorGuid);

  CommandResult Listing = RunCommand(Environment() + "efivar -l");
  ASSERT_EQ(Listing.ExitCode, 0) << Listing.Output;
  EXPECT_NE(Listing.Output.find("8be4df61-93ca-11d2-aa0d-00e098032b8c-Timeout"), std::string::npos)
      << Listing.Output;
  EXPECT_NE(Listing.Output.find("7b59104a-c00d-4158-87ff-f04d6396a915-SecureBootSetup"),
            std::string::npos)
      << Listing.Output;
}

// A write is in flight whenever the firmware changes a variable, and a run
// killed inside one leaves its temporary file until the next load: the
// tools must list the store as it stands at either moment.
TEST_F(EfivarfsToolsTest, OsToolsListEveryOptionWhileAWriteIsInFlightAndAfterOneWasCutShort) {
  Put(u"Boot0001", LoadOption(), GlobalGuid);
  Put(u"BootOrder", {1, 0}, GlobalGuid);
  Store.SetMark("initial-variables-written");
  // Uses EXPECT rather than ASSERT so that both tools are checked on each call and the hook still
  // reaches its throw.
  auto ListingsHold = [&](const std::string &When) {
    CommandResult Options = RunCommand(Environment() + "efibootmgr");
    EXPECT_EQ(Options.ExitCode, 0) << When << ": " << Options.Output;
    EXPECT_NE(Options.Output.find("Boot0001* Test Option"), std::string::npos)
        << When << ": " << Options.Output;
    CommandResult Variables = RunCommand(Environment() + "efivar -l");
    EXPECT_EQ(Variables.ExitCode, 0) << When << ": " << Variables.Output;
    EXPECT_NE(Variables.Output.find("8be4df61-93ca-11d2-aa0d-00e098032b8c-Boot0001"),
              std::string::npos)
        << When << ": " << Variables.Output;
  };
  struct Cut {};
  // The listings run inside the write, with the temporary file in place, and the exception then
  // abandons SetVariable at that point. EXPECT_THROW below also proves that the phase was reached.
  Store.SetWritePhaseHook([&](StoreWritePhase Phase) {
    if (Phase == StoreWritePhase::TemporaryWritten) {
      ListingsHold("while Boot0002 is written");
      throw Cut{};
    }
  });
  std::vector<std::uint8_t> Option = LoadOption();
  EXPECT_THROW(Store.SetVariable(u"Boot0002", &GlobalGuid, 7, Option.size(), Option.data()), Cut);
  ASSERT_EQ(Updates().size(), 1u) << "the cut write left its temporary file";
  ListingsHold("after a write was cut short");
}

TEST_F(EfivarfsToolsTest, BootOrderAndBootNextSetByEfibootmgrAreReadBack) {
  Put(u"Boot0001", LoadOption(), GlobalGuid);
  Put(u"Boot0002", LoadOption(), GlobalGuid);
  Put(u"BootOrder", {1, 0, 2, 0}, GlobalGuid);

  CommandResult Order = RunCommand(Environment() + "efibootmgr -o 0002,0001");
  ASSERT_EQ(Order.ExitCode, 0) << Order.Output;
  CommandResult Next = RunCommand(Environment() + "efibootmgr -n 0002");
  ASSERT_EQ(Next.ExitCode, 0) << Next.Output;

  VariableStore Reopened(Dir);
  EXPECT_TRUE(Reopened.LoadProblems().empty());
  // The order 0002,0001 is stored as 16-bit little-endian numbers: 2, 0, 1, 0.
  EXPECT_EQ(Reopened.Find(u"BootOrder", GlobalGuid)->Data, (std::vector<std::uint8_t>{2, 0, 1, 0}));
  auto BootNext = Reopened.Find(u"BootNext", GlobalGuid);
  ASSERT_TRUE(BootNext);
  // BootNext did not exist before, so these attributes are the ones efibootmgr chose.
  EXPECT_EQ(BootNext->Attributes, 7u);
  EXPECT_EQ(BootNext->Data, (std::vector<std::uint8_t>{2, 0}));
}

TEST_F(EfivarfsToolsTest, AVariableWrittenByEfivarIsReadBack) {
  // The input file lies beside the store directory, not in it, so the reopened store does not
  // report it as a bad file.
  std::filesystem::path Data = Dir.parent_path() / (Dir.filename().string() + ".data");
  {
    std::ofstream Out(Data, std::ios::binary);
    Out << "hello";
  }
  CommandResult Write = RunCommand(
      Environment() + "efivar -n 7b59104a-c00d-4158-87ff-f04d6396a915-OsWritten -w -t 7 -f '" +
      Data.string() + "'");
  // Removed before the assertion, which would otherwise return and leave the file behind.
  std::filesystem::remove(Data);
  ASSERT_EQ(Write.ExitCode, 0) << Write.Output;

  VariableStore Reopened(Dir);
  EXPECT_TRUE(Reopened.LoadProblems().empty());
  auto Written = Reopened.Find(u"OsWritten", VendorGuid);
  ASSERT_TRUE(Written);
  EXPECT_EQ(Written->Attributes, 7u);
  EXPECT_EQ(std::string(Written->Data.begin(), Written->Data.end()), "hello");
}

} // namespace
} // namespace hostdxe

// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "host/core/InputFile.h"
#include "tests/support/TemporaryDirectory.h"

namespace hostdxe {
namespace {

// SetUp makes one file of each kind in a directory of its own, and WhyNot turns an attempt to read
// one into the reason it was refused, so the tests compare plain strings.
class InputFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::filesystem::create_directories(Dir / "a-directory");
    ::mkfifo((Dir / "a.fifo").c_str(), 0600);
    std::filesystem::create_symlink(Dir / "a.fifo", Dir / "link-to.fifo");
    std::ofstream(Dir / "text") << "twelve bytes";
    std::ofstream(Dir / "big").close();
    // One byte over 1 MiB, 1048577 in all. Resizing sets the length without writing the content.
    std::filesystem::resize_file(Dir / "big", (1u << 20) + 1);
  }
  // Returns "read" when nothing was thrown. On a refusal it also checks that the full message is
  // the path, a colon and the reason.
  std::string WhyNot(const std::filesystem::path &File, SizeLimit Limit = KeyFileLimit) {
    try {
      ReadInputFile(File, Limit);
    } catch (const InputFileError &Error) {
      EXPECT_EQ(Error.what(), File.string() + ": " + Error.Why());
      return Error.Why();
    }
    return "read";
  }

  testing::TemporaryDirectory Temporary{"hostdxe-input-file"};
  // Refers into Temporary, so it must stay declared after it.
  const std::filesystem::path &Dir = Temporary.Path();
};

// None of these may block (a FIFO without a writer) or fill memory
// (/dev/zero): each is refused before anything is read.
TEST_F(InputFileTest, OnlyRegularFilesOfTheirBoundAreRead) {
  EXPECT_EQ(WhyNot(Dir / "missing"), "no such file");
  EXPECT_EQ(WhyNot(Dir / "a-directory"), "a directory, not a regular file");
  EXPECT_EQ(WhyNot(Dir / "a.fifo"), "a FIFO, not a regular file");
  EXPECT_EQ(WhyNot(Dir / "link-to.fifo"), "a FIFO, not a regular file");
  EXPECT_EQ(WhyNot("/dev/zero"), "a character device, not a regular file");
  EXPECT_EQ(WhyNot(Dir / "big"), "1048577 bytes; a key file has at most 1 MiB");
  EXPECT_EQ(WhyNot(Dir / "text", {11, "a test file"}),
            "12 bytes; a test file has at most 11 bytes");
  // The bound is inclusive: the same 12 bytes are refused at 11 and read at 12.
  EXPECT_EQ(ReadInputFile(Dir / "text", {12, "a test file"}).size(), 12u);
}

// Files in /proc say they are empty; what they hold is read all the same,
// within the bound.
TEST_F(InputFileTest, AFileIsReadToItsEndWhateverItsSizeSaid) {
  EXPECT_FALSE(ReadInputFile("/proc/self/status", KeyFileLimit).empty());
  // With no size known beforehand, the reader can only say "more than 16 bytes", found by reading
  // past the bound.
  EXPECT_EQ(WhyNot("/proc/self/status", {16, "a test file"}),
            "more than 16 bytes; a test file has at most 16 bytes");
}

TEST_F(InputFileTest, AFileWrittenInPlaceMustBeTheFileItself) {
  std::filesystem::create_symlink(Dir / "text", Dir / "link-to.text");
  // Links are followed by default; only Links::Refuse, used below, turns them away.
  EXPECT_NO_THROW(InputFile::Open(Dir / "link-to.text"));
  try {
    InputFile::Open(Dir / "link-to.text", FileKinds::RegularOnly, Links::Refuse);
    ADD_FAILURE() << "a link was opened as the file itself";
  } catch (const InputFileError &Error) {
    EXPECT_NE(Error.Why().find("a symbolic link"), std::string::npos) << Error.Why();
  }
}

} // namespace
} // namespace hostdxe

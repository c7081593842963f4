// SPDX-License-Identifier: MIT
//
// The efivarfs files of a store at runtime, as OS tools see them through
// the mount (the mount itself is exercised with the real tools by
// tests/tools/hostdxe/os-cli-test).
#include "host/os/EfivarfsFiles.h"

#include <gtest/gtest.h>
#include <linux/fs.h>

#include <cerrno>
#include <cstring>

#include "tests/support/SigningKit.h"
#include "uefi/ImageSecurity.h"

namespace hostdxe::os {
namespace {

// Checks how variables of a store appear as files named by variable and GUID, and how file
// operations come back as byte counts or negative errnos. The fixture fills a VariableStore
// directly and lays an EfivarfsFiles over it. Tests then act through Files and look into Store to
// see what really changed. File content is built by FileContent, with the attributes in front of
// the data.
constexpr EFI_GUID GlobalGuid = EFI_GLOBAL_VARIABLE;
constexpr EFI_GUID DatabaseGuid = EFI_IMAGE_SECURITY_DATABASE_GUID;
const std::string Global = "-8be4df61-93ca-11d2-aa0d-00e098032b8c";
const std::string Database = "-d719b2cb-3d3a-4596-a3bc-dad00e67656f";

std::vector<std::uint8_t> FileContent(std::uint32_t Attributes, std::vector<std::uint8_t> Data) {
  std::vector<std::uint8_t> Content;
  // Lowest byte first: attributes 0x7 with data {4} become {7, 0, 0, 0, 4}, so a write of one data
  // byte returns 5.
  for (int Shift = 0; Shift < 32; Shift += 8) {
    Content.push_back(static_cast<std::uint8_t>(Attributes >> Shift));
  }
  Content.insert(Content.end(), Data.begin(), Data.end());
  return Content;
}

// A store as the OS finds it: boot, console and platform variables of
// every kind of access.
class EfivarfsFilesTest : public ::testing::Test {
protected:
  EfivarfsFilesTest() {
    Store.Put({u"BootOrder", GlobalGuid, 0x7, {1, 0}});
    Store.Put({u"Boot0001", GlobalGuid, 0x7, {1, 2, 3}});
    Store.Put({u"SecureBoot", GlobalGuid, 0x6, {0}});
    Store.Put({u"BootServicesOnly", GlobalGuid, 0x3, {9}});
    // PK exists with no data, and the tests rely on that: it is listed as a file and found in the
    // store. Bit 0x20 in 0x27 marks it as needing a time-based authenticated write.
    Store.Put({u"PK", GlobalGuid, 0x27, {}});
  }
  VariableStore Store;
  // Files refers to Store, so it has to be declared after it: members are built in order and
  // destroyed in reverse.
  EfivarfsFiles Files{Store};
};

TEST_F(EfivarfsFilesTest, OnlyVariablesWithRuntimeAccessAreFiles) {
  std::vector<std::string> Listed = Files.List();
  EXPECT_EQ(Listed, (std::vector<std::string>{"Boot0001" + Global, "BootOrder" + Global,
                                              "PK" + Global, "SecureBoot" + Global}));
  EXPECT_FALSE(Files.SizeOf("BootServicesOnly" + Global));
  std::vector<std::uint8_t> Read;
  EXPECT_EQ(Files.Read("BootServicesOnly" + Global, 0, 64, Read), -ENOENT);
  // Attributes 0x3 lack the runtime bit 0x4, so the write is refused, and the check below shows
  // that the hidden variable keeps its 9.
  EXPECT_EQ(Files.Write("BootServicesOnly" + Global, FileContent(0x3, {1})), -EINVAL)
      << "no write without runtime access";
  EXPECT_EQ(Store.Find(u"BootServicesOnly", GlobalGuid)->Data, std::vector<std::uint8_t>{9});
}

TEST_F(EfivarfsFilesTest, AFileIsTheAttributesThenTheDataAndReadsFromAnyOffset) {
  EXPECT_EQ(Files.SizeOf("Boot0001" + Global), 7u);
  std::vector<std::uint8_t> Read;
  ASSERT_EQ(Files.Read("Boot0001" + Global, 0, 64, Read), 7);
  EXPECT_EQ(Read, FileContent(0x7, {1, 2, 3}));
  // Offsets count from the attributes: 5 skips those four bytes and the first data byte, leaving 2
  // and 3. An offset past the end, like 9 in a file of 7, reads 0 bytes and is no error.
  ASSERT_EQ(Files.Read("Boot0001" + Global, 5, 64, Read), 2);
  EXPECT_EQ(Read, (std::vector<std::uint8_t>{2, 3}));
  EXPECT_EQ(Files.Read("Boot0001" + Global, 9, 64, Read), 0);
}

TEST_F(EfivarfsFilesTest, EachWriteIsOneSetVariableAppendsIncluded) {
  EXPECT_EQ(Files.Write("Boot0001" + Global, FileContent(0x7, {4})), 5);
  EXPECT_EQ(Store.Find(u"Boot0001", GlobalGuid)->Data, std::vector<std::uint8_t>{4});
  // 0x47 is the stored 0x7 plus the append bit 0x40. The data grows from {4} to {4, 5, 6}, while
  // the result counts only the 6 bytes written.
  EXPECT_EQ(Files.Write("Boot0001" + Global, FileContent(0x47, {5, 6})), 6);
  EXPECT_EQ(Store.Find(u"Boot0001", GlobalGuid)->Data, (std::vector<std::uint8_t>{4, 5, 6}));
  EXPECT_EQ(Files.Write("Boot0001" + Global, FileContent(0x7, {})), 4) << "no data deletes";
  EXPECT_FALSE(Files.SizeOf("Boot0001" + Global));
}

TEST_F(EfivarfsFilesTest, ACreatedFileIsEmptyUntilItsFirstWrite) {
  const std::string File = "NewOption" + Global;
  ASSERT_EQ(Files.Create(File), 0);
  // Size 0 tells a created file from a variable's file, which has at least its four attribute
  // bytes.
  EXPECT_EQ(Files.SizeOf(File), 0u);
  EXPECT_FALSE(Store.Find(u"NewOption", GlobalGuid)) << "no variable yet";
  EXPECT_EQ(Files.Write(File, FileContent(0x7, {1})), 5);
  EXPECT_EQ(Files.SizeOf(File), 5u);
  EXPECT_EQ(Files.Create("NoGuid"), -EINVAL);
  // Long enough to hold a GUID of 36 characters, so the refusal comes from the text itself and not
  // from its length.
  EXPECT_EQ(Files.Create("Name-not-a-guid-at-all-but-long-enough1"), -EINVAL);
}

struct StatusCase {
  const char *What;
  EFI_STATUS Status;
  int Errno;
};

TEST(EfivarfsErrnos, TheFirmwaresStatusBecomesTheErrnoEfivarfsGives) {
  const StatusCase Cases[] = {
      {"bad attributes", EFI_INVALID_PARAMETER, EINVAL},
      {"a full store", EFI_OUT_OF_RESOURCES, ENOSPC},
      {"a medium that cannot be written", EFI_DEVICE_ERROR, EIO},
      {"a read-only variable", EFI_WRITE_PROTECTED, EROFS},
      {"a refused authenticated write", EFI_SECURITY_VIOLATION, EACCES},
      {"no such variable", EFI_NOT_FOUND, ENOENT},
      {"anything else", EFI_UNSUPPORTED, EINVAL},
  };
  for (const StatusCase &Case : Cases) {
    // ErrnoOf gives the positive errno, while the operations of EfivarfsFiles return it negated.
    // Several statuses may share one errno, as EINVAL does here.
    EXPECT_EQ(ErrnoOf(Case.Status), Case.Errno) << Case.What;
  }
}

TEST_F(EfivarfsFilesTest, WritesTheFirmwareRefusesGiveTheirErrnoAndChangeNothing) {
  EXPECT_EQ(Files.Write("SecureBoot" + Global, FileContent(0x6, {1})), -EROFS)
      << "a volatile variable is read-only at runtime";
  EXPECT_EQ(Files.Write("Volatile" + Global, FileContent(0x6, {1})), -EINVAL)
      << "no new volatile variable at runtime";
  EXPECT_EQ(Files.Write("Boot0001" + Global, FileContent(0x3, {1})), -EINVAL)
      << "other attributes than the stored ones";
  EXPECT_EQ(Files.Write("Boot0001" + Global, FileContent(0x107, {1})), -EINVAL)
      << "unknown attribute bits";
  // PK still has its immutable flag here, yet the answer is the firmware's EACCES: Write itself
  // does not stop at the flag, unlike Unlink, Truncate and CheckWritable.
  EXPECT_EQ(Files.Write("PK" + Global, FileContent(0x27, {1, 2, 3})), -EACCES)
      << "an authenticated write without its descriptor";
  EXPECT_EQ(Files.Unlink("PK" + Global), -EPERM) << "PK is immutable";
  // The flag has to go first, or Unlink would stop at EPERM and never show the firmware's own
  // refusal.
  ASSERT_EQ(Files.SetFlags("PK" + Global, 0), 0);
  EXPECT_EQ(Files.Unlink("PK" + Global), -EACCES) << "only a signed write deletes PK";
  EXPECT_EQ(Files.Write("Huge" + Global, FileContent(0x7, std::vector<std::uint8_t>(1 << 17))),
            -EINVAL);
  EXPECT_EQ(Store.Find(u"Boot0001", GlobalGuid)->Data, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_TRUE(Store.Find(u"PK", GlobalGuid));
  EXPECT_FALSE(Store.Find(u"Huge", GlobalGuid));
}

TEST_F(EfivarfsFilesTest, ShortWritesAndBadNamesAreRefused) {
  // Sizes 0 to 3 cannot hold the four attribute bytes.
  for (std::size_t Size = 0; Size < 4; Size++) {
    EXPECT_EQ(Files.Write("BootOrder" + Global, std::vector<std::uint8_t>(Size, 7)), -EINVAL)
        << Size << " bytes";
  }
  EXPECT_EQ(Files.Write("BootOrder", FileContent(0x7, {1})), -EINVAL);
  // The GUID suffix alone, with an empty variable name in front.
  EXPECT_EQ(Files.Write("" + Global, FileContent(0x7, {1})), -EINVAL);
  EXPECT_EQ(Store.Find(u"BootOrder", GlobalGuid)->Data, (std::vector<std::uint8_t>{1, 0}));
}

TEST_F(EfivarfsFilesTest, GlobalVariablesOutsideTheBootAndConsoleSetAreImmutable) {
  std::uint32_t Flags = 0;
  ASSERT_EQ(Files.Flags("SecureBoot" + Global, Flags), 0);
  EXPECT_EQ(Flags, static_cast<std::uint32_t>(FS_IMMUTABLE_FL));
  ASSERT_EQ(Files.Flags("BootOrder" + Global, Flags), 0);
  EXPECT_EQ(Flags, 0u);
  EXPECT_EQ(Files.CheckWritable("PK" + Global), -EPERM);
  EXPECT_EQ(Files.Truncate("PK" + Global), -EPERM);
  EXPECT_EQ(Files.CheckWritable("BootOrder" + Global), 0);
  EXPECT_EQ(Files.SetFlags("PK" + Global, FS_APPEND_FL), -EOPNOTSUPP) << "only the immutable flag";
  ASSERT_EQ(Files.SetFlags("PK" + Global, 0), 0);
  EXPECT_EQ(Files.CheckWritable("PK" + Global), 0) << "chattr -i";
  // The answer depends on name and vendor GUID alone; no store is asked.
  EXPECT_TRUE(IsRemovableVariable(u"db", DatabaseGuid)) << "another vendor's variables";
  EXPECT_TRUE(IsRemovableVariable(u"Boot000A", GlobalGuid));
  EXPECT_FALSE(IsRemovableVariable(u"KEK", GlobalGuid));
}

TEST_F(EfivarfsFilesTest, AGuidInUpperCaseNamesTheSameVariable) {
  // Four attribute bytes plus the two of BootOrder, found although the fixture's suffix is in
  // lower case.
  EXPECT_EQ(Files.SizeOf("BootOrder-8BE4DF61-93CA-11D2-AA0D-00E098032B8C"), 6u);
}

} // namespace
} // namespace hostdxe::os

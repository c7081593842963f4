// SPDX-License-Identifier: MIT
#include "host/image/PeWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

namespace hostdxe {
namespace {

namespace fs = std::filesystem;

// The spec names two sections; the writer adds .reloc itself. Five bytes of data against a virtual
// size of 0x3000 make .data larger in memory than in the file.
PeImageSpec DriverSpec() {
  PeImageSpec Spec;
  Spec.Subsystem = PeSubsystemEfiBootServiceDriver;
  Spec.Sections.push_back(ReturnSuccessCodeSection());
  PeSectionSpec Data;
  Data.Name = ".data";
  Data.Data = {1, 2, 3, 4, 5};
  Data.VirtualSize = 0x3000;
  Spec.Sections.push_back(Data);
  return Spec;
}

TEST(PeWriter, WritesWhatTheParserReadsBack) {
  const std::vector<std::uint8_t> File = WritePeImage(DriverSpec());
  const PeParseResult Parsed = ParsePeImage(File);
  ASSERT_TRUE(Parsed) << Parsed.Error;
  const PeImageInfo &Image = Parsed.Image;
  EXPECT_EQ(Image.Format, PeFormat::Pe32Plus);
  EXPECT_EQ(Image.Subsystem, PeSubsystemEfiBootServiceDriver);
  ASSERT_EQ(Image.Sections.size(), 3u);
  EXPECT_EQ(Image.Sections[2].Name, ".reloc");
  EXPECT_EQ(Image.AddressOfEntryPoint, Image.Sections[0].VirtualAddress);
  EXPECT_EQ(Image.Sections[1].VirtualSize, 0x3000u);
  EXPECT_EQ(Image.Directory(PeDirectoryBaseRelocation).VirtualAddress,
            Image.Sections[2].VirtualAddress);
  EXPECT_EQ(Image.SizeOfImage % 0x1000, 0u);
  std::uint32_t Stored = 0;
  std::memcpy(&Stored, File.data() + Image.CheckSumOffset, 4);
  // The checksum field is left out of its own sum, which is why its offset is passed and why the
  // finished file still gives the stored value.
  EXPECT_EQ(Stored, PeCheckSum(File, Image.CheckSumOffset));

  std::vector<std::uint8_t> Memory(Image.SizeOfImage);
  ASSERT_EQ(LayOutPeImage(Image, File, Memory), EFI_SUCCESS);
  EXPECT_EQ(Memory[Image.Sections[1].VirtualAddress + 4], 5);
  EXPECT_EQ(Memory[Image.Sections[0].VirtualAddress + 2], 0xC3);
}

TEST(PeWriter, CertificateTableIsAlignedAndNamedBySecurityDirectory) {
  PeImageSpec Spec = DriverSpec();
  Spec.CertificateTable = {0x0B, 0, 0, 0, 0, 2, 2, 0, 0xAA, 0xBB, 0xCC};
  const std::vector<std::uint8_t> File = WritePeImage(Spec);
  const PeParseResult Parsed = ParsePeImage(File);
  ASSERT_TRUE(Parsed) << Parsed.Error;
  const PeDataDirectory &Security = Parsed.Image.Directory(PeDirectorySecurity);
  EXPECT_EQ(Security.VirtualAddress % 8, 0u);
  // The 11 bytes given are padded to the next multiple of 8.
  EXPECT_EQ(Security.Size, 16u);
  // The security directory's address is a file offset and not an RVA, so it can be compared with
  // the file size and used to index File.
  EXPECT_EQ(Security.VirtualAddress + Security.Size, File.size());
  EXPECT_EQ(File[Security.VirtualAddress + 10], 0xCC);
}

TEST(PeWriter, Pe32AndTeFormats) {
  PeImageSpec Spec = DriverSpec();
  Spec.Format = PeFormat::Pe32;
  const PeParseResult Pe32 = ParsePeImage(WritePeImage(Spec));
  ASSERT_TRUE(Pe32) << Pe32.Error;
  EXPECT_EQ(Pe32.Image.Format, PeFormat::Pe32);
  // PE32 stores the base in 32 bits, so this holds just while the spec's default base fits in
  // them.
  EXPECT_EQ(Pe32.Image.ImageBase, Spec.ImageBase);

  const std::vector<std::uint8_t> Pe = WritePeImage(DriverSpec());
  const std::vector<std::uint8_t> Te = WriteTeImage(DriverSpec());
  const PeParseResult FromPe = ParsePeImage(Pe);
  const PeParseResult FromTe = ParsePeImage(Te);
  ASSERT_TRUE(FromTe) << FromTe.Error;
  EXPECT_EQ(FromTe.Image.Format, PeFormat::Te);
  EXPECT_EQ(FromTe.Image.SizeOfImage, FromPe.Image.SizeOfImage);
  EXPECT_EQ(FromTe.Image.AddressOfEntryPoint, FromPe.Image.AddressOfEntryPoint);
  // Both lay out to the same section bytes in memory.
  std::vector<std::uint8_t> MemoryPe(FromPe.Image.SizeOfImage), MemoryTe(FromTe.Image.SizeOfImage);
  ASSERT_EQ(LayOutPeImage(FromPe.Image, Pe, MemoryPe), EFI_SUCCESS);
  ASSERT_EQ(LayOutPeImage(FromTe.Image, Te, MemoryTe), EFI_SUCCESS);
  // The headers differ between the two formats, so the comparison starts at the first section. It
  // reads as far as MemoryPe reaches, and so relies on both having the same SizeOfImage.
  const std::size_t FirstSection = FromPe.Image.Sections[0].VirtualAddress;
  EXPECT_TRUE(
      std::equal(MemoryPe.begin() + FirstSection, MemoryPe.end(), MemoryTe.begin() + FirstSection));
}

TEST(PeWriter, RejectsLongSectionNames) {
  PeImageSpec Spec;
  // The name has 12 characters and the PE header field has room for 8; the writer throws rather
  // than cut it.
  Spec.Sections.push_back({".toolongname", {1}, 0, PeSectionData});
  EXPECT_THROW(WritePeImage(Spec), std::invalid_argument);
}

// The standard signing tools must accept what the writer produces, since the
// verification tests sign fixtures with them.
class SigningTools : public ::testing::Test {
protected:
  void SetUp() override {
    // Process id and test name keep test processes that run at the same time out of each other's
    // directory.
    Dir = fs::temp_directory_path() /
          ("pewriter-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(Dir);
    const std::vector<std::uint8_t> File = WritePeImage(DriverSpec());
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before a tool reads them.
    std::ofstream(Dir / "image.efi", std::ios::binary)
        .write(reinterpret_cast<const char *>(File.data()),
               static_cast<std::streamsize>(File.size()));
    // The -nodes option leaves the key unencrypted, so no command waits for a passphrase. A
    // failure here is fatal, and GoogleTest then skips the test body.
    ASSERT_EQ(Run("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=test "
                  "-keyout key.pem -out cert.pem"),
              0);
  }
  void TearDown() override { fs::remove_all(Dir); }
  int Run(const std::string &Command) {
    // Runs in Dir, so commands can use bare file names. log.txt is overwritten by each command and
    // goes with the directory in TearDown.
    const std::string Line = "cd '" + Dir.string() + "' && " + Command + " >log.txt 2>&1";
    return std::system(Line.c_str());
  }
  std::vector<std::uint8_t> Read(const std::string &Name) {
    std::ifstream In(Dir / Name, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), {}};
  }
  fs::path Dir;
};

TEST_F(SigningTools, SbsignAndOsslsigncodeSignAndVerify) {
  ASSERT_EQ(Run("sbsign --key key.pem --cert cert.pem --output signed.efi image.efi"), 0);
  EXPECT_EQ(Run("sbverify --cert cert.pem signed.efi"), 0);
  const PeParseResult Signed = ParsePeImage(Read("signed.efi"));
  ASSERT_TRUE(Signed) << Signed.Error;
  EXPECT_NE(Signed.Image.Directory(PeDirectorySecurity).Size, 0u);

  // Starts from the unsigned image again, so the two tools are tested independently.
  ASSERT_EQ(Run("osslsigncode sign -certs cert.pem -key key.pem -in image.efi -out ossl.efi"), 0);
  EXPECT_EQ(Run("osslsigncode verify -CAfile cert.pem -in ossl.efi"), 0);
  EXPECT_TRUE(ParsePeImage(Read("ossl.efi")));
}

TEST_F(SigningTools, PesignComputesADigest) {
  // Checks the exit status alone; the digest is not compared.
  EXPECT_EQ(Run("pesign --hash --in image.efi"), 0);
}

} // namespace
} // namespace hostdxe

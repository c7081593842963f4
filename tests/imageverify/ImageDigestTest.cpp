// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "host/image/PeWriter.h"
#include "imageverify/ImageDigest.h"
#include "tests/imageverify/support/PeFixture.h"
#include "tests/imageverify/support/VerifierFixture.h"

namespace hostdxe::testing {
namespace {

// The Authenticode digest a standard signing tool computes for a file.
std::string PesignDigest(const std::filesystem::path &Path, const std::string &Algorithm) {
  // Standard error is merged into the output so that the failure message below shows what the tool
  // complained about.
  std::string Output = RunCommand("pesign -h -d " + Algorithm + " -i '" + Path.string() + "' 2>&1");
  std::smatch Match;
  if (!std::regex_search(Output, Match, std::regex("hash: ([0-9a-f]+)"))) {
    ADD_FAILURE() << "pesign failed on " << Path << ": " << Output;
    // ADD_FAILURE does not leave the function. The empty string returned here also makes the
    // caller's comparison fail.
    return {};
  }
  return Match[1];
}

// Signs a copy of the file with osslsigncode under a throw-away key and
// returns the signed file and the digest osslsigncode computes for it.
std::pair<std::vector<std::uint8_t>, std::string>
OsslsigncodeDigest(const std::filesystem::path &Path, const std::string &Algorithm) {
  auto Dir = Path.parent_path();
  std::string Quiet = " >/dev/null 2>&1";
  // The key and certificate are made once per directory and reused, so the three algorithms tried
  // on one image share them.
  RunCommand("cd '" + Dir.string() +
             "' && { [ -f key.pem ] || openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem "
             "-out cert.pem -subj /CN=digest -days 1" +
             Quiet +
             "; } && osslsigncode sign -certs "
             "cert.pem -key key.pem -h " +
             Algorithm + " -in '" + Path.string() + "' -out signed.efi" + Quiet);
  // Only the digest printed here is used, not the verdict, so it does not matter that the
  // throw-away certificate is self-signed.
  std::string Output =
      RunCommand("osslsigncode verify -in '" + (Dir / "signed.efi").string() + "' 2>&1");
  std::smatch Match;
  if (!std::regex_search(Output, Match, std::regex("Calculated message digest *: ([0-9A-F]+)"))) {
    ADD_FAILURE() << "osslsigncode failed on " << Path << ": " << Output;
    return {};
  }
  std::string Hex = Match[1];
  // osslsigncode prints upper-case hex, while the digest it is compared with is in lower case.
  for (auto &Character : Hex) {
    Character = static_cast<char>(std::tolower(Character));
  }
  auto Signed = ReadWholeFile(Dir / "signed.efi");
  // Removing the output keeps a later signing that fails from handing back the file of the
  // algorithm before it.
  std::filesystem::remove(Dir / "signed.efi");
  return {Signed, Hex};
}

// Reads the little-endian 32-bit offset at byte 60 of the DOS header, so 80 00 00 00 gives 0x80. A
// file that is too short or has no MZ mark gives 0, which places the NT headers at its start.
std::uint32_t NtOffsetOf(const std::vector<std::uint8_t> &Image) {
  return Image.size() >= 64 && Image[0] == 'M' && Image[1] == 'Z'
             ? Image[60] | (Image[61] << 8) | (Image[62] << 16) | (Image[63] << 24)
             : 0;
}

// Only the header is real: the length at 0, the revision at 4 and the type at 6. The filler is no
// signature, which is enough because the digest leaves the table out. Size must be at least 8 to
// hold the header.
std::vector<std::uint8_t> FakeCertificateTable(std::size_t Size) {
  std::vector<std::uint8_t> Table(Size, 0xA5);
  PutUint32(Table, 0, static_cast<std::uint32_t>(Size));
  PutUint16(Table, 4, 0x0200);
  PutUint16(Table, 6, 0x0002);
  return Table;
}

class ImageDigest : public VerifierFixture {
protected:
  // HashImage must agree with pesign on the image (pesign hashes sections
  // in table order, so only for sections in file order), and with
  // osslsigncode on the image it signs, for SHA-256, SHA-384 and SHA-512.
  void ExpectToolDigests(const std::vector<std::uint8_t> &Image, const std::string &Label,
                         bool SectionsInFileOrder = true) {
    TemporaryDirectory Scratch("imageverify");
    auto Path = Scratch.Write("image.efi", Image);
    if (SectionsInFileOrder) {
      UseImage(Image, NtOffsetOf(Image));
      ASSERT_TRUE(HashImage(HASH_ALGORITHM_SHA256)) << Label;
      EXPECT_EQ(DigestHex(), PesignDigest(Path, "sha256")) << Label;
      ASSERT_TRUE(HashImage(HASH_ALGORITHM_SHA1)) << Label;
      EXPECT_EQ(DigestHex(), PesignDigest(Path, "sha1")) << Label;
    }
    const std::pair<UINT8, const char *> Algorithms[] = {{HASH_ALGORITHM_SHA256, "sha256"},
                                                         {HASH_ALGORITHM_SHA384, "sha384"},
                                                         {HASH_ALGORITHM_SHA512, "sha512"}};
    for (auto [Index, Name] : Algorithms) {
      auto [Signed, Expected] = OsslsigncodeDigest(Path, Name);
      UseImage(Signed, NtOffsetOf(Signed));
      ASSERT_TRUE(HashImage(Index)) << Label << " " << Name;
      EXPECT_EQ(DigestHex(), Expected) << Label << " " << Name;
    }
    std::filesystem::remove_all(Path.parent_path());
  }
};

TEST_F(ImageDigest, FixturesMatchPesign) {
  struct Case {
    const char *Label;
    PeFixture Fixture;
  };
  std::vector<Case> Cases;
  Cases.push_back({"PE32+ with one section", PeFixture{}});
  PeFixture Pe32;
  Pe32.Pe32Plus = false;
  Pe32.Machine = 0x014C;
  Cases.push_back({"PE32", Pe32});
  PeFixture OutOfOrder;
  // The middle number is the section's place in the file, so the first section in the table is the
  // last in the file. The hash must follow file order, which pesign does not do, so this image is
  // checked here with the flag off instead of joining the table.
  OutOfOrder.Sections = {{0x400, 2, 0x11}, {0x200, 0, 0x22}, {0x600, 1, 0x33}};
  ExpectToolDigests(OutOfOrder.Build(), "sections out of file order", false);
  PeFixture Empty;
  // A section of size zero has no bytes to hash and must not upset the regions on either side of
  // it.
  Empty.Sections = {{0x200, 0, 0x11}, {0, 1, 0}, {0x200, 2, 0x33}};
  Cases.push_back({"an empty section", Empty});
  PeFixture Trailing;
  Trailing.Trailing.assign(77, 0x5A);
  Cases.push_back({"trailing data", Trailing});
  PeFixture Signed;
  Signed.Certificate = FakeCertificateTable(0x48);
  Cases.push_back({"a certificate table", Signed});
  // Copies the image with the certificate table and adds 13 trailing bytes, so data that belongs
  // in the hash lies between the sections and the table that does not.
  PeFixture SignedPe32 = Signed;
  SignedPe32.Pe32Plus = false;
  SignedPe32.Trailing.assign(13, 0x01);
  Cases.push_back({"PE32, trailing data and a certificate table", SignedPe32});
  for (const auto &Entry : Cases) {
    ExpectToolDigests(Entry.Fixture.Build(), Entry.Label);
  }
}

TEST_F(ImageDigest, WithoutSecurityEntryHashesEverythingButTheChecksum) {
  // With four data directory entries there is no security entry to skip.
  PeFixture Fixture;
  Fixture.RvaCount = 4;
  auto Image = Fixture.Build();
  UseImage(Image, FixtureNtOffset);
  ASSERT_TRUE(HashImage(HASH_ALGORITHM_SHA256));
  // CheckSum lies 64 bytes into the optional header, in PE32 and PE32+ alike.
  const std::uint32_t CheckSum = FixtureOptionalHeaderOffset() + 64;
  // Builds the expected input as one piece: everything before the checksum, then everything after
  // its four bytes.
  std::vector<std::uint8_t> Expected(Image.begin(), Image.begin() + CheckSum);
  Expected.insert(Expected.end(), Image.begin() + CheckSum + 4, Image.end());
  UINT8 Digest[64];
  UINT64 Address = reinterpret_cast<UINT64>(Expected.data()), Length = Expected.size();
  const EFI_GUID Sha256 = *HashAlgorithmInfo(HASH_ALGORITHM_SHA256)->HashAlgorithm;
  // Uses the same crypto service as the code under test, so a mismatch points at the choice of
  // regions and not at the hash function.
  ASSERT_EQ(crypto::CryptoService::Hash(Sha256, {&Address, 1}, {&Length, 1}, Digest), EFI_SUCCESS);
  EXPECT_TRUE(std::equal(Digest, Digest + 32, gVerification.Digest));
}

TEST_F(ImageDigest, RealEfiBinariesMatchPesign) {
  int Found = 0;
  for (const char *Path : {"/usr/lib/shim/shimx64.efi", "/usr/lib/shim/mmx64.efi",
                           "/usr/lib/systemd/boot/efi/systemd-bootx64.efi",
                           "/usr/lib/systemd/boot/efi/linuxx64.efi.stub"}) {
    // Which of these binaries exist depends on the machine. Missing ones are passed over, and the
    // test is skipped only if none was found.
    if (!std::filesystem::exists(Path)) {
      continue;
    }
    Found++;
    auto Image = ReadWholeFile(Path);
    UseImage(Image, NtOffsetOf(Image));
    ASSERT_TRUE(HashImage(HASH_ALGORITHM_SHA256)) << Path;
    EXPECT_EQ(DigestHex(), PesignDigest(Path, "sha256")) << Path;
  }
  if (Found == 0) {
    GTEST_SKIP() << "no EFI binaries installed (scripts/setup installs them)";
  }
}

TEST_F(ImageDigest, HostPeWriterImagesMatchTheSigningTools) {
  // The images the host's PE writer gives its drivers: relocations, a real
  // checksum, several sections, PE32+ and PE32, with a certificate table.
  for (auto Format : {PeFormat::Pe32Plus, PeFormat::Pe32}) {
    PeImageSpec Spec;
    Spec.Format = Format;
    Spec.Machine = Format == PeFormat::Pe32 ? 0x014C : 0x8664;
    Spec.Sections = {ReturnSuccessCodeSection(),
                     {".data", std::vector<std::uint8_t>(0x1234, 0x5A), 0, PeSectionData}};
    ExpectToolDigests(WritePeImage(Spec),
                      Format == PeFormat::Pe32 ? "PE32 writer image" : "PE32+ writer image");
    // The same spec is written a second time with the table added, so each format is checked
    // without and with one.
    Spec.CertificateTable = FakeCertificateTable(0x30);
    ExpectToolDigests(WritePeImage(Spec), "writer image with a certificate table");
  }
}

TEST_F(ImageDigest, SetsTheDigestStateOfEachAlgorithm) {
  auto Image = PeFixture{}.Build();
  UseImage(Image, FixtureNtOffset);
  // The index selects the algorithm and the second number is its digest length in bytes; 4 is the
  // first index past the end and must be refused.
  const std::pair<UINT8, UINTN> Sizes[] = {{0, 20}, {1, 32}, {2, 48}, {3, 64}};
  for (auto [Index, Size] : Sizes) {
    ASSERT_TRUE(HashImage(Index));
    EXPECT_EQ(gVerification.DigestSize, Size);
    EXPECT_EQ(gVerification.DigestAlgorithm, Index);
  }
  EXPECT_FALSE(HashImage(4));
}

TEST_F(ImageDigest, RegionCountStopsAtTwentySeven) {
  // A certificate table gives three header regions; 24 sections with nothing
  // between them and the table make 27 regions, 25 sections would make 28.
  PeFixture Fixture;
  Fixture.Certificate = FakeCertificateTable(0x40);
  Fixture.Sections.assign(24, PeFixtureSection{});
  for (int Index = 0; Index < 24; Index++) {
    // Gives the sections the same order in the file as in the table, which the comparison with
    // pesign below depends on.
    Fixture.Sections[Index].FileSlot = Index;
  }
  auto Image = Fixture.Build();
  UseImage(Image, FixtureNtOffset);
  // The three header regions are the bytes up to the checksum, those between it and the security
  // entry, and those from there to the end of the headers. With 24 sections that makes 3 + 24 =
  // 27.
  HASH_REGION_LIST Regions;
  ASSERT_EQ(BuildImageHashRegions(&Regions), EFI_SUCCESS);
  EXPECT_EQ(Regions.Count, 27u);
  ExpectToolDigests(Image, "27 regions");

  // Slot 24 is the next free place, so the file stays well formed and only the number of regions
  // is too high.
  Fixture.Sections.push_back({0x200, 24, 0x44});
  auto TooMany = Fixture.Build();
  UseImage(TooMany, FixtureNtOffset);
  EXPECT_FALSE(HashImage(HASH_ALGORITHM_SHA256));
}

TEST_F(ImageDigest, RefusesImagesWhoseRegionsLeaveTheFile) {
  PeFixture WithTrailer;
  WithTrailer.Trailing.assign(16, 0x42);
  auto Base = WithTrailer.Build();
  // In PE32+ the data directories start 112 bytes into the optional header, and 16 entries of 8
  // bytes take 128 more; the section table follows.
  const std::uint32_t SectionTable = FixtureOptionalHeaderOffset() + 112 + 128;
  struct Case {
    const char *Label;
    std::size_t Offset;
    std::uint32_t Value;
    bool Wide;
  };
  // Each row damages one field. In a section header the raw size is at 16 and the raw offset at
  // 20. An offset of 0xFFFFFF00 with a raw size of 0x200 would wrap to an end of 0x100 in 32 bits
  // and seem to lie inside the file.
  const Case Cases[] = {
      {"bad magic", FixtureOptionalHeaderOffset(), 0x30B, false},
      {"SizeOfHeaders beyond the file", FixtureOptionalHeaderOffset() + 60, 0x100000, true},
      {"SizeOfHeaders inside the checksum", FixtureOptionalHeaderOffset() + 60, 0x90, true},
      {"huge NumberOfSections", FixtureNtOffset + 6, 0xFFFF, false},
      {"section raw data beyond the file", SectionTable + 16, 0x10000, true},
      {"section offset overflowing 32 bits", SectionTable + 20, 0xFFFFFF00, true},
      {"certificate table larger than the bytes after the sections",
       FixtureSecurityEntryOffset(true) + 4, 0x100000, true},
  };
  for (const auto &Entry : Cases) {
    // Starts from the intact image each time, so no row inherits the damage of the one before.
    auto Image = Base;
    if (Entry.Wide) {
      PutUint32(Image, Entry.Offset, Entry.Value);
    } else {
      PutUint16(Image, Entry.Offset, static_cast<std::uint16_t>(Entry.Value));
    }
    UseImage(Image, FixtureNtOffset);
    EXPECT_FALSE(HashImage(HASH_ALGORITHM_SHA256)) << Entry.Label;
  }
  // Only the four-byte NT signature would fit there, so reading the headers behind it would run
  // past the end of the file.
  UseImage(Base, static_cast<std::uint32_t>(Base.size()) - 4);
  EXPECT_FALSE(HashImage(HASH_ALGORITHM_SHA256)) << "NT headers at the end of the file";
  // The refusals must also give back whatever they allocated before they found the damage.
  EXPECT_EQ(Environment.OutstandingAllocations(), 0u);
}

TEST_F(ImageDigest, RefusesOverlappingSectionsThatOutgrowTheFile) {
  PeFixture Fixture;
  Fixture.Sections = {{0x200, 0, 1}, {0x200, 1, 2}};
  auto Image = Fixture.Build();
  // A section header is 40 bytes long, so the second one starts that far into the table.
  const std::uint32_t Second = FixtureOptionalHeaderOffset() + 112 + 128 + 40;
  // The second section now covers the first and itself, inside the file:
  // the headers and raw data add up to more bytes than the file holds.
  PutUint32(Image, Second + 16, 0x400);
  PutUint32(Image, Second + 20, 0x200);
  // Headers of 0x200 plus raw sizes of 0x200 and 0x400 make 0x800 bytes, more than the 0x600 in
  // the file, although each section by itself lies inside it.
  ASSERT_EQ(Image.size(), 0x600u);
  UseImage(Image, FixtureNtOffset);
  EXPECT_FALSE(HashImage(HASH_ALGORITHM_SHA256));
}

TEST_F(ImageDigest, CertificateTableBeforeTrailingBytes) {
  // Bytes after the certificate table: the end of the file minus the table
  // size is hashed, as the Authenticode rule gives.
  PeFixture Fixture;
  Fixture.Certificate = FakeCertificateTable(0x40);
  auto Image = Fixture.Build();
  // If the sections end at E, the 0x40-byte table brings the file to E + 0x40 and these bytes to E
  // + 0x140. Hashing then stops at E + 0x100, the file size less the table size.
  Image.insert(Image.end(), 0x100, 0x77);
  ExpectToolDigests(Image, "bytes after the certificate table");
}

} // namespace
} // namespace hostdxe::testing

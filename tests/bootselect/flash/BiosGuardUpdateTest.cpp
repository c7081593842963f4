// SPDX-License-Identifier: MIT
//
// The BIOS Guard update against the host's BIOS Guard service and flash chip
// model: the run order the configuration gives, the update kinds, the
// verdicts the boot modes read, and an update image from outside that is
// malformed in every way the parser has to bound.
#include <string>
#include <vector>

#include "bootselect/flash/BiosGuardImage.h"
#include "bootselect/flash/BiosGuardUpdate.h"
#include "bootselect/flow/BootSelectState.h"
#include "host/devices/spi/BiosGuardService.h"
#include "tests/bootselect/flash/SpiFlashFixture.h"
#include "tests/support/BiosGuardImageBuilder.h"

namespace hostdxe::testing {
namespace {

using Bytes = std::vector<UINT8>;
// Each package these tests build with WriteBlock erases and writes this one block, so its first
// byte tells which package ran last.
constexpr UINT32 Block = 0x900000; // a 4 KiB block inside the BIOS region

// At file scope because RecordProgress gets no context pointer through which it could reach the
// fixture. The fixture's constructor empties it, so values from an earlier test don't leak into
// the next.
std::vector<UINTN> ProgressValues;
EFI_STATUS EFIAPI RecordProgress(UINTN Completion) {
  ProgressValues.push_back(Completion);
  return EFI_SUCCESS;
}

// A package that erases the block and writes Value into its first 16 bytes.
BiosGuardPackageSpec WriteBlock(UINT8 Value) {
  // The erase row has to stand before the write row. Programming NOR flash can only clear bits, so
  // 0xC0 written over 0xA0 without an erase would leave 0x80, and the last writer could no longer
  // be told from the block.
  return {{{1, Block, 0, 0x1000}, {2, Block, 0, 16}, {0}}, Bytes(16, Value)};
}

class BiosGuardUpdateTest : public SpiFlashTest {
protected:
  // BIOS Guard is switched on before Attach because identification of the part, which runs during
  // the attach, looks at that setting. The service comes after Attach since it is built on the
  // chip that Attach puts into Flash.
  BiosGuardUpdateTest() {
    SetBiosGuard(true, true);
    spi::SpiFlashDescription Description;
    Attach(Description);
    Service = std::make_unique<spi::BiosGuardService>(Firmware.SystemTable()->BootServices,
                                                      Firmware.Hardware(), Flash->Chip());
    ProgressValues.clear();
    mBootMode = BOOT_WITH_FULL_CONFIGURATION;
  }
  // mBootMode is a global that outlives the fixture, and one test moves it to flash update and
  // recovery, so it is put back for whatever runs next.
  ~BiosGuardUpdateTest() override { mBootMode = BOOT_WITH_FULL_CONFIGURATION; }

  UINT8 BlockValue() { return Flash->Chip().Contents()[Block]; }
  EFI_STATUS Update(const Bytes &Image) {
    return BiosGuardUpdate(Image.data(), Image.size(), RecordProgress);
  }

  // Entries A, B (BIOS) and C (top swap), one package each writing 0xA0,
  // 0xB0 and 0xC0; the configuration's pairs give A position 1, B 0, C 2.
  BiosGuardImageSpec ThreeEntries(char Kind = 'b') {
    // The configuration text reads as the byte pairs 00 01, 01 00 and 02 02, which makes the run
    // order B, A, C. That differs from the table order A, B, C, so a test can tell which of the
    // two was followed by the last value in the block.
    BiosGuardImageSpec Spec;
    Spec.Kind = Kind;
    Spec.ConfigurationHex = "000101000202";
    // The number in each entry is how many packages it owns. Packages form one flat list handed
    // out in table order, so here A owns package 0, B package 1 and C package 2, whatever order
    // they run in.
    Spec.Entries = {{'1', "A", 1}, {'1', "B", 1}, {'9', "C", 1}};
    Spec.Packages = {WriteBlock(0xA0), WriteBlock(0xB0), WriteBlock(0xC0)};
    return Spec;
  }

  // A member of the derived class is destroyed before the base class's members, so the service
  // goes away before the flash chip it was built on.
  std::unique_ptr<spi::BiosGuardService> Service;
};

TEST_F(BiosGuardUpdateTest, EntriesRunInTheConfigurationsOrderAndTopSwapEntriesOnlyWithoutTopSwap) {
  EXPECT_EQ(Update(BuildBiosGuardImage(ThreeEntries())), EFI_SUCCESS);
  EXPECT_EQ(Service->PackagesRun(), 3u);
  EXPECT_EQ(BlockValue(), 0xC0) << "B, A, then C";
  // Three packages are counted first, giving 3; each step then adds 80 / 3 = 26 in whole numbers,
  // hence 29 and 55.
  EXPECT_EQ(ProgressValues, (std::vector<UINTN>{3, 29, 55})) << "from the total, by 80 / 3";

  // The old service is dropped before Attach replaces the chip it was built on. The new service
  // counts from zero, so the 2 below covers the second update alone.
  spi::SpiFlashDescription TopSwap;
  TopSwap.TopSwap = true;
  Service.reset();
  Attach(TopSwap);
  Service = std::make_unique<spi::BiosGuardService>(Firmware.SystemTable()->BootServices,
                                                    Firmware.Hardware(), Flash->Chip());
  EXPECT_EQ(Update(BuildBiosGuardImage(ThreeEntries())), EFI_SUCCESS);
  EXPECT_EQ(Service->PackagesRun(), 2u);
  EXPECT_EQ(BlockValue(), 0xA0) << "B, then A; C is left out under top swap";
}

// With no pairs to follow, A runs and then B. C, of type '9', is left out even though top swap is
// off, which is why the count is 2 and the block ends as 0xB0.
TEST_F(BiosGuardUpdateTest, WithoutAConfigurationTheBiosEntriesRunInTableOrder) {
  BiosGuardImageSpec Spec = ThreeEntries();
  Spec.ConfigurationHex.reset();
  EXPECT_EQ(Update(BuildBiosGuardImage(Spec)), EFI_SUCCESS);
  EXPECT_EQ(Service->PackagesRun(), 2u);
  EXPECT_EQ(BlockValue(), 0xB0);
}

// Kind 'f' includes C, the top swap entry. The final count is still 3, which shows that neither
// the unknown kind nor the image whose only entry owns zero packages started a package.
TEST_F(BiosGuardUpdateTest, KindFRunsEveryEntryAndUnknownKindsOrNoPackagesAreNotReady) {
  EXPECT_EQ(Update(BuildBiosGuardImage(ThreeEntries('f'))), EFI_SUCCESS);
  EXPECT_EQ(Service->PackagesRun(), 3u);
  EXPECT_EQ(BlockValue(), 0xC0);
  EXPECT_EQ(Update(BuildBiosGuardImage(ThreeEntries('z'))), EFI_NOT_READY);
  BiosGuardImageSpec Empty = ThreeEntries();
  Empty.Entries = {{'1', "A", 0}};
  EXPECT_EQ(Update(BuildBiosGuardImage(Empty)), EFI_NOT_READY);
  EXPECT_EQ(Service->PackagesRun(), 3u);
}

TEST_F(BiosGuardUpdateTest, WithoutBiosGuardEnabledNothingIsUpdated) {
  // This overrides the constructor's setting after the flash is already attached, so the refusal
  // comes from a check made when the update is called.
  SetBiosGuard(true, false);
  EXPECT_EQ(Update(BuildBiosGuardImage(ThreeEntries())), EFI_UNSUPPORTED);
  EXPECT_EQ(Service->PackagesRun(), 0u);
}

// B runs first, then A, then C. A refused package ends the update with
// EFI_ACCESS_DENIED in every boot mode; what the packages before it wrote
// stays written.
TEST_F(BiosGuardUpdateTest, ARefusedPackageFailsTheUpdateInEveryBootMode) {
  struct Case {
    const char *What;
    std::size_t Forged; // index into ThreeEntries' packages
    UINT8 BlockAfter;   // 0xFF: nothing written
  };
  const Case Cases[] = {
      {"the first package to run forged", 1, 0xFF},
      {"the second package to run forged", 0, 0xB0},
  };
  for (EFI_BOOT_MODE Mode :
       {EFI_BOOT_MODE{BOOT_WITH_FULL_CONFIGURATION}, EFI_BOOT_MODE{BOOT_ON_FLASH_UPDATE},
        EFI_BOOT_MODE{BOOT_IN_RECOVERY_MODE}, EFI_BOOT_MODE{BOOT_ON_S4_RESUME}}) {
    for (const Case &C : Cases) {
      Service.reset();
      Attach(spi::SpiFlashDescription{});
      Service = std::make_unique<spi::BiosGuardService>(Firmware.SystemTable()->BootServices,
                                                        Firmware.Hardware(), Flash->Chip());
      mBootMode = Mode;
      BiosGuardImageSpec Spec = ThreeEntries();
      Spec.Packages[C.Forged].BadCertificate = true;
      EXPECT_EQ(Update(BuildBiosGuardImage(Spec)), EFI_ACCESS_DENIED)
          << C.What << ", boot mode " << Mode;
      EXPECT_EQ(Service->LastVerdict(), spi::BiosGuardVerdict::BadCertificate)
          << C.What << ": the failing package ends the update, boot mode " << Mode;
      EXPECT_EQ(BlockValue(), C.BlockAfter) << C.What << ", boot mode " << Mode;
    }
  }
}

TEST_F(BiosGuardUpdateTest, APackageLargerThanTheExecutionAreaIsNotCopied) {
  BiosGuardImageSpec Spec;
  Spec.Kind = 'f';
  Spec.Entries = {{'1', "Big", 1}};
  // The data alone is as large as the whole area, so whatever else the package holds takes it over
  // the limit. Kind 'f' needs no configuration text to get this far.
  Spec.Packages = {{{{0}}, Bytes(spi::BiosGuardService::AreaSizeMiB << 20, 0)}};
  EXPECT_EQ(Update(BuildBiosGuardImage(Spec)), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(Service->PackagesRun(), 0u);
}

// The image is outside input: each case is a malformed image and the status
// the parser gives instead of reading past it.
struct BadImage {
  const char *What;
  Bytes Image;
  // The status of the header parser or, when the header passes, of the first package that can't be
  // found.
  EFI_STATUS Expected;
};

// Takes the image by value, so the caller's copy keeps its length. Cut must not exceed the image
// size, or the unsigned subtraction wraps around.
Bytes Truncated(Bytes Image, std::size_t Cut) {
  Image.resize(Image.size() - Cut);
  return Image;
}

// All cases but the last start from Good, two entries with one package each, and damage it in one
// respect, so the status can be put down to that defect.
std::vector<BadImage> BadImages() {
  BiosGuardImageSpec Good;
  Good.Entries = {{'1', "A", 1}, {'1', "B", 1}};
  Good.Packages = {WriteBlock(1), WriteBlock(2)};
  std::vector<BadImage> Cases;
  BiosGuardImageSpec PastImage = Good;
  PastImage.HeaderSize = 0x100000;
  Cases.push_back(
      {"a header size past the image", BuildBiosGuardImage(PastImage), EFI_INVALID_PARAMETER});
  BiosGuardImageSpec Lines = Good;
  // One line over the limit. The lines own zero packages, so the limit on packages can't be what
  // rejects the image.
  Lines.Entries.assign(51, {'1', "X", 0});
  Lines.Packages.assign(51, WriteBlock(3)); // every line's first package is there
  Cases.push_back({"more than 50 lines", BuildBiosGuardImage(Lines), EFI_INVALID_PARAMETER});
  BiosGuardImageSpec Packages = Good;
  // 60 + 41 = 101, one over the limit, while neither entry passes 100 by itself: the bound is on
  // the sum.
  Packages.Entries = {{'1', "A", 60}, {'1', "B", 41}};
  Cases.push_back({"more than 100 packages", BuildBiosGuardImage(Packages), EFI_INVALID_PARAMETER});
  BiosGuardImageSpec PastData = Good;
  // A claims packages 0 and 1, so B starts at index 2, but the image holds only two packages.
  PastData.Entries = {{'1', "A", 2}, {'1', "B", 1}};
  Cases.push_back({"an entry whose first package lies past the data", BuildBiosGuardImage(PastData),
                   EFI_NOT_FOUND});
  Cases.push_back(
      {"a truncated certificate", Truncated(BuildBiosGuardImage(Good), 100), EFI_NOT_FOUND});
  Bytes Signature = BuildBiosGuardImage(Good);
  Signature[9] = 'X';
  Cases.push_back({"no signature", Signature, EFI_INVALID_PARAMETER});
  Bytes NoLineEnd = BuildBiosGuardImage(Good);
  // Overwriting the '\r' instead of removing it keeps the image's length and offsets, so only the
  // line ends are lost. Testing Index + 1 keeps the look at the next byte inside the buffer.
  for (std::size_t Index = 0; Index + 1 < NoLineEnd.size(); Index++) {
    if (NoLineEnd[Index] == '\r' && NoLineEnd[Index + 1] == '\n') {
      NoLineEnd[Index] = ' ';
    }
  }
  Cases.push_back({"a header without a line end", NoLineEnd, EFI_INVALID_PARAMETER});
  BiosGuardImageSpec BadLine = Good;
  BadLine.Entries[0].Type = 'x';
  Cases.push_back(
      {"a line without a type digit", BuildBiosGuardImage(BadLine), EFI_INVALID_PARAMETER});
  Cases.push_back({"an image shorter than its signature", Bytes(12, 0), EFI_INVALID_PARAMETER});
  return Cases;
}

class BiosGuardImageTest : public ::testing::Test {
protected:
  // Firmware is declared below but is constructed before this body runs, so its handle and system
  // table are ready here. No flash is attached, as the parsing functions work on the image buffer
  // alone.
  BiosGuardImageTest() { InitializeModuleGlobals(Firmware.ImageHandle(), Firmware.SystemTable()); }
  FirmwareHost Firmware;
};

TEST_F(BiosGuardImageTest, MalformedHeadersAndPackagesGiveTheirErrorsAndAreNotReadPastTheImage) {
  for (const BadImage &Case : BadImages()) {
    BIOS_GUARD_UPDATE_TABLE Table;
    EFI_STATUS Status = ParseBiosGuardHeader(Case.Image.data(), Case.Image.size(), 0, &Table);
    if (Status == EFI_SUCCESS) {
      // The header is sound; the packages it names are not all there.
      for (UINTN Index = 0; Index < Table.PackageCount && !EFI_ERROR(Status); Index++) {
        BIOS_GUARD_PACKAGE Package;
        Status = FindBiosGuardPackage(Case.Image.data(), Case.Image.size(), Table.HeaderSize, Index,
                                      &Package);
      }
    }
    // Called whatever the status was, so the parser has to leave the table fit to be freed even
    // when it rejects the header.
    FreeBiosGuardTable(&Table);
    EXPECT_EQ(Status, Case.Expected) << Case.What;
  }
}

TEST_F(BiosGuardImageTest, TheConfigurationTextNeedsItsFixedTextsAndALineEndWithinItsLimits) {
  BiosGuardImageSpec Spec;
  Spec.Entries = {{'1', "A", 0}};
  UINT8 Pairs[BIOS_GUARD_CONFIG_MAX_BYTES];
  UINTN Size = 0;
  // Eight hex digits decode to four bytes, two pairs.
  Spec.ConfigurationHex = "0A0B0C0D";
  Bytes Image = BuildBiosGuardImage(Spec);
  ASSERT_EQ(ReadBiosGuardConfiguration(Image.data(), Image.size(), Pairs, &Size), EFI_SUCCESS);
  EXPECT_EQ(Bytes(Pairs, Pairs + Size), (Bytes{0x0A, 0x0B, 0x0C, 0x0D}));

  Spec.ConfigurationHex = std::string(1026, '0'); // no line end within 1025 characters
  Image = BuildBiosGuardImage(Spec);
  EXPECT_EQ(ReadBiosGuardConfiguration(Image.data(), Image.size(), Pairs, &Size), EFI_ABORTED);
  Spec.ConfigurationHex = "0A0B";
  // EFI_ABORTED stands for a text that was found but whose line end is out of reach, here because
  // of the stated header size. When the fixed texts are missing, as in the next case, the status
  // is EFI_INVALID_PARAMETER.
  Spec.HeaderSize = 58; // the length limit ends before the line end
  Image = BuildBiosGuardImage(Spec);
  EXPECT_EQ(ReadBiosGuardConfiguration(Image.data(), Image.size(), Pairs, &Size), EFI_ABORTED);
  Spec.ConfigurationHex.reset();
  Spec.HeaderSize.reset();
  Image = BuildBiosGuardImage(Spec);
  EXPECT_EQ(ReadBiosGuardConfiguration(Image.data(), Image.size(), Pairs, &Size),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadBiosGuardConfiguration(Image.data(), 40, Pairs, &Size), EFI_INVALID_PARAMETER);
}

} // namespace
} // namespace hostdxe::testing

// SPDX-License-Identifier: MIT
//
// Identification of the flash part from the chip model's JEDEC
// identification: every catalogue row, the size decoders, the BIOS Guard
// path and an unknown part.
#include <cstdio>
#include <ostream>
#include <string>

#include "bootselect/flash/SpiRegisters.h"
#include "tests/bootselect/flash/SpiFlashFixture.h"

namespace hostdxe::testing {
namespace {

// Attaches a model flash chip with a chosen JEDEC identification and checks what the
// identification code makes of it. Attaching runs the identification, which leaves its result in
// the globals mFlashPart, mFlashPartKey and mFlashInterface, and the tests read those. A table
// drives one parameterised test over the catalogue; the remaining tests cover the flash
// descriptor, an unknown part and BIOS Guard. SetBiosGuard must come before the attach where the
// attach itself is to see the setting, and after it where only a later direct call should.
constexpr UINT32 KiB = 1024, MiB = 1024 * 1024;

struct CatalogueCase {
  // The low byte is the manufacturer, and the low 16 bits are the catalogue key. In 0x1840EF the
  // manufacturer is 0xEF, the key 0x40EF and the capacity code 0x18.
  UINT32 JedecId;
  const char *Name;
  // The size expected when there is no flash descriptor. Often it is two to the power of the
  // capacity code, as 0x18 gives 16 MiB, but not in every row: 0x16377F is 8 MiB and 0x200201 is
  // 64 MiB.
  UINT32 Size;
  // The key alone doesn't settle this: 0x182020 and 0x172020 share the key 0x2020 but expect 256
  // KiB and 64 KiB.
  UINT32 EraseBlock;
  // Either 0x100 or 1. It too can differ under one key: 0x4325BF expects 0x100 and 0x4125BF
  // expects 1.
  UINT32 ProgramSize;
};

// The case by name, where a test run lists it.
void PrintTo(const CatalogueCase &Case, std::ostream *Out) {
  char Id[16];
  std::snprintf(Id, sizeof Id, "%06X", static_cast<unsigned>(Case.JedecId));
  *Out << Case.Name << " " << Id;
}

// One row per catalogue key (the capacity code picks the size where the
// row's decoder uses it), with the edge cases of the size rules.
const CatalogueCase Catalogue[] = {
    {0x1725BF, "SST 25VF Series", 16 * MiB, 4 * KiB, 0x100},
    {0x4325BF, "SST 25VF Series", 8 * MiB, 4 * KiB, 0x100},
    {0x4125BF, "SST 25VF Series", 2 * MiB, 4 * KiB, 1},
    {0x16218C, "ESMT 25L B Series", 4 * MiB, 4 * KiB, 1},
    {0x15208C, "ESMT 25L T Series", 2 * MiB, 4 * KiB, 1},
    {0x190201, "Spansion 25FL Series", 16 * MiB, 64 * KiB, 0x100},
    {0x200201, "Cypress 25FS-S Series", 64 * MiB, 256 * KiB, 0x100},
    {0x182001, "Spansion 25FL(P) Series", 16 * MiB, 64 * KiB, 0x100},
    {0x16201C, "EON 25P Series", 4 * MiB, 64 * KiB, 0x100},
    {0x182020, "STM/Micron/Numonyx 25P Series", 16 * MiB, 256 * KiB, 0x100},
    {0x172020, "STM/Micron/Numonyx 25P Series", 8 * MiB, 64 * KiB, 0x100},
    {0x1820C2, "MXIC 25L/U Series", 16 * MiB, 4 * KiB, 0x100},
    {0x1824C2, "MXIC 25L/U Series", 16 * MiB, 4 * KiB, 0x100},
    {0x1825C2, "MXIC 25L/U Series", 16 * MiB, 4 * KiB, 0x100},
    {0x185EC2, "MXIC 25L/U Series", 16 * MiB, 4 * KiB, 0x100},
    {0x4326BF, "SST 26VF Series", 8 * MiB, 4 * KiB, 0x100},
    {0x1828A1, "Fudan FM25W Series", 16 * MiB, 4 * KiB, 0x100},
    {0x1828C2, "MXIC 25R Series", 16 * MiB, 4 * KiB, 0x100},
    {0x18301C, "EON 25F/Q/S/QH/SX Series", 16 * MiB, 4 * KiB, 0x100},
    {0x18311C, "EON 25F/Q/S/QH/SX Series", 16 * MiB, 4 * KiB, 0x100},
    {0x18381C, "EON 25F/Q/S/QH/SX Series", 16 * MiB, 4 * KiB, 0x100},
    {0x18701C, "EON 25F/Q/S/QH/SX Series", 16 * MiB, 4 * KiB, 0x100},
    {0x18781C, "EON 25F/Q/S/QH/SX Series", 16 * MiB, 4 * KiB, 0x100},
    {0x173037, "AMIC 25L/LQ Series", 8 * MiB, 4 * KiB, 0x100},
    {0x184037, "AMIC 25L/LQ Series", 16 * MiB, 4 * KiB, 0x100},
    {0x1830EF, "Winbond 25X/Q Series", 16 * MiB, 4 * KiB, 0x100},
    {0x1840EF, "Winbond 25X/Q Series", 16 * MiB, 4 * KiB, 0x100},
    {0x1950EF, "Winbond 25X/Q Series", 32 * MiB, 4 * KiB, 0x100},
    {0x1860EF, "Winbond 25X/Q Series", 16 * MiB, 4 * KiB, 0x100},
    {0x1870EF, "Winbond 25X/Q Series", 16 * MiB, 4 * KiB, 0x100},
    {0x1871EF, "Winbond 25X/Q Series", 16 * MiB, 4 * KiB, 0x100},
    {0x1880EF, "Winbond 25X/Q Series", 16 * MiB, 4 * KiB, 0x100},
    {0x1832F8, "FIDELIX 25Q Series", 16 * MiB, 4 * KiB, 0x100},
    {0x16377F, "AMIC 25L Series", 8 * MiB, 4 * KiB, 0x100},
    {0x183820, "XMC 25QU Series", 16 * MiB, 4 * KiB, 0x100},
    {0x184120, "XMC 25QU Series", 16 * MiB, 4 * KiB, 0x100},
    {0x185020, "XMC 25QU Series", 16 * MiB, 4 * KiB, 0x100},
    {0x184001, "Spansion 25FL(K) Series", 16 * MiB, 4 * KiB, 0x100},
    {0x18400B, "XTX 25F Series", 16 * MiB, 4 * KiB, 0x100},
    {0x184020, "XMC 25QH Series", 16 * MiB, 4 * KiB, 0x100},
    {0x186020, "XMC 25QH Series", 16 * MiB, 4 * KiB, 0x100},
    {0x18408C, "ESMT 25L QA/PA Series", 16 * MiB, 4 * KiB, 0x100},
    {0x18418C, "ESMT 25L QA/PA Series", 16 * MiB, 4 * KiB, 0x100},
    {0x1840A1, "Fudan FM25Q Series", 16 * MiB, 4 * KiB, 0x100},
    {0x1840C8, "GigaDevice 25Q Series", 16 * MiB, 4 * KiB, 0x100},
    {0x1860C8, "GigaDevice 25Q Series", 16 * MiB, 4 * KiB, 0x100},
    {0x184320, "XMC 25RH Series", 16 * MiB, 4 * KiB, 0x100},
    {0x184420, "XMC 25RU Series", 16 * MiB, 4 * KiB, 0x100},
    {0x1843F8, "FIDELIX 25M Series", 16 * MiB, 4 * KiB, 0x100},
    {0x1847C8, "GigaDevice 25B Series", 16 * MiB, 4 * KiB, 0x100},
    {0x186001, "Spansion 25FL(L) Series", 16 * MiB, 4 * KiB, 0x100},
    {0x18600B, "XTX 25Q Series", 16 * MiB, 4 * KiB, 0x100},
    {0x18609D, "ISSI 25LP Series", 16 * MiB, 4 * KiB, 0x100},
    {0x1865C8, "GigaDevice 55WR Series", 16 * MiB, 4 * KiB, 0x100},
    {0x1867C8, "GigaDevice 25LB Series", 16 * MiB, 4 * KiB, 0x100},
    {0x187020, "STM/Micron/Numonyx 25PF/PX Series", 16 * MiB, 4 * KiB, 0x100},
    {0x187120, "STM/Micron/Numonyx 25PF/PX Series", 16 * MiB, 4 * KiB, 0x100},
    {0x18709D, "ISSI 25WP Series", 16 * MiB, 4 * KiB, 0x100},
    {0x1875C2, "MXIC 77L/77U Series", 16 * MiB, 4 * KiB, 0x100},
    {0x148020, "STM/Numonyx 25PE Series", 1 * MiB, 256, 0x100},
    {0x168989, "Intel/Numonyx 25F160/320", 4 * MiB, 64 * KiB, 0x100},
    {0x188989, "Intel/Numonyx 25F160/320", 16 * MiB, 64 * KiB, 0x100},
    {0x188AEF, "Winbond 77Q Series", 16 * MiB, 4 * KiB, 0x100},
    {0x139D7F, "PMC 25LV/LQ Series", 1 * MiB, 4 * KiB, 0x100},
    {0x18BA20, "Micron/Numonyx 25Q Series", 16 * MiB, 4 * KiB, 0x100},
    {0x18BB20, "Micron/Numonyx 25Q Series", 16 * MiB, 4 * KiB, 0x100},
    {0x17321F, "ADESTO AT25SF641", 8 * MiB, 4 * KiB, 0x100},
    {0x18421F, "ADESTO AT25SL128A", 16 * MiB, 4 * KiB, 0x100},
    {0x17431F, "ADESTO AT25SL641", 8 * MiB, 4 * KiB, 0x100},
    {0x00441F, "ATMEL 26DF041/25DF041", 512 * KiB, 4 * KiB, 0x100},
    {0x00451F, "ATMEL 26DF081/25DF081", 1 * MiB, 4 * KiB, 0x100},
    {0x00461F, "ATMEL 26DF161/25DQ161", 2 * MiB, 4 * KiB, 0x100},
    {0x00861F, "ATMEL 26DF161/25DQ161", 2 * MiB, 4 * KiB, 0x100},
    {0x00471F, "ATMEL 26DF321/25DF321", 4 * MiB, 4 * KiB, 0x100},
    {0x00481F, "ATMEL 26DF641/25DF641", 8 * MiB, 4 * KiB, 0x100},
    {0x0044BF, "SST 25LF040", 512 * KiB, 4 * KiB, 1},
    {0x0080BF, "SST 25LF080", 1 * MiB, 4 * KiB, 1},
};

class FlashIdentifyTest : public SpiFlashTest,
                          public ::testing::WithParamInterface<CatalogueCase> {};

// A blank chip has no flash descriptor, so the size comes from the catalogue
// alone.
TEST_P(FlashIdentifyTest, EveryCatalogueRowIsIdentifiedFromItsJedecIdentification) {
  const CatalogueCase &Case = GetParam();
  spi::SpiFlashDescription Description;
  Description.Chip.JedecId = Case.JedecId;
  // The model's own size stays at 1 MiB whatever the row says, so a row expecting 16 MiB passes
  // only if the size was worked out from the identification.
  Description.Chip.Size = 1 * MiB;
  // All 0xFF is the erased state, so no descriptor signature can be found. The length matches the
  // chip size set above.
  Description.Contents = std::vector<std::uint8_t>(1 * MiB, 0xFF);
  Attach(Description);
  // An assertion that ends the test, because without an identified part the checks below would
  // only add misleading failures.
  ASSERT_NE(mFlashInterface, nullptr);
  // The name is built from its stated length, so the test doesn't depend on a terminating zero.
  EXPECT_EQ(std::string(mFlashPart.Name, mFlashPart.NameLength), Case.Name);
  EXPECT_EQ(mFlashPart.JedecId, Case.JedecId);
  // The cast keeps the low 16 bits, so 0x1840EF becomes 0x40EF.
  EXPECT_EQ(mFlashPartKey, static_cast<UINT16>(Case.JedecId));
  EXPECT_EQ(mFlashPart.Descriptor.EraseBlockSize, Case.EraseBlock);
  EXPECT_EQ(mFlashPart.Descriptor.ProgramSize, Case.ProgramSize);
  EXPECT_EQ(mFlashPart.FlashSize, Case.Size);
  // These two SST 25LF parts are recognised by their key and expect read opcode 0x90; the other
  // rows expect 0x9F, the usual JEDEC read-identification command. The whole key has to be
  // compared, since 0x441F is an Atmel part that answers to 0x9F.
  const bool OldestFamily = (Case.JedecId & 0xFFFF) == 0x44BF || (Case.JedecId & 0xFFFF) == 0x80BF;
  EXPECT_EQ(mFlashPart.Commands.ReadIdOpcode, OldestFamily ? 0x90 : 0x9F);
}

// A row added to the table becomes a test without further code. Instances are numbered by their
// position, so a row put in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Catalogue, FlashIdentifyTest, ::testing::ValuesIn(Catalogue));

// A separate class because GoogleTest doesn't allow TEST_F and TEST_P in the same suite, and these
// tests take no parameter.
class FlashPartTest : public SpiFlashTest {};

TEST_F(FlashPartTest, WithADescriptorTheSizeIsTheSumOfItsComponents) {
  AttachChip(0x1940EF, 16 * MiB); // decoder A says 32 MiB; the descriptor 16
  // Capacity code 0x19 alone would give 32 MiB, so 16 MiB shows that the descriptor wins over the
  // decoder. The name still comes from the identification.
  EXPECT_EQ(mFlashPart.FlashSize, 16 * MiB);
  EXPECT_EQ(std::string(mFlashPart.Name, mFlashPart.NameLength), "Winbond 25X/Q Series");
}

TEST_F(FlashPartTest, AnUnknownIdentificationMakesEveryIdentifierAnswerFalse) {
  // The key 0x1234 is in no catalogue row.
  AttachChip(0x181234);
  EXPECT_EQ(mFlashInterface, nullptr);
  // The four identifiers are also called one by one, so a wrong match is pinned to the identifier
  // that made it. The pointer starts as null on each pass and has to stay null.
  for (FLASH_PROVIDER Identify :
       {IdentifySst25VfPart, IdentifyJedecPart, IdentifyAtmelPart, IdentifySst25LfPart}) {
    VOID *Interface = nullptr;
    EXPECT_FALSE(Identify(FLASH_BASE_ADDRESS, &Interface));
    EXPECT_EQ(Interface, nullptr);
  }
  // Switched on only now, after the attach has failed to find a part, so the call below takes the
  // BIOS Guard path with nothing identified.
  SetBiosGuard(true, true);
  VOID *Interface = nullptr;
  EXPECT_TRUE(IdentifyFlashPart(FLASH_BASE_ADDRESS, &Interface))
      << "the BIOS Guard path hands its table out even without a part";
  EXPECT_EQ(Interface, &gBiosGuardFlashOperations);
}

TEST_F(FlashPartTest, BiosGuardAvailableButNotEnabledLeavesTheOutParameterUntouched) {
  SetBiosGuard(true, false);
  AttachChip(0x1840EF);
  // A marker that is compared and not dereferenced. Starting from null instead would not reveal an
  // identifier that fails but still stores null.
  VOID *Untouched = reinterpret_cast<VOID *>(0x1234);
  VOID *Interface = Untouched;
  EXPECT_FALSE(IdentifyFlashPart(FLASH_BASE_ADDRESS, &Interface));
  EXPECT_EQ(Interface, Untouched);
  // During the attach the BIOS Guard path declined, and the part's own descriptor was installed in
  // its place.
  EXPECT_EQ(mFlashInterface, &mFlashPart.Descriptor) << "a family identifier answered instead";
}

TEST_F(FlashPartTest, WithBiosGuardEnabledThePartIsIdentifiedOnceAndTheServiceTableHandedOut) {
  SetBiosGuard(true, true);
  AttachChip(0x1840EF);
  // The part's details are still filled in, as the name below shows, but the interface handed out
  // is the BIOS Guard table and not the part's own descriptor.
  EXPECT_EQ(mFlashInterface, &gBiosGuardFlashOperations);
  EXPECT_EQ(std::string(mFlashPart.Name, mFlashPart.NameLength), "Winbond 25X/Q Series");
  // Taken after the attach has done its reads. An unchanged count after the second call means that
  // the controller ran no further cycle and the earlier result was reused.
  const unsigned Cycles = Flash->Controller().Cycles();
  VOID *Interface = nullptr;
  EXPECT_TRUE(IdentifyFlashPart(FLASH_BASE_ADDRESS, &Interface));
  EXPECT_EQ(Flash->Controller().Cycles(), Cycles) << "the chip is not read again";
  // The buffer and length are valid and agree with each other, so the refusal comes from the
  // table's Program function and not from a bad argument.
  UINT32 Length = 16;
  UINT8 Data[16] = {};
  EXPECT_FALSE(gBiosGuardFlashOperations.Program(0, Data, &Length, FLASH_NO_TRANSLATE))
      << "writes only go through BIOS Guard packages";
}

} // namespace
} // namespace hostdxe::testing

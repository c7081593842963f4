// SPDX-License-Identifier: MIT
//
// The catalogue of flash parts this driver knows, family by family. Unless
// a row says otherwise, a part erases 4 KiB blocks, takes its size from
// decoder A and leaves its family's template as it is.
#include "bootselect/flash/FlashCatalogue.h"

// The cast comes before the shift, so the arithmetic is done in 32 bits: KIB(4) is 0x1000 and
// MIB(128) is 0x8000000. MIB(4096) would wrap to 0.
#define KIB(Count) ((UINT32)(Count) << 10)
#define MIB(Count) ((UINT32)(Count) << 20)

// Fills two neighbouring fields, Name and NameLength. Text must be a string literal, because
// sizeof on a pointer would give the pointer's size. "SST 25VF Series" takes 16 bytes with its
// terminator, so the length stored is 15.
#define NAME(Text) Text, (UINT8)(sizeof(Text) - 1)
// A row with the defaults: 4 KiB blocks, decoder A, no changes.
#define PART(Key, Text)                                                                            \
  { Key, NAME(Text), KIB(4), 0, FlashSizeDecoderA, 0, 0 }

// The values are positional and follow FLASH_COMMAND_TEMPLATE: opcode and type pairs up to the
// status enable (0x50, type 1), then the write enable opcode, the family flag, the program size
// and the erase block size. A program size of 1 means byte-wise programming.
static const FLASH_COMMAND_TEMPLATE gSst25LfDefault = {0x02, 0x03, 0x03, 0x02, 0x20, 0x03,  0xD8,
                                                       0x03, 0x05, 0x00, 0x90, 0x02, 0x01,  0x01,
                                                       0x50, 0x01, 0x06, 0x00, 1,    KIB(4)};
static const FLASH_COMMAND_TEMPLATE gAtmelDefault = {0x02, 0x03, 0x3B, 0x02, 0x20,  0x03,  0xD8,
                                                     0x03, 0x05, 0x00, 0x9F, 0x00,  0x01,  0x01,
                                                     0x39, 0x00, 0x06, 0x00, 0x100, KIB(4)};
static const FLASH_COMMAND_TEMPLATE gSst25VfDefault = {0x02, 0x03, 0x3B, 0x02, 0x20, 0x03,  0xD8,
                                                       0x03, 0x05, 0x00, 0x9F, 0x02, 0x01,  0x01,
                                                       0x50, 0x00, 0x06, 0x01, 1,    KIB(4)};
// StatusEnableOpcode is 0, so this family has no command before a status write. The 64 KiB erase
// size lasts until the first hit, since ApplyPartChanges overwrites it from the row; a PART row
// brings it down to 4 KiB, which goes with erase opcode 0x20.
static const FLASH_COMMAND_TEMPLATE gJedecDefault = {0x02, 0x03, 0x3B, 0x02, 0x20,  0x03,   0xD8,
                                                     0x03, 0x05, 0x00, 0x9F, 0x00,  0x01,   0x01,
                                                     0x00, 0x00, 0x06, 0x00, 0x100, KIB(64)};

// The templates in use; parts change them.
static FLASH_COMMAND_TEMPLATE gSst25LfTemplate;
static FLASH_COMMAND_TEMPLATE gAtmelTemplate;
static FLASH_COMMAND_TEMPLATE gSst25VfTemplate;
static FLASH_COMMAND_TEMPLATE gJedecTemplate;

// Must run before the first identification: the working templates start as zeros, and a hit would
// copy those zeros into the part record. It also undoes the changes an earlier part left behind,
// which nothing else here takes back.
VOID ResetFlashCatalogue(VOID) {
  gSst25LfTemplate = gSst25LfDefault;
  gAtmelTemplate = gAtmelDefault;
  gSst25VfTemplate = gSst25VfDefault;
  gJedecTemplate = gJedecDefault;
}

// A key holds the memory type in its high byte and the manufacturer in its low byte: 0x25BF is
// manufacturer 0xBF, type 0x25. The 25VF row starts from byte-wise programming and moves to 256
// bytes from 8 MiB up.
static const FLASH_PART_ROW gSst25VfParts[] = {
    {0x25BF, NAME("SST 25VF Series"), KIB(4), 0, FlashSizeDecoderC, 0,
     FLASH_PART_PROGRAM_256_FROM_8MIB},
    {0x218C, NAME("ESMT 25L B Series"), KIB(4), 0, FlashSizeDecoderA, 0,
     FLASH_PART_STATUS_ENABLE_NONE},
    PART(0x208C, "ESMT 25L T Series"),
};

// FindPart takes the first row whose key matches, so a second row with the same key would not be
// reached. A row whose erase size does not suit the template's opcode 0x20 must name its own
// opcode, as the 64 KiB rows do with 0xD8 and the 256-byte row with 0xDB.
static const FLASH_PART_ROW gJedecParts[] = {
    {0x0201, NAME("Spansion 25FL Series"), KIB(64), 0xD8, FlashSizeDecoderB, 0,
     FLASH_PART_SPANSION_BY_SIZE},
    {0x2001, NAME("Spansion 25FL(P) Series"), KIB(64), 0xD8, FlashSizeDecoderA, 0, 0},
    {0x201C, NAME("EON 25P Series"), KIB(64), 0xD8, FlashSizeDecoderA, 0, 0},
    {0x2020, NAME("STM/Micron/Numonyx 25P Series"), KIB(64), 0xD8, FlashSizeDecoderA, 0,
     FLASH_PART_256K_BLOCK_AT_16MIB},
    PART(0x20C2, "MXIC 25L/U Series"),
    PART(0x24C2, "MXIC 25L/U Series"),
    PART(0x25C2, "MXIC 25L/U Series"),
    PART(0x5EC2, "MXIC 25L/U Series"),
    {0x26BF, NAME("SST 26VF Series"), KIB(4), 0, FlashSizeDecoderC, 0, FLASH_PART_GLOBAL_UNLOCK},
    PART(0x28A1, "Fudan FM25W Series"),
    PART(0x28C2, "MXIC 25R Series"),
    PART(0x301C, "EON 25F/Q/S/QH/SX Series"),
    PART(0x311C, "EON 25F/Q/S/QH/SX Series"),
    PART(0x381C, "EON 25F/Q/S/QH/SX Series"),
    PART(0x701C, "EON 25F/Q/S/QH/SX Series"),
    PART(0x781C, "EON 25F/Q/S/QH/SX Series"),
    PART(0x3037, "AMIC 25L/LQ Series"),
    PART(0x4037, "AMIC 25L/LQ Series"),
    PART(0x30EF, "Winbond 25X/Q Series"),
    PART(0x40EF, "Winbond 25X/Q Series"),
    PART(0x50EF, "Winbond 25X/Q Series"),
    PART(0x60EF, "Winbond 25X/Q Series"),
    PART(0x70EF, "Winbond 25X/Q Series"),
    PART(0x71EF, "Winbond 25X/Q Series"),
    PART(0x80EF, "Winbond 25X/Q Series"),
    PART(0x32F8, "FIDELIX 25Q Series"),
    {0x377F, NAME("AMIC 25L Series"), KIB(4), 0, FlashSizeDecoderB, 0, 0},
    PART(0x3820, "XMC 25QU Series"),
    PART(0x4120, "XMC 25QU Series"),
    PART(0x5020, "XMC 25QU Series"),
    PART(0x4001, "Spansion 25FL(K) Series"),
    PART(0x400B, "XTX 25F Series"),
    PART(0x4020, "XMC 25QH Series"),
    PART(0x6020, "XMC 25QH Series"),
    PART(0x408C, "ESMT 25L QA/PA Series"),
    PART(0x418C, "ESMT 25L QA/PA Series"),
    PART(0x40A1, "Fudan FM25Q Series"),
    PART(0x40C8, "GigaDevice 25Q Series"),
    PART(0x60C8, "GigaDevice 25Q Series"),
    PART(0x4320, "XMC 25RH Series"),
    PART(0x4420, "XMC 25RU Series"),
    PART(0x43F8, "FIDELIX 25M Series"),
    PART(0x47C8, "GigaDevice 25B Series"),
    PART(0x6001, "Spansion 25FL(L) Series"),
    PART(0x600B, "XTX 25Q Series"),
    PART(0x609D, "ISSI 25LP Series"),
    PART(0x65C8, "GigaDevice 55WR Series"),
    PART(0x67C8, "GigaDevice 25LB Series"),
    PART(0x7020, "STM/Micron/Numonyx 25PF/PX Series"),
    PART(0x7120, "STM/Micron/Numonyx 25PF/PX Series"),
    PART(0x709D, "ISSI 25WP Series"),
    PART(0x75C2, "MXIC 77L/77U Series"),
    {0x8020, NAME("STM/Numonyx 25PE Series"), 256, 0xDB, FlashSizeDecoderA, 0, 0},
    {0x8989, NAME("Intel/Numonyx 25F160/320"), KIB(64), 0xD8, FlashSizeIntel8989, 0, 0},
    PART(0x8AEF, "Winbond 77Q Series"),
    {0x9D7F, NAME("PMC 25LV/LQ Series"), KIB(4), 0xD7, FlashSizeDecoderB, 0, 0},
    PART(0xBA20, "Micron/Numonyx 25Q Series"),
    PART(0xBB20, "Micron/Numonyx 25Q Series"),
};

// These sizes are fixed per key, so the capacity code plays no part in them. The first three rows
// clear the template's status enable opcode 0x39, and the 512 KiB part turns block erase off.
static const FLASH_PART_ROW gAtmelParts[] = {
    {0x321F, NAME("ADESTO AT25SF641"), KIB(4), 0, FlashSizeFixed, MIB(8),
     FLASH_PART_STATUS_ENABLE_NONE},
    {0x421F, NAME("ADESTO AT25SL128A"), KIB(4), 0, FlashSizeFixed, MIB(16),
     FLASH_PART_STATUS_ENABLE_NONE},
    {0x431F, NAME("ADESTO AT25SL641"), KIB(4), 0, FlashSizeFixed, MIB(8),
     FLASH_PART_STATUS_ENABLE_NONE},
    {0x441F, NAME("ATMEL 26DF041/25DF041"), KIB(4), 0, FlashSizeFixed, KIB(512),
     FLASH_PART_NO_BLOCK_ERASE},
    {0x451F, NAME("ATMEL 26DF081/25DF081"), KIB(4), 0, FlashSizeFixed, MIB(1), 0},
    {0x461F, NAME("ATMEL 26DF161/25DQ161"), KIB(4), 0, FlashSizeFixed, MIB(2), 0},
    {0x861F, NAME("ATMEL 26DF161/25DQ161"), KIB(4), 0, FlashSizeFixed, MIB(2), 0},
    {0x471F, NAME("ATMEL 26DF321/25DF321"), KIB(4), 0, FlashSizeFixed, MIB(4), 0},
    {0x481F, NAME("ATMEL 26DF641/25DF641"), KIB(4), 0, FlashSizeFixed, MIB(8), 0},
};

static const FLASH_PART_ROW gSst25LfParts[] = {
    {0x44BF, NAME("SST 25LF040"), KIB(4), 0, FlashSizeFixed, KIB(512), 0},
    {0x80BF, NAME("SST 25LF080"), KIB(4), 0, FlashSizeFixed, MIB(1), 0},
};

// The family points at the working template, not at the default, which is why a part's changes
// persist. These constants are visible to other sources because the header declares them extern
// first; a const at namespace scope is otherwise local to its file in C++.
const FLASH_FAMILY gSst25VfFamily = {&gSst25VfTemplate, gSst25VfParts, ARRAY_COUNT(gSst25VfParts),
                                     TRUE};
const FLASH_FAMILY gJedecFamily = {&gJedecTemplate, gJedecParts, ARRAY_COUNT(gJedecParts), TRUE};
const FLASH_FAMILY gAtmelFamily = {&gAtmelTemplate, gAtmelParts, ARRAY_COUNT(gAtmelParts), TRUE};
// With FALSE here, IdentifyFamilyPart fills the record but skips SetUpSpiController.
const FLASH_FAMILY gSst25LfFamily = {&gSst25LfTemplate, gSst25LfParts, ARRAY_COUNT(gSst25LfParts),
                                     FALSE};

// One capacity code and the flash size it stands for. Codes are unique within a table, while
// several codes may share a size.
struct CAPACITY_SIZE {
  UINT8 Code;
  UINT32 Size;
};

// From 0x10 to 0x17 the size is 64 KiB doubled once per step, so 0x17 gives 8 MiB. 0x18 has no
// entry and gets 16 MiB from Lookup's default, which fits the sequence. 0x20 and 0x21 break it and
// stand for 64 and 128 MiB.
static const CAPACITY_SIZE gDecoderA[] = {
    {0x10, KIB(64)},  {0x11, KIB(128)}, {0x12, KIB(256)}, {0x13, KIB(512)}, {0x14, MIB(1)},
    {0x15, MIB(2)},   {0x16, MIB(4)},   {0x36, MIB(4)},   {0x17, MIB(8)},   {0x37, MIB(8)},
    {0x19, MIB(32)},  {0x39, MIB(32)},  {0x1A, MIB(64)},  {0x20, MIB(64)},  {0x3A, MIB(64)},
    {0x1B, MIB(128)}, {0x21, MIB(128)}};
// Codes 0x12 to 0x16 mean twice what they mean under decoder A: 0x14 is 2 MiB here and 1 MiB
// there. A row with the wrong rule would therefore report half or double the real size.
static const CAPACITY_SIZE gDecoderB[] = {{0x12, KIB(512)}, {0x13, MIB(1)}, {0x14, MIB(2)},
                                          {0x15, MIB(4)},   {0x46, MIB(4)}, {0x16, MIB(8)},
                                          {0x20, MIB(64)}};
// The codes follow no numeric progression, 0x43 being 8 MiB and 0x8C only 256 KiB, so they have to
// be listed one by one.
static const CAPACITY_SIZE gDecoderC[] = {{0x01, MIB(2)},   {0x41, MIB(2)},   {0x02, MIB(4)},
                                          {0x4A, MIB(4)},   {0x43, MIB(8)},   {0x4B, MIB(8)},
                                          {0x8C, KIB(256)}, {0x8D, KIB(512)}, {0x8E, MIB(1)}};
// Each size has two codes that lie 4 apart, such as 0x11 and 0x15 for 2 MiB.
static const CAPACITY_SIZE gIntel8989[] = {{0x11, MIB(2)}, {0x15, MIB(2)}, {0x12, MIB(4)},
                                           {0x16, MIB(4)}, {0x13, MIB(8)}, {0x17, MIB(8)}};

// A linear search, so the order of a table's entries does not matter.
static UINT32 Lookup(IN const CAPACITY_SIZE *Table, IN UINTN Count, IN UINT8 Code) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Table[Index].Code == Code) {
      return Table[Index].Size;
    }
  }
  // A code without an entry is not reported as an error. The caller gets 16 MiB and cannot tell an
  // unknown code from a real 16 MiB part.
  return MIB(16); // every decoder's default
}

// FlashSizeFixed must be handled by the caller, as ApplyPartChanges does with the row's FixedSize;
// passed in here, it would be decoded by decoder A.
UINT32 DecodeFlashSize(IN UINT8 SizeRule, IN UINT8 CapacityCode) {
  switch (SizeRule) {
  case FlashSizeDecoderB:
    return Lookup(gDecoderB, ARRAY_COUNT(gDecoderB), CapacityCode);
  case FlashSizeDecoderC:
    return Lookup(gDecoderC, ARRAY_COUNT(gDecoderC), CapacityCode);
  case FlashSizeIntel8989:
    return Lookup(gIntel8989, ARRAY_COUNT(gIntel8989), CapacityCode);
  // Takes FlashSizeDecoderA and every rule value not named above.
  default:
    return Lookup(gDecoderA, ARRAY_COUNT(gDecoderA), CapacityCode);
  }
}

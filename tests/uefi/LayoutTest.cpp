// SPDX-License-Identifier: MIT
//
// The GUID constants against the registry text they are published as, and
// the few encodings whose value a static_assert cannot show by name.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "tests/uefi/GuidText.h"
#include "uefi/DevicePath.h"
#include "uefi/Event.h"
#include "uefi/ImageSecurity.h"
#include "uefi/PeImage.h"
#include "uefi/Protocol/Bds.h"
#include "uefi/Protocol/BlockIo.h"
#include "uefi/Protocol/ComponentName.h"
#include "uefi/Protocol/DeferredImageLoad.h"
#include "uefi/Protocol/DiskInfo.h"
#include "uefi/Protocol/DiskIo.h"
#include "uefi/Protocol/DriverBinding.h"
#include "uefi/Protocol/Hii.h"
#include "uefi/Protocol/LoadFile.h"
#include "uefi/Protocol/LoadedImage.h"
#include "uefi/Protocol/Pcd.h"
#include "uefi/Protocol/PciIo.h"
#include "uefi/Protocol/PciRootBridgeIo.h"
#include "uefi/Protocol/Security.h"
#include "uefi/Protocol/SimpleFileSystem.h"
#include "uefi/Protocol/SimpleTextIo.h"
#include "uefi/Protocol/StatusCode.h"
#include "uefi/RuntimeServices.h"
#include "uefi/SystemTable.h"

namespace {

using hostdxe::test::ParseGuidText;

// One row of the table: Name serves only the failure messages, while Value and Text are the two
// forms that have to agree.
struct GuidCase {
  const char *Name;
  EFI_GUID Value;
  const char *Text;
};

// The # operator takes the argument as it is spelled, without expanding it, so a failure prints
// the constant's identifier even where that identifier is itself a macro. The second use of Name
// supplies the value.
#define GUID_CASE(Name, Text)                                                                      \
  GuidCase {                                                                                       \
#Name, Name, Text                                                                              \
  }

// Registry text as the interfaces and the platform publish it.
const GuidCase GuidCases[] = {
    GUID_CASE(EFI_GLOBAL_VARIABLE, "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"),
    GUID_CASE(EFI_HOB_LIST_GUID, "7739F24C-93D7-11D4-9A3A-0090273FC14D"),
    GUID_CASE(EFI_DXE_SERVICES_TABLE_GUID, "05AD34BA-6F02-4214-952E-4DA0398E2BB9"),
    GUID_CASE(EFI_EVENT_GROUP_READY_TO_BOOT, "7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B"),
    GUID_CASE(EFI_END_OF_DXE_EVENT_GROUP_GUID, "02CE967A-DD7E-4FFC-9EE7-810CF0470880"),
    // Device path vendor nodes.
    GUID_CASE(EFI_PC_ANSI_GUID, "E0C14753-F9BE-11D2-9A0C-0090273FC14D"),
    GUID_CASE(EFI_VT_100_GUID, "DFA66065-B419-11D3-9A2D-0090273FC14D"),
    GUID_CASE(EFI_VT_100_PLUS_GUID, "7BAEC70B-57E0-4C76-8E87-2F9E28088343"),
    GUID_CASE(EFI_VT_UTF8_GUID, "AD15A0D6-8BEC-4ACF-A073-D01DE77E2D88"),
    GUID_CASE(DEVICE_PATH_MESSAGING_UART_FLOW_CONTROL, "37499A9D-542F-4C89-A026-35DA142094E4"),
    GUID_CASE(EFI_SAS_DEVICE_PATH_GUID, "D487DDB4-008B-11D9-AFDC-001083FFCA4D"),
    GUID_CASE(EFI_DEBUGPORT_PROTOCOL_GUID, "EBA4E8D2-3858-41EC-A281-2647BA9660D0"),
    GUID_CASE(EFI_VIRTUAL_DISK_GUID, "77AB535A-45FC-624B-5560-F7B281D1F96E"),
    GUID_CASE(EFI_VIRTUAL_CD_GUID, "3D5ABD30-4175-87CE-6D64-D2ADE523C4BB"),
    GUID_CASE(EFI_PERSISTENT_VIRTUAL_DISK_GUID, "5CEA02C9-4D07-69D3-269F-4496FBE096F9"),
    GUID_CASE(EFI_PERSISTENT_VIRTUAL_CD_GUID, "08018188-42CD-BB48-100F-5387D53DED3D"),
    // Secure Boot.
    GUID_CASE(EFI_IMAGE_SECURITY_DATABASE_GUID, "D719B2CB-3D3A-4596-A3BC-DAD00E67656F"),
    GUID_CASE(EFI_CERT_SHA1_GUID, "826CA512-CF10-4AC9-B187-BE01496631BD"),
    GUID_CASE(EFI_CERT_SHA256_GUID, "C1C41626-504C-4092-ACA9-41F936934328"),
    GUID_CASE(EFI_CERT_SHA384_GUID, "FF3E5307-9FD0-48C9-85F1-8AD56C701E01"),
    GUID_CASE(EFI_CERT_SHA512_GUID, "093E0FAE-A6C4-4F50-9F1B-D41E2B89C19A"),
    GUID_CASE(EFI_CERT_X509_GUID, "A5C059A1-94E4-4AA7-87B5-AB155C2BF072"),
    GUID_CASE(EFI_CERT_X509_SHA256_GUID, "3BD2A492-96C0-4079-B420-FCF98EF103ED"),
    GUID_CASE(EFI_CERT_X509_SHA384_GUID, "7076876E-80C2-4EE6-AAD2-28B349A6865B"),
    GUID_CASE(EFI_CERT_X509_SHA512_GUID, "446DBF63-2502-4CDA-BCFA-2465D2B0FE9D"),
    GUID_CASE(EFI_CERT_TYPE_PKCS7_GUID, "4AAFD29D-68DF-49EE-8AA9-347D375665A7"),
    GUID_CASE(EFI_HASH_ALGORITHM_SHA1_GUID, "2AE9D80F-3FB2-4095-B7B1-E93157B946B6"),
    GUID_CASE(EFI_HASH_ALGORITHM_SHA256_GUID, "51AA59DE-FDF2-4EA3-BC63-875FB7842EE9"),
    GUID_CASE(EFI_HASH_ALGORITHM_SHA384_GUID, "EFA96432-DE33-4DD2-AEE6-328C33DF777A"),
    GUID_CASE(EFI_HASH_ALGORITHM_SHA512_GUID, "CAA4381E-750C-4770-B870-7A23B4E42130"),
    // Protocols.
    GUID_CASE(EFI_BDS_ARCH_PROTOCOL_GUID, "665E3FF6-46CC-11D4-9A38-0090273FC14D"),
    GUID_CASE(EFI_SECURITY_ARCH_PROTOCOL_GUID, "A46423E3-4617-49F1-B9FF-D1BFA9115839"),
    GUID_CASE(EFI_SECURITY2_ARCH_PROTOCOL_GUID, "94AB2F58-1438-4EF1-9152-18941A3A0E68"),
    GUID_CASE(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID, "15853D7C-3DDF-43E0-A1CB-EBF85B8F872C"),
    GUID_CASE(EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, "D2B2B828-0826-48A7-B3DF-983C006024F0"),
    GUID_CASE(PCD_PROTOCOL_GUID, "11B34006-D85B-4D0A-A290-D5A571310EF7"),
    GUID_CASE(EFI_PCI_IO_PROTOCOL_GUID, "4CF5B200-68B8-4CA5-9EEC-B23E3F50029A"),
    GUID_CASE(EFI_BLOCK_IO_PROTOCOL_GUID, "964E5B21-6459-11D2-8E39-00A0C969723B"),
    GUID_CASE(EFI_BLOCK_IO2_PROTOCOL_GUID, "A77B2472-E282-4E9F-A245-C2C0E27BBCC1"),
    GUID_CASE(EFI_LOAD_FILE_PROTOCOL_GUID, "56EC3091-954C-11D2-8E3F-00A0C969723B"),
    GUID_CASE(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, "DD9E7534-7762-4698-8C14-F58517A625AA"),
    GUID_CASE(EFI_DISK_INFO_IDE_INTERFACE_GUID, "5E948FE3-26D3-42B5-AF17-610287188DEC"),
    GUID_CASE(EFI_DISK_INFO_AHCI_INTERFACE_GUID, "9E498932-4ABC-45AF-A34D-0247787BE7C6"),
};

// A mismatch is reported and the loop goes on, so one run lists every wrong constant. Malformed
// text in a row is different: ParseGuidText throws, which fails the test and leaves the later rows
// unchecked.
TEST(GuidConstants, MatchTheirRegistryText) {
  for (const GuidCase &Case : GuidCases) {
    const EFI_GUID Parsed = ParseGuidText(Case.Text);
    EXPECT_TRUE(CompareGuid(&Parsed, &Case.Value)) << Case.Name << " is not " << Case.Text;
  }
}

TEST(GuidConstants, AreDistinct) {
  // A copied line with a forgotten edit would give two names one value.
  for (size_t A = 0; A < std::size(GuidCases); A++) {
    // Starting at A + 1 visits each pair once, for three rows (0,1), (0,2) and (1,2). Starting at
    // 0 would compare a row with itself and fail.
    for (size_t B = A + 1; B < std::size(GuidCases); B++) {
      EXPECT_FALSE(CompareGuid(&GuidCases[A].Value, &GuidCases[B].Value))
          << GuidCases[A].Name << " and " << GuidCases[B].Name;
    }
  }
}

// Each string reaches a different check. The empty one and the 35-character one fail on size. The
// third has 36 characters but no hyphen at index 8, so only the hyphen test can refuse it. The
// last has the right shape and ends in G, so it gets as far as HexField.
TEST(GuidText, RefusesMalformedText) {
  for (const char *Bad :
       {"", "8BE4DF61-93CA-11D2-AA0D-00E098032B8", "8BE4DF6193CA-11D2-AA0D-00E098032B8CC",
        "8BE4DF61-93CA-11D2-AA0D-00E098032B8G"}) {
    EXPECT_THROW(ParseGuidText(Bad), std::invalid_argument) << Bad;
  }
}

// The signatures are integers, but a file holds them as bytes, so the comparison is made in
// memory. On a little-endian host 0x5A4D is stored as 4D 5A, which reads "MZ".
TEST(Encodings, SignaturesSpellTheirLetters) {
  UINT32 Nt = EFI_IMAGE_NT_SIGNATURE;
  UINT16 Dos = EFI_IMAGE_DOS_SIGNATURE;
  UINT16 Te = EFI_TE_IMAGE_HEADER_SIGNATURE;
  // The length of 4 takes in both zero bytes, which belong to the signature; a string comparison
  // would stop at the first of them.
  EXPECT_EQ(0, std::memcmp(&Nt, "PE\0\0", 4));
  EXPECT_EQ(0, std::memcmp(&Dos, "MZ", 2));
  EXPECT_EQ(0, std::memcmp(&Te, "VZ", 2));
}

// The low word packs three letters at five bits each, with A as 1. P, N, P are 16, 14, 16, or
// 10000 01110 10000 in binary, which is 0x41D0. The product number 0x0A03 sits above it, giving
// 0x0A0341D0.
TEST(Encodings, CompressedEisaIds) {
  // "PNP0A03" is the PCI root bridge: vendor in the low word, product above.
  EXPECT_EQ(EISA_PNP_ID(0x0A03), 0x0A0341D0U);
  // Taking the number back out must drop the vendor word: 0x050141D0 gives 0x0501.
  EXPECT_EQ(EISA_ID_TO_NUM(EISA_PNP_ID(0x0501)), 0x0501U);
  // Masking removes the product number, so code can recognise a PNP id without knowing which
  // device it names.
  EXPECT_EQ(EISA_PNP_ID(0x0A03) & PNP_EISA_ID_MASK, PNP_EISA_ID_CONST);
}

// Joining with OR works only while the parts occupy separate bits. In the second value the class
// 03 and subclass 05 fill the upper half, and the operation 0007 fills the lower.
TEST(Encodings, StatusCodeValuesComposeFromTheirParts) {
  EXPECT_EQ(EFI_ERROR_CODE | EFI_ERROR_UNRECOVERED, 0x90000002U);
  EXPECT_EQ(EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_EC_ILLEGAL_SOFTWARE_STATE, 0x03050007U);
}

TEST(Encodings, PackedNodeFieldsLandAtTheirBytes) {
  // A hard drive node read from a stored Boot#### has no alignment; the
  // packed layout must put each field where the bytes are.
  UINT8 Bytes[sizeof(HARDDRIVE_DEVICE_PATH)] = {};
  Bytes[0] = MEDIA_DEVICE_PATH;
  Bytes[1] = MEDIA_HARDDRIVE_DP;
  // The length field is two bytes, low byte first. The size of 42 fits in the low one, and the
  // high one stays zero from the initializer.
  Bytes[2] = sizeof(HARDDRIVE_DEVICE_PATH);
  Bytes[8] = 0x22;  // PartitionStart, low byte
  Bytes[16] = 0x33; // PartitionSize, low byte
  // The signature type is the last byte of the node: 4 header bytes, 4 of partition number, 8 of
  // start, 8 of size, 16 of signature and 1 of MBR type come before it, 41 in all.
  Bytes[41] = SIGNATURE_TYPE_GUID;
  HARDDRIVE_DEVICE_PATH Node;
  // Copying into a real object avoids reading 64-bit fields through a pointer into a byte array,
  // which need not be aligned for them.
  std::memcpy(&Node, Bytes, sizeof(Node));
  // The other seven bytes of the field are zero, so the value is exactly 0x22 only if the field
  // starts at byte 8. One byte off, it would read as 0x2200 or lose the 0x22.
  EXPECT_EQ(Node.PartitionStart, 0x22U);
  EXPECT_EQ(Node.PartitionSize, 0x33U);
  EXPECT_EQ(Node.SignatureType, SIGNATURE_TYPE_GUID);
  // This catches padding that the field checks miss. Without packing, the fields would keep their
  // offsets, but 8-byte alignment would round the size up to 48, and that is what the length byte
  // would hold.
  EXPECT_EQ(Node.Header.Length[0], 42);
}

} // namespace

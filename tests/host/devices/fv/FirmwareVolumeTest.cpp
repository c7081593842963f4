// SPDX-License-Identifier: MIT
//
// Reading files and sections of a firmware volume through its protocols:
// the buffer rules (pool, truncation with the warning, size only), section
// instances, the file walk, and the header behind the block protocol.
#include <gtest/gtest.h>

#include <cstring>

#include "host/core/Platform.h"
#include "host/devices/fv/FirmwareVolume.h"

namespace {

using namespace hostdxe::fv;

// Builds a small volume in memory and reads it back through the two protocols on its handle. The
// file protocol finds files by name or by walking with a key, and sections by type and instance;
// the block protocol exposes the same volume as raw 4 KiB blocks behind a standard header. Much of
// the checking concerns who supplies the buffer, since a null pointer, a short buffer and a
// missing buffer argument each give a different result.
constexpr EFI_GUID VolumeGuid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;
constexpr EFI_GUID BlockGuid = EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID;
constexpr EFI_GUID VolumeName =
    EFI_GUID_VALUE(0x4A1D6E2B, 0x11C3, 0x4F0A, 0x9E, 0x21, 0x55, 0x3B, 0x7C, 0x10, 0x2D, 0x01);
constexpr EFI_GUID ShellFile =
    EFI_GUID_VALUE(0x7C04A583, 0x9E3E, 0x4F1C, 0xAD, 0x65, 0xE0, 0x52, 0x68, 0xD0, 0xB4, 0xD1);
constexpr EFI_GUID BlobFile =
    EFI_GUID_VALUE(0x12BFCA88, 0x7A2F, 0x4AB5, 0x9A, 0x5D, 0xC4, 0x0C, 0xA6, 0x8B, 0xF7, 0x5F);
constexpr EFI_GUID Absent =
    EFI_GUID_VALUE(0x00000001, 0x0002, 0x0003, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B);

// The blob holds two sections of the same type with different contents and lengths, so a wrong
// instance number shows up in both the size and the bytes. The walk test relies on the shell
// coming before the blob.
FirmwareVolumeDescription TwoFiles() {
  FirmwareVolumeDescription Volume;
  Volume.Name = VolumeName;
  FvFile Shell{ShellFile, EFI_FV_FILETYPE_APPLICATION, {{EFI_SECTION_PE32, {'M', 'Z', 1, 2, 3}}}};
  FvFile Blob{BlobFile,
              EFI_FV_FILETYPE_FREEFORM,
              {{EFI_SECTION_RAW, {9}},
               {EFI_SECTION_FREEFORM_SUBTYPE_GUID, {0xA1, 0xA2}},
               {EFI_SECTION_FREEFORM_SUBTYPE_GUID, {0xB1, 0xB2, 0xB3}}}};
  Volume.Files = {Shell, Blob};
  return Volume;
}

class FirmwareVolumeTest : public ::testing::Test {
protected:
  hostdxe::Platform Host;
  EFI_BOOT_SERVICES *BS = Host.BootServices();
  FirmwareVolume Volume{BS, TwoFiles()};
  // Fetches the protocol from the volume's handle, as a client would. The interface belongs to the
  // volume, so callers do not free it.
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv() {
    VOID *Interface = nullptr;
    BS->HandleProtocol(Volume.Handle(), const_cast<EFI_GUID *>(&VolumeGuid), &Interface);
    return static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(Interface);
  }
};

TEST_F(FirmwareVolumeTest, SectionsByTypeAndInstanceWithTheBufferRules) {
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Protocol = Fv();
  // Starts non-zero so that the later check for 0 proves the call wrote it.
  UINT32 Authentication = 1;
  // Pool buffer from the volume.
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  // Buffer is null, so the volume allocates from pool and the caller frees the result.
  ASSERT_EQ(Protocol->ReadSection(Protocol, &ShellFile, EFI_SECTION_PE32, 0, &Buffer, &Size,
                                  &Authentication),
            EFI_SUCCESS);
  EXPECT_EQ(Size, 5u);
  EXPECT_EQ(std::memcmp(Buffer, "MZ", 2), 0);
  EXPECT_EQ(Authentication, 0u);
  BS->FreePool(Buffer);
  // A placeholder buffer of size 0 only learns the size.
  UINT8 Placeholder = 0xEE;
  Buffer = &Placeholder;
  Size = 0;
  EXPECT_EQ(Protocol->ReadSection(Protocol, &ShellFile, EFI_SECTION_PE32, 0, &Buffer, &Size,
                                  &Authentication),
            EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 5u);
  EXPECT_EQ(Placeholder, 0xEE);
  // A short buffer gets the first bytes.
  UINT8 Two[2] = {};
  Buffer = Two;
  Size = sizeof(Two);
  // Instances count from 0 among sections of the requested type, so the raw section in front is
  // skipped and 1 means B1 B2 B3. Two bytes fit, yet Size reports the full 3.
  EXPECT_EQ(Protocol->ReadSection(Protocol, &BlobFile, EFI_SECTION_FREEFORM_SUBTYPE_GUID, 1,
                                  &Buffer, &Size, &Authentication),
            EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 3u);
  EXPECT_EQ(Two[1], 0xB2);

  struct Miss {
    const char *What;
    const EFI_GUID *File;
    EFI_SECTION_TYPE Type;
    UINTN Instance;
  };
  const Miss Misses[] = {
      {"instance past the last", &BlobFile, EFI_SECTION_FREEFORM_SUBTYPE_GUID, 2},
      {"type the file lacks", &ShellFile, EFI_SECTION_RAW, 0},
      {"file the volume lacks", &Absent, EFI_SECTION_PE32, 0}};
  for (const Miss &Each : Misses) {
    SCOPED_TRACE(Each.What);
    // Reset for each case, so that a miss which allocated or set a buffer would be noticed.
    Buffer = nullptr;
    EXPECT_EQ(Protocol->ReadSection(Protocol, Each.File, Each.Type, Each.Instance, &Buffer, &Size,
                                    &Authentication),
              EFI_NOT_FOUND);
    EXPECT_EQ(Buffer, nullptr);
  }
}

TEST_F(FirmwareVolumeTest, ReadFileGivesTheSectionsWithTheirHeaders) {
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Protocol = Fv();
  UINTN Size = 0;
  EFI_FV_FILETYPE Type = 0;
  EFI_FV_FILE_ATTRIBUTES Attributes = 0;
  UINT32 Authentication = 0;
  // A null buffer argument asks for the size and type and succeeds, unlike the zero-sized buffer
  // of ReadSection, which gets a warning.
  ASSERT_EQ(
      Protocol->ReadFile(Protocol, &BlobFile, nullptr, &Size, &Type, &Attributes, &Authentication),
      EFI_SUCCESS);
  EXPECT_EQ(Type, EFI_FV_FILETYPE_FREEFORM);
  // 4+1, padded to 8, then 4+2, padded to 16, then 4+3.
  EXPECT_EQ(Size, 23u);
  VOID *Buffer = nullptr;
  ASSERT_EQ(
      Protocol->ReadFile(Protocol, &BlobFile, &Buffer, &Size, &Type, &Attributes, &Authentication),
      EFI_SUCCESS);
  const auto *Bytes = static_cast<const UINT8 *>(Buffer);
  // A section header is a 3-byte little-endian size, which counts the header itself, followed by
  // the type. The first section is 4 + 1 = 5 bytes long, and the second starts at the next
  // multiple of 4, offset 8, so its type is at 11.
  EXPECT_EQ(Bytes[0], 5);
  EXPECT_EQ(Bytes[3], EFI_SECTION_RAW);
  EXPECT_EQ(Bytes[8], 6);
  EXPECT_EQ(Bytes[11], EFI_SECTION_FREEFORM_SUBTYPE_GUID);
  BS->FreePool(Buffer);
  EXPECT_EQ(
      Protocol->ReadFile(Protocol, &Absent, nullptr, &Size, &Type, &Attributes, &Authentication),
      EFI_NOT_FOUND);
}

TEST_F(FirmwareVolumeTest, GetNextFileWalksByType) {
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Protocol = Fv();
  // The caller provides the storage for the key, so a UINTN will do only while the sizes agree.
  ASSERT_EQ(Protocol->KeySize, sizeof(UINTN));
  UINTN Key = 0;
  std::vector<EFI_FV_FILETYPE> Found;
  EFI_FV_FILETYPE Type = EFI_FV_FILETYPE_ALL;
  EFI_GUID Name{};
  EFI_FV_FILE_ATTRIBUTES Attributes = 0;
  UINTN Size = 0;
  while (Protocol->GetNextFile(Protocol, &Key, &Type, &Name, &Attributes, &Size) == EFI_SUCCESS) {
    Found.push_back(Type);
    // Type is both filter and result. Left at the application type just returned, it would limit
    // the next search to applications and the freeform file would be missed.
    Type = EFI_FV_FILETYPE_ALL;
  }
  EXPECT_EQ(Found,
            (std::vector<EFI_FV_FILETYPE>{EFI_FV_FILETYPE_APPLICATION, EFI_FV_FILETYPE_FREEFORM}));
  // A zero key starts the walk again from the first file.
  Key = 0;
  Type = EFI_FV_FILETYPE_FREEFORM;
  ASSERT_EQ(Protocol->GetNextFile(Protocol, &Key, &Type, &Name, &Attributes, &Size), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(&Name, &BlobFile, sizeof(Name)), 0);
  EXPECT_EQ(Protocol->GetNextFile(Protocol, &Key, &Type, &Name, &Attributes, &Size), EFI_NOT_FOUND);
}

TEST_F(FirmwareVolumeTest, BlockProtocolPointsAtAVolumeHeader) {
  VOID *Interface = nullptr;
  ASSERT_EQ(BS->HandleProtocol(Volume.Handle(), const_cast<EFI_GUID *>(&BlockGuid), &Interface),
            EFI_SUCCESS);
  auto *Block = static_cast<EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *>(Interface);
  EXPECT_EQ(Block->ParentHandle, nullptr);
  EFI_PHYSICAL_ADDRESS Address = 0;
  ASSERT_EQ(Block->GetPhysicalAddress(Block, &Address), EFI_SUCCESS);
  const auto *Header = reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER *>(Address);
  EXPECT_EQ(Header->Signature, EFI_FVH_SIGNATURE);
  EXPECT_EQ(Header->FvLength, Volume.Length());
  EXPECT_EQ(Header->FvLength % 0x1000, 0u);
  UINT16 Sum = 0;
  // The 16-bit words of the header, its checksum field included, must add up to 0 modulo 0x10000.
  // The words are copied out with memcpy to avoid alignment and aliasing trouble.
  for (UINTN Offset = 0; Offset < Header->HeaderLength; Offset += 2) {
    UINT16 Word = 0;
    std::memcpy(&Word, reinterpret_cast<const UINT8 *>(Header) + Offset, 2);
    Sum = static_cast<UINT16>(Sum + Word);
  }
  EXPECT_EQ(Sum, 0);
  UINT8 Bytes[8] = {};
  UINTN Count = sizeof(Bytes);
  // A read may not cross a block boundary. From offset 4092 only 4 of the 8 bytes remain in the
  // block, so Count is cut to 4 and the status reports it.
  EXPECT_EQ(Block->Read(Block, 0, 0x1000 - 4, &Count, Bytes), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(Count, 4u);
  Count = 1;
  // Blocks count from 0, so length divided by block size is the first one past the end: a volume
  // of 0x2000 bytes has blocks 0 and 1, and 2 is refused.
  EXPECT_EQ(Block->Read(Block, Header->FvLength / 0x1000, 0, &Count, Bytes), EFI_BAD_BUFFER_SIZE);

  // A volume built with a parent handle reports it through the block protocol; the outer volume
  // has none and reports null.
  FirmwareVolume Child{BS, {Absent, {}}, Volume.Handle()};
  BS->HandleProtocol(Child.Handle(), const_cast<EFI_GUID *>(&BlockGuid), &Interface);
  EXPECT_EQ(static_cast<EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *>(Interface)->ParentHandle,
            Volume.Handle());
}

} // namespace

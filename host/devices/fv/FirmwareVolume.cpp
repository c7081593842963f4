// SPDX-License-Identifier: MIT
#include "host/devices/fv/FirmwareVolume.h"

#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "uefi/DevicePath.h"

namespace hostdxe::fv {

namespace {

// Publishes a described set of files as a read-only firmware volume, with file-level and
// block-level protocols on one handle. The constructor encodes the files into FileContents, builds
// the flash image from them, fills both protocol tables and installs them with a device path.
// ReadFile and GetNextFile use FileContents, which runs parallel to Description.Files by index;
// ReadSection takes its data from the description, and the block calls work on Image. The
// installed interfaces point into the object, so it must stay in place until the destructor
// removes them.
constexpr EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
constexpr EFI_GUID VolumeGuid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;
constexpr EFI_GUID BlockGuid = EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID;
// One size serves the image's rounding, its block map and the block protocol; these have to agree.
constexpr UINTN BlockSize = 0x1000;
constexpr std::size_t CommonSectionHeaderSize = 4;
// The largest section a 24-bit common-header size can describe.
constexpr std::size_t MaximumSectionSize = 0xFFFFFF;
// Read access only: read enabled and its status, reads possible, not
// writable, memory mapped.
constexpr EFI_FV_ATTRIBUTES VolumeAttributes = 0x1 | 0x4 | 0x800;
constexpr EFI_FVB_ATTRIBUTES_2 BlockAttributes = 0x1 | 0x4 | 0x800;

void AppendGuidNode(std::vector<std::uint8_t> &Path, std::uint8_t SubType, const EFI_GUID &Guid) {
  // The node length is 20: a 4-byte node header plus the 16-byte GUID, stored low byte first.
  Path.insert(Path.end(), {MEDIA_DEVICE_PATH, SubType, 20, 0});
  const auto *Bytes = reinterpret_cast<const std::uint8_t *>(&Guid);
  Path.insert(Path.end(), Bytes, Bytes + sizeof(EFI_GUID));
}

void AppendEnd(std::vector<std::uint8_t> &Path) {
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
}

bool SameGuid(const EFI_GUID &Left, const EFI_GUID &Right) {
  // A bytewise comparison is enough because a GUID structure has no padding between its fields.
  return std::memcmp(&Left, &Right, sizeof(EFI_GUID)) == 0;
}

std::vector<std::uint8_t> EncodeSections(const FvFile &File) {
  std::vector<std::uint8_t> Bytes;
  for (const FvSection &Section : File.Sections) {
    // The size stored in a section header counts the header itself but not the padding before the
    // next section.
    const std::size_t Size = CommonSectionHeaderSize + Section.Data.size();
    // A larger size would lose its upper bits in the three size bytes, so the constructor fails
    // with this exception instead.
    if (Size > MaximumSectionSize) {
      throw std::length_error("firmware volume: a section larger than 16 MiB");
    }
    // Each section starts on a 4-byte boundary. With 5 bytes of data the first section ends at 9,
    // so the next one starts at 12 after three zero bytes. Nothing is padded after the last
    // section.
    Bytes.resize((Bytes.size() + 3) & ~static_cast<std::size_t>(3), 0);
    // The 24-bit size goes low byte first, followed by the type: size 0x1234 is stored as 34 12
    // 00.
    Bytes.insert(Bytes.end(),
                 {static_cast<std::uint8_t>(Size), static_cast<std::uint8_t>(Size >> 8),
                  static_cast<std::uint8_t>(Size >> 16), Section.Type});
    Bytes.insert(Bytes.end(), Section.Data.begin(), Section.Data.end());
  }
  return Bytes;
}

} // namespace

// The result is a complete path of 44 bytes: two 20-byte GUID nodes, volume before file, and the
// 4-byte end node.
std::vector<std::uint8_t> FirmwareFilePath(const EFI_GUID &Volume, const EFI_GUID &File) {
  std::vector<std::uint8_t> Path;
  AppendGuidNode(Path, MEDIA_PIWG_FW_VOL_DP, Volume);
  AppendGuidNode(Path, MEDIA_PIWG_FW_FILE_DP, File);
  AppendEnd(Path);
  return Path;
}

FirmwareVolume::FirmwareVolume(EFI_BOOT_SERVICES *BootServices, FirmwareVolumeDescription Volume2,
                               EFI_HANDLE Parent)
    : Bs(BootServices), Description(std::move(Volume2)) {
  // Contents are added in the order of Description.Files, so one index serves both lists. ReadFile
  // and GetNextFile depend on this.
  for (const FvFile &File : Description.Files) {
    FileContents.push_back(EncodeSections(File));
  }
  // Needs the finished FileContents, and must run before the handle is installed, since callers
  // may use the block protocol from then on.
  BuildImage();
  // The entries are positional. The sizeof(UINTN) among them tells callers how large a search key
  // GetNextFile needs, so it must match the type of Next there.
  Volume.Protocol = {GetVolumeAttributes, SetVolumeAttributes, ReadFile, ReadSection, WriteFile,
                     GetNextFile,         sizeof(UINTN),       Parent,   GetInfo,     SetInfo};
  Volume.Owner = this;
  Block.Protocol = {BlockGetAttributes, BlockSetAttributes, GetPhysicalAddress, GetBlockSize,
                    BlockRead,          BlockWrite,         EraseBlocks,        Parent};
  Block.Owner = this;
  AppendGuidNode(Path, MEDIA_PIWG_FW_VOL_DP, Description.Name);
  AppendEnd(Path);
  EFI_HANDLE Handle = nullptr;
  // The argument list is pairs of GUID and interface, ended by a null pointer. Either the whole
  // set is installed or none of it, so the throw below leaves nothing behind; the destructor does
  // not run in that case.
  if (EFI_ERROR(Bs->InstallMultipleProtocolInterfaces(&Handle, &DevicePathGuid, Path.data(),
                                                      &VolumeGuid, &Volume.Protocol, &BlockGuid,
                                                      &Block.Protocol, nullptr))) {
    throw std::runtime_error("firmware volume: its handle could not be installed");
  }
  VolumeHandle = Handle;
}

FirmwareVolume::~FirmwareVolume() {
  // The pointers must be the ones given at installation, so Path must not be changed or
  // reallocated during the object's life.
  Bs->UninstallMultipleProtocolInterfaces(VolumeHandle, &DevicePathGuid, Path.data(), &VolumeGuid,
                                          &Volume.Protocol, &BlockGuid, &Block.Protocol, nullptr);
}

// The header, its block map and the files' bytes, rounded up to whole
// blocks of erased (0xFF) flash.
void FirmwareVolume::BuildImage() {
  // The header structure already contains one block map entry; the extra one makes room for the
  // terminator.
  const std::size_t HeaderLength =
      sizeof(EFI_FIRMWARE_VOLUME_HEADER) + sizeof(EFI_FV_BLOCK_MAP_ENTRY);
  std::size_t Length = HeaderLength;
  for (const auto &Contents : FileContents) {
    Length += Contents.size();
  }
  // Rounds up to whole blocks: a length of 0x1001 gives 2 blocks, while exactly 0x1000 gives 1.
  const std::size_t Blocks = (Length + BlockSize - 1) / BlockSize;
  Image.assign(Blocks * BlockSize, 0xFF);
  EFI_FIRMWARE_VOLUME_HEADER Header{};
  Header.FileSystemGuid = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
  Header.FvLength = Image.size();
  Header.Signature = EFI_FVH_SIGNATURE;
  Header.Attributes = BlockAttributes;
  Header.HeaderLength = static_cast<UINT16>(HeaderLength);
  Header.Revision = 2;
  // A single entry describes the whole image, as its blocks are equal in size.
  Header.BlockMap[0] = {static_cast<UINT32>(Blocks), static_cast<UINT32>(BlockSize)};
  std::memcpy(Image.data(), &Header, sizeof(Header));
  // A zero entry ends the block map. It lies directly behind the header structure and is covered
  // by HeaderLength, so it also enters the checksum.
  const EFI_FV_BLOCK_MAP_ENTRY Terminator{0, 0};
  std::memcpy(Image.data() + sizeof(Header), &Terminator, sizeof(Terminator));
  // The header checksum makes the 16-bit words of the header sum to zero.
  UINT16 Sum = 0;
  // The checksum field is still zero here, so the header must be complete before this loop and the
  // result written only after it.
  for (std::size_t Offset = 0; Offset < HeaderLength; Offset += 2) {
    Sum = static_cast<UINT16>(Sum + (Image[Offset] | (Image[Offset + 1] << 8)));
  }
  // The two's complement of the sum: for 0x1234 it is 0xEDCC, and both add up to 0x10000, which is
  // zero in 16 bits. A sum of zero is cut back to zero by the cast.
  const UINT16 Checksum = static_cast<UINT16>(0x10000 - Sum);
  std::memcpy(Image.data() + offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum), &Checksum, 2);
  // Contents follow one another without gaps, just as their sizes were added up above, so the
  // copies end within the image. The rest of the last block stays 0xFF.
  std::size_t At = HeaderLength;
  for (const auto &Contents : FileContents) {
    std::memcpy(Image.data() + At, Contents.data(), Contents.size());
    At += Contents.size();
  }
}

EFI_PHYSICAL_ADDRESS FirmwareVolume::Base() const {
  // The address is that of the image in this process's memory. It holds only as long as Image is
  // not resized.
  return reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Image.data());
}

FirmwareVolume *FirmwareVolume::Self(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This) {
  // Works because Protocol is the first member of its shim, so the protocol pointer is also the
  // shim's address.
  return This == nullptr ? nullptr : reinterpret_cast<const VolumeShim *>(This)->Owner;
}

FirmwareVolume *FirmwareVolume::Self(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This) {
  return This == nullptr ? nullptr : reinterpret_cast<const BlockShim *>(This)->Owner;
}

// With duplicate names the first file wins. The result points into Description.Files, which
// ReadFile relies on to work out the index.
const FvFile *FirmwareVolume::Find(const EFI_GUID &Name) const {
  for (const FvFile &File : Description.Files) {
    if (SameGuid(File.Name, Name)) {
      return &File;
    }
  }
  return nullptr;
}

// Returns data by the firmware volume convention: a null *Buffer asks for a pool allocation, which
// the caller then frees, and any other value is a caller's buffer of *BufferSize bytes. In both
// successful cases *BufferSize becomes the full size of the data.
EFI_STATUS FirmwareVolume::Hand(const std::vector<std::uint8_t> &Bytes, VOID **Buffer,
                                UINTN *BufferSize) {
  if (*Buffer == nullptr) {
    VOID *Allocated = nullptr;
    // Empty data still asks for one byte, so the caller gets a real buffer to free, with a
    // reported size of 0.
    EFI_STATUS Status =
        Bs->AllocatePool(EfiBootServicesData, Bytes.empty() ? 1 : Bytes.size(), &Allocated);
    if (EFI_ERROR(Status)) {
      return EFI_OUT_OF_RESOURCES;
    }
    std::memcpy(Allocated, Bytes.data(), Bytes.size());
    *Buffer = Allocated;
    *BufferSize = Bytes.size();
    return EFI_SUCCESS;
  }
  // A short buffer is filled as far as it goes: 100 bytes of data into a 40-byte buffer copies 40,
  // sets *BufferSize to 100 and returns a warning. EFI_ERROR is false for warnings, so a caller
  // has to compare the status itself to notice the cut.
  const bool Short = *BufferSize < Bytes.size();
  std::memcpy(*Buffer, Bytes.data(), Short ? *BufferSize : Bytes.size());
  *BufferSize = Bytes.size();
  return Short ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

EFI_STATUS EFIAPI FirmwareVolume::GetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                      EFI_FV_ATTRIBUTES *Attributes) {
  if (Self(This) == nullptr || Attributes == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Attributes = VolumeAttributes;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FirmwareVolume::SetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *,
                                                      EFI_FV_ATTRIBUTES *) {
  // The attributes are fixed, so a request to change them is refused without looking at its
  // arguments.
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FirmwareVolume::ReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                           const EFI_GUID *NameGuid, VOID **Buffer,
                                           UINTN *BufferSize, EFI_FV_FILETYPE *FoundType,
                                           EFI_FV_FILE_ATTRIBUTES *FileAttributes,
                                           UINT32 *AuthenticationStatus) {
  FirmwareVolume *Fv = Self(This);
  if (Fv == nullptr || NameGuid == nullptr || BufferSize == nullptr || FoundType == nullptr ||
      FileAttributes == nullptr || AuthenticationStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const FvFile *File = Fv->Find(*NameGuid);
  if (File == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Find returns an element of Description.Files, so its distance from the start of that array is
  // the index into FileContents.
  const auto &Contents =
      Fv->FileContents[static_cast<std::size_t>(File - Fv->Description.Files.data())];
  *FoundType = File->Type;
  *FileAttributes = 0;
  *AuthenticationStatus = 0;
  // Without a buffer pointer only the size, type and attributes are asked for.
  if (Buffer == nullptr) {
    *BufferSize = Contents.size();
    return EFI_SUCCESS;
  }
  // The bytes handed out are the encoded sections with their headers and padding, whereas
  // ReadSection returns the data of one section alone.
  return Fv->Hand(Contents, Buffer, BufferSize);
}

EFI_STATUS EFIAPI FirmwareVolume::ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                              const EFI_GUID *NameGuid,
                                              EFI_SECTION_TYPE SectionType, UINTN SectionInstance,
                                              VOID **Buffer, UINTN *BufferSize,
                                              UINT32 *AuthenticationStatus) {
  FirmwareVolume *Fv = Self(This);
  if (Fv == nullptr || NameGuid == nullptr || Buffer == nullptr || BufferSize == nullptr ||
      AuthenticationStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const FvFile *File = Fv->Find(*NameGuid);
  if (File == nullptr) {
    return EFI_NOT_FOUND;
  }
  *AuthenticationStatus = 0;
  // Counts matching sections only. For types A, B, A, instance 1 of type A is the third section;
  // with EFI_SECTION_ALL it is the second.
  UINTN Seen = 0;
  for (const FvSection &Section : File->Sections) {
    if (SectionType != EFI_SECTION_ALL && Section.Type != SectionType) {
      continue;
    }
    // The comparison uses the count before the increment, so instances are numbered from 0.
    if (Seen++ == SectionInstance) {
      return Fv->Hand(Section.Data, Buffer, BufferSize);
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FirmwareVolume::WriteFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, UINT32,
                                            EFI_FV_WRITE_POLICY, EFI_FV_WRITE_FILE_DATA *) {
  // Writing is refused whatever is asked for, which matches the read-only attributes.
  return EFI_WRITE_PROTECTED;
}

EFI_STATUS EFIAPI FirmwareVolume::GetNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, VOID *Key,
                                              EFI_FV_FILETYPE *FileType, EFI_GUID *NameGuid,
                                              EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size) {
  FirmwareVolume *Fv = Self(This);
  if (Fv == nullptr || Key == nullptr || FileType == nullptr || NameGuid == nullptr ||
      Attributes == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The key is the index of the next file to look at; a new search starts
  // from a zeroed key.
  UINTN Next = 0;
  // The key is the caller's untyped memory of at least sizeof(UINTN) bytes; copying it works at
  // any alignment.
  std::memcpy(&Next, Key, sizeof(Next));
  const auto &Files = Fv->Description.Files;
  for (; Next < Files.size(); Next++) {
    // *FileType is both filter and result. After a search with EFI_FV_FILETYPE_ALL it holds the
    // type found, so the caller must set it again before the next call or the search narrows to
    // that type.
    if (*FileType == EFI_FV_FILETYPE_ALL || Files[Next].Type == *FileType) {
      *FileType = Files[Next].Type;
      *NameGuid = Files[Next].Name;
      *Attributes = 0;
      *Size = Fv->FileContents[Next].size();
      // Stepping past the file found makes the next call continue behind it instead of returning
      // it again.
      Next++;
      std::memcpy(Key, &Next, sizeof(Next));
      return EFI_SUCCESS;
    }
  }
  // The exhausted position is stored, so repeating the call with the same key gives EFI_NOT_FOUND
  // again until the caller zeroes it.
  std::memcpy(Key, &Next, sizeof(Next));
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FirmwareVolume::GetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *,
                                          UINTN *, VOID *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FirmwareVolume::SetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *,
                                          UINTN, const VOID *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FirmwareVolume::BlockGetAttributes(
    const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This, EFI_FVB_ATTRIBUTES_2 *Attributes) {
  if (Self(This) == nullptr || Attributes == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Attributes = BlockAttributes;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FirmwareVolume::BlockSetAttributes(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *,
                                                     EFI_FVB_ATTRIBUTES_2 *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FirmwareVolume::GetPhysicalAddress(
    const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This, EFI_PHYSICAL_ADDRESS *Address) {
  FirmwareVolume *Fv = Self(This);
  if (Fv == nullptr || Address == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Address = Fv->Base();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FirmwareVolume::GetBlockSize(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This,
                                               EFI_LBA Lba, UINTN *Size, UINTN *NumberOfBlocks) {
  FirmwareVolume *Fv = Self(This);
  if (Fv == nullptr || Size == nullptr || NumberOfBlocks == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The division is exact, because BuildImage makes the image a whole number of blocks.
  const UINTN Blocks = Fv->Image.size() / BlockSize;
  // Refusing block numbers past the end also keeps the subtraction below from wrapping. In an
  // image of 3 blocks, block 1 reports 2 blocks: itself and the one after it.
  if (Lba >= Blocks) {
    return EFI_INVALID_PARAMETER;
  }
  *Size = BlockSize;
  *NumberOfBlocks = Blocks - static_cast<UINTN>(Lba);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FirmwareVolume::BlockRead(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This,
                                            EFI_LBA Lba, UINTN Offset, UINTN *NumBytes,
                                            UINT8 *Buffer) {
  FirmwareVolume *Fv = Self(This);
  if (Fv == nullptr || NumBytes == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN Blocks = Fv->Image.size() / BlockSize;
  // Both limits are checked before any arithmetic, so Available is at least 1 and the copy starts
  // inside the image. *NumBytes is left unchanged on this return.
  if (Lba >= Blocks || Offset >= BlockSize) {
    return EFI_BAD_BUFFER_SIZE;
  }
  // A read stops at the end of its block, as on flash.
  const UINTN Available = BlockSize - Offset;
  // A read of 0x200 bytes at offset 0xF00 delivers the 0x100 bytes left in the block, sets
  // *NumBytes to 0x100 and returns EFI_BAD_BUFFER_SIZE. The caller continues with the next block.
  const bool Cut = *NumBytes > Available;
  const UINTN Count = Cut ? Available : *NumBytes;
  std::memcpy(Buffer, Fv->Image.data() + static_cast<UINTN>(Lba) * BlockSize + Offset, Count);
  *NumBytes = Count;
  return Cut ? EFI_BAD_BUFFER_SIZE : EFI_SUCCESS;
}

EFI_STATUS EFIAPI FirmwareVolume::BlockWrite(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *, EFI_LBA,
                                             UINTN, UINTN *, UINT8 *) {
  return EFI_ACCESS_DENIED;
}

EFI_STATUS EFIAPI FirmwareVolume::EraseBlocks(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *, ...) {
  // The variable argument list of block ranges is not read, since no range could be erased.
  return EFI_ACCESS_DENIED;
}

} // namespace hostdxe::fv

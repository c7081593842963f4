// SPDX-License-Identifier: MIT
//
// A firmware volume of the machine: its files and their sections, published
// on a handle with the path Fv(name) as EFI_FIRMWARE_VOLUME2_PROTOCOL and
// EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL. The volume's bytes in host memory
// begin with a firmware volume header (signature, FvLength, block map), so
// that code given its physical address can read the header as on flash.
//
// Reads follow the volume protocol's buffer rules: with *Buffer NULL the
// volume allocates pool (the caller frees it); with a caller's buffer that
// is too small the data is cut to *BufferSize, *BufferSize is set to the
// full size and EFI_WARN_BUFFER_TOO_SMALL is returned. A section is read
// without its 4-byte common header, so a freeform-subtype-GUID section's
// data starts with its subtype GUID.
#pragma once

#include <cstdint>
#include <vector>

#include "uefi/BootServices.h"
#include "uefi/Protocol/FirmwareVolume2.h"
#include "uefi/Protocol/FirmwareVolumeBlock2.h"
#include "uefi/Status.h"

namespace hostdxe::fv {

struct FvSection {
  EFI_SECTION_TYPE Type = EFI_SECTION_RAW;
  std::vector<std::uint8_t> Data; // what follows the common section header
};

struct FvFile {
  EFI_GUID Name{};
  EFI_FV_FILETYPE Type = EFI_FV_FILETYPE_FREEFORM;
  std::vector<FvSection> Sections;
};

struct FirmwareVolumeDescription {
  EFI_GUID Name{};
  std::vector<FvFile> Files;
};

class FirmwareVolume {
public:
  // Installs the volume on a new handle; Parent is the volume it was
  // extracted from (NULL for one on flash). Throws std::runtime_error when
  // the handle cannot be installed.
  FirmwareVolume(EFI_BOOT_SERVICES *BootServices, FirmwareVolumeDescription Description,
                 EFI_HANDLE Parent = nullptr);
  ~FirmwareVolume();
  FirmwareVolume(const FirmwareVolume &) = delete;
  FirmwareVolume &operator=(const FirmwareVolume &) = delete;

  EFI_HANDLE Handle() const { return VolumeHandle; }
  EFI_PHYSICAL_ADDRESS Base() const;
  std::uint64_t Length() const { return Image.size(); }
  const EFI_GUID &Name() const { return Description.Name; }

private:
  struct VolumeShim {
    EFI_FIRMWARE_VOLUME2_PROTOCOL Protocol;
    FirmwareVolume *Owner;
  };
  struct BlockShim {
    EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL Protocol;
    FirmwareVolume *Owner;
  };
  static FirmwareVolume *Self(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This);
  static FirmwareVolume *Self(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This);
  const FvFile *Find(const EFI_GUID &Name) const;
  EFI_STATUS Hand(const std::vector<std::uint8_t> &Bytes, VOID **Buffer, UINTN *BufferSize);
  void BuildImage();

  static EFI_STATUS EFIAPI GetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                               EFI_FV_ATTRIBUTES *Attributes);
  static EFI_STATUS EFIAPI SetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                               EFI_FV_ATTRIBUTES *Attributes);
  static EFI_STATUS EFIAPI ReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                    const EFI_GUID *NameGuid, VOID **Buffer, UINTN *BufferSize,
                                    EFI_FV_FILETYPE *FoundType,
                                    EFI_FV_FILE_ATTRIBUTES *FileAttributes,
                                    UINT32 *AuthenticationStatus);
  static EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                       const EFI_GUID *NameGuid, EFI_SECTION_TYPE SectionType,
                                       UINTN SectionInstance, VOID **Buffer, UINTN *BufferSize,
                                       UINT32 *AuthenticationStatus);
  static EFI_STATUS EFIAPI WriteFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                     UINT32 NumberOfFiles, EFI_FV_WRITE_POLICY WritePolicy,
                                     EFI_FV_WRITE_FILE_DATA *FileData);
  static EFI_STATUS EFIAPI GetNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, VOID *Key,
                                       EFI_FV_FILETYPE *FileType, EFI_GUID *NameGuid,
                                       EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size);
  static EFI_STATUS EFIAPI GetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                   const EFI_GUID *InformationType, UINTN *BufferSize,
                                   VOID *Buffer);
  static EFI_STATUS EFIAPI SetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                   const EFI_GUID *InformationType, UINTN BufferSize,
                                   const VOID *Buffer);

  static EFI_STATUS EFIAPI BlockGetAttributes(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This,
                                              EFI_FVB_ATTRIBUTES_2 *Attributes);
  static EFI_STATUS EFIAPI BlockSetAttributes(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This,
                                              EFI_FVB_ATTRIBUTES_2 *Attributes);
  static EFI_STATUS EFIAPI GetPhysicalAddress(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This,
                                              EFI_PHYSICAL_ADDRESS *Address);
  static EFI_STATUS EFIAPI GetBlockSize(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This,
                                        EFI_LBA Lba, UINTN *BlockSize, UINTN *NumberOfBlocks);
  static EFI_STATUS EFIAPI BlockRead(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This, EFI_LBA Lba,
                                     UINTN Offset, UINTN *NumBytes, UINT8 *Buffer);
  static EFI_STATUS EFIAPI BlockWrite(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This, EFI_LBA Lba,
                                      UINTN Offset, UINTN *NumBytes, UINT8 *Buffer);
  static EFI_STATUS EFIAPI EraseBlocks(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This, ...);

  EFI_BOOT_SERVICES *Bs;
  FirmwareVolumeDescription Description;
  // Each file's contents as the volume stores them: its sections, each with
  // its common header and aligned to 4 bytes.
  std::vector<std::vector<std::uint8_t>> FileContents;
  std::vector<std::uint8_t> Image;
  std::vector<std::uint8_t> Path;
  VolumeShim Volume{};
  BlockShim Block{};
  EFI_HANDLE VolumeHandle = nullptr;
};

// Fv(Volume)/FvFile(File) as a whole path.
std::vector<std::uint8_t> FirmwareFilePath(const EFI_GUID &Volume, const EFI_GUID &File);

} // namespace hostdxe::fv

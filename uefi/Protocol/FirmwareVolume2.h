// SPDX-License-Identifier: MIT
//
// EFI_FIRMWARE_VOLUME2_PROTOCOL: file-level access to one firmware volume.
#pragma once

#include "uefi/Base.h"
#include "uefi/FirmwareVolume.h"
#include "uefi/Guid.h"

// Describes the table through which callers read, write and list the files of one firmware volume
// by GUID instead of by block address. A caller usually walks the volume with GetNextFile, takes
// the NameGuid it yields and passes that to ReadFile or ReadSection. The walk keeps its place in
// the caller's key buffer, so KeySize must be read before the first step.
#define EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID                                                         \
  EFI_GUID_VALUE(0x220E73B6, 0x6BDB, 0x4413, 0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A)

typedef UINT32 EFI_FV_WRITE_POLICY;
#define EFI_FV_UNRELIABLE_WRITE 0x00000000U
#define EFI_FV_RELIABLE_WRITE   0x00000001U

// One file to be written. WriteFile takes a pointer to an array of these, and NameGuid and Buffer
// are pointers, so what they point at must stay valid during the call.
struct EFI_FV_WRITE_FILE_DATA {
  EFI_GUID *NameGuid;
  EFI_FV_FILETYPE Type;
  EFI_FV_FILE_ATTRIBUTES FileAttributes;
  VOID *Buffer;
  // A size of zero asks for the named file to be deleted rather than written. The field is 32 bits
  // wide, unlike the UINTN sizes used when reading, so a UINTN size has to fit before it is
  // narrowed.
  UINT32 BufferSize;
};

struct EFI_FIRMWARE_VOLUME2_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_FV_GET_ATTRIBUTES)(IN const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                  OUT EFI_FV_ATTRIBUTES *FvAttributes);
// FvAttributes goes in as the wanted settings and comes back as the settings now in force, so the
// caller's value is overwritten.
typedef EFI_STATUS(EFIAPI *EFI_FV_SET_ATTRIBUTES)(IN const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                  IN OUT EFI_FV_ATTRIBUTES *FvAttributes);
// *Buffer NULL: the volume allocates a pool buffer the caller frees;
// otherwise at most *BufferSize bytes are copied and a short buffer gives
// EFI_WARN_BUFFER_TOO_SMALL.
typedef EFI_STATUS(EFIAPI *EFI_FV_READ_FILE)(IN const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                             IN const EFI_GUID *NameGuid, IN OUT VOID **Buffer,
                                             IN OUT UINTN *BufferSize,
                                             OUT EFI_FV_FILETYPE *FoundType,
                                             OUT EFI_FV_FILE_ATTRIBUTES *FileAttributes,
                                             OUT UINT32 *AuthenticationStatus);
// The same buffer rules as ReadFile; the section's data comes without its
// header.
typedef EFI_STATUS(EFIAPI *EFI_FV_READ_SECTION)(IN const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                IN const EFI_GUID *NameGuid,
                                                IN EFI_SECTION_TYPE SectionType,
                                                IN UINTN SectionInstance, IN OUT VOID **Buffer,
                                                IN OUT UINTN *BufferSize,
                                                OUT UINT32 *AuthenticationStatus);
// FileData points to NumberOfFiles consecutive records, and WritePolicy applies to the whole call,
// not to a single record.
typedef EFI_STATUS(EFIAPI *EFI_FV_WRITE_FILE)(IN const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                              IN UINT32 NumberOfFiles,
                                              IN EFI_FV_WRITE_POLICY WritePolicy,
                                              IN EFI_FV_WRITE_FILE_DATA *FileData);
// Key is KeySize bytes of the caller's memory, zeroed to start the walk.
typedef EFI_STATUS(EFIAPI *EFI_FV_GET_NEXT_FILE)(IN const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                 IN OUT VOID *Key, IN OUT EFI_FV_FILETYPE *FileType,
                                                 OUT EFI_GUID *NameGuid,
                                                 OUT EFI_FV_FILE_ATTRIBUTES *Attributes,
                                                 OUT UINTN *Size);
// InformationType selects the kind of data, and with it the layout of Buffer; BufferSize carries
// the capacity in and the data size out.
typedef EFI_STATUS(EFIAPI *EFI_FV_GET_INFO)(IN const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                            IN const EFI_GUID *InformationType,
                                            IN OUT UINTN *BufferSize, OUT VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FV_SET_INFO)(IN const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                            IN const EFI_GUID *InformationType, IN UINTN BufferSize,
                                            IN const VOID *Buffer);

struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
  EFI_FV_GET_ATTRIBUTES GetVolumeAttributes;
  EFI_FV_SET_ATTRIBUTES SetVolumeAttributes;
  EFI_FV_READ_FILE ReadFile;
  EFI_FV_READ_SECTION ReadSection;
  EFI_FV_WRITE_FILE WriteFile;
  EFI_FV_GET_NEXT_FILE GetNextFile;
  // Belongs to the volume's own implementation, so read it from this instance and do not assume a
  // fixed key size.
  UINT32 KeySize;
  EFI_HANDLE ParentHandle;
  EFI_FV_GET_INFO GetInfo;
  EFI_FV_SET_INFO SetInfo;
};
// Six pointers end at 48. KeySize fills 4 bytes and 4 of padding align ParentHandle at 56; that
// handle and two more pointers end at 80.
static_assert(OFFSET_OF(EFI_FIRMWARE_VOLUME2_PROTOCOL, KeySize) == 48 &&
                  OFFSET_OF(EFI_FIRMWARE_VOLUME2_PROTOCOL, ParentHandle) == 56 &&
                  sizeof(EFI_FIRMWARE_VOLUME2_PROTOCOL) == 80,
              "firmware volume 2 layout");

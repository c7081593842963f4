// SPDX-License-Identifier: MIT
//
// Simple file system and file protocols, with the file and file system
// information records that GetInfo returns.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"
#include "uefi/Time.h"

// This names the protocol found on a volume's handle. The three GUIDs after it are not protocols:
// they are InformationType values for GetInfo and SetInfo, and choose which record the buffer
// holds.
#define EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID                                                       \
  EFI_GUID_VALUE(0x964E5B22, 0x6459, 0x11D2, 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B)
#define EFI_FILE_INFO_ID                                                                           \
  EFI_GUID_VALUE(0x09576E92, 0x6D3F, 0x11D2, 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B)
// Differs from EFI_FILE_INFO_ID only in the last digit of the first field. The two records both
// begin with Size but differ after it, so passing the wrong one makes the caller misread the
// buffer.
#define EFI_FILE_SYSTEM_INFO_ID                                                                    \
  EFI_GUID_VALUE(0x09576E93, 0x6D3F, 0x11D2, 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B)
#define EFI_FILE_SYSTEM_VOLUME_LABEL_ID                                                            \
  EFI_GUID_VALUE(0xDB47D7D3, 0xFE81, 0x11D3, 0x9A, 0x35, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D)

#define EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION 0x00010000ULL
#define EFI_FILE_PROTOCOL_REVISION               0x00010000ULL
// Check Revision against this before calling OpenEx, ReadEx, WriteEx or FlushEx. A revision 1
// table ends after Flush, at 11 * 8 = 88 bytes, and a read past it takes unrelated memory for a
// function pointer.
#define EFI_FILE_PROTOCOL_REVISION2              0x00020000ULL

// Open modes.
#define EFI_FILE_MODE_READ   0x0000000000000001ULL
#define EFI_FILE_MODE_WRITE  0x0000000000000002ULL
// Bit 63, so an open mode has to stay 64 bits wide all the way. Creation is combined with both
// read and write: 0x8000000000000003.
#define EFI_FILE_MODE_CREATE 0x8000000000000000ULL

// File attributes.
#define EFI_FILE_READ_ONLY  0x0000000000000001ULL
#define EFI_FILE_HIDDEN     0x0000000000000002ULL
#define EFI_FILE_SYSTEM     0x0000000000000004ULL
#define EFI_FILE_RESERVED   0x0000000000000008ULL
#define EFI_FILE_DIRECTORY  0x0000000000000010ULL
#define EFI_FILE_ARCHIVE    0x0000000000000020ULL
// The sum of the attributes above without EFI_FILE_RESERVED: 0x01 + 0x02 + 0x04 + 0x10 + 0x20 =
// 0x37.
#define EFI_FILE_VALID_ATTR 0x0000000000000037ULL

// Followed by the zero-terminated UCS-2 file name; Size covers both.
struct EFI_FILE_INFO {
  // Counts this record, not the file's contents. For the name "a.txt" it is 80 + 6 * 2 = 92 bytes,
  // terminator included.
  UINT64 Size;
  UINT64 FileSize;
  UINT64 PhysicalSize;
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  UINT64 Attribute;
  CHAR16 FileName[1];
};
// Use this, not sizeof, when working out a buffer size: sizeof also counts the one-element
// FileName and tail padding, giving 88 instead of 80.
#define SIZE_OF_EFI_FILE_INFO OFFSET_OF(EFI_FILE_INFO, FileName)
static_assert(SIZE_OF_EFI_FILE_INFO == 80, "file information record");

// Followed by the zero-terminated UCS-2 volume label; Size covers both.
// Fields keep their natural alignment.
struct EFI_FILE_SYSTEM_INFO {
  UINT64 Size;
  // One byte at offset 8; seven bytes of padding follow so that VolumeSize starts at 16. Packing
  // the structure would break the layout.
  BOOLEAN ReadOnly;
  UINT64 VolumeSize;
  UINT64 FreeSpace;
  UINT32 BlockSize;
  CHAR16 VolumeLabel[1];
};
#define SIZE_OF_EFI_FILE_SYSTEM_INFO OFFSET_OF(EFI_FILE_SYSTEM_INFO, VolumeLabel)
static_assert(OFFSET_OF(EFI_FILE_SYSTEM_INFO, VolumeSize) == 16 &&
                  OFFSET_OF(EFI_FILE_SYSTEM_INFO, BlockSize) == 32 &&
                  SIZE_OF_EFI_FILE_SYSTEM_INFO == 36,
              "file system information record");

struct EFI_FILE_PROTOCOL;
typedef EFI_FILE_PROTOCOL *EFI_FILE_HANDLE;

// With an Event the request may finish after the call returns, so the token and its Buffer must
// stay valid until the event is signalled, and Status is read only then. A NULL Event asks for
// blocking I/O.
struct EFI_FILE_IO_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  UINTN BufferSize;
  VOID *Buffer;
};

// FileName is resolved relative to This, which may be a directory or an open file. The new handle
// is separate and needs its own Close. Attributes matter only when the file is created.
typedef EFI_STATUS(EFIAPI *EFI_FILE_OPEN)(IN EFI_FILE_PROTOCOL *This,
                                          OUT EFI_FILE_PROTOCOL **NewHandle, IN CHAR16 *FileName,
                                          IN UINT64 OpenMode, IN UINT64 Attributes);
typedef EFI_STATUS(EFIAPI *EFI_FILE_CLOSE)(IN EFI_FILE_PROTOCOL *This);
// Closes the handle even when the file could not be deleted, which is reported as a warning
// status. This must not be used or closed afterwards.
typedef EFI_STATUS(EFIAPI *EFI_FILE_DELETE)(IN EFI_FILE_PROTOCOL *This);
// BufferSize goes in as capacity and comes out as bytes read; zero with success means the end. On
// a directory each read returns one EFI_FILE_INFO entry instead of raw bytes.
typedef EFI_STATUS(EFIAPI *EFI_FILE_READ)(IN EFI_FILE_PROTOCOL *This, IN OUT UINTN *BufferSize,
                                          OUT VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FILE_WRITE)(IN EFI_FILE_PROTOCOL *This, IN OUT UINTN *BufferSize,
                                           IN VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FILE_GET_POSITION)(IN EFI_FILE_PROTOCOL *This, OUT UINT64 *Position);
// All bits set in Position seeks to the end of the file. A directory accepts only 0, which
// restarts its listing.
typedef EFI_STATUS(EFIAPI *EFI_FILE_SET_POSITION)(IN EFI_FILE_PROTOCOL *This, IN UINT64 Position);
// The records vary in length, so callers usually ask twice: a buffer that is too small fails with
// EFI_BUFFER_TOO_SMALL and puts the needed size in BufferSize.
typedef EFI_STATUS(EFIAPI *EFI_FILE_GET_INFO)(IN EFI_FILE_PROTOCOL *This,
                                              IN EFI_GUID *InformationType,
                                              IN OUT UINTN *BufferSize, OUT VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FILE_SET_INFO)(IN EFI_FILE_PROTOCOL *This,
                                              IN EFI_GUID *InformationType, IN UINTN BufferSize,
                                              IN VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FILE_FLUSH)(IN EFI_FILE_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_FILE_OPEN_EX)(IN EFI_FILE_PROTOCOL *This,
                                             OUT EFI_FILE_PROTOCOL **NewHandle, IN CHAR16 *FileName,
                                             IN UINT64 OpenMode, IN UINT64 Attributes,
                                             IN OUT EFI_FILE_IO_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_FILE_READ_EX)(IN EFI_FILE_PROTOCOL *This,
                                             IN OUT EFI_FILE_IO_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_FILE_WRITE_EX)(IN EFI_FILE_PROTOCOL *This,
                                              IN OUT EFI_FILE_IO_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_FILE_FLUSH_EX)(IN EFI_FILE_PROTOCOL *This,
                                              IN OUT EFI_FILE_IO_TOKEN *Token);

struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_FILE_OPEN Open;
  EFI_FILE_CLOSE Close;
  EFI_FILE_DELETE Delete;
  EFI_FILE_READ Read;
  EFI_FILE_WRITE Write;
  EFI_FILE_GET_POSITION GetPosition;
  EFI_FILE_SET_POSITION SetPosition;
  EFI_FILE_GET_INFO GetInfo;
  EFI_FILE_SET_INFO SetInfo;
  EFI_FILE_FLUSH Flush;
  // Revision 2 and later.
  EFI_FILE_OPEN_EX OpenEx;
  EFI_FILE_READ_EX ReadEx;
  EFI_FILE_WRITE_EX WriteEx;
  EFI_FILE_FLUSH_EX FlushEx;
};
// An 8-byte Revision and 14 function pointers. Callers reach members by offset, so their order
// must not change.
static_assert(sizeof(EFI_FILE_PROTOCOL) == 15 * 8, "file protocol layout");

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL;

// Root is an open file handle like those from Open, and the caller closes it.
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME)(
    IN EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, OUT EFI_FILE_PROTOCOL **Root);

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME OpenVolume;
};

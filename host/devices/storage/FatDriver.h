// SPDX-License-Identifier: MIT
//
// The FAT file system driver: on a Block I/O handle holding a FAT12/16/32
// volume it installs EFI_SIMPLE_FILE_SYSTEM_PROTOCOL. Files are opened
// read-only by path ('\' separators, names compared without regard to
// case) and read, positioned, described (EFI_FILE_INFO, file system info,
// volume label) and closed. Anything that would write answers
// EFI_WRITE_PROTECTED or EFI_ACCESS_DENIED.
//
// Files may outlive their volume's connection: after Stop their handles
// answer EFI_MEDIA_CHANGED (Close still works), since the disk beneath them
// may be gone.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "host/devices/storage/FatVolume.h"
#include "host/devices/storage/HostDriverBinding.h"
#include "uefi/Protocol/SimpleFileSystem.h"

namespace hostdxe::storage {

class FatDriver : public HostDriverBinding {
public:
  explicit FatDriver(EFI_BOOT_SERVICES *BootServices);
  ~FatDriver() override;
  // Files opened and not closed, across all volumes.
  std::size_t OpenFileCount() const { return Files.size(); }

protected:
  const char16_t *DriverName() const override { return u"FAT File System Driver"; }
  std::optional<std::u16string> ControllerName(EFI_HANDLE Controller,
                                               EFI_HANDLE Child) const override;
  EFI_STATUS Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) override;
  EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) override;
  EFI_STATUS Stop(EFI_HANDLE Controller, UINTN NumberOfChildren,
                  EFI_HANDLE *ChildHandleBuffer) override;

private:
  struct Mounted;
  class File;

  struct FileSystemShim {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Protocol;
    Mounted *Owner;
  };
  struct FileShim {
    EFI_FILE_PROTOCOL Protocol;
    File *Owner;
  };

  struct Mounted : std::enable_shared_from_this<Mounted> {
    FatDriver *Driver = nullptr;
    std::unique_ptr<FatVolume> Volume;
    std::uint32_t BlockSize = 0;
    bool Detached = false;
    FileSystemShim FileSystem{};
  };

  class File {
  public:
    File(std::shared_ptr<Mounted> Volume, std::vector<FatEntry> Chain);
    EFI_FILE_PROTOCOL *Protocol() { return &Shim.Protocol; }
    std::shared_ptr<Mounted> Volume;
    std::vector<FatEntry> Chain; // from the root to this file
    std::uint64_t Position = 0;
    std::vector<FatEntry> Listing; // directories: read on the first Read
    bool Listed = false;
    FileShim Shim{};
    const FatEntry &Entry() const { return Chain.back(); }
  };

  EFI_FILE_PROTOCOL *NewFile(std::shared_ptr<Mounted> Volume, std::vector<FatEntry> Chain);
  static File *FileOf(EFI_FILE_PROTOCOL *This);

  static EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This,
                                      EFI_FILE_PROTOCOL **Root);
  static EFI_STATUS EFIAPI FileOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle,
                                    CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes);
  static EFI_STATUS EFIAPI FileClose(EFI_FILE_PROTOCOL *This);
  static EFI_STATUS EFIAPI FileDelete(EFI_FILE_PROTOCOL *This);
  static EFI_STATUS EFIAPI FileRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
  static EFI_STATUS EFIAPI FileWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
  static EFI_STATUS EFIAPI FileGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position);
  static EFI_STATUS EFIAPI FileSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position);
  static EFI_STATUS EFIAPI FileGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType,
                                       UINTN *BufferSize, VOID *Buffer);
  static EFI_STATUS EFIAPI FileSetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType,
                                       UINTN BufferSize, VOID *Buffer);
  static EFI_STATUS EFIAPI FileFlush(EFI_FILE_PROTOCOL *This);

  EFI_STATUS ReadDirectoryEntry(File &Item, UINTN *BufferSize, VOID *Buffer);

  std::map<EFI_HANDLE, std::shared_ptr<Mounted>> Volumes;
  std::map<File *, std::unique_ptr<File>> Files;
};

} // namespace hostdxe::storage

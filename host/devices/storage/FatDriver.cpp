// SPDX-License-Identifier: MIT
#include "host/devices/storage/FatDriver.h"

#include <cstdio>
#include <cstring>

#include "host/core/Trace.h"
#include "host/core/Ucs2Text.h"
#include "host/devices/storage/BlockIoInterface.h"
#include "host/devices/storage/StorageError.h"
#include "host/devices/storage/StorageGuids.h"

namespace hostdxe::storage {

namespace {

// Which files are opened tells a reader of the trace what a loader read
// (shim reading grub, a boot manager its entries).
void RecordOpen(std::u16string_view Name, EFI_STATUS Status) noexcept {
  try {
    if (Trace *Log = Trace::Active(); Log != nullptr && Log->Wants(TraceKind::FileOpen)) {
      char Text[24];
      std::snprintf(Text, sizeof Text, "0x%llx", static_cast<unsigned long long>(Status));
      Log->Record(TraceKind::FileOpen, {{"path", Ucs2ToDisplay(Name)}, {"status", Text}});
    }
  } catch (...) {
  }
}

// Serves FAT volumes read-only through the UEFI file protocols. Start wraps a controller's Block
// I/O in a FatVolume and installs the file system protocol; OpenVolume and FileOpen then hand out
// File objects, each with its own position. The driver owns every File in Files until it is
// closed, and each File shares ownership of its Mounted volume, which therefore outlives Stop.
// Stop marks the volume Detached, and the calls that need the disk test that flag first.
// Exceptions from FatVolume are turned into status codes within the file calls, so that none
// crosses the firmware interface there.
constexpr UINT32 FatDriverVersion = 0x10;
// File names handed to Open are read up to their NUL, but no further than
// this; a longer name cannot exist on FAT anyway.
constexpr std::size_t MaximumPathChars = 32 * 1024;

constexpr EFI_GUID FileInfoGuid = EFI_FILE_INFO_ID;
constexpr EFI_GUID FileSystemInfoGuid = EFI_FILE_SYSTEM_INFO_ID;
constexpr EFI_GUID VolumeLabelGuid = EFI_FILE_SYSTEM_VOLUME_LABEL_ID;

// Fields not set here, such as the nanoseconds, stay zero from the value initialization.
EFI_TIME ToEfiTime(const FatTimestamp &Stamp) {
  EFI_TIME Time{};
  Time.Year = Stamp.Year;
  Time.Month = Stamp.Month;
  Time.Day = Stamp.Day;
  Time.Hour = Stamp.Hour;
  Time.Minute = Stamp.Minute;
  Time.Second = Stamp.Second;
  Time.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  return Time;
}

// Fills an EFI_FILE_INFO record, or says how large it must be.
EFI_STATUS WriteFileInfo(const FatEntry &Entry, std::uint32_t ClusterSize, UINTN *BufferSize,
                         VOID *Buffer) {
  // The name follows the fixed part with its NUL, so a name of 11 characters adds 24 bytes.
  UINTN Needed = SIZE_OF_EFI_FILE_INFO + (Entry.Name.size() + 1) * sizeof(CHAR16);
  if (*BufferSize < Needed || Buffer == nullptr) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  EFI_FILE_INFO Info{};
  Info.Size = Needed;
  Info.FileSize = Entry.FileSize;
  // Rounded up to whole clusters: 5000 bytes in 4096-byte clusters occupy 8192. The sum is made in
  // 64 bits because a size near 4 GiB would wrap in 32.
  Info.PhysicalSize = (std::uint64_t{Entry.FileSize} + ClusterSize - 1) / ClusterSize * ClusterSize;
  Info.CreateTime = ToEfiTime(Entry.Created);
  Info.LastAccessTime = ToEfiTime(Entry.Accessed);
  Info.ModificationTime = ToEfiTime(Entry.Modified);
  // The FAT attribute bits are those of EFI_FILE_INFO.
  Info.Attribute = Entry.Attributes & EFI_FILE_VALID_ATTR;
  auto *Bytes = static_cast<std::uint8_t *>(Buffer);
  std::memcpy(Bytes, &Info, SIZE_OF_EFI_FILE_INFO);
  std::memcpy(Bytes + SIZE_OF_EFI_FILE_INFO, Entry.Name.data(), Entry.Name.size() * sizeof(CHAR16));
  // The name was copied without a terminator, so the last CHAR16 of the record is cleared
  // separately.
  std::memset(Bytes + Needed - sizeof(CHAR16), 0, sizeof(CHAR16));
  *BufferSize = Needed;
  return EFI_SUCCESS;
}

// Lets through the statuses that tell a caller something about the medium or the volume; other
// failures become a plain device error.
EFI_STATUS StatusOf(const StorageError &Error) {
  EFI_STATUS Status = Error.Status();
  return Status == EFI_VOLUME_CORRUPTED || Status == EFI_MEDIA_CHANGED || Status == EFI_NO_MEDIA
             ? Status
             : EFI_DEVICE_ERROR;
}

} // namespace

FatDriver::File::File(std::shared_ptr<Mounted> MountedVolume, std::vector<FatEntry> EntryChain)
    : Volume(std::move(MountedVolume)), Chain(std::move(EntryChain)) {
  // The firmware sees only the address of Shim.Protocol, and Owner leads back from it. A File must
  // therefore stay at one address while its handle is open. The four null slots at the end of the
  // table are the Ex functions of the protocol's second revision.
  Shim.Owner = this;
  Shim.Protocol = {EFI_FILE_PROTOCOL_REVISION,
                   FileOpen,
                   FileClose,
                   FileDelete,
                   FileRead,
                   FileWrite,
                   FileGetPosition,
                   FileSetPosition,
                   FileGetInfo,
                   FileSetInfo,
                   FileFlush,
                   nullptr,
                   nullptr,
                   nullptr,
                   nullptr};
}

FatDriver::FatDriver(EFI_BOOT_SERVICES *BootServices)
    : HostDriverBinding(BootServices, FatDriverVersion) {}

FatDriver::~FatDriver() = default;

// Only tests whether Block I/O can be opened by this driver, and gives it back at once. Whether
// the medium holds a FAT volume is not examined until Start.
EFI_STATUS FatDriver::Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  VOID *Interface = nullptr;
  EFI_STATUS Status =
      Open(Controller, BlockIoGuid, &Interface, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Close(Controller, BlockIoGuid, Controller);
  return EFI_SUCCESS;
}

EFI_STATUS FatDriver::Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  if (Volumes.contains(Controller)) {
    return EFI_ALREADY_STARTED;
  }
  VOID *Interface = nullptr;
  EFI_STATUS Status =
      Open(Controller, BlockIoGuid, &Interface, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Must be owned by a shared_ptr, since OpenVolume calls shared_from_this on it.
  auto Volume = std::make_shared<Mounted>();
  Volume->Driver = this;
  try {
    auto Reader = std::make_shared<BlockIoReader>(static_cast<EFI_BLOCK_IO_PROTOCOL *>(Interface));
    Volume->BlockSize = Reader->BlockSize();
    // Throws StorageError when the volume cannot be used. Block I/O is then closed again so that
    // another driver can take the controller.
    Volume->Volume = std::make_unique<FatVolume>(Reader);
  } catch (const StorageError &Error) {
    Close(Controller, BlockIoGuid, Controller);
    return Error.Status() == EFI_VOLUME_CORRUPTED ? EFI_VOLUME_CORRUPTED : EFI_UNSUPPORTED;
  }
  // The installed protocol lives inside the Mounted object on the heap, so moving the shared_ptr
  // into Volumes below does not change its address.
  Volume->FileSystem.Owner = Volume.get();
  Volume->FileSystem.Protocol = {EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION, OpenVolume};
  EFI_HANDLE Handle = Controller;
  Status = Bs->InstallProtocolInterface(&Handle, &SimpleFileSystemGuid, EFI_NATIVE_INTERFACE,
                                        &Volume->FileSystem.Protocol);
  if (EFI_ERROR(Status)) {
    Close(Controller, BlockIoGuid, Controller);
    return Status;
  }
  Volumes[Controller] = std::move(Volume);
  return EFI_SUCCESS;
}

EFI_STATUS FatDriver::Stop(EFI_HANDLE Controller, UINTN, EFI_HANDLE *) {
  auto Found = Volumes.find(Controller);
  if (Found == Volumes.end()) {
    return EFI_DEVICE_ERROR;
  }
  // Uninstalling comes first: if it is refused, nothing has changed yet and the volume stays in
  // service.
  EFI_STATUS Status = Bs->UninstallProtocolInterface(Controller, &SimpleFileSystemGuid,
                                                     &Found->second->FileSystem.Protocol);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Open files still hold this object after the erase below, and the flag is how they learn that
  // the disk is out of reach.
  Found->second->Detached = true;
  Close(Controller, BlockIoGuid, Controller);
  Volumes.erase(Found);
  return EFI_SUCCESS;
}

std::optional<std::u16string> FatDriver::ControllerName(EFI_HANDLE Controller,
                                                        EFI_HANDLE Child) const {
  // The driver creates no child handles, so a name exists only for the controller itself.
  if (Child != nullptr || !Volumes.contains(Controller)) {
    return std::nullopt;
  }
  return u"FAT File System";
}

EFI_FILE_PROTOCOL *FatDriver::NewFile(std::shared_ptr<Mounted> Volume,
                                      std::vector<FatEntry> Chain) {
  auto Item = std::make_unique<File>(std::move(Volume), std::move(Chain));
  // The raw pointer is taken before the move, because it serves as the key under which FileClose
  // finds the object again.
  File *Raw = Item.get();
  Files.emplace(Raw, std::move(Item));
  return Raw->Protocol();
}

// Works because Protocol is the first member of FileShim. Only null is detected; a pointer to a
// handle already closed is not.
FatDriver::File *FatDriver::FileOf(EFI_FILE_PROTOCOL *This) {
  return This == nullptr ? nullptr : reinterpret_cast<FileShim *>(This)->Owner;
}

EFI_STATUS EFIAPI FatDriver::OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This,
                                        EFI_FILE_PROTOCOL **Root) {
  if (This == nullptr || Root == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // FileSystemShim also begins with its Protocol, so the same cast leads to the Mounted volume.
  // Each call yields a new root handle with its own position.
  Mounted *Volume = reinterpret_cast<FileSystemShim *>(This)->Owner;
  if (Volume->Detached) {
    return EFI_MEDIA_CHANGED;
  }
  FatDriver *Driver = Volume->Driver;
  try {
    *Root = Driver->NewFile(Volume->shared_from_this(), {Volume->Volume->Root()});
  } catch (...) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FatDriver::FileOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle,
                                      CHAR16 *FileName, UINT64 OpenMode, UINT64) {
  File *Item = FileOf(This);
  if (Item == nullptr || NewHandle == nullptr || FileName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (OpenMode != EFI_FILE_MODE_READ && OpenMode != (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE) &&
      OpenMode != (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Item->Volume->Detached) {
    return EFI_MEDIA_CHANGED;
  }
  if ((OpenMode & EFI_FILE_MODE_WRITE) != 0) {
    return EFI_WRITE_PROTECTED;
  }
  std::size_t Length = 0;
  while (Length < MaximumPathChars && FileName[Length] != 0) {
    Length++;
  }
  if (Length == MaximumPathChars) {
    return EFI_INVALID_PARAMETER;
  }
  // A path relative to a file starts in the file's directory.
  std::vector<FatEntry> Start = Item->Chain;
  if (!Item->Entry().IsDirectory() && Start.size() > 1) {
    Start.pop_back();
  }
  EFI_STATUS Status = EFI_SUCCESS;
  try {
    auto Chain =
        Item->Volume->Volume->Resolve(std::move(Start), std::u16string_view(FileName, Length));
    if (!Chain) {
      Status = EFI_NOT_FOUND;
    } else {
      *NewHandle = Item->Volume->Driver->NewFile(Item->Volume, std::move(*Chain));
    }
  } catch (const StorageError &Error) {
    Status = StatusOf(Error);
  } catch (...) {
    Status = EFI_DEVICE_ERROR;
  }
  RecordOpen(std::u16string_view(FileName, Length), Status);
  return Status;
}

EFI_STATUS EFIAPI FatDriver::FileClose(EFI_FILE_PROTOCOL *This) {
  File *Item = FileOf(This);
  if (Item == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Fetched before the erase, which destroys Item and may release the last reference to its
  // volume. Detached is not tested, so that handles can still be closed after Stop.
  FatDriver *Driver = Item->Volume->Driver;
  Driver->Files.erase(Item);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FatDriver::FileDelete(EFI_FILE_PROTOCOL *This) {
  // The volume is read-only: the handle is closed and nothing is deleted.
  EFI_STATUS Status = FileClose(This);
  // The result is a warning, which EFI_ERROR does not count as an error; the handle is invalid
  // afterwards all the same.
  return EFI_ERROR(Status) ? Status : EFI_WARN_DELETE_FAILURE;
}

// Returns one entry per call. For a directory, Position is an index into Listing and not a byte
// offset. Exceptions are left to FileRead, the caller.
EFI_STATUS FatDriver::ReadDirectoryEntry(File &Item, UINTN *BufferSize, VOID *Buffer) {
  if (!Item.Listed) {
    // If this throws, Listed stays false and the next read tries again.
    Item.Listing = Item.Volume->Volume->ListDirectory(Item.Entry());
    Item.Listed = true;
  }
  // Success with a size of zero is how the end of a directory is told.
  if (Item.Position >= Item.Listing.size()) {
    *BufferSize = 0;
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = WriteFileInfo(Item.Listing[static_cast<std::size_t>(Item.Position)],
                                    Item.Volume->Volume->ClusterSize(), BufferSize, Buffer);
  // When the buffer is too small the position stays, so the caller can repeat the call with the
  // reported size and get the same entry.
  if (!EFI_ERROR(Status)) {
    Item.Position++;
  }
  return Status;
}

EFI_STATUS EFIAPI FatDriver::FileRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  File *Item = FileOf(This);
  // A null Buffer is accepted with a size of zero, which lets a caller ask how large the next
  // directory entry is.
  if (Item == nullptr || BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Item->Volume->Detached) {
    return EFI_MEDIA_CHANGED;
  }
  try {
    if (Item->Entry().IsDirectory()) {
      return Item->Volume->Driver->ReadDirectoryEntry(*Item, BufferSize, Buffer);
    }
    // FileSetPosition accepts positions beyond the end, and they are refused here. A position
    // exactly at the end passes.
    if (Item->Position > Item->Entry().FileSize) {
      return EFI_DEVICE_ERROR;
    }
    std::size_t Got = Item->Volume->Volume->ReadFile(
        Item->Entry(), Item->Position,
        std::span<std::uint8_t>(static_cast<std::uint8_t *>(Buffer), *BufferSize));
    // Advances by what was really read, which is also reported in BufferSize and may be less than
    // was asked for.
    Item->Position += Got;
    *BufferSize = Got;
  } catch (const StorageError &Error) {
    return StatusOf(Error);
  } catch (...) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FatDriver::FileWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *) {
  if (FileOf(This) == nullptr || BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Every file is opened read-only.
  return EFI_ACCESS_DENIED;
}

EFI_STATUS EFIAPI FatDriver::FileGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  File *Item = FileOf(This);
  if (Item == nullptr || Position == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A directory's Position counts entries, which has no meaning as a byte offset.
  if (Item->Entry().IsDirectory()) {
    return EFI_UNSUPPORTED;
  }
  *Position = Item->Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FatDriver::FileSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  File *Item = FileOf(This);
  if (Item == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Item->Entry().IsDirectory()) {
    // Directories can only be rewound, and are read afresh.
    if (Position != 0) {
      return EFI_UNSUPPORTED;
    }
    // Dropping the flag makes the next read list the directory again instead of replaying the old
    // Listing.
    Item->Listed = false;
    Item->Position = 0;
    return EFI_SUCCESS;
  }
  // All ones is the protocol's way to ask for the end of the file. Other values are stored
  // unchecked.
  Item->Position = Position == ~0ULL ? Item->Entry().FileSize : Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FatDriver::FileGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType,
                                         UINTN *BufferSize, VOID *Buffer) {
  File *Item = FileOf(This);
  if (Item == nullptr || InformationType == nullptr || BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Item->Volume->Detached) {
    return EFI_MEDIA_CHANGED;
  }
  try {
    const FatVolume &Volume = *Item->Volume->Volume;
    if (*InformationType == FileInfoGuid) {
      return WriteFileInfo(Item->Entry(), Volume.ClusterSize(), BufferSize, Buffer);
    }
    // Both remaining types need the label. Its size includes the NUL, so a label of 7 characters
    // takes 16 bytes.
    std::u16string Label = Volume.VolumeLabel();
    UINTN LabelBytes = (Label.size() + 1) * sizeof(CHAR16);
    if (*InformationType == FileSystemInfoGuid) {
      UINTN Needed = SIZE_OF_EFI_FILE_SYSTEM_INFO + LabelBytes;
      if (*BufferSize < Needed || Buffer == nullptr) {
        *BufferSize = Needed;
        return EFI_BUFFER_TOO_SMALL;
      }
      EFI_FILE_SYSTEM_INFO Info{};
      Info.Size = Needed;
      Info.ReadOnly = TRUE;
      Info.VolumeSize = Volume.VolumeBytes();
      Info.FreeSpace = Volume.FreeBytes();
      // The allocation unit is reported here, so this is the cluster size and not the sector size
      // of the disk.
      Info.BlockSize = Volume.ClusterSize();
      auto *Bytes = static_cast<std::uint8_t *>(Buffer);
      std::memcpy(Bytes, &Info, SIZE_OF_EFI_FILE_SYSTEM_INFO);
      std::memcpy(Bytes + SIZE_OF_EFI_FILE_SYSTEM_INFO, Label.c_str(), LabelBytes);
      *BufferSize = Needed;
      return EFI_SUCCESS;
    }
    if (*InformationType == VolumeLabelGuid) {
      if (*BufferSize < LabelBytes || Buffer == nullptr) {
        *BufferSize = LabelBytes;
        return EFI_BUFFER_TOO_SMALL;
      }
      std::memcpy(Buffer, Label.c_str(), LabelBytes);
      *BufferSize = LabelBytes;
      return EFI_SUCCESS;
    }
  } catch (const StorageError &Error) {
    return StatusOf(Error);
  } catch (...) {
    return EFI_DEVICE_ERROR;
  }
  // Reached only for an information type that matched none of the three.
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FatDriver::FileSetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN,
                                         VOID *) {
  // Arguments are checked first, so a bad call is told apart from the refusal that a valid one
  // gets.
  if (FileOf(This) == nullptr || InformationType == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_WRITE_PROTECTED;
}

EFI_STATUS EFIAPI FatDriver::FileFlush(EFI_FILE_PROTOCOL *This) {
  // Nothing is ever written, and the file was opened read-only.
  return FileOf(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_ACCESS_DENIED;
}

} // namespace hostdxe::storage

// SPDX-License-Identifier: MIT
#include "host/image/ImageFileReader.h"

#include <cstring>
#include <string>

#include "host/image/DevicePathBytes.h"
#include "uefi/DevicePath.h"
#include "uefi/FirmwareVolume.h"
#include "uefi/Protocol/FirmwareVolume2.h"
#include "uefi/Protocol/LoadFile.h"
#include "uefi/Protocol/SimpleFileSystem.h"

namespace hostdxe {
namespace {

// Turns a device path into image bytes by asking the protocols installed on the device that the
// path names. Locate finds the handle and the rest of the path, TakeLocation stores both in the
// ImageFile, and a reader for that kind of device then fills Bytes. ReadImageFile fixes the order
// in which the kinds are tried, while LocateFileDevice only fills in the location for bytes the
// caller already has. Sizes that come from a protocol are checked against MaxImageFileSize before
// an image buffer is sized from them.
const EFI_GUID SimpleFileSystemGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
const EFI_GUID LoadFileGuid = EFI_LOAD_FILE_PROTOCOL_GUID;
const EFI_GUID LoadFile2Guid = EFI_LOAD_FILE2_PROTOCOL_GUID;
const EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
const EFI_GUID FileInfoGuid = EFI_FILE_INFO_ID;
const EFI_GUID FirmwareVolume2Guid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;

constexpr std::uint8_t MediaType = 4;
constexpr std::uint8_t MediaFilePathSubType = 4;

// The handle of Protocol nearest to the end of Path, with the rest of Path.
struct Located {
  EFI_HANDLE Handle = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  VOID *Interface = nullptr;
};

// LocateDevicePath moves Remaining past the part of the path that the handle covers. Out is
// written only on success, so a failed attempt leaves the caller's Located as it was.
bool Locate(EFI_BOOT_SERVICES *Bs, const EFI_GUID &Protocol, EFI_DEVICE_PATH_PROTOCOL *Path,
            Located &Out) {
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Path;
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(Bs->LocateDevicePath(&Protocol, &Remaining, &Handle)) || Remaining == nullptr) {
    return false;
  }
  VOID *Interface = nullptr;
  if (EFI_ERROR(Bs->HandleProtocol(Handle, &Protocol, &Interface)) || Interface == nullptr) {
    return false;
  }
  Out = {Handle, Remaining, Interface};
  return true;
}

// Joins the file-path nodes of Remaining into one name with '\' between
// the parts. Fails when another kind of node, or a name that is not
// terminated inside its node, is found.
bool FilePathName(const EFI_DEVICE_PATH_PROTOCOL *Remaining, std::u16string &Name) {
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Remaining; !IsEndEntireNode(Node);
       Node = NextNode(Node)) {
    if (Node->Type != MediaType || Node->SubType != MediaFilePathSubType) {
      return false;
    }
    // Counts the 16-bit characters after the 4-byte node header. A node of length 16 holds (16 -
    // 4) / 2 = 6 characters, for example "a.efi" and its terminator. The copy into Part also
    // avoids reading characters from an unaligned node.
    const std::size_t Chars = (NodeLength(Node) - sizeof(EFI_DEVICE_PATH_PROTOCOL)) / 2;
    std::u16string Part(Chars, u'\0');
    std::memcpy(Part.data(), reinterpret_cast<const std::uint8_t *>(Node) + 4, Chars * 2);
    const std::size_t End = Part.find(u'\0');
    if (End == std::u16string::npos) {
      return false;
    }
    Part.resize(End);
    // A separator is added only if neither side brings one: "\EFI" and "boot.efi" give
    // "\EFI\boot.efi", and so do "\EFI\" and "boot.efi". An empty part adds nothing.
    if (!Name.empty() && Name.back() != u'\\' && !Part.empty() && Part.front() != u'\\') {
      Name.push_back(u'\\');
    }
    Name += Part;
  }
  return !Name.empty();
}

// Asks for the file information twice, first with no buffer to learn its size, then for real, and
// reads the file in as many chunks as the protocol needs.
EFI_STATUS ReadOpenFile(EFI_BOOT_SERVICES *Bs, EFI_FILE_PROTOCOL *File,
                        std::vector<std::uint8_t> &Bytes) {
  UINTN InfoSize = 0;
  EFI_STATUS Status =
      File->GetInfo(File, const_cast<EFI_GUID *>(&FileInfoGuid), &InfoSize, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL || InfoSize < SIZE_OF_EFI_FILE_INFO || InfoSize > 0x10000) {
    // A real error from GetInfo is passed on. Success without a buffer, or a size outside the
    // accepted range, becomes EFI_LOAD_ERROR.
    return EFI_ERROR(Status) && Status != EFI_BUFFER_TOO_SMALL ? Status : EFI_LOAD_ERROR;
  }
  // Held in 64-bit units so that the 64-bit fields of EFI_FILE_INFO are aligned. The size is
  // rounded up: 82 bytes need 11 units, or 88 bytes.
  std::vector<std::uint64_t> InfoBuffer((InfoSize + 7) / 8);
  Status = File->GetInfo(File, const_cast<EFI_GUID *>(&FileInfoGuid), &InfoSize, InfoBuffer.data());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const auto *Info = reinterpret_cast<const EFI_FILE_INFO *>(InfoBuffer.data());
  // Must come before the resize below, which allocates as much as the file claims to hold.
  if ((Info->Attribute & EFI_FILE_DIRECTORY) != 0 || Info->FileSize == 0 ||
      Info->FileSize > MaxImageFileSize) {
    return EFI_LOAD_ERROR;
  }
  Bytes.resize(Info->FileSize);
  std::size_t Done = 0;
  while (Done < Bytes.size()) {
    UINTN Chunk = Bytes.size() - Done;
    Status = File->Read(File, &Chunk, Bytes.data() + Done);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // A read of zero bytes is the end of the file. If 1000 bytes were announced and 600 arrived,
    // the image is those 600 bytes.
    if (Chunk == 0) {
      break;
    }
    Done += Chunk;
  }
  Bytes.resize(Done);
  return Done == 0 ? EFI_LOAD_ERROR : EFI_SUCCESS;
}

EFI_STATUS ReadFromFileSystem(EFI_BOOT_SERVICES *Bs, const Located &Device,
                              std::vector<std::uint8_t> &Bytes) {
  std::u16string Name;
  if (!FilePathName(Device.Remaining, Name)) {
    return EFI_NOT_FOUND;
  }
  auto *FileSystem = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Device.Interface);
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_STATUS Status = FileSystem->OpenVolume(FileSystem, &Root);
  if (EFI_ERROR(Status) || Root == nullptr) {
    return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  }
  EFI_FILE_PROTOCOL *File = nullptr;
  Status = Root->Open(Root, &File, Name.data(), EFI_FILE_MODE_READ, 0);
  // The file is closed before the volume root, and the root is closed whether or not the open or
  // the read worked.
  if (!EFI_ERROR(Status) && File != nullptr) {
    Status = ReadOpenFile(Bs, File, Bytes);
    File->Close(File);
  } else if (!EFI_ERROR(Status)) {
    Status = EFI_NOT_FOUND;
  }
  Root->Close(Root);
  return Status;
}

// Serves both load-file protocols, whose interfaces have the same layout. The first call, without
// a buffer, must answer EFI_BUFFER_TOO_SMALL and give the size; the second fetches the data.
EFI_STATUS ReadFromLoadFile(const Located &Device, BOOLEAN BootPolicy,
                            std::vector<std::uint8_t> &Bytes) {
  auto *LoadFile = static_cast<EFI_LOAD_FILE_PROTOCOL *>(Device.Interface);
  UINTN Size = 0;
  EFI_STATUS Status = LoadFile->LoadFile(LoadFile, Device.Remaining, BootPolicy, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_LOAD_ERROR;
  }
  if (Size == 0 || Size > MaxImageFileSize) {
    return EFI_LOAD_ERROR;
  }
  Bytes.resize(Size);
  Status = LoadFile->LoadFile(LoadFile, Device.Remaining, BootPolicy, &Size, Bytes.data());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The second call may report a smaller size, and Bytes is then cut to it. A larger one cannot
  // describe the buffer that was passed, so the load fails.
  if (Size > Bytes.size()) {
    return EFI_LOAD_ERROR;
  }
  Bytes.resize(Size);
  return EFI_SUCCESS;
}

void TakeLocation(const Located &Device, ImageFile &File) {
  File.DeviceHandle = Device.Handle;
  File.FilePath = DevicePathBytes(Device.Remaining);
}

// A path that ends in FvFile(Name) below a firmware volume: the file's PE32
// section, or its TE section. True when the path has that shape; the bytes
// stay empty when the volume has no such file or section.
bool ReadFromFirmwareVolume(EFI_BOOT_SERVICES *Bs, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                            ImageFile &File) {
  Located Device;
  if (!Locate(Bs, FirmwareVolume2Guid, DevicePath, Device)) {
    return false;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Node = Device.Remaining;
  // Accepts exactly one firmware-file node followed by the end node. The length test ensures that
  // the file GUID is inside the node before it is copied out.
  if (Node->Type != MEDIA_DEVICE_PATH || Node->SubType != MEDIA_PIWG_FW_FILE_DP ||
      NodeLength(Node) != sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) ||
      !IsEndEntireNode(NextNode(Node))) {
    return false;
  }
  TakeLocation(Device, File);
  File.FromFirmwareVolume = true;
  EFI_GUID Name;
  std::memcpy(&Name, reinterpret_cast<const std::uint8_t *>(Node) + 4, sizeof Name);
  auto *Volume = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(Device.Interface);
  // TE is tried only when the PE32 section cannot be read. A PE32 section that was read ends the
  // loop, whatever its size.
  for (EFI_SECTION_TYPE Section : {EFI_SECTION_PE32, EFI_SECTION_TE}) {
    VOID *Buffer = nullptr;
    UINTN Size = 0;
    UINT32 Authentication = 0;
    if (EFI_ERROR(
            Volume->ReadSection(Volume, &Name, Section, 0, &Buffer, &Size, &Authentication)) ||
        Buffer == nullptr) {
      continue;
    }
    if (Size <= MaxImageFileSize) {
      const auto *Bytes = static_cast<const std::uint8_t *>(Buffer);
      File.Bytes.assign(Bytes, Bytes + Size);
      File.AuthenticationStatus = Authentication;
    }
    // ReadSection allocated this buffer from pool and the caller owns it, so it is freed once its
    // bytes are copied.
    Bs->FreePool(Buffer);
    break;
  }
  return true;
}

} // namespace

// The first kind of device found on the path decides the result. If a file system is found but
// lacks the file, its error is returned and the load-file protocols are not asked. A firmware
// volume decides only when the rest of the path is a single file node.
EFI_STATUS ReadImageFile(EFI_BOOT_SERVICES *Bs, BOOLEAN BootPolicy,
                         EFI_DEVICE_PATH_PROTOCOL *DevicePath, ImageFile &File) {
  Located Device;
  if (ReadFromFirmwareVolume(Bs, DevicePath, File)) {
    return File.Bytes.empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
  }
  if (Locate(Bs, SimpleFileSystemGuid, DevicePath, Device)) {
    TakeLocation(Device, File);
    return ReadFromFileSystem(Bs, Device, File.Bytes);
  }
  // LOAD_FILE2 serves driver loads only; boot options go to LOAD_FILE.
  if (!BootPolicy && Locate(Bs, LoadFile2Guid, DevicePath, Device)) {
    TakeLocation(Device, File);
    return ReadFromLoadFile(Device, FALSE, File.Bytes);
  }
  if (Locate(Bs, LoadFileGuid, DevicePath, Device)) {
    TakeLocation(Device, File);
    return ReadFromLoadFile(Device, BootPolicy, File.Bytes);
  }
  return EFI_NOT_FOUND;
}

void LocateFileDevice(EFI_BOOT_SERVICES *Bs, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                      ImageFile &File) {
  if (DevicePath == nullptr) {
    return;
  }
  EFI_DEVICE_PATH_PROTOCOL *Remaining = DevicePath;
  EFI_HANDLE Handle = nullptr;
  // The device path protocol itself is searched for, so a handle matches whether or not it can
  // serve files.
  if (!EFI_ERROR(Bs->LocateDevicePath(&DevicePathGuid, &Remaining, &Handle)) &&
      Remaining != nullptr) {
    File.DeviceHandle = Handle;
    File.FilePath = DevicePathBytes(Remaining);
  } else {
    File.FilePath = DevicePathBytes(DevicePath);
  }
}

} // namespace hostdxe

// SPDX-License-Identifier: MIT
#include "tests/host/image/ImageTestSupport.h"

#include <algorithm>
#include <cstring>

#include "host/image/DevicePathBytes.h"

namespace hostdxe::testing {
namespace {

// Builds device paths byte by byte and implements in-memory protocol producers for a file system,
// a load-file source, a firmware volume and the security pair. Each producer embeds its protocol
// structure as the first member of a wrapper that also holds an Owner pointer, so a static
// callback can cast This back to the wrapper and reach the object. Since Owner is set to the
// object's own address at construction, a producer must not be copied or moved, and it must
// outlive any use of the protocol pointer it hands out.
Bytes Node(std::uint8_t Type, std::uint8_t SubType, const Bytes &Payload) {
  const std::size_t Length = 4 + Payload.size();
  // The length covers the four header bytes and is stored low byte first: a 16-byte payload gives
  // 20 and 0, a 256-byte payload gives 4 and 1.
  Bytes Out = {Type, SubType, static_cast<std::uint8_t>(Length),
               static_cast<std::uint8_t>(Length >> 8)};
  Out.insert(Out.end(), Payload.begin(), Payload.end());
  return Out;
}

const EFI_GUID FileInfoGuid = EFI_FILE_INFO_ID;

} // namespace

// Nodes with different tags differ in the first GUID byte only, which is enough for device path
// matching to tell the devices apart.
Bytes VendorHardwareNode(std::uint8_t Tag) {
  Bytes Guid(16, 0x11);
  Guid[0] = Tag;
  return Node(1, 4, Guid);
}

Bytes FilePathNode(const std::u16string &Name) {
  // The extra character is the terminator, already zero from the fill. "os.efi" has six
  // characters, so its payload is 14 bytes and its node 18.
  Bytes Payload((Name.size() + 1) * 2, 0);
  std::memcpy(Payload.data(), Name.data(), Name.size() * 2);
  return Node(4, 4, Payload);
}

Bytes PciNode(std::uint8_t Device, std::uint8_t Function) {
  // The node stores the function before the device, the reverse of the parameter order.
  return Node(1, 1, {Function, Device});
}

// Joins the nodes in the order given and closes them with an end node; an empty list yields the
// end node alone.
Bytes Path(std::initializer_list<Bytes> Nodes) {
  Bytes Out;
  for (const Bytes &Each : Nodes) {
    Out.insert(Out.end(), Each.begin(), Each.end());
  }
  const Bytes End = EndDevicePath();
  Out.insert(Out.end(), End.begin(), End.end());
  return Out;
}

MemoryFileSystem::MemoryFileSystem() {
  Instance.Protocol.Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION;
  Instance.Protocol.OpenVolume = OpenVolume;
  Instance.Owner = this;
}

MemoryFileSystem::~MemoryFileSystem() = default;

// Makes an open instance and keeps it in Open until Close. Value-initialisation leaves the
// protocol functions not set here null, so callers may use just Open, Close, Read and GetInfo.
EFI_FILE_PROTOCOL *MemoryFileSystem::NewFile(std::u16string Name) {
  auto File = std::make_unique<FileInstance>();
  File->Protocol.Revision = EFI_FILE_PROTOCOL_REVISION;
  File->Protocol.Open = OpenFile;
  File->Protocol.Close = Close;
  File->Protocol.Read = Read;
  File->Protocol.GetInfo = GetInfo;
  File->Owner = this;
  File->Name = std::move(Name);
  // Taken before the unique_ptr is moved into the map; the instance stays at the same heap
  // address, so the pointer remains valid as both key and result.
  EFI_FILE_PROTOCOL *Protocol = &File->Protocol;
  Open[Protocol] = std::move(File);
  return Protocol;
}

// The root is an instance with an empty name, which GetInfo later reports as a directory.
EFI_STATUS EFIAPI MemoryFileSystem::OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This,
                                               EFI_FILE_PROTOCOL **Root) {
  *Root = reinterpret_cast<FsInstance *>(This)->Owner->NewFile(u"");
  return EFI_SUCCESS;
}

// Looks names up in the owner's flat map, whichever handle it is called on, so FileName must equal
// the AddFile name exactly, backslashes included. A mode other than plain read is refused before
// the lookup.
EFI_STATUS EFIAPI MemoryFileSystem::OpenFile(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle,
                                             CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes) {
  MemoryFileSystem *Owner = reinterpret_cast<FileInstance *>(This)->Owner;
  const std::u16string Name(FileName);
  if (OpenMode != EFI_FILE_MODE_READ) {
    return EFI_WRITE_PROTECTED;
  }
  if (Owner->Files.count(Name) == 0) {
    return EFI_NOT_FOUND;
  }
  *NewHandle = Owner->NewFile(Name);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemoryFileSystem::Close(EFI_FILE_PROTOCOL *This) {
  // Erasing the entry destroys the instance that This points into, so the handle is dead
  // afterwards and OpenFiles drops by one.
  reinterpret_cast<FileInstance *>(This)->Owner->Open.erase(This);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemoryFileSystem::Read(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  auto *File = reinterpret_cast<FileInstance *>(This);
  // Needs a handle to a named file: at() throws if the name has no entry, as for the root.
  const Bytes &Content = File->Owner->Files.at(File->Name);
  // Clamping keeps the subtraction from wrapping. With a 10-byte file and a 4-byte buffer,
  // successive reads return 4, 4, 2 and then 0 bytes, each with success; zero marks the end.
  const std::size_t Left = Content.size() - std::min<std::size_t>(File->Position, Content.size());
  const std::size_t Count = std::min<std::size_t>(*BufferSize, Left);
  std::memcpy(Buffer, Content.data() + File->Position, Count);
  File->Position += Count;
  *BufferSize = Count;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemoryFileSystem::GetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType,
                                            UINTN *BufferSize, VOID *Buffer) {
  auto *File = reinterpret_cast<FileInstance *>(This);
  if (!(*InformationType == FileInfoGuid)) {
    return EFI_UNSUPPORTED;
  }
  // The fixed part of the structure plus the name and its terminator. A caller with a smaller
  // buffer gets this size back and can retry.
  const UINTN Needed = SIZE_OF_EFI_FILE_INFO + (File->Name.size() + 1) * 2;
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  auto *Info = static_cast<EFI_FILE_INFO *>(Buffer);
  // Clears the fields not filled in below, such as the times.
  std::memset(Info, 0, Needed);
  Info->Size = Needed;
  if (File->Name.empty()) {
    Info->Attribute = EFI_FILE_DIRECTORY;
  } else {
    Info->FileSize = File->Owner->Files.at(File->Name).size();
    Info->PhysicalSize = Info->FileSize;
  }
  std::memcpy(Info->FileName, File->Name.c_str(), (File->Name.size() + 1) * 2);
  *BufferSize = Needed;
  return EFI_SUCCESS;
}

MemoryLoadFile::MemoryLoadFile(Bytes Content) : File(std::move(Content)) {
  Instance.Protocol.LoadFile = LoadFile;
  Instance.Owner = this;
}

// Follows the usual two-step protocol: a null or short buffer gets the required size, and a second
// call gets the data. Both count in Calls, and FilePath is ignored because there is one file to
// serve.
EFI_STATUS EFIAPI MemoryLoadFile::LoadFile(EFI_LOAD_FILE_PROTOCOL *This,
                                           EFI_DEVICE_PATH_PROTOCOL *FilePath, BOOLEAN BootPolicy,
                                           UINTN *BufferSize, VOID *Buffer) {
  MemoryLoadFile *Owner = reinterpret_cast<Wrapper *>(This)->Owner;
  Owner->Calls++;
  Owner->LastBootPolicy = BootPolicy;
  if (Buffer == nullptr || *BufferSize < Owner->File.size()) {
    *BufferSize = Owner->File.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, Owner->File.data(), Owner->File.size());
  *BufferSize = Owner->File.size();
  return EFI_SUCCESS;
}

MemoryFirmwareVolume::MemoryFirmwareVolume(EFI_BOOT_SERVICES *BootServices) : Bs(BootServices) {
  Instance.Protocol.ReadSection = ReadSection;
  Instance.Owner = this;
}

void MemoryFirmwareVolume::AddFile(const EFI_GUID &Name, EFI_SECTION_TYPE Section, Bytes Content,
                                   UINT32 AuthenticationStatus) {
  Files.push_back({Name, Section, std::move(Content), AuthenticationStatus});
}

// Returns the first file that matches both name and section type, so an earlier duplicate wins.
// Instances above 0 are not found, since a file holds a single section.
EFI_STATUS EFIAPI MemoryFirmwareVolume::ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                    const EFI_GUID *NameGuid,
                                                    EFI_SECTION_TYPE SectionType,
                                                    UINTN SectionInstance, VOID **Buffer,
                                                    UINTN *BufferSize,
                                                    UINT32 *AuthenticationStatus) {
  MemoryFirmwareVolume *Owner = reinterpret_cast<const Wrapper *>(This)->Owner;
  for (const File &Each : Owner->Files) {
    if (!(Each.Name == *NameGuid) || Each.Section != SectionType || SectionInstance != 0) {
      continue;
    }
    // A null *Buffer asks for a pool allocation, which the caller then owns; otherwise the
    // caller's buffer is filled.
    if (*Buffer == nullptr &&
        EFI_ERROR(Owner->Bs->AllocatePool(EfiBootServicesData, Each.Content.size(), Buffer))) {
      return EFI_OUT_OF_RESOURCES;
    }
    std::memcpy(*Buffer, Each.Content.data(), Each.Content.size());
    *BufferSize = Each.Content.size();
    *AuthenticationStatus = Each.AuthenticationStatus;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

TestSecurity::TestSecurity() {
  Second.Protocol.FileAuthentication = FileAuthentication;
  Second.Owner = this;
  First.Protocol.FileAuthenticationState = FileAuthenticationState;
  First.Owner = this;
}

// Records the call before answering, so denied loads are visible to tests as well. The path is
// kept as bytes and can be compared after the caller's path is gone. A null FileBuffer selects
// DeviceVerdict.
EFI_STATUS EFIAPI TestSecurity::FileAuthentication(const EFI_SECURITY2_ARCH_PROTOCOL *This,
                                                   const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                   VOID *FileBuffer, UINTN FileSize,
                                                   BOOLEAN BootPolicy) {
  TestSecurity *Owner = reinterpret_cast<const Wrapper2 *>(This)->Owner;
  Owner->Calls.push_back(
      {true, DevicePathBytes(DevicePath), FileSize, FileBuffer != nullptr, BootPolicy, 0});
  return FileBuffer != nullptr ? Owner->ImageVerdict : Owner->DeviceVerdict;
}

EFI_STATUS EFIAPI TestSecurity::FileAuthenticationState(const EFI_SECURITY_ARCH_PROTOCOL *This,
                                                        UINT32 AuthenticationStatus,
                                                        const EFI_DEVICE_PATH_PROTOCOL *File) {
  TestSecurity *Owner = reinterpret_cast<const Wrapper1 *>(This)->Owner;
  // This protocol receives no image bytes or boot policy, so those fields get fixed values and the
  // authentication status is the one that matters.
  Owner->Calls.push_back({false, DevicePathBytes(File), 0, false, FALSE, AuthenticationStatus});
  return Owner->StateVerdict;
}

} // namespace hostdxe::testing

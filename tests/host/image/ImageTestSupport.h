// SPDX-License-Identifier: MIT
//
// Small protocol producers for the image and driver-model tests: device path
// builders, an in-memory simple file system, a LOAD_FILE producer and a
// Security/Security2 pair whose verdicts a test sets.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "uefi/Protocol/FirmwareVolume2.h"
#include "uefi/Protocol/LoadFile.h"
#include "uefi/Protocol/Security.h"
#include "uefi/Protocol/SimpleFileSystem.h"
#include "uefi/Uefi.h"

namespace hostdxe::testing {

using Bytes = std::vector<std::uint8_t>;

// Device path nodes, each returned with no end node; Path() adds it.
Bytes VendorHardwareNode(std::uint8_t Tag);
Bytes FilePathNode(const std::u16string &Name);
Bytes PciNode(std::uint8_t Device, std::uint8_t Function);
Bytes Path(std::initializer_list<Bytes> Nodes);
inline EFI_DEVICE_PATH_PROTOCOL *AsPath(Bytes &Path) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
}

// A read-only file system of named files (names compared exactly).
class MemoryFileSystem {
public:
  MemoryFileSystem();
  ~MemoryFileSystem();
  void AddFile(const std::u16string &Name, Bytes Content) { Files[Name] = std::move(Content); }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Protocol() { return &Instance.Protocol; }
  std::size_t OpenFiles() const { return Open.size(); }

private:
  struct FsInstance {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Protocol;
    MemoryFileSystem *Owner;
  };
  struct FileInstance {
    EFI_FILE_PROTOCOL Protocol;
    MemoryFileSystem *Owner;
    std::u16string Name; // empty for the root
    std::uint64_t Position = 0;
  };
  static EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This,
                                      EFI_FILE_PROTOCOL **Root);
  static EFI_STATUS EFIAPI OpenFile(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle,
                                    CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes);
  static EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL *This);
  static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
  static EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType,
                                   UINTN *BufferSize, VOID *Buffer);
  EFI_FILE_PROTOCOL *NewFile(std::u16string Name);

  FsInstance Instance;
  std::map<std::u16string, Bytes> Files;
  std::map<EFI_FILE_PROTOCOL *, std::unique_ptr<FileInstance>> Open;
};

// Serves one file; remembers the BootPolicy of the last call.
class MemoryLoadFile {
public:
  explicit MemoryLoadFile(Bytes Content);
  EFI_LOAD_FILE_PROTOCOL *Protocol() { return &Instance.Protocol; }
  int Calls = 0;
  BOOLEAN LastBootPolicy = FALSE;

private:
  struct Wrapper {
    EFI_LOAD_FILE_PROTOCOL Protocol;
    MemoryLoadFile *Owner;
  };
  static EFI_STATUS EFIAPI LoadFile(EFI_LOAD_FILE_PROTOCOL *This,
                                    EFI_DEVICE_PATH_PROTOCOL *FilePath, BOOLEAN BootPolicy,
                                    UINTN *BufferSize, VOID *Buffer);
  Wrapper Instance;
  Bytes File;
};

// A firmware volume of files that each hold one section of a given type;
// ReadSection hands out pool buffers, as the PI protocol does.
class MemoryFirmwareVolume {
public:
  explicit MemoryFirmwareVolume(EFI_BOOT_SERVICES *BootServices);
  void AddFile(const EFI_GUID &Name, EFI_SECTION_TYPE Section, Bytes Content,
               UINT32 AuthenticationStatus = 0);
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Protocol() { return &Instance.Protocol; }

private:
  struct Wrapper {
    EFI_FIRMWARE_VOLUME2_PROTOCOL Protocol;
    MemoryFirmwareVolume *Owner;
  };
  struct File {
    EFI_GUID Name;
    EFI_SECTION_TYPE Section;
    Bytes Content;
    UINT32 AuthenticationStatus;
  };
  static EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                       const EFI_GUID *NameGuid, EFI_SECTION_TYPE SectionType,
                                       UINTN SectionInstance, VOID **Buffer, UINTN *BufferSize,
                                       UINT32 *AuthenticationStatus);
  EFI_BOOT_SERVICES *Bs;
  Wrapper Instance{};
  std::vector<File> Files;
};

// Security2 and Security with verdicts set by the test; every call is kept.
class TestSecurity {
public:
  struct Call {
    bool Security2;
    Bytes Path;
    std::size_t FileSize;
    bool HadBuffer;
    BOOLEAN BootPolicy;
    UINT32 AuthenticationStatus;
  };
  TestSecurity();
  EFI_SECURITY2_ARCH_PROTOCOL *Security2() { return &Second.Protocol; }
  EFI_SECURITY_ARCH_PROTOCOL *Security() { return &First.Protocol; }

  EFI_STATUS ImageVerdict = EFI_SUCCESS;  // Security2 with image bytes
  EFI_STATUS DeviceVerdict = EFI_SUCCESS; // Security2 with a path alone
  EFI_STATUS StateVerdict = EFI_SUCCESS;  // Security
  std::vector<Call> Calls;

private:
  struct Wrapper2 {
    EFI_SECURITY2_ARCH_PROTOCOL Protocol;
    TestSecurity *Owner;
  };
  struct Wrapper1 {
    EFI_SECURITY_ARCH_PROTOCOL Protocol;
    TestSecurity *Owner;
  };
  static EFI_STATUS EFIAPI FileAuthentication(const EFI_SECURITY2_ARCH_PROTOCOL *This,
                                              const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                              VOID *FileBuffer, UINTN FileSize, BOOLEAN BootPolicy);
  static EFI_STATUS EFIAPI FileAuthenticationState(const EFI_SECURITY_ARCH_PROTOCOL *This,
                                                   UINT32 AuthenticationStatus,
                                                   const EFI_DEVICE_PATH_PROTOCOL *File);
  Wrapper2 Second;
  Wrapper1 First;
};

} // namespace hostdxe::testing

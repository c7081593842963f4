// SPDX-License-Identifier: MIT
//
// PE/COFF and TE image headers as the image loader sees them. ParsePeImage
// reads a file's headers with every offset and size checked against the
// buffer, so any byte string can be handed to it; it never reads outside the
// span it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "uefi/MemoryTypes.h"
#include "uefi/Status.h"

namespace hostdxe {

enum class PeFormat { Pe32, Pe32Plus, Te };

// COFF machine types and UEFI subsystems the loader names.
inline constexpr std::uint16_t PeMachineI386 = 0x014C;
inline constexpr std::uint16_t PeMachineX64 = 0x8664;
inline constexpr std::uint16_t PeMachineAarch64 = 0xAA64;
inline constexpr std::uint16_t PeSubsystemEfiApplication = 10;
inline constexpr std::uint16_t PeSubsystemEfiBootServiceDriver = 11;
inline constexpr std::uint16_t PeSubsystemEfiRuntimeDriver = 12;

// Data directory indices.
inline constexpr std::size_t PeDirectoryBaseRelocation = 5;
inline constexpr std::size_t PeDirectorySecurity = 4;
inline constexpr std::size_t PeDirectoryDebug = 6;
inline constexpr std::size_t PeDirectoryCount = 16;

struct PeDataDirectory {
  std::uint32_t VirtualAddress = 0; // for the security directory, a file offset
  std::uint32_t Size = 0;
};

struct PeSection {
  std::string Name; // up to 8 characters, trailing NULs removed
  std::uint32_t VirtualSize = 0;
  std::uint32_t VirtualAddress = 0;
  std::uint32_t SizeOfRawData = 0;
  std::uint32_t PointerToRawData = 0; // file offset of the raw data in this file
  std::uint32_t Characteristics = 0;
};

struct PeImageInfo {
  PeFormat Format = PeFormat::Pe32Plus;
  std::uint16_t Machine = 0;
  std::uint16_t Subsystem = 0;
  // The COFF header's characteristics and the optional header's DLL
  // characteristics (0 for TE images).
  std::uint16_t FileCharacteristics = 0;
  std::uint16_t DllCharacteristics = 0;
  std::uint64_t ImageBase = 0;
  // Bytes the image occupies once loaded; for TE images it is computed from
  // the sections, since the TE header does not carry it.
  std::uint32_t SizeOfImage = 0;
  std::uint32_t SizeOfHeaders = 0;
  std::uint32_t AddressOfEntryPoint = 0;
  std::uint32_t SectionAlignment = 0;
  std::uint32_t FileAlignment = 0;
  // File offsets of the optional header's CheckSum field and of the security
  // data directory entry (both 0 for TE images), for digest and signing code.
  std::uint32_t CheckSumOffset = 0;
  std::uint32_t SecurityDirectoryOffset = 0;
  std::uint32_t SizeOfHeadersInFile = 0; // end of the section table
  // TE images: header bytes removed from the original PE image.
  std::uint16_t StrippedSize = 0;
  std::uint32_t NumberOfRvaAndSizes = 0;
  PeDataDirectory Directories[PeDirectoryCount] = {};
  std::vector<PeSection> Sections;

  const PeDataDirectory &Directory(std::size_t Index) const { return Directories[Index]; }
  // Finds a section by name; nullptr when the image has none of that name.
  const PeSection *FindSection(std::string_view Name) const;
};

struct PeParseResult {
  EFI_STATUS Status = EFI_SUCCESS;
  std::string Error; // what was wrong and at which offset, when Status is an error
  PeImageInfo Image;

  explicit operator bool() const { return !EFI_ERROR(Status); }
};

// Reads the headers of a PE32, PE32+ or TE image.
// Returns EFI_SUCCESS with the image description;
// EFI_LOAD_ERROR when the bytes are no PE/TE image, or a header, the section
// table or a section's raw data lies outside the buffer or contradicts itself;
// EFI_UNSUPPORTED when the image is well formed but of a machine type other
// than x64 or not of an EFI subsystem (10, 11, 12).
PeParseResult ParsePeImage(std::span<const std::uint8_t> File);

// Like ParsePeImage, but accepts any machine type and subsystem: for tools
// and digest code that look at images they will not run.
PeParseResult ParsePeHeaders(std::span<const std::uint8_t> File);

// The memory type of the loaded image's code for a UEFI subsystem
// (10 EfiLoaderCode, 11 EfiBootServicesCode, 12 EfiRuntimeServicesCode), and
// of its data (EfiLoaderData, EfiBootServicesData, EfiRuntimeServicesData).
// Other subsystems give EfiReservedMemoryType.
EFI_MEMORY_TYPE ImageCodeTypeForSubsystem(std::uint16_t Subsystem);
EFI_MEMORY_TYPE ImageDataTypeForSubsystem(std::uint16_t Subsystem);

// Lays the image out as it appears in memory: the headers, then each section
// at its VirtualAddress, zero-filled past its raw data. Memory must hold
// Image.SizeOfImage bytes. Relocations are not applied: image code is never
// executed on the host, so the layout only has to be byte-exact.
// Returns EFI_SUCCESS, or EFI_BUFFER_TOO_SMALL when Memory is too small.
EFI_STATUS LayOutPeImage(const PeImageInfo &Image, std::span<const std::uint8_t> File,
                         std::span<std::uint8_t> Memory);

} // namespace hostdxe

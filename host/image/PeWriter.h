// SPDX-License-Identifier: MIT
//
// Builds small, valid PE/COFF images: the host-backed images of the drivers
// and test programs, and fixtures for the loader, digest and signing tests.
// The default output is a PE32+ x64 EFI application that standard signing
// tools (sbsign, pesign, osslsigncode) accept.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/image/PeImage.h"

namespace hostdxe {

// Section characteristics used by the writer's callers.
inline constexpr std::uint32_t PeSectionCode = 0x60000020;         // code, execute, read
inline constexpr std::uint32_t PeSectionData = 0xC0000040;         // initialised data, read, write
inline constexpr std::uint32_t PeSectionReadOnlyData = 0x40000040; // initialised data, read
inline constexpr std::uint32_t PeSectionDiscardable = 0x02000000;

struct PeSectionSpec {
  std::string Name; // at most 8 characters
  std::vector<std::uint8_t> Data;
  // Size in memory; 0 means the size of Data. A larger value zero-fills.
  std::uint32_t VirtualSize = 0;
  std::uint32_t Characteristics = PeSectionData;
};

struct PeImageSpec {
  // Pe32Plus or Pe32; TE images come from WriteTeImage.
  PeFormat Format = PeFormat::Pe32Plus;
  std::uint16_t Machine = PeMachineX64;
  std::uint16_t Subsystem = PeSubsystemEfiApplication;
  std::uint64_t ImageBase = 0x10000000;
  // Entry point RVA; 0 means the start of the first code section.
  std::uint32_t EntryPoint = 0;
  std::vector<PeSectionSpec> Sections;
  // The attribute certificate table (WIN_CERTIFICATE records), appended at
  // the end of the file, 8-byte aligned, and named by the security directory.
  std::vector<std::uint8_t> CertificateTable;
  // Writes a base relocation directory with an empty block in a ".reloc"
  // section, as linkers do for relocatable EFI images.
  bool AddRelocationSection = true;
  // Fills the optional header's CheckSum with the PE checksum.
  bool ComputeCheckSum = true;
};

// Builds the image file. Throws std::invalid_argument when the description cannot be
// written (a section name longer than 8 characters, a TE format).
std::vector<std::uint8_t> WritePeImage(const PeImageSpec &Spec);

// Builds a TE image with the same sections as Spec would give: the PE
// headers are stripped and replaced by a 40-byte TE header.
std::vector<std::uint8_t> WriteTeImage(const PeImageSpec &Spec);

// The PE checksum of File with its CheckSum field (at CheckSumOffset) counted
// as zero: 16-bit one's-complement sum of the file plus the file size.
std::uint32_t PeCheckSum(std::span<const std::uint8_t> File, std::uint32_t CheckSumOffset);

// A single section of x64 code that returns EFI_SUCCESS ("xor eax,eax; ret"),
// enough for an image that tools and the loader treat as real.
PeSectionSpec ReturnSuccessCodeSection();

} // namespace hostdxe

// SPDX-License-Identifier: MIT
#include "host/image/HostImageRegistry.h"

#include <cstring>

#include <openssl/evp.h>

#include "host/image/PeWriter.h"

namespace hostdxe {
namespace {

// Builds PE files that stand in for host code, reads the GUID back out of a parsed image and keeps
// the tables that decide how an image runs. BuildHostBackedImage and HostEntryGuidOf are the two
// ends of one record format, and the registry's Find turns the GUID into a callable. The other
// tables are keyed by device-path bytes or by the text ImageSha256 gives. The record is 24 bytes:
// 4 of magic, 4 of version and 16 of GUID.
constexpr std::size_t EntryRecordSize = 24;

// Lowest byte first whatever the host's byte order: HostEntryMagic 0x45584448 is stored as 48 44
// 58 45, which reads "HDXE" in a dump.
void PutU32(std::vector<std::uint8_t> &Out, std::uint32_t Value) {
  for (int Index = 0; Index < 4; Index++) {
    Out.push_back(static_cast<std::uint8_t>(Value >> (8 * Index)));
  }
}

// Each byte is widened before its shift; a plain byte would be promoted to a signed int, which a
// top byte of 0x80 or more does not fit after the shift by 24.
std::uint32_t GetU32(const std::uint8_t *In) {
  return static_cast<std::uint32_t>(In[0]) | static_cast<std::uint32_t>(In[1]) << 8 |
         static_cast<std::uint32_t>(In[2]) << 16 | static_cast<std::uint32_t>(In[3]) << 24;
}

} // namespace

std::vector<std::uint8_t> BuildHostBackedImage(const EFI_GUID &EntryGuid, std::uint16_t Subsystem,
                                               std::span<const std::uint8_t> Extra) {
  PeImageSpec Spec;
  Spec.Subsystem = Subsystem;
  Spec.Sections.push_back(ReturnSuccessCodeSection());
  PeSectionSpec Entry;
  Entry.Name = HostEntrySectionName;
  Entry.Characteristics = PeSectionReadOnlyData;
  PutU32(Entry.Data, HostEntryMagic);
  PutU32(Entry.Data, HostEntryVersion);
  // The GUID is stored in its memory layout, and HostEntryGuidOf copies it back the same way, so
  // no field needs converting.
  const auto *GuidBytes = reinterpret_cast<const std::uint8_t *>(&EntryGuid);
  Entry.Data.insert(Entry.Data.end(), GuidBytes, GuidBytes + sizeof(EFI_GUID));
  Spec.Sections.push_back(std::move(Entry));
  if (!Extra.empty()) {
    Spec.Sections.push_back({".data", {Extra.begin(), Extra.end()}, 0, PeSectionData});
  }
  return WritePeImage(Spec);
}

std::optional<EFI_GUID> HostEntryGuidOf(const PeImageInfo &Image,
                                        std::span<const std::uint8_t> File) {
  const PeSection *Section = Image.FindSection(HostEntrySectionName);
  // The offset is compared with the file size before the subtraction, which therefore cannot wrap.
  // In a 1000-byte file an offset of 990 leaves 10 bytes, less than a record, and gives nullopt.
  if (Section == nullptr || Section->SizeOfRawData < EntryRecordSize ||
      Section->PointerToRawData > File.size() ||
      File.size() - Section->PointerToRawData < EntryRecordSize) {
    return std::nullopt;
  }
  const std::uint8_t *Record = File.data() + Section->PointerToRawData;
  if (GetU32(Record) != HostEntryMagic || GetU32(Record + 4) != HostEntryVersion) {
    return std::nullopt;
  }
  EFI_GUID Guid;
  std::memcpy(&Guid, Record + 8, sizeof Guid);
  return Guid;
}

std::string ImageSha256(std::span<const std::uint8_t> File) {
  unsigned char Digest[EVP_MAX_MD_SIZE];
  unsigned int Length = 0;
  EVP_Digest(File.data(), File.size(), Digest, &Length, EVP_sha256(), nullptr);
  static const char Hex[] = "0123456789abcdef";
  std::string Text;
  for (unsigned int Index = 0; Index < Length; Index++) {
    // High nibble first, so byte 0xA7 becomes "a7"; keys given to the registry must use the same
    // lower-case form to match.
    Text.push_back(Hex[Digest[Index] >> 4]);
    Text.push_back(Hex[Digest[Index] & 0xF]);
  }
  return Text;
}

// Byte order rather than field order; the map needs just a consistent order in which two GUIDs are
// equal when all 16 bytes are.
bool HostImageRegistry::GuidLess::operator()(const EFI_GUID &A, const EFI_GUID &B) const {
  return std::memcmp(&A, &B, sizeof(EFI_GUID)) < 0;
}

void HostImageRegistry::Register(const EFI_GUID &EntryGuid, HostImageEntry Entry) {
  Entries[EntryGuid] = std::move(Entry);
}

void HostImageRegistry::Register(const EFI_GUID &EntryGuid, EfiImageEntryPoint Entry) {
  Entries[EntryGuid] = [Entry](EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *System) {
    return Entry(ImageHandle, System);
  };
}

// The pointer refers into a map node, so adding other GUIDs leaves it valid; registering the same
// GUID again changes the callable behind it.
const HostImageEntry *HostImageRegistry::Find(const EFI_GUID &EntryGuid) const {
  const auto Found = Entries.find(EntryGuid);
  return Found == Entries.end() ? nullptr : &Found->second;
}

void HostImageRegistry::SetLoaderReturnForPath(std::span<const std::uint8_t> DevicePath,
                                               EFI_STATUS Status) {
  ReturnByPath[{DevicePath.begin(), DevicePath.end()}] = Status;
}

void HostImageRegistry::SetLoaderReturnForHash(std::string Sha256Hex, EFI_STATUS Status) {
  ReturnByHash[std::move(Sha256Hex)] = Status;
}

std::optional<EFI_STATUS> HostImageRegistry::LoaderReturn(std::span<const std::uint8_t> DevicePath,
                                                          const std::string &Sha256Hex) const {
  // The whole path must match byte for byte, end node included; a path that is only a prefix of a
  // configured one does not count.
  if (const auto Found = ReturnByPath.find({DevicePath.begin(), DevicePath.end()});
      Found != ReturnByPath.end()) {
    return Found->second;
  }
  if (const auto Found = ReturnByHash.find(Sha256Hex); Found != ReturnByHash.end()) {
    return Found->second;
  }
  return std::nullopt;
}

void HostImageRegistry::AllowNative(std::string Sha256Hex, std::string Name) {
  NativeByHash[std::move(Sha256Hex)] = std::move(Name);
}

std::string HostImageRegistry::NativeName(const std::string &Sha256Hex) const {
  const auto Found = NativeByHash.find(Sha256Hex);
  return Found == NativeByHash.end() ? std::string() : Found->second;
}

bool HostImageRegistry::RunsNatively(const std::string &Sha256Hex) const {
  // Membership is tested here and not through NativeName, because an allowed image may have an
  // empty name.
  return NativeByHash.count(Sha256Hex) != 0;
}

} // namespace hostdxe

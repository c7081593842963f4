// SPDX-License-Identifier: MIT
#include "host/core/HobList.h"

#include <cstring>
#include <stdexcept>

namespace hostdxe {

namespace {

// Assembles a list of hand-off blocks as raw bytes, and corrects the one address recorded in it
// after those bytes are copied elsewhere. The Add methods prepare a body and pass it to Append,
// directly or through AddGuidHob, so blocks end up in Hobs in call order. Mode and Memory are only
// held until Build, which puts the hand-off block in front and the end block behind.
// RelocateHobList serves a copy of the result, whose recorded end address still points into the
// old buffer.
constexpr std::size_t HeaderSize = sizeof(EFI_HOB_GENERIC_HEADER);
constexpr std::size_t MaximumHobLength = 0xFFF8; // the largest multiple of 8 in 16 bits

// Record must begin with the generic header. The span points into Value, so it must be used while
// Value lives; Append copies it at once.
template <typename Record> std::span<const std::uint8_t> BodyOf(const Record &Value) {
  // Everything after the generic header, which Append writes itself.
  return {reinterpret_cast<const std::uint8_t *>(&Value) + HeaderSize, sizeof(Record) - HeaderSize};
}

} // namespace

void RelocateHobList(VOID *List, std::size_t Size) {
  auto *Bytes = static_cast<std::uint8_t *>(List);
  if (Size < sizeof(EFI_HOB_HANDOFF_INFO_TABLE)) {
    return;
  }
  // Edited as a local copy and written back only once the end block is found, so every early
  // return leaves the list untouched. Going through memcpy also means List needs no particular
  // alignment.
  EFI_HOB_HANDOFF_INFO_TABLE Handoff;
  std::memcpy(&Handoff, Bytes, sizeof(Handoff));
  if (Handoff.Header.HobType != EFI_HOB_TYPE_HANDOFF ||
      Handoff.Header.HobLength < sizeof(EFI_HOB_HANDOFF_INFO_TABLE)) {
    return;
  }
  // The condition keeps each header read inside Size. A length that runs past the buffer just ends
  // the loop without a change.
  for (std::size_t Offset = 0; Offset + HeaderSize <= Size;) {
    EFI_HOB_GENERIC_HEADER Header;
    std::memcpy(&Header, Bytes + Offset, HeaderSize);
    if (Header.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      Handoff.EfiEndOfHobList = reinterpret_cast<std::uintptr_t>(Bytes + Offset);
      std::memcpy(Bytes, &Handoff, sizeof(Handoff));
      return;
    }
    // A length of 0 would keep Offset in place forever, and 1 to 7 would step into the middle of
    // this header.
    if (Header.HobLength < HeaderSize) {
      return;
    }
    Offset += Header.HobLength;
  }
}

HobListBuilder &HobListBuilder::SetBootMode(EFI_BOOT_MODE BootMode) {
  Mode = BootMode;
  return *this;
}

HobListBuilder &HobListBuilder::SetMemory(MemoryRange Range) {
  Memory = Range;
  return *this;
}

void HobListBuilder::Append(std::uint16_t Type, std::span<const std::uint8_t> Body) {
  // Rounds header plus body up to a multiple of 8: a GUID with 5 data bytes gives 8 + 16 + 5 = 29,
  // stored as 32.
  std::size_t Length = (HeaderSize + Body.size() + 7) & ~std::size_t{7};
  // Must come before the cast to 16 bits below, which would silently cut off a larger length.
  if (Length > MaximumHobLength) {
    throw std::length_error("HOB of type " + std::to_string(Type) + " would be " +
                            std::to_string(Length) + " bytes; a HOB holds at most 65528");
  }
  EFI_HOB_GENERIC_HEADER Header{Type, static_cast<std::uint16_t>(Length), 0};
  std::size_t Start = Hobs.size();
  // The zero fill supplies the padding after the body. Growing may move the buffer, so Start is an
  // offset and not a pointer.
  Hobs.resize(Start + Length, 0);
  std::memcpy(Hobs.data() + Start, &Header, HeaderSize);
  if (!Body.empty()) {
    std::memcpy(Hobs.data() + Start + HeaderSize, Body.data(), Body.size());
  }
}

HobListBuilder &HobListBuilder::AddGuidHob(const EFI_GUID &Name,
                                           std::span<const std::uint8_t> Data) {
  std::vector<std::uint8_t> Body(sizeof(EFI_GUID) + Data.size());
  std::memcpy(Body.data(), &Name, sizeof(EFI_GUID));
  if (!Data.empty()) {
    std::memcpy(Body.data() + sizeof(EFI_GUID), Data.data(), Data.size());
  }
  Append(EFI_HOB_TYPE_GUID_EXTENSION, Body);
  return *this;
}

HobListBuilder &
HobListBuilder::AddMemoryTypeInformation(std::span<const EFI_MEMORY_TYPE_INFORMATION> Entries) {
  std::vector<EFI_MEMORY_TYPE_INFORMATION> All(Entries.begin(), Entries.end());
  // Only the last entry is looked at, and an empty list becomes the end entry alone.
  if (All.empty() || All.back().Type != MemoryTypeInformationEnd) {
    All.push_back({MemoryTypeInformationEnd, 0});
  }
  EFI_GUID Name = EFI_MEMORY_TYPE_INFORMATION_GUID;
  return AddGuidHob(Name, {reinterpret_cast<const std::uint8_t *>(All.data()),
                           All.size() * sizeof(EFI_MEMORY_TYPE_INFORMATION)});
}

HobListBuilder &HobListBuilder::AddFirmwareVolume(EFI_PHYSICAL_ADDRESS Base, std::uint64_t Length) {
  // The header stays zero here, since BodyOf leaves it out and Append writes the real one.
  EFI_HOB_FIRMWARE_VOLUME Hob{};
  Hob.BaseAddress = Base;
  Hob.Length = Length;
  Append(EFI_HOB_TYPE_FV, BodyOf(Hob));
  return *this;
}

HobListBuilder &HobListBuilder::AddFirmwareVolume2(EFI_PHYSICAL_ADDRESS Base, std::uint64_t Length,
                                                   const EFI_GUID &FvName,
                                                   const EFI_GUID &FileName) {
  EFI_HOB_FIRMWARE_VOLUME2 Hob{};
  Hob.BaseAddress = Base;
  Hob.Length = Length;
  Hob.FvName = FvName;
  Hob.FileName = FileName;
  Append(EFI_HOB_TYPE_FV2, BodyOf(Hob));
  return *this;
}

HobListBuilder &HobListBuilder::AddFirmwareVolume3(EFI_PHYSICAL_ADDRESS Base, std::uint64_t Length,
                                                   std::uint32_t AuthenticationStatus,
                                                   bool ExtractedFv, const EFI_GUID &FvName,
                                                   const EFI_GUID &FileName) {
  EFI_HOB_FIRMWARE_VOLUME3 Hob{};
  Hob.BaseAddress = Base;
  Hob.Length = Length;
  Hob.AuthenticationStatus = AuthenticationStatus;
  Hob.ExtractedFv = ExtractedFv ? TRUE : FALSE;
  Hob.FvName = FvName;
  Hob.FileName = FileName;
  Append(EFI_HOB_TYPE_FV3, BodyOf(Hob));
  return *this;
}

HobListBuilder &HobListBuilder::AddUefiCapsule(EFI_PHYSICAL_ADDRESS Base, std::uint64_t Length) {
  EFI_HOB_UEFI_CAPSULE Hob{};
  Hob.BaseAddress = Base;
  Hob.Length = Length;
  Append(EFI_HOB_TYPE_UEFI_CAPSULE, BodyOf(Hob));
  return *this;
}

HobList HobListBuilder::Build() const {
  std::size_t Total = sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + Hobs.size() + HeaderSize;
  // The division is exact because Append keeps Hobs a multiple of 8. With no blocks added, 56 + 0
  // + 8 = 64 bytes make 8 words. Using 64-bit words also gives the buffer its 8-byte alignment.
  std::vector<std::uint64_t> Words(Total / sizeof(std::uint64_t), 0);
  auto *Bytes = reinterpret_cast<std::uint8_t *>(Words.data());

  std::size_t EndOffset = Total - HeaderSize;
  EFI_HOB_HANDOFF_INFO_TABLE Handoff{};
  Handoff.Header = {EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE), 0};
  Handoff.Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  Handoff.BootMode = Mode;
  Handoff.EfiMemoryTop = Memory.Top;
  Handoff.EfiMemoryBottom = Memory.Bottom;
  Handoff.EfiFreeMemoryTop = Memory.FreeTop;
  Handoff.EfiFreeMemoryBottom = Memory.FreeBottom;
  // The buffer of a vector keeps its address when the vector is moved, so
  // the end address stays true for the HobList that takes it over.
  Handoff.EfiEndOfHobList = reinterpret_cast<std::uintptr_t>(Bytes + EndOffset);
  std::memcpy(Bytes, &Handoff, sizeof(Handoff));
  if (!Hobs.empty()) {
    std::memcpy(Bytes + sizeof(Handoff), Hobs.data(), Hobs.size());
  }
  EFI_HOB_GENERIC_HEADER End{EFI_HOB_TYPE_END_OF_HOB_LIST, HeaderSize, 0};
  std::memcpy(Bytes + EndOffset, &End, HeaderSize);
  return HobList(std::move(Words));
}

} // namespace hostdxe

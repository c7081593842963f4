// SPDX-License-Identifier: MIT
#include "host/core/Capsule.h"

#include <algorithm>
#include <cstring>

#include "host/core/GuidText.h"

namespace hostdxe {

namespace {

constexpr EFI_GUID FmpCapsuleGuid = EFI_FIRMWARE_MANAGEMENT_CAPSULE_ID_GUID;
constexpr std::size_t FmpHeaderSize = sizeof(EFI_FIRMWARE_MANAGEMENT_CAPSULE_HEADER);
// The capsule header the builder writes: EFI_CAPSULE_HEADER padded to 8
// bytes, so that the offset list that follows is aligned.
constexpr std::uint32_t BuiltHeaderSize = 32;

// The size of an image header of each version the platform reads.
std::size_t ImageHeaderSize(std::uint32_t Version) {
  switch (Version) {
  case 1:
    return OFFSET_OF(EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER, UpdateHardwareInstance);
  case 2:
    return OFFSET_OF(EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER, ImageCapsuleSupport);
  case 3:
    return sizeof(EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER);
  default:
    return 0;
  }
}

template <typename Value> Value ReadAt(std::span<const std::uint8_t> Bytes, std::size_t Offset) {
  Value Result{};
  std::memcpy(&Result, Bytes.data() + Offset, sizeof(Value));
  return Result;
}

template <typename Value>
void WriteAt(std::vector<std::uint8_t> &Bytes, std::size_t Offset, const Value &Field) {
  std::memcpy(Bytes.data() + Offset, &Field, sizeof(Value));
}

std::string Count(std::uint64_t Number, const char *Unit) {
  return std::to_string(Number) + " " + Unit + (Number == 1 ? "" : "s");
}

// The payload whose image header starts at Offset of the FMP body.
CapsulePayload ReadPayload(std::span<const std::uint8_t> Body, std::uint64_t Offset,
                           unsigned Number) {
  const std::string Which = "payload " + std::to_string(Number) + ": ";
  if (Offset > Body.size() || Body.size() - Offset < sizeof(std::uint32_t)) {
    throw CapsuleError(Which + "its offset " + std::to_string(Offset) +
                       " is past the capsule's end");
  }
  const auto Version = ReadAt<std::uint32_t>(Body, Offset);
  const std::size_t HeaderSize = ImageHeaderSize(Version);
  if (HeaderSize == 0) {
    throw CapsuleError(Which + "image header version " + std::to_string(Version) +
                       " (this platform reads versions 1 to 3)");
  }
  if (Body.size() - Offset < HeaderSize) {
    throw CapsuleError(Which + "its image header runs past the capsule's end");
  }
  EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER Header{};
  std::memcpy(&Header, Body.data() + Offset, HeaderSize);
  const std::uint64_t Start = Offset + HeaderSize;
  const std::uint64_t Needed =
      std::uint64_t{Header.UpdateImageSize} + std::uint64_t{Header.UpdateVendorCodeSize};
  if (Body.size() - Start < Needed) {
    throw CapsuleError(Which + "its image (" + Count(Header.UpdateImageSize, "byte") +
                       ") and vendor code (" + Count(Header.UpdateVendorCodeSize, "byte") +
                       ") run past the capsule's end");
  }
  if (Header.UpdateImageSize == 0) {
    throw CapsuleError(Which + "its image is empty");
  }
  CapsulePayload Payload;
  Payload.ImageTypeId = Header.UpdateImageTypeId;
  Payload.ImageIndex = Header.UpdateImageIndex;
  Payload.HardwareInstance = Version >= 2 ? Header.UpdateHardwareInstance : 0;
  const auto *Image = Body.data() + Start;
  Payload.Image.assign(Image, Image + Header.UpdateImageSize);
  Payload.VendorCode.assign(Image + Header.UpdateImageSize, Image + Needed);
  return Payload;
}

std::vector<CapsulePayload> ReadFmpBody(std::span<const std::uint8_t> Body) {
  if (Body.size() < FmpHeaderSize) {
    throw CapsuleError("an FMP capsule of " + Count(Body.size(), "byte") +
                       " after its header: its FMP header (8 bytes) does not fit");
  }
  const auto Header = ReadAt<EFI_FIRMWARE_MANAGEMENT_CAPSULE_HEADER>(Body, 0);
  if (Header.Version != EFI_FIRMWARE_MANAGEMENT_CAPSULE_HEADER_INIT_VERSION) {
    throw CapsuleError("FMP header version " + std::to_string(Header.Version) +
                       " (this platform reads version 1)");
  }
  if (Header.EmbeddedDriverCount != 0) {
    throw CapsuleError("it carries " + Count(Header.EmbeddedDriverCount, "embedded driver") +
                       ", which this platform does not run");
  }
  if (Header.PayloadItemCount == 0) {
    throw CapsuleError("its FMP header lists no payload");
  }
  const std::uint64_t ListEnd = FmpHeaderSize + std::uint64_t{Header.PayloadItemCount} * 8;
  if (ListEnd > Body.size()) {
    throw CapsuleError("its list of " + Count(Header.PayloadItemCount, "payload offset") +
                       " runs past the capsule's end");
  }
  std::vector<CapsulePayload> Payloads;
  // Payloads lie apart, so together they fit in what follows the offset
  // list: offsets that name one payload many times would make reading a
  // capsule cost many times its size.
  std::uint64_t Taken = 0;
  for (unsigned Index = 0; Index < Header.PayloadItemCount; Index++) {
    const auto Offset = ReadAt<std::uint64_t>(Body, FmpHeaderSize + Index * 8);
    if (Offset < ListEnd) {
      throw CapsuleError("payload " + std::to_string(Index + 1) + ": its offset " +
                         std::to_string(Offset) + " points into the FMP header");
    }
    const CapsulePayload &Read = Payloads.emplace_back(ReadPayload(Body, Offset, Index + 1));
    Taken += Read.Image.size() + Read.VendorCode.size();
    if (Taken > Body.size() - ListEnd) {
      throw CapsuleError("payload " + std::to_string(Index + 1) +
                         ": it overlaps an earlier payload (together they are larger than the "
                         "capsule)");
    }
  }
  return Payloads;
}

} // namespace

bool Capsule::IsFmp() const {
  return Guid == FmpCapsuleGuid;
}

bool Capsule::AsksForTable() const {
  return (Flags & CAPSULE_FLAGS_POPULATE_SYSTEM_TABLE) != 0;
}

Capsule ParseCapsule(std::span<const std::uint8_t> Bytes) {
  if (Bytes.size() < sizeof(EFI_CAPSULE_HEADER)) {
    throw CapsuleError(Count(Bytes.size(), "byte") + ": shorter than a capsule header (" +
                       std::to_string(sizeof(EFI_CAPSULE_HEADER)) + " bytes)");
  }
  if (Bytes.size() > MaximumCapsuleSize) {
    throw CapsuleError(Count(Bytes.size(), "byte") + ": more than the " +
                       std::to_string(MaximumCapsuleSize >> 20) + " MiB a capsule may have");
  }
  const auto Header = ReadAt<EFI_CAPSULE_HEADER>(Bytes, 0);
  if (Header.CapsuleImageSize != Bytes.size()) {
    throw CapsuleError("its header gives a capsule of " + Count(Header.CapsuleImageSize, "byte") +
                       ", but there are " + Count(Bytes.size(), "byte"));
  }
  if (Header.HeaderSize < sizeof(EFI_CAPSULE_HEADER) ||
      Header.HeaderSize > Header.CapsuleImageSize) {
    throw CapsuleError("header size " + std::to_string(Header.HeaderSize) + " outside " +
                       std::to_string(sizeof(EFI_CAPSULE_HEADER)) + " to " +
                       std::to_string(Header.CapsuleImageSize) + " (the capsule's size)");
  }
  Capsule Result;
  Result.Guid = Header.CapsuleGuid;
  Result.Flags = Header.Flags;
  Result.Size = Header.CapsuleImageSize;
  const std::span<const std::uint8_t> Body = Bytes.subspan(Header.HeaderSize);
  if (Result.IsFmp()) {
    Result.Payloads = ReadFmpBody(Body);
  } else if (!Result.AsksForTable()) {
    if (Body.empty()) {
      throw CapsuleError("capsule " + FormatGuid(Result.Guid) + " carries no image after its " +
                         "header");
    }
    CapsulePayload Image;
    Image.ImageTypeId = Result.Guid;
    Image.AnyImageIndex = true;
    Image.Image.assign(Body.begin(), Body.end());
    Result.Payloads.push_back(std::move(Image));
  }
  return Result;
}

CapsuleVerdict JudgeCapsule(const Capsule &Value, const FirmwareClassTest &IsFirmwareClass) {
  const bool Persisted = (Value.Flags & CAPSULE_FLAGS_PERSIST_ACROSS_RESET) != 0;
  if (!Persisted &&
      (Value.Flags & (CAPSULE_FLAGS_POPULATE_SYSTEM_TABLE | CAPSULE_FLAGS_INITIATE_RESET)) != 0) {
    return {EFI_INVALID_PARAMETER,
            "it asks for a configuration table or a reset without being kept across the reset"};
  }
  if (!Persisted) {
    return {EFI_UNSUPPORTED, "this platform processes capsules only across a reset, and this one "
                             "is not to be kept (flag PERSIST_ACROSS_RESET)"};
  }
  if (!Value.IsFmp() && !Value.AsksForTable() &&
      !(IsFirmwareClass && IsFirmwareClass(Value.Guid))) {
    return {EFI_UNSUPPORTED, "capsule GUID " + FormatGuid(Value.Guid) +
                                 " is neither an FMP capsule, nor one asking for a table, nor "
                                 "a firmware class of the system resource table"};
  }
  return {};
}

std::vector<std::uint8_t> ReadCapsuleFile(const std::filesystem::path &File) {
  std::vector<std::uint8_t> Bytes;
  try {
    Bytes = ReadInputFile(File, CapsuleFileLimit);
  } catch (const InputFileError &Error) {
    throw CapsuleError(Error.what());
  }
  try {
    const CapsuleVerdict Verdict = JudgeCapsule(ParseCapsule(Bytes));
    if (Verdict.Status != EFI_SUCCESS) {
      throw CapsuleError(Verdict.Reason);
    }
  } catch (const CapsuleError &Wrong) {
    throw CapsuleError(File.string() + ": not a capsule this platform takes: " + Wrong.what());
  }
  return Bytes;
}

std::vector<std::uint8_t> BuildFmpCapsule(const std::vector<CapsulePayload> &Payloads,
                                          std::uint32_t Flags) {
  std::vector<std::uint8_t> Body(FmpHeaderSize + Payloads.size() * 8, 0);
  const EFI_FIRMWARE_MANAGEMENT_CAPSULE_HEADER Fmp{
      EFI_FIRMWARE_MANAGEMENT_CAPSULE_HEADER_INIT_VERSION, 0,
      static_cast<std::uint16_t>(Payloads.size())};
  WriteAt(Body, 0, Fmp);
  for (std::size_t Index = 0; Index < Payloads.size(); Index++) {
    const CapsulePayload &Payload = Payloads[Index];
    Body.resize((Body.size() + 7) & ~std::size_t{7}, 0);
    WriteAt(Body, FmpHeaderSize + Index * 8, static_cast<std::uint64_t>(Body.size()));
    EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER Image{};
    Image.Version = EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER_INIT_VERSION;
    Image.UpdateImageTypeId = Payload.ImageTypeId;
    Image.UpdateImageIndex = Payload.ImageIndex;
    Image.UpdateImageSize = static_cast<std::uint32_t>(Payload.Image.size());
    Image.UpdateVendorCodeSize = static_cast<std::uint32_t>(Payload.VendorCode.size());
    Image.UpdateHardwareInstance = Payload.HardwareInstance;
    const std::size_t At = Body.size();
    Body.resize(At + sizeof(Image));
    WriteAt(Body, At, Image);
    Body.insert(Body.end(), Payload.Image.begin(), Payload.Image.end());
    Body.insert(Body.end(), Payload.VendorCode.begin(), Payload.VendorCode.end());
  }
  std::vector<std::uint8_t> Bytes(BuiltHeaderSize + Body.size(), 0);
  const EFI_CAPSULE_HEADER Header{FmpCapsuleGuid, BuiltHeaderSize, Flags,
                                  static_cast<std::uint32_t>(Bytes.size())};
  WriteAt(Bytes, 0, Header);
  std::copy(Body.begin(), Body.end(), Bytes.begin() + BuiltHeaderSize);
  return Bytes;
}

std::vector<std::uint8_t> BuildFirmwareClassCapsule(const EFI_GUID &Class,
                                                    std::span<const std::uint8_t> Image,
                                                    std::uint32_t Flags) {
  constexpr std::uint32_t PageHeaderSize = 4096;
  std::vector<std::uint8_t> Bytes(PageHeaderSize + Image.size(), 0);
  const EFI_CAPSULE_HEADER Header{Class, PageHeaderSize, Flags,
                                  static_cast<std::uint32_t>(Bytes.size())};
  WriteAt(Bytes, 0, Header);
  std::copy(Image.begin(), Image.end(), Bytes.begin() + PageHeaderSize);
  return Bytes;
}

} // namespace hostdxe

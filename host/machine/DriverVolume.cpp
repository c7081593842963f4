// SPDX-License-Identifier: MIT
#include "host/machine/DriverVolume.h"

#include <cstring>

#include "host/run/BootRunner.h"
#include "uefi/DevicePath.h"
#include "uefi/Protocol/Platform/FirmwareLayout.h"

namespace hostdxe::machine {

namespace {

// The driver modules are not read from the volume (the runner hands their
// images to LoadImage as buffers), so every file service finds nothing.
EFI_STATUS EFIAPI NoSuchFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *,
                             EFI_SECTION_TYPE, UINTN, VOID **, UINTN *, UINT32 *) {
  return EFI_NOT_FOUND;
}

// Where the volume would sit in flash; any address the layout names works.
constexpr std::uint64_t DriverVolumeBase = 0xFF800000;
constexpr std::uint32_t DriverVolumeSize = 0x00400000;

} // namespace

DriverVolume::DriverVolume(Platform &Host) {
  Protocol.ReadSection = NoSuchFile;
  Path = {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, 20, 0};
  const auto *Name = reinterpret_cast<const std::uint8_t *>(&DriverVolumeGuid);
  Path.insert(Path.end(), Name, Name + sizeof(EFI_GUID));
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  EFI_HANDLE Handle = Host.InstallProtocol(EFI_DEVICE_PATH_PROTOCOL_GUID, Path.data());
  Host.InstallProtocol(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &Protocol, Handle);
}

void DriverVolume::AddLayoutRecords(HobListBuilder &Hobs) {
  // The GUID HOB's data: the rest of the table header (16 bytes), then one
  // element of an 8-byte element header and one record.
  struct {
    UINT32 Reserved0 = 0;
    UINT32 RecordSize = sizeof(FIRMWARE_AREA_RECORD);
    UINT32 ElementStride = FIRMWARE_LAYOUT_ELEMENT_HEADER_SIZE + sizeof(FIRMWARE_AREA_RECORD);
    UINT32 Reserved1 = 0;
  } Header;
  FIRMWARE_AREA_RECORD Record{};
  Record.AreaGuid = DriverVolumeGuid;
  Record.AreaBase = DriverVolumeBase;
  Record.AreaSize = DriverVolumeSize;
  Record.Attributes = FIRMWARE_AREA_ATTRIBUTE_TRUSTED;
  std::vector<std::uint8_t> Data(sizeof(Header) + FIRMWARE_LAYOUT_ELEMENT_HEADER_SIZE +
                                 sizeof(Record));
  std::memcpy(Data.data(), &Header, sizeof(Header));
  std::memcpy(Data.data() + sizeof(Header) + FIRMWARE_LAYOUT_ELEMENT_HEADER_SIZE, &Record,
              sizeof(Record));
  Hobs.AddGuidHob(FIRMWARE_LAYOUT_RECORDS_GUID, Data);
}

} // namespace hostdxe::machine

// SPDX-License-Identifier: MIT
//
// The firmware volumes the runner's driver images come from, as firmware sees
// them: a handle with the volume's device path and a firmware volume
// interface. For the trusted volume, firmware layout records (as their
// configuration table) name the volume's flash area as trusted, so that the
// drivers dispatched from it are platform firmware to the image verifier; an
// untrusted volume has none, and its drivers are judged like any other image.
// The volumes hold no readable files: the runner hands each driver's bytes to
// LoadImage itself.
#include <cstring>
#include <memory>
#include <vector>

#include "host/run/BootInternals.h"
#include "uefi/DevicePath.h"
#include "uefi/Protocol/FirmwareVolume2.h"
#include "uefi/Protocol/Platform/FirmwareLayout.h"

namespace hostdxe::boot {

namespace {

EFI_STATUS EFIAPI NoVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, EFI_FV_ATTRIBUTES *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, VOID **, UINTN *,
                         EFI_FV_FILETYPE *, EFI_FV_FILE_ATTRIBUTES *, UINT32 *) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI NoSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *,
                            EFI_SECTION_TYPE, UINTN, VOID **, UINTN *, UINT32 *) {
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI NoSetAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, EFI_FV_ATTRIBUTES *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoWrite(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, UINT32, EFI_FV_WRITE_POLICY,
                          EFI_FV_WRITE_FILE_DATA *) {
  return EFI_WRITE_PROTECTED;
}
EFI_STATUS EFIAPI NoNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, VOID *, EFI_FV_FILETYPE *,
                             EFI_GUID *, EFI_FV_FILE_ATTRIBUTES *, UINTN *) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI NoGetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, UINTN *,
                            VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoSetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, UINTN,
                            const VOID *) {
  return EFI_UNSUPPORTED;
}

struct DriverVolume {
  EFI_FIRMWARE_VOLUME2_PROTOCOL Volume{};
  std::vector<std::uint8_t> Path;
  std::vector<std::uint64_t> Layout; // 8-byte aligned HOB-shaped table
};

} // namespace

void PublishDriverVolume(BootContext &Context, Platform &Host, const EFI_GUID &VolumeGuid,
                         VolumeTrust Trust) {
  auto State = std::make_shared<DriverVolume>();
  State->Volume.GetVolumeAttributes = NoVolumeAttributes;
  State->Volume.ReadFile = NoFile;
  State->Volume.ReadSection = NoSection;
  State->Volume.SetVolumeAttributes = NoSetAttributes;
  State->Volume.WriteFile = NoWrite;
  State->Volume.GetNextFile = NoNextFile;
  State->Volume.KeySize = sizeof(UINTN);
  State->Volume.GetInfo = NoGetInfo;
  State->Volume.SetInfo = NoSetInfo;

  State->Path = {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, 20, 0};
  const auto *Name = reinterpret_cast<const std::uint8_t *>(&VolumeGuid);
  State->Path.insert(State->Path.end(), Name, Name + sizeof(EFI_GUID));
  State->Path.insert(State->Path.end(),
                     {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});

  EFI_GUID PathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
  EFI_GUID VolumeProtocolGuid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;
  EFI_HANDLE Handle = Host.InstallProtocol(PathGuid, State->Path.data());
  Host.InstallProtocol(VolumeProtocolGuid, &State->Volume, Handle);
  Context.KeepAlive.push_back(State);
  if (Trust == VolumeTrust::Untrusted) {
    return;
  }

  // One element: 8 bytes of element header, then the trusted area's record.
  constexpr std::size_t Stride = FIRMWARE_LAYOUT_ELEMENT_HEADER_SIZE + sizeof(FIRMWARE_AREA_RECORD);
  constexpr std::size_t Length = sizeof(FIRMWARE_LAYOUT_HOB) + Stride;
  State->Layout.assign((Length + 7) / 8, 0);
  auto *Table = reinterpret_cast<FIRMWARE_LAYOUT_HOB *>(State->Layout.data());
  Table->Header.Header.HobType = EFI_HOB_TYPE_GUID_EXTENSION;
  Table->Header.Header.HobLength = static_cast<UINT16>(Length);
  Table->Header.Name = FIRMWARE_LAYOUT_RECORDS_GUID;
  Table->RecordSize = sizeof(FIRMWARE_AREA_RECORD);
  Table->ElementStride = static_cast<UINT32>(Stride);
  FIRMWARE_AREA_RECORD Record{};
  Record.AreaGuid = VolumeGuid;
  Record.Attributes = FIRMWARE_AREA_ATTRIBUTE_TRUSTED;
  std::memcpy(reinterpret_cast<std::uint8_t *>(Table) + sizeof(FIRMWARE_LAYOUT_HOB) +
                  FIRMWARE_LAYOUT_ELEMENT_HEADER_SIZE,
              &Record, sizeof Record);

  EFI_GUID LayoutGuid = FIRMWARE_LAYOUT_RECORDS_GUID;
  Host.InstallConfigurationTable(&LayoutGuid, Table);
}

} // namespace hostdxe::boot

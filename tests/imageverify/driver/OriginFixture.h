// SPDX-License-Identifier: MIT
//
// Devices for the origin tests: firmware volumes (trusted through layout
// records), PCI devices with or without an embedded ROM, disks, and the
// firmware load-file handle.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/imageverify/driver/DriverFixture.h"
#include "uefi/Protocol/BlockIo.h"
#include "uefi/Protocol/FirmwareVolume2.h"
#include "uefi/Protocol/FirmwareVolumeBlock2.h"
#include "uefi/Protocol/LoadFile.h"
#include "uefi/Protocol/PciIo.h"
#include "uefi/Protocol/Platform/FirmwareLayout.h"

namespace hostdxe::testing {

// Supplies the devices, fake protocols and layout tables that the origin, measurement and volume
// tests share. LayoutTable builds the raw bytes, PublishLayout keeps them and installs them as a
// configuration table, and the driver entry then reads which areas are trusted. A table therefore
// has to be published before the entry runs. Volume adds handles that the layout may or may not
// cover, and Origin passes a finished path to the driver's classification.
inline constexpr EFI_GUID Fv2Guid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;
inline constexpr EFI_GUID FvbGuid = EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID;
inline constexpr EFI_GUID PciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
inline constexpr EFI_GUID BlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID;
inline constexpr EFI_GUID BlockIo2Guid = EFI_BLOCK_IO2_PROTOCOL_GUID;
inline constexpr EFI_GUID LoadFileGuid = EFI_LOAD_FILE_PROTOCOL_GUID;
inline constexpr EFI_GUID LayoutGuid = FIRMWARE_LAYOUT_RECORDS_GUID;
inline constexpr EFI_GUID LoadFileMediaGuid =
    EFI_GUID_VALUE(0x5023B95C, 0xDB26, 0x429B, 0xA6, 0x48, 0xBD, 0x47, 0x66, 0x4C, 0x80, 0x12);

// Trust comes from the layout a test publishes, not from these names: a volume left out of the
// table has no trust of its own.
inline constexpr EFI_GUID VolumeA = EFI_GUID_VALUE(0xA, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1);
inline constexpr EFI_GUID VolumeA2 = EFI_GUID_VALUE(0xA2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1);
inline constexpr EFI_GUID VolumeUntrusted = EFI_GUID_VALUE(0xBAD, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1);
inline constexpr EFI_GUID VolumeChild = EFI_GUID_VALUE(0xC, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1);
inline constexpr EFI_GUID FileB = EFI_GUID_VALUE(0xB, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2);

// Protocol has to stay the first member, because FakePciAttributes turns the protocol pointer back
// into a pointer to this struct.
struct FakePciIo {
  EFI_PCI_IO_PROTOCOL Protocol{};
  UINT64 Attributes = 0;
  EFI_STATUS Status = EFI_SUCCESS;
};

// The requested operation is ignored. The attributes are written even when Status is an error, so
// a caller has to look at the status first. A null Result is accepted, as operations that return
// nothing may pass one.
inline EFI_STATUS EFIAPI FakePciAttributes(EFI_PCI_IO_PROTOCOL *This,
                                           EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION, UINT64,
                                           UINT64 *Result) {
  auto *Fake = reinterpret_cast<FakePciIo *>(This);
  if (Result != nullptr) {
    *Result = Fake->Attributes;
  }
  return Fake->Status;
}

struct FakeBlockIo {
  EFI_BLOCK_IO_MEDIA Media{};
  EFI_BLOCK_IO_PROTOCOL Protocol{};
  explicit FakeBlockIo(bool Removable) {
    Media.RemovableMedia = Removable;
    // Protocol refers to the Media of this same object, so a fake must stay where it was built
    // while it is installed.
    Protocol.Media = &Media;
  }
};

// One layout element per area: 8 header bytes, then the record.
struct LayoutArea {
  // An area can be given by name alone, as in {VolumeA}, or by base and size with the name left
  // empty.
  EFI_GUID Name{};
  UINT64 Base = 0;
  UINT32 Size = 0;
  bool Trusted = true;
};

// With the defaults the table is well formed. The other arguments let a test declare a wrong
// record size, stride or total length without changing the records themselves.
inline std::vector<std::uint8_t> LayoutTable(const std::vector<LayoutArea> &Areas,
                                             UINT32 RecordSize = sizeof(FIRMWARE_AREA_RECORD),
                                             UINT32 Stride = 8 + sizeof(FIRMWARE_AREA_RECORD),
                                             std::size_t LengthOverride = 0) {
  // The declared length follows the stride; the buffer always holds every
  // record whole, so a table that lies about its size is still readable.
  std::size_t Declared = sizeof(FIRMWARE_LAYOUT_HOB) + Areas.size() * Stride;
  // With one area and stride 0, Declared covers just the header, while this sum still leaves room
  // for 8 bytes and the full record copied below.
  std::vector<std::uint8_t> Table(
      std::max(Declared, sizeof(FIRMWARE_LAYOUT_HOB) +
                             Areas.size() * (8 + Stride + sizeof(FIRMWARE_AREA_RECORD))),
      0);
  auto *Header = reinterpret_cast<FIRMWARE_LAYOUT_HOB *>(Table.data());
  Header->Header.Header.HobType = EFI_HOB_TYPE_GUID_EXTENSION;
  // An override of 0 means none is given, so a declared length of 0 cannot be requested.
  Header->Header.Header.HobLength =
      static_cast<UINT16>(LengthOverride != 0 ? LengthOverride : Declared);
  Header->Header.Name = LayoutGuid;
  Header->RecordSize = RecordSize;
  Header->ElementStride = Stride;
  for (std::size_t Index = 0; Index < Areas.size(); Index++) {
    FIRMWARE_AREA_RECORD Record{};
    Record.AreaGuid = Areas[Index].Name;
    Record.AreaBase = Areas[Index].Base;
    Record.AreaSize = Areas[Index].Size;
    Record.Attributes = Areas[Index].Trusted ? FIRMWARE_AREA_ATTRIBUTE_TRUSTED : 0;
    // Elements start one stride apart and each record lies 8 bytes into its element. With two
    // areas, the second record is at the header size + Stride + 8.
    std::size_t At = sizeof(FIRMWARE_LAYOUT_HOB) + Index * Stride + 8;
    std::memcpy(Table.data() + At, &Record, sizeof Record);
  }
  return Table;
}

class OriginTest : public ImageVerifyTest {
protected:
  // Publishes layout records as the configuration table the entry reads.
  void PublishLayout(std::vector<std::uint8_t> Table) {
    // The configuration table is installed by address, so the bytes have to live in the fixture
    // and not in the argument.
    Layout = std::move(Table);
    ASSERT_EQ(Firmware.Services().InstallConfigurationTable(&LayoutGuid, Layout.data()),
              EFI_SUCCESS);
  }
  EFI_HANDLE Volume(std::vector<std::uint8_t> Path) {
    // The volumes share one zero-filled interface, so the device path is what tells their handles
    // apart.
    return Device(std::move(Path), {{Fv2Guid, &VolumeInterface}});
  }
  UINT8 Origin(std::vector<std::uint8_t> Path) { return GetImageOrigin(Keep(std::move(Path))); }

  std::vector<std::uint8_t> Layout;
  EFI_FIRMWARE_VOLUME2_PROTOCOL VolumeInterface{};
};

} // namespace hostdxe::testing

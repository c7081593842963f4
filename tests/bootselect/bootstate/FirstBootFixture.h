// SPDX-License-Identifier: MIT
//
// Boot options of every kind the first-boot and default orders look at:
// legacy group headers and devices (a BBS node and a BBS entry), UEFI
// options on devices whose paths carry the class's nodes, on a host with a
// firmware volume whose first-boot order file holds the test's sections.
#pragma once

#include <cstring>
#include <list>
#include <vector>

#include "bootselect/options/BootOptionList.h"
#include "common/Pool.h"
#include "tests/bootselect/options/OptionListFixture.h"
#include "uefi/FirmwareVolume.h"
#include "uefi/PlatformGuids.h"
#include "uefi/Protocol/FirmwareVolume2.h"

namespace hostdxe::testing {

inline constexpr EFI_GUID FirstBootFileGuid = FIRST_BOOT_ORDER_FILE_GUID;
inline constexpr EFI_GUID FirstBootSubtypeGuid = FIRST_BOOT_ORDER_SECTION_SUBTYPE_GUID;

// The first-boot order section: the subtype GUID, Count (the number of codes
// unless given) and the codes.
inline Bytes FirstBootSection(const std::vector<UINT16> &Codes, int Count = -1) {
  Bytes Out(sizeof(EFI_GUID));
  std::memcpy(Out.data(), &FirstBootSubtypeGuid, sizeof(EFI_GUID));
  UINT16 Stated = Count < 0 ? static_cast<UINT16>(Codes.size()) : static_cast<UINT16>(Count);
  Out.push_back(static_cast<UINT8>(Stated));
  Out.push_back(static_cast<UINT8>(Stated >> 8));
  for (UINT16 Code : Codes) {
    Out.push_back(static_cast<UINT8>(Code));
    Out.push_back(static_cast<UINT8>(Code >> 8));
  }
  return Out;
}

// A firmware volume with one file, the first-boot order file, whose
// freeform-subtype sections are Sections.
struct FirstBootVolume : EFI_FIRMWARE_VOLUME2_PROTOCOL {
  std::vector<Bytes> Sections;
  EFI_BOOT_SERVICES *Bs = nullptr;

  static EFI_STATUS EFIAPI Read(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *Name,
                                EFI_SECTION_TYPE Type, UINTN Instance, VOID **Buffer, UINTN *Size,
                                UINT32 *Authentication) {
    const auto *Self = static_cast<const FirstBootVolume *>(This);
    if (std::memcmp(Name, &FirstBootFileGuid, sizeof(EFI_GUID)) != 0 ||
        Type != EFI_SECTION_FREEFORM_SUBTYPE_GUID || Instance >= Self->Sections.size()) {
      return EFI_NOT_FOUND;
    }
    const Bytes &Section = Self->Sections[Instance];
    if (Self->Bs->AllocatePool(EfiBootServicesData, Section.size() + 1, Buffer) != EFI_SUCCESS) {
      return EFI_OUT_OF_RESOURCES;
    }
    std::memcpy(*Buffer, Section.data(), Section.size());
    *Size = Section.size();
    *Authentication = 0;
    return EFI_SUCCESS;
  }
};

class FirstBootTest : public OptionListTest {
protected:
  FirstBootTest() { Volume.Bs = Firmware.SystemTable()->BootServices; }

  void ShipSections(std::vector<Bytes> Sections) {
    Volume.Sections = std::move(Sections);
    Volume.ReadSection = &FirstBootVolume::Read;
    constexpr EFI_GUID Fv2Guid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;
    Firmware.Services().InstallProtocol(Fv2Guid,
                                        static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(&Volume));
  }
  EFI_HANDLE Device(const Bytes &DevicePath) {
    Paths.push_back(DevicePath);
    return Firmware.Services().InstallProtocol(DevicePathProtocolGuid, Paths.back().data());
  }
  BOOT_OPTION *Uefi(UINT16 Number, const Bytes &FilePath, EFI_HANDLE Handle,
                    UINT32 Priority = BOOT_OPTION_PRIORITY_NEW) {
    BOOT_OPTION *Option = NewBootOption(&mBootOptionList);
    Option->FilePathList =
        static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PoolAllocCopy(FilePath.size(), FilePath.data()));
    Option->FilePathListLength = FilePath.size();
    Option->DeviceHandle = Handle;
    Option->OptionNumber = Number;
    Option->Priority = Priority;
    Option->Attributes = 1;
    return Option;
  }
  // A legacy group header (IsGroup) or device of BBS type Type.
  BOOT_OPTION *Legacy(UINT16 Number, UINT16 Type, bool Group, EFI_HANDLE Handle = nullptr,
                      UINT16 BbsIndex = BOOT_OPTION_BBS_NONE) {
    BOOT_OPTION *Option =
        Uefi(Number,
             Path({Node(5, 1, {static_cast<UINT8>(Type), static_cast<UINT8>(Type >> 8), 0, 0, 0})}),
             Handle);
    Option->IsGroup = Group ? TRUE : FALSE;
    Option->BbsIndex = BbsIndex;
    if (!Group) {
      Entries.emplace_back();
      Entries.back().DeviceType = Type;
      Option->BbsEntry = &Entries.back();
    }
    return Option;
  }

  FirstBootVolume Volume{};
  std::list<Bytes> Paths;
  std::list<BBS_TABLE> Entries;
};

// Device path nodes of the classes.
inline const Bytes Pci17 = PciNode(0x17, 0);
inline Bytes SataNode(UINT16 Port) {
  return Node(3, 0x12, {static_cast<UINT8>(Port), static_cast<UINT8>(Port >> 8), 0xFF, 0xFF, 0, 0});
}
inline Bytes AtapiNode(UINT8 Secondary, UINT8 Slave) {
  return Node(3, 0x01, {Secondary, Slave, 0, 0});
}
inline const Bytes NvmeNode = Node(3, 0x17, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
inline const Bytes UsbNode = Node(3, 0x05, {1, 0});
inline const Bytes MacNode = Node(3, 0x0B, Bytes(33, 0));
inline const Bytes CdromNode = Node(4, 2, Bytes(20, 0));
inline const Bytes BuiltInShellNode = Node(4, 3,
                                           {0x5C, 0xB9, 0x23, 0x50, 0x26, 0xDB, 0x9B, 0x42, 0xA6,
                                            0x48, 0xBD, 0x47, 0x66, 0x4C, 0x80, 0x12});

} // namespace hostdxe::testing

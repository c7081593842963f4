// SPDX-License-Identifier: MIT
//
// ImageVerify under test: a host platform, device paths built node by node,
// handles that carry a path and protocols, and the driver entry.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <vector>

#include "imageverify/DriverEntry.h"
#include "imageverify/ImageOrigin.h"
#include "imageverify/TrustedFirmwareVolumes.h"
#include "tests/support/FirmwareHost.h"
#include "uefi/DevicePath.h"

namespace hostdxe::testing {

// A device path assembled node by node; End() closes it.
class PathBuilder {
public:
  // The length counts the four header bytes as well as the payload and is stored low byte first,
  // so a two-byte payload gives 06 00. Payloads must stay within 65531 bytes for the sum to fit in
  // 16 bits.
  PathBuilder &Node(std::uint8_t Type, std::uint8_t SubType,
                    std::vector<std::uint8_t> Payload = {}) {
    std::size_t Length = Payload.size() + 4;
    Bytes.insert(Bytes.end(), {Type, SubType, static_cast<std::uint8_t>(Length),
                               static_cast<std::uint8_t>(Length >> 8)});
    Bytes.insert(Bytes.end(), Payload.begin(), Payload.end());
    return *this;
  }
  PathBuilder &Guid(std::uint8_t Type, std::uint8_t SubType, const EFI_GUID &Value) {
    const auto *Raw = reinterpret_cast<const std::uint8_t *>(&Value);
    return Node(Type, SubType, std::vector<std::uint8_t>(Raw, Raw + sizeof(EFI_GUID)));
  }
  PathBuilder &PciRoot() {
    return Node(ACPI_DEVICE_PATH, ACPI_DP, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0});
  }
  // The payload holds the function first and then the device, so Pci(3) means device 3, function
  // 0.
  PathBuilder &Pci(std::uint8_t Device) {
    return Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {0, Device});
  }
  PathBuilder &Fv(const EFI_GUID &Name) {
    return Guid(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, Name);
  }
  PathBuilder &FvFile(const EFI_GUID &Name) {
    return Guid(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, Name);
  }
  PathBuilder &Offset() {
    return Node(MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP,
                std::vector<std::uint8_t>(20, 0));
  }
  // Four bytes of memory type come before the start address. The end address after it stays zero.
  PathBuilder &MemoryMapped(std::uint64_t Start) {
    std::vector<std::uint8_t> Payload(20, 0);
    std::memcpy(Payload.data() + 4, &Start, sizeof Start);
    return Node(HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, Payload);
  }
  // The 38 payload bytes and the header make a node of 42 bytes, a length the measurement tests
  // count on when they build the expected disk path.
  PathBuilder &HardDrive(std::uint32_t Partition) {
    std::vector<std::uint8_t> Payload(38, 0);
    std::memcpy(Payload.data(), &Partition, sizeof Partition);
    return Node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, Payload);
  }
  PathBuilder &File(const char16_t *Name) {
    std::vector<std::uint8_t> Payload;
    // The check for the terminator follows the two pushes, so the closing zero lands in the
    // payload too: u"x" gives 78 00 00 00 and a node of length 8.
    for (const char16_t *C = Name;; ++C) {
      Payload.push_back(static_cast<std::uint8_t>(*C));
      Payload.push_back(static_cast<std::uint8_t>(*C >> 8));
      if (*C == 0) {
        break;
      }
    }
    return Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, Payload);
  }
  PathBuilder &Mac() {
    return Node(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, std::vector<std::uint8_t>(33, 0));
  }
  // Call this once and last: it appends to the stored bytes before returning a copy, so a second
  // call would add a second end node.
  std::vector<std::uint8_t> End() {
    Node(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE);
    return Bytes;
  }

private:
  std::vector<std::uint8_t> Bytes;
};

inline constexpr EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

class ImageVerifyTest : public ::testing::Test {
protected:
  EFI_STATUS RunDriverEntry() {
    return ImageVerifyDriverEntry(Firmware.ImageHandle(), Firmware.SystemTable());
  }
  EFI_BOOT_SERVICES *Bs() { return Firmware.SystemTable()->BootServices; }

  // A path the fixture keeps alive for the test.
  EFI_DEVICE_PATH_PROTOCOL *Keep(std::vector<std::uint8_t> Path) {
    // Growing a deque at its end leaves the earlier elements in place, so pointers handed out
    // before stay valid until Paths is cleared.
    Paths.push_back(std::move(Path));
    return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Paths.back().data());
  }
  // A new handle with the device path and the given protocols.
  EFI_HANDLE Device(std::vector<std::uint8_t> Path,
                    std::initializer_list<std::pair<EFI_GUID, VOID *>> Protocols = {}) {
    // The path goes on first and creates the handle. Code that reacts to one of the later
    // protocols therefore finds the path already there.
    EFI_HANDLE Handle = Firmware.Services().InstallProtocol(DevicePathGuid, Keep(std::move(Path)));
    for (const auto &[Guid, Interface] : Protocols) {
      Firmware.Services().InstallProtocol(Guid, Interface, Handle);
    }
    return Handle;
  }

  // Some tests destroy this host and build it again in place to run the entry from a fresh state.
  // They clear Paths after that, once no old handle points into it.
  FirmwareHost Firmware;
  std::deque<std::vector<std::uint8_t>> Paths;
};

} // namespace hostdxe::testing

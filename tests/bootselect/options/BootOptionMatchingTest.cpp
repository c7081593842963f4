// SPDX-License-Identifier: MIT
//
// The matchers that need no storage: HTTP addresses, the USB wildcard, BBS
// types and legacy identification, and the rule that a
// legacy device is only claimed by a legacy option.
#include <gtest/gtest.h>

#include <list>

#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/options/BootOptionMatching.h"
#include "bootselect/options/BootOptionNaming.h"
#include "bootselect/options/BootOptionPathNodes.h"
#include "common/Pool.h"
#include "tests/bootselect/options/OptionListFixture.h"

namespace hostdxe::testing {
namespace {

const EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
const Bytes Root = Node(2, 1, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0});
const Bytes Nic = Node(1, 1, {6, 0x1F});
const Bytes Mac = Node(3, 11, Bytes(33, 0x11));
// This node and the next differ in all 23 data bytes. Options with the fixed one must still match
// devices with this one, so the address settings take no part in the match.
const Bytes Ipv4Any = Node(3, 12, Bytes(23, 0));
const Bytes Ipv4Fixed = Node(3, 12, Bytes(23, 7));
// A bare header with no text. On a device it means that no address is set yet, and such a device
// accepts an option with any URI.
const Bytes EmptyUri = Node(3, 0x18, {});

// The node holds just the characters of the text, with no terminator; the node length tells where
// they end.
Bytes Uri(const std::string &Text) {
  return Node(3, 0x18, Bytes(Text.begin(), Text.end()));
}

// Builds devices for calling the matcher directly. The path bytes stay in Paths because the
// protocol is installed on their address.
class BootOptionMatchingTest : public OptionListTest {
protected:
  BOOT_DEVICE Device(const Bytes &DevicePath) {
    Paths.push_back(DevicePath);
    BOOT_DEVICE D = {};
    D.Handle = Firmware.Services().InstallProtocol(DevicePathGuid, Paths.back().data());
    // The value for a device without a BBS index; the zeroed record has no BBS entry either.
    D.BbsIndex = 0xFFFF;
    return D;
  }
  static bool Matches(const Bytes &Instance, const BOOT_DEVICE &D) {
    return MatchInstance(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Instance.data()), &D);
  }
  // A list and not a vector, since adding a path must not move those already installed.
  std::list<Bytes> Paths;
};

TEST_F(BootOptionMatchingTest, HttpOptionsMatchByAddressWithFixedOrOpenUris) {
  BOOT_DEVICE Open = Device(Path({Root, Nic, Mac, Ipv4Any, EmptyUri}));
  BOOT_DEVICE Served = Device(Path({Root, Nic, Mac, Ipv4Any, Uri("http://boot/a.efi")}));
  struct Case {
    const char *What;
    Bytes Option;
    bool OpenMatches;
    bool ServedMatches;
  };
  // A URI option that names a controller needs the same one on the device, while a URI alone
  // matches on any. The served device also needs the same text, so b.efi matches only the open
  // device. An option without a URI node matches neither.
  const Case Cases[] = {
      {"fixed URI, full path", Path({Root, Nic, Mac, Ipv4Fixed, Uri("http://boot/a.efi")}), true,
       true},
      {"other fixed URI", Path({Root, Nic, Mac, Ipv4Fixed, Uri("http://boot/b.efi")}), true, false},
      {"URI alone", Path({Uri("http://boot/a.efi")}), true, true},
      {"other URI alone", Path({Uri("http://x/")}), true, false},
      {"other controller", Path({Root, Node(1, 1, {0, 3}), Mac, Ipv4Any, Uri("http://boot/a.efi")}),
       false, false},
      {"no URI", Path({Root, Nic, Mac, Ipv4Any}), false, false},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Matches(C.Option, Open), C.OpenMatches) << C.What;
    EXPECT_EQ(Matches(C.Option, Served), C.ServedMatches) << C.What;
  }
}

TEST_F(BootOptionMatchingTest, TheUsbWildcardMatchesAnyUsbDeviceOnly) {
  // A USB class node with all seven bytes 0xFF, which leaves vendor, product, class, subclass and
  // protocol open.
  Bytes Wildcard = Path({Node(3, 0x0F, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})});
  // The first two bytes are the little-endian vendor ID 0x0781. With one field set the node is no
  // longer the wildcard, so it does not match even a USB device.
  Bytes Specific = Path({Node(3, 0x0F, {0x81, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})});
  BOOT_DEVICE Stick = Device(Path({Root, Node(1, 1, {0, 0x14}), Node(3, 5, {1, 0})}));
  BOOT_DEVICE Sata =
      Device(Path({Root, Node(1, 1, {0, 0x17}), Node(3, 0x12, {0, 0, 0xFF, 0xFF, 0, 0})}));
  EXPECT_TRUE(Matches(Wildcard, Stick));
  EXPECT_FALSE(Matches(Wildcard, Sata));
  EXPECT_FALSE(Matches(Specific, Stick));
}

TEST_F(BootOptionMatchingTest, LegacyDevicesAreClaimedOnlyByLegacyOptionsOfTheirType) {
  BBS_TABLE Table[3] = {};
  // All entries start out as hard disks at the same location, so Table[0] and Table[1] can be told
  // apart only by their instance number.
  for (BBS_TABLE &Entry : Table) {
    Entry.Bus = 0;
    Entry.Device = 0x17;
    Entry.Class = 1;
    Entry.SubClass = 6;
    Entry.DeviceType = 2;
  }
  Table[2].DeviceType = 3;
  Table[2].Device = 0x1F;
  // Table[0] is left out of the device list, but the disk here is still the second of its type in
  // the table and has BBS index 1.
  BOOT_DEVICE *Second = AddBootDevice(&mBootDeviceList, nullptr, 1, &Table[1]);
  BOOT_DEVICE *Cd = AddBootDevice(&mBootDeviceList, nullptr, 2, &Table[2]);
  ASSERT_NE(Second, nullptr);
  ASSERT_NE(Cd, nullptr);

  // The legacy identification node of the second hard disk: instance 1.
  Bytes Identification(LEGACY_IDENTIFICATION_NODE_SIZE);
  // Instances count from 0, so 1 means the second disk and must lead to Table[1].
  FillLegacyIdentificationNode(Identification.data(), &Table[1], 1, FALSE);
  auto Add = [](const Bytes &FilePath) {
    BOOT_OPTION *Option = NewBootOption(&mBootOptionList);
    Option->FilePathList =
        static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PoolAllocCopy(FilePath.size(), FilePath.data()));
    Option->FilePathListLength = FilePath.size();
    Option->FirmwareManaged = TRUE;
    return Option;
  };
  // Carries the same identification node as the next option and comes before it in the list. It
  // lacks only the leading BBS node, so that node is what makes an option a legacy one.
  BOOT_OPTION *Uefi = Add(Path({Identification}));
  BOOT_OPTION *Disk = Add(Concat({Path({BbsNode(2)}), Path({Identification})}));
  // Has a type but no identification node; the type alone is enough to claim the one optical
  // entry.
  BOOT_OPTION *Optical = Add(Path({BbsNode(3)}));
  MatchBootOptions();
  EXPECT_EQ(Uefi->BbsEntry, nullptr) << "a UEFI option never claims a BBS device";
  EXPECT_EQ(Disk->BbsEntry, &Table[1]);
  EXPECT_EQ(Disk->BbsIndex, 1);
  EXPECT_EQ(Optical->BbsEntry, &Table[2]);
  // A claimed device leaves the list, so both must be gone.
  EXPECT_EQ(mBootDeviceList.Count, 0u);
}

} // namespace
} // namespace hostdxe::testing

// SPDX-License-Identifier: MIT
//
// Names of the options the driver makes: prefix, node names from the
// driver's string package, the partition suffix, fall-backs and the cut at
// 1023 characters; and the special options kept at their BootOrder place.
#include <gtest/gtest.h>

#include <list>

#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/options/BootOptionNaming.h"
#include "common/Pool.h"
#include "tests/bootselect/options/OptionListFixture.h"

namespace hostdxe::testing {
namespace {

const EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
const Bytes Root = Node(2, 1, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0});
const Bytes Usb = Node(3, 5, {1, 0});

class BootOptionNamesTest : public OptionListTest {
protected:
  // Either path may be empty. Without a file path the option has none, and without a device path
  // it keeps a null DeviceHandle. The file path is copied into a pool block because the option
  // owns it.
  BOOT_OPTION *Option(const Bytes &FilePath, const Bytes &DevicePath = {}) {
    BOOT_OPTION *Option = NewBootOption(&mBootOptionList);
    if (!FilePath.empty()) {
      Option->FilePathList =
          static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PoolAllocCopy(FilePath.size(), FilePath.data()));
      Option->FilePathListLength = FilePath.size();
    }
    if (!DevicePath.empty()) {
      Paths.push_back(DevicePath);
      Option->DeviceHandle =
          Firmware.Services().InstallProtocol(DevicePathGuid, Paths.back().data());
    }
    return Option;
  }
  // Builds the name into the record and reads it back, so each call covers one option from its
  // paths to its text.
  std::u16string NameOf(BOOT_OPTION *Option) {
    BuildOptionName(Option);
    return DescriptionOf(Option);
  }
  // The installed protocols refer to these bytes by address, and a list does not move its elements
  // when it grows.
  std::list<Bytes> Paths;
};

TEST_F(BootOptionNamesTest, NamesComeFromTheStringPackageNodeByNode) {
  // Loads the string package that the node names come from; the next test leaves this call out.
  InitBootOptionLists();
  Bytes Stick = Path({Root, Usb, HardDriveNode(2, 1)});
  // The USB node gives "USB", and the hard drive node gives "Hard Drive" and the partition number
  // 2.
  EXPECT_EQ(NameOf(Option(Stick, Stick)), u"UEFI: USB Hard Drive, Partition 2");
  EXPECT_EQ(NameOf(Option(Path({BbsNode(0x80)}))), u"BEV Device") << "no prefix, no suffix";
  // No string belongs to type 0x42, so the fall-back name is used, again without the prefix.
  EXPECT_EQ(NameOf(Option(Path({BbsNode(0x42)}))), u"Unknown Device");
  BBS_TABLE Entry = {};
  Entry.DeviceType = 2;
  BOOT_OPTION *Legacy = Option(Path({BbsNode(2)}), Stick);
  // With a BBS entry the name still follows the nodes of the device path, but the prefix and the
  // partition suffix are left out.
  Legacy->BbsEntry = &Entry;
  EXPECT_EQ(NameOf(Legacy), u"USB Hard Drive");
}

TEST_F(BootOptionNamesTest, WithoutTheStringsOnlyTheFallbacksRemain) {
  Bytes Stick = Path({Root, Usb, HardDriveNode(2, 1)});
  // The prefix does not depend on the string package. The partition suffix is missing, although
  // the path is the one that gave "Partition 2" above.
  EXPECT_EQ(NameOf(Option(Stick, Stick)), u"UEFI: Unknown Device");
}

TEST_F(BootOptionNamesTest, ALongNameIsCutTo1023Characters) {
  InitBootOptionLists();
  // Each node adds "USB ", four characters, so the full name would have 6 + 400 * 4 = 1606 and
  // must be cut.
  std::vector<Bytes> Nodes(400, Usb);
  Bytes Long;
  for (const Bytes &N : Nodes) {
    Long.insert(Long.end(), N.begin(), N.end());
  }
  // The end-of-path node, four bytes long, without which a walk over the nodes would not stop.
  Long.insert(Long.end(), {0x7F, 0xFF, 4, 0});
  std::u16string Name = NameOf(Option(Long, Long));
  EXPECT_EQ(Name.size(), 1023u);
  EXPECT_EQ(Name.substr(0, 10), u"UEFI: USB ");
}

TEST_F(BootOptionNamesTest, SpecialOptionsWithoutDeviceSurviveAtTheirBootOrderPlace) {
  auto Stored = [](UINT16 Number, UINT32 Priority, const std::u16string &Name, bool Matched) {
    BOOT_OPTION *Option = NewBootOption(&mBootOptionList);
    Bytes FilePath = Path({FileNode(u"\\x.efi")});
    Option->FilePathList =
        static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PoolAllocCopy(FilePath.size(), FilePath.data()));
    Option->FilePathListLength = FilePath.size();
    // One character more than the text, for the terminator, at two bytes each.
    Option->Description = static_cast<CHAR16 *>(PoolAllocCopy((Name.size() + 1) * 2, Name.c_str()));
    Option->OptionNumber = Number;
    Option->Priority = Priority;
    // The value 1 is only a non-null mark for an option whose device was found.
    Option->DeviceHandle = Matched ? reinterpret_cast<EFI_HANDLE>(1) : nullptr;
  };
  // Little-endian 16-bit numbers: the order is 3, 7, 5.
  SetBootOrder({3, 0, 7, 0, 5, 0});
  Stored(3, 0x100, u"disk", true);
  Stored(7, 0x200, u"USB Entry for Windows To Go", false);
  Stored(5, 0x300, u"gone", false);
  // Saving has to come first, because the deletion drops both options without a device, 7 and 5.
  // Restoring brings back only 7, whose name marks it as special, and puts it behind 3 as in
  // BootOrder.
  SaveSpecialOptions();
  DeleteLostOptions();
  RestoreSpecialOptions();
  auto Options = Records();
  ASSERT_EQ(Options.size(), 2u);
  EXPECT_EQ(Options[0]->OptionNumber, 3);
  EXPECT_EQ(Options[1]->OptionNumber, 7);
  EXPECT_EQ(DescriptionOf(Options[1]), u"USB Entry for Windows To Go");
}

} // namespace
} // namespace hostdxe::testing

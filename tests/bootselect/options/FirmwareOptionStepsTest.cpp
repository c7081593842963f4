// SPDX-License-Identifier: MIT
//
// The built-in shell option under Secure Boot, and the refresh of
// firmware-made options, which leaves loader options their names.
#include <gtest/gtest.h>

#include <list>

#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/flow/BootLaunch.h"
#include "common/Pool.h"
#include "tests/bootselect/options/OptionListFixture.h"

namespace hostdxe::testing {
namespace {

const EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
// A media vendor node, type 4 and subtype 3, whose data is a 16-byte GUID. The shell option is
// recognised by this path and not by its name, as "second shell" is one too.
const Bytes ShellPath = Path({Node(4, 3,
                                   {0x5C, 0xB9, 0x23, 0x50, 0x26, 0xDB, 0x9B, 0x42, 0xA6, 0x48,
                                    0xBD, 0x47, 0x66, 0x4C, 0x80, 0x12})});

class FirmwareOptionStepsTest : public OptionListTest {
protected:
  // The cached Secure Boot state is global, so it is cleared before each test and again after it.
  // Otherwise the value read in one test would decide the next.
  FirmwareOptionStepsTest() { mSecureBootCache = SECURE_BOOT_CACHE_UNREAD; }
  ~FirmwareOptionStepsTest() override { mSecureBootCache = SECURE_BOOT_CACHE_UNREAD; }

  // Appends an option with its own pool copies of path and name, as the record releases them
  // itself. FirmwareManaged and DeviceHandle are left for the test to set.
  static BOOT_OPTION *Add(UINT16 Number, const Bytes &FilePath, const std::u16string &Name) {
    BOOT_OPTION *Option = NewBootOption(&mBootOptionList);
    Option->FilePathList =
        static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PoolAllocCopy(FilePath.size(), FilePath.data()));
    Option->FilePathListLength = FilePath.size();
    Option->Description = static_cast<CHAR16 *>(PoolAllocCopy((Name.size() + 1) * 2, Name.c_str()));
    Option->OptionNumber = Number;
    return Option;
  }
};

TEST_F(FirmwareOptionStepsTest, UnderSecureBootTheFirstShellOptionIsDeletedAndNoneAdded) {
  Firmware.SetVariable(u"SecureBoot", GlobalGuid, {1}, 6);
  Add(1, ShellPath, u"shell");
  Add(2, ShellPath, u"second shell");
  // Only the first option has a stored variable, which must disappear together with its record.
  Firmware.SetVariable(u"Boot0001", GlobalGuid, LoadOption(1, u"shell", ShellPath));
  RemoveShellOptionUnderSecureBoot();
  ASSERT_EQ(Records().size(), 1u);
  // The removal stops after one match, so the second option stays although its path is the same.
  EXPECT_EQ(Records()[0]->OptionNumber, 2);
  EXPECT_FALSE(Firmware.GetVariable(u"Boot0001", GlobalGuid).has_value());
  // Empties the list so that a shell option added by the next call could not be mistaken for the
  // one left over.
  RemoveAllBootOptions();
  AddBuiltInShellOption();
  EXPECT_TRUE(Records().empty());
}

TEST_F(FirmwareOptionStepsTest, RefreshRebuildsDeviceOptionsButKeepsLoaderNames) {
  Bytes Disk = Path(
      {Node(2, 1, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0}), Node(3, 5, {1, 0}), HardDriveNode(1, 3)});
  EFI_HANDLE Handle = Firmware.Services().InstallProtocol(DevicePathGuid, Disk.data());
  InitBootOptionLists(); // the string package; the list is still empty
  // Loader and Device get the same flags and handle below, so only their file paths can explain
  // the different treatment. This one has a loader file behind the hard drive node.
  BOOT_OPTION *Loader =
      Add(1, Path({HardDriveNode(1, 3), FileNode(u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi")}),
          u"Windows Boot Manager");
  BOOT_OPTION *Device = Add(2, Path({FileNode(u"\\old")}), u"old name");
  for (BOOT_OPTION *Option : {Loader, Device}) {
    Option->FirmwareManaged = TRUE;
    Option->DeviceHandle = Handle;
  }
  // Has the same flag and handle as the other two, but the number 0xFFFF; the refresh passes it
  // over and its name stays.
  BOOT_OPTION *Unnumbered = Add(0xFFFF, Path({FileNode(u"\\new")}), u"unnumbered");
  Unnumbered->FirmwareManaged = TRUE;
  Unnumbered->DeviceHandle = Handle;
  RefreshFirmwareOptions();
  EXPECT_EQ(DescriptionOf(Loader), u"Windows Boot Manager");
  EXPECT_EQ(PathOf(Loader),
            Path({HardDriveNode(1, 3), FileNode(u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi")}));
  // Both name and path are rebuilt from the device's own path, which has a USB node and partition
  // 1; nothing of "\old" remains.
  EXPECT_EQ(DescriptionOf(Device), u"UEFI: USB Hard Drive, Partition 1");
  EXPECT_EQ(PathOf(Device), Disk);
  EXPECT_EQ(DescriptionOf(Unnumbered), u"unnumbered");
}

} // namespace
} // namespace hostdxe::testing

// SPDX-License-Identifier: MIT
//
// Device classes and group tags of boot options, the demotion of network
// options, and the device filters with each Setup switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <optional>

#include "bootselect/SetupOffsets.h"
#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/flow/BootSelectState.h"
#include "bootselect/policy/BootOptionPolicy.h"
#include "common/Pool.h"
#include "tests/bootselect/options/OptionListFixture.h"

namespace hostdxe::testing {
namespace {

// Tests build boot options and BOOT_DEVICE entries by hand, call one policy step, and compare the
// resulting tag, priority or drop decision with a table of expected values. Device paths are byte
// vectors joined from the node constants below; the fixture installs them as protocols on handles,
// which the options and devices then refer to. Setup switches reach the code through the Setup
// variable, so it has to be written before the step is called. Boot options, the legacy BIOS flag
// and the option ROM policy are globals shared with the code under test, which is why the loops
// set them again for each case.
const EFI_GUID SetupGuid = SETUP_VARIABLE_GUID;
const EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

// Node takes the type and subtype of a UEFI device path node, then its payload without the
// four-byte header. The MAC payload, for instance, is 33 bytes: a 32-byte address field and one
// byte for the interface type.
const Bytes PciRoot = Node(2, 1, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0});
const Bytes Pci = Node(1, 1, {0, 0x17});
const Bytes Sata = Node(3, 0x12, {0, 0, 0xFF, 0xFF, 0, 0});
const Bytes Usb = Node(3, 5, {1, 0});
const Bytes Mac = Node(3, 11, Bytes(33, 0));
const Bytes Cdrom = Node(4, 2, Bytes(20, 0));
const Bytes ShellNode = Node(4, 3,
                             {0x5C, 0xB9, 0x23, 0x50, 0x26, 0xDB, 0x9B, 0x42, 0xA6, 0x48, 0xBD,
                              0x47, 0x66, 0x4C, 0x80, 0x12});

class BootOptionGroupsTest : public OptionListTest {
protected:
  EFI_HANDLE DeviceWithPath(const Bytes &DevicePath) {
    // The protocol interface is a pointer into the stored copy, so the bytes have to outlive the
    // caller's temporary. The copy is made first and the handle is then installed on its data.
    Paths.push_back(DevicePath);
    return Firmware.Services().InstallProtocol(DevicePathGuid, Paths.back().data());
  }
  // Adds an option to the global mBootOptionList, where the steps under test find it. A null
  // Device stands for an option without a device, and a non-null Entry makes it a legacy option.
  BOOT_OPTION *Option(const Bytes &FilePath, EFI_HANDLE Device, BBS_TABLE *Entry = nullptr) {
    BOOT_OPTION *Option = NewBootOption(&mBootOptionList);
    Option->FilePathList =
        static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PoolAllocCopy(FilePath.size(), FilePath.data()));
    // The path arrives as a temporary in the callers, so the option gets its own pool copy and a
    // length that matches it.
    Option->FilePathListLength = FilePath.size();
    Option->DeviceHandle = Device;
    Option->BbsEntry = Entry;
    return Option;
  }
  void SetSwitches(std::initializer_list<std::pair<unsigned, UINT8>> Switches) {
    // The record is rebuilt from zeros on each call, so a switch that is not listed goes back to 0
    // even if an earlier call had set it.
    Bytes Setup(SETUP_IMAGE_SIZE, 0);
    for (auto [Offset, Value] : Switches) {
      Setup[Offset] = Value;
    }
    Firmware.SetVariable(u"Setup", SetupGuid, Setup);
  }
  // A list rather than a vector: adding a path does not move the earlier ones, so the pointers
  // already installed as protocols stay valid.
  std::list<Bytes> Paths;
};

// The low half of a tag is the same in both orders and only the high half moves. PXE goes from
// 0x00020004 to 0x00050004, while the SATA disk moves up from 0x00030002 to 0x00020002.
TEST_F(BootOptionGroupsTest, ClassesAndTagsFollowTheDevicePathAndTheClassOrder) {
  BBS_TABLE Floppy = {};
  Floppy.DeviceType = 1;
  struct Case {
    const char *What;
    Bytes FilePath;
    Bytes DevicePath;
    BBS_TABLE *Entry;
    UINT32 StandardTag;
    UINT32 NetworkLastTag;
  };
  // Some rows set two hints against each other. The shell sits on a USB device but gets low half
  // 0xA, not the 3 of the flash drive, and the legacy floppy on USB gets 8. An option without a
  // device gets the same tags as the SATA hard disk.
  const Case Cases[] = {
      {"SATA hard disk", Path({HardDriveNode(1, 1)}),
       Path({PciRoot, Pci, Sata, HardDriveNode(1, 1)}), nullptr, 0x00030002, 0x00020002},
      {"SATA optical", Path({Cdrom}), Path({PciRoot, Pci, Sata, Cdrom}), nullptr, 0x00010000,
       0x00010000},
      {"USB flash drive", Path({Usb}), Path({PciRoot, Pci, Usb, HardDriveNode(1, 2)}), nullptr,
       0x00040003, 0x00030003},
      {"PXE", Path({Mac}), Path({PciRoot, Pci, Mac}), nullptr, 0x00020004, 0x00050004},
      {"built-in shell", Path({ShellNode}), Path({PciRoot, Pci, Usb, HardDriveNode(1, 2)}), nullptr,
       0x0005000A, 0x0004000A},
      {"legacy USB floppy", Path({BbsNode(1)}), Path({PciRoot, Pci, Usb}), &Floppy, 0x000A0008,
       0x00090008},
      {"UEFI without a device", Path({FileNode(u"\\x.efi")}), {}, nullptr, 0x00030002, 0x00020002},
  };
  for (bool NetworkLast : {false, true}) {
    SetSwitches({{SETUP_NETWORK_LAST_OFFSET, NetworkLast ? UINT8(1) : UINT8(0)}});
    // Options of the previous round would otherwise still be in the global list when the groups
    // are assigned again.
    RemoveAllBootOptions();
    std::vector<BOOT_OPTION *> Options;
    for (const Case &C : Cases) {
      Options.push_back(Option(
          C.FilePath, C.DevicePath.empty() ? nullptr : DeviceWithPath(C.DevicePath), C.Entry));
    }
    // Called once after the whole list is built, so the tags are checked with the different
    // classes present together.
    AssignBootOptionGroups();
    // Options were added in the order of Cases, so one index selects both the option and its
    // expected tags.
    for (std::size_t Index = 0; Index < Options.size(); Index++) {
      EXPECT_EQ(Options[Index]->Tag,
                NetworkLast ? Cases[Index].NetworkLastTag : Cases[Index].StandardTag)
          << Cases[Index].What << (NetworkLast ? " (network last)" : "");
    }
  }
}

TEST_F(BootOptionGroupsTest, NetworkOptionsAreDemotedOnlyWithTheSwitchAtOneAndNoVeto) {
  struct Case {
    UINT8 Switch;
    UINT8 Veto;
    bool Demoted;
  };
  // The row with switch 2 shows that the value must be exactly 1, not merely nonzero. The row with
  // switch 1 and veto 1 shows that the veto wins.
  for (const Case C : {Case{1, 0, true}, Case{2, 0, false}, Case{1, 1, false}, Case{0, 0, false}}) {
    SetSwitches({{SETUP_NETWORK_LAST_OFFSET, C.Switch}});
    // The veto is read from PCD token 0x251, so it is defined anew for each case before the
    // demotion runs.
    Firmware.Services().Pcds().Define8(0x251, C.Veto);
    RemoveAllBootOptions();
    BOOT_OPTION *Network = Option(Path({Mac}), DeviceWithPath(Path({PciRoot, Pci, Mac})));
    Network->Priority = 0x100;
    BOOT_OPTION *Disk = Option(Path({HardDriveNode(1, 1)}), DeviceWithPath(Path({PciRoot, Sata})));
    Disk->Priority = 0x200;
    DemoteNetworkOptions();
    // Demotion replaces the priority with the largest UINT32 value, 0xFFFFFFFF, instead of adding
    // to it. The disk keeps 0x200 in each case, so the step must touch network options only.
    EXPECT_EQ(Network->Priority, C.Demoted ? 0xFFFFFFFFu : 0x100u) << int(C.Switch) << int(C.Veto);
    EXPECT_EQ(Disk->Priority, 0x200u);
  }
}

TEST_F(BootOptionGroupsTest, LegacyUefiFilterDropsByTheBootFilterOnlyWithTheLegacyBios) {
  BBS_TABLE Entry = {};
  BOOT_DEVICE Legacy = {};
  // A BBS entry is what makes a device legacy for the filter; the Uefi device leaves the pointer
  // null.
  Legacy.BbsEntry = &Entry;
  Legacy.BbsIndex = 0;
  BOOT_DEVICE Uefi = {};
  struct Case {
    BOOLEAN Present;
    UINT8 Filter;
    bool DropsLegacy;
    bool DropsUefi;
  };
  // A true result means the device is dropped. Filter 2 drops the legacy device, 1 drops the UEFI
  // device and 0 keeps both. In the last row filter 2 has no effect because the legacy BIOS is
  // absent.
  for (const Case C : {Case{TRUE, 2, true, false}, Case{TRUE, 1, false, true},
                       Case{TRUE, 0, false, false}, Case{FALSE, 2, false, false}}) {
    mLegacyBiosPresent = C.Present;
    mOptionRomPolicy[0] = C.Filter;
    EXPECT_EQ(LegacyUefiFilter(&Legacy), C.DropsLegacy) << int(C.Filter);
    EXPECT_EQ(LegacyUefiFilter(&Uefi), C.DropsUefi) << int(C.Filter);
  }
  // The flag is a global that outlives this test, so it is put back to FALSE for the tests that
  // follow.
  mLegacyBiosPresent = FALSE;
}

TEST_F(BootOptionGroupsTest, DeviceKindFilterFollowsEachSetupSwitch) {
  BOOT_DEVICE Pxe = {};
  Pxe.Handle = DeviceWithPath(Path({PciRoot, Pci, Mac}));
  BOOT_DEVICE Stick = {};
  Stick.Handle = DeviceWithPath(Path({PciRoot, Pci, Usb, HardDriveNode(1, 2)}));
  BOOT_DEVICE Optical = {};
  Optical.Handle = DeviceWithPath(Path({PciRoot, Pci, Sata, Cdrom}));
  BOOT_DEVICE Shell = {};
  Shell.Handle = DeviceWithPath(Path({ShellNode}));
  BOOT_DEVICE Disk = {};
  Disk.Handle = DeviceWithPath(Path({PciRoot, Pci, Sata, HardDriveNode(1, 1)}));
  BBS_TABLE NicEntry = {};
  // Class is the PCI base class, where 2 is a network controller. This device has no handle, so
  // the BBS entry is all the filter has to recognise it by.
  NicEntry.Class = 2;
  BOOT_DEVICE LegacyNic = {};
  LegacyNic.BbsEntry = &NicEntry;
  BBS_TABLE CdEntry = {};
  CdEntry.DeviceType = 3;
  BOOT_DEVICE LegacyCd = {};
  LegacyCd.BbsEntry = &CdEntry;

  // Each SETUP_ constant used in the cases must be one of these offsets. One that is not would
  // never match in the loop below, so its row would run with the same record as the first row, yet
  // expect drops.
  const std::pair<unsigned, UINT8> AllOn[] = {
      {3917, 1}, {3922, 1}, {3923, 1}, {3924, 1}, {3925, 1}};
  struct Case {
    unsigned SwitchedOff; // 0: every switch on
    std::vector<const BOOT_DEVICE *> Dropped;
  };
  // The UEFI switch drops the five devices with a handle and leaves both legacy ones. The network
  // and optical switches reach across and drop the legacy NIC and CD too. The SATA disk is dropped
  // by the UEFI switch alone.
  const Case Cases[] = {
      {0, {}},
      {SETUP_UEFI_DEVICES_OFFSET, {&Pxe, &Stick, &Optical, &Shell, &Disk}},
      {SETUP_NETWORK_DEVICES_OFFSET, {&Pxe, &LegacyNic}},
      {SETUP_USB_DEVICES_OFFSET, {&Stick}},
      {SETUP_OPTICAL_DEVICES_OFFSET, {&Optical, &LegacyCd}},
      {SETUP_BUILT_IN_APPLICATIONS_OFFSET, {&Shell}},
  };
  const BOOT_DEVICE *All[] = {&Pxe, &Stick, &Optical, &Shell, &Disk, &LegacyNic, &LegacyCd};
  for (const Case &C : Cases) {
    Bytes Setup(SETUP_IMAGE_SIZE, 0);
    for (auto [Offset, Value] : AllOn) {
      Setup[Offset] = Offset == C.SwitchedOff ? 0 : Value;
    }
    Firmware.SetVariable(u"Setup", SetupGuid, Setup);
    for (const BOOT_DEVICE *Device : All) {
      bool Expected = std::find(C.Dropped.begin(), C.Dropped.end(), Device) != C.Dropped.end();
      EXPECT_EQ(DeviceKindFilter(Device), Expected)
          << "switch " << C.SwitchedOff << ", device " << (Device - All[0]);
    }
  }
}

TEST_F(BootOptionGroupsTest, AnUnreadableOrTooShortSetupMakesTheDeviceKindFilterDropNothing) {
  BOOT_DEVICE Disk = {};
  Disk.Handle = DeviceWithPath(Path({PciRoot, Pci, Sata, HardDriveNode(1, 1)}));
  BOOT_DEVICE Pxe = {};
  Pxe.Handle = DeviceWithPath(Path({PciRoot, Pci, Mac}));
  BBS_TABLE NicEntry = {};
  NicEntry.Class = 2;
  BOOT_DEVICE LegacyNic = {};
  LegacyNic.BbsEntry = &NicEntry;
  struct Case {
    const char *What;
    std::optional<Bytes> Setup;
    bool Dropped;
  };
  const Case Cases[] = {
      {"a readable Setup with every switch off", Bytes(SETUP_IMAGE_SIZE, 0), true},
      {"a Setup one byte longer than the record", Bytes(SETUP_IMAGE_SIZE + 1, 0), false},
      {"a 100-byte Setup", Bytes(100, 0), false},
      {"a Setup that ends before the USB switch", Bytes(SETUP_USB_DEVICES_OFFSET, 0), false},
      {"a Setup that ends with the USB switch", Bytes(SETUP_USB_DEVICES_OFFSET + 1, 0), true},
      {"no Setup", std::nullopt, false},
  };
  for (const Case &C : Cases) {
    Firmware.Variables().Erase(u"Setup", SetupGuid);
    if (C.Setup) {
      Firmware.SetVariable(u"Setup", SetupGuid, *C.Setup);
    }
    for (const BOOT_DEVICE *Device : {&Disk, &Pxe, &LegacyNic}) {
      EXPECT_EQ(DeviceKindFilter(Device), C.Dropped) << C.What;
    }
  }
}

} // namespace
} // namespace hostdxe::testing

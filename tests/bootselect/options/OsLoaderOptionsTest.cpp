// SPDX-License-Identifier: MIT
//
// Loader detection, matching and the tidying of stored loader options on a
// SATA disk whose GPT EFI system partition is served by the host's
// partition and FAT drivers.
#include <gtest/gtest.h>
#include <ostream>

#include <memory>
#include <string>
#include <vector>

#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/flow/BootSelectState.h"
#include "bootselect/options/BootOptionList.h"
#include "bootselect/options/OsLoaderOptions.h"
#include "common/ModuleGlobals.h"
#include "host/devices/storage/BlockIoInterface.h"
#include "host/devices/storage/DiskImageBuilder.h"
#include "host/devices/storage/FatDriver.h"
#include "host/devices/storage/PartitionDriver.h"
#include "host/devices/storage/StorageDevicePaths.h"
#include "host/devices/storage/StorageGuids.h"
#include "tests/bootselect/SystemDisks.h"
#include "tests/bootselect/flow/DevicePathBytes.h"
#include "tests/bootselect/options/OptionListFixture.h"

namespace hostdxe::testing {
namespace {

// Drives loader detection, matching and tidying from end to end: a test attaches a disk with
// chosen loader files, stores Boot#### options and BootOrder as raw variables, runs the steps and
// checks the list or the variables left behind. AttachSystemDisk has to come first, because it
// fills EspPath, from which ShortForm builds its paths. Options are told apart by their paths, by
// the driver's marker in the optional data and by their place in BootOrder.
class OsLoaderOptionsTest : public OptionListTest {
protected:
  OsLoaderOptionsTest() {}
  // A derived destructor body runs before the base one, so the new loader paths are released while
  // the option records still exist.
  ~OsLoaderOptionsTest() override { ReleaseNewLoaderPaths(); }

  // A fixed SATA disk whose EFI system partition holds Files; returns the
  // partition's handle with its file system connected.
  EFI_HANDLE AttachSystemDisk(const std::vector<std::string> &Files,
                              const char *EspGuid = "6E6F6E65-0001-4000-8000-686F73746478") {
    storage::EfiSystemDiskSpec Spec;
    Spec.EspGuid = storage::GuidFromText(EspGuid);
    for (const std::string &File : Files) {
      // Two bytes are enough content here: the expectations depend on which files exist, not on a
      // loadable image.
      Spec.Files.push_back({File, {'M', 'Z'}});
    }
    return Disks.Attach(Spec, EspPath);
  }
  // HD(...) of the ESP followed by File(Name): the short form of a loader.
  Bytes ShortForm(const std::u16string &File) {
    return Path({SystemDisks::HardDriveNode(EspPath), FileNode(File)});
  }
  std::vector<std::u16string> Descriptions() const {
    std::vector<std::u16string> Out;
    for (const BOOT_OPTION *Option : Records()) {
      Out.push_back(DescriptionOf(Option));
    }
    return Out;
  }
  void SetOption(const std::u16string &Name, const std::u16string &Description,
                 const Bytes &FilePath, const Bytes &Optional = {}) {
    // Attributes 1 is LOAD_OPTION_ACTIVE. The name is used exactly as given, which lets a test
    // store an option under a lower-case hex name.
    Firmware.SetVariable(Name, GlobalGuid, LoadOption(1, Description, FilePath, Optional));
  }

  EFI_BOOT_SERVICES *BS = Firmware.SystemTable()->BootServices;
  // Built after the base's Firmware and destroyed before it, so the reference it is given stays
  // valid.
  SystemDisks Disks{Firmware};
  Bytes EspPath;
};

// Files go on the disk; Options are the descriptions expected afterwards, in list order.
struct DetectionCase {
  std::vector<std::string> Files;
  std::vector<std::u16string> Options;
};

// The case by name, where a test run lists it.
void PrintTo(const DetectionCase &Case, std::ostream *Out) {
  for (std::size_t Index = 0; Index < Case.Files.size(); ++Index) {
    *Out << (Index == 0 ? "" : ", ") << Case.Files[Index];
  }
}

class OsLoaderDetectionTest : public OsLoaderOptionsTest,
                              public ::testing::WithParamInterface<DetectionCase> {};

// One vendor directory yields one option even when it holds both shim and grub, and the fallback
// loader in EFI\BOOT counts only when no known loader was found. In the first case three files
// therefore give the single option "ubuntu".
TEST_P(OsLoaderDetectionTest, DetectionPrefersTheShimAndFallsBackToUefiOs) {
  AttachSystemDisk(GetParam().Files);
  DetectOsLoaders();
  EXPECT_EQ(Descriptions(), GetParam().Options);
  // A second run finds its own options and adds nothing.
  DetectOsLoaders();
  EXPECT_EQ(Descriptions(), GetParam().Options);
}

// The last case has a loader in a directory the detection does not know, so the list stays empty
// rather than gaining a generic entry.
INSTANTIATE_TEST_SUITE_P(
    Disks, OsLoaderDetectionTest,
    ::testing::Values(DetectionCase{{"EFI\\ubuntu\\shimx64.efi", "EFI\\ubuntu\\grubx64.efi",
                                     "EFI\\BOOT\\BOOTX64.EFI"},
                                    {u"ubuntu"}},
                      DetectionCase{{"EFI\\ubuntu\\grubx64.efi"}, {u"ubuntu"}},
                      DetectionCase{{"EFI\\Microsoft\\Boot\\bootmgfw.efi", "EFI\\fedora\\shim.efi"},
                                    {u"Windows Boot Manager", u"Fedora"}},
                      DetectionCase{{"EFI\\BOOT\\BOOTX64.EFI"}, {u"UEFI OS"}},
                      DetectionCase{{"EFI\\other\\loader.efi"}, {}}));

// Matching needs both the partition and the file: Boot0001 and Boot0002 name the same partition,
// but only the first names a file on it. Boot0003 holds the partition's own path without a file
// and matches the same handle.
TEST_F(OsLoaderOptionsTest, AShortFormOptionMatchesThePartitionOnlyWhenItsFileIsThere) {
  EFI_HANDLE Esp = AttachSystemDisk({"EFI\\debian\\shimx64.efi"});
  SetOption(u"Boot0001", u"present", ShortForm(u"\\EFI\\debian\\shimx64.efi"));
  SetOption(u"Boot0002", u"missing", ShortForm(u"\\EFI\\debian\\gone.efi"));
  SetOption(u"Boot0003", u"same disk", EspPath);
  // BootOrder is a row of little-endian 16-bit numbers, so these six bytes list 0001, 0002 and
  // 0003.
  SetBootOrder({1, 0, 2, 0, 3, 0});
  ReadBootOptions();
  CollectBootDevices();
  MatchBootOptions();
  auto Options = Records();
  ASSERT_EQ(Options.size(), 3u);
  EXPECT_EQ(Options[0]->DeviceHandle, Esp);
  // An unmatched option stays in the list with a null handle until DeleteLostOptions runs.
  EXPECT_EQ(Options[1]->DeviceHandle, nullptr);
  EXPECT_EQ(Options[2]->DeviceHandle, Esp) << "two options may claim one file system";
  // Runs after matching, since the options take their handles from the collected devices.
  DropFixedDiskDevices();
  EXPECT_EQ(mBootDeviceList.Count, 0u) << "the fixed disk gets no generic option";
  DeleteLostOptions();
  EXPECT_EQ(Descriptions(), (std::vector<std::u16string>{u"present", u"same disk"}));
  // The variable goes as well as the record, otherwise the lost option would still be in the store
  // at the next boot.
  EXPECT_FALSE(Firmware.GetVariable(u"Boot0002", GlobalGuid).has_value());
}

// Covers five stored options at once. 0001 and 0002 name the same loader and only 0001 carries the
// driver's marker, so 0001 goes although it is listed first. 0003 has the same path but optional
// data of its own, which makes it a different option. 0004 names a GPT partition that is not
// attached and goes; 0005 is its MBR twin and stays.
TEST_F(OsLoaderOptionsTest, TidyingKeepsTheOsOptionAndDropsDriverDuplicatesAndVanishedPartitions) {
  AttachSystemDisk({"EFI\\Microsoft\\Boot\\bootmgfw.efi"});
  const Bytes Loader = ShortForm(u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi");
  // The optional data is a terminated UTF-16 file name, so it cannot be taken for the driver's
  // four-byte marker.
  const Bytes FirmwareUpdate = {'\\', 0, 'f', 0, 'w', 0, 'u', 0, 'p', 0, 'd', 0, 'x', 0,
                                '6',  0, '4', 0, '.', 0, 'e', 0, 'f', 0, 'i', 0, 0,   0};
  // The signature bytes run from 0x40 to 0x4F and belong to no attached partition.
  Bytes Vanished =
      Path({HardDriveNode(1, 0x40), FileNode(u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi")});
  Bytes VanishedMbr = Vanished;
  // Byte 40 of the node holds the partition table format: a 4-byte header, then 4 bytes of number,
  // 8 of start, 8 of size and 16 of signature, so 4 + 36.
  VanishedMbr[4 + 36] = 1; // MBR partition table
  SetOption(u"Boot0001", u"Windows Boot Manager", Loader, FirmwareMarker);
  SetOption(u"Boot0002", u"Windows Boot Manager", Loader);
  SetOption(u"Boot0003", u"Firmware update", Loader, FirmwareUpdate);
  SetOption(u"Boot0004", u"Old disk", Vanished, FirmwareMarker);
  SetOption(u"Boot0005", u"Old MBR disk", VanishedMbr, FirmwareMarker);
  SetBootOrder({1, 0, 2, 0, 3, 0, 4, 0, 5, 0});
  NormalizeOsLoaderOptions();
  EXPECT_EQ(Firmware.GetVariable(u"BootOrder", GlobalGuid), (Bytes{2, 0, 3, 0, 5, 0}));
  EXPECT_FALSE(Firmware.GetVariable(u"Boot0001", GlobalGuid).has_value());
  EXPECT_TRUE(Firmware.GetVariable(u"Boot0003", GlobalGuid).has_value());
  EXPECT_FALSE(Firmware.GetVariable(u"Boot0004", GlobalGuid).has_value());
  EXPECT_TRUE(Firmware.GetVariable(u"Boot0005", GlobalGuid).has_value());
}

// The OS's own option for a loader wins over the driver's, but only when
// its path leads to the partition: one whose full path names a root bridge
// the machine does not have loses its device in this boot, and the driver's
// option, which does lead there, is kept.
TEST_F(OsLoaderOptionsTest, TheDriversOptionGivesWayOnlyToAnOsOptionThatLeadsToThePartition) {
  AttachSystemDisk({"EFI\\debian\\shimx64.efi"});
  const Bytes Loader = ShortForm(u"\\EFI\\debian\\shimx64.efi");
  const Bytes File = FileNode(u"\\EFI\\debian\\shimx64.efi");
  Bytes Partition(EspPath.begin(), EspPath.end() - 4); // without its end node
  Bytes OtherRoot = Partition;
  OtherRoot[8] = 1; // PciRoot(1): the UID of the first node
  struct Case {
    const char *What;
    Bytes OsPath;
    bool DriversKept;
  };
  const Case Cases[] = {
      {"a short-form OS option", Loader, false},
      {"an OS option with the partition's full path", Path({Partition, File}), false},
      {"an OS option under another root bridge", Path({OtherRoot, File}), true},
  };
  for (const Case &C : Cases) {
    SetOption(u"Boot0001", u"debian", Loader, FirmwareMarker);
    SetOption(u"Boot0005", u"Debian GNU/Linux", C.OsPath);
    SetBootOrder({5, 0, 1, 0});
    NormalizeOsLoaderOptions();
    EXPECT_EQ(Firmware.GetVariable(u"Boot0001", GlobalGuid).has_value(), C.DriversKept) << C.What;
    EXPECT_TRUE(Firmware.GetVariable(u"Boot0005", GlobalGuid).has_value()) << C.What;
    EXPECT_EQ(Firmware.GetVariable(u"BootOrder", GlobalGuid),
              C.DriversKept ? (Bytes{5, 0, 1, 0}) : (Bytes{5, 0}))
        << C.What;
  }
}

// Repeats of one number must not be mistaken for duplicates of the option itself, or comparing
// 0005 with its own second entry would delete an option the OS wrote. The order 5, 6, 5, 1, 5
// shrinks to 5, 6. Option 0006 stays although its file is not on the disk, because its partition
// is present.
TEST_F(OsLoaderOptionsTest, AnOsWrittenOptionListedTwiceInBootOrderSurvives) {
  AttachSystemDisk({"EFI\\debian\\shimx64.efi"});
  const Bytes Loader = ShortForm(u"\\EFI\\debian\\shimx64.efi");
  SetOption(u"Boot0005", u"Debian GNU/Linux", Loader);
  SetOption(u"Boot0001", u"debian", Loader, FirmwareMarker);
  SetOption(u"Boot0006", u"other", ShortForm(u"\\EFI\\other.efi"));
  SetBootOrder({5, 0, 6, 0, 5, 0, 1, 0, 5, 0});
  NormalizeOsLoaderOptions();
  EXPECT_EQ(Firmware.GetVariable(u"Boot0005", GlobalGuid),
            LoadOption(1, u"Debian GNU/Linux", Loader));
  EXPECT_FALSE(Firmware.GetVariable(u"Boot0001", GlobalGuid).has_value())
      << "the driver's duplicate of the OS option goes";
  EXPECT_EQ(Firmware.GetVariable(u"BootOrder", GlobalGuid), (Bytes{5, 0, 6, 0}))
      << "only the repeated entries leave BootOrder";
}

TEST_F(OsLoaderOptionsTest,
       AnOptionStoredUnderALowerCaseNameIsDeletedOrRewrittenByThatNameAndOnlyThatOne) {
  AttachSystemDisk({"EFI\\ubuntu\\shimx64.efi", "EFI\\ubuntu\\grubx64.efi"});
  const Bytes Shim = ShortForm(u"\\EFI\\ubuntu\\shimx64.efi");
  // A driver-made duplicate of an OS option, stored as Boot00ab.
  SetOption(u"Boot0002", u"ubuntu", Shim);
  SetOption(u"Boot00ab", u"ubuntu", Shim, FirmwareMarker);
  SetBootOrder({2, 0, 0xAB, 0});
  NormalizeOsLoaderOptions();
  EXPECT_FALSE(Firmware.GetVariable(u"Boot00ab", GlobalGuid).has_value());
  EXPECT_EQ(Firmware.GetVariable(u"BootOrder", GlobalGuid), (Bytes{2, 0}));

  // A grub option first in BootOrder, stored as Boot00cd, becomes the shim
  // under one name.
  Firmware.Variables().Erase(u"Boot0002", GlobalGuid);
  SetOption(u"Boot00cd", u"grub", ShortForm(u"\\EFI\\ubuntu\\grubx64.efi"));
  SetOption(u"Boot0003", u"other", ShortForm(u"\\EFI\\other.efi"));
  SetBootOrder({0xCD, 0, 3, 0});
  NormalizeOsLoaderOptions();
  EXPECT_EQ(Firmware.GetVariable(u"Boot00CD", GlobalGuid), LoadOption(1, u"ubuntu", Shim));
  EXPECT_FALSE(Firmware.GetVariable(u"Boot00cd", GlobalGuid).has_value());

  // A grub option stored as Boot00EF becomes the shim; a Boot00ef beside it
  // is not the option (readers take it only when Boot00EF is missing) and
  // stays as it is.
  Firmware.Variables().Erase(u"Boot00CD", GlobalGuid);
  SetOption(u"Boot00EF", u"grub", ShortForm(u"\\EFI\\ubuntu\\grubx64.efi"));
  SetOption(u"Boot00ef", u"someone else's", ShortForm(u"\\EFI\\other.efi"));
  SetBootOrder({0xEF, 0, 3, 0});
  NormalizeOsLoaderOptions();
  EXPECT_EQ(Firmware.GetVariable(u"Boot00EF", GlobalGuid), LoadOption(1, u"ubuntu", Shim));
  EXPECT_EQ(Firmware.GetVariable(u"Boot00ef", GlobalGuid),
            LoadOption(1, u"someone else's", ShortForm(u"\\EFI\\other.efi")));
}

// The first option is rewritten in place: number 0001, its attributes and its optional data stay,
// while the path now names the shim and the description becomes "ubuntu". The boot entry thus
// keeps its position in BootOrder.
TEST_F(OsLoaderOptionsTest, AGrubOptionFirstInBootOrderBecomesTheShimBesideIt) {
  AttachSystemDisk({"EFI\\ubuntu\\shimx64.efi", "EFI\\ubuntu\\grubx64.efi"});
  SetOption(u"Boot0001", u"grub", ShortForm(u"\\EFI\\ubuntu\\grubx64.efi"), {'a', 0});
  SetOption(u"Boot0002", u"other", ShortForm(u"\\EFI\\other.efi"));
  SetBootOrder({1, 0, 2, 0});
  NormalizeOsLoaderOptions();
  EXPECT_EQ(Firmware.GetVariable(u"Boot0001", GlobalGuid),
            LoadOption(1, u"ubuntu", ShortForm(u"\\EFI\\ubuntu\\shimx64.efi"), {'a', 0}));

  // With the shim first, a later grub option of the same partition goes.
  SetOption(u"Boot0003", u"grub", ShortForm(u"\\EFI\\ubuntu\\grubx64.efi"));
  SetBootOrder({1, 0, 2, 0, 3, 0});
  NormalizeOsLoaderOptions();
  EXPECT_FALSE(Firmware.GetVariable(u"Boot0003", GlobalGuid).has_value());
  EXPECT_EQ(Firmware.GetVariable(u"BootOrder", GlobalGuid), (Bytes{1, 0, 2, 0}));
}

// Runs the same stored options under two boot modes. On a resume, Windows moves one place forward
// and 0001, 0002 becomes 0002, 0001; in mode 0 the order stays as stored.
TEST_F(OsLoaderOptionsTest, OnResumeFromHibernationWindowsMovesAheadOfTheOptionBeforeIt) {
  AttachSystemDisk({"EFI\\Microsoft\\Boot\\bootmgfw.efi", "EFI\\debian\\grubx64.efi"});
  SetOption(u"Boot0001", u"linux", ShortForm(u"\\EFI\\linux.efi"));
  SetOption(u"Boot0002", u"Windows Boot Manager",
            ShortForm(u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi"));
  // A deletion elsewhere makes the step write BootOrder back.
  SetOption(u"Boot0003", u"Old disk", Path({HardDriveNode(1, 0x40), FileNode(u"\\x.efi")}),
            FirmwareMarker);
  SetBootOrder({1, 0, 2, 0, 3, 0});
  // Mode 0 is the control: it shows that the swap comes from the resume mode and not from the
  // tidying itself.
  for (EFI_BOOT_MODE Mode : {EFI_BOOT_MODE(0), EFI_BOOT_MODE(BOOT_ON_S4_RESUME)}) {
    mBootMode = Mode;
    NormalizeOsLoaderOptions();
    // The run just deleted this option, so it is stored again to give the next mode the same
    // start.
    SetOption(u"Boot0003", u"Old disk", Path({HardDriveNode(1, 0x40), FileNode(u"\\x.efi")}),
              FirmwareMarker);
    auto Order = Firmware.GetVariable(u"BootOrder", GlobalGuid);
    EXPECT_EQ(Order, Mode == 0 ? (Bytes{1, 0, 2, 0}) : (Bytes{2, 0, 1, 0})) << "boot mode " << Mode;
    SetBootOrder({1, 0, 2, 0, 3, 0});
  }
  // The boot mode is a global, so it is put back for tests that run later in this process.
  mBootMode = 0;
}

} // namespace
} // namespace hostdxe::testing

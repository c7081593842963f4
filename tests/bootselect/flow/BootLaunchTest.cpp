// SPDX-License-Identifier: MIT
//
// The launch step on the host platform with its image loader and storage
// stack: a GPT disk whose EFI system partition holds host-backed loaders,
// and a stand-in for the compatibility support module.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/flow/BootLaunch.h"
#include "common/ModuleGlobals.h"
#include "host/devices/storage/BlockIoInterface.h"
#include "host/devices/storage/DiskImageBuilder.h"
#include "host/devices/storage/FatDriver.h"
#include "host/devices/storage/PartitionDriver.h"
#include "host/devices/storage/StorageDevicePaths.h"
#include "host/devices/storage/StorageGuids.h"
#include "host/image/HostImageRegistry.h"
#include "host/image/ImageServices.h"
#include "tests/bootselect/SystemDisks.h"
#include "tests/bootselect/options/LoadOptionBytes.h"
#include "tests/support/FirmwareHost.h"
#include "uefi/Event.h"
#include "uefi/Protocol/LegacyBios.h"
#include "uefi/Protocol/LoadedImage.h"

namespace hostdxe::testing {
namespace {

constexpr EFI_GUID GlobalGuid = EFI_GLOBAL_VARIABLE;
constexpr EFI_GUID ReadyToBootGroup = EFI_EVENT_GROUP_READY_TO_BOOT;
constexpr EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
constexpr EFI_GUID LegacyBiosGuid = EFI_LEGACY_BIOS_PROTOCOL_GUID;

// Subsystem values of the PE header. The launch step starts an image of the first kind and refuses
// one of the second with EFI_UNSUPPORTED.
constexpr UINT16 ApplicationSubsystem = 10;
constexpr UINT16 BootServiceDriverSubsystem = 11;

// What a started image saw when it got control.
struct Start {
  std::string Name;
  // Empty when the variable is missing or is not two bytes long.
  std::optional<UINT16> BootCurrent;
  // Signals counted up to the start, including the one sent for this very image, so the first
  // loader sees 1.
  unsigned ReadyToBootSignals = 0;
  Bytes LoadOptions;
  EFI_HANDLE DeviceHandle = nullptr;
};

EFI_GUID EntryGuidFor(UINT8 Index) {
  // Only the last byte varies, so an index must not repeat within one registry; past 255 the cast
  // in Image would wrap and do so.
  return EFI_GUID_VALUE(0x7E57B007, 0x0000, 0x4000, 0x80, 0x00, 0, 0, 0, 0, 0, Index);
}

// A test puts loaders from Image on a disk with AttachSystemDisk, names them with SetOption and
// SetBootOrder, and runs BootFromBootOrder. Each image that gets control adds a record to Started,
// which the test then compares with the expected order.
class BootLaunchTest : public ::testing::Test {
protected:
  BootLaunchTest() {
    InitializeModuleGlobals(Images.CoreImageHandle(), Firmware.SystemTable());
    // The cache is a global that outlives the fixture; without this reset a test could see the
    // SecureBoot value cached by an earlier one.
    mSecureBootCache = SECURE_BOOT_CACHE_UNREAD;
    // The event joins the ready-to-boot group, so it fires on each signal of the group, with this
    // fixture as its context.
    EXPECT_EQ(BS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &BootLaunchTest::OnReadyToBoot,
                                this, &ReadyToBootGroup, &ReadyToBootEvent),
              EFI_SUCCESS);
  }
  // The body of the destructor runs before the members go, so the boot services behind BS still
  // exist here. The event must not outlive the fixture it points to.
  ~BootLaunchTest() override { BS->CloseEvent(ReadyToBootEvent); }

  static VOID EFIAPI OnReadyToBoot(EFI_EVENT, VOID *Context) {
    auto *Self = static_cast<BootLaunchTest *>(Context);
    Self->ReadyToBootSignals++;
    // Read inside the notification, which shows whether BootCurrent was written before the signal
    // or only after it.
    Self->BootCurrentAtReadyToBoot.push_back(Self->BootCurrent());
  }

  std::optional<UINT16> BootCurrent() {
    auto Data = Firmware.GetVariable(u"BootCurrent", GlobalGuid);
    // A value of any other size counts as absent, so the two bytes read below exist.
    if (!Data || Data->size() != 2) {
      return std::nullopt;
    }
    // Little-endian: the bytes {0xAB, 0x00} give 0x00AB.
    return static_cast<UINT16>((*Data)[0] | ((*Data)[1] << 8));
  }

  // A host-backed image under Name whose entry records its start.
  Bytes Image(const std::string &Name, UINT16 Subsystem = ApplicationSubsystem) {
    EFI_GUID Guid = EntryGuidFor(static_cast<UINT8>(NextEntry++));
    // The entry runs when the image is started, not when it is registered. BootCurrent and
    // ReadyToBootSignals are therefore the values at the start; Name is captured by copy because
    // the caller's string may be gone by then.
    Registry.Register(Guid, [this, Name](EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
      Start Record{Name, BootCurrent(), ReadyToBootSignals, {}, nullptr};
      VOID *Interface = nullptr;
      if (BS->HandleProtocol(ImageHandle, &LoadedImageGuid, &Interface) == EFI_SUCCESS) {
        auto *Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
        const UINT8 *Options = static_cast<const UINT8 *>(Loaded->LoadOptions);
        // An image without load options keeps an empty vector, which tests use to tell the two
        // cases apart. The bytes are copied because the record outlives the started image.
        if (Options != nullptr) {
          Record.LoadOptions.assign(Options, Options + Loaded->LoadOptionsSize);
        }
        Record.DeviceHandle = Loaded->DeviceHandle;
      }
      Started.push_back(Record);
      // The loader returns instead of keeping control, so the launch step goes on and one run can
      // show several options in order.
      return EFI_SUCCESS;
    });
    // The result is the content of a file for the disk; the GUID in it ties the file to the entry
    // registered above.
    return BuildHostBackedImage(Guid, Subsystem);
  }

  // A SATA disk with a GPT whose first partition is an EFI system partition
  // holding Files; returns the partition's handle, with its file system
  // connected.
  EFI_HANDLE AttachSystemDisk(std::vector<storage::FatFile> Files) {
    storage::EfiSystemDiskSpec Spec;
    Spec.Files = std::move(Files);
    // Attach also fills EspPath. EspFile and EspHardDriveNode build on it, so a test has to attach
    // the disk before it makes paths.
    return Disks.Attach(Spec, EspPath);
  }

  // The ESP's path with File(Name) in place of its end node.
  Bytes EspFile(const std::u16string &Name) { return storage::AppendNode(EspPath, FileNode(Name)); }

  // The last node of the ESP's path: HD(...), the start of a short-form path.
  Bytes EspHardDriveNode() { return SystemDisks::HardDriveNode(EspPath); }

  void SetOption(UINT16 Number, const Bytes &FilePathList, const Bytes &OptionalData = {}) {
    const char16_t *Digits = u"0123456789ABCDEF";
    std::u16string Text = u"Boot";
    // Takes the highest four bits first and always writes four upper-case digits, so option 8
    // becomes Boot0008 and 0xAB becomes Boot00AB.
    for (int Shift = 12; Shift >= 0; Shift -= 4) {
      Text.push_back(Digits[(Number >> Shift) & 0xF]);
    }
    // The first argument holds the option's attributes; 1 marks it active.
    Firmware.SetVariable(Text, GlobalGuid, LoadOption(1, u"Option", FilePathList, OptionalData));
  }
  // Order holds little-endian pairs: {1, 0, 2, 0} tries option 1 and then option 2.
  void SetBootOrder(const Bytes &Order) { Firmware.SetVariable(u"BootOrder", GlobalGuid, Order); }

  std::vector<std::string> StartedNames() const {
    std::vector<std::string> Names;
    for (const Start &S : Started) {
      Names.push_back(S.Name);
    }
    return Names;
  }

  // Members are built in the order they are declared, and BS, Images and Disks all use Firmware,
  // so it has to stay first. Registry likewise has to come before Images.
  FirmwareHost Firmware;
  EFI_BOOT_SERVICES *BS = Firmware.SystemTable()->BootServices;
  HostImageRegistry Registry;
  HostImageServices Images{Firmware.Services(), Registry};
  SystemDisks Disks{Firmware};
  Bytes EspPath;
  EFI_EVENT ReadyToBootEvent = nullptr;
  unsigned ReadyToBootSignals = 0;
  std::vector<std::optional<UINT16>> BootCurrentAtReadyToBoot;
  std::vector<Start> Started;
  int NextEntry = 1;
};

TEST_F(BootLaunchTest, OptionsAreTriedInBootOrderUntilALoaderIsPresent) {
  EFI_HANDLE Esp = AttachSystemDisk(
      {{"EFI/os/loader.efi", Image("loader")}, {"EFI/os/second.efi", Image("second")}});
  SetOption(1, EspFile(u"\\EFI\\os\\missing.efi"));
  SetOption(2, EspFile(u"\\EFI\\os\\loader.efi"), {0xA1, 0xA2, 0xA3});
  SetOption(3, EspFile(u"\\EFI\\os\\second.efi"));
  Bytes Malformed = LoadOption(1, u"Broken", EspFile(u"\\EFI\\os\\second.efi"));
  Malformed[4] = 0xFF; // FilePathListLength far past the end of the variable
  Firmware.SetVariable(u"Boot0005", GlobalGuid, Malformed);
  // A description without its terminator, followed by a lone end node: a
  // scan for the terminator would run past the variable.
  Bytes Unterminated = LoadOption(1, u"Cut", Path({}));
  // Four bytes of attributes and two of path length put the description at offset 6. "Cut" takes 6
  // bytes, so its terminator is at offsets 12 and 13.
  Unterminated.erase(Unterminated.begin() + 12, Unterminated.begin() + 14);
  Firmware.SetVariable(u"Boot0006", GlobalGuid, Unterminated);
  // 0009 does not exist; 0005 and 0006 are malformed; 0001's file is missing.
  SetBootOrder({9, 0, 5, 0, 6, 0, 1, 0, 2, 0, 3, 0});

  // The step reports success once it has worked through the list, even though both loaders
  // returned.
  EXPECT_EQ(BootFromBootOrder(), EFI_SUCCESS);
  ASSERT_EQ(StartedNames(), (std::vector<std::string>{"loader", "second"}))
      << "a loader that returns leads to the next option";
  EXPECT_EQ(Started[0].BootCurrent, 2);
  // The four unusable options ahead of this one sent no signal, or the count would be higher.
  EXPECT_EQ(Started[0].ReadyToBootSignals, 1u);
  EXPECT_EQ(Started[0].LoadOptions, (Bytes{0xA1, 0xA2, 0xA3}));
  EXPECT_EQ(Started[0].DeviceHandle, Esp);
  EXPECT_EQ(Started[1].BootCurrent, 3);
  EXPECT_TRUE(Started[1].LoadOptions.empty()) << "LoadImage's load options are kept";
  // BootCurrent was already written when the ready-to-boot group ran.
  EXPECT_EQ(BootCurrentAtReadyToBoot, (std::vector<std::optional<UINT16>>{UINT16{2}, UINT16{3}}));
  EXPECT_TRUE(Firmware.GetVariable(u"Boot0005", GlobalGuid)) << "the launch step deletes nothing";
  UINT32 Attributes = 0;
  Firmware.GetVariable(u"BootCurrent", GlobalGuid, &Attributes);
  // Without the non-volatile attribute: BootCurrent describes only the present boot.
  EXPECT_EQ(Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
}

TEST_F(BootLaunchTest, ALowerCaseNameIsFoundAndNoBootOrderBootsNothing) {
  AttachSystemDisk({{"EFI/os/loader.efi", Image("loader")}});
  // The disk holds a loader, but with neither BootOrder nor BootNext the step does not look for
  // it.
  EXPECT_EQ(BootFromBootOrder(), EFI_NOT_FOUND);
  EXPECT_TRUE(Started.empty());
  // SetOption writes upper-case digits, so the lower-case name has to be stored directly.
  Firmware.SetVariable(u"Boot00ab", GlobalGuid,
                       LoadOption(1, u"Lower", EspFile(u"\\EFI\\os\\loader.efi")));
  // The third byte is half an entry. The complete entry before it, 0x00AB, still boots.
  SetBootOrder({0xAB, 0x00, 0x07});
  BootFromBootOrder();
  ASSERT_EQ(StartedNames(), (std::vector<std::string>{"loader"}));
  EXPECT_EQ(Started[0].BootCurrent, 0xAB);
}

TEST_F(BootLaunchTest, AnInactiveOptionIsSkippedUnlessBootNextNamesIt) {
  AttachSystemDisk({{"EFI/os/first.efi", Image("first")}, {"EFI/os/second.efi", Image("second")}});
  // As efibootmgr -A leaves it: LOAD_OPTION_ACTIVE cleared, the rest kept.
  Firmware.SetVariable(u"Boot0001", GlobalGuid,
                       LoadOption(0, u"Inactive", EspFile(u"\\EFI\\os\\first.efi")));
  SetOption(2, EspFile(u"\\EFI\\os\\second.efi"));
  SetBootOrder({1, 0, 2, 0});
  BootFromBootOrder();
  EXPECT_EQ(StartedNames(), (std::vector<std::string>{"second"}));

  Started.clear();
  Firmware.SetVariable(u"BootNext", GlobalGuid, {1, 0});
  // BootNext starts the inactive option 1. When that loader returns, BootOrder runs as before,
  // skips option 1 and starts option 2.
  BootFromBootOrder();
  EXPECT_EQ(StartedNames(), (std::vector<std::string>{"first", "second"}))
      << "a BootNext boots the option it names, active or not";
}

TEST_F(BootLaunchTest, BootNextBootsItsOptionOnceBeforeBootOrder) {
  AttachSystemDisk({{"EFI/os/first.efi", Image("first")},
                    {"EFI/os/second.efi", Image("second")},
                    {"EFI/os/updater.efi", Image("updater")}});
  SetOption(1, EspFile(u"\\EFI\\os\\first.efi"));
  SetOption(2, EspFile(u"\\EFI\\os\\second.efi"));
  // An option outside BootOrder, as an OS leaves a firmware updater.
  SetOption(8, EspFile(u"\\EFI\\os\\updater.efi"));
  SetBootOrder({1, 0, 2, 0});
  struct Case {
    const char *What;
    Bytes BootNext;
    std::vector<std::string> Started;
  };
  // BootOrder runs after the BootNext loader has returned, so each list ends in first, second, and
  // option 2 is started twice in its case. A BootNext that names no stored option or is not
  // exactly two bytes long adds no start.
  const Case Cases[] = {
      {"an option outside BootOrder", {8, 0}, {"updater", "first", "second"}},
      {"an option of BootOrder", {2, 0}, {"second", "first", "second"}},
      {"no stored option", {9, 0}, {"first", "second"}},
      {"one byte", {2}, {"first", "second"}},
      {"three bytes", {2, 0, 0}, {"first", "second"}},
  };
  for (const Case &C : Cases) {
    Started.clear();
    Firmware.SetVariable(u"BootNext", GlobalGuid, C.BootNext);
    BootFromBootOrder();
    EXPECT_EQ(StartedNames(), C.Started) << C.What;
    // The variable is deleted even when its value is unusable; otherwise it would come up again at
    // the next boot.
    EXPECT_FALSE(Firmware.GetVariable(u"BootNext", GlobalGuid)) << C.What << ": BootNext is kept";
  }
  // Started still holds the last case, in which only the two options of BootOrder ran.
  ASSERT_EQ(Started.size(), 2u);
  EXPECT_EQ(Started[0].BootCurrent, 1) << "BootCurrent names the option that is started";

  // BootNext alone boots even when BootOrder is gone.
  Started.clear();
  Firmware.Variables().Erase(u"BootOrder", GlobalGuid);
  Firmware.SetVariable(u"BootNext", GlobalGuid, {8, 0});
  // The status reports the missing BootOrder, although the BootNext option was started before it.
  EXPECT_EQ(BootFromBootOrder(), EFI_NOT_FOUND);
  EXPECT_EQ(StartedNames(), (std::vector<std::string>{"updater"}));
  EXPECT_EQ(Started[0].BootCurrent, 8);
}

TEST_F(BootLaunchTest, AShortFormHardDrivePathBootsThroughTheExpandedPath) {
  EFI_HANDLE Esp = AttachSystemDisk(
      {{"EFI/os/loader.efi", Image("loader")}, {"EFI/BOOT/BOOTX64.EFI", Image("removable")}});
  // The path begins at the partition node and names no controller or disk, so the launch step has
  // to find the partition that matches.
  SetOption(1, Path({EspHardDriveNode(), FileNode(u"\\EFI\\os\\loader.efi")}));
  // When the named file is missing, the removable-media file of the
  // expanded path boots.
  SetOption(2, Path({EspHardDriveNode(), FileNode(u"\\EFI\\os\\gone.efi")}));
  // A partition that is not there is not expanded.
  Bytes Elsewhere = HardDriveNode(1, 0x40);
  // The file does exist on the attached partition. That option 3 starts nothing shows that the
  // partition has to match and a file name alone is not enough.
  SetOption(3, Path({Elsewhere, FileNode(u"\\EFI\\os\\loader.efi")}));
  SetBootOrder({1, 0, 2, 0, 3, 0});
  BootFromBootOrder();
  ASSERT_EQ(StartedNames(), (std::vector<std::string>{"loader", "removable"}));
  EXPECT_EQ(Started[0].DeviceHandle, Esp);
  // BootCurrent stays the number of the option, even though the file that booted is not the one it
  // names.
  EXPECT_EQ(Started[1].BootCurrent, 2);
}

TEST_F(BootLaunchTest, APathWithoutAFileBootsTheRemovableMediaLoader) {
  AttachSystemDisk({{"EFI/BOOT/BOOTX64.EFI", Image("removable")}});
  // The option ends at the partition and names no file, so the loader has to come from the default
  // removable-media path.
  SetOption(4, EspPath);
  SetBootOrder({4, 0});
  BootFromBootOrder();
  ASSERT_EQ(StartedNames(), (std::vector<std::string>{"removable"}));
  EXPECT_EQ(Started[0].BootCurrent, 4);
}

TEST_F(BootLaunchTest, ADriverImageIsLoadedButNotStarted) {
  AttachSystemDisk({{"EFI/os/driver.efi", Image("driver", BootServiceDriverSubsystem)},
                    {"EFI/os/loader.efi", Image("loader")}});
  SetOption(1, EspFile(u"\\EFI\\os\\driver.efi"));
  SetOption(2, EspFile(u"\\EFI\\os\\loader.efi"));
  SetBootOrder({1, 0, 2, 0});
  // Taken before the direct call, so that an image left loaded by it would show as a difference.
  std::size_t ImagesBefore = Images.ImageCount();
  Bytes DriverPath = EspFile(u"\\EFI\\os\\driver.efi");
  // Called directly because BootFromBootOrder goes on to the next option and does not pass on the
  // status of a single one.
  EXPECT_EQ(BootUefiOption(AsPath(DriverPath), 1, nullptr, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(Images.ImageCount(), ImagesBefore) << "the refused driver is unloaded again";
  EXPECT_FALSE(BootCurrent()) << "nothing is recorded for an image that is not started";
  EXPECT_EQ(ReadyToBootSignals, 0u);
  BootFromBootOrder();
  ASSERT_EQ(StartedNames(), (std::vector<std::string>{"loader"}));
  // The driver option is tried again ahead of this one and still sends no signal, so the loader
  // sees the first.
  EXPECT_EQ(Started[0].ReadyToBootSignals, 1u);
}

TEST_F(BootLaunchTest, SecureBootIsReadOnceAndOnlyOneCounts) {
  struct Case {
    std::optional<Bytes> Value;
    bool Enabled;
  };
  // Only a single byte of value 1 means enabled. The value 2 and the two-byte {1, 0} test the
  // value and the size separately.
  const Case Cases[] = {{std::nullopt, false},
                        {Bytes{1}, true},
                        {Bytes{0}, false},
                        {Bytes{2}, false},
                        {Bytes{1, 0}, false}};
  for (const Case &C : Cases) {
    // Removes the value of the previous round, so that the case without a value really finds no
    // variable.
    Firmware.Variables().Erase(u"SecureBoot", GlobalGuid);
    if (C.Value) {
      Firmware.SetVariable(u"SecureBoot", GlobalGuid, *C.Value,
                           EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
    }
    // Without the reset each round would get the answer cached in the first.
    mSecureBootCache = SECURE_BOOT_CACHE_UNREAD;
    EXPECT_EQ(IsSecureBootEnabled(), C.Enabled);
  }
  // Once read, a change of the variable is not seen in this boot.
  Firmware.SetVariable(u"SecureBoot", GlobalGuid, {1},
                       EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
  // The last round cached FALSE for {1, 0}. The variable would now give TRUE, so FALSE proves that
  // the cached answer is used.
  EXPECT_FALSE(IsSecureBootEnabled());
}

// A stand-in for the compatibility support module: a BBS table and a
// LegacyBoot that records what it was asked to boot.
struct FakeLegacyBios {
  EFI_LEGACY_BIOS_PROTOCOL Protocol{};
  std::vector<BBS_TABLE> Table;
  std::vector<UINT16> BootedTypes;
  std::optional<UINT16> BootCurrentAtBoot;
  FirmwareHost *Host = nullptr;

  // The protocol functions receive only the interface pointer. The cast back to the whole object
  // works because Protocol is the first member, which the static_assert below enforces.
  static FakeLegacyBios *From(EFI_LEGACY_BIOS_PROTOCOL *This) {
    return reinterpret_cast<FakeLegacyBios *>(This);
  }
  static EFI_STATUS EFIAPI GetBbsInfo(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 *HddCount,
                                      HDD_INFO **HddInfo, UINT16 *BbsCount, BBS_TABLE **Bbs) {
    // Hands out the vector's own storage, so priorities changed by the launch step appear in
    // Table, where the test reads them. Table must not grow while that pointer is in use.
    FakeLegacyBios *Self = From(This);
    *HddCount = 0;
    *HddInfo = nullptr;
    *BbsCount = static_cast<UINT16>(Self->Table.size());
    *Bbs = Self->Table.data();
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI LegacyBoot(EFI_LEGACY_BIOS_PROTOCOL *This, BBS_BBS_DEVICE_PATH *Path,
                                      UINT32, VOID *) {
    FakeLegacyBios *Self = From(This);
    Self->BootedTypes.push_back(Path->DeviceType);
    // Read at the moment of the boot call, to show that BootCurrent was set before control went to
    // the legacy BIOS.
    auto Data = Self->Host->GetVariable(u"BootCurrent", GlobalGuid);
    if (Data && Data->size() == 2) {
      Self->BootCurrentAtBoot = static_cast<UINT16>((*Data)[0] | ((*Data)[1] << 8));
    }
    return EFI_DEVICE_ERROR; // the device did not boot: the step goes on
  }
};
static_assert(offsetof(FakeLegacyBios, Protocol) == 0);

BBS_TABLE Entry(UINT16 Priority, UINT16 DeviceType) {
  // Zeroed first, so the fields that a test does not set have a defined value.
  BBS_TABLE Row{};
  Row.BootPriority = Priority;
  Row.DeviceType = DeviceType;
  return Row;
}

TEST_F(BootLaunchTest, ALegacyOptionBootsTheBestEntryOfItsTypeFirst) {
  FakeLegacyBios Bios;
  Bios.Host = &Firmware;
  Bios.Protocol.GetBbsInfo = &FakeLegacyBios::GetBbsInfo;
  Bios.Protocol.LegacyBoot = &FakeLegacyBios::LegacyBoot;
  // Of the four hard disk entries only those with priority 3 and 1 can boot; the other two carry
  // marker values in place of a priority. The floppy holds the first place, 0.
  Bios.Table = {Entry(0, BBS_TYPE_FLOPPY), Entry(3, BBS_TYPE_HARDDRIVE),
                Entry(1, BBS_TYPE_HARDDRIVE), Entry(BBS_DO_NOT_BOOT_FROM, BBS_TYPE_HARDDRIVE),
                Entry(BBS_IGNORE_ENTRY, BBS_TYPE_HARDDRIVE)};
  // Without the compatibility support module legacy options are skipped.
  SetOption(6, Path({BbsNode(BBS_TYPE_HARDDRIVE)}));
  SetOption(7, Path({BbsNode(BBS_TYPE_CDROM)}));
  // The CD-ROM option comes first although the table has no such entry, so the hard disk option
  // boots only if the step passes over it.
  SetBootOrder({7, 0, 6, 0});
  BootFromBootOrder();
  // Neither option was attempted, so nothing was recorded as the current one.
  EXPECT_FALSE(BootCurrent());

  Firmware.Services().InstallProtocol(LegacyBiosGuid, &Bios.Protocol);
  // The table is packed: its fields are read by value.
  auto Priority = [&Bios](std::size_t Index) { return UINT16{Bios.Table[Index].BootPriority}; };
  BootFromBootOrder();
  EXPECT_EQ(Bios.BootedTypes, (std::vector<UINT16>{BBS_TYPE_HARDDRIVE}))
      << "a type without an entry is not booted";
  EXPECT_EQ(Bios.BootCurrentAtBoot, 6);
  EXPECT_EQ(ReadyToBootSignals, 1u);
  // The priorities go from 0, 3, 1 to 1, 3, 0: the chosen disk at index 2 and the floppy at index
  // 0 trade places, and index 1 keeps its 3.
  EXPECT_EQ(Priority(2), 0) << "the lowest priority of the type boots first";
  EXPECT_EQ(Priority(0), 1) << "the old first entry takes the chosen one's place";
  EXPECT_EQ(Priority(1), 3);
  EXPECT_EQ(Priority(3), BBS_DO_NOT_BOOT_FROM);
}

TEST_F(BootLaunchTest, ReadyToBootWithoutAnOptionNumberLeavesBootCurrentAlone) {
  // 0xFFFF stands for no option: the signal is sent, but BootCurrent is not created.
  SignalReadyToBoot(0xFFFF);
  EXPECT_EQ(ReadyToBootSignals, 1u);
  EXPECT_FALSE(BootCurrent());
}

} // namespace
} // namespace hostdxe::testing

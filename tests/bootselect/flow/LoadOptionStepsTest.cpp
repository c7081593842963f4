// SPDX-License-Identifier: MIT
//
// Driver#### and SysPrep#### on the host platform: host-backed driver and
// application images on an EFI system partition, options laid out as
// `efibootmgr -r -c` writes them, and a driver model that records the
// reconnect.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bootselect/flow/BootSelectState.h"
#include "bootselect/flow/LoadOptionSteps.h"
#include "common/ModuleGlobals.h"
#include "host/core/DriverModel.h"
#include "host/core/Trace.h"
#include "host/image/HostImageRegistry.h"
#include "host/image/ImageServices.h"
#include "tests/bootselect/SystemDisks.h"
#include "tests/bootselect/options/LoadOptionBytes.h"
#include "tests/support/FirmwareHost.h"
#include "uefi/LoadOption.h"
#include "uefi/Protocol/LoadedImage.h"

namespace hostdxe::testing {
namespace {

// Checks which images the Driver#### and SysPrep#### steps load, start and reconnect for. The
// fixture puts four small images on a system disk and takes the handle snapshot the reconnect
// works from. A test then writes option and order variables and calls RunDriverOptions or
// RunSysPrepOptions. Each image's entry adds itself to Starts, the trace shows loads apart from
// starts, and the recording driver model collects the connect and disconnect calls.
constexpr EFI_GUID GlobalGuid = EFI_GLOBAL_VARIABLE;
constexpr EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
// PE subsystem values: 10 marks an EFI application and 11 a boot service driver. The steps tell
// the two kinds of image apart by them.
constexpr UINT16 ApplicationSubsystem = 10;
constexpr UINT16 DriverSubsystem = 11;

// Counts what the reconnect does; nothing is really connected.
class RecordingDriverModel : public DriverModel {
public:
  EFI_STATUS ConnectController(EFI_HANDLE, EFI_HANDLE *, EFI_DEVICE_PATH_PROTOCOL *,
                               BOOLEAN) override {
    Connects++;
    return EFI_SUCCESS;
  }
  EFI_STATUS DisconnectController(EFI_HANDLE Controller, EFI_HANDLE, EFI_HANDLE) override {
    // Handles are kept in call order, so a test can compare them with the snapshot one by one.
    Disconnected.push_back(Controller);
    return EFI_SUCCESS;
  }
  unsigned Connects = 0;
  std::vector<EFI_HANDLE> Disconnected;
};

// One start of an image. The load options are copied because the step clears them in the loaded
// image protocol once the start is over.
struct Started {
  std::string Name;
  Bytes LoadOptions;
};

class LoadOptionStepsTest : public ::testing::Test {
protected:
  LoadOptionStepsTest() {
    // The module globals come first, since the steps under test reach the firmware through them.
    InitializeModuleGlobals(Images.CoreImageHandle(), Firmware.SystemTable());
    Images.SetTrace(&Events);
    storage::EfiSystemDiskSpec Spec;
    Spec.Files = {{"EFI/drv/first.efi", Image("first", DriverSubsystem)},
                  {"EFI/drv/second.efi", Image("second", DriverSubsystem)},
                  {"EFI/drv/failing.efi", Image("failing", DriverSubsystem, EFI_DEVICE_ERROR)},
                  {"EFI/app/prep.efi", Image("prep", ApplicationSubsystem)}};
    // The disk has to be attached before the snapshot below so that its handles are part of it.
    // SetOption later builds its file paths on EspPath.
    Disks.Attach(Spec, EspPath);
    Firmware.Services().SetDriverModel(&Drivers);
    // The BDS entry's snapshot: the handles that exist now.
    EXPECT_EQ(Firmware.SystemTable()->BootServices->LocateHandleBuffer(
                  AllHandles, nullptr, nullptr, &mBdsHandleCount, &mBdsHandles),
              EFI_SUCCESS);
  }
  ~LoadOptionStepsTest() override {
    // Drivers is destroyed before Firmware, so the firmware must let go of the pointer first.
    Firmware.Services().SetDriverModel(nullptr);
    // LocateHandleBuffer allocated the snapshot and the caller has to free it. Clearing the
    // globals keeps the next test from seeing freed memory.
    Firmware.SystemTable()->BootServices->FreePool(mBdsHandles);
    mBdsHandles = nullptr;
    mBdsHandleCount = 0;
  }

  // A host-backed image whose entry records its start and load options and
  // returns Status.
  Bytes Image(const std::string &Name, UINT16 Subsystem, EFI_STATUS Status = EFI_SUCCESS) {
    // The last GUID byte counts up, so each image has its own registry entry; the four made by the
    // constructor get 1 to 4. The same GUID goes into the image bytes and ties the file on disk to
    // the function registered here.
    EFI_GUID Guid = EFI_GUID_VALUE(0x10AD0F70, 0, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, NextEntry++);
    Registry.Register(Guid, [this, Name, Status](EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
      Started Record{Name, {}};
      VOID *Interface = nullptr;
      Firmware.SystemTable()->BootServices->HandleProtocol(ImageHandle, &LoadedImageGuid,
                                                           &Interface);
      auto *Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
      // An option without optional data leaves this null, and the record then keeps an empty list.
      if (Loaded->LoadOptions != nullptr) {
        const auto *Options = static_cast<const UINT8 *>(Loaded->LoadOptions);
        Record.LoadOptions.assign(Options, Options + Loaded->LoadOptionsSize);
        // Kept so that a test can look at the same protocol again after the start has returned.
        LoadedWithOptions = Loaded;
      }
      Starts.push_back(Record);
      // The start is recorded before the status is returned, so a failing image still shows up in
      // Starts.
      return Status;
    });
    return BuildHostBackedImage(Guid, Subsystem);
  }

  // Kind#### as efibootmgr -r -c (or -c for SysPrep) writes it: the ESP's
  // partition path with the file, then the optional data.
  void SetOption(const std::u16string &Kind, UINT16 Number, UINT32 Attributes,
                 const std::u16string &File, const Bytes &OptionalData = {}) {
    const char16_t *Digits = u"0123456789ABCDEF";
    std::u16string Name = Kind;
    // Takes four bits at a time from the top, giving four uppercase hex digits: number 7 becomes
    // 0007 and 1Ah becomes 001A.
    for (int Shift = 12; Shift >= 0; Shift -= 4) {
      Name.push_back(Digits[(Number >> Shift) & 0xF]);
    }
    Firmware.SetVariable(Name, GlobalGuid,
                         LoadOption(Attributes, u"Option",
                                    storage::AppendNode(EspPath, FileNode(File)), OptionalData));
  }
  // An order variable is a packed list of 16-bit numbers, low byte first: {1, 2} is stored as 01
  // 00 02 00.
  void SetOrder(const std::u16string &Name, std::vector<UINT16> Numbers) {
    Bytes Order;
    for (UINT16 Number : Numbers) {
      Order.push_back(static_cast<UINT8>(Number));
      Order.push_back(static_cast<UINT8>(Number >> 8));
    }
    Firmware.SetVariable(Name, GlobalGuid, Order);
  }

  std::vector<std::string> StartedNames() const {
    std::vector<std::string> Names;
    for (const Started &S : Starts) {
      Names.push_back(S.Name);
    }
    return Names;
  }
  // Counts over the whole test and not per step. Set against Starts, it reveals images that were
  // loaded but never started.
  unsigned Loads() const {
    unsigned Count = 0;
    for (const TraceRecord &Record : Events.Records()) {
      // Only a load that made an image names its handle.
      Count += Record.Kind == TraceKind::ImageLoad && !Record["handle"].is_null();
    }
    return Count;
  }

  // The members below are built on Firmware, so it has to be declared first, which also makes it
  // the last to be destroyed.
  FirmwareHost Firmware;
  HostImageRegistry Registry;
  HostImageServices Images{Firmware.Services(), Registry};
  SystemDisks Disks{Firmware};
  RecordingDriverModel Drivers;
  Trace Events;
  Bytes EspPath;
  std::vector<Started> Starts;
  // Stays null until an image is started with load options.
  EFI_LOADED_IMAGE_PROTOCOL *LoadedWithOptions = nullptr;
  UINT8 NextEntry = 1;
};

constexpr UINT32 Active = LOAD_OPTION_ACTIVE;
constexpr UINT32 ActiveReconnect = LOAD_OPTION_ACTIVE | LOAD_OPTION_FORCE_RECONNECT;

TEST_F(LoadOptionStepsTest, AnInactiveDriverIsNeitherLoadedNorStarted) {
  // Attributes of 0 leave the active bit clear. The single load counted below shows that the file
  // is not even read into an image.
  SetOption(u"Driver", 1, 0, u"\\EFI\\drv\\first.efi");
  SetOption(u"Driver", 2, Active, u"\\EFI\\drv\\second.efi");
  SetOrder(u"DriverOrder", {1, 2});
  RunDriverOptions();
  EXPECT_EQ(StartedNames(), std::vector<std::string>{"second"});
  EXPECT_EQ(Loads(), 1u);
  EXPECT_TRUE(Drivers.Disconnected.empty());
}

TEST_F(LoadOptionStepsTest, AReconnectingDriverReconnectsEverythingOnceAfterTheLastOption) {
  SetOption(u"Driver", 1, Active, u"\\EFI\\drv\\first.efi");
  SetOption(u"Driver", 2, ActiveReconnect, u"\\EFI\\drv\\second.efi");
  // A second option asking for a reconnect must not cause a second round: with N snapshot handles
  // the test expects N disconnects and N connects, not 2N.
  SetOption(u"Driver", 3, ActiveReconnect, u"\\EFI\\drv\\second.efi");
  SetOrder(u"DriverOrder", {1, 2, 3});
  // Connect calls made before the step are left out of the count.
  const unsigned ConnectsBefore = Drivers.Connects;
  RunDriverOptions();
  EXPECT_EQ(StartedNames(), (std::vector<std::string>{"first", "second", "second"}));
  ASSERT_EQ(Drivers.Disconnected.size(), mBdsHandleCount) << "every snapshot handle, once";
  EXPECT_TRUE(std::equal(Drivers.Disconnected.begin(), Drivers.Disconnected.end(), mBdsHandles))
      << "in snapshot order";
  EXPECT_EQ(Drivers.Connects - ConnectsBefore, mBdsHandleCount);
}

TEST_F(LoadOptionStepsTest, ADriverWhoseStartFailsNeverReconnects) {
  // The option asks for a reconnect, but the image returns EFI_DEVICE_ERROR, and only a successful
  // start earns one.
  SetOption(u"Driver", 1, ActiveReconnect, u"\\EFI\\drv\\failing.efi");
  SetOrder(u"DriverOrder", {1});
  RunDriverOptions();
  EXPECT_EQ(StartedNames(), std::vector<std::string>{"failing"});
  EXPECT_TRUE(Drivers.Disconnected.empty());
  EXPECT_EQ(Drivers.Connects, 0u);
}

TEST_F(LoadOptionStepsTest, ImagesOfTheWrongKindAreLoadedButNotStarted) {
  SetOption(u"Driver", 1, Active, u"\\EFI\\app\\prep.efi");
  SetOrder(u"DriverOrder", {1});
  SetOption(u"SysPrep", 1, Active, u"\\EFI\\drv\\first.efi");
  SetOption(u"SysPrep", 2, Active, u"\\EFI\\app\\prep.efi", {0x51});
  SetOrder(u"SysPrepOrder", {1, 2});
  RunDriverOptions();
  EXPECT_TRUE(Starts.empty()) << "a Driver#### naming an application";
  EXPECT_EQ(Loads(), 1u);
  RunSysPrepOptions();
  EXPECT_EQ(StartedNames(), std::vector<std::string>{"prep"}) << "a SysPrep#### naming a driver";
  // One load from the driver step and two from the SysPrep step; of the three, only the
  // application named by SysPrep0002 was started.
  EXPECT_EQ(Loads(), 3u);
  EXPECT_EQ(Starts[0].LoadOptions, Bytes{0x51});
}

TEST_F(LoadOptionStepsTest, ADriverGivenOptionalDataFindsLoadOptionsNullAfterItsStart) {
  SetOption(u"Driver", 7, Active, u"\\EFI\\drv\\first.efi", {1, 2, 3, 4});
  SetOrder(u"DriverOrder", {7});
  RunDriverOptions();
  ASSERT_EQ(StartedNames(), std::vector<std::string>{"first"});
  EXPECT_EQ(Starts[0].LoadOptions, (Bytes{1, 2, 3, 4}));
  ASSERT_NE(LoadedWithOptions, nullptr);
  // The image saw its four bytes while it ran, as the copy in Starts proves; afterwards the
  // pointer and the size are both cleared.
  EXPECT_EQ(LoadedWithOptions->LoadOptions, nullptr);
  EXPECT_EQ(LoadedWithOptions->LoadOptionsSize, 0u);
}

TEST_F(LoadOptionStepsTest, AShortFormPathAsEfibootmgrWritesItLoadsThroughThePartition) {
  // The path starts at the hard drive node with nothing in front of it, so the step has to find
  // the matching partition itself. SetOption always writes the full path, so the variable is built
  // by hand.
  Firmware.SetVariable(
      u"Driver0004", GlobalGuid,
      LoadOption(Active, u"Short form",
                 Path({SystemDisks::HardDriveNode(EspPath), FileNode(u"\\EFI\\drv\\second.efi")})));
  SetOrder(u"DriverOrder", {4});
  RunDriverOptions();
  EXPECT_EQ(StartedNames(), std::vector<std::string>{"second"});
}

TEST_F(LoadOptionStepsTest, MissingMalformedAndShortOrderEntriesSkipOnlyThemselves) {
  SetOption(u"Driver", 2, Active, u"\\EFI\\drv\\second.efi");
  Bytes Broken = LoadOption(Active, u"Broken", storage::AppendNode(EspPath, FileNode(u"\\x")));
  // Byte 4 follows the 32-bit attributes and is the low byte of the path list length, which
  // therefore becomes at least 255.
  Broken[4] = 0xFF; // the file path list runs past the variable
  Firmware.SetVariable(u"Driver0003", GlobalGuid, Broken);
  // 0001 does not exist, 0003 is malformed, and the odd last byte is no entry.
  Firmware.SetVariable(u"DriverOrder", GlobalGuid, {1, 0, 3, 0, 2, 0, 9});
  RunDriverOptions();
  EXPECT_EQ(StartedNames(), std::vector<std::string>{"second"});
  // A single byte holds no complete 16-bit number, so the SysPrep step has nothing to run and the
  // list of starts stays as it was.
  Firmware.SetVariable(u"SysPrepOrder", GlobalGuid, {2});
  RunSysPrepOptions();
  EXPECT_EQ(StartedNames(), std::vector<std::string>{"second"});
}

} // namespace
} // namespace hostdxe::testing

// SPDX-License-Identifier: MIT
//
// ImageVerify on the default machine: the drivers dispatched from the
// machine's firmware volume run as platform firmware, and an add-in card's
// option-ROM driver waits until the platform is locked.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/devices/pci/PciDescription.h"
#include "host/image/HostImageRegistry.h"
#include "host/machine/DefaultMachine.h"
#include "host/machine/SimulatedMachine.h"
#include "host/run/BootRunner.h"
#include "uefi/DevicePath.h"
#include "uefi/Event.h"
#include "uefi/Protocol/Bds.h"
#include "uefi/Protocol/LoadedImage.h"

namespace hostdxe::machine {
namespace {

// Names the host-backed image that both the late loader and the add-in card carry, so the two
// tests present the same driver by different routes.
constexpr EFI_GUID RomDriverGuid =
    EFI_GUID_VALUE(0x5A0B7C1E, 0x2D3F, 0x4E5A, 0x8B, 0x6C, 0x7D, 0x8E, 0x9F, 0xA0, 0xB1, 0xC2);

// A module that loads an option-ROM image from inside end-of-DXE, after
// ImageVerify has seen end-of-DXE and before the ready-to-lock installation.
struct LateLoader {
  // Set by the machine hook before the BDS notification is registered, because every callback
  // below goes through it.
  EFI_BOOT_SERVICES *Bs = nullptr;
  // Stays null until AtBds finds a handle; Load passes it on as the parent image.
  EFI_HANDLE Parent = nullptr;
  std::vector<std::uint8_t> Image = BuildHostBackedImage(RomDriverGuid, 11);
  // PciRoot(0), then PCI device 1 function 0, then a relative-offset range, then the end node: 12
  // + 6 + 24 + 4 = 46 bytes. The range node is what marks the image as coming from an option ROM.
  // Its 24 bytes are a 4-byte header, 4 reserved bytes and two 8-byte offsets, all zero here. Each
  // length field has to match its node, since a reader steps from node to node by it.
  std::vector<std::uint8_t> Path = {ACPI_DEVICE_PATH,
                                    ACPI_DP,
                                    12,
                                    0,
                                    0xD0,
                                    0x41,
                                    0x03,
                                    0x0A,
                                    0,
                                    0,
                                    0,
                                    0,
                                    HARDWARE_DEVICE_PATH,
                                    HW_PCI_DP,
                                    6,
                                    0,
                                    0,
                                    1,
                                    MEDIA_DEVICE_PATH,
                                    MEDIA_RELATIVE_OFFSET_RANGE_DP,
                                    24,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    END_DEVICE_PATH_TYPE,
                                    END_ENTIRE_DEVICE_PATH_SUBTYPE,
                                    4,
                                    0};

  static VOID EFIAPI Load(EFI_EVENT Event, VOID *Context) {
    auto *Self = static_cast<LateLoader *>(Context);
    // Closing the event first makes this a one-time notification; the Event handle must not be
    // used afterwards.
    Self->Bs->CloseEvent(Event);
    EFI_HANDLE Handle = nullptr;
    // Loads from the memory buffer, with the path describing where the image claims to come from.
    // The image is not started, and the status is dropped because the test judges by the boot's
    // outcome and its status codes.
    Self->Bs->LoadImage(FALSE, Self->Parent,
                        reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Self->Path.data()),
                        Self->Image.data(), Self->Image.size(), &Handle);
  }
  // Queues the load behind every end-of-DXE notification already queued.
  static VOID EFIAPI AtEndOfDxe(EFI_EVENT, VOID *Context) {
    auto *Self = static_cast<LateLoader *>(Context);
    EFI_EVENT Later = nullptr;
    // Load has the same TPL as this callback, so it cannot interrupt it: the signal below queues
    // Load, which runs after this function has returned.
    Self->Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Load, Self, &Later);
    Self->Bs->SignalEvent(Later);
  }
  // Runs when BootSelect installs the BDS protocol, so the end-of-DXE event
  // made here is queued after ImageVerify's.
  static VOID EFIAPI AtBds(EFI_EVENT Event, VOID *Context) {
    auto *Self = static_cast<LateLoader *>(Context);
    // Without this, a further installation of the protocol would run AtBds again and create a
    // second end-of-DXE event.
    Self->Bs->CloseEvent(Event);
    // Any loaded image serves as the parent: BootSelect's, by now.
    EFI_GUID LoadedImage = EFI_LOADED_IMAGE_PROTOCOL_GUID;
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    // On success the buffer belongs to the caller and goes back through FreePool. If no handle is
    // found, Parent stays null.
    if (Self->Bs->LocateHandleBuffer(ByProtocol, &LoadedImage, nullptr, &Count, &Handles) ==
            EFI_SUCCESS &&
        Count > 0) {
      Self->Parent = Handles[Count - 1];
      Self->Bs->FreePool(Handles);
    }
    EFI_GUID EndOfDxe = EFI_END_OF_DXE_EVENT_GROUP_GUID;
    EFI_EVENT Late = nullptr;
    // Joining the event group is enough: when the platform signals end-of-DXE, AtEndOfDxe is
    // notified without a signal from here.
    Self->Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, AtEndOfDxe, Self, &EndOfDxe, &Late);
  }
};

// Gives each test a fresh NVRAM directory and a run limited to one boot. Tests that just vary the
// machine description use Boot; the late-load test fills in its own options because it needs a
// hook into the running platform.
class ImageVerifyOnTheMachine : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id and test name keep test processes running side by side out of each other's
    // variables.
    Nvram = std::filesystem::temp_directory_path() /
            ("hostdxe-imageverify-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id and test name may have left, so the boot
    // starts without stored variables.
    std::filesystem::remove_all(Nvram);
    std::filesystem::create_directories(Nvram);
    if (!std::filesystem::exists(BuiltDriverModule("ImageVerify"))) {
      // Skipping in SetUp keeps the test body from running, while TearDown still removes the
      // directory.
      GTEST_SKIP() << "the ImageVerify module is not built";
    }
  }
  void TearDown() override { std::filesystem::remove_all(Nvram); }

  RunResult Boot(MachineDescription Machine) {
    RunnerOptions Options;
    Options.NvramDirectory = Nvram;
    Options.Drivers = ProductDriverModules();
    Options.Machine = SimulatedMachineFactory(std::make_shared<MachineDescription>(Machine));
    Options.MaximumBoots = 1;
    return RunBoots(Options);
  }
  // The records of Kind whose device path holds a relative-offset node (an
  // option-ROM image) with image bytes.
  static std::vector<TraceRecord> RomRecords(const RunResult &Result, std::string_view Kind) {
    std::vector<TraceRecord> Found;
    for (const TraceRecord &Record : Result.Events.Find(Kind)) {
      // The type check comes first because get would throw on a path that is not a string. The hex
      // text 04081800 is a node header: type 4, subtype 8, length 0x0018, the same 24-byte range
      // node LateLoader builds.
      if (Record["path"].is_string() &&
          Record["path"].get<std::string>().find("04081800") != std::string::npos) {
        Found.push_back(Record);
      }
    }
    return Found;
  }

  std::filesystem::path Nvram;
};

TEST_F(ImageVerifyOnTheMachine, DriversFromTheFirmwareVolumeRunAsFirmware) {
  RunResult Result = Boot(DefaultMachine());
  std::vector<TraceRecord> Verdicts = Result.Events.Find("security-verdict");
  // Must be fatal, since the checks below index the first record.
  ASSERT_FALSE(Verdicts.empty());
  // ImageVerify itself loads before its protocols exist; BootSelect is the
  // first image it judges, as a firmware file.
  EXPECT_EQ(Verdicts[0]["path"].get<std::string>().substr(0, 8), "04071400");
  // The prefix checked above is a firmware volume node: type 4, subtype 7, length 0x0014, which is
  // a 4-byte header and a 16-byte GUID. Status 0x0 is EFI_SUCCESS.
  EXPECT_EQ(Verdicts[0]["status"], "0x0");
  EXPECT_NE(Result.Last().Outcome, BootOutcome::NoBds);
}

TEST_F(ImageVerifyOnTheMachine, AnAddInOptionRomDriverIsDeferredThenStartedAfterEndOfDxe) {
  MachineDescription Machine = DefaultMachine();
  PciDeviceDescription Card;
  Card.Device = 0x01;
  Card.VendorId = 0x10DE;
  Card.DeviceId = 0x1C82;
  Card.BaseClass = 0x03;
  // The RelativeOffset kind gives the image a path with the range node that RomRecords filters on;
  // without it neither verdicts nor starts would be found.
  Card.OptionRoms.push_back(
      {BuildHostBackedImage(RomDriverGuid, 11), PciRomPathKind::RelativeOffset, 0});
  Machine.RootBridges[0].Devices.push_back(Card);

  RunResult Result = Boot(Machine);
  std::vector<TraceRecord> Verdicts = RomRecords(Result, "security-verdict");
  // Two verdicts are needed because the same image is judged twice; with a single record, front
  // and back would be the same one.
  ASSERT_GE(Verdicts.size(), 2u);
  // The high bit marks an error and 0xf is 15, EFI_ACCESS_DENIED.
  EXPECT_EQ(Verdicts.front()["status"], "0x800000000000000f") << "refused before end-of-DXE";
  EXPECT_EQ(Verdicts.back()["status"], "0x0") << "let through from the deferred list";
  std::vector<TraceRecord> Starts = RomRecords(Result, "image-start");
  // Exactly one start shows that the deferred driver did run, and that the refused attempt did not
  // start it as well.
  EXPECT_EQ(Starts.size(), 1u);
  EXPECT_NE(Result.Last().Outcome, BootOutcome::Halted);
}

TEST_F(ImageVerifyOnTheMachine, AnImageLetThroughBeforeReadyToLockHaltsThePlatform) {
  auto Loader = std::make_shared<LateLoader>();
  RunnerOptions Options;
  Options.NvramDirectory = Nvram;
  Options.Drivers = ProductDriverModules();
  Options.MaximumBoots = 1;
  Options.Machine = PlainMachine({}, [Loader](BootContext &Context, Platform &Host) {
    // The callbacks receive a bare pointer as their context, so the boot context shares ownership
    // of the loader for as long as events may fire.
    Context.KeepAlive.push_back(Loader);
    Loader->Bs = Host.BootServices();
    EFI_GUID Bds = EFI_BDS_ARCH_PROTOCOL_GUID;
    EFI_EVENT Event = nullptr;
    VOID *Registration = nullptr;
    Loader->Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, LateLoader::AtBds, Loader.get(),
                            &Event);
    // The event has to exist before it can be tied to the protocol. Registration goes unused
    // afterwards, as AtBds does its own handle search.
    Loader->Bs->RegisterProtocolNotify(&Bds, Event, &Registration);
  });
  RunResult Result = RunBoots(Options);
  ASSERT_EQ(Result.Boots.size(), 1u);
  EXPECT_EQ(Result.Last().Outcome, BootOutcome::Halted) << Result.Last().Detail;
  bool Reported = false;
  for (const TraceRecord &Code : Result.Events.Find("status-code")) {
    // All three fields must match within one record; matches spread over several status codes do
    // not count.
    Reported |= Code["type"] == 0x90000002u && Code["value"] == 0x03050007u &&
                Code["caller"] == "f80697e9-7fd6-4665-8646-88e33ef71dfc";
  }
  EXPECT_TRUE(Reported);
}

} // namespace
} // namespace hostdxe::machine

// SPDX-License-Identifier: MIT
#include <optional>
#include <vector>

#include "devicepath/DevicePathUtilities.h"
#include "host/image/HostImageRegistry.h"
#include "imageverify/ImageMeasurementHandler.h"
#include "imageverify/SecurityProtocols.h"
#include "tests/imageverify/driver/OriginFixture.h"
#include "uefi/Event.h"
#include "uefi/Protocol/Platform/DeviceBlockPolicy.h"
#include "uefi/Protocol/Platform/ImageMeasurement.h"
#include "uefi/Protocol/Tcg.h"

namespace hostdxe::testing {
namespace {

// Checks which loads are measured, which are refused, and in what order the services are asked.
// The tests pass images or bare paths to FileAuthentication, and fake protocol functions append
// what they receive to Measurements, which is then compared with an expected list. The blocking
// policy answers from static values that a test can change between two calls. Both kinds of state
// outlive a single test, so SetUp resets them before it runs the driver entry.
constexpr EFI_GUID MeasurementGuid = IMAGE_MEASUREMENT_PROTOCOL_GUID;
constexpr EFI_GUID TcgGuid = EFI_TCG_PROTOCOL_GUID;
constexpr EFI_GUID BlockingGuid = DEVICE_BLOCKING_POLICY_PROTOCOL_GUID;
constexpr EFI_GUID EndOfDxe = EFI_END_OF_DXE_EVENT_GROUP_GUID;

// One recorded call. The defaulted comparison covers the path bytes too, so comparing two lists
// checks order, kind, path and image type together.
struct Measured {
  bool Gpt = false;
  std::optional<std::vector<std::uint8_t>> Path; // nullopt: a NULL path
  UINT16 ImageType = 0;
  bool operator==(const Measured &) const = default;
};
// The protocol functions are plain callbacks without a context argument, so they record into a
// global.
std::vector<Measured> Measurements;

std::optional<std::vector<std::uint8_t>> PathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) {
    return std::nullopt;
  }
  const auto *Raw = reinterpret_cast<const std::uint8_t *>(Path);
  // The bytes are copied, so the record stays correct if the caller changes or frees the path
  // after the call.
  return std::vector<std::uint8_t>(Raw, Raw + DevicePathSize(Path));
}

EFI_STATUS EFIAPI MeasureImage(UINTN, VOID *, UINTN, EFI_PHYSICAL_ADDRESS, UINT16 ImageType, UINTN,
                               const EFI_DEVICE_PATH_PROTOCOL *Path) {
  Measurements.push_back({false, PathBytes(Path), ImageType});
  return EFI_DEVICE_ERROR; // ignored
}
EFI_STATUS EFIAPI MeasureGpt(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  Measurements.push_back({true, PathBytes(Path), 0});
  return EFI_SUCCESS;
}

// Answer and Status are static, so changing them alters the reply of a policy that is already
// installed.
struct FakeBlockingPolicy {
  DEVICE_BLOCKING_POLICY_PROTOCOL Protocol{DEVICE_BLOCKING_POLICY_REVISION, State, nullptr,
                                           nullptr};
  static inline INT32 Answer = DEVICE_BLOCK_STATE_ALLOWED;
  static inline EFI_STATUS Status = EFI_SUCCESS;
  // The result is written even when Status is an error. A failing call can thus still carry a
  // blocked answer, which the last check of the blocking test uses.
  static EFI_STATUS EFIAPI State(DEVICE_BLOCKING_POLICY_PROTOCOL *, EFI_DEVICE_PATH_PROTOCOL *,
                                 INT32 *Result) {
    *Result = Answer;
    return Status;
  }
};

class MeasurementTest : public OriginTest {
protected:
  // The partition table test also calls this by hand, once for each case, after it has rebuilt the
  // host.
  void SetUp() override {
    Measurements.clear();
    FakeBlockingPolicy::Answer = DEVICE_BLOCK_STATE_ALLOWED;
    FakeBlockingPolicy::Status = EFI_SUCCESS;
    PublishLayout(LayoutTable({{VolumeA}}));
    Volume(PathBuilder().Fv(VolumeA).End());
    // The disk's handle path ends at the PCI node. An image path continues with a hard drive node
    // and a file, which the driver has to strip to find the disk.
    Device(PathBuilder().PciRoot().Pci(4).End(), {{BlockIoGuid, &Disk.Protocol}});
    ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
    Firmware.Services().SignalGroup(EndOfDxe); // nothing is deferred here
  }
  // Kept out of SetUp so that a test can load images before the service exists.
  void InstallService() { Firmware.Services().InstallProtocol(MeasurementGuid, &Service); }
  EFI_STATUS Load(const EFI_DEVICE_PATH_PROTOCOL *Path, std::vector<std::uint8_t> &Bytes) {
    return FileAuthentication(&gSecurity2Protocol, Path, Bytes.data(), Bytes.size(), FALSE);
  }

  // The middle function is null, so a call through it would crash the test.
  IMAGE_MEASUREMENT_PROTOCOL Service{MeasureImage, nullptr, MeasureGpt};
  FakeBlockIo Disk{false};
  // The 10 passed here is the image type expected back in the records.
  std::vector<std::uint8_t> Image = BuildHostBackedImage(FileB, 10);
  std::vector<std::uint8_t> OnDisk =
      PathBuilder().PciRoot().Pci(4).HardDrive(1).File(u"\\a.efi").End();
  // The disk's path as the walk hands it over: the hard drive node turned
  // into the end node in place, so it keeps that node's length.
  std::vector<std::uint8_t> DiskOnly = [] {
    std::vector<std::uint8_t> Path = PathBuilder().PciRoot().Pci(4).End();
    Path.back() = 0;
    // 42 is the 38 payload bytes of a hard drive node plus its header. The path itself is 12 + 6 +
    // 4 = 22 bytes long, so the comparison holds only if the size counts the end node as four
    // bytes, whatever its length field says.
    Path[Path.size() - 2] = 42;
    return Path;
  }();
};

// Either the TCG protocol or the setting is enough to have the partition table measured, but the
// path must also contain a hard drive node.
TEST_F(MeasurementTest, PartitionTableFirstWhenATpmIsInUse) {
  struct Case {
    const char *Name;
    bool Tcg;
    bool Setting;
    bool PathHasDisk;
  };
  const Case Cases[] = {
      {"TCG protocol", true, false, true},
      {"setting 505", false, true, true},
      {"neither", false, false, true},
      {"no hard drive node", true, true, false},
  };
  for (const Case &C : Cases) {
    // A new host drops the TCG protocol and the setting of the previous case, which would
    // otherwise carry over.
    Firmware.~FirmwareHost();
    new (&Firmware) FirmwareHost();
    Paths.clear();
    SetUp();
    InstallService();
    if (C.Tcg) {
      // Just the presence of the protocol matters. The interface is a disk object of another type
      // and must not be called.
      Firmware.Services().InstallProtocol(TcgGuid, &Disk);
    }
    // The setting is defined after the driver entry has run, so it takes effect only if it is read
    // when an image is loaded.
    Firmware.Services().Pcds().DefineBool(PCD_TOKEN_TPM_IN_USE, C.Setting);
    std::vector<std::uint8_t> Path =
        C.PathHasDisk ? OnDisk : PathBuilder().PciRoot().Pci(4).File(u"\\a.efi").End();
    ASSERT_EQ(Load(Keep(Path), Image), EFI_SUCCESS) << C.Name;
    std::vector<Measured> Expected;
    if ((C.Tcg || C.Setting) && C.PathHasDisk) {
      Expected.push_back({true, DiskOnly, 0});
    }
    // The image comes after the partition table and is recorded with its whole path, file node
    // included.
    Expected.push_back({false, Path, 10});
    EXPECT_EQ(Measurements, Expected) << C.Name;
  }
}

TEST_F(MeasurementTest, FirmwareImagesAreNotMeasuredButBadHeadersAreRefusedEverywhere) {
  InstallService();
  EFI_DEVICE_PATH_PROTOCOL *InVolume = Keep(PathBuilder().Fv(VolumeA).FvFile(FileB).End());
  EXPECT_EQ(Load(InVolume, Image), EFI_SUCCESS);
  EXPECT_TRUE(Measurements.empty());

  std::vector<std::uint8_t> Arm = Image;
  // Offset 0x3C of the DOS header holds the offset of the PE header; two of its bytes are enough
  // for this small image. The machine field follows the four signature bytes, hence the + 4 below.
  std::uint32_t NtOffset = Arm[0x3C] | (Arm[0x3D] << 8);
  Arm[NtOffset + 4] = 0xC4; // ARM Thumb-2: not a machine this firmware runs
  Arm[NtOffset + 5] = 0x01;
  // The volume is trusted and its images go unmeasured, yet the header is still checked, so that
  // check cannot depend on the origin.
  EXPECT_EQ(Load(InVolume, Arm), EFI_UNSUPPORTED);
  EXPECT_EQ(Load(Keep(OnDisk), Arm), EFI_UNSUPPORTED);
  EXPECT_TRUE(Measurements.empty());

  // The handler is called directly with a null path. The image is still measured, and the record
  // holds nullopt, not an empty path.
  EXPECT_EQ(ImageMeasurementHandler(0, nullptr, Image.data(), Image.size(), FALSE), EFI_SUCCESS);
  EXPECT_EQ(Measurements, (std::vector<Measured>{{false, std::nullopt, 10}}));
}

// The same garbage passes at first and fails once the service is installed, so the handler must
// look for the service again on a later load and check headers only when it has one.
TEST_F(MeasurementTest, WithoutTheServiceNothingIsMeasuredOrRefused) {
  std::vector<std::uint8_t> Garbage(16, 0xEE);
  EXPECT_EQ(Load(Keep(OnDisk), Garbage), EFI_SUCCESS);
  InstallService();
  EXPECT_TRUE(EFI_ERROR(Load(Keep(OnDisk), Garbage))) << "looked up again and found";
}

TEST_F(MeasurementTest, BlockedDevicesAreRefusedBeforeAnythingElse) {
  InstallService();
  EFI_DEVICE_PATH_PROTOCOL *Path = Keep(OnDisk);
  // A null buffer asks about the path alone, as when a device is to be connected.
  EXPECT_EQ(FileAuthentication(&gSecurity2Protocol, Path, nullptr, 0, FALSE), EFI_SUCCESS)
      << "no policy: every path passes";
  FakeBlockingPolicy Policy;
  Firmware.Services().InstallProtocol(BlockingGuid, &Policy.Protocol);
  FakeBlockingPolicy::Answer = DEVICE_BLOCK_STATE_BLOCKED;
  EXPECT_EQ(FileAuthentication(&gSecurity2Protocol, Path, nullptr, 0, FALSE),
            EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Load(Path, Image), EFI_SECURITY_VIOLATION);
  EXPECT_TRUE(Measurements.empty()) << "a blocked image is not measured";
  // Answer is still the blocked state here, so the error status must win over the value written to
  // the result.
  FakeBlockingPolicy::Status = EFI_DEVICE_ERROR;
  EXPECT_EQ(FileAuthentication(&gSecurity2Protocol, Path, nullptr, 0, FALSE), EFI_SUCCESS)
      << "a failing policy lets the path pass";
}

} // namespace
} // namespace hostdxe::testing

// SPDX-License-Identifier: MIT
//
// LoadImage of files on a real GPT disk with a FAT32 EFI system partition,
// made by sgdisk, mkfs.vfat and mcopy, through the host's partition and FAT
// drivers, connected by the driver model.
#include <gtest/gtest.h>

#include "host/devices/pci/PciBusDriver.h"
#include "host/devices/storage/AtaControllerDrivers.h"
#include "host/devices/storage/BlockIoInterface.h"
#include "host/devices/storage/FatDriver.h"
#include "host/devices/storage/PartitionDriver.h"
#include "host/image/DevicePathBytes.h"
#include "host/image/DriverModel.h"
#include "host/image/ImageServices.h"
#include "host/image/PeWriter.h"
#include "tests/host/devices/storage/ToolFixtures.h"
#include "tests/host/image/ImageTestSupport.h"
#include "uefi/DevicePath.h"
#include "uefi/Protocol/BlockIo.h"
#include "uefi/Protocol/LoadedImage.h"
#include "uefi/Protocol/PciIo.h"

namespace hostdxe {
namespace {

using namespace hostdxe::testing;
using storage::BlockIoInterface;
using storage::FatDriver;
using storage::FileBlockDevice;
using storage::PartitionDriver;

// Loads images by device path from a disk image made with real tools. The disk starts as a bare
// handle with block I/O; connecting it lets the partition driver and then the FAT driver publish
// handles on top, down to one file system. A file is addressed by appending its name to that
// volume's path and passing the result to LoadImage. The last test puts a PCI root bridge and an
// AHCI controller below the same stack and takes it down again.
const EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
const EFI_GUID BlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID;
const EFI_GUID SimpleFileSystemGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
const EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
const EFI_GUID Security2Guid = EFI_SECURITY2_ARCH_PROTOCOL_GUID;
const EFI_GUID PciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;

Bytes Image(std::uint16_t Subsystem) {
  PeImageSpec Spec;
  Spec.Subsystem = Subsystem;
  Spec.Sections.push_back(ReturnSuccessCodeSection());
  // 5000 bytes of data make the file long enough that a cut at 700 bytes falls inside it.
  Spec.Sections.push_back({".data", Bytes(5000, 0x77), 0, PeSectionData});
  return WritePeImage(Spec);
}

// A 64 MiB GPT disk whose first partition is a FAT32 system partition with
// a loader, a runtime driver, a truncated image and a text file.
std::filesystem::path MakeSystemDisk(const TempDir &Dir) {
  Bytes Truncated = Image(PeSubsystemEfiApplication);
  // The start of the file survives, but the 5000 data bytes no longer fit in it, so loading must
  // fail although the file is found.
  Truncated.resize(700);
  const auto Disk = Dir / "disk.img";
  RunTool("truncate -s 64M '" + Disk.string() + "'");
  // Partition 1 starts at sector 2048, is 40 MiB long and has type EF00, the EFI system partition.
  RunTool("sgdisk -n 1:2048:+40M -t 1:EF00 '" + Disk.string() + "'");
  const auto Esp =
      MakeFatVolume(Dir, "esp.img", 40 * 1024, 32,
                    {{"EFI/BOOT/BOOTX64.EFI", Image(PeSubsystemEfiApplication)},
                     {"EFI/Vendor/RuntimeDriver.efi", Image(PeSubsystemEfiRuntimeDriver)},
                     {"EFI/Vendor/Half.efi", Truncated},
                     {"EFI/Vendor/readme.txt", {'n', 'o', 't', ' ', 'P', 'E'}}});
  // The byte offset of sector 2048: 2048 * 512 = 1048576, or 1 MiB. It has to match the start
  // given to sgdisk, or the partition would not begin with the FAT volume.
  PlaceVolume(Disk, Esp, 2048 * 512);
  return Disk;
}

class ImageFromDiskTest : public ::testing::Test {
protected:
  void SetUp() override {
    const auto Disk = MakeSystemDisk(Dir);
    Io = std::make_unique<BlockIoInterface>(std::make_shared<FileBlockDevice>(Disk, 512, true),
                                            storage::BlockIoOptions{}, Bs);
    // The path bytes stay in a member because the handle refers to them by address.
    DiskPath = Path({PciNode(0x17, 0), VendorHardwareNode(5)});
    DiskHandle = Host.InstallProtocol(DevicePathGuid, DiskPath.data());
    Host.InstallProtocol(BlockIoGuid, Io->BlockIo(), DiskHandle);
    // Installing makes the drivers known but starts nothing; the disk stays without partitions
    // until a test connects it.
    ASSERT_EQ(Partitions.Install(), EFI_SUCCESS);
    ASSERT_EQ(Fat.Install(), EFI_SUCCESS);
  }
  // Needs a connected disk, since the volume handle appears only then. If there is no volume, at()
  // throws instead of reading past the end of an empty list.
  Bytes FileOnEsp(const std::u16string &Name) {
    const std::vector<EFI_HANDLE> Volumes = Host.FindHandles(SimpleFileSystemGuid);
    EXPECT_EQ(Volumes.size(), 1u);
    VOID *VolumePath = nullptr;
    Bs->HandleProtocol(Volumes.at(0), &DevicePathGuid, &VolumePath);
    return AppendDevicePath(DevicePathBytes(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(VolumePath)),
                            Path({FilePathNode(Name)}));
  }
  EFI_STATUS Load(Bytes &DevicePath, EFI_HANDLE *Handle) {
    // No source buffer is given, so the image has to be read through the device path.
    return Bs->LoadImage(TRUE, Images.CoreImageHandle(), AsPath(DevicePath), nullptr, 0, Handle);
  }

  Platform Host;
  HostImageRegistry Registry;
  HostImageServices Images{Host, Registry};
  HostDriverModel Drivers{Host};
  // Declared ahead of Partitions and Fat, which are initialized from it.
  EFI_BOOT_SERVICES *Bs = Host.BootServices();
  PartitionDriver Partitions{Bs};
  FatDriver Fat{Bs};
  // Declared before Io, so the block device on the disk file is destroyed before the directory
  // that holds the file.
  TempDir Dir;
  std::unique_ptr<BlockIoInterface> Io;
  Bytes DiskPath;
  EFI_HANDLE DiskHandle = nullptr;
};

TEST_F(ImageFromDiskTest, FilesOnTheEspLoadWithTheirSubsystemsCodeType) {
  ASSERT_EQ(Bs->ConnectController(DiskHandle, nullptr, nullptr, TRUE), EFI_SUCCESS);
  // The memory type is checked for images that load; in the failing rows it is just a filler. The
  // second name is in lower case while the file was stored as RuntimeDriver.efi, so the lookup has
  // to ignore case.
  const struct {
    const char16_t *Name;
    EFI_STATUS Status;
    EFI_MEMORY_TYPE Code;
  } Cases[] = {
      {u"\\EFI\\BOOT\\BOOTX64.EFI", EFI_SUCCESS, EfiLoaderCode},
      {u"\\efi\\vendor\\runtimedriver.efi", EFI_SUCCESS, EfiRuntimeServicesCode},
      {u"\\EFI\\Vendor\\Half.efi", EFI_LOAD_ERROR, EfiReservedMemoryType},
      {u"\\EFI\\Vendor\\readme.txt", EFI_LOAD_ERROR, EfiReservedMemoryType},
      {u"\\EFI\\Vendor\\Missing.efi", EFI_NOT_FOUND, EfiReservedMemoryType},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(std::string(Case.Name, Case.Name + std::char_traits<char16_t>::length(Case.Name)));
    Bytes DevicePath = FileOnEsp(Case.Name);
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Load(DevicePath, &Handle), Case.Status);
    if (Case.Status != EFI_SUCCESS) {
      // A failed load must leave the caller's handle null, whether the file was missing or could
      // not be loaded.
      EXPECT_EQ(Handle, nullptr);
      continue;
    }
    VOID *Info = nullptr;
    ASSERT_EQ(Bs->HandleProtocol(Handle, &LoadedImageGuid, &Info), EFI_SUCCESS);
    EXPECT_EQ(static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Info)->ImageCodeType, Case.Code);
    EXPECT_EQ(Bs->UnloadImage(Handle), EFI_SUCCESS);
  }
  // Counts over the failing cases too: a load that is given up half way must close its file as
  // well.
  EXPECT_EQ(Fat.OpenFileCount(), 0u);
}

TEST_F(ImageFromDiskTest, RefusedDiskGetsNoPartitionsAndDisconnectRemovesThem) {
  TestSecurity Security;
  Host.InstallProtocol(Security2Guid, Security.Security2());
  Security.DeviceVerdict = EFI_SECURITY_VIOLATION;
  // The refusal falls on the disk itself, so recursion finds no partition to go on to.
  EXPECT_EQ(Bs->ConnectController(DiskHandle, nullptr, nullptr, TRUE), EFI_SECURITY_VIOLATION);
  EXPECT_TRUE(Host.FindHandles(SimpleFileSystemGuid).empty());

  Security.DeviceVerdict = EFI_SUCCESS;
  ASSERT_EQ(Bs->ConnectController(DiskHandle, nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Host.FindHandles(SimpleFileSystemGuid).size(), 1u);
  // Two handles carry block I/O: the whole disk and its one partition.
  EXPECT_EQ(Host.FindHandles(BlockIoGuid).size(), 2u);
  // Images are judged apart from devices. The disk stays connected and the file can be found, yet
  // its load is denied.
  Security.ImageVerdict = EFI_ACCESS_DENIED;
  Bytes Loader = FileOnEsp(u"\\EFI\\BOOT\\BOOTX64.EFI");
  EFI_HANDLE Handle = nullptr;
  EXPECT_EQ(Load(Loader, &Handle), EFI_ACCESS_DENIED);

  EXPECT_EQ(Bs->DisconnectController(DiskHandle, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Host.FindHandles(SimpleFileSystemGuid).empty());
  // The one left is the disk's own block I/O. SetUp installed it, not a driver, so disconnecting
  // does not take it away.
  EXPECT_EQ(Host.FindHandles(BlockIoGuid).size(), 1u);
}

// The whole stack from a PCI root bridge down: bus driver, AHCI controller
// driver, partitions, FAT. What gets connected depends on how the root
// bridge is connected.
TEST(FullStackTest, RecursiveConnectionReachesTheFileSystemsAndDisconnectUndoesIt) {
  // First of the locals, so the directory with the disk file is the last to go, after the drive
  // that reads it.
  TempDir Dir;
  Platform Host;
  HostImageRegistry Registry;
  HostImageServices Images(Host, Registry);
  HostDriverModel Drivers(Host);
  EFI_BOOT_SERVICES *Bs = Host.BootServices();

  PciDeviceDescription Sata;
  Sata.Device = 0x17;
  // Class 0x01, subclass 0x06, interface 0x01 is a SATA controller in AHCI mode, the kind the AHCI
  // driver below manages.
  Sata.BaseClass = 0x01;
  Sata.SubClass = 0x06;
  Sata.ProgrammingInterface = 0x01;
  Sata.Embedded = true;
  PciRootBridge Root(Bs, {0, 0, {Sata}});
  PciBusDriver Bus(Host.SystemTable(), {&Root}, Images.CoreImageHandle());
  storage::StorageControllers Machine;
  storage::AttachedDrive Drive;
  Drive.Disk = std::make_shared<FileBlockDevice>(MakeSystemDisk(Dir), 512, true);
  // The port number comes back in the device path as the first field of Sata(2,0xFFFF,0).
  Drive.Port = 2;
  Drive.Serial = "HOSTDXE-0001";
  // The location repeats device 0x17 from Sata, so the drive belongs to the controller the PCI bus
  // driver will report.
  Machine.Add({{0, 0, 0x17, 0}, storage::ControllerKind::Ahci, "", "", {Drive}});
  storage::AhciDriver Ahci(Bs, Machine);
  PartitionDriver Partitions(Bs);
  FatDriver Fat(Bs);
  ASSERT_EQ(Ahci.Install(), EFI_SUCCESS);
  ASSERT_EQ(Partitions.Install(), EFI_SUCCESS);
  ASSERT_EQ(Fat.Install(), EFI_SUCCESS);

  // Without recursion the bus driver makes the PCI device and nothing goes further: one PCI I/O
  // handle, no block I/O.
  ASSERT_EQ(Bs->ConnectController(Root.Handle(), nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Host.FindHandles(PciIoGuid).size(), 1u);
  EXPECT_TRUE(Host.FindHandles(BlockIoGuid).empty());

  // The root bridge already has its driver, so the status says little about the levels below; the
  // handles counted next show what recursion reached.
  Bs->ConnectController(Root.Handle(), nullptr, nullptr, TRUE);
  EXPECT_EQ(Host.FindHandles(BlockIoGuid).size(), 2u); // the drive and its partition
  const std::vector<EFI_HANDLE> Volumes = Host.FindHandles(SimpleFileSystemGuid);
  ASSERT_EQ(Volumes.size(), 1u);

  VOID *VolumePath = nullptr;
  Bs->HandleProtocol(Volumes[0], &DevicePathGuid, &VolumePath);
  Bytes Loader =
      AppendDevicePath(DevicePathBytes(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(VolumePath)),
                       Path({FilePathNode(u"\\EFI\\BOOT\\BOOTX64.EFI")}));
  // PciRoot(0)/Pci(0x17,0)/Sata(2,0xFFFF,0)/HD(1,GPT,...)/\EFI\BOOT\BOOTX64.EFI
  EXPECT_EQ(Loader[0], ACPI_DEVICE_PATH);
  // The ACPI node takes 12 bytes and the PCI node 6, so the PCI node starts at 12 and the SATA
  // node at 12 + 6 = 18. The byte after a node's type is its subtype, hence 19.
  EXPECT_EQ(Loader[12], HARDWARE_DEVICE_PATH);
  EXPECT_EQ(Loader[18], MESSAGING_DEVICE_PATH);
  EXPECT_EQ(Loader[19], MSG_SATA_DP);
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Bs->LoadImage(TRUE, Images.CoreImageHandle(), AsPath(Loader), nullptr, 0, &Handle),
            EFI_SUCCESS);
  VOID *Info = nullptr;
  ASSERT_EQ(Bs->HandleProtocol(Handle, &LoadedImageGuid, &Info), EFI_SUCCESS);
  EXPECT_EQ(static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Info)->ImageCodeType, EfiLoaderCode);
  EXPECT_EQ(Bs->UnloadImage(Handle), EFI_SUCCESS);

  // One call at the top undoes the whole stack. Block I/O disappears entirely here, unlike in the
  // disk test, because a driver made the drive's handle too.
  EXPECT_EQ(Bs->DisconnectController(Root.Handle(), nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Host.FindHandles(SimpleFileSystemGuid).empty());
  EXPECT_TRUE(Host.FindHandles(BlockIoGuid).empty());
  EXPECT_TRUE(Host.FindHandles(PciIoGuid).empty());
}

} // namespace
} // namespace hostdxe

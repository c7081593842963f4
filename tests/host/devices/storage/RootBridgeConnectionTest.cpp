// SPDX-License-Identifier: MIT
//
// The whole storage stack under the platform's driver model, from a PCI
// root bridge down to the file systems: the bridge alone gives PCI I/O
// children but no disks; a recursive connection reaches every file system;
// disconnecting the bridge takes it all away. The disks are made with the
// real tools (sgdisk, sfdisk, mkfs.vfat, mcopy).
#include <gtest/gtest.h>

#include "host/core/Platform.h"
#include "host/devices/pci/PciBusDriver.h"
#include "host/devices/pci/PciRootBridge.h"
#include "host/devices/storage/AtaControllerDrivers.h"
#include "host/devices/storage/DiskImageBuilder.h"
#include "host/devices/storage/FatDriver.h"
#include "host/devices/storage/PartitionDriver.h"
#include "host/devices/storage/UsbMassStorageDriver.h"
#include "host/devices/usb/XhciDriver.h"
#include "host/image/DriverModel.h"
#include "tests/host/devices/storage/ToolFixtures.h"

namespace {

using namespace hostdxe::storage;
using namespace hostdxe::testing;

// Runs real driver objects against two simulated controllers and checks the result only through
// boot services and protocols. Each controller is described twice: in the StorageControllers set,
// which the AHCI and xHCI drivers get together with the attached drives, and in the bridge's
// topology, which the PCI bus driver gets. The device numbers 0x17 and 0x14 tie the two together.
// The drivers are installed first, then the bridge is connected without and with recursion, and
// the file systems found are identified by device path and read.
constexpr EFI_GUID PciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;

hostdxe::PciDeviceDescription PciFunction(std::uint8_t Device, std::uint8_t BaseClass,
                                          std::uint8_t SubClass, std::uint8_t Interface) {
  hostdxe::PciDeviceDescription Function;
  Function.Device = Device;
  // Gives each function its own ID, for example 0xA017 for device 0x17.
  Function.DeviceId = 0xA000 + Device;
  Function.BaseClass = BaseClass;
  Function.SubClass = SubClass;
  Function.ProgrammingInterface = Interface;
  return Function;
}

DevicePathBytes PathOf(EFI_BOOT_SERVICES *BS, EFI_HANDLE Handle) {
  VOID *Interface = nullptr;
  EXPECT_EQ(BS->HandleProtocol(Handle, &DevicePathGuid, &Interface), EFI_SUCCESS);
  // Returns the path as bytes, so that paths can be compared by value with those built by PciPath.
  return CopyDevicePath(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Interface));
}

// PciRoot(0x0)/Pci(Device,0x0) with Nodes after it.
DevicePathBytes PciPath(std::uint8_t Device,
                        std::initializer_list<std::vector<std::uint8_t>> Nodes) {
  // Starts as a complete path with its end node; each AppendNode result replaces it, so Nodes keep
  // their order.
  DevicePathBytes Path = {0x02, 0x01, 12,   0, 0xD0, 0x41, 0x03,   0x0A, 0,    0, 0,
                          0,    0x01, 0x01, 6, 0,    0x00, Device, 0x7F, 0xFF, 4, 0};
  for (const auto &Node : Nodes) {
    Path = AppendNode(Path, Node);
  }
  return Path;
}

// Path is taken by value because Open wants a pointer to non-const characters.
std::vector<std::uint8_t> ReadFile(EFI_BOOT_SERVICES *BS, EFI_HANDLE Handle, std::u16string Path) {
  VOID *Interface = nullptr;
  EXPECT_EQ(BS->HandleProtocol(Handle, &SimpleFileSystemGuid, &Interface), EFI_SUCCESS);
  auto *FileSystem = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface);
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_FILE_PROTOCOL *File = nullptr;
  EXPECT_EQ(FileSystem->OpenVolume(FileSystem, &Root), EFI_SUCCESS);
  EXPECT_EQ(Root->Open(Root, &File, Path.data(), EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  std::vector<std::uint8_t> Bytes(1 << 20);
  // Goes in as the buffer's capacity and comes back as the number of bytes read, to which the
  // vector is then cut. A file over 1 MiB would come back incomplete.
  UINTN Size = Bytes.size();
  EXPECT_EQ(File->Read(File, &Size, Bytes.data()), EFI_SUCCESS);
  Bytes.resize(Size);
  File->Close(File);
  Root->Close(Root);
  return Bytes;
}

TEST(RootBridgeConnectionTest, RecursionFromTheRootBridgeReachesEveryFileSystem) {
  TempDir Dir;
  // Locals are destroyed in reverse order: the drivers go before the media map, bridge,
  // controllers and platform they were given, and the temporary directory with the disk images
  // goes last.
  hostdxe::Platform Host;
  EFI_BOOT_SERVICES *BS = Host.BootServices();
  hostdxe::HostDriverModel Model(Host);

  StorageControllers Machine;
  // The 0 here and the 1 for the stick are the ports that reappear in the SATA and USB nodes of
  // the expected paths.
  AttachedDrive Ssd{std::make_shared<FileBlockDevice>(MakeAcceptanceGptDisk(Dir), 512, true), 0,
                    "SSD-SERIAL-01"};
  AttachedDrive Stick{std::make_shared<FileBlockDevice>(MakeAcceptanceMbrDisk(Dir), 512, true), 1,
                      "USB-SERIAL-02"};
  Stick.Removable = true;
  Machine.Add({{0, 0, 0x17, 0}, ControllerKind::Ahci, "", "", {Ssd}});
  Machine.Add({{0, 0, 0x14, 0}, ControllerKind::Xhci, "", "", {Stick}});

  hostdxe::PciRootBridgeDescription Topology;
  // By class code an xHCI controller, an AHCI controller and an ISA bridge. No driver installed
  // here serves the last, but it still counts among the three PCI I/O handles.
  Topology.Devices = {PciFunction(0x14, 0x0C, 0x03, 0x30), PciFunction(0x17, 0x01, 0x06, 0x01),
                      PciFunction(0x1F, 0x06, 0x01, 0x00)};
  hostdxe::PciRootBridge Bridge(BS, Topology);
  hostdxe::PciBusDriver Bus(Host.SystemTable(), {&Bridge}, nullptr);
  UsbMediaMap Media;
  AhciDriver Ahci(BS, Machine);
  hostdxe::usb::XhciDriver Xhci(BS, Machine, Media);
  UsbMassStorageDriver MassStorage(BS, Media);
  PartitionDriver Partitions(BS);
  FatDriver Fat(BS);
  for (HostDriverBinding *Driver :
       std::initializer_list<HostDriverBinding *>{&Ahci, &Xhci, &MassStorage, &Partitions, &Fat}) {
    ASSERT_EQ(Driver->Install(), EFI_SUCCESS);
  }

  ASSERT_EQ(BS->ConnectController(Bridge.Handle(), nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Host.FindHandles(PciIoGuid).size(), 3u);
  EXPECT_TRUE(Host.FindHandles(BlockIoGuid).empty());

  // The status is not checked; the handles found afterwards decide.
  BS->ConnectController(Bridge.Handle(), nullptr, nullptr, TRUE);
  auto FileSystems = Host.FindHandles(SimpleFileSystemGuid);
  ASSERT_EQ(FileSystems.size(), 2u);
  Partition Esp = AcceptanceEspPartition();
  Partition Fat16;
  Fat16.Number = 1;
  Fat16.StartLba = 2048;
  // 32768 blocks of 512 bytes are 16 MiB.
  Fat16.BlockCount = 32768;
  Fat16.SignatureType = SignatureKind::MbrSignature;
  // An MBR signature fills only the first four bytes, low byte first: 0x1234ABCD. The rest stay
  // zero.
  Fat16.Signature = {0xCD, 0xAB, 0x34, 0x12};
  // In the SATA node, 0xFFFF means that no port multiplier sits between the port and the drive.
  std::vector<DevicePathBytes> Expected = {
      PciPath(0x17, {SataNode(0, 0xFFFF, 0), HardDriveNode(Esp)}),
      PciPath(0x14, {UsbNode(1, 0), HardDriveNode(Fat16)}),
  };
  // The loader must stay first in the fixture list, since its contents are compared with
  // \EFI\BOOT\BOOTX64.EFI on both disks.
  auto Loader = StandardFixtureFiles()[0];
  for (EFI_HANDLE Handle : FileSystems) {
    auto Path = PathOf(BS, Handle);
    // The order in which handles are found is not assumed, so each path is searched for among the
    // expected ones.
    EXPECT_NE(std::find(Expected.begin(), Expected.end(), Path), Expected.end());
    EXPECT_EQ(ReadFile(BS, Handle, u"\\EFI\\BOOT\\BOOTX64.EFI"), Loader.Contents);
  }

  // Null for driver and child asks for every driver to be stopped on the bridge, which must take
  // the children down with it.
  ASSERT_EQ(BS->DisconnectController(Bridge.Handle(), nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Host.FindHandles(PciIoGuid).empty());
  EXPECT_TRUE(Host.FindHandles(BlockIoGuid).empty());
  EXPECT_TRUE(Host.FindHandles(SimpleFileSystemGuid).empty());
}

} // namespace

// SPDX-License-Identifier: MIT
//
// The disk controller drivers under the platform's driver model: what a
// connection creates depends on what is connected, from a PCI controller
// down to the file systems, and disconnecting takes it away again.
#include <gtest/gtest.h>

#include <cstring>

#include "host/core/Platform.h"
#include "host/devices/storage/AtaControllerDrivers.h"
#include "host/devices/storage/Bytes.h"
#include "host/devices/storage/DiskImageBuilder.h"
#include "host/devices/storage/FatDriver.h"
#include "host/devices/storage/NvmeDriver.h"
#include "host/devices/storage/PartitionDriver.h"
#include "host/image/DriverModel.h"
#include "tests/host/devices/storage/FakePciDevice.h"
#include "tests/host/devices/storage/ToolFixtures.h"
#include "uefi/Protocol/ComponentName.h"
#include "uefi/Protocol/DiskInfo.h"

namespace {

using namespace hostdxe::storage;
using namespace hostdxe::testing;

// Connects fake PCI controllers to the real storage drivers and examines the handles, device paths
// and protocols that appear. The machine description supplies the drives, the PCI device supplies
// the class code and address, and a driver joins the two when it is connected. Drives must
// therefore be added to the machine before ConnectController is called. Block devices come first,
// and partitions and file systems follow when the connection goes further down.
constexpr EFI_GUID DiskInfoGuid = EFI_DISK_INFO_PROTOCOL_GUID;
constexpr EFI_GUID PassThruGuid = EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID;

// A GPT disk built in memory with an EFI system partition holding a loader.
std::shared_ptr<BlockDevice> SystemDisk() {
  FatVolumeSpec Esp;
  Esp.SizeInBytes = 8 << 20;
  Esp.Files = {{"EFI/BOOT/BOOTX64.EFI", PatternBytes(4096, 11)}};
  GptDiskSpec Disk;
  Disk.SizeInBytes = 16 << 20;
  Disk.Partitions.push_back({EfiSystemPartitionType,
                             GuidFromText("0D0E0F10-1112-1314-1516-171819202122"), u"ESP",
                             Esp.SizeInBytes, Esp});
  return BuildGptDisk(Disk);
}

// Returns a copy, so the bytes do not depend on the handle staying connected.
DevicePathBytes PathOf(EFI_BOOT_SERVICES *BS, EFI_HANDLE Handle) {
  VOID *Interface = nullptr;
  EXPECT_EQ(BS->HandleProtocol(Handle, &DevicePathGuid, &Interface), EFI_SUCCESS);
  return CopyDevicePath(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Interface));
}

// Declaration order matters here: the drivers take BS and Machine in their initializers, so those
// have to exist first. Destruction runs the other way, and the drivers go before the platform they
// were installed on.
class ControllerDriversTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (HostDriverBinding *Driver :
         std::initializer_list<HostDriverBinding *>{&Ahci, &Ide, &Nvme, &Partitions, &Fat}) {
      // Installing makes the drivers available but connects nothing. The tests decide when that
      // happens.
      ASSERT_EQ(Driver->Install(), EFI_SUCCESS);
    }
  }

  // Handles with Protocol whose device path starts with Prefix.
  std::vector<EFI_HANDLE> Below(const DevicePathBytes &Prefix, const EFI_GUID &Protocol) {
    std::vector<EFI_HANDLE> Result;
    for (EFI_HANDLE Handle : Host.FindHandles(Protocol)) {
      auto Path = PathOf(BS, Handle);
      // The prefix ends in an end node that a child's path replaces with its own next node, so
      // those 4 bytes are left out of the comparison. Requiring a longer path keeps the
      // controller's own handle out of the result.
      if (Path.size() > Prefix.size() &&
          std::equal(Prefix.begin(), Prefix.end() - END_DEVICE_PATH_LENGTH, Path.begin())) {
        Result.push_back(Handle);
      }
    }
    return Result;
  }

  hostdxe::Platform Host;
  EFI_BOOT_SERVICES *BS = Host.BootServices();
  hostdxe::HostDriverModel Model{Host};
  StorageControllers Machine;
  AhciDriver Ahci{BS, Machine};
  IdeDriver Ide{BS, Machine};
  NvmeDriver Nvme{BS, Machine};
  PartitionDriver Partitions{BS};
  FatDriver Fat{BS};
};

TEST_F(ControllerDriversTest, AhciConnectionReachesTheFileSystemOnlyWhenRecursive) {
  AttachedDrive Boot{SystemDisk(), 0, "S3Z9NX0M123456A", "Samsung SSD 860"};
  // A null disk stands for a drive without a medium. It still gets a handle, on port 3.
  AttachedDrive Empty{nullptr, 3, "DVD0001"};
  Empty.Atapi = true;
  // The address, device 0x17 function 0, is what ties these drives to the fake PCI device on the
  // next line. The class bytes 01, 06, 01 mark that device as an AHCI SATA controller.
  Machine.Add({{0, 0, 0x17, 0}, ControllerKind::Ahci, "", "", {Boot, Empty}});
  FakePciDevice Sata(Host, 0x17, 0, 0x01, 0x06, 0x01);

  // FALSE stops after the controller's direct children, so drives appear while the partition and
  // FAT drivers are not started yet.
  ASSERT_EQ(BS->ConnectController(Sata.Handle, nullptr, nullptr, FALSE), EFI_SUCCESS);
  auto Drives = Below(Sata.Path, BlockIoGuid);
  ASSERT_EQ(Drives.size(), 2u);
  EXPECT_TRUE(Host.FindHandles(SimpleFileSystemGuid).empty());
  // 0xFFFF in the port multiplier field means that the drive is attached directly to the port.
  EXPECT_EQ(PathOf(BS, Drives[0]), AppendNode(Sata.Path, SataNode(0, 0xFFFF, 0)));
  EXPECT_EQ(PathOf(BS, Drives[1]), AppendNode(Sata.Path, SataNode(3, 0xFFFF, 0)));

  VOID *Interface = nullptr;
  ASSERT_EQ(BS->HandleProtocol(Drives[0], &DiskInfoGuid, &Interface), EFI_SUCCESS);
  auto *Info = static_cast<EFI_DISK_INFO_PROTOCOL *>(Interface);
  EXPECT_EQ(Info->Interface, EFI_GUID(EFI_DISK_INFO_AHCI_INTERFACE_GUID));
  std::array<std::uint8_t, 512> Identify{};
  // 100 bytes are too few for the 512 of identify data. The failing call writes the needed size,
  // which the next call passes back.
  UINT32 Size = 100;
  EXPECT_EQ(Info->Identify(Info, Identify.data(), &Size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 512u);
  ASSERT_EQ(Info->Identify(Info, Identify.data(), &Size), EFI_SUCCESS);
  // The serial as ATA stores it: each pair of characters swapped.
  EXPECT_EQ(std::string(Identify.begin() + 20, Identify.begin() + 40), "3S9ZXNM0214365 A    ");
  // Offset 200 is word 100 of the identify data, the 64-bit sector count. 16 MiB in 512-byte
  // sectors gives 32768.
  EXPECT_EQ(Le64(Identify, 200), (16u << 20) / 512);
  // The empty DVD drive is removable and has no medium.
  ASSERT_EQ(BS->HandleProtocol(Drives[1], &BlockIoGuid, &Interface), EFI_SUCCESS);
  auto *DvdMedia = static_cast<EFI_BLOCK_IO_PROTOCOL *>(Interface)->Media;
  EXPECT_TRUE(DvdMedia->RemovableMedia);
  EXPECT_FALSE(DvdMedia->MediaPresent);

  // The controller's driver is already running; the recursive connection
  // reaches the drives below it.
  BS->ConnectController(Sata.Handle, nullptr, nullptr, TRUE);
  // One file system is expected, from the disk with the system partition. The empty drive has no
  // medium to yield another.
  auto FileSystems = Below(Sata.Path, SimpleFileSystemGuid);
  ASSERT_EQ(FileSystems.size(), 1u);
  auto EspPath = PathOf(BS, FileSystems[0]);
  // The path ends in a 42-byte hard drive node and the 4-byte end node. Stepping back 46 bytes
  // lands on the type byte of the partition's node.
  EXPECT_EQ(EspPath[EspPath.size() - 42 - 4], MEDIA_DEVICE_PATH);

  // Disconnecting the top controller must also take down the partition and file system handles
  // stacked on its drives, not just the drives.
  ASSERT_EQ(BS->DisconnectController(Sata.Handle, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Below(Sata.Path, BlockIoGuid).empty());
  EXPECT_TRUE(Host.FindHandles(SimpleFileSystemGuid).empty());
  EXPECT_TRUE(Host.FindHandles(DiskInfoGuid).empty());
}

TEST_F(ControllerDriversTest, ComponentNamesNameTheControllerAndEachDriveByItsModel) {
  AttachedDrive Boot{SystemDisk(), 0, "SERIAL", "Samsung SSD 860"};
  Machine.Add({{0, 0, 0x17, 0}, ControllerKind::Ahci, "", "", {Boot}});
  FakePciDevice Sata(Host, 0x17, 0, 0x01, 0x06, 0x01);
  ASSERT_EQ(BS->ConnectController(Sata.Handle, nullptr, nullptr, FALSE), EFI_SUCCESS);
  // Taken while the controller is connected, since the child handle is created by that connection.
  EFI_HANDLE Drive = Below(Sata.Path, BlockIoGuid).at(0);

  // Both generations of the protocol sit on the driver's handle. They differ in their language
  // codes: the older takes three-letter codes such as "eng", the newer takes tags such as "en-US".
  constexpr EFI_GUID Name2Guid = EFI_COMPONENT_NAME2_PROTOCOL_GUID;
  constexpr EFI_GUID Name1Guid = EFI_COMPONENT_NAME_PROTOCOL_GUID;
  VOID *Interface = nullptr;
  ASSERT_EQ(BS->HandleProtocol(Ahci.DriverHandle(), &Name2Guid, &Interface), EFI_SUCCESS);
  auto *Name2 = static_cast<EFI_COMPONENT_NAME2_PROTOCOL *>(Interface);
  ASSERT_EQ(BS->HandleProtocol(Ahci.DriverHandle(), &Name1Guid, &Interface), EFI_SUCCESS);
  auto *Name1 = static_cast<EFI_COMPONENT_NAME_PROTOCOL *>(Interface);
  CHAR16 *Name = nullptr;
  ASSERT_EQ(
      Name2->GetControllerName(Name2, Sata.Handle, Drive, const_cast<CHAR8 *>("en-US"), &Name),
      EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"Samsung SSD 860");
  ASSERT_EQ(Name1->GetControllerName(Name1, Sata.Handle, Drive, const_cast<CHAR8 *>("eng"), &Name),
            EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"Samsung SSD 860");
  // A null child asks for the controller's own name instead of a drive's. The short tag "en" is
  // accepted as well as "en-US".
  ASSERT_EQ(Name2->GetControllerName(Name2, Sata.Handle, nullptr, const_cast<CHAR8 *>("en"), &Name),
            EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"AHCI SATA Controller");
  EXPECT_EQ(
      Name2->GetControllerName(Name2, Sata.Handle, Drive, const_cast<CHAR8 *>("fr-FR"), &Name),
      EFI_UNSUPPORTED);
  // The older protocol must refuse the newer tag form, even though both describe English.
  EXPECT_EQ(
      Name1->GetControllerName(Name1, Sata.Handle, Drive, const_cast<CHAR8 *>("en-US"), &Name),
      EFI_UNSUPPORTED);
  // A controller or child this driver does not manage has no name from it.
  EXPECT_EQ(Name2->GetControllerName(Name2, Drive, nullptr, const_cast<CHAR8 *>("en-US"), &Name),
            EFI_UNSUPPORTED);
  ASSERT_EQ(Name2->GetDriverName(Name2, const_cast<CHAR8 *>("en-US"), &Name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"AHCI Bus Driver");
  // The partition driver names no disk, so that the disk keeps its model name.
  ASSERT_EQ(BS->HandleProtocol(Partitions.DriverHandle(), &Name2Guid, &Interface), EFI_SUCCESS);
  auto *PartitionNames = static_cast<EFI_COMPONENT_NAME2_PROTOCOL *>(Interface);
  // The drive is connected first, so that the partition driver has had its chance to manage it.
  // Otherwise the refusal below could merely mean that it was not running there.
  ASSERT_EQ(BS->ConnectController(Drive, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(PartitionNames->GetControllerName(PartitionNames, Drive, nullptr,
                                              const_cast<CHAR8 *>("en-US"), &Name),
            EFI_UNSUPPORTED);
}

TEST_F(ControllerDriversTest, IdeDrivesGetAtaNodesAndIdeDiskInfo) {
  // Position 2 is the first device on the second channel. It shows up as the secondary master in
  // the path, and as channel 1, device 0 in the disk info.
  AttachedDrive SecondaryMaster{SystemDisk(), 2, "IDE-SERIAL"};
  Machine.Add({{0, 0, 0x1F, 2}, ControllerKind::Ide, "", "", {SecondaryMaster}});
  FakePciDevice Controller(Host, 0x1F, 2, 0x01, 0x01, 0x8A);
  ASSERT_EQ(BS->ConnectController(Controller.Handle, nullptr, nullptr, FALSE), EFI_SUCCESS);
  auto Drives = Below(Controller.Path, BlockIoGuid);
  ASSERT_EQ(Drives.size(), 1u);
  EXPECT_EQ(PathOf(BS, Drives[0]), AppendNode(Controller.Path, AtapiNode(true, false, 0)));
  VOID *Interface = nullptr;
  ASSERT_EQ(BS->HandleProtocol(Drives[0], &DiskInfoGuid, &Interface), EFI_SUCCESS);
  auto *Info = static_cast<EFI_DISK_INFO_PROTOCOL *>(Interface);
  EXPECT_EQ(Info->Interface, EFI_GUID(EFI_DISK_INFO_IDE_INTERFACE_GUID));
  // Both start at 9, a value not expected back, so a call that left them unwritten would be
  // noticed.
  UINT32 Channel = 9, Device = 9;
  ASSERT_EQ(Info->WhichIde(Info, &Channel, &Device), EFI_SUCCESS);
  EXPECT_EQ(Channel, 1u);
  EXPECT_EQ(Device, 0u);
}

TEST_F(ControllerDriversTest, DriversOnlyTakeControllersOfTheirClass) {
  FakePciDevice Network(Host, 0x19, 0, 0x02, 0x00, 0x00);
  // This one is mass storage, class 01, like the supported controllers, but its subclass 04 is
  // RAID. Matching on the class byte alone would wrongly take it.
  FakePciDevice Raid(Host, 0x17, 0, 0x01, 0x04, 0x00);
  EXPECT_EQ(BS->ConnectController(Network.Handle, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  EXPECT_EQ(BS->ConnectController(Raid.Handle, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  // A controller of a disk class that the machine gives no drives is taken
  // but has no children.
  FakePciDevice Bare(Host, 0x1D, 0, 0x01, 0x06, 0x01);
  EXPECT_EQ(BS->ConnectController(Bare.Handle, nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_TRUE(Below(Bare.Path, BlockIoGuid).empty());
}

// Adds a connected NVMe controller with namespaces 1 and 3 to the base fixture, leaving 2 as a gap
// for the error cases. Members of this class are destroyed before those of the base, so the fake
// device goes while the platform still exists.
class NvmeTest : public ControllerDriversTest {
protected:
  void SetUp() override {
    // The base installs the drivers, and without them the connection below would find none to
    // start.
    ControllerDriversTest::SetUp();
    AttachedDrive First{SystemDisk(), 1};
    First.Eui64 = {1, 2, 3, 4, 5, 6, 7, 8};
    // 64 blocks of 4096 bytes, so the tests see a block size other than the 512 of the first
    // namespace.
    AttachedDrive Third{
        std::make_shared<MemoryBlockDevice>(std::vector<std::uint8_t>(64 * 4096), 4096), 3};
    // Namespace 3 is listed ahead of 1 on purpose: a walk that returns 1 and then 3 has to order
    // them by number.
    Machine.Add(
        {{0, 0, 0x1B, 0}, ControllerKind::Nvme, "NVME-SN-0042", "HOSTDXE NVME", {Third, First}});
    Controller = std::make_unique<FakePciDevice>(Host, 0x1B, 0, 0x01, 0x08, 0x02);
    ASSERT_EQ(BS->ConnectController(Controller->Handle, nullptr, nullptr, FALSE), EFI_SUCCESS);
    VOID *Interface = nullptr;
    ASSERT_EQ(BS->HandleProtocol(Controller->Handle, &PassThruGuid, &Interface), EFI_SUCCESS);
    PassThru = static_cast<EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *>(Interface);
  }

  // Fills in one command packet and sends it. The null event makes the call blocking, so the
  // command and completion can live on the stack. The transfer length comes from Buffer, which
  // lets a test ask for too little. Only the returned status is passed on, and the completion
  // entry is dropped.
  EFI_STATUS Command(std::uint8_t Queue, std::uint8_t Opcode, UINT32 Namespace, UINT32 Cdw10,
                     std::vector<std::uint8_t> &Buffer, UINT32 Cdw12 = 0) {
    EFI_NVM_EXPRESS_COMMAND Cmd{};
    Cmd.Cdw0.Opcode = Opcode;
    Cmd.Nsid = Namespace;
    Cmd.Cdw10 = Cdw10;
    Cmd.Cdw12 = Cdw12;
    EFI_NVM_EXPRESS_COMPLETION Completion{};
    EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET Packet{};
    // The timeout counts units of 100 ns, so this is one second.
    Packet.CommandTimeout = 10000000;
    Packet.TransferBuffer = Buffer.data();
    Packet.TransferLength = static_cast<UINT32>(Buffer.size());
    Packet.QueueType = Queue;
    Packet.NvmeCmd = &Cmd;
    Packet.NvmeCompletion = &Completion;
    return PassThru->PassThru(PassThru, Namespace, &Packet, nullptr);
  }

  std::unique_ptr<FakePciDevice> Controller;
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *PassThru = nullptr;
};

TEST_F(NvmeTest, IdentifyControllerGivesTheMachinesSerial) {
  // Identify data is 4096 bytes long, and the shorter buffer further down is refused for that
  // reason.
  std::vector<std::uint8_t> Data(4096);
  ASSERT_EQ(
      Command(NVME_ADMIN_QUEUE, NVME_ADMIN_IDENTIFY_CMD, 0, NVME_IDENTIFY_CNS_CONTROLLER, Data),
      EFI_SUCCESS);
  // The serial is a fixed field of 20 characters. The 12 given are filled up with 8 spaces, with
  // no terminating null.
  EXPECT_EQ(std::string(Data.begin() + 4, Data.begin() + 24), "NVME-SN-0042        ");
  // The number of namespaces field reads 3, the highest number in use, although two exist.
  EXPECT_EQ(Le32(Data, 516), 3u);
  ASSERT_EQ(Command(NVME_ADMIN_QUEUE, NVME_ADMIN_IDENTIFY_CMD, 3, 0, Data), EFI_SUCCESS);
  EXPECT_EQ(Le64(Data, 0), 64u);
  // The upper half of the first block format entry carries the block size as a power of two, and 2
  // to the 12th is 4096. Comparing the whole half also requires the bits above the exponent to be
  // zero.
  EXPECT_EQ(Le32(Data, 128) >> 16, 12u); // 4096-byte blocks
  std::vector<std::uint8_t> Short(512);
  EXPECT_EQ(Command(NVME_ADMIN_QUEUE, NVME_ADMIN_IDENTIFY_CMD, 0, 1, Short), EFI_BAD_BUFFER_SIZE);
  // Namespace 2 lies below the highest number but has no drive, so it is an invalid parameter.
  EXPECT_EQ(Command(NVME_ADMIN_QUEUE, NVME_ADMIN_IDENTIFY_CMD, 2, 0, Data), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Command(NVME_ADMIN_QUEUE, 0x09, 0, 0, Data), EFI_UNSUPPORTED);
  // An I/O-queue read of namespace 1's first block: the protective MBR.
  std::vector<std::uint8_t> Block(512);
  // Opcode 0x02 on the I/O queue is a read, starting at block 0 from Cdw10. The block count in
  // Cdw12 is zero-based, so its default of 0 transfers one block, matching the 512-byte buffer.
  ASSERT_EQ(Command(NVME_IO_QUEUE, 0x02, 1, 0, Block), EFI_SUCCESS);
  // The first partition entry starts at byte 446 and holds its type 4 bytes in. 0xEE marks a GPT
  // disk.
  EXPECT_EQ(Block[450], 0xEE);
}

TEST_F(NvmeTest, NamespacesAreWalkedInOrderAndMapToTheirPaths) {
  std::vector<UINT32> Seen;
  // All ones asks for the first namespace. After that, Id holds the previous answer, from which
  // the next call goes on.
  UINT32 Id = 0xFFFFFFFF;
  while (PassThru->GetNextNamespace(PassThru, &Id) == EFI_SUCCESS) {
    Seen.push_back(Id);
  }
  EXPECT_EQ(Seen, (std::vector<UINT32>{1, 3}));
  // A starting point that is not an existing namespace is refused instead of moving on to 3.
  Id = 2;
  EXPECT_EQ(PassThru->GetNextNamespace(PassThru, &Id), EFI_INVALID_PARAMETER);

  EFI_DEVICE_PATH_PROTOCOL *Node = nullptr;
  ASSERT_EQ(PassThru->BuildDevicePath(PassThru, 1, &Node), EFI_SUCCESS);
  std::array<std::uint8_t, 8> Eui{1, 2, 3, 4, 5, 6, 7, 8};
  // The result must read as a complete path: the one namespace node followed by an end node.
  EXPECT_EQ(CopyDevicePath(Node), AppendNode(EndPath(), NvmeNode(1, Eui)));
  UINT32 Back = 0;
  EXPECT_EQ(PassThru->GetNamespace(PassThru, Node, &Back), EFI_SUCCESS);
  EXPECT_EQ(Back, 1u);
  // The node comes from pool memory and belongs to the caller. It is released here, after
  // GetNamespace has made its last use of it.
  BS->FreePool(Node);
  EXPECT_EQ(PassThru->BuildDevicePath(PassThru, 2, &Node), EFI_NOT_FOUND);

  auto Drives = Below(Controller->Path, BlockIoGuid);
  ASSERT_EQ(Drives.size(), 2u);
  // Both paths are collected and searched, so the check does not depend on the order in which the
  // drive handles come back.
  std::vector<DevicePathBytes> Paths = {PathOf(BS, Drives[0]), PathOf(BS, Drives[1])};
  EXPECT_NE(std::find(Paths.begin(), Paths.end(), AppendNode(Controller->Path, NvmeNode(1, Eui))),
            Paths.end());
}

} // namespace

// SPDX-License-Identifier: MIT
//
// The partition and FAT drivers on the host platform, over disks made with
// the real tools: the partitions come out with the right HD() nodes, the
// files read back byte-exact through EFI_FILE_PROTOCOL, and disconnecting
// removes what connecting made.
#include <gtest/gtest.h>

#include <cstring>

#include "host/core/Platform.h"
#include "host/devices/storage/BlockIoInterface.h"
#include "host/devices/storage/Bytes.h"
#include "host/devices/storage/DiskImageBuilder.h"
#include "host/devices/storage/FatDriver.h"
#include "host/devices/storage/PartitionDriver.h"
#include "host/devices/storage/StorageDevicePaths.h"
#include "host/devices/storage/StorageGuids.h"
#include "tests/host/devices/storage/ElToritoFixture.h"
#include "tests/host/devices/storage/ToolFixtures.h"

namespace {

using namespace hostdxe::storage;
using namespace hostdxe::testing;

// Builds disks in memory or with command-line tools, publishes them on a host platform and checks
// what the partition and FAT drivers make of them. A disk passes through AddDisk, which gives it a
// handle with a device path and Block I/O, and then through Connect, which runs a driver's
// Supported and Start on that handle. The partition driver has to come first on a partitioned
// disk, because the FAT driver is then connected to the child handles it made. Files are read
// through the root that OpenRoot returns, and every opened file has to be closed for the driver's
// open count to return to zero.
constexpr EFI_GUID FileInfoGuid = EFI_FILE_INFO_ID;
constexpr EFI_GUID FileSystemInfoGuid = EFI_FILE_SYSTEM_INFO_ID;

// PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0), the path of a SATA disk.
DevicePathBytes SataDiskPath() {
  // Each node starts with its type, its subtype and a 16-bit little-endian length: 12 bytes for
  // the ACPI node, then 6 for the PCI node, whose last two bytes are function 0 and device 0x17.
  DevicePathBytes Path = {0x02, 0x01, 12, 0,    0xD0, 0x41, 0x03, 0x0A, 0,
                          0,    0,    0,  0x01, 0x01, 6,    0,    0x00, 0x17};
  // The end node makes this a complete path before the SATA node is added with AppendNode.
  auto End = EndPath();
  Path.insert(Path.end(), End.begin(), End.end());
  return AppendNode(Path, SataNode(0, 0xFFFF, 0));
}

// The node before the end of a device path on a handle.
std::vector<std::uint8_t> LastNode(EFI_BOOT_SERVICES *BS, EFI_HANDLE Handle) {
  VOID *Interface = nullptr;
  EXPECT_EQ(BS->HandleProtocol(Handle, &DevicePathGuid, &Interface), EFI_SUCCESS);
  auto Path = CopyDevicePath(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Interface));
  // Last trails Offset by one node. For the SATA disk path, with nodes of 12, 6 and 10 bytes,
  // Offset goes 0, 12, 18, 28 and Last stops at 18, so bytes 18 to 27 are returned. A path that
  // holds only an end node gives an empty result.
  std::size_t Offset = 0, Last = 0;
  while (Path[Offset] != END_DEVICE_PATH_TYPE) {
    Last = Offset;
    Offset += Le16(Path, Offset + 2);
  }
  return {Path.begin() + static_cast<std::ptrdiff_t>(Last),
          Path.begin() + static_cast<std::ptrdiff_t>(Offset)};
}

// Each test gets its own platform and drivers, with both drivers installed but connected to
// nothing until the test calls Connect.
class StorageDriversTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(Partitions.Install(), EFI_SUCCESS);
    ASSERT_EQ(Fat.Install(), EFI_SUCCESS);
  }

  // The first InstallProtocol call is given no handle and returns the one it used; the other two
  // add Block I/O and Block I/O 2 to that same handle, so that a driver finds the path and the
  // disk together.
  EFI_HANDLE AddDisk(std::shared_ptr<BlockDevice> Device, BlockIoOptions Options = {}) {
    // The installed protocols point into this object. Holding it by unique_ptr keeps its address
    // fixed when a later AddDisk makes the vector grow.
    auto &Disk = *Disks.emplace_back(std::make_unique<PublishedDisk>());
    Disk.Path = SataDiskPath();
    Disk.Io = std::make_unique<BlockIoInterface>(std::move(Device), Options, BS);
    EFI_HANDLE Handle = Host.InstallProtocol(DevicePathGuid, AsDevicePath(Disk.Path));
    Host.InstallProtocol(BlockIoGuid, Disk.Io->BlockIo(), Handle);
    Host.InstallProtocol(BlockIo2Guid, Disk.Io->BlockIo2(), Handle);
    return Handle;
  }

  // Follows the order of the UEFI driver model: Start runs only if Supported accepts the
  // controller. The status returned may come from either call, so an expected error does not tell
  // which of them refused.
  static EFI_STATUS Connect(HostDriverBinding &Driver, EFI_HANDLE Controller) {
    auto *Binding = Driver.Binding();
    EFI_STATUS Status = Binding->Supported(Binding, Controller, nullptr);
    return EFI_ERROR(Status) ? Status : Binding->Start(Binding, Controller, nullptr);
  }

  // The logical-partition Block I/O handles, in the order they were made.
  std::vector<EFI_HANDLE> PartitionHandles() {
    std::vector<EFI_HANDLE> Result;
    for (EFI_HANDLE Handle : Host.FindHandles(BlockIoGuid)) {
      VOID *Interface = nullptr;
      BS->HandleProtocol(Handle, &BlockIoGuid, &Interface);
      // The whole disk publishes Block I/O too, and this flag is what keeps it out of the result.
      if (static_cast<EFI_BLOCK_IO_PROTOCOL *>(Interface)->Media->LogicalPartition) {
        Result.push_back(Handle);
      }
    }
    return Result;
  }

  // The caller owns the returned root and has to close it. It stays null if the volume cannot be
  // opened.
  EFI_FILE_PROTOCOL *OpenRoot(EFI_HANDLE Handle) {
    VOID *Interface = nullptr;
    EXPECT_EQ(BS->HandleProtocol(Handle, &SimpleFileSystemGuid, &Interface), EFI_SUCCESS);
    auto *FileSystem = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface);
    EFI_FILE_PROTOCOL *Root = nullptr;
    EXPECT_EQ(FileSystem->OpenVolume(FileSystem, &Root), EFI_SUCCESS);
    return Root;
  }

  // Path is taken by value because Open wants a pointer to mutable characters, which data() gives
  // on a non-const string.
  static std::vector<std::uint8_t> ReadAll(EFI_FILE_PROTOCOL *Root, std::u16string Path) {
    EFI_FILE_PROTOCOL *File = nullptr;
    EXPECT_EQ(Root->Open(Root, &File, Path.data(), EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
    std::vector<std::uint8_t> Bytes;
    if (File == nullptr) {
      return Bytes;
    }
    // The odd chunk size makes reads start and end in the middle of sectors and clusters. The
    // 70000-byte boot file takes nine full chunks (63009 bytes), one of 6991, and a last read that
    // gives nothing.
    std::uint8_t Chunk[7001];
    while (true) {
      // Read overwrites Size with the count it delivered, so it has to be set to the full capacity
      // before each call.
      UINTN Size = sizeof(Chunk);
      EXPECT_EQ(File->Read(File, &Size, Chunk), EFI_SUCCESS);
      // The end of a file is a successful read of zero bytes, not an error.
      if (Size == 0) {
        break;
      }
      Bytes.insert(Bytes.end(), Chunk, Chunk + Size);
    }
    EXPECT_EQ(File->Close(File), EFI_SUCCESS);
    return Bytes;
  }

  void ExpectStandardFilesReadBack(EFI_HANDLE Handle) {
    EFI_FILE_PROTOCOL *Root = OpenRoot(Handle);
    ASSERT_NE(Root, nullptr);
    for (const auto &File : StandardFixtureFiles()) {
      // Widening char by char is enough because the fixture names are plain ASCII. They use '/',
      // while EFI paths need a backslash, both at the front and between the parts.
      std::u16string Path = u"\\" + std::u16string(File.VolumePath.begin(), File.VolumePath.end());
      std::replace(Path.begin(), Path.end(), u'/', u'\\');
      EXPECT_EQ(ReadAll(Root, Path), File.Contents) << File.VolumePath;
    }
    Root->Close(Root);
  }

  // Keeps the device path bytes and the Block I/O object alive for as long as the handle's
  // protocols point at them.
  struct PublishedDisk {
    DevicePathBytes Path;
    std::unique_ptr<BlockIoInterface> Io;
  };

  // Members are built in the order they are declared: BS is taken from Host, and both drivers are
  // built from BS, so this order has to stay.
  hostdxe::Platform Host;
  EFI_BOOT_SERVICES *BS = Host.BootServices();
  PartitionDriver Partitions{BS};
  FatDriver Fat{BS};
  std::vector<std::unique_ptr<PublishedDisk>> Disks;
};

TEST_F(StorageDriversTest, GptDiskGivesHardDriveChildrenAndAFileSystemOnTheEsp) {
  TempDir Dir;
  EFI_HANDLE Disk =
      AddDisk(std::make_shared<FileBlockDevice>(MakeAcceptanceGptDisk(Dir), 512, true));
  ASSERT_EQ(Connect(Partitions, Disk), EFI_SUCCESS);
  auto Children = PartitionHandles();
  ASSERT_EQ(Children.size(), 2u);

  // The expected node is built from the same GUID, start and size that were given to the
  // partitioning tool, so number, range, format and signature are all compared at once.
  Partition Esp = AcceptanceEspPartition();
  EXPECT_EQ(LastNode(BS, Children[0]), HardDriveNode(Esp));
  auto Second = LastNode(BS, Children[1]);
  // In a Hard Drive node the partition number is at byte 4, the start LBA at 8, the size at 16,
  // the signature at 24 and the format at 40.
  EXPECT_EQ(Le32(Second, 4), 2u);
  // The first partition has 40 MiB, which is 40 * 2048 = 81920 sectors from LBA 2048, so the
  // second one starts right behind it at 83968.
  EXPECT_EQ(Le64(Second, 8), 2048u + 40 * 2048);
  EXPECT_EQ(Second[40], 2); // GPT
  // The child's path is the disk's path with the Hard Drive node appended.
  VOID *ChildPath = nullptr;
  BS->HandleProtocol(Children[0], &DevicePathGuid, &ChildPath);
  EXPECT_EQ(CopyDevicePath(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(ChildPath)),
            AppendNode(SataDiskPath(), HardDriveNode(Esp)));

  EXPECT_EQ(Connect(Fat, Children[0]), EFI_SUCCESS);
  EXPECT_EQ(Connect(Fat, Children[1]), EFI_UNSUPPORTED); // not formatted
  // The whole disk is held by the partition driver.
  EXPECT_EQ(Connect(Fat, Disk), EFI_ACCESS_DENIED);
  ExpectStandardFilesReadBack(Children[0]);
}

TEST_F(StorageDriversTest, MbrDiskGivesMbrHardDriveNodeAndFat16Files) {
  TempDir Dir;
  EFI_HANDLE Disk =
      AddDisk(std::make_shared<FileBlockDevice>(MakeAcceptanceMbrDisk(Dir), 512, true));
  ASSERT_EQ(Connect(Partitions, Disk), EFI_SUCCESS);
  auto Children = PartitionHandles();
  ASSERT_EQ(Children.size(), 1u);
  auto Node = LastNode(BS, Children[0]);
  // The checks below index up to byte 41, so the length has to be exact before they run.
  ASSERT_EQ(Node.size(), 42u);
  EXPECT_EQ(Le32(Node, 4), 1u);
  EXPECT_EQ(Le64(Node, 8), 2048u);
  // 32768 sectors of 512 bytes are the 16 MiB that the partition was given.
  EXPECT_EQ(Le64(Node, 16), 32768u);
  // An MBR disk signature has four bytes and sits at the start of the node's 16-byte signature
  // field.
  EXPECT_EQ(Le32(Node, 24), 0x1234ABCDu);
  EXPECT_EQ(Node[40], 1); // MBR
  EXPECT_EQ(Node[41], 1); // 32-bit signature
  ASSERT_EQ(Connect(Fat, Children[0]), EFI_SUCCESS);
  ExpectStandardFilesReadBack(Children[0]);
}

TEST_F(StorageDriversTest, DisconnectingRemovesFileSystemsAndChildrenAndOpenFilesFailSafely) {
  TempDir Dir;
  EFI_HANDLE Disk =
      AddDisk(std::make_shared<FileBlockDevice>(MakeAcceptanceMbrDisk(Dir), 512, true));
  ASSERT_EQ(Connect(Partitions, Disk), EFI_SUCCESS);
  EFI_HANDLE Child = PartitionHandles().at(0);
  ASSERT_EQ(Connect(Fat, Child), EFI_SUCCESS);
  // Root and File are deliberately left open across the Stop call below, to see what becomes of
  // them.
  EFI_FILE_PROTOCOL *Root = OpenRoot(Child);
  EFI_FILE_PROTOCOL *File = nullptr;
  ASSERT_EQ(Root->Open(Root, &File, const_cast<CHAR16 *>(u"\\big.bin"), EFI_FILE_MODE_READ, 0),
            EFI_SUCCESS);

  auto *FatBinding = Fat.Binding();
  // Zero children asks the driver to let go of the controller itself. Files that are still open do
  // not make it fail.
  ASSERT_EQ(FatBinding->Stop(FatBinding, Child, 0, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Host.FindHandles(SimpleFileSystemGuid).empty());
  std::uint8_t Byte;
  UINTN Size = 1;
  // The file object outlives its file system: reads report a changed medium, but Close still works
  // and is needed to bring the open count down to zero.
  EXPECT_EQ(File->Read(File, &Size, &Byte), EFI_MEDIA_CHANGED);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  EXPECT_EQ(Root->Close(Root), EFI_SUCCESS);
  EXPECT_EQ(Fat.OpenFileCount(), 0u);

  auto *PartitionBinding = Partitions.Binding();
  // A bus driver has to be stopped in two steps. While the child exists, stopping the controller
  // alone fails; the child goes first, by its handle, and then a second call with zero children
  // releases the disk.
  EXPECT_EQ(PartitionBinding->Stop(PartitionBinding, Disk, 0, nullptr), EFI_DEVICE_ERROR);
  ASSERT_EQ(PartitionBinding->Stop(PartitionBinding, Disk, 1, &Child), EFI_SUCCESS);
  EXPECT_TRUE(PartitionHandles().empty());
  ASSERT_EQ(PartitionBinding->Stop(PartitionBinding, Disk, 0, nullptr), EFI_SUCCESS);
  // The disk is free again: it can be connected once more.
  EXPECT_EQ(Connect(Partitions, Disk), EFI_SUCCESS);
  EXPECT_EQ(PartitionHandles().size(), 1u);
}

TEST_F(StorageDriversTest, DiskWithoutPartitionsIsLeftToTheFileSystemDriver) {
  FatVolumeSpec Spec;
  Spec.SizeInBytes = 1440 * 1024;
  Spec.Files = {{"EFI/BOOT/BOOTX64.EFI", PatternBytes(3000, 7)}};
  EFI_HANDLE Disk =
      AddDisk(std::make_shared<MemoryBlockDevice>(BuildFatVolume(Spec)), {.RemovableMedia = true});
  // Without a partition table the partition driver does not keep the disk, so the FAT driver can
  // take the whole-disk handle, unlike on the GPT disk.
  EXPECT_EQ(Connect(Partitions, Disk), EFI_NOT_FOUND);
  ASSERT_EQ(Connect(Fat, Disk), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *Root = OpenRoot(Disk);
  // The volume stores the name in upper case and it is opened in lower case, so the lookup has to
  // ignore case.
  EXPECT_EQ(ReadAll(Root, u"\\efi\\boot\\bootx64.efi"), Spec.Files[0].Contents);
  Root->Close(Root);
}

TEST_F(StorageDriversTest, ElToritoImageBecomesACdromChildWithItsFileSystem) {
  // A disc whose default boot entry (no emulation) is a 1.44 MB FAT image
  // at sector 20.
  FatVolumeSpec Spec;
  Spec.SizeInBytes = 1440 * 1024;
  Spec.Files = {{"EFI/BOOT/BOOTX64.EFI", PatternBytes(5000, 8)}};
  auto Image = BuildFatVolume(Spec);
  // Twenty 2048-byte sectors (40960 bytes) for the descriptors and the catalog come first, and the
  // image follows from sector 20 to the end.
  std::vector<std::uint8_t> Disc(20 * 2048 + Image.size());
  std::span<std::uint8_t> Catalog = WriteElToritoCatalogHeader(Disc);
  // The default entry is the second 32-byte record of the catalog, and 0x88 marks it as bootable.
  Catalog[32] = 0x88;
  // The entry counts in 512-byte units even though the disc has 2048-byte sectors: 1474560 / 512 =
  // 2880, which fits the 16-bit field. The start written next is in disc sectors.
  Put16(Catalog, 38, static_cast<std::uint16_t>(Image.size() / 512));
  Put32(Catalog, 40, 20);
  std::copy(Image.begin(), Image.end(), Disc.begin() + 20 * 2048);

  EFI_HANDLE Drive =
      AddDisk(std::make_shared<MemoryBlockDevice>(Disc, 2048, true), {.RemovableMedia = true});
  ASSERT_EQ(Connect(Partitions, Drive), EFI_SUCCESS);
  auto Children = PartitionHandles();
  ASSERT_EQ(Children.size(), 1u);
  // The node counts in disc blocks, so the 2880 units of the catalog entry become 1474560 / 2048 =
  // 720 blocks from block 20.
  EXPECT_EQ(LastNode(BS, Children[0]), CdromNode({0, 20, Image.size() / 2048, 0, 0xEF}));
  ASSERT_EQ(Connect(Fat, Children[0]), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *Root = OpenRoot(Children[0]);
  EXPECT_EQ(ReadAll(Root, u"\\EFI\\BOOT\\BOOTX64.EFI"), Spec.Files[0].Contents);
  Root->Close(Root);
}

// Adds an unpartitioned 4 MiB volume in memory, with the FAT driver connected straight to the disk
// and its root already open.
class FileProtocolTest : public StorageDriversTest {
protected:
  void SetUp() override {
    // The base has to run first, since it installs the FAT driver that is connected below.
    StorageDriversTest::SetUp();
    FatVolumeSpec Spec;
    Spec.SizeInBytes = 4 << 20;
    Spec.Label = "VOLUME1";
    for (auto &File : StandardFixtureFiles()) {
      Spec.Files.push_back({File.VolumePath, File.Contents});
    }
    EFI_HANDLE Disk = AddDisk(std::make_shared<MemoryBlockDevice>(BuildFatVolume(Spec)));
    ASSERT_EQ(Connect(Fat, Disk), EFI_SUCCESS);
    Root = OpenRoot(Disk);
  }
  // Closes the root and then expects no open files, so a test that forgets to close one of its own
  // fails here.
  void TearDown() override {
    Root->Close(Root);
    EXPECT_EQ(Fat.OpenFileCount(), 0u);
  }
  // Opens for reading only. Without From, the path is resolved from the root; the caller closes
  // the result.
  EFI_FILE_PROTOCOL *Open(std::u16string Path, EFI_FILE_PROTOCOL *From = nullptr) {
    From = From ? From : Root;
    EFI_FILE_PROTOCOL *File = nullptr;
    EXPECT_EQ(From->Open(From, &File, Path.data(), EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
    return File;
  }
  EFI_FILE_PROTOCOL *Root = nullptr;
};

// Read with write, with or without create, is a valid mode that a read-only volume refuses as
// write-protected, whereas write alone or no mode at all is an invalid argument. The last row
// treats a file as a directory, which counts as not found.
TEST_F(FileProtocolTest, OpenRefusesWritesUnknownModesAndMissingFiles) {
  struct Case {
    const char16_t *Path;
    UINT64 Mode;
    EFI_STATUS Expected;
  } Cases[] = {
      {u"\\startup.nsh", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, EFI_WRITE_PROTECTED},
      {u"\\new.txt", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
       EFI_WRITE_PROTECTED},
      {u"\\startup.nsh", EFI_FILE_MODE_WRITE, EFI_INVALID_PARAMETER},
      {u"\\startup.nsh", 0, EFI_INVALID_PARAMETER},
      {u"\\missing.txt", EFI_FILE_MODE_READ, EFI_NOT_FOUND},
      {u"\\startup.nsh\\below", EFI_FILE_MODE_READ, EFI_NOT_FOUND},
  };
  for (const auto &Item : Cases) {
    EFI_FILE_PROTOCOL *File = nullptr;
    EXPECT_EQ(Root->Open(Root, &File, const_cast<CHAR16 *>(Item.Path), Item.Mode, 0), Item.Expected)
        << std::string(Item.Path, Item.Path + std::char_traits<char16_t>::length(Item.Path));
    // A failed open has to leave the caller's pointer untouched, here still null.
    EXPECT_EQ(File, nullptr);
  }
}

TEST_F(FileProtocolTest, RelativeOpensStartInTheFilesDirectory) {
  // Vendor is a directory, so ".." leads from it to EFI and on into BOOT. Boot is a file, so the
  // plain name opened from it is looked up in the directory that holds it and finds the same file
  // again.
  EFI_FILE_PROTOCOL *Vendor = Open(u"\\EFI\\Vendor");
  EFI_FILE_PROTOCOL *Boot = Open(u"..\\BOOT\\BOOTX64.EFI", Vendor);
  EFI_FILE_PROTOCOL *Sibling = Open(u"BOOTX64.EFI", Boot);
  UINTN Size = 2;
  std::uint8_t Bytes[2];
  EXPECT_EQ(Sibling->Read(Sibling, &Size, Bytes), EFI_SUCCESS);
  // The generator makes its bytes one after another from the seed, so two bytes from seed 1 equal
  // the first two of the 70000-byte boot file.
  EXPECT_EQ(std::vector<std::uint8_t>(Bytes, Bytes + 2),
            std::vector<std::uint8_t>(PatternBytes(2, 1)));
  for (auto *File : {Vendor, Boot, Sibling}) {
    File->Close(File);
  }
}

TEST_F(FileProtocolTest, PositionsAndReadsFollowTheFileSize) {
  EFI_FILE_PROTOCOL *File = Open(u"\\startup.nsh");
  UINT64 Position = 0;
  // All bits set means the end of the file: startup.nsh holds "echo" and a newline, so the
  // position becomes 5.
  EXPECT_EQ(File->SetPosition(File, ~0ULL), EFI_SUCCESS);
  EXPECT_EQ(File->GetPosition(File, &Position), EFI_SUCCESS);
  EXPECT_EQ(Position, 5u);
  std::uint8_t Buffer[8];
  UINTN Size = sizeof(Buffer);
  EXPECT_EQ(File->Read(File, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Size, 0u);
  // Going past the end is accepted, and only the read from there fails. A read exactly at the end,
  // as above, succeeds with zero bytes.
  EXPECT_EQ(File->SetPosition(File, 6), EFI_SUCCESS);
  Size = sizeof(Buffer);
  EXPECT_EQ(File->Read(File, &Size, Buffer), EFI_DEVICE_ERROR);
  // From position 3 only two of the five bytes remain, so the 8-byte request succeeds and Size
  // comes back as 2.
  EXPECT_EQ(File->SetPosition(File, 3), EFI_SUCCESS);
  Size = sizeof(Buffer);
  EXPECT_EQ(File->Read(File, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(std::string(Buffer, Buffer + Size), "o\n");
  Size = 1;
  // The file was opened for reading only, so writing and flushing are denied.
  EXPECT_EQ(File->Write(File, &Size, Buffer), EFI_ACCESS_DENIED);
  EXPECT_EQ(File->Flush(File), EFI_ACCESS_DENIED);
  File->Close(File);
}

TEST_F(FileProtocolTest, DirectoryReadsGiveOneFileInfoPerCallAndRewind) {
  EFI_FILE_PROTOCOL *Efi = Open(u"\\EFI");
  std::vector<std::u16string> Names;
  // The second pass has to give the same names, which shows that setting the position to 0 starts
  // the listing again.
  for (int Pass = 0; Pass < 2; Pass++) {
    Names.clear();
    UINTN Size = 1;
    std::vector<std::uint8_t> Buffer(1);
    // A buffer that is too small is answered with the size needed, and the
    // entry is not skipped.
    ASSERT_EQ(Efi->Read(Efi, &Size, Buffer.data()), EFI_BUFFER_TOO_SMALL);
    // The needed size covers the fixed part of the structure and the name behind it, so it is
    // larger than the fixed part alone.
    ASSERT_GT(Size, SIZE_OF_EFI_FILE_INFO);
    while (true) {
      Buffer.assign(512, 0);
      Size = Buffer.size();
      ASSERT_EQ(Efi->Read(Efi, &Size, Buffer.data()), EFI_SUCCESS);
      if (Size == 0) {
        break;
      }
      auto *Info = reinterpret_cast<EFI_FILE_INFO *>(Buffer.data());
      // The structure's own Size field counts the name as well and equals the number of bytes
      // delivered.
      EXPECT_EQ(Info->Size, Size);
      EXPECT_NE(Info->Attribute & EFI_FILE_DIRECTORY, 0u);
      Names.emplace_back(reinterpret_cast<const char16_t *>(Buffer.data() + SIZE_OF_EFI_FILE_INFO));
    }
    EXPECT_EQ(Names, (std::vector<std::u16string>{u"BOOT", u"Vendor"}));
    EXPECT_EQ(Efi->SetPosition(Efi, 0), EFI_SUCCESS);
  }
  // A directory can only be rewound; any position in the middle of it is refused.
  EXPECT_EQ(Efi->SetPosition(Efi, 1), EFI_UNSUPPORTED);
  Efi->Close(Efi);
}

TEST_F(FileProtocolTest, GetInfoDescribesFilesAndTheVolume) {
  EFI_FILE_PROTOCOL *File = Open(u"\\EFI\\Vendor\\A Long File Name For Testing.txt");
  // A size of zero with no buffer asks for the size needed. The call fails as too small but sets
  // Size, which then fits the second call exactly.
  UINTN Size = 0;
  ASSERT_EQ(File->GetInfo(File, const_cast<EFI_GUID *>(&FileInfoGuid), &Size, nullptr),
            EFI_BUFFER_TOO_SMALL);
  std::vector<std::uint8_t> Buffer(Size);
  ASSERT_EQ(File->GetInfo(File, const_cast<EFI_GUID *>(&FileInfoGuid), &Size, Buffer.data()),
            EFI_SUCCESS);
  auto *Info = reinterpret_cast<EFI_FILE_INFO *>(Buffer.data());
  // FileSize is the exact length of the contents, while PhysicalSize may be larger because space
  // is given out in whole clusters.
  EXPECT_EQ(Info->FileSize, 1234u);
  EXPECT_GE(Info->PhysicalSize, 1234u);
  EXPECT_EQ(Info->ModificationTime.Year, 2024);
  EXPECT_EQ(
      std::u16string(reinterpret_cast<const char16_t *>(Buffer.data() + SIZE_OF_EFI_FILE_INFO)),
      u"A Long File Name For Testing.txt");

  Size = 0;
  ASSERT_EQ(Root->GetInfo(Root, const_cast<EFI_GUID *>(&FileSystemInfoGuid), &Size, nullptr),
            EFI_BUFFER_TOO_SMALL);
  Buffer.assign(Size, 0);
  ASSERT_EQ(Root->GetInfo(Root, const_cast<EFI_GUID *>(&FileSystemInfoGuid), &Size, Buffer.data()),
            EFI_SUCCESS);
  auto *Volume = reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(Buffer.data());
  EXPECT_TRUE(Volume->ReadOnly);
  EXPECT_GT(Volume->VolumeSize, Volume->FreeSpace);
  EXPECT_EQ(Volume->BlockSize, 1024u); // the cluster size the builder chose
  EXPECT_EQ(std::u16string(
                reinterpret_cast<const char16_t *>(Buffer.data() + SIZE_OF_EFI_FILE_SYSTEM_INFO)),
            u"VOLUME1");
  // A well-formed GUID that names no kind of file information, so it has to be refused as
  // unsupported.
  EFI_GUID Unknown = DevicePathGuid;
  EXPECT_EQ(File->GetInfo(File, &Unknown, &Size, Buffer.data()), EFI_UNSUPPORTED);
  EXPECT_EQ(File->SetInfo(File, const_cast<EFI_GUID *>(&FileInfoGuid), Size, Buffer.data()),
            EFI_WRITE_PROTECTED);
  File->Close(File);
}

TEST_F(StorageDriversTest, BlockIoChecksRequestsAndConfinesPartitions) {
  std::vector<std::uint8_t> Bytes(64 * 512);
  // The first byte of each block holds its own LBA, so one byte of a read shows which block it
  // came from.
  for (std::size_t Lba = 0; Lba < 64; Lba++) {
    Bytes[Lba * 512] = static_cast<std::uint8_t>(Lba);
  }
  auto Device = std::make_shared<MemoryBlockDevice>(Bytes, 512, false);
  BlockIoInterface Whole(Device, {.MediaId = 7}, BS);
  // A window over device blocks 10 to 13, which the partition sees as 0 to 3.
  BlockIoInterface Part(std::make_shared<BlockRange>(Device, 10, 4),
                        {.LogicalPartition = true, .MediaId = 7}, BS);
  EFI_BLOCK_IO_PROTOCOL *Io = Whole.BlockIo();
  std::vector<std::uint8_t> Buffer(1024);
  // The device has 64 blocks. Two blocks from 62 end exactly at 64 and pass; two from 63 would
  // need block 64 and fail. With LBA ~0, start plus count wraps around to 0, so a check by plain
  // addition would let it through. An empty request is accepted even at LBA 64.
  struct Case {
    const char *Name;
    UINT32 MediaId;
    EFI_LBA Lba;
    UINTN Size;
    EFI_STATUS Expected;
  } Cases[] = {
      {"good", 7, 62, 1024, EFI_SUCCESS},
      {"other media", 6, 0, 512, EFI_MEDIA_CHANGED},
      {"partial block", 7, 0, 100, EFI_BAD_BUFFER_SIZE},
      {"past the end", 7, 63, 1024, EFI_INVALID_PARAMETER},
      {"far past the end", 7, ~0ULL, 512, EFI_INVALID_PARAMETER},
      {"nothing", 7, 64, 0, EFI_SUCCESS},
  };
  for (const auto &Item : Cases) {
    EXPECT_EQ(Io->ReadBlocks(Io, Item.MediaId, Item.Lba, Item.Size, Buffer.data()), Item.Expected)
        << Item.Name;
  }
  EXPECT_EQ(Io->ReadBlocks(Io, 7, 0, 512, nullptr), EFI_INVALID_PARAMETER);

  EFI_BLOCK_IO_PROTOCOL *PartIo = Part.BlockIo();
  EXPECT_EQ(PartIo->Media->LastBlock, 3u);
  EXPECT_TRUE(PartIo->Media->LogicalPartition);
  ASSERT_EQ(PartIo->ReadBlocks(PartIo, 7, 1, 512, Buffer.data()), EFI_SUCCESS);
  // Partition block 1 is device block 10 + 1.
  EXPECT_EQ(Buffer[0], 11);
  // Two blocks from 3 would reach device block 14. It exists on the disk but lies outside the
  // partition, so the request has to fail.
  EXPECT_EQ(PartIo->ReadBlocks(PartIo, 7, 3, 1024, Buffer.data()), EFI_INVALID_PARAMETER);
  Buffer[0] = 0xAB;
  ASSERT_EQ(PartIo->WriteBlocks(PartIo, 7, 0, 512, Buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(Device->Bytes()[10 * 512], 0xAB);

  EFI_BLOCK_IO2_PROTOCOL *Io2 = Whole.BlockIo2();
  EFI_BLOCK_IO2_TOKEN Token{};
  // A token without an event makes the call blocking, so the data is there when it returns. The
  // token itself is still required, as the null case below shows.
  EXPECT_EQ(Io2->ReadBlocksEx(Io2, 7, 5, &Token, 512, Buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(Buffer[0], 5);
  EXPECT_EQ(Io2->ReadBlocksEx(Io2, 7, 5, nullptr, 512, Buffer.data()), EFI_INVALID_PARAMETER);
  // A token with an event: the request completes at once and the event is signalled.
  ASSERT_EQ(BS->CreateEvent(0, 0, nullptr, nullptr, &Token.Event), EFI_SUCCESS);
  // Preset to a value that the request has to replace, so that a status left unwritten is noticed.
  Token.TransactionStatus = EFI_NOT_READY;
  EXPECT_EQ(Io2->ReadBlocksEx(Io2, 7, 6, &Token, 512, Buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(Token.TransactionStatus, EFI_SUCCESS);
  EXPECT_EQ(BS->CheckEvent(Token.Event), EFI_SUCCESS);
  EXPECT_EQ(Buffer[0], 6);
  BS->CloseEvent(Token.Event);

  BlockIoInterface ReadOnly(std::make_shared<MemoryBlockDevice>(Bytes, 512, true), {}, BS);
  EXPECT_TRUE(ReadOnly.Media().ReadOnly);
  // The interface was made with default options, so the media id to pass is 0; the write then
  // fails because of the read-only device and not because of the id.
  EXPECT_EQ(ReadOnly.BlockIo()->WriteBlocks(ReadOnly.BlockIo(), 0, 0, 512, Buffer.data()),
            EFI_WRITE_PROTECTED);
  // A medium taken out: no media, and the old id no longer works.
  Whole.ChangeMedia(nullptr);
  // Io is the same pointer as before, so a caller that kept it sees the removal through Media.
  EXPECT_FALSE(Io->Media->MediaPresent);
  EXPECT_EQ(Io->ReadBlocks(Io, 8, 0, 512, Buffer.data()), EFI_NO_MEDIA);
}

} // namespace

// SPDX-License-Identifier: MIT
#include <string>
#include <vector>

#include "imageverify/ImageVerifyState.h"
#include "tests/imageverify/driver/OriginFixture.h"

namespace hostdxe::testing {
namespace {

// Checks which origin number the driver gives to an image's device path. SetUp publishes a layout
// with trusted areas, creates handles for volumes, PCI devices, disks and load-file services, and
// then runs the driver entry. The tests build file paths that lead through those handles and
// compare the result: 1 for trusted firmware sources, 2 for an add-in ROM, 3 for removable media
// or a network path, 4 for a fixed disk and 0 for the rest. The PCI device number is what ties a
// case to its handle.
class ImageOriginTest : public OriginTest {
protected:
  void SetUp() override {
    // The first area is given by name, the second by its range, 0x100000 up to 0x101000. The
    // memory mapped volume below starts at 0x100800, inside that range.
    PublishLayout(LayoutTable({{VolumeA}, {{}, 0x100000, 0x1000, true}}));
    Volume(PathBuilder().Fv(VolumeA).End());
    Volume(PathBuilder().Fv(VolumeA).Fv(VolumeA2).End());
    Volume(PathBuilder().Fv(VolumeUntrusted).End());
    Volume(PathBuilder().MemoryMapped(0x100800).End());
    Embedded.Protocol.Attributes = FakePciAttributes;
    Embedded.Attributes = EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM;
    // AddIn.Attributes stays 0, so the embedded ROM bit is clear and this device counts as an
    // add-in card.
    AddIn.Protocol.Attributes = FakePciAttributes;
    Broken.Protocol.Attributes = FakePciAttributes;
    // The call now reports an error, which has to lead to origin 0 and not to the add-in answer.
    Broken.Status = EFI_DEVICE_ERROR;
    // Devices 1, 2 and 6 carry PCI I/O, 3 and 4 carry disks and 7 carries a load-file service.
    // Devices 5 and 9 appear in the cases but get no handle here.
    Device(PathBuilder().PciRoot().Pci(1).End(), {{PciIoGuid, &Embedded.Protocol}});
    Device(PathBuilder().PciRoot().Pci(2).End(), {{PciIoGuid, &AddIn.Protocol}});
    Device(PathBuilder().PciRoot().Pci(6).End(), {{PciIoGuid, &Broken.Protocol}});
    Device(PathBuilder().PciRoot().Pci(3).HardDrive(1).End(), {{BlockIoGuid, &Usb.Protocol}});
    Device(PathBuilder().PciRoot().Pci(4).HardDrive(1).End(), {{BlockIo2Guid, &Sata.Protocol}});
    Device(PathBuilder().Guid(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, LoadFileMediaGuid).End(),
           {{LoadFileGuid, &LoadFile}});
    Device(PathBuilder()
               .PciRoot()
               .Pci(7)
               .Guid(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, LoadFileMediaGuid)
               .End(),
           {{LoadFileGuid, &LoadFile}});
    // The entry reads the published layout, so it has to run after PublishLayout.
    ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  }

  FakePciIo Embedded, AddIn, Broken;
  // Block I/O 2 answers for the fixed disk, so both protocols are exercised.
  FakeBlockIo Usb{true};
  // Media is zero-filled, which makes the disk a fixed one. Protocol points at the Media of this
  // same object, so a copy would still refer to the original.
  struct FixedDisk {
    EFI_BLOCK_IO_MEDIA Media{};
    EFI_BLOCK_IO2_PROTOCOL Protocol{};
    FixedDisk() { Protocol.Media = &Media; }
  } Sata;
  EFI_LOAD_FILE_PROTOCOL LoadFile{};
};

struct OriginCase {
  const char *Name;
  std::vector<std::uint8_t> Path;
  UINT8 Origin;
};

// Small changes to a path move it to another result. A file in VolumeA gives 1, but one more node
// after the file gives 0, and so does the volume alone. The MAC case gives 3 although device 5 has
// no handle, so the node itself decides.
TEST_F(ImageOriginTest, EveryRuleAndItsEdges) {
  const EFI_GUID &LoadFileNode = LoadFileMediaGuid;
  const OriginCase Cases[] = {
      {"file in a trusted volume", PathBuilder().Fv(VolumeA).FvFile(FileB).End(), 1},
      {"node after the file", PathBuilder().Fv(VolumeA).FvFile(FileB).File(u"x").End(), 0},
      {"nested volume owned whole", PathBuilder().Fv(VolumeA).Fv(VolumeA2).FvFile(FileB).End(), 1},
      {"volume without a file node", PathBuilder().Fv(VolumeA).End(), 0},
      {"untrusted volume", PathBuilder().Fv(VolumeUntrusted).FvFile(FileB).End(), 0},
      {"no volume at all", PathBuilder().Fv(VolumeChild).FvFile(FileB).End(), 0},
      {"volume in a trusted memory range", PathBuilder().MemoryMapped(0x100800).FvFile(FileB).End(),
       1},
      {"embedded option ROM", PathBuilder().PciRoot().Pci(1).Offset().End(), 1},
      {"add-in option ROM", PathBuilder().PciRoot().Pci(2).Offset().End(), 2},
      {"add-in ROM as memory range", PathBuilder().PciRoot().Pci(2).MemoryMapped(0).End(), 2},
      {"node after the offset", PathBuilder().PciRoot().Pci(2).Offset().File(u"x").End(), 0},
      {"attributes unreadable", PathBuilder().PciRoot().Pci(6).Offset().End(), 0},
      {"removable disk", PathBuilder().PciRoot().Pci(3).HardDrive(1).File(u"\\a.efi").End(), 3},
      {"fixed disk", PathBuilder().PciRoot().Pci(4).HardDrive(1).File(u"\\a.efi").End(), 4},
      {"file with no disk below", PathBuilder().PciRoot().Pci(9).File(u"\\a.efi").End(), 0},
      {"MAC first, file after", PathBuilder().PciRoot().Pci(5).Mac().File(u"\\a.efi").End(), 3},
      {"load-file node alone",
       PathBuilder().Guid(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, LoadFileNode).End(), 1},
      {"load-file node and file",
       PathBuilder().Guid(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, LoadFileNode).FvFile(FileB).End(), 1},
      {"load-file node and a path",
       PathBuilder().Guid(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, LoadFileNode).File(u"x").End(), 0},
      {"load-file node not first",
       PathBuilder().PciRoot().Pci(7).Guid(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, LoadFileNode).End(),
       0},
      {"empty path", PathBuilder().End(), 0},
      {"nothing recognised", PathBuilder().PciRoot().Pci(1).End(), 0},
  };
  // A failed expectation does not end the loop, and the case name in the message tells which path
  // was wrong.
  for (const OriginCase &Case : Cases) {
    EXPECT_EQ(Origin(Case.Path), Case.Origin) << Case.Name;
  }
  // The verifier sees the same classification.
  EXPECT_EQ(ImageOriginOf(Keep(PathBuilder().PciRoot().Pci(3).HardDrive(1).File(u"a").End())), 3);
}

TEST_F(ImageOriginTest, NodesShorterThanTheirHeaderStopTheWalk) {
  // A node header takes four bytes, so each of these lengths is impossible. With length 0, a walk
  // that trusted it would never move on.
  for (std::uint8_t Length : {0, 1, 3}) {
    std::vector<std::uint8_t> Path = PathBuilder().PciRoot().End();
    // Turn the end node into a node of the given length with no end after it.
    Path[Path.size() - 4] = HARDWARE_DEVICE_PATH;
    // The path has 12 bytes of PCI root and 4 of end node, so this writes byte 14, the low length
    // byte. The high byte is already 0.
    Path[Path.size() - 2] = Length;
    EXPECT_EQ(Origin(Path), 0) << "length " << int(Length);
  }
  // A vendor node too short for its GUID is not the load-file node.
  EXPECT_EQ(Origin(PathBuilder().Node(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, {1, 2}).End()), 0);
}

} // namespace
} // namespace hostdxe::testing

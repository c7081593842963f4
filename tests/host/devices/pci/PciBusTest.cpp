// SPDX-License-Identifier: MIT
#include "host/devices/pci/PciTopology.h"

#include <gtest/gtest.h>

#include "host/image/DevicePathBytes.h"
#include "host/image/DriverModel.h"
#include "host/image/ImageServices.h"
#include "tests/host/image/ImageTestSupport.h"
#include "uefi/DevicePath.h"

namespace hostdxe {
namespace {

using namespace hostdxe::testing;

// Checks a simulated PCI machine through UEFI boot services, from the root bridges down to the
// option ROMs of the functions behind them. The fixture builds the topology from Machine() but
// connects nothing, so a test starts the flow itself with ConnectController on a root bridge. That
// call makes the bus driver create PCI I/O children and offer their ROM images to Security2, and
// an image that gets to run raises RomStarts. A Security2 verdict therefore has to be set before
// connecting. Results are found again by device path, compared byte for byte with paths assembled
// here.
const EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
const EFI_GUID PciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
const EFI_GUID RootBridgeGuid = EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID;
const EFI_GUID DriverBindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID;
const EFI_GUID Security2Guid = EFI_SECURITY2_ARCH_PROTOCOL_GUID;
constexpr EFI_GUID RomDriverGuid =
    EFI_GUID_VALUE(0x7A0E2C11, 0x5B3D, 0x4F60, 0x91, 0x2A, 0x3B, 0x4C, 0x5D, 0x6E, 0x7F, 0x80);

// Builds an ACPI device path node by hand: type 2, subtype 1, length 12, then the compressed EISA
// ID of PNP0A03 and the UID, both little-endian. PciRootNode(1) ends in 01 00 00 00. The length
// field must stay equal to the 8 fixed bytes plus the 4 UID bytes.
Bytes PciRootNode(std::uint32_t Uid) {
  Bytes Node = {2, 1, 12, 0, 0xD0, 0x41, 0x03, 0x0A};
  for (int Index = 0; Index < 4; Index++) {
    Node.push_back(static_cast<std::uint8_t>(Uid >> (8 * Index)));
  }
  return Node;
}

// Both option ROMs wrap this one image, so they share RomDriverGuid and a single registered entry
// point counts the starts of both.
Bytes RomImage() {
  return BuildHostBackedImage(RomDriverGuid, PeSubsystemEfiBootServiceDriver);
}

// The tests depend on these numbers: three functions behind the bridge with UID 0 and one behind
// UID 1, both in segment 0. Functions that set no VendorId are expected to read back as 0x8086,
// which is why Sata shows 0xA3528086. Adding a function or a ROM here changes the child and ROM
// counts the tests expect.
std::vector<PciRootBridgeDescription> Machine() {
  PciDeviceDescription Sata;
  Sata.Device = 0x17;
  Sata.DeviceId = 0xA352;
  Sata.BaseClass = 0x01;
  Sata.SubClass = 0x06;
  Sata.ProgrammingInterface = 0x01;
  Sata.Embedded = true;

  PciDeviceDescription Video;
  Video.Device = 0x01;
  Video.Function = 0;
  Video.VendorId = 0x10DE;
  Video.DeviceId = 0x1C82;
  Video.BaseClass = 0x03;
  // The two ROMs differ in how their path names them: this one by an offset range relative to the
  // ROM, the network function's by a memory-mapped address range.
  Video.OptionRoms.push_back({RomImage(), PciRomPathKind::RelativeOffset, 0});

  PciDeviceDescription Network;
  Network.Device = 0x1F;
  Network.Function = 6;
  Network.DeviceId = 0x15BC;
  Network.BaseClass = 0x02;
  Network.Embedded = true;
  Network.EmbeddedRom = true;
  Network.OptionRoms.push_back({RomImage(), PciRomPathKind::MemoryMapped, 0xFF000000});

  PciDeviceDescription Other;
  // Bus 2 sits behind the second root bridge although both bridges share segment 0, so the bus
  // number has to come from the description and cannot be derived from the bridge's position.
  Other.Bus = 2;
  Other.Device = 0;
  Other.BaseClass = 0x0C;
  Other.SubClass = 0x03;
  Other.ProgrammingInterface = 0x30;
  return {{0, 0, {Sata, Video, Network}}, {1, 0, {Other}}};
}

class PciBusTest : public ::testing::Test {
protected:
  // The ROM entry point and Security2 are in place before the topology exists, so both are ready
  // when a test first connects a bridge. The entry point captures this, which ties the
  // registration to the lifetime of the fixture.
  PciBusTest() : Images(Host, Registry), Drivers(Host) {
    Bs = Host.BootServices();
    Registry.Register(RomDriverGuid, [this](EFI_HANDLE, EFI_SYSTEM_TABLE *) {
      RomStarts++;
      return EFI_SUCCESS;
    });
    Host.InstallProtocol(Security2Guid, Security.Security2());
    Topology = std::make_unique<PciTopology>(Host.SystemTable(), Machine(),
                                             Images.CoreImageHandle(), &Hardware);
    for (const auto &Root : Topology->RootBridges()) {
      Roots.push_back(Root.get());
    }
    Bus = &Topology->BusDriver();
  }
  // Finds a child by its complete device path, end node included, and returns null when no PCI I/O
  // handle matches. Callers check for null with ASSERT_NE before they use the result.
  EFI_PCI_IO_PROTOCOL *PciIoAt(const Bytes &Path) {
    for (EFI_HANDLE Handle : Host.FindHandles(PciIoGuid)) {
      VOID *DevicePath = nullptr;
      VOID *Io = nullptr;
      Bs->HandleProtocol(Handle, &DevicePathGuid, &DevicePath);
      Bs->HandleProtocol(Handle, &PciIoGuid, &Io);
      if (DevicePathBytes(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath)) == Path) {
        return static_cast<EFI_PCI_IO_PROTOCOL *>(Io);
      }
    }
    return nullptr;
  }
  // Reads one dword of configuration space through PCI I/O. A failed read is reported but does not
  // stop the test, and Value then keeps the zero it started with unless the read wrote to it.
  std::uint32_t Config32(EFI_PCI_IO_PROTOCOL *Io, std::uint32_t Offset) {
    std::uint32_t Value = 0;
    EXPECT_EQ(Io->Pci.Read(Io, EfiPciIoWidthUint32, Offset, 1, &Value), EFI_SUCCESS);
    return Value;
  }

  // Declaration order matters here: members are built from top to bottom and destroyed in reverse.
  // Images and Drivers take Host, Hardware takes Clock, and Topology goes away before the platform
  // and hardware it was given.
  Platform Host;
  HostImageRegistry Registry;
  HostImageServices Images;
  HostDriverModel Drivers;
  TestSecurity Security;
  EFI_BOOT_SERVICES *Bs;
  VirtualClock Clock;
  HardwareBus Hardware{Clock};
  std::unique_ptr<PciTopology> Topology;
  // Borrowed pointers into Topology, in the order of Machine(): index 0 is the bridge with three
  // functions, index 1 the one with a single function on bus 2.
  std::vector<PciRootBridge *> Roots;
  PciBusDriver *Bus = nullptr;
  int RomStarts = 0;
};

TEST_F(PciBusTest, RootBridgesHavePciRootPathsAndConfigurationAccess) {
  const std::vector<EFI_HANDLE> Handles = Host.FindHandles(RootBridgeGuid);
  ASSERT_EQ(Handles.size(), 2u);
  VOID *RootPath = nullptr;
  ASSERT_EQ(Bs->HandleProtocol(Roots[1]->Handle(), &DevicePathGuid, &RootPath), EFI_SUCCESS);
  EXPECT_EQ(DevicePathBytes(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(RootPath)),
            Path({PciRootNode(1)}));

  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Root = Roots[0]->Protocol();
  std::uint32_t Id = 0;
  ASSERT_EQ(Root->Pci.Read(Root, EfiPciWidthUint32, EFI_PCI_ADDRESS(0, 0x17, 0, 0), 1, &Id),
            EFI_SUCCESS);
  EXPECT_EQ(Id, 0xA3528086u);
  // Four single-byte reads from offset 8 give the revision in Class[0] and then the three class
  // code bytes. The revision is left unchecked.
  std::uint8_t Class[4] = {};
  ASSERT_EQ(Root->Pci.Read(Root, EfiPciWidthUint8, EFI_PCI_ADDRESS(0, 0x17, 0, 8), 4, Class),
            EFI_SUCCESS);
  EXPECT_EQ(Class[1], 0x01); // programming interface
  EXPECT_EQ(Class[2], 0x06); // subclass
  EXPECT_EQ(Class[3], 0x01); // base class
  // Nothing answers at an empty slot.
  ASSERT_EQ(Root->Pci.Read(Root, EfiPciWidthUint32, EFI_PCI_ADDRESS(0, 5, 0, 0), 1, &Id),
            EFI_SUCCESS);
  // Id still held 0xA3528086 from the earlier read, so all ones can only have been written by this
  // one.
  EXPECT_EQ(Id, 0xFFFFFFFFu);
  // Accesses past the configuration space are refused, not wrapped.
  EXPECT_EQ(Root->Pci.Read(Root, EfiPciWidthUint32, EFI_PCI_ADDRESS(0, 0x17, 0, 0xFE), 1, &Id),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Root->Pci.Read(Root, EfiPciWidthMaximum, EFI_PCI_ADDRESS(0, 0x17, 0, 0), 1, &Id),
            EFI_INVALID_PARAMETER);
  // The configuration window of segment 0 shows the functions of both
  // bridges: 0:17.0 and, behind PciRoot(1), 2:00.0.
  EXPECT_EQ(Hardware.MmioRead(DefaultPciConfigWindowBase + (0x17 << 15), 4), 0xA3528086u);
  // The dword starts at offset 9, so its low three bytes are interface 0x30, subclass 0x03 and
  // base class 0x0C, which read as 0x0C0330. The mask drops the fourth byte, which belongs to
  // offset 0x0C.
  EXPECT_EQ(Hardware.MmioRead(DefaultPciConfigWindowBase + (2 << 20) + 0x09, 4) & 0xFFFFFF,
            0x0C0330u);
}

TEST_F(PciBusTest, ConnectingARootBridgeMakesOnePciIoChildPerDevice) {
  EXPECT_EQ(Bs->ConnectController(Roots[0]->Handle(), nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Host.FindHandles(PciIoGuid).size(), 3u);
  EFI_PCI_IO_PROTOCOL *Sata = PciIoAt(Path({PciRootNode(0), PciNode(0x17, 0)}));
  EFI_PCI_IO_PROTOCOL *Video = PciIoAt(Path({PciRootNode(0), PciNode(0x01, 0)}));
  EFI_PCI_IO_PROTOCOL *Network = PciIoAt(Path({PciRootNode(0), PciNode(0x1F, 6)}));
  ASSERT_NE(Sata, nullptr);
  ASSERT_NE(Video, nullptr);
  ASSERT_NE(Network, nullptr);
  // The dword at offset 8 holds the revision in its low byte. Shifting it out leaves base class,
  // subclass and interface as 0x010601.
  EXPECT_EQ(Config32(Sata, 0x08) >> 8, 0x010601u);
  EXPECT_EQ(Config32(Video, 0x00), 0x1C8210DEu);

  // Segment and bus start at 9 because zero is the expected answer, so a GetLocation that left
  // them untouched would fail. Device and function can start at zero since their expected values
  // differ from it.
  UINTN Segment = 9, BusNumber = 9, Device = 0, Function = 0;
  ASSERT_EQ(Network->GetLocation(Network, &Segment, &BusNumber, &Device, &Function), EFI_SUCCESS);
  EXPECT_EQ(Segment, 0u);
  EXPECT_EQ(BusNumber, 0u);
  EXPECT_EQ(Device, 0x1Fu);
  EXPECT_EQ(Function, 6u);

  // The second root bridge stays unconnected.
  EXPECT_EQ(Bus->ChildCount(), 3u);
  EXPECT_EQ(Bs->ConnectController(Roots[1]->Handle(), nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Bus->ChildCount(), 4u);
  EFI_PCI_IO_PROTOCOL *Usb = PciIoAt(Path({PciRootNode(1), PciNode(0, 0)}));
  ASSERT_NE(Usb, nullptr);
  ASSERT_EQ(Usb->GetLocation(Usb, &Segment, &BusNumber, &Device, &Function), EFI_SUCCESS);
  // The PCI node in the path carries just device and function, so the bus number is visible
  // through GetLocation and not through the path used to find the child.
  EXPECT_EQ(BusNumber, 2u);
}

TEST_F(PciBusTest, AttributesCarryTheEmbeddedBitsAndDriveTheCommandRegister) {
  ASSERT_EQ(Bs->ConnectController(Roots[0]->Handle(), nullptr, nullptr, FALSE), EFI_SUCCESS);
  // Fixed holds the attribute bits that follow from the description alone. They must show up in
  // both the current and the supported set, and enabling or disabling must leave them as they are.
  const struct {
    std::uint8_t Device, Function;
    std::uint64_t Fixed;
  } Cases[] = {
      {0x17, 0, EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE},
      {0x01, 0, 0},
      {0x1F, 6, EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE | EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Device);
    EFI_PCI_IO_PROTOCOL *Io = PciIoAt(Path({PciRootNode(0), PciNode(Case.Device, Case.Function)}));
    ASSERT_NE(Io, nullptr);
    UINT64 Value = 0;
    ASSERT_EQ(Io->Attributes(Io, EfiPciIoAttributeOperationGet, 0, &Value), EFI_SUCCESS);
    EXPECT_EQ(Value, Case.Fixed);
    ASSERT_EQ(Io->Attributes(Io, EfiPciIoAttributeOperationSupported, 0, &Value), EFI_SUCCESS);
    EXPECT_EQ(Value, PciSupportedAttributes | Case.Fixed);
    ASSERT_EQ(Io->Attributes(Io, EfiPciIoAttributeOperationEnable, EFI_PCI_DEVICE_ENABLE, nullptr),
              EFI_SUCCESS);
    // Bits 0 to 2 of the command register are I/O, memory and bus master, the three that
    // EFI_PCI_DEVICE_ENABLE stands for, so enabling them must read back as 7.
    EXPECT_EQ(Config32(Io, 0x04) & 0x7, 0x7u);
    // The request names the fixed bits together with bus master. It succeeds, yet only bus master
    // goes away: the command bits drop from 7 to 3 and the fixed bits are still reported below.
    ASSERT_EQ(Io->Attributes(Io, EfiPciIoAttributeOperationDisable,
                             EFI_PCI_IO_ATTRIBUTE_BUS_MASTER | Case.Fixed, nullptr),
              EFI_SUCCESS);
    ASSERT_EQ(Io->Attributes(Io, EfiPciIoAttributeOperationGet, 0, &Value), EFI_SUCCESS);
    EXPECT_EQ(Value, EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | Case.Fixed);
    EXPECT_EQ(Config32(Io, 0x04) & 0x7, 0x3u);
    EXPECT_EQ(
        Io->Attributes(Io, EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_VGA_IO, nullptr),
        EFI_UNSUPPORTED);
    EXPECT_EQ(Io->Attributes(Io, EfiPciIoAttributeOperationGet, 0, nullptr), EFI_INVALID_PARAMETER);
  }
}

TEST_F(PciBusTest, OptionRomImagesAreLoadedUnderTheirRomPaths) {
  ASSERT_EQ(Bs->ConnectController(Roots[0]->Handle(), nullptr, nullptr, FALSE), EFI_SUCCESS);
  // One start for the video ROM and one for the network ROM. The SATA function has no ROM and adds
  // nothing.
  EXPECT_EQ(RomStarts, 2);
  EXPECT_EQ(Bus->RomImages().size(), 2u);

  EFI_PCI_IO_PROTOCOL *Video = PciIoAt(Path({PciRootNode(0), PciNode(0x01, 0)}));
  ASSERT_NE(Video, nullptr);
  const Bytes Image = RomImage();
  const auto *Rom = static_cast<const std::uint8_t *>(Video->RomImage);
  // The image is expected at offset 0x40 behind the ROM header, and the total is a multiple of 512
  // because the PCI ROM header counts its length in such units. RomSize may thus exceed the image
  // size plus 0x40 by padding.
  ASSERT_GE(Video->RomSize, Image.size() + 0x40);
  EXPECT_EQ(Video->RomSize % 512, 0u);
  EXPECT_EQ(Rom[0], 0x55);
  EXPECT_EQ(Rom[1], 0xAA);
  // The PCI data structure starts at 0x1C. The two checks that follow read its code type at offset
  // 20 and its indicator at offset 21, whose top bit marks the last image.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(Rom) + 0x1C, 4), "PCIR");
  EXPECT_EQ(Rom[0x1C + 20], 3);    // EFI image
  EXPECT_EQ(Rom[0x1C + 21], 0x80); // last image
  EXPECT_TRUE(std::equal(Image.begin(), Image.end(), Rom + 0x40));

  // Security2 judged each image under its ROM path, with its bytes.
  std::vector<Bytes> Judged;
  for (const TestSecurity::Call &Call : Security.Calls) {
    if (Call.HadBuffer) {
      // The size judged is that of the PE image alone. Passing the whole ROM would be at least
      // 0x40 bytes larger.
      EXPECT_EQ(Call.FileSize, Image.size());
      Judged.push_back(Call.Path);
    }
  }
  // Ending offsets in device paths are inclusive, hence the minus one. The value also serves for
  // the network ROM below, because both ROMs wrap the same image and so have the same size.
  const std::uint64_t End = Video->RomSize - 1;
  // Media path node, type 4 subtype 8, of 24 bytes: a 4-byte header, 4 reserved bytes, then the
  // starting and ending offsets as little-endian 64-bit values.
  Bytes Offset = {4, 8, 24, 0, 0, 0, 0, 0};
  for (std::uint64_t Value : {std::uint64_t{0}, End}) {
    for (int Index = 0; Index < 8; Index++) {
      Offset.push_back(static_cast<std::uint8_t>(Value >> (8 * Index)));
    }
  }
  // Hardware path node, type 1 subtype 3, also 24 bytes long, with the memory type where the other
  // node has its reserved bytes. The range runs from 0xFF000000 to that address plus End.
  Bytes Mapped = {1, 3, 24, 0, EfiMemoryMappedIO, 0, 0, 0};
  for (std::uint64_t Value : {std::uint64_t{0xFF000000}, 0xFF000000 + End}) {
    for (int Index = 0; Index < 8; Index++) {
      Mapped.push_back(static_cast<std::uint8_t>(Value >> (8 * Index)));
    }
  }
  // The comparison includes the order: video comes before network, as in Machine().
  EXPECT_EQ(Judged, (std::vector<Bytes>{Path({PciRootNode(0), PciNode(0x01, 0), Offset}),
                                        Path({PciRootNode(0), PciNode(0x1F, 6), Mapped})}));
}

TEST_F(PciBusTest, RefusedRomImagesDoNotRun) {
  // Set before connecting, because the images are judged during that call.
  Security.ImageVerdict = EFI_SECURITY_VIOLATION;
  ASSERT_EQ(Bs->ConnectController(Roots[0]->Handle(), nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(RomStarts, 0);
  EXPECT_EQ(Images.ImageCount(), 0u);
  // A refused ROM costs its device nothing: the PCI I/O children are there as without the refusal.
  EXPECT_EQ(Host.FindHandles(PciIoGuid).size(), 3u);
}

TEST_F(PciBusTest, HeldBackRomImagesLoadLaterByTheirPathAlone) {
  // The policy holds ROM images back while devices are connected ...
  Security.ImageVerdict = EFI_ACCESS_DENIED;
  ASSERT_EQ(Bs->ConnectController(Roots[0]->Handle(), nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(RomStarts, 0);
  std::vector<Bytes> Held;
  for (const TestSecurity::Call &Call : Security.Calls) {
    // Calls without a buffer are skipped, which leaves one recorded path for each of the two ROM
    // images.
    if (Call.HadBuffer) {
      Held.push_back(Call.Path);
    }
  }
  ASSERT_EQ(Held.size(), 2u);
  // ... and lets them run later, when they are loaded by path.
  Security.ImageVerdict = EFI_SUCCESS;
  for (Bytes &RomPath : Held) {
    EFI_HANDLE Image = nullptr;
    // No source buffer is passed, so the image bytes have to be found from the device path.
    ASSERT_EQ(Bs->LoadImage(FALSE, Images.CoreImageHandle(), AsPath(RomPath), nullptr, 0, &Image),
              EFI_SUCCESS);
    EXPECT_EQ(Bs->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
    // Boot options do not reach option ROMs.
    EXPECT_EQ(Bs->LoadImage(TRUE, Images.CoreImageHandle(), AsPath(RomPath), nullptr, 0, &Image),
              EFI_NOT_FOUND);
  }
  EXPECT_EQ(RomStarts, 2);
  Bytes Elsewhere = Held[0];
  // The last four bytes are the end node, so the byte at size - 5 is the top byte of the
  // little-endian ending offset. Flipping its low bit keeps the path well formed but makes its
  // range differ from the ROM's.
  Elsewhere[Elsewhere.size() - 5] ^= 1; // another ending offset
  EFI_HANDLE Image = nullptr;
  EXPECT_EQ(Bs->LoadImage(FALSE, Images.CoreImageHandle(), AsPath(Elsewhere), nullptr, 0, &Image),
            EFI_NOT_FOUND);
}

TEST_F(PciBusTest, EndNodeManagesTheBridgeWithoutChildren) {
  // A remaining path made of the end node alone asks a bus driver to start on the controller
  // without creating children.
  Bytes End = Path({});
  EXPECT_EQ(Bs->ConnectController(Roots[0]->Handle(), nullptr, AsPath(End), FALSE), EFI_SUCCESS);
  EXPECT_EQ(Bus->ChildCount(), 0u);
  Bytes NotPci = Path({VendorHardwareNode(1)});
  // The first connection left the bridge managed. Releasing it makes the next call decide afresh
  // whether the driver supports a path that starts with a vendor node.
  ASSERT_EQ(Bs->DisconnectController(Roots[0]->Handle(), nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Bs->ConnectController(Roots[0]->Handle(), nullptr, AsPath(NotPci), FALSE),
            EFI_NOT_FOUND);
}

TEST_F(PciBusTest, DisconnectRemovesTheChildren) {
  ASSERT_EQ(Bs->ConnectController(Roots[0]->Handle(), nullptr, nullptr, FALSE), EFI_SUCCESS);
  const std::vector<EFI_HANDLE> Children = ChildrenOf(Bs, Roots[0]->Handle());
  ASSERT_EQ(Children.size(), 3u);
  // Naming one child removes that one and leaves its two siblings. The later call with a null
  // child handle takes down the rest and releases the bridge.
  EXPECT_EQ(Bs->DisconnectController(Roots[0]->Handle(), nullptr, Children[1]), EFI_SUCCESS);
  EXPECT_EQ(Host.FindHandles(PciIoGuid).size(), 2u);
  EXPECT_EQ(Bs->DisconnectController(Roots[0]->Handle(), nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Host.FindHandles(PciIoGuid).empty());
  EXPECT_TRUE(DriversManaging(Bs, Roots[0]->Handle()).empty());
  // Connecting again must bring back all three children, which shows that the disconnection left
  // no state behind that blocks a new start.
  EXPECT_EQ(Bs->ConnectController(Roots[0]->Handle(), nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Host.FindHandles(PciIoGuid).size(), 3u);
}

// A device driver for the PCI mass-storage controllers: enough to show
// what a recursive connection reaches.
class StorageControllerDriver {
public:
  // The binding is installed first and its two handles are filled in afterwards, since the handle
  // comes from the installation. This works because the installed interface is the member itself
  // and not a copy, and it also means the object must not be moved or copied while it is in use.
  explicit StorageControllerDriver(Platform &Owner) : Host(Owner) {
    Wrapped.Binding = {Supported, Start, Stop, 0x10, nullptr, nullptr};
    Wrapped.Owner = this;
    Handle = Host.InstallProtocol(DriverBindingGuid, &Wrapped.Binding);
    Wrapped.Binding.ImageHandle = Handle;
    Wrapped.Binding.DriverBindingHandle = Handle;
  }
  // Start calls minus Stop calls, so it falls back to zero once the controllers are released.
  int Started = 0;

private:
  // Binding must remain the first member: Of casts the protocol pointer straight to Wrapper to get
  // back to the owning driver.
  struct Wrapper {
    EFI_DRIVER_BINDING_PROTOCOL Binding;
    StorageControllerDriver *Owner;
  };
  static StorageControllerDriver &Of(EFI_DRIVER_BINDING_PROTOCOL *This) {
    return *reinterpret_cast<Wrapper *>(This)->Owner;
  }
  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL *) {
    EFI_BOOT_SERVICES *Bs = Of(This).Host.BootServices();
    VOID *Interface = nullptr;
    // Opening BY_DRIVER doubles as the test for a free device: it fails if a driver already holds
    // PCI I/O, and that status is passed on.
    EFI_STATUS Status = Bs->OpenProtocol(Controller, &PciIoGuid, &Interface, Of(This).Handle,
                                         Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    auto *Io = static_cast<EFI_PCI_IO_PROTOCOL *>(Interface);
    std::uint8_t BaseClass = 0;
    Io->Pci.Read(Io, EfiPciIoWidthUint8, 0x0B, 1, &BaseClass);
    // The probe must be closed before returning, or the open in Start would find the protocol
    // already held by this driver.
    Bs->CloseProtocol(Controller, &PciIoGuid, Of(This).Handle, Controller);
    return BaseClass == 0x01 ? EFI_SUCCESS : EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                 EFI_DEVICE_PATH_PROTOCOL *) {
    VOID *Interface = nullptr;
    Of(This).Started++;
    // This open is kept until Stop. It is what records the driver as managing the controller, and
    // so what lets a disconnection find it.
    return Of(This).Host.BootServices()->OpenProtocol(Controller, &PciIoGuid, &Interface,
                                                      Of(This).Handle, Controller,
                                                      EFI_OPEN_PROTOCOL_BY_DRIVER);
  }
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN,
                                EFI_HANDLE *) {
    Of(This).Started--;
    return Of(This).Host.BootServices()->CloseProtocol(Controller, &PciIoGuid, Of(This).Handle,
                                                       Controller);
  }
  Platform &Host;
  Wrapper Wrapped{};
  EFI_HANDLE Handle = nullptr;
};

TEST_F(PciBusTest, OnlyARecursiveConnectionReachesTheDeviceDrivers) {
  StorageControllerDriver Storage(Host);
  ASSERT_EQ(Bs->ConnectController(Roots[0]->Handle(), nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Host.FindHandles(PciIoGuid).size(), 3u);
  EXPECT_EQ(Storage.Started, 0);
  // The bridge is already managed at this point, so the status is not checked and the count is
  // what matters. It becomes 1 because Sata is the one function behind this bridge with base class
  // 0x01.
  Bs->ConnectController(Roots[0]->Handle(), nullptr, nullptr, TRUE);
  EXPECT_EQ(Storage.Started, 1);
  // Taking the bus down stops the device driver on the way.
  EXPECT_EQ(Bs->DisconnectController(Roots[0]->Handle(), nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Storage.Started, 0);
  EXPECT_TRUE(Host.FindHandles(PciIoGuid).empty());
}

} // namespace
} // namespace hostdxe

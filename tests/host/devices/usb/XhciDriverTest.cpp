// SPDX-License-Identifier: MIT
//
// A USB stick behind the xHCI controller: its USB I/O answers descriptors
// and strings (the serial among them), and only a recursive connection
// gives it Block I/O and a file system.
#include <gtest/gtest.h>

#include "host/core/Platform.h"
#include "host/devices/storage/DiskImageBuilder.h"
#include "host/devices/storage/FatDriver.h"
#include "host/devices/storage/PartitionDriver.h"
#include "host/devices/storage/UsbMassStorageDriver.h"
#include "host/devices/usb/XhciDriver.h"
#include "host/image/DriverModel.h"
#include "tests/host/devices/storage/FakePciDevice.h"
#include "uefi/Protocol/ComponentName.h"

namespace {

using namespace hostdxe::storage;
using hostdxe::testing::FakePciDevice;

// Puts a removable drive on port 3 of a simulated xHCI controller and drives it through the boot
// services' ConnectController, as firmware would. The four drivers form a chain: the xHCI driver
// makes a child with USB I/O, the mass storage driver adds Block I/O, and the FAT driver adds the
// file system. Connecting without recursion stops after the first link, while disconnecting the
// controller takes the whole chain down.
constexpr EFI_GUID UsbIoGuid = EFI_USB_IO_PROTOCOL_GUID;

// Installs the drivers but connects nothing, so each test chooses how far the connection goes.
class XhciDriverTest : public ::testing::Test {
protected:
  void SetUp() override {
    FatVolumeSpec Volume;
    Volume.SizeInBytes = 2 << 20;
    Volume.Files = {{"EFI/BOOT/BOOTX64.EFI", std::vector<std::uint8_t>(3000, 0x5A)}};
    AttachedDrive Stick;
    Stick.Disk = std::make_shared<MemoryBlockDevice>(BuildFatVolume(Volume));
    Stick.Port = 3;
    Stick.Serial = "4C530001230718117174";
    Stick.Model = "Cruzer Blade";
    Stick.Removable = true;
    // Device number 0x14 here has to match the one given to the Controller member, since it is how
    // the drive list and the PCI device are tied together.
    Machine.Add({{0, 0, 0x14, 0}, ControllerKind::Xhci, "", "", {Stick}});
    for (HostDriverBinding *Driver :
         std::initializer_list<HostDriverBinding *>{&Xhci, &MassStorage, &Partitions, &Fat}) {
      ASSERT_EQ(Driver->Install(), EFI_SUCCESS);
    }
  }

  // Gives null, along with a failed expectation, when no handle carries USB I/O.
  EFI_USB_IO_PROTOCOL *OnlyUsbIo() {
    auto Handles = Host.FindHandles(UsbIoGuid);
    EXPECT_EQ(Handles.size(), 1u);
    VOID *Interface = nullptr;
    if (!Handles.empty()) {
      BS->HandleProtocol(Handles[0], &UsbIoGuid, &Interface);
    }
    return static_cast<EFI_USB_IO_PROTOCOL *>(Interface);
  }

  // The order of the members matters: the drivers are built from BS, Machine and Media, so those
  // come first. Media is handed to both the xHCI and the mass storage driver and is what they
  // share.
  hostdxe::Platform Host;
  EFI_BOOT_SERVICES *BS = Host.BootServices();
  hostdxe::HostDriverModel Model{Host};
  StorageControllers Machine;
  UsbMediaMap Media;
  hostdxe::usb::XhciDriver Xhci{BS, Machine, Media};
  UsbMassStorageDriver MassStorage{BS, Media};
  PartitionDriver Partitions{BS};
  FatDriver Fat{BS};
  FakePciDevice Controller{Host, 0x14, 0, 0x0C, 0x03, 0x30};
};

TEST_F(XhciDriverTest, DeviceChildAnswersDescriptorsAndItsSerial) {
  // FALSE connects the controller only and not the children it produces, so no Block I/O may
  // appear yet.
  ASSERT_EQ(BS->ConnectController(Controller.Handle, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_TRUE(Host.FindHandles(BlockIoGuid).empty());
  auto Handles = Host.FindHandles(UsbIoGuid);
  ASSERT_EQ(Handles.size(), 1u);
  VOID *Path = nullptr;
  BS->HandleProtocol(Handles[0], &DevicePathGuid, &Path);
  // The child's path is the controller's path with one USB node, whose port 3 is the drive's port.
  EXPECT_EQ(CopyDevicePath(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path)),
            AppendNode(Controller.Path, UsbNode(3, 0)));

  EFI_USB_IO_PROTOCOL *UsbIo = OnlyUsbIo();
  EFI_USB_DEVICE_DESCRIPTOR Device{};
  ASSERT_EQ(UsbIo->UsbGetDeviceDescriptor(UsbIo, &Device), EFI_SUCCESS);
  EXPECT_EQ(Device.IdVendor, 0x0781);
  EXPECT_EQ(Device.IdProduct, 0x5567);
  ASSERT_NE(Device.StrSerialNumber, 0);
  CHAR16 *Serial = nullptr;
  ASSERT_EQ(UsbIo->UsbGetStringDescriptor(UsbIo, USB_US_LANG_ID, Device.StrSerialNumber, &Serial),
            EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Serial), u"4C530001230718117174");
  // The string was allocated from pool for the caller, who has to free it.
  BS->FreePool(Serial);
  // Both lookups have to fail: the first uses a valid index with a language the device does not
  // offer, the second the right language with an index that has no string.
  EXPECT_EQ(UsbIo->UsbGetStringDescriptor(UsbIo, 0x0407, Device.StrSerialNumber, &Serial),
            EFI_NOT_FOUND);
  EXPECT_EQ(UsbIo->UsbGetStringDescriptor(UsbIo, USB_US_LANG_ID, 9, &Serial), EFI_NOT_FOUND);

  EFI_USB_INTERFACE_DESCRIPTOR Interface{};
  ASSERT_EQ(UsbIo->UsbGetInterfaceDescriptor(UsbIo, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface.InterfaceClass, USB_CLASS_MASS_STORAGE);
  EFI_USB_ENDPOINT_DESCRIPTOR Endpoint{};
  // Endpoints are indexed from zero, so index 1 is the second and last one.
  EXPECT_EQ(UsbIo->UsbGetEndpointDescriptor(UsbIo, 1, &Endpoint), EFI_SUCCESS);
  EXPECT_EQ(UsbIo->UsbGetEndpointDescriptor(UsbIo, 2, &Endpoint), EFI_NOT_FOUND);

  // The same descriptor through a control transfer, cut to the length asked.
  EFI_USB_DEVICE_REQUEST Request{0x80, 0x06, 0x0100, 0, 8};
  // The buffer has room for the whole 18-byte descriptor, but the request asks for 8. Zeroing it
  // first shows where the copy stopped.
  std::uint8_t Bytes[18] = {};
  UINT32 Status = 0xFF;
  ASSERT_EQ(
      UsbIo->UsbControlTransfer(UsbIo, &Request, EfiUsbDataIn, 1000, Bytes, sizeof(Bytes), &Status),
      EFI_SUCCESS);
  EXPECT_EQ(Status, EFI_USB_NOERROR);
  // The descriptor's length byte still gives the full 18, although only 8 bytes were transferred.
  EXPECT_EQ(Bytes[0], 18);
  EXPECT_EQ(Bytes[8], 0); // not copied: past the requested length
}

TEST_F(XhciDriverTest, RecursiveConnectionGivesRemovableBlockIoAndAFileSystem) {
  ASSERT_EQ(BS->ConnectController(Controller.Handle, nullptr, nullptr, TRUE), EFI_SUCCESS);
  auto Disks = Host.FindHandles(BlockIoGuid);
  ASSERT_EQ(Disks.size(), 1u);
  VOID *Interface = nullptr;
  BS->HandleProtocol(Disks[0], &BlockIoGuid, &Interface);
  EXPECT_TRUE(static_cast<EFI_BLOCK_IO_PROTOCOL *>(Interface)->Media->RemovableMedia);
  // The drive has no partition table, so the file system sits on the same handle as the Block I/O.
  EXPECT_EQ(Host.FindHandles(SimpleFileSystemGuid), Disks);
  // The stick is named by its product string.
  constexpr EFI_GUID Name2Guid = EFI_COMPONENT_NAME2_PROTOCOL_GUID;
  ASSERT_EQ(BS->HandleProtocol(MassStorage.DriverHandle(), &Name2Guid, &Interface), EFI_SUCCESS);
  auto *Names = static_cast<EFI_COMPONENT_NAME2_PROTOCOL *>(Interface);
  CHAR16 *Name = nullptr;
  // The driver is asked about the handle that carries Block I/O, which is the one it manages.
  ASSERT_EQ(Names->GetControllerName(Names, Disks[0], nullptr, const_cast<CHAR8 *>("en-US"), &Name),
            EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"Cruzer Blade");

  // One call on the controller has to undo every layer, so all three protocols are gone
  // afterwards.
  ASSERT_EQ(BS->DisconnectController(Controller.Handle, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Host.FindHandles(UsbIoGuid).empty());
  EXPECT_TRUE(Host.FindHandles(BlockIoGuid).empty());
  EXPECT_TRUE(Host.FindHandles(SimpleFileSystemGuid).empty());
}

} // namespace

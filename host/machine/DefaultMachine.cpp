// SPDX-License-Identifier: MIT
#include "host/machine/DefaultMachine.h"

#include <algorithm>
#include <iterator>
#include <memory>

#include "host/devices/storage/BlockDevice.h"
#include "host/devices/storage/DiskImageBuilder.h"
#include "host/image/PeWriter.h"
#include "host/machine/PlatformVolume.h"
#include "host/machine/SetupSettings.h"
#include "uefi/VariableGuids.h"

namespace hostdxe::machine {

namespace {

// PCI locations of the default machine's devices, as on a common desktop
// chipset: display 00:02.0, USB 00:14.0, SATA 00:17.0, network 00:1F.6.
PciDeviceDescription OnBoardDevice(std::uint8_t Device, std::uint8_t Function,
                                   std::uint16_t DeviceId, std::uint8_t BaseClass,
                                   std::uint8_t SubClass, std::uint8_t Interface) {
  // Bus is not set here, so a device keeps the description's default bus. DefaultMachine names
  // these same devices by bus 0 when it attaches drives.
  PciDeviceDescription Pci;
  Pci.Device = Device;
  Pci.Function = Function;
  Pci.DeviceId = DeviceId;
  Pci.BaseClass = BaseClass;
  Pci.SubClass = SubClass;
  Pci.ProgrammingInterface = Interface;
  Pci.Embedded = true;
  return Pci;
}

// The fallback loader in EFI\BOOT is built from the same name as shimx64.efi, so the two files are
// byte for byte the same and share one hash, while grubx64.efi differs. The disk's GUIDs are not
// given, so those of EfiSystemDiskSpec apply.
std::shared_ptr<storage::BlockDevice> SsdImage() {
  storage::EfiSystemDiskSpec Disk;
  Disk.Files = {
      {"EFI\\debian\\shimx64.efi", BuildOsLoaderImage("debian shim")},
      {"EFI\\debian\\grubx64.efi", BuildOsLoaderImage("debian grub")},
      {"EFI\\BOOT\\BOOTX64.EFI", BuildOsLoaderImage("debian shim")},
  };
  return storage::BuildEfiSystemDisk(Disk);
}

// The stick is 16 MiB with a single partition of 8 MiB, which leaves room for the partition tables
// at both ends. Its GUIDs are fixed text, so a stored device path that names the partition by GUID
// still matches on the next run.
std::shared_ptr<storage::BlockDevice> UsbStickImage() {
  storage::FatVolumeSpec Volume;
  Volume.SizeInBytes = 8 * 1024 * 1024;
  Volume.Label = "INSTALLER";
  Volume.Files = {{"EFI\\BOOT\\BOOTX64.EFI", BuildOsLoaderImage("installer")}};
  storage::GptDiskSpec Disk;
  Disk.SizeInBytes = 16 * 1024 * 1024;
  Disk.DiskGuid = storage::GuidFromText("6E6F6E65-0002-4000-8000-686F73746478");
  storage::GptPartitionSpec Partition;
  Partition.TypeGuid = storage::GuidFromText("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
  Partition.UniqueGuid = storage::GuidFromText("6E6F6E65-0003-4000-8000-686F73746478");
  Partition.Name = u"INSTALLER";
  // Volume's size is read before Volume is moved into the partition; partition and file system
  // must have the same size.
  Partition.SizeInBytes = Volume.SizeInBytes;
  Partition.Volume = std::move(Volume);
  Disk.Partitions.push_back(std::move(Partition));
  return storage::BuildGptDisk(Disk);
}

} // namespace

// The image has a code section that returns success and a .data section with the characters of
// Name. Equal names therefore give equal images, which SsdImage relies on; ReadLoaders passes the
// loader's path instead.
std::vector<std::uint8_t> BuildOsLoaderImage(const std::string &Name) {
  PeImageSpec Spec;
  Spec.Subsystem = PeSubsystemEfiApplication;
  Spec.Sections.push_back(ReturnSuccessCodeSection());
  PeSectionSpec Data;
  Data.Name = ".data";
  Data.Data.assign(Name.begin(), Name.end());
  Spec.Sections.push_back(std::move(Data));
  return WritePeImage(Spec);
}

MachineDescription DefaultMachine() {
  MachineDescription Machine;
  Machine.Name = "default desktop";

  PciRootBridgeDescription Root;
  Root.Uid = 0;
  Root.Devices = {
      OnBoardDevice(0x02, 0, 0x3E92, 0x03, 0x00, 0x00), // display
      OnBoardDevice(0x14, 0, 0xA36D, 0x0C, 0x03, 0x30), // xHCI
      OnBoardDevice(0x17, 0, 0xA352, 0x01, 0x06, 0x01), // SATA AHCI
      OnBoardDevice(0x1F, 6, 0x15BC, 0x02, 0x00, 0x00), // Ethernet
  };
  Machine.RootBridges.push_back(std::move(Root));

  storage::StorageControllerDescription Sata;
  // The last two numbers are device and function and must repeat the SATA entry of Root.Devices,
  // 00:17.0. Nothing here checks that they agree.
  Sata.Location = {0, 0, 0x17, 0};
  Sata.Kind = storage::ControllerKind::Ahci;
  storage::AttachedDrive Ssd;
  Ssd.Disk = SsdImage();
  Ssd.Port = 0;
  Ssd.Serial = "HDX0SSD0001";
  Ssd.Model = "HOSTDXE SSD 256GB";
  Sata.Drives.push_back(std::move(Ssd));
  Machine.StorageControllers.push_back(std::move(Sata));

  storage::StorageControllerDescription Usb;
  Usb.Location = {0, 0, 0x14, 0};
  Usb.Kind = storage::ControllerKind::Xhci;
  storage::AttachedDrive Stick;
  Stick.Disk = UsbStickImage();
  // The stick shares the xHCI controller, device 0x14, with the keyboard on port 4, so the two
  // port numbers must differ.
  Stick.Port = 1;
  Stick.Serial = "4C530001230517102483";
  Stick.Model = "Cruzer Blade";
  Stick.Removable = true;
  Usb.Drives.push_back(std::move(Stick));
  Machine.StorageControllers.push_back(std::move(Usb));

  console::DisplayDescription Display;
  Display.Device = 0x02;
  Display.Modes = {{1920, 1080}, {1280, 1024}, {1024, 768}, {800, 600}};
  Display.Outputs = {0x80010100, 0x80010200}; // two digital outputs, the first the default
  Machine.Displays.push_back(std::move(Display));
  console::KeyboardDescription Keyboard;
  Keyboard.Device = 0x14;
  Keyboard.Port = 4;
  Machine.Keyboards.push_back(std::move(Keyboard));
  // The NIC offers PXE and HTTP boot, but no boot server answers on the
  // built-in machine's network, so the disk's loader is what boots.
  net::NicDescription Nic;
  // Device and function together must match the Ethernet entry above, 00:1F.6.
  Nic.Device = 0x1F;
  Nic.Function = 6;
  Machine.Nics.push_back(std::move(Nic));
  Machine.DefaultVariables.push_back(FactoryRecord(SetupRecord::Setup));
  return Machine;
}

} // namespace hostdxe::machine

// SPDX-License-Identifier: MIT
//
// Machines inferred from stores: what each kind of stored option gives, what
// is left out and why, and that every file written is one `hostdxe boot`
// accepts, whatever the store held.
#include <gtest/gtest.h>
#include <ostream>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/machine/MachineFile.h"
#include "host/machine/StoreInference.h"
#include "uefi/GlobalVariables.h"

namespace hostdxe::machine {
namespace {

using Bytes = std::vector<std::uint8_t>;
// The vendor GUID under which the tests store their Boot####, ConIn and ConOut variables.
constexpr EFI_GUID Global = EFI_GLOBAL_VARIABLE;

// Builds one UEFI device path node: type, subtype, a 16-bit little-endian length, then the body.
// The length counts the four header bytes too, so the 2-byte body of a PCI node gives 6, stored as
// 06 00. A body must stay under 65532 bytes or the length wraps.
Bytes NodeOf(std::uint8_t Type, std::uint8_t SubType, Bytes Body) {
  Bytes Node = {Type, SubType, static_cast<std::uint8_t>(Body.size() + 4),
                static_cast<std::uint8_t>((Body.size() + 4) >> 8)};
  Node.insert(Node.end(), Body.begin(), Body.end());
  return Node;
}
// Appends the low Width bytes of Value, lowest byte first, as UEFI structures store integers:
// 0x0A0341D0 with Width 4 becomes D0 41 03 0A. Width must not exceed 8, because a shift by 64 or
// more is undefined.
void Put(Bytes &Out, std::uint64_t Value, unsigned Width) {
  for (unsigned Index = 0; Index < Width; ++Index) {
    Out.push_back(static_cast<std::uint8_t>(Value >> (8 * Index)));
  }
}
Bytes PciRoot() {
  Bytes Body;
  Put(Body, 0x0A0341D0, 4);
  Put(Body, 0, 4);
  return NodeOf(2, 1, Body);
}
// The node stores the function before the device, the reverse of the parameters: Pci(0x1F, 6) has
// the body 06 1F.
Bytes Pci(std::uint8_t Device, std::uint8_t Function = 0) {
  return NodeOf(1, 1, {Function, Device});
}
// The body is the port, the port multiplier port and the LUN, two bytes each. 0xFFFF in the second
// field means the disk is attached directly, with no multiplier between.
Bytes Sata(std::uint16_t Port) {
  Bytes Body;
  Put(Body, Port, 2);
  Put(Body, 0xFFFF, 2);
  Put(Body, 0, 2);
  return NodeOf(3, 0x12, Body);
}
// EuiByte fills all eight bytes of the EUI-64, so tests tell namespaces apart by a single value.
Bytes Nvme(std::uint32_t Namespace, std::uint8_t EuiByte) {
  Bytes Body;
  Put(Body, Namespace, 4);
  Body.insert(Body.end(), 8, EuiByte);
  return NodeOf(3, 0x17, Body);
}
Bytes Usb(std::uint8_t Port) {
  return NodeOf(3, 5, {Port, 0});
}
// Start and Size are in logical blocks, and GuidByte fills the whole 16-byte signature. Format
// goes in twice, as partition table format and as signature type, because the two agree in both
// cases used here: 2 and 2 for GPT with a GUID, 1 and 1 for MBR with a disk signature.
Bytes Hd(std::uint32_t Number, std::uint64_t Start, std::uint64_t Size, std::uint8_t GuidByte,
         std::uint8_t Format = 2) {
  Bytes Body;
  Put(Body, Number, 4);
  Put(Body, Start, 8);
  Put(Body, Size, 8);
  Body.insert(Body.end(), 16, GuidByte);
  Body.push_back(Format);
  Body.push_back(Format);
  return NodeOf(4, 1, Body);
}
Bytes File(const std::u16string &Path) {
  Bytes Body;
  for (char16_t Char : Path) {
    Put(Body, Char, 2);
  }
  // The path in a file node is UTF-16 and ends with a null character, which the node's length
  // includes.
  Put(Body, 0, 2);
  return NodeOf(4, 4, Body);
}
// The address field is 32 bytes wide whatever the address length. An Ethernet address takes the
// first six, so Body[5] is its last byte, and Body[32] after the field is the interface type, 1
// for Ethernet.
Bytes Mac(std::uint8_t Last) {
  Bytes Body(33, 0);
  Body[0] = 0x00;
  Body[5] = Last;
  Body[32] = 1;
  return NodeOf(3, 0x0B, Body);
}
Bytes VenHw() {
  return NodeOf(1, 4, Bytes(16, 0xAB));
}
Bytes End() {
  return {0x7F, 0xFF, 4, 0};
}
// Joins the nodes and closes them with an end node, so callers list only the real nodes. Two
// results placed one after the other form a list of two complete paths.
Bytes Path(std::initializer_list<Bytes> Nodes) {
  Bytes Out;
  for (const Bytes &Node : Nodes) {
    Out.insert(Out.end(), Node.begin(), Node.end());
  }
  Bytes Tail = End();
  Out.insert(Out.end(), Tail.begin(), Tail.end());
  return Out;
}
// A load option as efibootmgr or the firmware writes it.
Bytes LoadOption(const std::u16string &Description, const Bytes &Paths) {
  Bytes Out;
  // Attribute bit 0 marks the option active.
  Put(Out, 1, 4);
  // The path length stands before the description although the paths come after it. It covers
  // every byte of Paths, including any second path, so the option carries no optional data.
  Put(Out, Paths.size(), 2);
  for (char16_t Char : Description) {
    Put(Out, Char, 2);
  }
  Put(Out, 0, 2);
  Out.insert(Out.end(), Paths.begin(), Paths.end());
  return Out;
}
// The range Name to Name + 8 drops the terminating null. It fits only numbers up to 0xFFFF, which
// print as four digits. Attributes 7 are non-volatile, boot service and runtime access.
Variable Boot(unsigned Number, Bytes Data) {
  char Name[16];
  std::snprintf(Name, sizeof Name, "Boot%04X", Number);
  return {std::u16string(Name, Name + 8), Global, 7, std::move(Data)};
}

// Writes the machine file and loads it as hostdxe boot would.
void ExpectBootable(const InferredMachine &Machine) {
  // The text is also the failure message, so a file the parser rejects can be read in the test
  // log. The check is only that parsing does not throw; what the parsed machine holds is not
  // compared.
  const std::string Text = MachineFileText(Machine, "test store");
  EXPECT_NO_THROW(ParseMachine(Text, "inferred.toml", "/tmp")) << Text;
}

TEST(StoreInference, AFullSataPathGivesItsControllerDiskPartitionAndLoader) {
  InferredMachine Machine = InferMachineFromStore({Boot(
      1, LoadOption(u"debian", Path({PciRoot(), Pci(0x17), Sata(2), Hd(3, 0x100800, 0x200000, 0x5A),
                                     File(u"\\EFI\\debian\\shimx64.efi")})))});
  ASSERT_EQ(Machine.Pci.size(), 1u);
  EXPECT_EQ(Machine.Pci[0].Device, 0x17);
  EXPECT_EQ(Machine.Pci[0].SubClass, 0x06);
  ASSERT_EQ(Machine.Disks.size(), 1u);
  const InferredDisk &Disk = Machine.Disks[0];
  EXPECT_EQ(Disk.Controller, InferredController::Ahci);
  EXPECT_EQ(Disk.Port, 2);
  ASSERT_EQ(Disk.Partitions.size(), 1u);
  EXPECT_EQ(Disk.Partitions[0].Number, 3u);
  EXPECT_EQ(Disk.Partitions[0].Start, 0x100800u);
  EXPECT_EQ(Disk.Partitions[0].Size, 0x200000u);
  // The loader loses its leading backslash on the way from the option to the machine.
  EXPECT_EQ(Disk.Partitions[0].Loaders, std::vector<std::string>{"EFI\\debian\\shimx64.efi"});
  EXPECT_TRUE(Machine.LeftOut.empty());
  ExpectBootable(Machine);
}

// Options 1 and 2 agree on controller, namespace and partition and differ only in the file, so
// they add two loaders to one partition. Option 3 starts at its partition node and names no
// controller; its disk is expected on an AHCI one.
TEST(StoreInference, TwoOptionsOnOnePartitionShareItAndAShortFormOptionGetsADiskOfItsOwn) {
  InferredMachine Machine = InferMachineFromStore({
      Boot(1, LoadOption(u"a", Path({PciRoot(), Pci(0x1D), Nvme(1, 0x11), Hd(1, 0x800, 0x1000, 1),
                                     File(u"\\EFI\\a\\a.efi")}))),
      Boot(2, LoadOption(u"b", Path({PciRoot(), Pci(0x1D), Nvme(1, 0x11), Hd(1, 0x800, 0x1000, 1),
                                     File(u"\\EFI\\b\\b.efi")}))),
      Boot(3, LoadOption(u"short", Path({Hd(2, 0x1000, 0x800, 7), File(u"\\EFI\\c\\c.efi")}))),
  });
  ASSERT_EQ(Machine.Disks.size(), 2u);
  EXPECT_EQ(Machine.Disks[0].Controller, InferredController::Nvme);
  EXPECT_EQ(Machine.Disks[0].Eui64[0], 0x11);
  EXPECT_EQ(Machine.Disks[0].Partitions.at(0).Loaders.size(), 2u);
  EXPECT_EQ(Machine.Disks[1].Controller, InferredController::Ahci);
  EXPECT_EQ(Machine.Disks[1].Partitions.at(0).Number, 2u);
  ExpectBootable(Machine);
}

// FAT names compare without case: both options boot the one file.
TEST(StoreInference, AnOptionNamingTheSameLoaderInOtherLettersSharesItsFile) {
  const auto Option = [](const char16_t *Name, const std::u16string &Loader) {
    return LoadOption(Name,
                      Path({PciRoot(), Pci(0x17), Sata(0), Hd(1, 0x800, 0x1000, 1), File(Loader)}));
  };
  InferredMachine Machine =
      InferMachineFromStore({Boot(1, Option(u"debian", u"\\EFI\\debian\\shimx64.efi")),
                             Boot(2, Option(u"copy", u"\\EFI\\DEBIAN\\SHIMX64.EFI"))});
  ASSERT_EQ(Machine.Disks.size(), 1u);
  // The spelling of the first option is the one kept.
  EXPECT_EQ(Machine.Disks[0].Partitions.at(0).Loaders,
            std::vector<std::string>{"EFI\\debian\\shimx64.efi"});
  EXPECT_TRUE(Machine.LeftOut.empty());
  ExpectBootable(Machine);
}

TEST(StoreInference, NetworkOptionsGiveANicWithTheirBootKinds) {
  // The two options differ only in this URI node, which makes the second an HTTP boot rather than
  // a PXE one. Its body is empty, so the node is just its four header bytes.
  Bytes Uri = NodeOf(3, 0x18, {});
  Bytes Ipv4 = NodeOf(3, 0x0C, Bytes(23, 0));
  InferredMachine Machine = InferMachineFromStore({
      Boot(1, LoadOption(u"pxe", Path({PciRoot(), Pci(0x1F, 6), Mac(0x42), Ipv4}))),
      Boot(2, LoadOption(u"http", Path({PciRoot(), Pci(0x1F, 6), Mac(0x42), Ipv4, Uri}))),
  });
  ASSERT_EQ(Machine.Nics.size(), 1u);
  EXPECT_EQ(Machine.Nics[0].Mac[5], 0x42);
  EXPECT_TRUE(Machine.Nics[0].PxeIpv4);
  EXPECT_TRUE(Machine.Nics[0].HttpIpv4);
  EXPECT_FALSE(Machine.Nics[0].PxeIpv6);
  ExpectBootable(Machine);
}

TEST(StoreInference, AFirmwareMadeUsbOptionCarriesTheSticksSerialAndName) {
  // A vendor node whose data after the 16-byte GUID is the serial in UTF-16 with its null, here
  // SN1.
  Bytes Identity =
      NodeOf(1, 4, {0xEF, 0x47, 0x64, 0x2D, 0xC9, 0x3B, 0xA0, 0x41, 0xAC, 0x19, 0x4D, 0x51,
                    0xD0, 0x1B, 0x4C, 0xE6, 'S',  0,    'N',  0,    '1',  0,    0,    0});
  Bytes Paths = Path({PciRoot(), Pci(0x14), Usb(1), Hd(1, 0x800, 0x4000, 3)});
  Bytes Second = Path({Identity});
  // The identity follows as a second complete path, after the end node of the first. LoadOption's
  // length field counts both.
  Paths.insert(Paths.end(), Second.begin(), Second.end());
  InferredMachine Machine =
      InferMachineFromStore({Boot(6, LoadOption(u"UEFI: Cruzer Blade, Partition 1", Paths))});
  ASSERT_EQ(Machine.Disks.size(), 1u);
  EXPECT_EQ(Machine.Disks[0].Controller, InferredController::Usb);
  EXPECT_EQ(Machine.Disks[0].Serial, "SN1");
  // The model comes from the option's description, without the "UEFI: " before it and the ",
  // Partition 1" after it.
  EXPECT_EQ(Machine.Disks[0].Model, "Cruzer Blade");
  ExpectBootable(Machine);
}

// Console variables hold bare device paths, not load options, so Path is stored without a
// LoadOption around it.
TEST(StoreInference, ConsoleVariablesGiveTheDisplayOutputsAndTheKeyboard) {
  Bytes Adr;
  Put(Adr, 0x80010200, 4);
  InferredMachine Machine = InferMachineFromStore({
      {u"ConOut", Global, 7, Path({PciRoot(), Pci(2), NodeOf(2, 3, Adr)})},
      {u"ConIn", Global, 7, Path({PciRoot(), Pci(0x14), Usb(4)})},
  });
  ASSERT_EQ(Machine.Displays.size(), 1u);
  EXPECT_EQ(Machine.Displays[0].Outputs, std::vector<std::uint32_t>{0x80010200});
  ASSERT_EQ(Machine.Keyboards.size(), 1u);
  EXPECT_EQ(Machine.Keyboards[0].Port, 4);
  ExpectBootable(Machine);
}

// The disk and the keyboard claim port 4 of the same controller. The disk stays, and the keyboard
// is reported in LeftOut instead of silently dropped.
TEST(StoreInference, AKeyboardOnTheUsbPortOfADiskIsLeftOut) {
  InferredMachine Machine = InferMachineFromStore({
      Boot(1, LoadOption(u"stick", Path({PciRoot(), Pci(0x14), Usb(4), Hd(1, 0x800, 0x4000, 3)}))),
      {u"ConIn", Global, 7, Path({PciRoot(), Pci(0x14), Usb(4)})},
  });
  EXPECT_EQ(Machine.Disks.size(), 1u);
  EXPECT_TRUE(Machine.Keyboards.empty());
  ASSERT_EQ(Machine.LeftOut.size(), 1u);
  EXPECT_NE(Machine.LeftOut[0].find("a keyboard on the USB port of a disk"), std::string::npos)
      << Machine.LeftOut[0];
  ExpectBootable(Machine);
}

// One stored option that must give nothing but an entry in LeftOut. Reason is a part of the
// expected message, not all of it.
struct LeftOutCase {
  const char *Name;
  Bytes Data;
  const char *Reason;
};

// The case by name, where a test run lists it.
void PrintTo(const LeftOutCase &Case, std::ostream *Out) {
  *Out << Case.Name;
}

class StoreInferenceLeftOut : public ::testing::TestWithParam<LeftOutCase> {};

TEST_P(StoreInferenceLeftOut, IsNamedWithItsReasonAndTheFileStillLoads) {
  // A good option beside it: the bad one must not spoil the machine.
  InferredMachine Machine = InferMachineFromStore(
      {Boot(1, LoadOption(u"good", Path({PciRoot(), Pci(0x17), Sata(0), Hd(1, 0x800, 0x1000, 1),
                                         File(u"\\EFI\\BOOT\\BOOTX64.EFI")}))),
       Boot(2, GetParam().Data)});
  ASSERT_EQ(Machine.LeftOut.size(), 1u);
  EXPECT_NE(Machine.LeftOut[0].find("Boot0002"), std::string::npos) << Machine.LeftOut[0];
  EXPECT_NE(Machine.LeftOut[0].find(GetParam().Reason), std::string::npos) << Machine.LeftOut[0];
  // Only the good option's disk may exist: a rejected option must not leave a half-built disk
  // behind.
  EXPECT_EQ(Machine.Disks.size(), 1u);
  ExpectBootable(Machine);
}

// Some cases depend on the good option the test stores beside them. TheSameControllerAsAnotherKind
// puts NVMe on PCI device 0x17, already an AHCI controller there, and ALoaderInsideAnothersPath
// needs BOOTX64.EFI to be a directory where it is already a file. Others fail alone: PCI device
// 200 function 9 exceeds the limits of 31 and 7, and TruncatedOption claims 0x7FFF path bytes and
// has a description with no null. Each name becomes part of a test name, so it must be unique and
// hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreInferenceLeftOut,
    ::testing::Values(
        LeftOutCase{"VendorHardware", LoadOption(u"vendor", Path({VenHw()})), "VenHw"},
        LeftOutCase{"BehindABridge",
                    LoadOption(u"bridge", Path({PciRoot(), Pci(0x1C), Pci(0), Nvme(1, 0)})),
                    "bridge"},
        LeftOutCase{
            "MbrPartition",
            LoadOption(u"mbr", Path({PciRoot(), Pci(0x17), Sata(1), Hd(1, 63, 0x1000, 9, 1)})),
            "MBR"},
        LeftOutCase{"AbsurdPciNumbers", LoadOption(u"pci", Path({PciRoot(), Pci(200, 9), Sata(0)})),
                    "does not exist"},
        LeftOutCase{
            "TheSameControllerAsAnotherKind",
            LoadOption(u"nvme", Path({PciRoot(), Pci(0x17), Nvme(1, 0), Hd(1, 0x800, 0x1000, 2)})),
            "another option"},
        LeftOutCase{
            "ABadFileName",
            LoadOption(u"name", Path({PciRoot(), Pci(0x17), Sata(3), Hd(1, 0x800, 0x1000, 4),
                                      File(u"\\EFI\\a*b\\x.efi")})),
            "file path"},
        LeftOutCase{"APartitionTooSmallForAVolume",
                    LoadOption(u"tiny", Path({PciRoot(), Pci(0x17), Sata(4), Hd(1, 0x800, 17, 5)})),
                    "no GPT disk can hold"},
        LeftOutCase{
            "ASataPortPastTheController",
            LoadOption(u"port", Path({PciRoot(), Pci(0x17), Sata(40), Hd(1, 0x800, 0x1000, 6)})),
            "an AHCI port 40, past what a controller has (0 to 31)"},
        LeftOutCase{
            "ALoaderInsideAnothersPath",
            LoadOption(u"inside", Path({PciRoot(), Pci(0x17), Sata(0), Hd(1, 0x800, 0x1000, 1),
                                        File(u"\\EFI\\BOOT\\BOOTX64.EFI\\x.efi")})),
            "cannot both be on one FAT volume"},
        LeftOutCase{"TruncatedOption", Bytes{1, 0, 0, 0, 0xFF, 0x7F, 'x', 0}, "description"},
        LeftOutCase{"PathPastTheOption", LoadOption(u"long", Bytes(3, 0)), "malformed"},
        LeftOutCase{"ALegacyEntry", LoadOption(u"legacy", Path({NodeOf(5, 1, Bytes(4, 0))})),
                    "legacy"}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST(StoreInference, ThousandsOfOptionsGiveABoundedMachine) {
  std::vector<Variable> Store;
  // 32 ports a controller, on PCI devices 0x10 and up.
  for (unsigned Number = 0; Number < 4000; ++Number) {
    // Each option names a different controller and port: number 33 gives device 0x11, port 1. From
    // number 512 on the device is 32 or more, which PCI does not have. The GUID byte wraps every
    // 256 options, so numbers 0 and 256 share a partition GUID on different disks.
    Store.push_back(
        Boot(Number, LoadOption(u"many",
                                Path({PciRoot(), Pci(static_cast<std::uint8_t>(0x10 + Number / 32)),
                                      Sata(static_cast<std::uint16_t>(Number % 32)),
                                      Hd(1, 0x800, 0x1000, static_cast<std::uint8_t>(Number))}))));
  }
  InferredMachine Machine = InferMachineFromStore(Store);
  EXPECT_EQ(Machine.Disks.size(), 64u);
  // Every option without a disk must be accounted for: 4000 less 64 leaves 3936 entries.
  EXPECT_EQ(Machine.LeftOut.size(), 4000u - 64u);
  ExpectBootable(Machine);
}

} // namespace
} // namespace hostdxe::machine

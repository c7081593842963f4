// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "devicepath/DevicePathText.h"
#include "devicepath/DevicePathTextInternal.h"
#include "tests/devicepath/DevicePathFixtures.h"
#include "tests/support/PoolOnlyPlatform.h"

namespace {

using hostdxe::testing::AsPath;
using hostdxe::testing::Bytes;
using hostdxe::testing::Concat;
using hostdxe::testing::EndInstanceNode;
using hostdxe::testing::EndNode;
using hostdxe::testing::FilePathNode;
using hostdxe::testing::Node;
using hostdxe::testing::PathOf;
using hostdxe::testing::PciNode;
using hostdxe::testing::PciRootNode;

// Checks the conversion of binary device paths to text. Builders write single nodes as bytes,
// PathOf or Concat joins them into a path, and the fixture's Text runs the conversion and returns
// a plain string after freeing the result. Tables then compare that string with the expected one,
// with display-only output and vendor shortcuts switched on or off. Later tests cover joining,
// damaged nodes, failing allocations and the growth of the text buffer. The module globals must
// point at the test's platform before the first conversion, and TearDown checks that no block is
// left over.
const char *const kGuid = "01234567-89AB-CDEF-0123-456789ABCDEF";
// Shared by the shortcut row and by the check that spells out the generic form of the same node.
const char *const kVt100 = "DFA66065-B419-11D3-9A2D-0090273FC14D";
const char *const kUartFlowControl = "37499A9D-542F-4C89-A026-35DA142094E4";
const char *const kSas = "D487DDB4-008B-11D9-AFDC-001083FFCA4D";

class DevicePathTextTest : public ::testing::Test {
protected:
  void SetUp() override { InitializeModuleGlobals(Platform.ImageHandle(), Platform.SystemTable()); }
  // Runs after the test body, so any converted text or intermediate buffer that was not released
  // fails the test that made it.
  void TearDown() override {
    EXPECT_EQ(Platform.OutstandingAllocations(), 0u);
    EXPECT_EQ(Platform.BadFrees(), 0u);
  }

  // The text of Path as 8-bit characters (every expected text here is
  // ASCII); "<NULL>" when the conversion returns NULL.
  static std::string Text(const Bytes &Path, bool DisplayOnly = false, bool Shortcuts = true) {
    CHAR16 *Converted =
        ConvertDevicePathToText(AsPath(Path), DisplayOnly ? TRUE : FALSE, Shortcuts ? TRUE : FALSE);
    // The marker keeps a missing result apart from an empty text, which is a valid answer for a
    // path with only an end node.
    if (Converted == nullptr) {
      return "<NULL>";
    }
    std::string Out;
    for (const CHAR16 *Character = Converted; *Character != 0; Character++) {
      Out += static_cast<char>(*Character);
    }
    // The caller owns the converted text, and it has to go back to the pool here because the
    // returned string is a separate copy.
    PoolFree(Converted);
    return Out;
  }

  hostdxe::testing::PoolOnlyPlatform Platform;
};

// One node and its expected texts. Row goes into the failure message, so it should name the type,
// subtype and variant.
struct NodeRowCase {
  const char *Row;
  Bytes Node;
  const char *Full;
  const char *DisplayOnly; // nullptr: the same as Full
};

// Expanded ACPI nodes: HID, UID, CID, then HIDSTR, UIDSTR and CIDSTR.
Bytes ExpandedAcpi(std::uint32_t Hid, std::uint32_t Uid, std::uint32_t Cid, const char *HidStr,
                   const char *UidStr, const char *CidStr) {
  // The node stores UID before CID, but the full text prints HID, CID, UID and then HIDSTR,
  // CIDSTR, UIDSTR. So the strings "H", "U", "C" come out as H,C,U. An empty string still writes
  // its terminator, which keeps the strings after it in their places.
  return Node(2, 2).U32(Hid).U32(Uid).U32(Cid).Ascii(HidStr).Ascii(UidStr).Ascii(CidStr);
}

// SasEx: address at 4, LUN at 12, topology at 20, relative target port at 22.
Bytes SasEx(std::uint16_t Topology) {
  // The address is raw bytes because it prints in stored order. In Topology the low four bits
  // choose the form: 0 is NoTopology, 1 has no device count and 2 has one. 0x0372 has low bits 2,
  // then 0x10 for SATA, 0x20 for External and 0x40 for Expanded, and its high byte 3 prints as
  // 0x4, one more than stored. Other low bits, or 0x80 set, print the raw number and zeros.
  return Node(3, 22)
      .Raw({0x50, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01})
      .Zeros(8)
      .U16(Topology)
      .U16(2);
}

// IPv4: local, remote, ports, protocol, static flag, [gateway, mask].
Bytes Ipv4(std::uint16_t Protocol, std::uint8_t Static, bool WithGateway) {
  Node Ip(3, 12);
  Ip.Raw({10, 0, 0, 2}).Raw({10, 0, 0, 1}).U16(0).U16(0).U16(Protocol).U8(Static);
  // Without this part the node is 4 + 15 = 19 bytes long and with it 27. The text must leave out
  // gateway and mask when the node ends before them.
  if (WithGateway) {
    Ip.Raw({10, 0, 0, 254}).Raw({255, 255, 255, 0});
  }
  return Ip;
}

Bytes Ipv6Address(std::uint8_t First, std::uint8_t Second, std::uint8_t Last) {
  // The bytes between stay zero, so First 0xFE, Second 0x80 and Last 2 print as FE80, six groups
  // of 0000 and 0002; the text does not shorten runs of zeros.
  Bytes Address(16, 0);
  Address[0] = First;
  Address[1] = Second;
  Address[15] = Last;
  return Address;
}

Bytes Ipv6(std::uint8_t Origin, bool WithGateway) {
  // As with IPv4, local comes before remote and the text turns them round. Origin 0 prints Static,
  // 1 StatelessAutoConfigure and 2 StatefulAutoConfigure.
  Node Ip(3, 13);
  Ip.Raw(Ipv6Address(0xFE, 0x80, 2))
      .Raw(Ipv6Address(0x20, 0x01, 1))
      .U16(0)
      .U16(0)
      .U16(6)
      .U8(Origin);
  // The prefix length comes before the gateway address; 64 prints as 0x40.
  if (WithGateway) {
    Ip.U8(64).Raw(Ipv6Address(0x20, 0x01, 0xFE));
  }
  return Ip;
}

// Hard drive: partition, start, size, signature (16 bytes), MBR type, signature type.
Bytes HardDrive(std::uint32_t Partition, const Bytes &Signature, std::uint8_t SignatureType) {
  // Signature must be 16 bytes whatever its type, or the two type bytes after it move.
  // SignatureType 2 prints GPT and a GUID, 1 prints MBR and a 32-bit number, and 0 prints two
  // zeros in their place. The partition format byte follows it: 2 for GPT, 1 otherwise.
  return Node(4, 1)
      .U32(Partition)
      .U64(0x800)
      .U64(0x100000)
      .Raw(Signature)
      .U8(SignatureType == 2 ? 2 : 1)
      .U8(SignatureType);
}

Bytes MbrSignature(std::uint32_t Value) {
  Bytes Signature(16, 0);
  // Low byte first, so 0x1234ABCD is stored as CD AB 34 12 and the other twelve bytes stay zero.
  for (int Index = 0; Index < 4; Index++) {
    Signature[Index] = static_cast<std::uint8_t>(Value >> (8 * Index));
  }
  return Signature;
}

Bytes RamDisk(const char *Type, std::uint16_t Instance) {
  // The type GUID decides the name printed. One that is not known gives the general RamDisk form,
  // with the GUID added at the end.
  return Node(4, 9).U64(0x1000).U64(0x1FFF).Guid(Type).U16(Instance);
}

Bytes UsbClass(std::uint8_t Class, std::uint8_t SubClass) {
  // Vendor, product and protocol are fixed, so rows differ only by class and subclass. A class
  // with its own name leaves the class number out, and the named subclasses of 254 leave out the
  // subclass too.
  return Node(3, 15).U16(0x046D).U16(0xC52B).U8(Class).U8(SubClass).U8(2);
}

Bytes Uart(std::uint64_t Baud, std::uint8_t DataBits, std::uint8_t Parity, std::uint8_t Stop) {
  // The first four bytes are a reserved field that is not printed. Zero means a default: DEFAULT
  // for baud rate and data bits, D for parity and stop bits. Parity 1 to 5 gives N, E, O, M, S and
  // stop bits 1 to 3 give 1, 1.5, 2; other values print x.
  return Node(3, 14).U32(0).U64(Baud).U8(DataBits).U8(Parity).U8(Stop);
}

Bytes Iscsi(std::uint16_t Protocol, std::uint16_t Options) {
  // Options is a set of bit fields. 0x100A has 0x2 and 0x8 set, which print as CRC32C for the two
  // digests, and 0x1000, which prints as CHAP_UNI. In 0x1800 the bit 0x800 turns authentication to
  // None, and 0 prints CHAP_BI. The target name has no terminator, so its length follows from the
  // node's Length.
  return Node(3, 19)
      .U16(Protocol)
      .U16(Options)
      .Raw({0, 0, 0, 0, 0, 0, 0, 1})
      .U16(1)
      .Ascii("iqn.2026-01.test:disk", /*Terminate=*/false);
}

Bytes Bbs(std::uint16_t DeviceType) {
  // The status word 0x100 is stored before the description but printed after it, and display-only
  // output drops it.
  return Node(5, 1).U16(DeviceType).U16(0x100).Ascii("SATA disk");
}

// Rows are ordered by node type, with the fall-back rows last. Those hold subtypes or types
// without a form of their own: the text is the type's general name, the subtype in decimal and the
// remaining bytes in hex, so type 4, subtype 10 with one byte 01 gives MediaPath(10,01). Without
// data the comma is left out as well. A new node form needs a row here, and a fall-back row that
// used its subtype has to change.
std::vector<NodeRowCase> NodeRowCases() {
  // ACPI ids pack three letters into the low 16 bits, five bits each counted from '@', and the
  // product number into the high 16. 0x41D0 splits into 16, 14, 16, which is PNP, so 0x0C0F41D0 is
  // PNP0C0F. 0x1234 splits into 4, 17, 20, which is DQT. Id 0 therefore prints as @@@0000. In the
  // display-only form an expanded node with a PCI root id as HID or CID uses the root's short
  // name, and a PCIe HID wins over a PCI CID.
  std::vector<NodeRowCase> Cases = {
      {"1,1 PCI", PciNode(0x1F, 2), "Pci(0x1F,0x2)", nullptr},
      {"1,2 PC Card", Node(1, 2).U8(3), "PcCard(0x3)", nullptr},
      {"1,3 memory mapped", Node(1, 3).U32(11).U64(0x1000).U64(0x1FFF),
       "MemoryMapped(0xB,0x1000,0x1FFF)", nullptr},
      {"1,4 hardware vendor", Node(1, 4).Guid(kGuid), "VenHw(01234567-89AB-CDEF-0123-456789ABCDEF)",
       nullptr},
      {"1,4 hardware vendor with data", Node(1, 4).Guid(kGuid).Raw({0xAB, 0x01}),
       "VenHw(01234567-89AB-CDEF-0123-456789ABCDEF,AB01)", nullptr},
      {"1,5 controller", Node(1, 5).U32(7), "Ctrl(0x7)", nullptr},
      {"1,6 BMC", Node(1, 6).U8(1).U64(0xCA2), "BMC(0x1,0xCA2)", nullptr},

      {"2,1 ACPI PCI root", PciRootNode(), "PciRoot(0x0)", nullptr},
      {"2,1 ACPI keyboard", Node(2, 1).U32(0x030141D0).U32(0), "Keyboard(0x0)", nullptr},
      {"2,1 ACPI parallel port", Node(2, 1).U32(0x040141D0).U32(0), "ParallelPort(0x0)", nullptr},
      {"2,1 ACPI serial", Node(2, 1).U32(0x050141D0).U32(1), "Serial(0x1)", nullptr},
      {"2,1 ACPI floppy", Node(2, 1).U32(0x060441D0).U32(0), "Floppy(0x0)", nullptr},
      {"2,1 ACPI PCIe root", Node(2, 1).U32(0x0A0841D0).U32(2), "PcieRoot(0x2)", nullptr},
      {"2,1 ACPI other PNP id", Node(2, 1).U32(0x0C0F41D0).U32(3), "Acpi(PNP0C0F,0x3)", nullptr},
      {"2,1 ACPI non-PNP id", Node(2, 1).U32(0x12345678).U32(5), "Acpi(0x12345678,0x5)", nullptr},

      {"2,2 expanded ACPI PCI root, UID 0", ExpandedAcpi(0x0A0341D0, 0, 0, "PNP0A03", "ROOT0", ""),
       "AcpiEx(PNP0A03,@@@0000,0x0,PNP0A03,,ROOT0)", "PciRoot(ROOT0)"},
      {"2,2 expanded ACPI PCI root by CID", ExpandedAcpi(0x00011234, 4, 0x0A0341D0, "X", "", ""),
       "AcpiEx(DQT0001,PNP0A03,0x4,X,,)", "PciRoot(0x4)"},
      {"2,2 expanded ACPI PCIe root beats CID PCI",
       ExpandedAcpi(0x0A0841D0, 1, 0x0A0341D0, "", "", "X"), "AcpiEx(PNP0A08,PNP0A03,0x1,,X,)",
       "PcieRoot(0x1)"},
      {"2,2 expanded ACPI UID string only", ExpandedAcpi(0x0C0F41D0, 0, 0, "", "UID7", ""),
       "AcpiExp(PNP0C0F,0,UID7)", nullptr},
      {"2,2 expanded ACPI UID string and CID",
       ExpandedAcpi(0x0C0F41D0, 0, 0x0C0E41D0, "", "UID7", ""), "AcpiExp(PNP0C0F,PNP0C0E,UID7)",
       nullptr},
      {"2,2 expanded ACPI strings instead of ids",
       ExpandedAcpi(0, 5, 0x0C0F41D0, "VEN0001", "", ""), "AcpiEx(@@@0000,PNP0C0F,0x5,VEN0001,,)",
       "AcpiEx(VEN0001,PNP0C0F,0x5)"},
      {"2,2 expanded ACPI display with CID and UID strings",
       ExpandedAcpi(0x0C0F41D0, 0, 0, "H", "U", "C"), "AcpiEx(PNP0C0F,@@@0000,0x0,H,C,U)",
       "AcpiEx(PNP0C0F,C,U)"},
      {"2,3 ACPI _ADR", Node(2, 3).U32(0x80010100), "AcpiAdr(0x80010100)", nullptr},
      {"2,3 ACPI _ADR with two more", Node(2, 3).U32(0x80010100).U32(0x80010200).U32(0x3),
       "AcpiAdr(0x80010100,0x80010200,0x3)", nullptr},

      {"3,1 ATAPI", Node(3, 1).U8(1).U8(0).U16(3), "Ata(Secondary,Master,0x3)", "Ata(0x3)"},
      {"3,1 ATAPI primary slave", Node(3, 1).U8(0).U8(1).U16(0), "Ata(Primary,Slave,0x0)",
       "Ata(0x0)"},
      {"3,2 SCSI", Node(3, 2).U16(2).U16(5), "Scsi(0x2,0x5)", nullptr},
      {"3,3 Fibre Channel", Node(3, 3).U32(0).U64(0x1122).U64(3), "Fibre(0x1122,0x3)", nullptr},
      {"3,21 Fibre Channel Ex",
       Node(3, 21)
           .U32(0)
           .Raw({1, 2, 3, 4, 5, 6, 7, 8})
           .Raw({0xA, 0xB, 0xC, 0xD, 0xE, 0xF, 0x10, 0x11}),
       "FibreEx(0x0102030405060708,0x0A0B0C0D0E0F1011)", nullptr},
      {"3,22 SAS Ex, no topology", SasEx(0x0000),
       "SasEx(0x5000000000000001,0x0000000000000000,0x2,NoTopology,0,0,0)", nullptr},
      {"3,22 SAS Ex, direct SAS", SasEx(0x0001),
       "SasEx(0x5000000000000001,0x0000000000000000,0x2,SAS,Internal,Direct,0)", nullptr},
      {"3,22 SAS Ex, expanded external SATA", SasEx(0x0372),
       "SasEx(0x5000000000000001,0x0000000000000000,0x2,SATA,External,Expanded,0x4)", nullptr},
      {"3,22 SAS Ex, unknown kind", SasEx(0x0003),
       "SasEx(0x5000000000000001,0x0000000000000000,0x2,0x3,0,0,0)", nullptr},
      {"3,22 SAS Ex, reserved bit", SasEx(0x0081),
       "SasEx(0x5000000000000001,0x0000000000000000,0x2,0x81,0,0,0)", nullptr},
      {"3,23 NVM Express", Node(3, 23).U32(1).Raw({1, 2, 3, 4, 5, 6, 7, 8}),
       "NVMe(0x1,08-07-06-05-04-03-02-01)", nullptr},
      {"3,25 UFS", Node(3, 25).U8(1).U8(2), "UFS(0x1,0x2)", nullptr},
      {"3,26 SD", Node(3, 26).U8(3), "SD(0x3)", nullptr},
      {"3,29 eMMC", Node(3, 29).U8(0), "eMMC(0x0)", nullptr},
      {"3,4 1394", Node(3, 4).U32(0).U64(0x0011223344556677), "I1394(0011223344556677)", nullptr},
      {"3,5 USB", Node(3, 5).U8(3).U8(0), "USB(0x3,0x0)", nullptr},
      {"3,16 USB WWID, terminated serial", Node(3, 16).U16(1).U16(0x8086).U16(0x1234).Ucs2(u"AB12"),
       "UsbWwid(0x8086,0x1234,0x1,\"AB12\")", nullptr},
      {"3,16 USB WWID, serial fills the node",
       Node(3, 16).U16(1).U16(0x8086).U16(0x1234).Ucs2(u"AB12", false),
       "UsbWwid(0x8086,0x1234,0x1,\"AB12\")", nullptr},
      {"3,17 logical unit", Node(3, 17).U8(4), "Unit(0x4)", nullptr},
      {"3,15 USB class HID", UsbClass(3, 1), "UsbHID(0x46D,0xC52B,0x1,0x2)", nullptr},
      {"3,15 USB class mass storage", UsbClass(8, 6), "UsbMassStorage(0x46D,0xC52B,0x6,0x2)",
       nullptr},
      {"3,15 USB class wireless", UsbClass(224, 1), "UsbWireless(0x46D,0xC52B,0x1,0x2)", nullptr},
      {"3,15 USB class DFU", UsbClass(254, 1), "UsbDeviceFirmwareUpdate(0x46D,0xC52B,0x2)",
       nullptr},
      {"3,15 USB class IrDA bridge", UsbClass(254, 2), "UsbIrdaBridge(0x46D,0xC52B,0x2)", nullptr},
      {"3,15 USB class test and measurement", UsbClass(254, 3),
       "UsbTestAndMeasurement(0x46D,0xC52B,0x2)", nullptr},
      {"3,15 USB class 254 other subclass", UsbClass(254, 4), "UsbClass(0x46D,0xC52B,0xFE,0x4,0x2)",
       nullptr},
      {"3,15 USB class without a name", UsbClass(0xFF, 0), "UsbClass(0x46D,0xC52B,0xFF,0x0,0x2)",
       nullptr},
      {"3,18 SATA", Node(3, 18).U16(1).U16(0xFFFF).U16(0), "Sata(0x1,0xFFFF,0x0)", nullptr},
      {"3,6 I2O", Node(3, 6).U32(9), "I2O(0x9)", nullptr},
      {"3,11 MAC, Ethernet", Node(3, 11).Raw({0, 0x11, 0x22, 0x33, 0x44, 0x55}).Zeros(26).U8(1),
       "MAC(001122334455,0x1)", nullptr},
      {"3,11 MAC, other interface type", Node(3, 11).Raw({0xAA}).Zeros(30).Raw({0xBB}).U8(6),
       "MAC(AA000000000000000000000000000000000000000000000000000000000000BB,0x6)", nullptr},
      {"3,12 IPv4 with gateway", Ipv4(6, 1, true),
       "IPv4(10.0.0.1,TCP,Static,10.0.0.2,10.0.0.254,255.255.255.0)", "IPv4(10.0.0.1)"},
      {"3,12 IPv4 without gateway", Ipv4(17, 0, false), "IPv4(10.0.0.1,UDP,DHCP,10.0.0.2)",
       "IPv4(10.0.0.1)"},
      {"3,12 IPv4 other protocol", Ipv4(0x99, 0, false), "IPv4(10.0.0.1,0x99,DHCP,10.0.0.2)",
       "IPv4(10.0.0.1)"},
      {"3,13 IPv6 with gateway", Ipv6(1, true),
       "IPv6(2001:0000:0000:0000:0000:0000:0000:0001,TCP,StatelessAutoConfigure,"
       "FE80:0000:0000:0000:0000:0000:0000:0002,0x40,2001:0000:0000:0000:0000:0000:0000:00FE)",
       "IPv6(2001:0000:0000:0000:0000:0000:0000:0001)"},
      {"3,13 IPv6 static", Ipv6(0, false),
       "IPv6(2001:0000:0000:0000:0000:0000:0000:0001,TCP,Static,"
       "FE80:0000:0000:0000:0000:0000:0000:0002)",
       "IPv6(2001:0000:0000:0000:0000:0000:0000:0001)"},
      {"3,13 IPv6 stateful", Ipv6(2, false),
       "IPv6(2001:0000:0000:0000:0000:0000:0000:0001,TCP,StatefulAutoConfigure,"
       "FE80:0000:0000:0000:0000:0000:0000:0002)",
       "IPv6(2001:0000:0000:0000:0000:0000:0000:0001)"},
      {"3,9 InfiniBand", Node(3, 9).U32(1).Guid(kGuid).U64(2).U64(3).U64(4),
       "Infiniband(0x1,01234567-89AB-CDEF-0123-456789ABCDEF,0x2,0x3,0x4)", nullptr},
      {"3,14 UART", Uart(115200, 8, 1, 1), "Uart(115200,8,N,1)", nullptr},
      {"3,14 UART defaults", Uart(0, 0, 0, 0), "Uart(DEFAULT,DEFAULT,D,D)", nullptr},
      {"3,14 UART even, 1.5 stop bits", Uart(9600, 7, 2, 2), "Uart(9600,7,E,1.5)", nullptr},
      {"3,14 UART odd, 2 stop bits", Uart(9600, 7, 3, 3), "Uart(9600,7,O,2)", nullptr},
      {"3,14 UART mark", Uart(9600, 7, 4, 1), "Uart(9600,7,M,1)", nullptr},
      {"3,14 UART space", Uart(9600, 7, 5, 1), "Uart(9600,7,S,1)", nullptr},
      {"3,14 UART unknown parity and stop bits", Uart(9600, 7, 9, 7), "Uart(9600,7,x,x)", nullptr},
      {"3,10 messaging vendor", Node(3, 10).Guid(kGuid).Raw({0x12}),
       "VenMsg(01234567-89AB-CDEF-0123-456789ABCDEF,12)", nullptr},
      {"3,19 iSCSI", Iscsi(0, 0x100A),
       "iSCSI(iqn.2026-01.test:disk,0x1,0x0000000000000001,CRC32C,CRC32C,CHAP_UNI,TCP)", nullptr},
      {"3,19 iSCSI no authentication", Iscsi(1, 0x1800),
       "iSCSI(iqn.2026-01.test:disk,0x1,0x0000000000000001,None,None,None,reserved)", nullptr},
      {"3,19 iSCSI CHAP bidirectional", Iscsi(0, 0),
       "iSCSI(iqn.2026-01.test:disk,0x1,0x0000000000000001,None,None,CHAP_BI,TCP)", nullptr},
      {"3,20 VLAN", Node(3, 20).U16(100), "Vlan(100)", nullptr},
      {"3,31 DNS IPv4", Node(3, 31).U8(0).Raw({8, 8, 8, 8}).Zeros(12).Raw({1, 1, 1, 1}).Zeros(12),
       "Dns(8.8.8.8,1.1.1.1)", nullptr},
      {"3,31 DNS IPv6", Node(3, 31).U8(1).Raw(Ipv6Address(0x20, 0x01, 0x53)),
       "Dns(2001:0000:0000:0000:0000:0000:0000:0053)", nullptr},
      {"3,24 URI", Node(3, 24).Ascii("http://example.test/boot.efi", false),
       "Uri(http://example.test/boot.efi)", nullptr},
      {"3,27 Bluetooth", Node(3, 27).Raw({1, 2, 3, 4, 5, 0xAB}), "Bluetooth(0102030405AB)",
       nullptr},
      {"3,28 Wi-Fi", Node(3, 28).Ascii("HomeNet").Zeros(24), "Wi-Fi(HomeNet)", nullptr},
      {"3,28 Wi-Fi, SSID of 32 bytes", Node(3, 28).Ascii("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", false),
       "Wi-Fi(ABCDEFGHIJKLMNOPQRSTUVWXYZ012345)", nullptr},
      {"3,30 Bluetooth LE", Node(3, 30).Raw({1, 2, 3, 4, 5, 6}).U8(1),
       "BluetoothLE(010203040506,0x01)", nullptr},

      {"4,1 hard drive GPT", HardDrive(1, hostdxe::testing::GuidBytes(kGuid), 2),
       "HD(1,GPT,01234567-89AB-CDEF-0123-456789ABCDEF,0x800,0x100000)", nullptr},
      {"4,1 hard drive MBR", HardDrive(2, MbrSignature(0x1234ABCD), 1),
       "HD(2,MBR,0x1234ABCD,0x800,0x100000)", nullptr},
      {"4,1 hard drive without signature", HardDrive(3, Bytes(16, 0), 0),
       "HD(3,0,0,0x800,0x100000)", nullptr},
      {"4,2 CD-ROM", Node(4, 2).U32(1).U64(0x10).U64(0x20), "CDROM(0x1,0x10,0x20)", "CDROM(0x1)"},
      {"4,3 media vendor", Node(4, 3).Guid(kGuid), "VenMedia(01234567-89AB-CDEF-0123-456789ABCDEF)",
       nullptr},
      {"4,5 media protocol", Node(4, 5).Guid(kGuid), "Media(01234567-89AB-CDEF-0123-456789ABCDEF)",
       nullptr},
      {"4,4 file path", FilePathNode(u"\\EFI\\BOOT\\BOOTX64.EFI"), "\\EFI\\BOOT\\BOOTX64.EFI",
       nullptr},
      {"4,7 firmware volume", Node(4, 7).Guid(kGuid), "Fv(01234567-89AB-CDEF-0123-456789ABCDEF)",
       nullptr},
      {"4,6 firmware file", Node(4, 6).Guid(kGuid), "FvFile(01234567-89AB-CDEF-0123-456789ABCDEF)",
       nullptr},
      {"4,8 relative offset range", Node(4, 8).U32(0).U64(0x100).U64(0x1FF), "Offset(0x100,0x1FF)",
       nullptr},
      {"4,9 RAM disk, virtual disk", RamDisk("77AB535A-45FC-624B-5560-F7B281D1F96E", 0),
       "VirtualDisk(0x1000,0x1FFF,0)", nullptr},
      {"4,9 RAM disk, virtual CD", RamDisk("3D5ABD30-4175-87CE-6D64-D2ADE523C4BB", 1),
       "VirtualCD(0x1000,0x1FFF,1)", nullptr},
      {"4,9 RAM disk, persistent virtual disk", RamDisk("5CEA02C9-4D07-69D3-269F-4496FBE096F9", 2),
       "PersistentVirtualDisk(0x1000,0x1FFF,2)", nullptr},
      {"4,9 RAM disk, persistent virtual CD", RamDisk("08018188-42CD-BB48-100F-5387D53DED3D", 3),
       "PersistentVirtualCD(0x1000,0x1FFF,3)", nullptr},
      {"4,9 RAM disk, other type", RamDisk(kGuid, 4),
       "RamDisk(0x1000,0x1FFF,4,01234567-89AB-CDEF-0123-456789ABCDEF)", nullptr},

      {"5,1 BBS hard disk", Bbs(2), "BBS(HD,SATA disk,0x100)", "BBS(HD,SATA disk)"},
      {"5,1 BBS network", Bbs(6), "BBS(Network,SATA disk,0x100)", "BBS(Network,SATA disk)"},
      {"5,1 BBS other type", Bbs(0x80), "BBS(0x80,SATA disk,0x100)", "BBS(0x80,SATA disk)"},

      {"fall-back, messaging subtype 8", Node(3, 8).Raw({0xAA, 0xBB, 0x01}), "Msg(8,AABB01)",
       nullptr},
      {"fall-back, hardware subtype 9", Node(1, 9), "HardwarePath(9)", nullptr},
      {"fall-back, ACPI subtype 4", Node(2, 4).U8(0x5A), "AcpiPath(4,5A)", nullptr},
      {"fall-back, media subtype 10", Node(4, 10).U8(1), "MediaPath(10,01)", nullptr},
      {"fall-back, BBS subtype 2", Node(5, 2), "BbsPath(2)", nullptr},
      {"fall-back, type 6", Node(6, 3).U8(0xC4), "Path(6,3,C4)", nullptr},
  };
  return Cases;
}

TEST_F(DevicePathTextTest, EveryNodeRowPrintsItsTextInBothForms) {
  for (const NodeRowCase &Case : NodeRowCases()) {
    Bytes Path = PathOf({Case.Node});
    EXPECT_EQ(Text(Path), Case.Full) << Case.Row;
    // The second text falls back to Full, so a row with nullptr states that DisplayOnly changes
    // nothing for that node.
    EXPECT_EQ(Text(Path, /*DisplayOnly=*/true), Case.DisplayOnly ? Case.DisplayOnly : Case.Full)
        << Case.Row << " (display-only)";
  }
}

// Each vendor GUID here has a special text that may be used only when shortcuts are allowed. With
// shortcuts off the same node must print as VenMsg with its GUID, so both conversions run for each
// row.
TEST_F(DevicePathTextTest, MessagingVendorShortcutsApplyOnlyWhenAllowed) {
  struct Case {
    const char *Name;
    Bytes Node;
    const char *Shortcut;
  };
  auto Vendor = [](const char *Guid) { return Node(3, 10).Guid(Guid); };
  // SAS vendor data: reserved u32 at 20, address at 24, LUN at 32, topology
  // at 40, relative target port at 42.
  auto SasVendor = [](std::uint16_t Topology) {
    // Topology follows the same bits as in SasEx: 0x0142 has low bits 2 and 0x40 for Expanded, and
    // its high byte 1 prints as 0x2. Here the address is a little-endian number, written with U64,
    // and the reserved 7 comes first in the data but last in the text.
    return Node(3, 10).Guid(kSas).U32(7).U64(0x5000C50012345678).U64(0).U16(Topology).U16(1);
  };
  const Case Cases[] = {
      {"PC-ANSI", Vendor("E0C14753-F9BE-11D2-9A0C-0090273FC14D"), "VenPcAnsi()"},
      {"VT-100", Vendor(kVt100), "VenVt100()"},
      {"VT-100+", Vendor("7BAEC70B-57E0-4C76-8E87-2F9E28088343"), "VenVt100Plus()"},
      {"VT-UTF8", Vendor("AD15A0D6-8BEC-4ACF-A073-D01DE77E2D88"), "VenUtf8()"},
      {"debug port", Vendor("EBA4E8D2-3858-41EC-A281-2647BA9660D0"), "DebugPort()"},
      {"flow control none", Node(3, 10).Guid(kUartFlowControl).U32(0), "UartFlowCtrl(None)"},
      {"flow control hardware", Node(3, 10).Guid(kUartFlowControl).U32(1),
       "UartFlowCtrl(Hardware)"},
      {"flow control XON/XOFF", Node(3, 10).Guid(kUartFlowControl).U32(0x6),
       "UartFlowCtrl(XonXoff)"},
      {"SAS direct", SasVendor(0x0001),
       "SAS(0x5000C50012345678,0x0,0x1,SAS,Internal,Direct,0,0x7)"},
      {"SAS no topology", SasVendor(0x0000),
       "SAS(0x5000C50012345678,0x0,0x1,NoTopology,0,0,0,0x7)"},
      {"SAS expanded", SasVendor(0x0142),
       "SAS(0x5000C50012345678,0x0,0x1,SAS,Internal,Expanded,0x2,0x7)"},
      {"SAS unknown kind", SasVendor(0x000F), "SAS(0x5000C50012345678,0x0,0x1,0xF,0,0,0,0x7)"},
  };
  for (const auto &Entry : Cases) {
    Bytes Path = PathOf({Entry.Node});
    EXPECT_EQ(Text(Path), Entry.Shortcut) << Entry.Name;
    std::string Generic = Text(Path, false, /*Shortcuts=*/false);
    // Only the start is compared, because the rest depends on each node's GUID and data.
    EXPECT_TRUE(Generic.starts_with("VenMsg(")) << Entry.Name << ": " << Generic;
  }
  // A vendor node with nothing after the GUID prints no comma, so the generic text is compared in
  // full once.
  EXPECT_EQ(Text(PathOf({Vendor(kVt100)}), false, false),
            "VenMsg(DFA66065-B419-11D3-9A2D-0090273FC14D)");
}

TEST_F(DevicePathTextTest, NodesAreJoinedBySlashAndInstancesByComma) {
  Bytes Sata = Node(3, 18).U16(0).U16(0xFFFF).U16(0);
  Bytes Gpt = HardDrive(1, hostdxe::testing::GuidBytes(kGuid), 2);
  // A file path node prints its name as stored, so the slash that joins nodes stands directly
  // before the name's own first backslash.
  EXPECT_EQ(Text(PathOf({PciRootNode(), PciNode(0x17, 0), Sata, Gpt,
                         FilePathNode(u"\\EFI\\BOOT\\BOOTX64.EFI")})),
            "PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)/"
            "HD(1,GPT,01234567-89AB-CDEF-0123-456789ABCDEF,0x800,0x100000)/"
            "\\EFI\\BOOT\\BOOTX64.EFI");

  // Concat is used because PathOf would end the whole path after the first instance. The
  // end-instance node only separates; the end-of-path node added by the inner PathOf stops the
  // conversion.
  EXPECT_EQ(Text(Concat({PciRootNode(), PciNode(1, 0), EndInstanceNode(),
                         PathOf({PciRootNode(1), PciNode(2, 0)})})),
            "PciRoot(0x0)/Pci(0x1,0x0),PciRoot(0x1)/Pci(0x2,0x0)");
}

TEST_F(DevicePathTextTest, FlowControlMapThreePrintsNothingButKeepsTheSlash) {
  // A map of 3 matches none of the None, Hardware or XonXoff values used above, and the node
  // yields no text. The slash before it is still written, so two slashes meet ahead of the Pci
  // node.
  Bytes Path = PathOf({PciRootNode(), Node(3, 10).Guid(kUartFlowControl).U32(3), PciNode(1, 0)});
  EXPECT_EQ(Text(Path), "PciRoot(0x0)//Pci(0x1,0x0)");
}

TEST_F(DevicePathTextTest, NullAndEmptyPaths) {
  // A null path gives a null result, while a path that ends at once gives an allocated empty
  // string, which the caller still has to free.
  EXPECT_EQ(ConvertDevicePathToText(nullptr, FALSE, TRUE), nullptr);
  // The temporary bytes of EndNode live until the end of this statement, which covers the call;
  // the pointer must not be kept beyond it.
  CHAR16 *Empty = ConvertDevicePathToText(AsPath(EndNode()), FALSE, TRUE);
  ASSERT_NE(Empty, nullptr);
  EXPECT_EQ(Empty[0], 0);
  PoolFree(Empty);
}

// A Length below the four header bytes ends the conversion, because the next node could not be
// found from it, and the text before it is kept. A node with a usable but short Length is still
// printed. For the odd file path the last byte 0x43 has no partner, so its high half reads as zero
// and the character is C, giving ABC.
TEST_F(DevicePathTextTest, MalformedPathsStopAtTheBadNodeOrReadOnlyTheNode) {
  struct Case {
    const char *Name;
    Bytes Path;
    const char *Expected;
  };
  // Fields that lie past a node's Length read as zero, and text fields end at
  // the node's end: under ASan any read past a node copy fails the test.
  const Case Cases[] = {
      {"zero-length node", PathOf({PciRootNode(), Node(1, 1).Raw({1, 2}).Length(0)}),
       "PciRoot(0x0)"},
      {"length-2 node", PathOf({PciRootNode(), Node(1, 1).Raw({1, 2}).Length(2)}), "PciRoot(0x0)"},
      {"unterminated file path", PathOf({Node(4, 4).Ucs2(u"AB", false)}), "AB"},
      {"file path of odd length", PathOf({Node(4, 4).Ucs2(u"AB", false).U8(0x43)}), "ABC"},
      {"PCI node of header only", PathOf({Node(1, 1)}), "Pci(0x0,0x0)"},
      {"hard drive cut after the partition", PathOf({Node(4, 1).U32(1)}), "HD(1,0,0,0x0,0x0)"},
      {"expanded ACPI with unterminated strings",
       PathOf({Node(2, 2).U32(0x0C0F41D0).U32(0).U32(0).Ascii("HID", false)}),
       "AcpiEx(PNP0C0F,@@@0000,0x0,HID,,)"},
      {"expanded ACPI cut before its strings", PathOf({Node(2, 2).U32(0x0C0F41D0)}),
       "AcpiEx(PNP0C0F,@@@0000,0x0,,,)"},
      {"BBS without description", PathOf({Node(5, 1).U16(1)}), "BBS(Floppy,,0x0)"},
      {"SAS vendor cut after the GUID", PathOf({Node(3, 10).Guid(kSas)}),
       "SAS(0x0,0x0,0x0,NoTopology,0,0,0,0x0)"},
      {"USB WWID without serial", PathOf({Node(3, 16).U16(1)}), "UsbWwid(0x0,0x0,0x1,\"\")"},
      {"DNS without addresses", PathOf({Node(3, 31)}), "Dns()"},
      {"ACPI _ADR without address", PathOf({Node(2, 3)}), "AcpiAdr(0x0)"},
      {"URI without text", PathOf({Node(3, 24)}), "Uri()"},
  };
  for (const auto &Entry : Cases) {
    // The fixture's teardown also applies to these paths, so giving up at a damaged node must not
    // leave its working copies allocated.
    EXPECT_EQ(Text(Entry.Path), Entry.Expected) << Entry.Name;
  }
}

TEST_F(DevicePathTextTest, AllocationFailuresLeaveTextOutButNeverCrashOrLeak) {
  // Two instances and a node with a quoted serial number bring separators, numbers and text fields
  // into one path, so a failure can fall into different stages of the conversion.
  Bytes Path = Concat({PciRootNode(), PciNode(1, 0), EndInstanceNode(),
                       PathOf({Node(3, 16).U16(1).U16(2).U16(3).Ucs2(u"SN"), FilePathNode(u"x")})});
  // Taken while allocations still work, as the upper limit for the texts below.
  const std::string Full = Text(Path);
  ASSERT_EQ(Full, "PciRoot(0x0)/Pci(0x1,0x0),UsbWwid(0x2,0x3,0x1,\"SN\")/x");
  // Failing from the N-th allocation on gives a shorter text (possibly none
  // at all), never more than the full text.
  for (std::size_t Allowed = 0; Allowed < 40; Allowed++) {
    // Allowed is the number of allocations that still succeed: with 0 the first one fails already,
    // and higher values move the failure further into the conversion.
    Platform.FailAllocationsAfter(Allowed);
    std::string Partial = Text(Path);
    // Lifted again in each round, before the checks, so the limit of one round does not carry over
    // to the next.
    Platform.AllowAllAllocations();
    if (Partial != "<NULL>") {
      // This bounds the length only; Partial is not required to be a prefix of Full.
      EXPECT_LE(Partial.size(), Full.size()) << "allowed " << Allowed;
    }
    // Checked inside the loop, so a leak is reported with the value of Allowed that caused it and
    // not just once in TearDown.
    EXPECT_EQ(Platform.OutstandingAllocations(), 0u) << "allowed " << Allowed;
  }
}

TEST_F(DevicePathTextTest, AccumulatorGrowsByTwiceTheAppendOrDoublesAndStaysTerminated) {
  // Zeroed means no buffer, no characters and no capacity, the state from which the first append
  // must allocate.
  PATH_TEXT Accumulator = {};
  AppendText(&Accumulator, u"%a", "abc");
  // (Count + 2 + 2n) characters: (0 + 2 + 6) x 2 bytes.
  EXPECT_EQ(Accumulator.Capacity, 16u);
  CHAR16 *First = Accumulator.Buffer;
  AppendText(&Accumulator, u"de");
  // Three characters plus two and the terminator need 12 bytes, which the 16 hold, so the pointer
  // must stay the same.
  EXPECT_EQ(Accumulator.Buffer, First) << "a fitting append reallocates";
  // This adds seven characters: 5 + 7 + 1 = 13 characters need 26 bytes, more than the 16 held, so
  // the buffer has to grow.
  AppendText(&Accumulator, u"0x%x", 0x12345);
  EXPECT_EQ(Accumulator.Count, 12u);
  // Capacity counts bytes, Count characters. The append formula gives 42 bytes and doubling 16
  // would give only 32, so the larger one is used.
  EXPECT_EQ(Accumulator.Capacity, (5u + 2 + 14) * 2);
  EXPECT_EQ(std::u16string(Accumulator.Buffer), u"abcde0x12345");
  // Small appends double the buffer instead, so a long run of them copies
  // the text only a logarithmic number of times.
  while (Accumulator.Capacity == 42) {
    // 42 bytes hold 20 characters and the terminator. When a single character no longer fits, the
    // formula asks for (20 + 2 + 2) x 2 = 48 bytes, and doubling to 84 is larger, which ends the
    // loop.
    AppendText(&Accumulator, u"x");
  }
  EXPECT_EQ(Accumulator.Capacity, 84u);
  // Count leaves out the terminator, so it is also the index where the zero must stand after the
  // text has been moved.
  EXPECT_EQ(Accumulator.Buffer[Accumulator.Count], 0);
  // The accumulator does not release its buffer by itself, so without this call TearDown would
  // find one block outstanding.
  PoolFree(Accumulator.Buffer);
}

} // namespace

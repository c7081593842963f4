// SPDX-License-Identifier: MIT
//
// Boot requests: a BootNext that names a boot class, the class of an
// option's path, BootFlow and LastBootFailed.
#include <gtest/gtest.h>

#include <optional>

#include "bootselect/bootstate/BootRequests.h"
#include "bootselect/bootstate/FastBootState.h"
#include "bootselect/flow/BootFlowSteps.h"
#include "common/Pool.h"
#include "tests/bootselect/options/OptionListFixture.h"
#include "uefi/VariableGuids.h"

namespace hostdxe::testing {
namespace {

// Tests how boot requests held in variables steer the boot. The fixture puts options into
// mBootOptionList and writes BootNext to the host's variable store; ReadBootNextClass and then
// ResolveBootNextClass act on both, and the tests read the variable back. The remaining tests call
// one function on a path or a variable and compare the result. The fast-boot state is global, so
// the fixture resets it for each test.
constexpr EFI_GUID BootFlowGuid = BOOT_FLOW_VARIABLE_GUID;
constexpr EFI_GUID FastBootGuid = FAST_BOOT_VARIABLE_GUID;

Bytes UsbNode() {
  // A messaging node for USB with parent port 1 and interface 0.
  return Node(3, 5, {1, 0});
}
Bytes MacNode() {
  // A MAC address node carries a 32-byte address and a 1-byte interface type, 33 bytes after the
  // header.
  return Node(3, 11, Bytes(33, 0));
}
Bytes CdRomNode() {
  // The CD-ROM node's data is a 4-byte boot entry and two 8-byte fields, start and size: 20 bytes.
  return Node(4, 2, Bytes(20, 0));
}

class BootRequests : public OptionListTest {
protected:
  BootRequests() { ResetFastBootState(); }

  // The path is copied into pool memory, so the option does not depend on the caller's temporary
  // Bytes.
  BOOT_OPTION *AddOption(UINT16 Number, const Bytes &Path) {
    BOOT_OPTION *Option = NewBootOption(&mBootOptionList);
    Option->OptionNumber = Number;
    Option->FilePathListLength = Path.size();
    Option->FilePathList =
        static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PoolAllocCopy(Path.size(), Path.data()));
    return Option;
  }
  void SetBootNext(UINT16 Number) {
    // Stored low byte first: 0x0010 becomes 10 00.
    Firmware.SetVariable(u"BootNext", GlobalGuid,
                         {static_cast<UINT8>(Number), static_cast<UINT8>(Number >> 8)});
  }
  std::optional<Bytes> BootNext() { return Firmware.GetVariable(u"BootNext", GlobalGuid); }
};

struct ClassCase {
  const char *Name;
  Bytes Path;
  UINT16 Class;
};

// PCI nodes decide nothing, so the walk passes them. In the USB case the USB node comes before the
// hard-drive node and makes the class USB, while a path holding only a file has no class.
TEST_F(BootRequests, AnOptionsClassIsDecidedByItsFirstDecisiveNode) {
  const ClassCase Cases[] = {
      {"hard drive",
       Path({PciRootNode(0), PciNode(0x17, 0), HardDriveNode(1, 1), FileNode(u"\\a")}),
       BOOT_CLASS_HARD_DRIVE},
      {"USB-attached disk",
       Path({PciRootNode(0), PciNode(0x14, 0), UsbNode(), HardDriveNode(1, 2)}),
       BOOT_CLASS_USB_HARD_DRIVE},
      {"CD/DVD", Path({PciRootNode(0), PciNode(0x17, 0), CdRomNode()}), BOOT_CLASS_CD_DVD},
      {"network", Path({PciRootNode(0), PciNode(0x1F, 6), MacNode()}), BOOT_CLASS_NETWORK},
      {"a file only", Path({FileNode(u"\\EFI\\BOOT\\BOOTX64.EFI")}), BOOT_CLASS_NONE},
  };
  for (const ClassCase &Case : Cases) {
    EXPECT_EQ(
        GetBootClassOfPath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Case.Path.data()),
                           Case.Path.size()),
        Case.Class)
        << Case.Name;
  }
  // A node that claims to reach past the path ends the walk.
  Bytes Cut = Path({PciRootNode(0), HardDriveNode(1, 1)});
  // Byte 2 is the low byte of the first node's length. With 0xF0 the node claims at least 240
  // bytes, so the hard-drive node behind it is never reached.
  Cut[2] = 0xF0;
  EXPECT_EQ(GetBootClassOfPath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Cut.data()),
                               Cut.size()),
            BOOT_CLASS_NONE);
}

// Option 0x0010 only names the class. 0x0002 and 0x0003 are both CD/DVD and the later one wins, so
// BootNext changes from 10 00 to 03 00. The flags are checked between the two calls because the
// reading step sets them.
TEST_F(BootRequests, ABootNextNamingTheCdClassLeavesTheLastCdOptionOfBootOrder) {
  BOOT_OPTION *Pseudo = AddOption(0x0010, Path({BbsNode(BOOT_CLASS_CD_DVD)}));
  AddOption(0x0001, Path({PciRootNode(0), PciNode(0x17, 0), HardDriveNode(1, 1)}));
  AddOption(0x0002, Path({PciRootNode(0), PciNode(0x17, 0), CdRomNode()}));
  AddOption(0x0003, Path({PciRootNode(0), PciNode(0x17, 1), CdRomNode()}));
  AddOption(0x0004, Path({PciRootNode(0), PciNode(0x14, 0), UsbNode(), HardDriveNode(1, 2)}));
  SetBootNext(0x0010);
  ReadBootNextClass();
  EXPECT_TRUE(mBootNextClassPending);
  EXPECT_TRUE(Pseudo->FirmwareManaged);
  ResolveBootNextClass();
  EXPECT_EQ(BootNext(), Bytes({0x03, 0x00}));
}

// Both disks have a hard-drive node; only the USB node in 0x0004 tells them apart.
TEST_F(BootRequests, AUsbDiskClassResolvesToTheUsbDiskNotTheInternalOne) {
  AddOption(0x0010, Path({BbsNode(BOOT_CLASS_USB_HARD_DRIVE)}));
  AddOption(0x0001, Path({PciRootNode(0), PciNode(0x17, 0), HardDriveNode(1, 1)}));
  AddOption(0x0004, Path({PciRootNode(0), PciNode(0x14, 0), UsbNode(), HardDriveNode(1, 2)}));
  SetBootNext(0x0010);
  ReadBootNextClass();
  ResolveBootNextClass();
  EXPECT_EQ(BootNext(), Bytes({0x04, 0x00}));
}

TEST_F(BootRequests, AnOrdinaryBootNextStaysUntouched) {
  AddOption(0x0001, Path({PciRootNode(0), PciNode(0x17, 0), HardDriveNode(1, 1)}));
  AddOption(0x0002, Path({BbsNode(2)})); // a legacy hard disk, not a class
  for (UINT16 Number : {UINT16{0x0001}, UINT16{0x0002}}) {
    SetBootNext(Number);
    // Starts each round afresh, so that nothing left by the first number affects the second.
    ResetFastBootState();
    ReadBootNextClass();
    EXPECT_FALSE(mBootNextClassPending);
    ResolveBootNextClass();
    EXPECT_EQ(BootNext(), Bytes({static_cast<UINT8>(Number), 0x00}));
  }
}

TEST_F(BootRequests, OnlyAFourByteZeroBootFlowLetsFastBootGoOn) {
  // Has to come before the loop, which creates the variable.
  EXPECT_EQ(CheckBootFlow(), EFI_SUCCESS); // missing
  const struct {
    Bytes Flow;
    EFI_STATUS Check;
    EFI_STATUS Mode;
  } Cases[] = {
      {{0, 0, 0, 0}, EFI_SUCCESS, EFI_SUCCESS},
      {{4, 0, 0, 0}, EFI_UNSUPPORTED, EFI_UNSUPPORTED},
      {{7, 0, 0, 0}, EFI_UNSUPPORTED, EFI_SUCCESS},
      {{0}, EFI_UNSUPPORTED, EFI_SUCCESS},
      {{0, 0, 0}, EFI_UNSUPPORTED, EFI_SUCCESS},
  };
  // CheckBootFlow accepts only four zero bytes, so even a single zero byte is refused. Of these
  // values CheckBootFlowMode refuses only 4: a flow of 7 fails the first check and passes the
  // second.
  for (const auto &Case : Cases) {
    Firmware.SetVariable(u"BootFlow", BootFlowGuid, Case.Flow, EFI_VARIABLE_BOOTSERVICE_ACCESS);
    EXPECT_EQ(CheckBootFlow(), Case.Check) << Case.Flow.size() << " bytes";
    EXPECT_EQ(CheckBootFlowMode(), Case.Mode) << Case.Flow.size() << " bytes";
  }
}

TEST_F(BootRequests, LastBootFailedIsClearedInPlaceAndNeverCreated) {
  ClearLastBootFailed();
  EXPECT_FALSE(Firmware.GetVariable(u"LastBootFailed", FastBootGuid).has_value());
  // Zeros of its own size and attributes, whatever that size is.
  for (std::size_t Size : {4u, 1u, 16u, 300u}) {
    Bytes Set(Size, 0);
    Set[0] = 1;
    Firmware.SetVariable(u"LastBootFailed", FastBootGuid, Set,
                         EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
    ClearLastBootFailed();
    UINT32 Attributes = 0;
    EXPECT_EQ(Firmware.GetVariable(u"LastBootFailed", FastBootGuid, &Attributes), Bytes(Size, 0))
        << Size << " bytes";
    EXPECT_EQ(Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
  }
}

} // namespace
} // namespace hostdxe::testing

// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "bootselect/flow/DeviceBlockingPolicy.h"
#include "tests/bootselect/flow/BootSelectFixture.h"
#include "uefi/DevicePath.h"
#include "uefi/Protocol/BootManagerPolicy.h"
#include "uefi/Protocol/PciIo.h"

namespace hostdxe::testing {
namespace {

// Runs the driver entry, puts three fake PCI functions on handles with their device paths, and
// then checks the block state the module's policy object gives for hand-built paths. A test sets a
// class default or a device entry and asks for the state through StateOf, which hands raw path
// bytes to the policy. The policy looks at the base class and attributes the fakes report, so the
// outcome depends on both the path and the installed function. Because the policy object outlives
// a test, whatever a test sets has to be undone before the next one.
constexpr EFI_GUID NetworkClass = EFI_BOOT_MANAGER_POLICY_NETWORK_GUID;
constexpr EFI_GUID OptionRomClass = DEVICE_BLOCKING_OPTION_ROM_CLASS_GUID;
constexpr EFI_GUID PciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
constexpr EFI_GUID DevicePathGuid =
    EFI_GUID_VALUE(0x09576E91, 0x6D3F, 0x11D2, 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B);

using Bytes = std::vector<UINT8>;

// A node is a four-byte header and its payload, with the length counting both. Only the low length
// byte is written and the high one stays zero, so the payload may hold at most 251 bytes. Pci(3),
// for example, has two payload bytes and gives 01 01 06 00 00 03.
Bytes Node(UINT8 Type, UINT8 SubType, const Bytes &Payload) {
  Bytes Out(4 + Payload.size());
  Out[0] = Type;
  Out[1] = SubType;
  Out[2] = static_cast<UINT8>(Out.size());
  std::copy(Payload.begin(), Payload.end(), Out.begin() + 4);
  return Out;
}
Bytes Path(std::initializer_list<Bytes> Nodes) {
  Bytes Out;
  for (const Bytes &N : Nodes) {
    Out.insert(Out.end(), N.begin(), N.end());
  }
  // The end-of-entire-path node, type 7Fh, subtype FFh and length 4, tells a reader of the path
  // where to stop.
  for (UINT8 Byte : {0x7F, 0xFF, 4, 0}) {
    Out.push_back(Byte);
  }
  return Out;
}
// An ACPI node: the little-endian hardware id 0A0341D0h, which is PNP0A03, followed by a zero unit
// id.
const Bytes PciRoot = Node(2, 1, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0});
// The payload of a PCI node is the function first and then the device, so the argument goes into
// the second byte and the function is 0.
Bytes Pci(UINT8 Device) {
  return Node(1, 1, {0, Device});
}
// A relative offset range node, one of the two forms of option ROM location used here; the
// memory-mapped node below is the other. Both carry 20 payload bytes, the size their node types
// require.
const Bytes RomOffset = Node(4, 8, Bytes(20, 0));
const Bytes MemoryMapped = Node(1, 3, Bytes(20, 0));
const Bytes FileNode = Node(4, 4, {'A', 0, 0, 0});
// The result points into the vector, so it is good only while the vector lives and is not resized.
EFI_DEVICE_PATH_PROTOCOL *AsPath(Bytes &B) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(B.data());
}

// A PCI function answering its base class and attributes.
struct FakePciDevice {
  // Must stay the first member, because Of turns the protocol pointer straight back into the
  // device that holds it.
  EFI_PCI_IO_PROTOCOL Protocol{};
  UINT8 BaseClass;
  UINT64 Attributes;
  Bytes DevicePath;

  FakePciDevice(UINT8 Class, UINT64 Attrs, Bytes PathBytes)
      : BaseClass(Class), Attributes(Attrs), DevicePath(std::move(PathBytes)) {
    Protocol.Pci.Read = &FakePciDevice::ReadConfig;
    Protocol.Attributes = &FakePciDevice::GetAttributes;
  }
  static FakePciDevice *Of(EFI_PCI_IO_PROTOCOL *This) {
    return reinterpret_cast<FakePciDevice *>(This);
  }
  static EFI_STATUS EFIAPI ReadConfig(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                      UINT32 Offset, UINTN Count, VOID *Buffer) {
    // Only a one-byte read of configuration offset 0Bh, the base class, is answered. A policy that
    // read the class in another width or place would get an error here and fail the tests.
    if (Width != EfiPciIoWidthUint8 || Offset != 0x0B || Count != 1) {
      return EFI_UNSUPPORTED;
    }
    *static_cast<UINT8 *>(Buffer) = Of(This)->BaseClass;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetAttributes(EFI_PCI_IO_PROTOCOL *This,
                                         EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                                         UINT64 Attrs, UINT64 *Result) {
    // Reading the current attributes is the one operation served; an attempt to change them is
    // refused.
    if (Operation != EfiPciIoAttributeOperationGet || Result == nullptr) {
      return EFI_UNSUPPORTED;
    }
    *Result = Of(This)->Attributes;
    return EFI_SUCCESS;
  }
};

class DeviceBlockingTest : public BootSelectTest {
protected:
  void SetUp() override {
    ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
    // Both protocols must end up on the same handle, so the handle from the first install is
    // passed to the second. The installed pointers lead into the fixture's own members.
    for (FakePciDevice *Device : {&Nic, &AddInCard, &EmbeddedRomDevice}) {
      EFI_HANDLE Handle = Firmware.Services().InstallProtocol(PciIoGuid, &Device->Protocol);
      Firmware.Services().InstallProtocol(DevicePathGuid, Device->DevicePath.data(), Handle);
    }
  }
  // Only the two class defaults are reset here. A test that adds a device entry has to remove it
  // itself by setting state 0.
  void TearDown() override {
    // The policy is module state: leave it as the next test expects it.
    SetClassBlockDefault(&gDeviceBlockingPolicy, &NetworkClass, 0);
    SetClassBlockDefault(&gDeviceBlockingPolicy, &OptionRomClass, 0);
  }
  INT32 StateOf(Bytes PathBytes) {
    // Starts at a value that is neither allowed (0) nor blocked (1), so a call that fails without
    // writing cannot pass for an answer.
    INT32 State = -1;
    EXPECT_EQ(GetDeviceBlockState(&gDeviceBlockingPolicy, AsPath(PathBytes), &State), EFI_SUCCESS);
    return State;
  }

  FakePciDevice Nic{PCI_CLASS_NETWORK, 0, Path({PciRoot, Pci(3)})};
  FakePciDevice AddInCard{PCI_CLASS_DISPLAY, 0, Path({PciRoot, Pci(4)})};
  FakePciDevice EmbeddedRomDevice{PCI_CLASS_DISPLAY, EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM,
                                  Path({PciRoot, Pci(5)})};
};

TEST_F(DeviceBlockingTest, NothingSetAllowsEveryPath) {
  EXPECT_EQ(StateOf(Path({PciRoot, Pci(3)})), 0);
  EXPECT_EQ(StateOf(Path({PciRoot, Pci(4), RomOffset})), 0);
  // No function is installed at device 9, so a path without a matching controller is allowed as
  // well.
  EXPECT_EQ(StateOf(Path({PciRoot, Pci(9), FileNode})), 0);
}

TEST_F(DeviceBlockingTest, NetworkDefaultBlocksTheControllerButNotWhatIsBelowIt) {
  ASSERT_EQ(SetClassBlockDefault(&gDeviceBlockingPolicy, &NetworkClass, 1), EFI_SUCCESS);
  EXPECT_EQ(StateOf(Path({PciRoot, Pci(3)})), 1);
  // The network rule applies to the controller's own path only: one extra node and the state is 0
  // again.
  EXPECT_EQ(StateOf(Path({PciRoot, Pci(3), FileNode})), 0);
  EXPECT_EQ(StateOf(Path({PciRoot, Pci(4)})), 0); // a display controller
}

TEST_F(DeviceBlockingTest, OptionRomDefaultBlocksAddInRomsOnly) {
  ASSERT_EQ(SetClassBlockDefault(&gDeviceBlockingPolicy, &OptionRomClass, 1), EFI_SUCCESS);
  EXPECT_EQ(StateOf(Path({PciRoot, Pci(4), RomOffset})), 1);
  // The ROM rule needs exactly one node after the controller, and either kind of ROM node
  // satisfies it.
  EXPECT_EQ(StateOf(Path({PciRoot, Pci(4), MemoryMapped})), 1);
  EXPECT_EQ(StateOf(Path({PciRoot, Pci(5), RomOffset})), 0);           // embedded ROM
  EXPECT_EQ(StateOf(Path({PciRoot, Pci(4), RomOffset, FileNode})), 0); // two nodes below
}

TEST_F(DeviceBlockingTest, DeviceEntryWinsAndStateZeroRemovesIt) {
  Bytes Target = Path({PciRoot, Pci(4), RomOffset});
  // The entry is stored with no class default set, so the 1 read next can only come from the
  // entry.
  ASSERT_EQ(SetDeviceBlockState(&gDeviceBlockingPolicy, AsPath(Target), 1), EFI_SUCCESS);
  EXPECT_EQ(StateOf(Path({PciRoot, Pci(4), RomOffset})), 1); // a byte-equal copy
  ASSERT_EQ(SetDeviceBlockState(&gDeviceBlockingPolicy, AsPath(Target), 0), EFI_SUCCESS);
  EXPECT_EQ(StateOf(Target), 0);
  ASSERT_EQ(SetClassBlockDefault(&gDeviceBlockingPolicy, &OptionRomClass, 1), EFI_SUCCESS);
  EXPECT_EQ(StateOf(Target), 1); // the class rule applies again
  // The entry is already gone by now, and removing it a second time still succeeds.
  EXPECT_EQ(SetDeviceBlockState(&gDeviceBlockingPolicy, AsPath(Target), 0), EFI_SUCCESS);
}

TEST_F(DeviceBlockingTest, BadArgumentsAreRefused) {
  Bytes Good = Path({PciRoot, Pci(3)});
  Bytes Short = {1, 1, 2, 0, 0x7F, 0xFF, 4, 0}; // a node shorter than its header
  INT32 State = 0;
  // A well-formed GUID that is neither of the two classes; it yields EFI_UNSUPPORTED, while a bad
  // state yields EFI_INVALID_PARAMETER.
  constexpr EFI_GUID OtherClass = EFI_GLOBAL_VARIABLE;
  EXPECT_EQ(SetDeviceBlockState(&gDeviceBlockingPolicy, AsPath(Good), 2), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetDeviceBlockState(&gDeviceBlockingPolicy, AsPath(Short), 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetDeviceBlockState(&gDeviceBlockingPolicy, nullptr, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetDeviceBlockState(&gDeviceBlockingPolicy, AsPath(Short), &State),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetDeviceBlockState(&gDeviceBlockingPolicy, AsPath(Good), nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetClassBlockDefault(&gDeviceBlockingPolicy, &NetworkClass, 2), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetClassBlockDefault(&gDeviceBlockingPolicy, &OtherClass, 1), EFI_UNSUPPORTED);
}

} // namespace
} // namespace hostdxe::testing

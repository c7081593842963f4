// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "bootselect/policy/TrustedDevices.h"
#include "tests/bootselect/policy/PolicyFixture.h"

namespace hostdxe::testing {
namespace {

// Checks which console paths count as trusted and how the trusted ones get connected. The tests
// publish device paths or PCI devices, store ConIn and ConOut, and call ConnectTrustedConsoles or
// a single helper. They then compare the recorded connections, where the remaining path shows how
// much of the console path the chosen handle had already covered. An override service can add a
// path that the built-in rules refuse.
constexpr EFI_GUID OverrideGuid = TRUSTED_CONSOLE_OVERRIDE_PROTOCOL_GUID;
constexpr UINT32 EdpOutput = 0x80010400;

// The console override service: active, naming one path.
struct FakeOverride {
  // Static because the protocol functions receive no This pointer. It is shared by all instances
  // and keeps its value between tests, so a test must set it before use.
  static inline Bytes Path;
  // Hands out a pointer into Path itself, so Path must not change while a caller still uses the
  // result.
  static BOOLEAN EFIAPI GetOverridePath(EFI_DEVICE_PATH_PROTOCOL **Out) {
    *Out = AsPath(Path);
    return TRUE;
  }
  static BOOLEAN EFIAPI IsOverrideActive() { return TRUE; }
  TRUSTED_CONSOLE_OVERRIDE_PROTOCOL Protocol{GetOverridePath, {}, IsOverrideActive};
};

class TrustedConsolesTest : public PolicyTest {
protected:
  void SetUp() override {
    PolicyTest::SetUp();
    ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  }
  // Takes the path by value, which gives AsPath a modifiable buffer that lasts for the call even
  // when the case is const.
  bool Trusted(UINTN Kind, Bytes Path) { return IsTrustedConsolePath(Kind, AsPath(Path)); }
};

// Kind 0 is input and kind 1 is output. A path is trusted when it starts with the controller path
// of its own kind, so the controller itself and anything below it pass, while a shorter path or
// another kind does not.
TEST_F(TrustedConsolesTest, OnlyPathsUnderTheTrustedControllersOfTheirKindAreTrusted) {
  struct Case {
    const char *What;
    UINTN Kind;
    Bytes Path;
    bool Trusted;
  };
  const Case Cases[] = {
      {"input below the USB host controller", 0,
       Path({PciRootNode(0), PciNode(0x14, 0), UsbNode(3, 0)}), true},
      {"the USB host controller itself", 0, Path({PciRootNode(0), PciNode(0x14, 0)}), true},
      {"input below another controller", 0, Path({PciRootNode(0), PciNode(0x15, 0), UsbNode(3, 0)}),
       false},
      {"input on another root bridge", 0, Path({PciRootNode(1), PciNode(0x14, 0)}), false},
      {"output below the on-board graphics", 1,
       Path({PciRootNode(0), PciNode(2, 0), AcpiAdrNode(EdpOutput)}), true},
      {"output on an add-in card", 1,
       Path({PciRootNode(0), PciNode(1, 0), PciNode(0, 0), AcpiAdrNode(EdpOutput)}), false},
      {"graphics asked as an input", 0, Path({PciRootNode(0), PciNode(2, 0)}), false},
      {"a path shorter than the reference", 1, Path({PciRootNode(0)}), false},
      {"kind 2", 2, Path({PciRootNode(0), PciNode(0x14, 0)}), false},
      {"a USB class short form without override", 0, Path({UsbKeyboardClassNode()}), false},
  };
  for (const Case &Each : Cases) {
    // The text names the failing row, since all rows share this one check.
    EXPECT_EQ(Trusted(Each.Kind, Each.Path), Each.Trusted) << Each.What;
  }
  EXPECT_FALSE(IsTrustedConsolePath(0, nullptr));
}

// No handle exists for the output node itself. Cutting it leaves the path of the display
// controller, which is connected first with just an end node and then recursively with no
// remaining path.
TEST_F(TrustedConsolesTest, TrustedConOutIsCutBeforeItsAdrNodeAndConnectedRecursively) {
  Bytes Display = Path({PciRootNode(0), PciNode(2, 0)});
  EFI_HANDLE DisplayHandle = AddPath(Display);
  Firmware.SetVariable(u"ConOut", GlobalVariableGuid,
                       Path({PciRootNode(0), PciNode(2, 0), AcpiAdrNode(EdpOutput)}));
  EXPECT_FALSE(ConnectTrustedConsoles()); // no trusted input
  // Must be an ASSERT, because the lines below index into the list.
  ASSERT_EQ(Drivers.Connections.size(), 2u);
  EXPECT_EQ(Drivers.Connections[0].Controller, DisplayHandle);
  EXPECT_EQ(Drivers.Connections[0].Remaining, EndNode());
  EXPECT_FALSE(Drivers.Connections[0].Recursive);
  EXPECT_EQ(Drivers.Connections[1].Controller, DisplayHandle);
  EXPECT_TRUE(Drivers.Connections[1].Remaining.empty());
  EXPECT_TRUE(Drivers.Connections[1].Recursive);
}

TEST_F(TrustedConsolesTest, AControllerNodeBeforeTheAdrNodeIsCutToo) {
  Bytes Display = Path({PciRootNode(0), PciNode(2, 0)});
  EFI_HANDLE DisplayHandle = AddPath(Display);
  // A hardware controller node (type 1, subtype 5). Were it left in the path, the first remaining
  // path would hold this node and not the end node alone.
  Bytes Controller = Node(1, 5, {0, 0, 0, 0});
  Firmware.SetVariable(u"ConOut", GlobalVariableGuid,
                       Path({PciRootNode(0), PciNode(2, 0), Controller, AcpiAdrNode(EdpOutput)}));
  ConnectTrustedConsoles();
  ASSERT_EQ(Drivers.Connections.size(), 2u);
  EXPECT_EQ(Drivers.Connections[0].Remaining, EndNode());
  EXPECT_EQ(Drivers.Connections[1].Controller, DisplayHandle);
  EXPECT_TRUE(Drivers.Connections[1].Recursive);
}

TEST_F(TrustedConsolesTest, PrefixMatchingConInIsConnectedNodeByNodeAndBothKindsAreFound) {
  Bytes UsbHost = Path({PciRootNode(0), PciNode(0x14, 0)});
  EFI_HANDLE UsbHandle = AddPath(UsbHost);
  Bytes Keyboard = Path({PciRootNode(0), PciNode(0x14, 0), UsbNode(3, 0)});
  EFI_HANDLE KeyboardHandle = nullptr;
  // The USB driver makes the keyboard when asked for it.
  Drivers.OnConnect = [&](EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) {
    if (Controller == UsbHandle && KeyboardHandle == nullptr) {
      KeyboardHandle = AddPath(Keyboard);
    }
    return EFI_SUCCESS;
  };
  Bytes Display = Path({PciRootNode(0), PciNode(2, 0)});
  AddPath(Display);
  Firmware.SetVariable(u"ConIn", GlobalVariableGuid, Keyboard);
  Firmware.SetVariable(u"ConOut", GlobalVariableGuid,
                       Path({PciRootNode(0), PciNode(2, 0), AcpiAdrNode(EdpOutput)}));
  EXPECT_TRUE(ConnectTrustedConsoles());
  // Only the first two connections, those for ConIn, are checked; the display adds more after
  // them.
  ASSERT_GE(Drivers.Connections.size(), 2u);
  EXPECT_EQ(Drivers.Connections[0].Controller, UsbHandle);
  // The USB host covers the first two nodes of the keyboard path, so the USB node and the end node
  // remain.
  EXPECT_EQ(Drivers.Connections[0].Remaining, Path({UsbNode(3, 0)}));
  EXPECT_FALSE(Drivers.Connections[0].Recursive);
  EXPECT_EQ(Drivers.Connections[1].Controller, KeyboardHandle);
  EXPECT_EQ(Drivers.Connections[1].Remaining, EndNode());
}

// A USB class path names no controller, so the trusted prefixes cannot match it and only the
// override makes it trusted. The whole short form is then offered to each USB host in listed
// order, and the network device is passed over.
TEST_F(TrustedConsolesTest, UsbClassConInTrustedByTheOverrideIsConnectedThroughEveryUsbHost) {
  FakeOverride Override;
  FakeOverride::Path = Path({UsbKeyboardClassNode()});
  Firmware.Services().InstallProtocol(OverrideGuid, &Override.Protocol);
  FakePciDevice First(PCI_CLASS_SERIAL, PCI_CLASS_SERIAL_USB, 0x14);
  FakePciDevice Second(PCI_CLASS_SERIAL, PCI_CLASS_SERIAL_USB, 0x0D);
  FakePciDevice Network(PCI_CLASS_NETWORK, 0, 0x1F, 6);
  for (FakePciDevice *Device : {&First, &Network, &Second}) {
    AddPci(*Device);
  }
  Firmware.SetVariable(u"ConIn", GlobalVariableGuid, FakeOverride::Path);
  ConnectTrustedConsoles();
  EXPECT_EQ(Connected(), (std::vector<EFI_HANDLE>{First.Handle, Second.Handle}));
  for (const auto &Connection : Drivers.Connections) {
    EXPECT_EQ(Connection.Remaining, FakeOverride::Path);
    EXPECT_FALSE(Connection.Recursive);
  }
  // A path that does not begin with a USB class node is refused before any controller is tried.
  Bytes NotShortForm = Path({PciRootNode(0)});
  EXPECT_EQ(ConnectUsbShortForm(AsPath(NotShortForm)), EFI_INVALID_PARAMETER);
}

// The override adds trusted paths for input and output; a kind that is
// neither is never trusted, whatever the override names.
TEST_F(TrustedConsolesTest, TheOverrideTrustsItsPathForInputAndOutputOnly) {
  FakeOverride Override;
  FakeOverride::Path = Path({UsbKeyboardClassNode()});
  Firmware.Services().InstallProtocol(OverrideGuid, &Override.Protocol);
  EXPECT_TRUE(Trusted(0, FakeOverride::Path));
  EXPECT_TRUE(Trusted(1, FakeOverride::Path));
  EXPECT_FALSE(Trusted(2, FakeOverride::Path));
  EXPECT_FALSE(Trusted(~UINTN{0}, FakeOverride::Path));
}

TEST_F(TrustedConsolesTest, MalformedConsoleVariablesConnectNothing) {
  // The display is published so that the start of ConOut would match a handle; only the damage to
  // the variable keeps it from being connected.
  Bytes Display = Path({PciRootNode(0), PciNode(2, 0)});
  AddPath(Display);
  Bytes Truncated = Path({PciRootNode(0), PciNode(2, 0)});
  // An end node has four bytes, so half of it is left and the path has no valid end.
  Truncated.resize(Truncated.size() - 2); // the end node is cut
  Firmware.SetVariable(u"ConOut", GlobalVariableGuid, Truncated);
  Bytes Overlong = Path({PciRootNode(0), PciNode(0x14, 0)});
  Overlong[2] = 0xF0; // the first node claims more bytes than the variable has
  Firmware.SetVariable(u"ConIn", GlobalVariableGuid, Overlong);
  EXPECT_FALSE(ConnectTrustedConsoles());
  EXPECT_TRUE(Drivers.Connections.empty());
}

// The walk matches the USB host and connects it, but no longer match appears, so it must give up
// instead of repeating the same step.
TEST_F(TrustedConsolesTest, ConnectingAPathThatStopsGrowingEndsWithNotFound) {
  Bytes UsbHost = Path({PciRootNode(0), PciNode(0x14, 0)});
  EFI_HANDLE UsbHandle = AddPath(UsbHost);
  Bytes Keyboard = Path({PciRootNode(0), PciNode(0x14, 0), UsbNode(3, 0)});
  EFI_HANDLE Reached = nullptr;
  // No driver makes the keyboard, and no late driver is dispatched.
  EXPECT_EQ(ConnectDevicePathToHandle(AsPath(Keyboard), &Reached), EFI_NOT_FOUND);
  // The deepest handle found is reported even though the call fails.
  EXPECT_EQ(Reached, UsbHandle);
  EXPECT_EQ(ConnectDevicePathToHandle(nullptr, nullptr), EFI_INVALID_PARAMETER);
}

} // namespace
} // namespace hostdxe::testing

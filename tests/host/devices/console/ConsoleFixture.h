// SPDX-License-Identifier: MIT
//
// A platform with the video driver, the console splitter and one display
// controller (two outputs, modes 640x480 and 320x200) at 00:02.0, for the
// console tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "host/core/Platform.h"
#include "host/core/RuntimeServices.h"
#include "host/core/Trace.h"
#include "host/core/variables/VariableStore.h"
#include "host/devices/console/ConsoleSplitter.h"
#include "host/devices/console/Keyboard.h"
#include "host/devices/console/VideoDriver.h"
#include "host/image/DriverModel.h"
#include "tests/host/devices/storage/FakePciDevice.h"

namespace hostdxe::console::testing {

using hostdxe::storage::AppendNode;
using hostdxe::storage::AsDevicePath;
using hostdxe::storage::DevicePathBytes;
using hostdxe::testing::FakePciDevice;

// Builds a small platform in memory for the console tests: boot and runtime services over a
// variable store, the video driver, the console splitter and a fake display controller. SetUp
// publishes the runtime table and installs the drivers, but connects nothing; a test does that
// through ConnectDisplay. The other helpers read the results back, either as device paths on
// graphics handles or as variables obtained through the runtime services.
inline constexpr EFI_GUID GopGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
inline constexpr EFI_GUID TextOutGuid = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID;
inline constexpr EFI_GUID TextInGuid = EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID;
inline constexpr EFI_GUID TextInExGuid = EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID;
// Not constexpr like the others, because GetVariable takes a pointer to a non-const GUID.
inline EFI_GUID GlobalGuid = EFI_GLOBAL_VARIABLE;
inline constexpr UINT32 FirstOutput = 0x80010100;
inline constexpr UINT32 SecondOutput = 0x80010200;

// Encodes an ACPI _ADR device path node: type 2, subtype 3, a 16-bit length of 8, then the address
// in bytes 4 to 7. On a little-endian host SecondOutput becomes 02 03 08 00 00 02 01 80.
inline std::vector<std::uint8_t> AdrNode(UINT32 Adr) {
  std::vector<std::uint8_t> Node = {0x02, 0x03, 8, 0, 0, 0, 0, 0};
  std::memcpy(Node.data() + 4, &Adr, 4);
  return Node;
}

inline DisplayDescription TwoOutputDisplay() {
  DisplayDescription Display;
  Display.Device = 2;
  // The order sets the mode numbers: 0 is 640x480 and 1 is 320x200, which the tests use directly.
  Display.Modes = {{640, 480}, {320, 200}};
  Display.Outputs = {FirstOutput, SecondOutput};
  return Display;
}

class ConsoleFixture : public ::testing::Test {
protected:
  void SetUp() override {
    // Done before the drivers are installed, so that the runtime table is in place for anything
    // they do with variables.
    Host.SetRuntimeServices(Runtime.Table());
    ASSERT_EQ(Video.Install(), EFI_SUCCESS);
    ASSERT_EQ(Splitter.Install(), EFI_SUCCESS);
  }
  void TearDown() override {
    // Uninstalls in the reverse order of SetUp, the splitter before the driver whose consoles it
    // uses.
    Splitter.Uninstall();
    Video.Uninstall();
  }

  // Connects the display with Remaining (none when empty), then the
  // consoles it made, as connecting everything would.
  EFI_STATUS ConnectDisplay(const std::vector<std::uint8_t> *Node) {
    // Kept in a local because ConnectController receives a pointer into these bytes, which must
    // stay valid during the call.
    DevicePathBytes Remaining =
        AppendNode(hostdxe::storage::EndPath(), Node ? *Node : std::vector<std::uint8_t>{});
    EFI_STATUS Status = BS->ConnectController(Display.Handle, nullptr,
                                              Node ? AsDevicePath(Remaining) : nullptr, FALSE);
    // Runs even if the display was refused, and again over consoles connected earlier. These
    // results are ignored; the caller gets only the status of the display connection.
    for (EFI_HANDLE Handle : Host.FindHandles(TextOutGuid)) {
      BS->ConnectController(Handle, nullptr, nullptr, FALSE);
    }
    return Status;
  }

  // Returns copies of the paths, so they can still be compared after the handles have been
  // disconnected.
  std::vector<DevicePathBytes> OutputPaths() {
    std::vector<DevicePathBytes> Paths;
    for (EFI_HANDLE Handle : Host.FindHandles(GopGuid)) {
      VOID *Path = nullptr;
      BS->HandleProtocol(Handle, &hostdxe::storage::DevicePathGuid, &Path);
      Paths.push_back(
          hostdxe::storage::CopyDevicePath(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path)));
    }
    return Paths;
  }

  // An empty optional stands for any error, so a value above 4096 bytes would look the same as a
  // missing variable.
  std::optional<std::vector<std::uint8_t>> Variable(const char16_t *Name,
                                                    UINT32 *Attributes = nullptr) {
    std::vector<std::uint8_t> Data(4096);
    UINTN Size = Data.size();
    EFI_STATUS Status = Host.RuntimeServices()->GetVariable(
        reinterpret_cast<CHAR16 *>(const_cast<char16_t *>(Name)), &GlobalGuid, Attributes, &Size,
        Data.data());
    if (EFI_ERROR(Status)) {
      return std::nullopt;
    }
    Data.resize(Size);
    return Data;
  }

  // Member order matters: the later members are built from Host, and Runtime from Store, so Host
  // must be constructed first and destroyed last.
  hostdxe::Platform Host;
  EFI_BOOT_SERVICES *BS = Host.BootServices();
  hostdxe::HostDriverModel Model{Host};
  hostdxe::VariableStore Store;
  hostdxe::RuntimeServices Runtime{Store, Host.Clock()};
  VideoDriver Video{BS, {TwoOutputDisplay()}};
  ConsoleSplitter Splitter{Host.SystemTable()};
  FakePciDevice Display{Host, 2, 0, 0x03, 0x00, 0x00};
};

} // namespace hostdxe::console::testing

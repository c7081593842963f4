// SPDX-License-Identifier: MIT
//
// What the platform policy tests build on: PCI devices with a configuration
// space, a location and attributes; a driver model that records what the
// steps connect and disconnect; and the driver entry run on top.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "host/core/DriverModel.h"
#include "tests/bootselect/flow/BootSelectFixture.h"
#include "tests/bootselect/flow/DevicePathBytes.h"
#include "uefi/Protocol/PciIo.h"

namespace hostdxe::testing {

// Lets a test set up PCI hardware and watch how the steps bind drivers to it. A FakePciDevice
// answers protocol calls from its own fields, and AddPci publishes it together with its device
// path. PolicyTest routes the firmware's connect and disconnect requests to Drivers, whose lists
// the tests read afterwards. Published interfaces point into objects the test owns, so these must
// stay alive and in place while steps run.
inline constexpr EFI_GUID PciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;

// A PCI function as the steps see it through EFI_PCI_IO_PROTOCOL.
struct FakePciDevice {
  EFI_PCI_IO_PROTOCOL Protocol{}; // first, so that This is the device
  // Only the two class bytes are filled in by the constructor; the others read as 0 unless a test
  // sets them.
  std::array<UINT8, 256> Config{};
  UINTN Bus = 0;
  UINTN Device = 0;
  UINTN Function = 0;
  UINT64 Attributes = 0;
  // Reported on request but not enforced: Enable also accepts bits that are missing here.
  UINT64 Supported = EFI_PCI_DEVICE_ENABLE | EFI_PCI_IO_ATTRIBUTE_VGA_IO;
  std::vector<UINT64> Enabled; // every Enable request
  // Owns the bytes that the published device path points to, so it must not be resized or
  // reassigned after AddPci.
  Bytes Path;
  EFI_HANDLE Handle = nullptr;

  // Offsets 0x0B and 0x0A are the base class and subclass in the PCI configuration header.
  // Protocol members not assigned here stay null, so a step that needs another one requires a new
  // callback first.
  FakePciDevice(UINT8 BaseClass, UINT8 SubClass, UINTN DeviceNumber, UINTN FunctionNumber = 0) {
    Config[0x0B] = BaseClass;
    Config[0x0A] = SubClass;
    Device = DeviceNumber;
    Function = FunctionNumber;
    // The qualifier is needed because the member Path hides the function of the same name.
    Path = testing::Path({PciRootNode(0), PciNode(static_cast<UINT8>(DeviceNumber),
                                                  static_cast<UINT8>(FunctionNumber))});
    Protocol.Pci.Read = &FakePciDevice::ReadConfig;
    Protocol.GetLocation = &FakePciDevice::GetLocation;
    Protocol.Attributes = &FakePciDevice::UseAttributes;
  }
  static FakePciDevice *Self(EFI_PCI_IO_PROTOCOL *This) {
    return reinterpret_cast<FakePciDevice *>(This);
  }
  static EFI_STATUS EFIAPI ReadConfig(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                      UINT32 Offset, UINTN Count, VOID *Buffer) {
    // The low two bits of Width are the power of two of the element size: 32-bit width is 2, so
    // Count 3 gives 4 * 3 = 12 bytes. The FIFO and fill widths share these bits and read like the
    // plain ones.
    UINTN Length = (UINTN{1} << (Width & 3)) * Count;
    // Four bytes at 0xFC end exactly at 256 and pass; at 0xFD they would end at 257 and are
    // refused with Buffer untouched.
    if (Offset + Length > 256) {
      return EFI_UNSUPPORTED;
    }
    std::memcpy(Buffer, Self(This)->Config.data() + Offset, Length);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *Segment, UINTN *Bus,
                                       UINTN *Device, UINTN *Function) {
    *Segment = 0;
    *Bus = Self(This)->Bus;
    *Device = Self(This)->Device;
    *Function = Self(This)->Function;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI UseAttributes(EFI_PCI_IO_PROTOCOL *This,
                                         EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                                         UINT64 Value, UINT64 *Result) {
    switch (Operation) {
    case EfiPciIoAttributeOperationGet:
      *Result = Self(This)->Attributes;
      return EFI_SUCCESS;
    case EfiPciIoAttributeOperationSupported:
      *Result = Self(This)->Supported;
      return EFI_SUCCESS;
    case EfiPciIoAttributeOperationEnable:
      Self(This)->Enabled.push_back(Value);
      Self(This)->Attributes |= Value;
      return EFI_SUCCESS;
    default:
      return EFI_UNSUPPORTED;
    }
  }
};

// Records every connection and disconnection. OnConnect (when set) acts for
// a driver, for example by making a child; its status is returned.
struct RecordingDriverModel : DriverModel {
  struct Connection {
    EFI_HANDLE Controller;
    Bytes Remaining; // empty: no remaining path
    BOOLEAN Recursive;
  };
  std::vector<Connection> Connections;
  std::vector<EFI_HANDLE> Disconnections;
  std::function<EFI_STATUS(EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *)> OnConnect;

  // Takes its own copy of the remaining path, so the record does not depend on the caller's buffer
  // afterwards.
  EFI_STATUS ConnectController(EFI_HANDLE Controller, EFI_HANDLE *,
                               EFI_DEVICE_PATH_PROTOCOL *Remaining, BOOLEAN Recursive) override {
    Bytes Copy;
    if (Remaining != nullptr) {
      const auto *Start = reinterpret_cast<const UINT8 *>(Remaining);
      const UINT8 *Node = Start;
      // Bytes 2 and 3 hold the node length, low byte first. The walk needs a well-formed path: it
      // stops only at a node of type 0x7F, whose four bytes are then included in the copy.
      while (Node[0] != 0x7F) {
        Node += Node[2] | (Node[3] << 8);
      }
      Copy.assign(Start, Node + 4);
    }
    // Recorded before OnConnect runs, so an attempt that OnConnect fails is listed as well.
    Connections.push_back({Controller, Copy, Recursive});
    return OnConnect ? OnConnect(Controller, Remaining) : EFI_SUCCESS;
  }
  EFI_STATUS DisconnectController(EFI_HANDLE Controller, EFI_HANDLE, EFI_HANDLE) override {
    Disconnections.push_back(Controller);
    return EFI_SUCCESS;
  }
};

class PolicyTest : public BootSelectTest {
protected:
  void SetUp() override { Firmware.Services().SetDriverModel(&Drivers); }
  // Detaches the model while Drivers still exists, since the firmware holds only a pointer to it.
  void TearDown() override { Firmware.Services().SetDriverModel(nullptr); }

  // Publishes Device (PCI I/O and device path on one new handle).
  EFI_HANDLE AddPci(FakePciDevice &Device) {
    // The first install creates the handle; the second one adds the path to that same handle.
    Device.Handle = Firmware.Services().InstallProtocol(PciIoGuid, &Device.Protocol);
    Firmware.Services().InstallProtocol(DevicePathProtocolGuid, Device.Path.data(), Device.Handle);
    return Device.Handle;
  }
  EFI_HANDLE AddPath(Bytes &Path) {
    return Firmware.Services().InstallProtocol(DevicePathProtocolGuid, Path.data());
  }
  // Lists controllers in call order, with repeats kept.
  std::vector<EFI_HANDLE> Connected() const {
    std::vector<EFI_HANDLE> Out;
    for (const auto &Connection : Drivers.Connections) {
      Out.push_back(Connection.Controller);
    }
    return Out;
  }

  RecordingDriverModel Drivers;
};

// Stores the value low byte first: 0x80010400 becomes 00 04 01 80.
inline Bytes AcpiAdrNode(UINT32 Adr) {
  return Node(2, 3,
              {static_cast<UINT8>(Adr), static_cast<UINT8>(Adr >> 8), static_cast<UINT8>(Adr >> 16),
               static_cast<UINT8>(Adr >> 24)});
}
inline Bytes UsbNode(UINT8 Port, UINT8 Interface) {
  return Node(3, 5, {Port, Interface});
}
// UsbClass(0xFFFF,0xFFFF,0x3,0x1,0x1): any USB keyboard.
inline Bytes UsbKeyboardClassNode() {
  return Node(3, 0x0F, {0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x01, 0x01});
}
// Ends the entire path. A recorded Remaining equal to this means that the handle already matched
// the whole path.
inline Bytes EndNode() {
  return {0x7F, 0xFF, 4, 0};
}

} // namespace hostdxe::testing

// SPDX-License-Identifier: MIT
//
// The NIC driver's children (MAC, PXE over IPv4/IPv6, HTTP boot ending in
// Uri) and the load-file protocol's size protocol on them.
#include <gtest/gtest.h>

#include "host/core/Platform.h"
#include "host/devices/net/NetworkNodes.h"
#include "host/devices/net/NicDriver.h"
#include "host/image/DriverModel.h"
#include "tests/host/devices/storage/FakePciDevice.h"

namespace {

using namespace hostdxe::net;
using hostdxe::storage::AppendNode;
using hostdxe::storage::DevicePathBytes;
using hostdxe::testing::FakePciDevice;

// Connects the network driver to a fake PCI card and examines the child handles it makes. Each
// boot child carries a device path below the card's MAC address and a load-file protocol, which a
// boot manager calls once for the size and again for the image. The description matching the card
// decides which children exist and what they serve; a card without one gets the defaults and no
// image.
constexpr EFI_GUID LoadFileGuid = EFI_LOAD_FILE_PROTOCOL_GUID;

// Device and function match the fake card in the fixture. Turning off PXE over IPv6 leaves three
// boot children instead of four, and 300 bytes of 0xA5 make a partial copy or an overrun easy to
// see.
NicDescription ServedNic() {
  NicDescription Nic;
  Nic.Device = 0x1F;
  Nic.Function = 6;
  Nic.PxeIpv6 = false;
  Nic.HttpUri = "http://192.0.2.1/boot.efi";
  Nic.BootImage = std::make_shared<const std::vector<std::uint8_t>>(300, 0xA5);
  return Nic;
}

class NicDriverTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(Driver.Install(), EFI_SUCCESS); }
  void TearDown() override { Driver.Uninstall(); }

  // Copies the path, so the returned bytes do not depend on the child staying connected.
  DevicePathBytes PathOf(EFI_HANDLE Handle) {
    VOID *Path = nullptr;
    BS->HandleProtocol(Handle, const_cast<EFI_GUID *>(&hostdxe::storage::DevicePathGuid), &Path);
    return hostdxe::storage::CopyDevicePath(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path));
  }
  EFI_LOAD_FILE_PROTOCOL *LoadFileOf(EFI_HANDLE Handle) {
    VOID *Interface = nullptr;
    BS->HandleProtocol(Handle, const_cast<EFI_GUID *>(&LoadFileGuid), &Interface);
    return static_cast<EFI_LOAD_FILE_PROTOCOL *>(Interface);
  }

  // Host is declared first so that it outlives the driver and the fake card, which both use its
  // boot services.
  hostdxe::Platform Host;
  EFI_BOOT_SERVICES *BS = Host.BootServices();
  hostdxe::HostDriverModel Model{Host};
  NicDriver Driver{BS, {ServedNic()}};
  FakePciDevice Nic{Host, 0x1F, 6, 0x02, 0x00, 0x00};
};

TEST_F(NicDriverTest, BootChildrenHangBelowTheMacAddress) {
  ASSERT_EQ(BS->ConnectController(Nic.Handle, nullptr, nullptr, FALSE), EFI_SUCCESS);
  DevicePathBytes Mac = AppendNode(Nic.Path, MacNode(ServedNic().Mac));
  // PXE appears over IPv4 alone, but HTTP boot appears over both IP versions, because the PXE
  // switch does not affect it.
  std::vector<DevicePathBytes> Expected = {
      AppendNode(Mac, Ipv4Node()),
      AppendNode(AppendNode(Mac, Ipv4Node()), UriNode("http://192.0.2.1/boot.efi")),
      AppendNode(AppendNode(Mac, Ipv6Node()), UriNode("http://192.0.2.1/boot.efi"))};
  std::vector<DevicePathBytes> Found;
  for (EFI_HANDLE Handle : Host.FindHandles(LoadFileGuid)) {
    Found.push_back(PathOf(Handle));
  }
  // Both lists are sorted because the order of the handles is not part of what is checked.
  std::sort(Found.begin(), Found.end());
  std::sort(Expected.begin(), Expected.end());
  EXPECT_EQ(Found, Expected);
  // The controller, the MAC child (which boots nothing) and the three boot children.
  EXPECT_EQ(Host.FindHandles(hostdxe::storage::DevicePathGuid).size(), 1u + 1u + 3u);

  ASSERT_EQ(BS->DisconnectController(Nic.Handle, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Host.FindHandles(LoadFileGuid).empty());
  // A second connection succeeds only if the disconnect released everything the first one had
  // opened on the card.
  EXPECT_EQ(BS->ConnectController(Nic.Handle, nullptr, nullptr, FALSE), EFI_SUCCESS);
}

TEST_F(NicDriverTest, LoadFileAsksForTheSizeThenCopiesTheImage) {
  ASSERT_EQ(BS->ConnectController(Nic.Handle, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EFI_HANDLE Child = Host.FindHandles(LoadFileGuid).at(0);
  EFI_LOAD_FILE_PROTOCOL *LoadFile = LoadFileOf(Child);
  DevicePathBytes Path = PathOf(Child);
  auto *FilePath = hostdxe::storage::AsDevicePath(Path);
  UINTN Size = 0;
  EXPECT_EQ(LoadFile->LoadFile(LoadFile, FilePath, TRUE, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 300u);
  std::vector<std::uint8_t> Buffer(400);
  // One byte short of the image. The call must copy nothing, so the first byte of the buffer stays
  // 0.
  Size = 299;
  EXPECT_EQ(LoadFile->LoadFile(LoadFile, FilePath, TRUE, &Size, Buffer.data()),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Buffer[0], 0);
  Size = Buffer.size();
  ASSERT_EQ(LoadFile->LoadFile(LoadFile, FilePath, TRUE, &Size, Buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(Size, 300u);
  EXPECT_EQ(Buffer[299], 0xA5);
  // The buffer has room for 400 bytes, but the copy stops at the image's 300, and Size is lowered
  // to match.
  EXPECT_EQ(Buffer[300], 0);
  EXPECT_EQ(LoadFile->LoadFile(LoadFile, nullptr, TRUE, &Size, Buffer.data()),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(LoadFile->LoadFile(LoadFile, FilePath, TRUE, nullptr, Buffer.data()),
            EFI_INVALID_PARAMETER);
}

TEST_F(NicDriverTest, WithoutABootServerEveryChildAnswersNotFound) {
  // No description covers this address, so the driver falls back to its defaults.
  FakePciDevice Other{Host, 0x1C, 0, 0x02, 0x00, 0x00};
  ASSERT_EQ(BS->ConnectController(Other.Handle, nullptr, nullptr, FALSE), EFI_SUCCESS);
  auto Children = Host.FindHandles(LoadFileGuid);
  ASSERT_EQ(Children.size(), 4u); // the defaults offer all four
  for (EFI_HANDLE Child : Children) {
    DevicePathBytes Path = PathOf(Child);
    UINTN Size = 0;
    EFI_LOAD_FILE_PROTOCOL *LoadFile = LoadFileOf(Child);
    // The size query fails as well: without an image the answer is not found, rather than a buffer
    // that is too small.
    EXPECT_EQ(
        LoadFile->LoadFile(LoadFile, hostdxe::storage::AsDevicePath(Path), TRUE, &Size, nullptr),
        EFI_NOT_FOUND);
  }
}

} // namespace

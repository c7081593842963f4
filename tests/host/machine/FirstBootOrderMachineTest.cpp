// SPDX-License-Identifier: MIT
//
// The first-boot class order a machine ships in a firmware volume orders the
// default machine's first boot; later boots keep what the first one saved,
// and the factory order is published alongside.
#include <gtest/gtest.h>

#include "host/machine/DefaultMachine.h"
#include "host/machine/PlatformVolume.h"
#include "tests/host/machine/StoredBootOptions.h"
#include "uefi/VariableGuids.h"

namespace hostdxe::machine {
namespace {

using FirstBootOrderMachine = StoredOptionsTest;

// The default machine with a second firmware volume holding the class order.
MachineDescription WithClassOrder(const std::vector<std::uint16_t> &Codes) {
  MachineDescription Machine = DefaultMachine();
  fv::FirmwareVolumeDescription Volume;
  Volume.Name = EFI_GUID_VALUE(0xF1B5700D, 0x0000, 0x4000, 0x80, 0x00, 0, 0, 0, 0, 0, 1);
  Volume.Files.push_back(FirstBootOrderFile(Codes));
  Machine.Volumes.push_back(std::move(Volume));
  return Machine;
}

TEST_F(FirstBootOrderMachine, PartitionsListedBeforeNetworkBootFirstAndTheOrderStays) {
  RunResult Result = Boot(WithClassOrder({0x42, 0x46, 0x44}));
  EXPECT_EQ(Result.Last().Outcome, BootOutcome::OsHandoff) << Result.Last().Detail;
  const std::vector<std::u16string> Expected = {
      u"debian",
      u"UEFI: Cruzer Blade, Partition 1",
      u"UEFI: Built-in EFI Shell",
      u"UEFI: PXE IPv4 Ethernet Connection",
      u"UEFI: PXE IPv6 Ethernet Connection",
      u"UEFI: HTTP IPv4 Ethernet Connection",
      u"UEFI: HTTP IPv6 Ethernet Connection",
  };
  EXPECT_EQ(Descriptions(), Expected);
  EXPECT_EQ(BootOrder(), (std::vector<std::uint16_t>{5, 6, 7, 1, 2, 3, 4}));
  // The factory order a set-up screen restores follows the platform's class
  // groups (network first), every option once.
  constexpr EFI_GUID DefaultBootOrderGuid = DEFAULT_BOOT_ORDER_VARIABLE_GUID;
  EXPECT_EQ(Read(u"DefaultBootOrder", DefaultBootOrderGuid),
            (std::vector<std::uint8_t>{1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0}));

  // A later boot is not a first boot: another class order changes nothing.
  Boot(WithClassOrder({0x44, 0x42}));
  EXPECT_EQ(Descriptions(), Expected);
}

// Options the class order does not name follow the named ones, in the
// order they would have had: the network options do not slip in among the
// partitions.
TEST_F(FirstBootOrderMachine, OptionsTheOrderDoesNotNameFollowTheNamedOnesInTheirOwnOrder) {
  Boot(WithClassOrder({0x42}));
  EXPECT_EQ(Descriptions(), (std::vector<std::u16string>{
                                u"debian",
                                u"UEFI: Cruzer Blade, Partition 1",
                                u"UEFI: PXE IPv4 Ethernet Connection",
                                u"UEFI: PXE IPv6 Ethernet Connection",
                                u"UEFI: HTTP IPv4 Ethernet Connection",
                                u"UEFI: HTTP IPv6 Ethernet Connection",
                                u"UEFI: Built-in EFI Shell",
                            }));
}

} // namespace
} // namespace hostdxe::machine

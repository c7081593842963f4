// SPDX-License-Identifier: MIT
//
// The boot options the product drivers make, keep and boot on the built-in
// default machine, across boots of one store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/core/variables/VariableStore.h"
#include "host/machine/DefaultMachine.h"
#include "host/machine/SimulatedMachine.h"
#include "host/run/BootRunner.h"
#include "tests/host/machine/StoredBootOptions.h"

namespace hostdxe::machine {
namespace {

using DefaultMachineOptions = StoredOptionsTest;

TEST_F(DefaultMachineOptions, FirstBootMakesNumbersSavesAndBootsTheLoaderOption) {
  RunResult Result = Boot();
  ASSERT_FALSE(Result.Boots.empty());
  EXPECT_EQ(Result.Last().Outcome, BootOutcome::OsHandoff) << Result.Last().Detail;
  // The platform's class order: network, then the SSD's loader, the USB
  // stick and the built-in shell.
  EXPECT_EQ(Descriptions(), (std::vector<std::u16string>{
                                u"UEFI: PXE IPv4 Ethernet Connection",
                                u"UEFI: PXE IPv6 Ethernet Connection",
                                u"UEFI: HTTP IPv4 Ethernet Connection",
                                u"UEFI: HTTP IPv6 Ethernet Connection",
                                u"debian",
                                u"UEFI: Cruzer Blade, Partition 1",
                                u"UEFI: Built-in EFI Shell",
                            }));
  EXPECT_EQ(BootOrder(), (std::vector<std::uint16_t>{1, 2, 3, 4, 5, 6, 7}));
  // The network has no server, so the loader option boots.
  auto Handoffs = Result.Events.Find(TraceKind::OsHandoff);
  ASSERT_EQ(Handoffs.size(), 1u);
  EXPECT_EQ(Handoffs[0]["boot-current"], 5);
}

TEST_F(DefaultMachineOptions, SecondBootKeepsNumbersAndBytesAndRewritesNothing) {
  Boot();
  std::vector<std::uint16_t> Order = BootOrder();
  std::map<std::uint16_t, std::vector<std::uint8_t>> Before;
  for (std::uint16_t Number : Order) {
    Before[Number] = Option(Number).Bytes;
  }
  RunResult Second = Boot();
  EXPECT_EQ(BootOrder(), Order);
  for (std::uint16_t Number : Order) {
    EXPECT_EQ(Option(Number).Bytes, Before[Number]) << Narrow(OptionName(Number));
  }
  for (const TraceRecord &Record : Second.Events.Find(TraceKind::VariableSet)) {
    std::string Name = Record["name"];
    EXPECT_TRUE(Name != "BootOrder" && Name.rfind("Boot0", 0) != 0) << Name << " rewritten";
  }
}

TEST_F(DefaultMachineOptions, TheUsbOptionFollowsTheStickInItsPort) {
  Boot();
  std::uint16_t Stick = NumberNamed(BootOrder(), u"UEFI: Cruzer");
  ASSERT_NE(Stick, 0xFFFF);

  MachineDescription Unplugged = DefaultMachine();
  Unplugged.StorageControllers[1].Drives.clear();
  Boot(Unplugged);
  EXPECT_EQ(NumberNamed(BootOrder(), u"UEFI: Cruzer"), 0xFFFF);
  EXPECT_TRUE(Read(OptionName(Stick)).empty()) << "the option of the removed stick is deleted";

  Boot();
  std::uint16_t Again = NumberNamed(BootOrder(), u"UEFI: Cruzer");
  ASSERT_NE(Again, 0xFFFF);
  std::vector<std::uint8_t> Before = Option(Again).Bytes;

  // Another stick of the same model in the same port: its serial number, and
  // with it the identity node, differs. The old option is matched on all its
  // paths, its identity node included, so it does not stand for the new
  // stick: it is deleted, and the new stick gets an option of its own, whose
  // number shows it is new (an OS option numbered 30h is the highest; a new
  // option takes the number above it).
  std::vector<std::uint16_t> WithOsOption = BootOrder();
  WithOsOption.push_back(0x30);
  const std::vector<std::uint8_t> Shell = {0x04, 0x03, 20,   0,    0x5C, 0xB9, 0x23, 0x50,
                                           0x26, 0xDB, 0x9B, 0x42, 0xA6, 0x48, 0xBD, 0x47,
                                           0x66, 0x4C, 0x80, 0x12, 0x7F, 0xFF, 4,    0};
  Write(u"Boot0030", OsLoadOption(u"Shell (OS)", Shell));
  WriteBootOrder(WithOsOption);
  MachineDescription Other = DefaultMachine();
  Other.StorageControllers[1].Drives[0].Serial = "4C530001230517109999";
  Boot(Other);
  std::vector<std::uint16_t> Order = BootOrder();
  std::uint16_t Replacement = NumberNamed(Order, u"UEFI: Cruzer");
  EXPECT_EQ(Replacement, 0x31) << "the new stick gets an option of its own";
  EXPECT_TRUE(Read(OptionName(Again)).empty()) << "the old stick's option is deleted";
  EXPECT_NE(Option(Replacement).Bytes, Before) << "the new stick's option names its own serial";
  EXPECT_EQ(std::count_if(Order.begin(), Order.end(),
                          [&](std::uint16_t N) {
                            return Option(N).Description.rfind(u"UEFI: Cruzer", 0) == 0;
                          }),
            1);
}

TEST_F(DefaultMachineOptions, AnOptionTheOsMadeIsKeptMatchedAndBootedFirst) {
  Boot();
  std::vector<std::uint16_t> Order = BootOrder();
  // What efibootmgr -c leaves: a new option for the loader on the SSD and a
  // BootOrder that names it first.
  Write(u"Boot0009",
        OsLoadOption(u"Debian (installer)", EspFilePath(u"\\EFI\\debian\\shimx64.efi")));
  std::vector<std::uint8_t> NewOrder = {9, 0};
  for (std::uint16_t Number : Order) {
    NewOrder.push_back(static_cast<std::uint8_t>(Number));
    NewOrder.push_back(static_cast<std::uint8_t>(Number >> 8));
  }
  Write(u"BootOrder", NewOrder);

  RunResult Result = Boot();
  EXPECT_EQ(Result.Last().Outcome, BootOutcome::OsHandoff) << Result.Last().Detail;
  std::vector<std::uint16_t> After = BootOrder();
  ASSERT_FALSE(After.empty());
  EXPECT_EQ(After[0], 9);
  EXPECT_EQ(Option(9).Description, u"Debian (installer)");
  // The driver's own option for the same loader on the same partition gives way.
  EXPECT_EQ(NumberNamed(After, u"debian"), 0xFFFF);
  auto Handoffs = Result.Events.Find(TraceKind::OsHandoff);
  ASSERT_EQ(Handoffs.size(), 1u);
  EXPECT_EQ(Handoffs[0]["boot-current"], 9);
}

// An OS-made option is matched on its first device path only: with the
// loader's path first it is kept and boots, whatever its second path names;
// with a path to a partition that is not there first, its device is gone
// and it is deleted, although its second path names the loader.
TEST_F(DefaultMachineOptions, AnOsOptionWithTwoPathsIsMatchedOnItsFirstPath) {
  const std::vector<std::uint8_t> Loader = EspFilePath(u"\\EFI\\debian\\shimx64.efi");
  std::vector<std::uint8_t> Gone = Loader;
  Gone[24] ^= 0xFF; // another partition signature
  struct Case {
    const char *What;
    std::vector<std::uint8_t> Paths;
    bool Kept;
  };
  std::vector<std::uint8_t> LoaderFirst = Loader, GoneFirst = Gone;
  LoaderFirst.insert(LoaderFirst.end(), Gone.begin(), Gone.end());
  GoneFirst.insert(GoneFirst.end(), Loader.begin(), Loader.end());
  const Case Cases[] = {
      {"the loader's path first", LoaderFirst, true},
      {"a gone partition's path first", GoneFirst, false},
  };
  for (const Case &C : Cases) {
    std::filesystem::remove_all(Nvram);
    std::filesystem::create_directories(Nvram);
    Boot();
    std::vector<std::uint16_t> Order = BootOrder();
    Write(u"Boot0009", OsLoadOption(u"Debian (two paths)", C.Paths));
    Order.insert(Order.begin(), 9);
    WriteBootOrder(Order);
    RunResult Result = Boot();
    EXPECT_EQ(Result.Last().Outcome, BootOutcome::OsHandoff) << C.What;
    EXPECT_EQ(!Read(u"Boot0009").empty(), C.Kept) << C.What;
    const std::vector<std::uint16_t> After = BootOrder();
    EXPECT_EQ(std::count(After.begin(), After.end(), 9), C.Kept ? 1 : 0) << C.What;
    auto Handoffs = Result.Events.Find(TraceKind::OsHandoff);
    ASSERT_EQ(Handoffs.size(), 1u) << C.What;
    EXPECT_EQ(Handoffs[0]["boot-current"] == 9, C.Kept) << C.What;
  }
}

TEST_F(DefaultMachineOptions, EfibootmgrListsTheOptionsWithTheirDescriptionsAndPaths) {
  if (!std::filesystem::exists("/usr/bin/efibootmgr")) {
    GTEST_SKIP() << "efibootmgr is not installed";
  }
  Boot();
  std::string Command = "EFIVARFS_PATH=" + Nvram.string() + "/ /usr/bin/efibootmgr -v 2>&1";
  std::string Output;
  if (FILE *Pipe = ::popen(Command.c_str(), "r")) {
    char Line[512];
    while (std::fgets(Line, sizeof Line, Pipe) != nullptr) {
      Output += Line;
    }
    ::pclose(Pipe);
  }
  EXPECT_NE(Output.find("BootOrder: 0001,0002,0003,0004,0005,0006,0007"), std::string::npos)
      << Output;
  EXPECT_NE(
      Output.find("Boot0005* debian\tHD(1,GPT,6e6f6e65-0001-4000-8000-686f73746478,0x800,0x14000)/"
                  "File(\\EFI\\debian\\shimx64.efi)"),
      std::string::npos)
      << Output;
  EXPECT_NE(Output.find("Boot0006* UEFI: Cruzer Blade, Partition "
                        "1\tPciRoot(0x0)/Pci(0x14,0x0)/USB(1,0)/HD(1,GPT,"),
            std::string::npos)
      << Output;
}

} // namespace
} // namespace hostdxe::machine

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

#include "host/core/VariableStore.h"
#include "host/machine/DefaultMachine.h"
#include "host/machine/SimulatedMachine.h"
#include "host/run/BootRunner.h"
#include "tests/host/machine/MachineBootFixture.h"

namespace hostdxe::machine {
namespace {

const EFI_GUID GlobalGuid = EFI_GLOBAL_VARIABLE;

struct StoredOption {
  std::uint32_t Attributes = 0;
  std::u16string Description;
  std::vector<std::uint8_t> Bytes;
};

class DefaultMachineOptions : public MachineBootTest {
public:
  std::vector<std::uint8_t> Read(const std::u16string &Name) {
    VariableStore Store(Nvram);
    UINTN Size = 0;
    UINT32 Attributes = 0;
    if (Store.GetVariable(Name.c_str(), &GlobalGuid, &Attributes, &Size, nullptr) !=
        EFI_BUFFER_TOO_SMALL) {
      return {};
    }
    std::vector<std::uint8_t> Data(Size);
    Store.GetVariable(Name.c_str(), &GlobalGuid, &Attributes, &Size, Data.data());
    return Data;
  }
  void Write(const std::u16string &Name, const std::vector<std::uint8_t> &Data) {
    VariableStore Store(Nvram);
    ASSERT_EQ(Store.SetVariable(Name.c_str(), &GlobalGuid, 7, Data.size(),
                                const_cast<std::uint8_t *>(Data.data())),
              EFI_SUCCESS);
  }
  std::vector<std::uint16_t> BootOrder() {
    std::vector<std::uint8_t> Bytes = Read(u"BootOrder");
    std::vector<std::uint16_t> Order;
    for (std::size_t Offset = 0; Offset + 1 < Bytes.size(); Offset += 2) {
      Order.push_back(static_cast<std::uint16_t>(Bytes[Offset] | (Bytes[Offset + 1] << 8)));
    }
    return Order;
  }
  static std::u16string OptionName(std::uint16_t Number) {
    char Text[16];
    std::snprintf(Text, sizeof Text, "Boot%04X", Number);
    return std::u16string(Text, Text + 8);
  }
  StoredOption Option(std::uint16_t Number) {
    StoredOption Result;
    Result.Bytes = Read(OptionName(Number));
    if (Result.Bytes.size() < 8) {
      return Result;
    }
    Result.Attributes = Result.Bytes[0] | (Result.Bytes[1] << 8);
    for (std::size_t Offset = 6; Offset + 1 < Result.Bytes.size(); Offset += 2) {
      char16_t Character =
          static_cast<char16_t>(Result.Bytes[Offset] | (Result.Bytes[Offset + 1] << 8));
      if (Character == 0) {
        break;
      }
      Result.Description.push_back(Character);
    }
    return Result;
  }
  std::vector<std::u16string> Descriptions() {
    std::vector<std::u16string> Names;
    for (std::uint16_t Number : BootOrder()) {
      Names.push_back(Option(Number).Description);
    }
    return Names;
  }
};

std::string Narrow(const std::u16string &Text) {
  return std::string(Text.begin(), Text.end());
}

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

std::uint16_t NumberNamed(DefaultMachineOptions &Test, const std::vector<std::uint16_t> &Order,
                          const std::u16string &Prefix) {
  for (std::uint16_t Number : Order) {
    if (Test.Option(Number).Description.rfind(Prefix, 0) == 0) {
      return Number;
    }
  }
  return 0xFFFF;
}

TEST_F(DefaultMachineOptions, TheUsbOptionFollowsTheStickInItsPort) {
  Boot();
  std::uint16_t Stick = NumberNamed(*this, BootOrder(), u"UEFI: Cruzer");
  ASSERT_NE(Stick, 0xFFFF);

  MachineDescription Unplugged = DefaultMachine();
  Unplugged.StorageControllers[1].Drives.clear();
  Boot(Unplugged);
  EXPECT_EQ(NumberNamed(*this, BootOrder(), u"UEFI: Cruzer"), 0xFFFF);
  EXPECT_TRUE(Read(OptionName(Stick)).empty()) << "the option of the removed stick is deleted";

  Boot();
  std::uint16_t Again = NumberNamed(*this, BootOrder(), u"UEFI: Cruzer");
  ASSERT_NE(Again, 0xFFFF);
  std::vector<std::uint8_t> Before = Option(Again).Bytes;

  // Another stick of the same model in the same port: its serial number, and
  // with it the identity node, differs, so it gets an option of its own.
  MachineDescription Other = DefaultMachine();
  Other.StorageControllers[1].Drives[0].Serial = "4C530001230517109999";
  Boot(Other);
  std::vector<std::uint16_t> Order = BootOrder();
  std::uint16_t Replacement = NumberNamed(*this, Order, u"UEFI: Cruzer");
  ASSERT_NE(Replacement, 0xFFFF);
  EXPECT_NE(Option(Replacement).Bytes, Before) << "the new stick's option names its own serial";
  EXPECT_EQ(std::count_if(Order.begin(), Order.end(),
                          [&](std::uint16_t N) {
                            return Option(N).Description.rfind(u"UEFI: Cruzer", 0) == 0;
                          }),
            1);
}

// HD(1,GPT,<ESP>,0x800,0x14000)/File(Name), as an OS installer writes it.
std::vector<std::uint8_t> EspFilePath(const std::u16string &File) {
  std::vector<std::uint8_t> Path = {0x04, 0x01, 42, 0, 1, 0, 0, 0};
  for (std::uint64_t Value : {0x800ull, 0x14000ull}) {
    for (int Byte = 0; Byte < 8; Byte++) {
      Path.push_back(static_cast<std::uint8_t>(Value >> (8 * Byte)));
    }
  }
  const std::uint8_t EspGuid[16] = {0x65, 0x6E, 0x6F, 0x6E, 0x01, 0x00, 0x00, 0x40,
                                    0x80, 0x00, 0x68, 0x6F, 0x73, 0x74, 0x64, 0x78};
  Path.insert(Path.end(), EspGuid, EspGuid + 16);
  Path.push_back(2);
  Path.push_back(2);
  Path.push_back(0x04);
  Path.push_back(0x04);
  Path.push_back(static_cast<std::uint8_t>(4 + 2 * (File.size() + 1)));
  Path.push_back(0);
  for (char16_t C : File + u'\0') {
    Path.push_back(static_cast<std::uint8_t>(C));
    Path.push_back(static_cast<std::uint8_t>(C >> 8));
  }
  Path.insert(Path.end(), {0x7F, 0xFF, 4, 0});
  return Path;
}

std::vector<std::uint8_t> OsLoadOption(const std::u16string &Description,
                                       const std::vector<std::uint8_t> &Path) {
  std::vector<std::uint8_t> Option = {1,
                                      0,
                                      0,
                                      0,
                                      static_cast<std::uint8_t>(Path.size()),
                                      static_cast<std::uint8_t>(Path.size() >> 8)};
  for (char16_t C : Description + u'\0') {
    Option.push_back(static_cast<std::uint8_t>(C));
    Option.push_back(static_cast<std::uint8_t>(C >> 8));
  }
  Option.insert(Option.end(), Path.begin(), Path.end());
  return Option;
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
  EXPECT_EQ(NumberNamed(*this, After, u"debian"), 0xFFFF);
  auto Handoffs = Result.Events.Find(TraceKind::OsHandoff);
  ASSERT_EQ(Handoffs.size(), 1u);
  EXPECT_EQ(Handoffs[0]["boot-current"], 9);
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

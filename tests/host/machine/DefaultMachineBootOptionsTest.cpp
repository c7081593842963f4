// SPDX-License-Identifier: MIT
//
// The boot options the product drivers make, keep and boot on the built-in
// default machine, across boots of one store.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/core/VariableStore.h"
#include "host/machine/DefaultMachine.h"
#include "host/machine/SimulatedMachine.h"
#include "host/run/BootRunner.h"

namespace hostdxe::machine {
namespace {

const EFI_GUID GlobalGuid = EFI_GLOBAL_VARIABLE;

struct StoredOption {
  std::uint32_t Attributes = 0;
  std::u16string Description;
  std::vector<std::uint8_t> Bytes;
};

class DefaultMachineOptions : public ::testing::Test {
protected:
  void SetUp() override {
    Nvram = std::filesystem::temp_directory_path() /
            ("hostdxe-options-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(Nvram);
    std::filesystem::create_directories(Nvram);
  }
  void TearDown() override { std::filesystem::remove_all(Nvram); }

  RunResult Boot(const MachineDescription &Machine = DefaultMachine()) {
    RunnerOptions Options;
    Options.NvramDirectory = Nvram;
    {
      VariableStore Store(Nvram);
      ApplyInitialVariables(Machine, Store);
    }
    for (const std::filesystem::path &Module : ProductDriverModules()) {
      if (std::filesystem::exists(Module)) {
        Options.Drivers.push_back(Module);
      }
    }
    Options.Machine = SimulatedMachineFactory(std::make_shared<MachineDescription>(Machine));
    Options.MaximumBoots = 1;
    return RunBoots(Options);
  }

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

  std::filesystem::path Nvram;
};

std::string Narrow(const std::u16string &Text) {
  return std::string(Text.begin(), Text.end());
}

TEST_F(DefaultMachineOptions, FirstBootMakesNumbersSavesAndBootsTheLoaderOption) {
  RunResult Result = Boot();
  ASSERT_FALSE(Result.Boots.empty());
  EXPECT_EQ(Result.Last().Outcome, BootOutcome::OsHandoff) << Result.Last().Detail;
  std::vector<std::uint16_t> Order = BootOrder();
  ASSERT_GE(Order.size(), 2u);
  std::vector<std::u16string> Names = Descriptions();
  for (const std::u16string &Name : Names) {
    std::printf("option: %s\n", Narrow(Name).c_str());
  }
  EXPECT_EQ(Names[0], u"debian");
  bool HasUsb = false;
  for (const std::u16string &Name : Names) {
    HasUsb = HasUsb || Name.rfind(u"UEFI: ", 0) == 0;
  }
  EXPECT_TRUE(HasUsb);
  std::vector<std::uint16_t> Sorted = Order;
  std::sort(Sorted.begin(), Sorted.end());
  for (std::size_t Index = 0; Index < Sorted.size(); Index++) {
    EXPECT_EQ(Sorted[Index], Index + 1) << "numbered from Boot0001";
  }
  auto Handoffs = Result.Events.Find(TraceKind::OsHandoff);
  ASSERT_EQ(Handoffs.size(), 1u);
  EXPECT_EQ(Handoffs[0]["boot-current"], Order[0]);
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

} // namespace
} // namespace hostdxe::machine

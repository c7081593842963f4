// SPDX-License-Identifier: MIT
//
// The machine's store across boots: initial variables after a power cut, a
// store an OS filled, stale console lists, and boots that change nothing.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <sys/stat.h>

#include "host/core/variables/VariableStore.h"
#include "host/machine/DefaultMachine.h"
#include "host/machine/SimulatedMachine.h"
#include "tests/host/machine/MachineBootFixture.h"
#include "uefi/VariableGuids.h"

namespace hostdxe::machine {
namespace {

// These tests treat the Nvram directory as the machine's only memory between boots. A test seeds
// the store directly through a VariableStore or through the machine description, runs one or more
// boots with the fixture, then reads the result with a newly opened VariableStore. Where the
// question is whether files were rewritten and not what they hold, Files() is called before and
// after a boot and the two maps are compared.
constexpr EFI_GUID Global = EFI_GLOBAL_VARIABLE;
constexpr EFI_GUID Vendor =
    EFI_GUID_VALUE(0x3D1E6A7B, 0x1F2C, 0x4B5D, 0x8E, 0x9F, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65);
// Non-volatile (1), boot service access (2) and runtime access (4).
constexpr UINT32 NvBsRt = 7;

class MachineStore : public MachineBootTest {
protected:
  // Every file of the store with its inode and change time: a rewrite
  // (a new file renamed into place) changes both. The store's directory of
  // file updates changes with every write and holds no variable.
  std::map<std::string, std::pair<ino_t, std::int64_t>> Files() const {
    std::map<std::string, std::pair<ino_t, std::int64_t>> Out;
    for (const auto &File : std::filesystem::directory_iterator(Nvram)) {
      if (File.path().filename() == ".hostdxe-updates") {
        continue;
      }
      struct stat Status {};
      ::stat(File.path().c_str(), &Status);
      Out[File.path().filename().string()] = {Status.st_ino, Status.st_ctim.tv_sec * 1000000000LL +
                                                                 Status.st_ctim.tv_nsec};
    }
    return Out;
  }
};

MachineDescription WithInitialVariables() {
  MachineDescription Machine = DefaultMachine();
  for (const char16_t *Name : {u"First", u"Second", u"Third"}) {
    Machine.InitialVariables.push_back({Name, Vendor, NvBsRt, {1, 2, 3}});
  }
  return Machine;
}

TEST_F(MachineStore, APowerCutWhileTheInitialVariablesAreWrittenLeavesTheRestToTheNextBoot) {
  RunnerOptions Cut = Options(WithInitialVariables(), 2);
  // The run may take two boots: the first ends in the cut, the second has to finish the job.
  Cut.PowerCut = PowerCutPlan{1, 1}; // right after the first of them
  RunResult Result = RunBoots(Cut);
  ASSERT_EQ(Result.Boots.size(), 2u);
  EXPECT_EQ(Result.Boots[0].Outcome, BootOutcome::PowerCut);
  EXPECT_EQ(Result.Last().Outcome, BootOutcome::OsHandoff) << Result.Last().Detail;
  VariableStore Store(Nvram);
  for (const char16_t *Name : {u"First", u"Second", u"Third"}) {
    EXPECT_TRUE(Store.Find(Name, Vendor)) << "an initial variable is missing for good";
  }
}

TEST_F(MachineStore, AnInitialVariableTheOsDeletedStaysDeleted) {
  ASSERT_EQ(Boot(WithInitialVariables()).Last().Outcome, BootOutcome::OsHandoff);
  {
    VariableStore Store(Nvram);
    ASSERT_TRUE(Store.Erase(u"Second", Vendor));
  }
  // The description still lists Second, so a boot that only looked for absent names would write it
  // again.
  ASSERT_EQ(Boot(WithInitialVariables()).Last().Outcome, BootOutcome::OsHandoff);
  VariableStore Store(Nvram);
  EXPECT_FALSE(Store.Find(u"Second", Vendor));
  // Third shows that the store still holds the other initial variables.
  EXPECT_TRUE(Store.Find(u"Third", Vendor));
}

TEST_F(MachineStore, AStoreAnOsFilledStillBootsAndKeepsItsFiles) {
  {
    // Written without a limit, as an OS tool writes: 1.2 MiB of variables
    // whose names sort before the platform's.
    VariableStore Filler(Nvram);
    for (int Index = 0; Index < 20; Index++) {
      Filler.Put({u"AAFill" + std::u16string(1, static_cast<char16_t>(u'A' + Index)), Vendor,
                  NvBsRt, std::vector<std::uint8_t>(60000, static_cast<std::uint8_t>(Index))});
    }
  }
  auto Before = Files();
  RunResult Result = Boot();
  ASSERT_FALSE(Result.Boots.empty());
  EXPECT_EQ(Result.Last().Outcome, BootOutcome::OsHandoff) << Result.Last().Detail;
  std::vector<std::uint64_t> LeftOut;
  for (const TraceRecord &Note : Result.Events.Find(TraceKind::Note)) {
    if (Note["what"] == "store-left-out") {
      LeftOut.push_back(Note["count"].get<std::uint64_t>());
    }
  }
  // 17 of the 20 fit beside the platform's variables; one note names the rest.
  EXPECT_EQ(LeftOut, std::vector<std::uint64_t>{3}) << "the variables left out are not reported";
  auto After = Files();
  for (const auto &[Name, Identity] : Before) {
    EXPECT_EQ(After[Name], Identity) << Name << " was changed";
  }
  VariableStore Store(Nvram);
  EXPECT_TRUE(Store.Find(u"Setup", EFI_GUID(SETUP_VARIABLE_GUID)));
}

TEST_F(MachineStore, AStaleConsoleListInTheStoreDoesNotBecomeTheConsole) {
  // PciRoot(0)/Pci(0x9,0x0): no such device on this machine.
  const std::vector<std::uint8_t> Stale = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A,
                                           0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x06, 0x00,
                                           0x00, 0x09, 0x7F, 0xFF, 0x04, 0x00};
  {
    VariableStore Store(Nvram);
    Store.Put({u"ConOutDev", Global, NvBsRt, Stale});
    Store.Put({u"ErrOutDev", Global, NvBsRt, Stale});
  }
  ASSERT_EQ(Boot().Last().Outcome, BootOutcome::OsHandoff);
  VariableStore Store(Nvram);
  EXPECT_FALSE(Store.Find(u"ConOutDev", Global)) << "the stale list is still stored";
  for (const char16_t *Name : {u"ConOut", u"ErrOut"}) {
    auto Console = Store.Find(Name, Global);
    ASSERT_TRUE(Console);
    // The first node takes 12 bytes and the PCI node's header four more, which puts the function
    // at byte 16 and the device at byte 17. Stale has 0x09 there.
    EXPECT_NE(Console->Data, Stale);
    // The on-board display, Pci(0x2,0x0), is the console.
    EXPECT_EQ(Console->Data[16], 0x00);
    EXPECT_EQ(Console->Data[17], 0x02);
  }
}

TEST_F(MachineStore, AnUnchangedMachineLeavesTheStoreUntouchedFromTheSecondBootOn) {
  ASSERT_EQ(Boot().Last().Outcome, BootOutcome::OsHandoff);
  ASSERT_EQ(Boot().Last().Outcome, BootOutcome::OsHandoff);
  // The snapshot waits for two boots, so what they write is not held against the third.
  auto Before = Files();
  ASSERT_EQ(Boot().Last().Outcome, BootOutcome::OsHandoff);
  // Comparing whole maps also catches files added or removed.
  EXPECT_EQ(Files(), Before);
}

} // namespace
} // namespace hostdxe::machine

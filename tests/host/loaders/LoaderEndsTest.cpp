// SPDX-License-Identifier: MIT
//
// How a boot with loaders ends: at ExitBootServices with the current map
// key (the OS hand-off), at a reset (the next boot follows), or when the
// loader does what the host cannot allow; each end names the loader, and
// none of the bad ones changes the store.
#include "tests/host/loaders/LoaderMachine.h"

#include <fstream>
#include <map>
#include <ostream>

namespace hostdxe::loaders {
namespace {

using LoaderEnds = LoaderBootTest;

// The store's files and their contents (not the store's own directories,
// such as that of its file updates).
std::map<std::string, std::string> StoreFiles(const std::filesystem::path &Directory) {
  std::map<std::string, std::string> Files;
  for (const auto &Entry : std::filesystem::directory_iterator(Directory)) {
    if (!Entry.is_regular_file()) {
      continue;
    }
    std::ifstream In(Entry.path(), std::ios::binary);
    Files[Entry.path().filename().string()] = {std::istreambuf_iterator<char>(In),
                                               std::istreambuf_iterator<char>()};
  }
  return Files;
}

TEST_F(LoaderEnds, ExitBootServicesWithTheCurrentKeyIsTheHandOffAfterAStaleKeyIsRefused) {
  const RunResult Result = Boot(MachineWithLoader("MemoryAndExit"));
  const std::string Console = ConsoleText(Result);
  EXPECT_EQ(Console.find("memory test: the memory map"), std::string::npos) << Console;
  EXPECT_NE(Console.find("memory test: the stale key was refused"), std::string::npos) << Console;
  const BootSummary &End = Result.Last();
  EXPECT_EQ(End.Outcome, BootOutcome::OsHandoff) << End.Detail;
  ASSERT_TRUE(End.Cause);
  EXPECT_EQ(End.Cause->What, BootEndCause::Kind::ExitBootServices);
  EXPECT_EQ(End.Cause->ImageFile, "\\EFI\\BOOT\\BOOTX64.EFI");
  EXPECT_TRUE(End.Cause->Loader);
  EXPECT_TRUE(End.Detail.starts_with("exit-boot-services by \\EFI\\BOOT\\BOOTX64.EFI"))
      << End.Detail;
  // The loader never ran again: it did not return.
  for (const TraceRecord &Exit : Result.Events.Find(TraceKind::ImageExit)) {
    EXPECT_NE(Exit["loader"], true);
  }
}

TEST_F(LoaderEnds, AResetByTheLoaderIsFollowedByTheNextBoot) {
  const RunResult Result = Boot(MachineWithLoader("Resets"), 2);
  ASSERT_EQ(Result.Boots.size(), 2u);
  const BootSummary &Reset = Result.Boots[0];
  EXPECT_EQ(Reset.Outcome, BootOutcome::WarmReset) << Reset.Detail;
  ASSERT_TRUE(Reset.Cause);
  EXPECT_EQ(Reset.Cause->What, BootEndCause::Kind::Reset);
  EXPECT_EQ(Reset.Cause->ImageFile, "\\EFI\\BOOT\\BOOTX64.EFI");
  EXPECT_EQ(Reset.Cause->Status, EFI_WARN_RESET_REQUIRED);
  EXPECT_EQ(Result.Boots[1].Number, 2u);
}

struct BadLoader {
  const char *Application;
  BootEndCause::Kind Kind;
  const char *Says; // in the boot's detail
};

// The case by name, where a test run lists it.
void PrintTo(const BadLoader &Case, std::ostream *Out) {
  *Out << Case.Application;
}

class BadLoaders : public LoaderBootTest, public ::testing::WithParamInterface<BadLoader> {};

TEST_P(BadLoaders, EndTheBootWithAReportNamingTheLoaderAndLeaveTheStoreAsItWas) {
  // A first boot writes the store as the firmware keeps it; the loader
  // runs in the second.
  const machine::MachineDescription Machine = MachineWithLoader(GetParam().Application);
  RunnerOptions Setup = Options(Machine);
  Setup.RunLoaders = false;
  RunBoots(Setup);
  const auto Before = StoreFiles(Nvram);
  RunnerOptions Run = Options(Machine);
  Run.BootTimeLimit = std::chrono::milliseconds(3000);
  const RunResult Result = RunBoots(Run);
  const BootSummary &End = Result.Last();
  ASSERT_TRUE(End.Cause) << End.Detail;
  EXPECT_EQ(End.Cause->What, GetParam().Kind) << End.Detail;
  EXPECT_EQ(End.Cause->ImageFile, "\\EFI\\BOOT\\BOOTX64.EFI");
  EXPECT_NE(End.Detail.find(GetParam().Says), std::string::npos) << End.Detail;
  // The firmware's own writes of the boot (BootCurrent is volatile) aside,
  // nothing the loader did reached the store.
  EXPECT_EQ(StoreFiles(Nvram), Before);
}

INSTANTIATE_TEST_SUITE_P(
    Loaders, BadLoaders,
    ::testing::Values(
        BadLoader{"UnknownInstruction", BootEndCause::Kind::UnhandledInstruction, "lidt ["},
        BadLoader{"SystemCall", BootEndCause::Kind::SystemCall, "made system call 87"},
        BadLoader{"WritesOutside", BootEndCause::Kind::MemoryFault, "write 0xb0000000"},
        BadLoader{"WritesItsCode", BootEndCause::Kind::MemoryFault, "which its protection forbids"},
        BadLoader{"JumpsIntoAHole", BootEndCause::Kind::MemoryFault,
                  "execute 0xb0000, where the machine has no memory"},
        BadLoader{"BadPointer", BootEndCause::Kind::BadServicePointer, "0xb0000000"},
        BadLoader{"Loops", BootEndCause::Kind::TimeLimit, "timed out after 3 s"}),
    [](const auto &Info) { return std::string(Info.param.Application); });

TEST_F(LoaderEnds, AnInstructionReportGivesTheOffsetTheBytesAndTheDisassembly) {
  const RunResult Result = Boot(MachineWithLoader("UnknownInstruction"));
  const BootSummary &End = Result.Last();
  EXPECT_EQ(End.Outcome, BootOutcome::Faulted);
  ASSERT_TRUE(End.Cause);
  ASSERT_TRUE(End.Cause->Offset);
  EXPECT_GE(*End.Cause->Offset, 0x1000u); // in the code section, past the headers
  EXPECT_TRUE(End.Cause->Bytes.starts_with("0f 01")) << End.Cause->Bytes;
  EXPECT_TRUE(End.Cause->Instruction.starts_with("lidt")) << End.Cause->Instruction;
}

} // namespace
} // namespace hostdxe::loaders

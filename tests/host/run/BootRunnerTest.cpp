// SPDX-License-Identifier: MIT
#include "host/run/BootRunner.h"

#include <gtest/gtest.h>

#include "host/core/HardwareBus.h"
#include "host/image/PeWriter.h"
#include "tests/host/core/variables/StoreFixture.h"

namespace hostdxe {

// Readable names in failure messages.
void PrintTo(BootOutcome Outcome, std::ostream *Out) {
  *Out << BootOutcomeName(Outcome);
}
// Has to stay outside the unnamed namespace below: gtest finds PrintTo through the namespace of
// the argument's type.
void PrintTo(Isolation Mode, std::ostream *Out) {
  *Out << (Mode == Isolation::ChildProcess ? "child process" : "in process");
}

namespace {

// Script and results pass between the tests and the test driver as variables under this GUID, so
// both sides have to use the same one.
constexpr EFI_GUID RunnerGuid =
    EFI_GUID_VALUE(0x2C1D7E55, 0x3B0A, 0x4F7E, 0x9E, 0x61, 0x5A, 0x8D, 0x0B, 0x6F, 0x1C, 0x42);

// Gives the suffix of each test's name. gtest allows only letters, digits and underscores there,
// hence no space as in PrintTo.
struct ModeName {
  std::string operator()(const ::testing::TestParamInfo<Isolation> &Info) const {
    return Info.param == Isolation::ChildProcess ? "ChildProcess" : "InProcess";
  }
};

// Runs each test once for every isolation mode it is instantiated with. Options stores a script
// for the test driver, RunBoots runs the boots, and Stored reads back what the driver left in the
// directory. A driver in a child process shares no memory with the test, so checks go through the
// store and the RunResult, never through the driver's globals.
class BootRunnerTest : public testing::StoreDirectory,
                       public ::testing::WithParamInterface<Isolation> {
protected:
  RunnerOptions Options(std::string Script) {
    // The script has one letter for each boot: RW gives a cold reset, then a warm reset, and the
    // third boot, past its end, returns. An empty script stores no variable at all.
    if (!Script.empty()) {
      VariableStore Store(Dir);
      // 0x3 is non-volatile with boot service access, so the script is still there after a reset.
      Store.Put({u"RunnerScript", RunnerGuid, 0x3, {Script.begin(), Script.end()}});
    }
    RunnerOptions Result;
    Result.NvramDirectory = Dir;
    Result.Drivers = {RUNNER_TEST_DRIVER};
    Result.Mode = GetParam();
    Result.Durability = StoreDurability::NoSync;
    return Result;
  }
  std::vector<BootOutcome> Outcomes(const RunResult &Result) {
    std::vector<BootOutcome> All;
    for (const BootSummary &Boot : Result.Boots) {
      All.push_back(Boot.Outcome);
    }
    return All;
  }
  // The stored bytes of a variable; nullopt when it does not exist.
  std::optional<std::vector<std::uint8_t>> Stored(const char16_t *Name) {
    // Opened anew for each call, so it shows what reached the directory and not what a running
    // boot held in memory.
    VariableStore Store(Dir);
    auto Found = Store.Find(Name, RunnerGuid);
    if (!Found) {
      return std::nullopt;
    }
    return Found->Data;
  }
  // Wraps the expected bytes in the type Stored returns, so a missing variable fails the
  // comparison instead of being dereferenced.
  static std::optional<std::vector<std::uint8_t>> Bytes(std::vector<std::uint8_t> Value) {
    return Value;
  }
};

TEST_P(BootRunnerTest, AResetStartsTheNextBootFromTheNonVolatileStoreOnly) {
  RunResult Result = RunBoots(Options("RW"));
  EXPECT_EQ(Outcomes(Result),
            (std::vector<BootOutcome>{BootOutcome::ColdReset, BootOutcome::WarmReset,
                                      BootOutcome::Returned}));
  EXPECT_FALSE(Result.LimitReached);
  // A little-endian 32-bit count: it grew in each of the three boots, so it came through both
  // resets.
  EXPECT_EQ(Stored(u"RunnerBoots"), Bytes(std::vector<std::uint8_t>{3, 0, 0, 0}));
  EXPECT_EQ(Stored(u"RunnerVolatileSurvived"), Bytes(std::vector<std::uint8_t>{0}))
      << "volatile variables are gone after a reset";
  EXPECT_TRUE(Stored(u"RunnerBdsRan"));
  EXPECT_FALSE(Stored(u"RunnerResetReturned")) << "ResetSystem returned into the driver";
  // The driver's globals are as a fresh load leaves them in every boot.
  EXPECT_EQ(Stored(u"RunnerEntriesSinceLoad"), Bytes(std::vector<std::uint8_t>{1, 0, 0, 0}));
  EXPECT_EQ(Stored(u"RunnerInitialisedData"), Bytes(std::vector<std::uint8_t>{7, 0, 0, 0}));

  // The trace holds every boot in order: its resets and the BDS POST code.
  auto Resets = Result.Events.Find(TraceKind::Reset);
  // Three boots but two resets, as the last one returned. Boots are numbered from 1.
  ASSERT_EQ(Resets.size(), 2u);
  EXPECT_EQ(Resets[0].Boot, 1u);
  EXPECT_EQ(Resets[0]["type"], "cold-reset");
  EXPECT_EQ(Resets[1]["type"], "warm-reset");
  auto PostCodes = Result.Events.Find(TraceKind::PostCode);
  // Only the third boot records a POST code; the two before it ended in their resets.
  ASSERT_EQ(PostCodes.size(), 1u);
  EXPECT_EQ(PostCodes[0].Boot, 3u);
  EXPECT_EQ(Result.Events.Count(TraceKind::BootEnd), 3u);
  // The BDS protocol installation of the last boot.
  bool BdsInstalled = false;
  for (const TraceRecord &Install : Result.Events.Find(TraceKind::ProtocolInstall)) {
    BdsInstalled |=
        Install.Boot == 3 && Install["protocol"] == "665e3ff6-46cc-11d4-9a38-0090273fc14d";
  }
  EXPECT_TRUE(BdsInstalled);
  auto Codes = Result.Events.Find(TraceKind::StatusCode);
  EXPECT_EQ(std::count_if(Codes.begin(), Codes.end(),
                          [](const TraceRecord &Code) {
                            return Code.Boot == 3 && Code["value"] == 0x03051005;
                          }),
            1);
  std::uint64_t Previous = 0;
  for (const TraceRecord &Record : Result.Events.Records()) {
    // Strictly rising across all boots and starting above 0, so the numbering may not start again
    // with a new boot.
    EXPECT_GT(Record.Sequence, Previous);
    Previous = Record.Sequence;
  }
}

TEST_P(BootRunnerTest, TheRunStopsAtTheLimitOrWhenNothingCanBoot) {
  // Ten resets against a limit of 3, so it is the limit that ends the run and not the end of the
  // script.
  RunnerOptions Looping = Options("RRRRRRRRRR");
  Looping.MaximumBoots = 3;
  RunResult Result = RunBoots(Looping);
  EXPECT_EQ(Result.Boots.size(), 3u);
  EXPECT_TRUE(Result.LimitReached);

  // The store keeps the boot count and other variables of the run before. Removing it lets the
  // next script start from its first letter, and Options has to come after this because it writes
  // that script.
  std::filesystem::remove_all(Dir);
  EXPECT_EQ(Outcomes(RunBoots(Options("N"))), std::vector<BootOutcome>{BootOutcome::NoBds});
  std::filesystem::remove_all(Dir);
  EXPECT_EQ(Outcomes(RunBoots(Options("S"))), std::vector<BootOutcome>{BootOutcome::Shutdown});
}

TEST_P(BootRunnerTest, APowerCutEndsTheBootRightAfterTheNthWrite) {
  RunnerOptions Cut = Options("PB");
  // The driver's first four writes (RunnerEntriesSinceLoad,
  // RunnerInitialisedData, RunnerBoots, RunnerVolatileSurvived), then
  // RunnerExtra1: the cut comes right after it.
  Cut.PowerCut = PowerCutPlan{1, 5};
  RunResult Result = RunBoots(Cut);
  EXPECT_EQ(Outcomes(Result),
            (std::vector<BootOutcome>{BootOutcome::PowerCut, BootOutcome::Returned}));
  EXPECT_EQ(Stored(u"RunnerExtra1"), Bytes(std::vector<std::uint8_t>{1}));
  EXPECT_FALSE(Stored(u"RunnerExtra2"));
  // The count for boot 1 was written before the cut and kept, so boot 2 raises it to 2. The plan
  // names boot 1 only, which lets boot 2 run to its end.
  EXPECT_EQ(Stored(u"RunnerBoots"), Bytes(std::vector<std::uint8_t>{2, 0, 0, 0}));
  ASSERT_EQ(Result.Events.Count(TraceKind::PowerCut), 1u);
  EXPECT_EQ(Result.Events.Find(TraceKind::PowerCut)[0]["after_writes"], 5);
}

TEST_P(BootRunnerTest, AnOsLoaderTakingControlEndsTheRun) {
  RunnerOptions Run = Options("RB");
  {
    // The loader's code only returns success. It is stored as a variable, so that the driver can
    // take the image from the store in boot 2, where the script's B is due.
    PeImageSpec Loader;
    Loader.Sections = {ReturnSuccessCodeSection()};
    std::vector<std::uint8_t> Image = WritePeImage(Loader);
    VariableStore Store(Dir);
    Store.Put({u"RunnerLoader", RunnerGuid, 0x3, Image});
  }
  RunResult Result = RunBoots(Run);
  EXPECT_EQ(Outcomes(Result),
            (std::vector<BootOutcome>{BootOutcome::ColdReset, BootOutcome::OsHandoff}));
  // The handoff ends the run, so control does not come back to the driver that started the loader.
  EXPECT_FALSE(Stored(u"RunnerLoaderReturned"));
  EXPECT_EQ(Result.Events.Count(TraceKind::OsHandoff), 1u);
  // The driver itself was loaded and started as an image, in both boots.
  std::size_t DriverStarts = 0;
  for (const TraceRecord &Start : Result.Events.Find(TraceKind::ImageStart)) {
    DriverStarts += Start.Boot <= 2 ? 1 : 0;
  }
  EXPECT_GE(DriverStarts, 2u);
}

TEST_P(BootRunnerTest, DriversCanBeEnteredDirectly) {
  RunnerOptions Direct = Options("R");
  Direct.StartDriver = StartDriverDirectly;
  RunResult Result = RunBoots(Direct);
  EXPECT_EQ(Outcomes(Result),
            (std::vector<BootOutcome>{BootOutcome::ColdReset, BootOutcome::Returned}));
  auto Starts = Result.Events.Find(TraceKind::ImageStart);
  // One start in each of the two boots: a driver entered directly still leaves its ImageStart
  // record, with its name.
  ASSERT_EQ(Starts.size(), 2u);
  EXPECT_EQ(Starts[0]["name"], "RunnerTestDriver");
}

TEST_P(BootRunnerTest, BadStoreFilesAreReportedInTheTraceAndTheBootGoesOn) {
  RunnerOptions Run = Options("");
  // Two bytes, while a store file begins with four attribute bytes. The bad file gives a note and
  // the boot still returns.
  WriteRaw("Short-8be4df61-93ca-11d2-aa0d-00e098032b8c", {7, 0});
  RunResult Result = RunBoots(Run);
  EXPECT_EQ(Result.Last().Outcome, BootOutcome::Returned);
  auto Notes = Result.Events.Find(TraceKind::Note);
  ASSERT_FALSE(Notes.empty());
  EXPECT_EQ(Notes[0]["what"], "store-problem");
  EXPECT_NE(Notes[0]["file"].get<std::string>().find("Short-8be4df61"), std::string::npos);
  EXPECT_NE(Notes[0]["reason"].get<std::string>().find("shorter than 4 bytes"), std::string::npos);
}

TEST_P(BootRunnerTest, AMissingModuleFailsTheBootWithItsName) {
  RunnerOptions Broken = Options("");
  Broken.Drivers = {Dir / "NoSuchDriver.so"};
  RunResult Result = RunBoots(Broken);
  // The failure ends the run at once; the boot is not tried again.
  ASSERT_EQ(Result.Boots.size(), 1u);
  EXPECT_EQ(Result.Last().Outcome, BootOutcome::Failed);
  EXPECT_NE(Result.Last().Detail.find("NoSuchDriver.so"), std::string::npos)
      << Result.Last().Detail;
}

INSTANTIATE_TEST_SUITE_P(Modes, BootRunnerTest,
                         ::testing::Values(Isolation::ChildProcess, Isolation::InProcess),
                         ModeName());

using BootRunnerChildTest = BootRunnerTest;

TEST_P(BootRunnerChildTest, ACrashIsReportedAndEndsTheRun) {
  RunResult Result = RunBoots(Options("RC"));
  ASSERT_EQ(Result.Boots.size(), 2u);
  EXPECT_EQ(Result.Last().Outcome, BootOutcome::Crashed);
  EXPECT_NE(Result.Last().Detail.find("boot 2 crashed: signal"), std::string::npos)
      << Result.Last().Detail;
  // The crashed boot has its end record too, although its process could not finish.
  EXPECT_EQ(Result.Events.Count(TraceKind::BootEnd), 2u);
  EXPECT_EQ(Stored(u"RunnerBoots"), Bytes(std::vector<std::uint8_t>{2, 0, 0, 0}))
      << "what the crashed boot wrote before it died is kept";
}

TEST_P(BootRunnerChildTest, ABootPastItsTimeLimitIsStopped) {
  RunnerOptions Hanging = Options("H");
  Hanging.BootTimeLimit = std::chrono::milliseconds(200);
  RunResult Result = RunBoots(Hanging);
  ASSERT_EQ(Result.Boots.size(), 1u);
  EXPECT_EQ(Result.Last().Outcome, BootOutcome::TimedOut);
  // The limit of 200 ms appears in the text as seconds.
  EXPECT_EQ(Result.Last().Detail, "boot 1 timed out after 0.2 s");
  EXPECT_EQ(Stored(u"RunnerBoots"), Bytes(std::vector<std::uint8_t>{1, 0, 0, 0}));
}

// Child process only: a crash or an endless loop in process would take the test program down with
// it. The alias gives these tests their own suite, so they can have their own list of modes.
INSTANTIATE_TEST_SUITE_P(Modes, BootRunnerChildTest, ::testing::Values(Isolation::ChildProcess),
                         ModeName());

TEST(BootRunnerMachineTest, TheMachineIsBuiltPerBootWithTheBootsObjects) {
  testing::TemporaryDirectory Directory{"hostdxe-store"};
  std::vector<unsigned> BootsSeen;
  RunnerOptions Options;
  Options.NvramDirectory = Directory.Path();
  // The lambda writes to BootsSeen by reference, which reaches the test only when the boot runs in
  // this process.
  Options.Mode = Isolation::InProcess;
  Options.Machine = PlainMachine({}, [&](BootContext &Context, Platform &Machine) {
    BootsSeen.push_back(Context.Boot);
    EXPECT_EQ(Trace::Active(), &Context.Events);
    EXPECT_EQ(HardwareBus::Active(), &Context.Bus);
    Context.Variables.Put({u"FromMachine", RunnerGuid, 0x3, {1}});
  });
  RunResult Result = RunBoots(Options);
  EXPECT_EQ(BootsSeen, std::vector<unsigned>{1});
  // No driver is loaded, so nothing provides a BDS. What the machine put into the store is still
  // kept, as the last check shows.
  EXPECT_EQ(Result.Last().Outcome, BootOutcome::NoBds);
  EXPECT_EQ(Trace::Active(), nullptr);
  EXPECT_TRUE(VariableStore(Directory.Path()).Find(u"FromMachine", RunnerGuid));
}

TEST(BootRunnerMemoryStoreTest, AStoreInMemoryCarriesOnlyNonVolatileVariablesAcrossBoots) {
  auto Memory = std::make_shared<NvramMemory>();
  {
    VariableStore Store(Memory);
    const std::string Script = "RW";
    Store.Put({u"RunnerScript", RunnerGuid, 0x3, {Script.begin(), Script.end()}});
  }
  RunnerOptions Options;
  Options.NvramInMemory = Memory;
  Options.Drivers = {RUNNER_TEST_DRIVER};
  // The boots have to run here, since a child would change only its own copy of the memory.
  Options.Mode = Isolation::InProcess;
  RunResult Result = RunBoots(Options);
  ASSERT_EQ(Result.Boots.size(), 3u);
  EXPECT_EQ(Result.Last().Outcome, BootOutcome::Returned);
  VariableStore After(Memory);
  // ASSERT, because the next line dereferences the result.
  ASSERT_TRUE(After.Find(u"RunnerBoots", RunnerGuid));
  EXPECT_EQ(After.Find(u"RunnerBoots", RunnerGuid)->Data, (std::vector<std::uint8_t>{3, 0, 0, 0}));
  ASSERT_TRUE(After.Find(u"RunnerVolatileSurvived", RunnerGuid));
  EXPECT_EQ(After.Find(u"RunnerVolatileSurvived", RunnerGuid)->Data, std::vector<std::uint8_t>{0});
  EXPECT_FALSE(After.Find(u"RunnerVolatile", RunnerGuid));
}

TEST(BootRunnerOptionsTest, OptionsThatCannotRunAreRefused) {
  RunnerOptions Options;
  EXPECT_THROW(RunBoots(Options), std::invalid_argument);
  Options.NvramDirectory = "/tmp";
  // The directory is now set, so the zero limit is the only reason left to refuse.
  Options.MaximumBoots = 0;
  EXPECT_THROW(RunBoots(Options), std::invalid_argument);
  // Starts from fresh options, so that the refusal comes from memory combined with a child process
  // and not from the zero limit above.
  RunnerOptions InMemory;
  InMemory.NvramInMemory = std::make_shared<NvramMemory>();
  InMemory.Mode = Isolation::ChildProcess;
  EXPECT_THROW(RunBoots(InMemory), std::invalid_argument) << "a child cannot write the memory back";
}

} // namespace
} // namespace hostdxe

// SPDX-License-Identifier: MIT
//
// What the boot report tells of a boot, from small traces: which options
// the launch tried and how each ended, what became of each stored option
// and why, and the BootOrder the boot left.
#include <gtest/gtest.h>
#include <ostream>

#include <algorithm>

#include "common/ModuleGlobals.h"
#include "host/core/Platform.h"
#include "tests/tools/hostdxe/BootTraceFixture.h"
#include "tools/hostdxe/BootStory.h"
#include "tools/hostdxe/BootStoryText.h"

namespace hostdxe::tool {
namespace {

using namespace test;

// Builds small boot traces record by record and checks the story told from them. TellBoots turns
// the records into a BootStory, whose attempts, changes and orders are compared directly;
// StoryLines turns that story into the report text, which is searched for whole phrases. A trace
// opens with the order and options found, and Step sets the step for what follows. The sequence of
// builder calls is the sequence of events, so moving one changes what a test means.
constexpr const char *NotFound = "0x800000000000000e";
// The step where tests place the ordinary launch; the fast-path test uses step 21 instead.
constexpr unsigned LaunchStep = 80;

class BootStoryTest : public ::testing::Test {
protected:
  // Paths are put in words by the firmware's own conversion.
  void SetUp() override { InitializeModuleGlobals(nullptr, Host.SystemTable()); }

  // Expects the trace to hold exactly one boot. If there is none, a default story is returned, so
  // front() is not called on an empty vector and the test fails on its expectations instead of
  // crashing.
  BootStory Tell(const BootTrace &Trace) {
    std::vector<BootStory> Stories = TellBoots(Trace.Records);
    EXPECT_EQ(Stories.size(), 1u);
    return Stories.empty() ? BootStory{} : Stories.front();
  }

  // Ends each report line with a newline, so that an expectation can span several lines and pin
  // their order.
  static std::string Lines(const BootStory &Story) {
    std::string Text;
    for (const std::string &Line : StoryLines(Story)) {
      Text += Line + "\n";
    }
    return Text;
  }

  // GoogleTest builds a new fixture for every test, so each one gets its own Platform, alive for
  // as long as the test tells its story.
  Platform Host;
};

// The short form starts at the partition, without the disk that holds it. A trace in which Shim
// fails and FullShim loads shows one option's path being expanded, not two options.
const Bytes Shim = ShortForm(0xAA, u"\\EFI\\debian\\shimx64.efi");
const Bytes FullShim =
    Path({SataDisk(0), HardDriveNode(1, 0xAA), FileNode(u"\\EFI\\debian\\shimx64.efi")});
// The removable-media file on the same partition as the shim; loading it for the shim's option
// counts as a fallback.
const Bytes Fallback =
    Path({SataDisk(0), HardDriveNode(1, 0xAA), FileNode(u"\\EFI\\BOOT\\BOOTX64.EFI")});
// A messaging node for a MAC address with zeroed data. It names no disk, partition or file, so it
// stands for a device with no connection to the shim's partition.
const Bytes Network = Path({Node(0x03, 0x0B, Bytes(33, 0))});

// Boot0001 and Boot0005 are read once for the launch, and BootOrder and Boot0001 again after
// BootCurrent is set. Only the first reads may count: a third attempt here would mean the later
// ones were taken for a new try.
TEST_F(BootStoryTest, ReadsAtReadyToBootStartNoAttemptAndTheOptionStartedTookControl) {
  // The fast-boot module reads BootOrder and its first option when the
  // ready-to-boot group is signalled, after BootCurrent and before the start.
  BootTrace Trace;
  Trace
      .Found(Order({1, 5}),
             {{"Boot0001", LoadOption(u"PXE", Network)}, {"Boot0005", LoadOption(u"debian", Shim)}})
      .Step(LaunchStep)
      .Read("BootOrder")
      .Read("Boot0001")
      .UnservedRequest()
      .LoadFails(Network, NotFound)
      .Read("Boot0005")
      .LoadFails(Shim, NotFound)
      .Loads(FullShim, 7, "53dc")
      .Set("BootCurrent", Order({5}))
      .Read("BootOrder")
      .Read("Boot0001")
      .Starts(7, FullShim)
      .HandsOff(FullShim, 5);
  BootStory Story = Tell(Trace);
  ASSERT_EQ(Story.Tried.size(), 2u) << Lines(Story);
  // The load status alone says not found; the unserved request before it makes the outcome
  // NoServer.
  EXPECT_EQ(Story.Tried[0].Outcome, AttemptOutcome::NoServer);
  EXPECT_EQ(Story.Tried[1].Option, "Boot0005");
  EXPECT_EQ(Story.Tried[1].Outcome, AttemptOutcome::TookControl);
  // The short path failed and the full one loaded, but both name the same file, so this is no
  // fallback.
  EXPECT_FALSE(Story.Tried[1].FellBack);
  // Asserted, not expected, because the next line dereferences the optional.
  ASSERT_TRUE(Story.Tried[1].TookControl);
  EXPECT_EQ(Story.Tried[1].TookControl->Authenticode, "53dc");
}

// Once image 7 is started, the read of Boot0006 and the load of image 8 belong to the loader.
// Counting them would add an attempt for an option the launch never reached.
TEST_F(BootStoryTest, WhatAStartedLoaderReadsAndLoadsIsNotAnAttemptOfTheLaunch) {
  BootTrace Trace;
  Trace
      .Found(Order({5, 6}), {{"Boot0005", LoadOption(u"debian", Shim)},
                             {"Boot0006", LoadOption(u"other", Network)}})
      .Step(LaunchStep)
      .Read("BootOrder")
      .Read("Boot0005")
      .Loads(FullShim, 7)
      .Set("BootCurrent", Order({5}))
      .Starts(7, FullShim)
      .Read("Boot0006") // the shim looks at the options
      .Loads(Fallback, 8, "", false)
      .Starts(8, Fallback)
      .HandsOff(Fallback, 5);
  BootStory Story = Tell(Trace);
  ASSERT_EQ(Story.Tried.size(), 1u) << Lines(Story);
  EXPECT_EQ(Story.Tried[0].Outcome, AttemptOutcome::TookControl);
  // Started and TookControl differ on purpose: the first is the image the launch started, the
  // second the one that handed off, here loaded by the first.
  ASSERT_TRUE(Story.Tried[0].Started);
  EXPECT_EQ(Story.Tried[0].Started->File, "\\EFI\\debian\\shimx64.efi");
  EXPECT_EQ(Story.Tried[0].TookControl->File, "\\EFI\\BOOT\\BOOTX64.EFI");
}

// The option goes through three paths: the short form is not found, the full path is refused, and
// the fallback loads and takes control. The final success must not hide the refusal, so the
// attempt keeps both.
TEST_F(BootStoryTest, ARefusalHiddenByTheRemovableMediaFallbackIsToldWithTheFallback) {
  BootTrace Trace;
  Trace.Found(Order({5}), {{"Boot0005", LoadOption(u"debian", Shim)}})
      .Step(LaunchStep)
      .Read("BootOrder")
      .Read("Boot0005")
      .LoadFails(Shim, NotFound)
      .Refused(FullShim,
               {{"reason", "signer not in db (no db entry that the signer's chain "
                           "validates up to)"},
                {"signer", {{"subject", "CN=Debian Secure Boot Signer"}, {"sha256", "AB:CD"}}},
                {"authenticode-sha256", "53dc"}})
      .LoadFails(FullShim, "0x800000000000000f")
      .Loads(Fallback, 7)
      .Set("BootCurrent", Order({5}))
      .Starts(7, Fallback)
      .HandsOff(Fallback, 5);
  BootStory Story = Tell(Trace);
  ASSERT_EQ(Story.Tried.size(), 1u);
  const OptionAttempt &Attempt = Story.Tried[0];
  EXPECT_EQ(Attempt.Outcome, AttemptOutcome::TookControl);
  EXPECT_TRUE(Attempt.FellBack);
  ASSERT_EQ(Attempt.Refusals.size(), 1u);
  EXPECT_EQ(Attempt.Refusals[0].Image.Authenticode, "53dc");
  // The summary line tells the refusal and the fallback in the order they happened; the indented
  // line below it joins the recorded reason, the load status, the signer and the image's hash.
  const std::string Text = Lines(Story);
  EXPECT_NE(Text.find("tried Boot0005 \"debian\": refused by Secure Boot, then fell back to "
                      "\\EFI\\BOOT\\BOOTX64.EFI, which took control"),
            std::string::npos)
      << Text;
  EXPECT_NE(Text.find("  refused \\EFI\\debian\\shimx64.efi: signer not in db (no db entry that "
                      "the signer's chain validates up to) (EFI_ACCESS_DENIED (0x800000000000000F))"
                      "; signer CN=Debian Secure Boot Signer, SHA-256 AB:CD; its Authenticode "
                      "SHA-256 53dc"),
            std::string::npos)
      << Text;
}

// Here BootCurrent is set before the option's image is loaded, and the step is not the launch
// step. The attempt must still be recognised, and marked as FastPath.
TEST_F(BootStoryTest, TheFastPathLaunchIsAnAttemptOfTheRememberedOption) {
  BootTrace Trace;
  Trace.Found(Order({1}), {{"Boot0001", LoadOption(u"debian", Shim)}})
      .Step(21)
      .Read("BootOrder") // the fast path checks the order
      .Read("Boot0001")
      .Loads(Network, 3, "", false) // a driver it dispatches
      .Set("BootCurrent", Order({1}))
      .Loads(FullShim, 7)
      .Starts(7, FullShim)
      .HandsOff(FullShim, 1);
  BootStory Story = Tell(Trace);
  ASSERT_EQ(Story.Tried.size(), 1u) << Lines(Story);
  EXPECT_EQ(Story.Tried[0].Option, "Boot0001");
  EXPECT_EQ(Story.Tried[0].Via, AttemptVia::FastPath);
  // The driver was loaded after Boot0001 was read but before BootCurrent was set. A size of 2
  // would mean that its path was counted as one of the option's.
  EXPECT_EQ(Story.Tried[0].Paths.size(), 1u);
  EXPECT_EQ(Story.Tried[0].Outcome, AttemptOutcome::TookControl);
}

// BootOrder holds the number 0xAB while the variable is stored as Boot00ab. The attempt is named
// from the number, in upper case, and its description shows that the stored option was still
// matched.
TEST_F(BootStoryTest, AnOptionReadUnderItsLowerCaseNameIsTriedUnderItsNumber) {
  BootTrace Trace;
  Trace.Found(Order({0xAB}), {{"Boot00ab", LoadOption(u"lower", Shim)}})
      .Step(LaunchStep)
      .Read("BootOrder")
      .Read("Boot00ab")
      .LoadFails(Shim, NotFound);
  BootStory Story = Tell(Trace);
  ASSERT_EQ(Story.Tried.size(), 1u);
  EXPECT_EQ(Story.Tried[0].Option, "Boot00AB");
  EXPECT_EQ(Story.Tried[0].Description, "lower");
  EXPECT_EQ(Story.Tried[0].Outcome, AttemptOutcome::NotFound);
}

// The status is not a not-found one, so the outcome is LoadFailed, and the loader's own reason
// follows the status in the text.
TEST_F(BootStoryTest, AnImageTheLoaderRefusesIsToldWithTheLoadersReason) {
  BootTrace Trace;
  Trace.Found(Order({0x01}), {{"Boot0001", LoadOption(u"odd", Shim)}})
      .Step(LaunchStep)
      .Read("BootOrder")
      .Read("Boot0001")
      .LoadFails(Shim, "0x8000000000000003", true,
                 "the image's base relocations were stripped: it could only run at 0x140000000");
  BootStory Story = Tell(Trace);
  ASSERT_EQ(Story.Tried.size(), 1u);
  EXPECT_EQ(Story.Tried[0].Outcome, AttemptOutcome::LoadFailed);
  EXPECT_NE(Lines(Story).find("could not be loaded (EFI_UNSUPPORTED (0x8000000000000003)): the "
                              "image's base relocations were stripped"),
            std::string::npos)
      << Lines(Story);
}

// Boot0006 is not in BootOrder, so its attempt can come only from BootNext. BootNext is deleted
// before the option is read, as the trace shows, and the launch then goes on to Boot0005.
TEST_F(BootStoryTest, BootNextIsTriedFirstAndTheReportSaysItWasDeleted) {
  BootTrace Trace;
  Trace.WithBootNext(6)
      .Found(Order({5}), {{"Boot0005", LoadOption(u"debian", Shim)},
                          {"Boot0006", LoadOption(u"once", Network)}})
      .Step(LaunchStep)
      .Read("BootNext")
      .Delete("BootNext")
      .Read("Boot0006")
      .LoadFails(Network, NotFound)
      .Read("BootOrder")
      .Read("Boot0005")
      .LoadFails(Shim, NotFound);
  BootStory Story = Tell(Trace);
  ASSERT_EQ(Story.Tried.size(), 2u);
  EXPECT_EQ(Story.Tried[0].Via, AttemptVia::BootNext);
  EXPECT_EQ(Story.Tried[1].Via, AttemptVia::BootOrder);
  EXPECT_EQ(Story.Tried[1].Outcome, AttemptOutcome::NotFound);
  // The delete leaves no BootNext behind, yet the report still has to name the option it pointed
  // to.
  EXPECT_FALSE(Story.BootNextLeft);
  EXPECT_NE(Lines(Story).find("BootNext as left: (none): Boot0006 was tried first and deleted"),
            std::string::npos)
      << Lines(Story);
}

// What became of a stored option, and why, as the report tells it.
struct ChangeCase {
  // Also the suffix of the generated test's name, so it must be unique and use only letters,
  // digits and underscores.
  const char *Name;
  Bytes Option;                 // Boot0003 as found
  unsigned Step;                // the step that deletes it
  std::vector<Bytes> Installed; // device paths the boot installs
  // Compared with the whole reason, not searched for within it.
  const char *Why;
};

// The case by name, where a test run lists it.
void PrintTo(const ChangeCase &Case, std::ostream *Out) {
  *Out << Case.Name;
}

// BootStoryTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class DeletionCauseTest : public BootStoryTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(DeletionCauseTest, ADeletedOptionIsToldForWhatItWas) {
  const ChangeCase &Case = GetParam();
  BootTrace Trace;
  // Boot0005 is stored in every case, so the duplicate case has an option to match and the others
  // show that its presence alone does not make Boot0003 a duplicate.
  Trace.Found(Order({3, 5}),
              {{"Boot0003", Case.Option}, {"Boot0005", LoadOption(u"debian", Shim)}});
  // The paths are installed before the deletion, so they are known when its cause is worked out.
  for (const Bytes &Path : Case.Installed) {
    Trace.DevicePathInstalled(Path);
  }
  Trace.Step(Case.Step).Delete("Boot0003");
  BootStory Story = Tell(Trace);
  ASSERT_EQ(Story.Changes.size(), 1u) << Lines(Story);
  EXPECT_EQ(Story.Changes[0].Kind, ChangeKind::Deleted);
  EXPECT_EQ(Story.Changes[0].Why, Case.Why);
}

// The partition with signature 0xAA is the present one: an option on 0xAA lacks only its file,
// while one on 0xBB lacks its partition.
const Bytes SataPartition = Path({SataDisk(0), HardDriveNode(1, 0xAA)});

// The duplicate differs from Boot0005 only in letter case. The first malformed option has a node
// that claims 64 bytes in a 12-byte list; the second has an unknown node type, 0xAC. The last
// three share step 63 and the same installed partition, so only the option's own path decides
// between a missing file, a missing partition and a missing device.
INSTANTIATE_TEST_SUITE_P(
    Causes, DeletionCauseTest,
    ::testing::Values(
        ChangeCase{"duplicate",
                   LoadOption(u"copy", ShortForm(0xAA, u"\\efi\\DEBIAN\\shimx64.EFI")),
                   46,
                   {},
                   "duplicate of Boot0005"},
        ChangeCase{"node_past_its_list",
                   LoadOption(u"bad", {0x04, 0x04, 64, 0, 'x', 0, 0, 0, 0x7F, 0xFF, 4, 0}),
                   46,
                   {},
                   "it was malformed: a path node at byte 0 has length 64, past the end of its "
                   "path list"},
        ChangeCase{"unknown_node_type",
                   LoadOption(u"damaged", Path({Node(0xAC, 1, {})})),
                   47,
                   {},
                   "it was malformed: a path node of unknown type 0xAC"},
        ChangeCase{"file_missing_on_a_present_partition",
                   LoadOption(u"gone", ShortForm(0xAA, u"\\EFI\\gone\\x.efi")),
                   63,
                   {SataPartition},
                   "its partition is present, but not its file \\EFI\\gone\\x.efi"},
        ChangeCase{"partition_gone",
                   LoadOption(u"gone", ShortForm(0xBB, u"\\EFI\\gone\\x.efi")),
                   63,
                   {SataPartition},
                   "its partition is gone"},
        ChangeCase{
            "device_gone", LoadOption(u"net", Network), 63, {SataPartition}, "its device is gone"}),
    [](const ::testing::TestParamInfo<ChangeCase> &Info) { return std::string(Info.param.Name); });

// Comparing only the options before and after the boot would show Boot0006 as changed. The story
// has to keep the deletion at step 46 and the creation at step 74 apart, each with its own
// description.
TEST_F(BootStoryTest, ANumberDeletedAndGivenToANewOptionIsTwoChanges) {
  const Bytes Usb = Path({SataDisk(1), HardDriveNode(1, 0xCC)});
  BootTrace Trace;
  Trace
      .Found(Order({5, 6}), {{"Boot0005", LoadOption(u"debian", Shim)},
                             {"Boot0006", LoadOption(u"debian copy", Shim)}})
      .Step(46)
      .Delete("Boot0006")
      .Step(74)
      .Set("Boot0006", LoadOption(u"UEFI: stick", Usb));
  BootStory Story = Tell(Trace);
  ASSERT_EQ(Story.Changes.size(), 2u) << Lines(Story);
  EXPECT_EQ(Story.Changes[0].Kind, ChangeKind::Deleted);
  EXPECT_EQ(Story.Changes[0].Description, "debian copy");
  EXPECT_EQ(Story.Changes[0].Why, "duplicate of Boot0005");
  EXPECT_EQ(Story.Changes[0].Step, 46u);
  EXPECT_EQ(Story.Changes[1].Kind, ChangeKind::Created);
  EXPECT_EQ(Story.Changes[1].Description, "UEFI: stick");
  // Set because the new option took a number that was freed earlier in the same boot.
  EXPECT_TRUE(Story.Changes[1].NumberReused);
  EXPECT_EQ(Story.Changes[1].Step, 74u);
}

// The order 5, 3, 5, 9 shrinks to 5, and each of the three lost entries has a different cause: a
// repeat, a deletion during the boot, and a number with no stored option.
TEST_F(BootStoryTest, TheOrderLeftSaysWhatWasDroppedAndWhy) {
  BootTrace Trace;
  Trace
      .Found(Order({5, 3, 5, 9}),
             {{"Boot0005", LoadOption(u"debian", Shim)}, {"Boot0003", LoadOption(u"net", Network)}})
      .Step(63)
      .Delete("Boot0003")
      .Step(74)
      .Set("BootOrder", Order({5}));
  BootStory Story = Tell(Trace);
  // The optional is dereferenced next, so the test has to stop here if no order was left.
  ASSERT_TRUE(Story.BootOrderLeft);
  EXPECT_EQ(*Story.BootOrderLeft, std::vector<std::uint16_t>{5});
  const std::string Text = Lines(Story);
  // The expected text also pins the sequence of the lines: the repeated Boot0005 comes before
  // Boot0003, although 3 stands earlier in the order found.
  EXPECT_NE(Text.find("BootOrder as left: Boot0005\n"
                      "  dropped a repeated Boot0005\n"
                      "  dropped Boot0003: deleted: its device is gone\n"
                      "  dropped Boot0009: no Boot0009 is stored\n"),
            std::string::npos)
      << Text;
}

// BootOrder is written during the boot, but with the value it already had; the report judges by
// the value and not by the write.
TEST_F(BootStoryTest, AnUnchangedOrderIsSaidToBeUnchanged) {
  BootTrace Trace;
  Trace.Found(Order({5}), {{"Boot0005", LoadOption(u"debian", Shim)}})
      .Step(74)
      .Set("BootOrder", Order({5}));
  EXPECT_NE(Lines(Tell(Trace)).find("BootOrder as left: Boot0005 (unchanged)"), std::string::npos);
}

// The boundary is the start of the first image. The three variables set before it count as found,
// so Boot0003 is not reported as created, and the later write of the same order changes nothing.
// Order({3}) serves for Timeout too, as both hold 16-bit values.
TEST_F(BootStoryTest, WhatTheMachineFileWritesBeforeTheDriversStartIsFoundNotMadeByTheFirmware) {
  BootTrace Trace;
  Trace.Found(Order({}), {})
      .Set("Timeout", Order({3}))
      .Set("Boot0003", LoadOption(u"machine's", Shim))
      .Set("BootOrder", Order({3}))
      .Starts(1, Network) // the first driver
      .Step(0)
      .Step(74)
      .Set("BootOrder", Order({3}));
  BootStory Story = Tell(Trace);
  EXPECT_TRUE(Story.Changes.empty()) << Lines(Story);
  // BootOrder, the order as found, is 3 here although Found gave an empty one: the early write
  // replaced it.
  ASSERT_TRUE(Story.BootOrder);
  EXPECT_EQ(*Story.BootOrder, std::vector<std::uint16_t>{3});
  EXPECT_NE(Lines(Story).find("kept Timeout: 3 seconds (as the machine file sets it)"),
            std::string::npos)
      << Lines(Story);
}

// The stored bytes 05 00 are a little-endian 16-bit 5. In the second trace Timeout is absent at
// first and written after step 0 begins, so it counts as created; its value of 1 also checks the
// singular "second".
TEST_F(BootStoryTest, ATimeoutAnOsToolWroteIsKeptAndOneMissingIsCreated) {
  BootTrace Kept;
  Kept.Found(Order({}), {}, {{"Timeout", "0500"}});
  EXPECT_NE(Lines(Tell(Kept)).find("kept Timeout: 5 seconds (as stored)"), std::string::npos)
      << Lines(Tell(Kept));
  BootTrace Created;
  Created.Found(Order({}), {}).Step(0).Set("Timeout", Order({1}));
  EXPECT_NE(Lines(Tell(Created)).find("created Timeout: 1 second (it was missing)"),
            std::string::npos)
      << Lines(Tell(Created));
}

} // namespace
} // namespace hostdxe::tool

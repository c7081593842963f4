// SPDX-License-Identifier: MIT
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/core/Trace.h"
#include "host/core/variables/VariableStore.h"
#include "tests/host/core/variables/StoreFixture.h"

namespace hostdxe {
namespace {

using testing::GlobalGuid;
using testing::VendorGuid;

// Checks what a VariableStore keeps on its medium and what it does when that medium holds
// something unexpected. Most tests follow one path: set variables through one store, or place raw
// files in the directory, then open another store and compare its variables, its load problems and
// the files left. Interrupted writes are produced by a write-phase hook that throws or ends the
// process. Other tests cover refused writes, grouped directory syncs, write counting, the size
// limit and a store held in memory.
constexpr UINT32 NvBsRt = 0x7;
const std::string TimeoutFile = "Timeout-8be4df61-93ca-11d2-aa0d-00e098032b8c";

class VariableStorePersistenceTest : public testing::StoreDirectory {
protected:
  // Returns the status instead of asserting it, since many callers expect a refusal. Deletions
  // call SetVariable directly with attributes 0, size 0 and a null pointer.
  EFI_STATUS Set(VariableStore &Store, const char16_t *Name, UINT32 Attributes,
                 std::vector<std::uint8_t> Data, const EFI_GUID &Guid = GlobalGuid) {
    return Store.SetVariable(Name, &Guid, Attributes, Data.size(), Data.data());
  }
};

TEST_F(VariableStorePersistenceTest, NonVolatileVariablesSurviveAStoreInstance) {
  {
    // The inner scope destroys this store before the files are compared and a second instance
    // loads them.
    VariableStore Store(Dir);
    ASSERT_EQ(Set(Store, u"Timeout", NvBsRt, {5, 0}), EFI_SUCCESS);
    ASSERT_EQ(Set(Store, u"Setup", 0x3, {1, 2, 3}, VendorGuid), EFI_SUCCESS);
    // 0x6 lacks the non-volatile bit, so the call succeeds but leaves no file for the next
    // instance.
    ASSERT_EQ(Set(Store, u"BootCurrent", 0x6, {1, 0}), EFI_SUCCESS);
    ASSERT_EQ(Set(Store, u"Gone", NvBsRt, {1}), EFI_SUCCESS);
    ASSERT_EQ(Store.SetVariable(u"Gone", &GlobalGuid, 0, 0, nullptr), EFI_SUCCESS);
  }
  // The efivarfs layout: Name-guid, content = attributes (LE u32) then data.
  EXPECT_EQ(FileNames(),
            (std::vector<std::string>{"Setup-7b59104a-c00d-4158-87ff-f04d6396a915", TimeoutFile}));
  EXPECT_EQ(ReadRaw(TimeoutFile), (std::vector<std::uint8_t>{7, 0, 0, 0, 5, 0}));

  VariableStore Reopened(Dir);
  EXPECT_TRUE(Reopened.LoadProblems().empty());
  ASSERT_TRUE(Reopened.Find(u"Setup", VendorGuid));
  EXPECT_EQ(Reopened.Find(u"Setup", VendorGuid)->Attributes, 0x3u);
  EXPECT_EQ(Reopened.Find(u"Setup", VendorGuid)->Data, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_FALSE(Reopened.Find(u"BootCurrent", GlobalGuid)) << "volatile variables are not kept";
  EXPECT_FALSE(Reopened.Find(u"Gone", GlobalGuid));
}

TEST_F(VariableStorePersistenceTest, NamesThatCannotBeFileNamesAreRefused) {
  VariableStore Store(Dir);
  // The first three contain a path separator; the last has an unpaired surrogate, which has no
  // UTF-8 form.
  const char16_t *Unsafe[] = {u"../Escape", u"a/b", u"/", u"\xD800x"};
  for (const char16_t *Name : Unsafe) {
    EXPECT_EQ(Set(Store, Name, NvBsRt, {1}), EFI_INVALID_PARAMETER);
  }
  // The file name adds a dash and a 36-character GUID: 219 + 37 = 256, one more than the usual
  // limit of 255. The 200-character name below gives 237 and fits.
  std::u16string Long(219, u'L');
  EXPECT_EQ(Set(Store, Long.c_str(), NvBsRt, {1}), EFI_INVALID_PARAMETER) << "file name too long";
  EXPECT_EQ(Set(Store, Long.substr(0, 200).c_str(), NvBsRt, {1}), EFI_SUCCESS);
  EXPECT_EQ(Set(Store, u"a/b", 0x6, {1}), EFI_SUCCESS) << "a volatile name needs no file";
  EXPECT_EQ(FileNames().size(), 1u);
  // This is where "../Escape" would have landed had the name been used as a path.
  EXPECT_FALSE(
      std::filesystem::exists(Dir.parent_path() / "Escape-8be4df61-93ca-11d2-aa0d-00e098032b8c"));

  // Non-ASCII names are stored as UTF-8.
  ASSERT_EQ(Set(Store, u"Caf\u00e9\u20ac", NvBsRt, {1}), EFI_SUCCESS);
  // U+00E9 becomes C3 A9 and U+20AC becomes E2 82 AC.
  EXPECT_TRUE(std::filesystem::exists(
      Dir / "Caf\xc3\xa9\xe2\x82\xac-8be4df61-93ca-11d2-aa0d-00e098032b8c"));
  VariableStore Reopened(Dir);
  EXPECT_TRUE(Reopened.Find(u"Caf\u00e9\u20ac", GlobalGuid));
}

// Reason is a fragment searched for in the reported text, not the whole message.
struct BadFile {
  std::string Name;
  std::vector<std::uint8_t> Content;
  std::string Reason;
};

TEST_F(VariableStorePersistenceTest, BadFilesAreReportedAndSkippedWithoutLosingOthers) {
  const std::string Guid = "-8be4df61-93ca-11d2-aa0d-00e098032b8c";
  // Apart from the defect under test, most entries are well formed, so the reason found points at
  // that defect. Attributes 0x5 have the non-volatile and runtime bits without boot access and are
  // invalid, while 0x6 is a valid combination that merely does not belong in a persistent store.
  const BadFile Cases[] = {
      {"Empty" + Guid, {}, "empty file (truncated)"},
      {"Short" + Guid, {7, 0, 0}, "shorter than 4 bytes"},
      {"NoGuid", {7, 0, 0, 0, 1}, "not Name-GUID"},
      {"BadGuid-8be4df61-93ca-11d2-aa0d-00e098032bzz", {7, 0, 0, 0}, "not Name-GUID"},
      {"Upper-8BE4DF61-93CA-11D2-AA0D-00E098032B8C", {7, 0, 0, 0}, "lower-case GUID"},
      {Guid, {7, 0, 0, 0}, "not Name-GUID"},
      {"\xff\xfe" + Guid, {7, 0, 0, 0}, "not UTF-8"},
      {"NoAccess" + Guid, {0, 0, 0, 0, 1}, "invalid attributes 0x0"},
      {"RuntimeOnly" + Guid, {5, 0, 0, 0, 1}, "invalid attributes 0x5"},
      {"Volatile" + Guid, {6, 0, 0, 0, 1}, "volatile: a copy of a running system's efivarfs"},
      {"Huge" + Guid, std::vector<std::uint8_t>(0x10010, 7), "larger than the maximum"},
      {".Timeout" + Guid + ".tmp", {7, 0}, "interrupted write"},
  };
  WriteRaw("Good" + Guid, {7, 0, 0, 0, 0x2A});
  // Secure Boot databases written by OS tools carry authenticated-write
  // attributes; they are read back as they stand.
  WriteRaw("db-d719b2cb-3d3a-4596-a3bc-dad00e67656f", {0x27, 0, 0, 0, 0xA1});
  for (const BadFile &Case : Cases) {
    WriteRaw(Case.Name, Case.Content);
  }
  // The name is a proper variable file name, so only the file type can be the reason for rejecting
  // it.
  std::filesystem::create_directory(Dir / ("Directory" + Guid));

  VariableStore Store(Dir);
  // Only Good and db load; the bad files around them must not stop the loading.
  ASSERT_EQ(Store.List().size(), 2u);
  EXPECT_EQ(Store.Find(u"Good", GlobalGuid)->Data, std::vector<std::uint8_t>{0x2A});
  // Adding the two values checks both attributes without relying on the order of the list.
  EXPECT_EQ(Store.List()[0].Attributes + Store.List()[1].Attributes, 0x27u + 0x7u);

  const auto &Problems = Store.LoadProblems();
  // One problem for each of the 12 cases plus one for the directory makes 13. The db file with its
  // 0x27 attributes must not add another.
  ASSERT_EQ(Problems.size(), std::size(Cases) + 1);
  for (const BadFile &Case : Cases) {
    auto Found = std::find_if(Problems.begin(), Problems.end(), [&](const StoreProblem &Problem) {
      return Problem.File == Dir / Case.Name;
    });
    // Must be an ASSERT, because the next check dereferences Found.
    ASSERT_NE(Found, Problems.end()) << Case.Name << " is not reported";
    EXPECT_NE(Found->Reason.find(Case.Reason), std::string::npos)
        << Case.Name << ": " << Found->Reason;
  }
  EXPECT_TRUE(std::any_of(Problems.begin(), Problems.end(), [&](const StoreProblem &Problem) {
    return Problem.Reason == "not a regular file";
  }));
  // Bad files stay as they are; only the store's own leftover is removed.
  EXPECT_TRUE(std::filesystem::exists(Dir / ("Short" + Guid)));
  EXPECT_FALSE(std::filesystem::exists(Dir / (".Timeout" + Guid + ".tmp")));
}

// A file an OS tool or a user left that cannot be loaded is theirs: the
// firmware's write of that variable is refused and says so, and the file
// stays exactly as it was.
TEST_F(VariableStorePersistenceTest, AFileThatCannotBeLoadedIsNeverOverwrittenByAWrite) {
  const std::string BootOrderFile = "BootOrder-8be4df61-93ca-11d2-aa0d-00e098032b8c";
  // Four attribute bytes and 65536 data bytes. The 7 in the first byte makes the attributes valid,
  // so size is the only thing wrong with the file.
  std::vector<std::uint8_t> Big(4 + 0x10000, 0);
  Big[0] = 7;
  const struct {
    const char *What;
    std::function<void()> Make;
  } Cases[] = {
      {"append-write attributes",
       [&] {
         WriteRaw(BootOrderFile, {0x47, 0, 0, 0, 5, 0});
       }},
      {"no non-volatile bit",
       [&] {
         WriteRaw(BootOrderFile, {0x2, 0, 0, 0, 5, 0});
       }},
      {"over the maximum size", [&] { WriteRaw(BootOrderFile, Big); }},
      {"a directory", [&] { std::filesystem::create_directory(Dir / BootOrderFile); }},
      {"a symlink",
       [&] {
         WriteRaw("target", {7, 0, 0, 0, 5, 0});
         std::filesystem::create_symlink("target", Dir / BootOrderFile);
       }},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    // Each case starts from an empty directory, created here because Make places its file before
    // the store is opened.
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directory(Dir);
    Case.Make();
    // symlink_status looks at the link itself, so a link replaced by a regular file shows up as a
    // changed type. The content below is read through the link, so the target's bytes are compared
    // too.
    const auto Before = std::filesystem::symlink_status(Dir / BootOrderFile).type();
    const std::vector<std::uint8_t> Content = std::filesystem::is_regular_file(Dir / BootOrderFile)
                                                  ? ReadRaw(BootOrderFile)
                                                  : std::vector<std::uint8_t>{};
    // Declared before the store so that it outlives the store holding its address.
    Trace Recorder;
    VariableStore Store(Dir);
    Store.SetTrace(&Recorder);
    EXPECT_EQ(Set(Store, u"BootOrder", NvBsRt, {1, 0}), EFI_WRITE_PROTECTED);
    // A second attempt gets the same status but must not add a second note: the list of refusals
    // below has a single entry.
    EXPECT_EQ(Set(Store, u"BootOrder", NvBsRt, {2, 0}), EFI_WRITE_PROTECTED);
    // The unloadable file does not count as a variable, so there is nothing to delete and the file
    // stays.
    EXPECT_EQ(Store.SetVariable(u"BootOrder", &GlobalGuid, 0, 0, nullptr), EFI_NOT_FOUND);
    EXPECT_EQ(Set(Store, u"BootOrder", 0x6, {3, 0}), EFI_SUCCESS) << "a volatile one has no file";
    EXPECT_EQ(std::filesystem::symlink_status(Dir / BootOrderFile).type(), Before);
    // Content is empty for the directory case, where the type check above is the whole test.
    if (!Content.empty()) {
      EXPECT_EQ(ReadRaw(BootOrderFile), Content);
    }
    std::vector<std::string> Refusals;
    for (const TraceRecord &Note : Recorder.Find(TraceKind::Note)) {
      Refusals.push_back(Note["what"].get<std::string>() + " " + Note["name"].get<std::string>() +
                         ": " + Note["reason"].get<std::string>());
    }
    EXPECT_EQ(Refusals,
              std::vector<std::string>{"store-write-refused BootOrder: its file " + BootOrderFile +
                                       " could not be loaded and is kept as it is"});
  }
}

// The rename is the point where the new value takes effect: a cut before it must give the old
// bytes, a cut after it the new ones. All eight bytes are equal within a value, so any mixture of
// old and new fails the comparison.
TEST_F(VariableStorePersistenceTest, APowerCutDuringAWriteNeverTearsTheVariable) {
  struct PowerCut {};
  const struct {
    StoreWritePhase Phase;
    std::uint8_t Expected;
  } Cases[] = {{StoreWritePhase::TemporaryPartlyWritten, 1},
               {StoreWritePhase::TemporaryWritten, 1},
               {StoreWritePhase::Renamed, 2}};
  for (const auto &Case : Cases) {
    // The directory is not created again here; the store has to make it for the first Set to
    // succeed.
    std::filesystem::remove_all(Dir);
    {
      VariableStore Store(Dir);
      ASSERT_EQ(Set(Store, u"Timeout", NvBsRt, std::vector<std::uint8_t>(8, 1)), EFI_SUCCESS);
      ASSERT_EQ(Set(Store, u"Other", NvBsRt, {9}), EFI_SUCCESS);
      Store.SetWritePhaseHook([&](StoreWritePhase Phase) {
        if (Phase == Case.Phase) {
          throw PowerCut{};
        }
      });
      // The exception leaves Set but the store object lives on until the scope ends, so it is gone
      // before the directory is reopened.
      EXPECT_THROW(Set(Store, u"Timeout", NvBsRt, std::vector<std::uint8_t>(8, 2)), PowerCut);
    }
    VariableStore Reopened(Dir);
    auto Timeout = Reopened.Find(u"Timeout", GlobalGuid);
    ASSERT_TRUE(Timeout);
    EXPECT_EQ(Timeout->Data, std::vector<std::uint8_t>(8, Case.Expected));
    EXPECT_TRUE(Reopened.Find(u"Other", GlobalGuid));
    EXPECT_EQ(FileNames().size(), 2u);
    // Loading also clears the update the cut write left, which is why this is checked after
    // reopening.
    EXPECT_EQ(Updates(), std::vector<std::string>{}) << "no temporary file is left behind";
  }
}

TEST_F(VariableStorePersistenceTest, AProcessDyingInsideAWriteLeavesTheOldVariable) {
  {
    VariableStore Store(Dir);
    ASSERT_EQ(Set(Store, u"BootOrder", NvBsRt, {1, 0, 2, 0}), EFI_SUCCESS);
  }
  // Unlike the thrown exception above, a process that ends in the middle of a write runs no
  // destructors, so nothing in the store can tidy up after itself.
  pid_t Child = ::fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    VariableStore Store(Dir);
    // Exit code 0 means the partly written phase was reached. If Set returns instead, the child
    // exits with 1 and the parent's check fails. _exit also keeps the child from running on into
    // the rest of the test program.
    Store.SetWritePhaseHook([](StoreWritePhase Phase) {
      if (Phase == StoreWritePhase::TemporaryPartlyWritten) {
        ::_exit(0);
      }
    });
    Set(Store, u"BootOrder", NvBsRt, {3, 0, 4, 0, 5, 0});
    ::_exit(1);
  }
  int Status = 0;
  // Waiting makes sure the writer is gone before the store is reopened, since the update of a
  // writer still running is left alone.
  ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "the child did not die mid-write";
  // Has to be checked before reopening, because loading removes the file and reports it as an
  // interrupted write.
  EXPECT_EQ(Updates().size(), 1u) << "the torn temporary file is there";

  VariableStore Reopened(Dir);
  EXPECT_EQ(Reopened.Find(u"BootOrder", GlobalGuid)->Data, (std::vector<std::uint8_t>{1, 0, 2, 0}));
  ASSERT_EQ(Reopened.LoadProblems().size(), 1u);
  EXPECT_NE(Reopened.LoadProblems()[0].Reason.find("interrupted write"), std::string::npos);
  EXPECT_EQ(FileNames().size(), 1u);
  EXPECT_EQ(Updates(), std::vector<std::string>{});
}

// Deleting many options used to sync the directory after each deletion:
// deletions in a row share one sync, made before the store does or answers
// anything else, so that no deletion can come back after a later change.
TEST_F(VariableStorePersistenceTest, DeletionsInARowShareOneDirectorySync) {
  auto Medium = std::make_unique<DirectoryMedium>(Dir, StoreDurability::Sync);
  // The store takes over the pointer, but the medium itself does not move, so this reference stays
  // valid for as long as the store lives.
  const DirectoryMedium &Observed = *Medium;
  VariableStore Store(std::move(Medium));
  for (char16_t Index = u'A'; Index < u'A' + 20; Index++) {
    const std::u16string Name = u"Gone" + std::u16string(1, Index);
    ASSERT_EQ(Set(Store, Name.c_str(), NvBsRt, {1}), EFI_SUCCESS);
  }
  // Read after the 20 files are created, so that only syncs caused by the deletions and later
  // calls are counted.
  const std::uint64_t Before = Observed.DirectorySyncs();
  for (char16_t Index = u'A'; Index < u'A' + 20; Index++) {
    const std::u16string Name = u"Gone" + std::u16string(1, Index);
    ASSERT_EQ(Store.SetVariable(Name.c_str(), &GlobalGuid, 0, 0, nullptr), EFI_SUCCESS);
  }
  // The deletions have taken effect in the directory but are still waiting for their shared sync.
  EXPECT_EQ(Observed.DirectorySyncs(), Before);
  EXPECT_EQ(Store.UnsyncedRemovals().size(), 20u);
  EXPECT_EQ(FileNames(), std::vector<std::string>{}) << "the files are gone at once";

  UINTN Size = 0;
  // Even a read that finds nothing forces the pending sync first, so the answer "not found" is
  // given only once the deletions are durable.
  EXPECT_EQ(Store.GetVariable(u"GoneA", &GlobalGuid, nullptr, &Size, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Observed.DirectorySyncs(), Before + 1);
  EXPECT_EQ(Store.UnsyncedRemovals(), std::vector<std::string>{});

  // A deletion then a write: the deletion is synced before the write is.
  ASSERT_EQ(Set(Store, u"Kept", NvBsRt, {1}), EFI_SUCCESS);
  ASSERT_EQ(Store.SetVariable(u"Kept", &GlobalGuid, 0, 0, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Set(Store, u"Next", NvBsRt, {1}), EFI_SUCCESS);
  // One sync came from the read and one from writing Kept. Writing Next then adds two: the pending
  // deletion of Kept is synced first, then the new file. That gives Before + 4.
  EXPECT_EQ(Observed.DirectorySyncs(), Before + 4);
}

TEST_F(VariableStorePersistenceTest, NonVolatileWritesAreCountedForTheObserver) {
  VariableStore Store(Dir);
  std::vector<std::uint64_t> Seen;
  Store.SetNonVolatileWriteObserver([&](std::uint64_t Count) { Seen.push_back(Count); });
  ASSERT_EQ(Set(Store, u"A", NvBsRt, {1}), EFI_SUCCESS);
  ASSERT_EQ(Set(Store, u"V", 0x6, {1}), EFI_SUCCESS);
  ASSERT_EQ(Set(Store, u"A", 0x6, {1}), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Store.SetVariable(u"A", &GlobalGuid, 0, 0, nullptr), EFI_SUCCESS);
  // Creating A counts as 1 and deleting it as 2. The volatile V is not counted, nor is the refused
  // attempt to change A's attributes to 0x6.
  EXPECT_EQ(Seen, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(Store.NonVolatileWriteCount(), 2u);
}

TEST_F(VariableStorePersistenceTest, AnUnwritableDirectoryChangesNothing) {
  VariableStore Store(Dir);
  ASSERT_EQ(Set(Store, u"Timeout", NvBsRt, {1}), EFI_SUCCESS);
  // With the directory gone the write fails even for root, whom permission bits would not stop.
  std::filesystem::remove_all(Dir);
  EXPECT_EQ(Set(Store, u"Timeout", NvBsRt, {2}), EFI_DEVICE_ERROR);
  // The value in memory must still be the old one, so a failed write leaves the store agreeing
  // with what it last saved.
  EXPECT_EQ(Store.Find(u"Timeout", GlobalGuid)->Data, std::vector<std::uint8_t>{1});
}

// A leading dot and a .tmp ending are not enough for removal. The first name has no GUID, and the
// second has "backup" where the store's own updates have a process number.
TEST_F(VariableStorePersistenceTest, AUsersDotFileEndingInTmpSurvivesLoading) {
  WriteRaw(".notes.tmp", {'h', 'i'});
  WriteRaw(".Timeout-8be4df61-93ca-11d2-aa0d-00e098032b8c.backup.tmp", {7, 0, 0, 0, 1});
  VariableStore Store(Dir);
  EXPECT_TRUE(std::filesystem::exists(Dir / ".notes.tmp"));
  EXPECT_TRUE(
      std::filesystem::exists(Dir / ".Timeout-8be4df61-93ca-11d2-aa0d-00e098032b8c.backup.tmp"));
}

TEST_F(VariableStorePersistenceTest, AnotherRunningWritersUpdateIsLeftAloneAndADeadOnesRemoved) {
  // Supplies the number of a process that is alive during loading; it sleeps until the parent
  // kills it.
  pid_t Sleeper = ::fork();
  ASSERT_GE(Sleeper, 0);
  if (Sleeper == 0) {
    ::pause();
    ::_exit(0);
  }
  pid_t Gone = ::fork();
  ASSERT_GE(Gone, 0);
  if (Gone == 0) {
    ::_exit(0);
  }
  // Once the child is reaped its number no longer belongs to a process, which makes files carrying
  // it leftovers.
  ASSERT_EQ(::waitpid(Gone, nullptr, 0), Gone);
  // Updates are made in the store's update directory; earlier versions made
  // them beside the variables, as dot-files.
  const std::filesystem::path Updates = Dir / UpdateDirectoryName;
  std::filesystem::create_directory(Updates);
  const std::string BootOrderFile = "BootOrder-8be4df61-93ca-11d2-aa0d-00e098032b8c";
  const std::filesystem::path Running[] = {
      Updates / (TimeoutFile + "." + std::to_string(Sleeper) + ".tmp"),
      Dir / ("." + TimeoutFile + "." + std::to_string(Sleeper) + ".tmp")};
  const std::filesystem::path Dead[] = {
      Updates / (BootOrderFile + "." + std::to_string(Gone) + ".tmp"),
      Dir / ("." + BootOrderFile + "." + std::to_string(Gone) + ".tmp")};
  for (const auto &File : Running) {
    // WriteRaw joins its argument to Dir, so the full path is turned back into a relative one
    // first.
    WriteRaw(std::filesystem::relative(File, Dir).string(), {7, 0, 0, 0, 1});
  }
  for (const auto &File : Dead) {
    WriteRaw(std::filesystem::relative(File, Dir).string(), {7, 0});
  }
  // Loading happens while the sleeper still runs; killing it any earlier would make its updates
  // count as dead.
  VariableStore Store(Dir);
  ::kill(Sleeper, SIGKILL);
  ::waitpid(Sleeper, nullptr, 0);
  for (const auto &File : Running) {
    EXPECT_TRUE(std::filesystem::exists(File)) << "a live writer's update was deleted: " << File;
  }
  for (const auto &File : Dead) {
    EXPECT_FALSE(std::filesystem::exists(File)) << File;
  }
  std::vector<std::filesystem::path> Reported;
  for (const StoreProblem &Problem : Store.LoadProblems()) {
    Reported.push_back(Problem.File);
  }
  std::sort(Reported.begin(), Reported.end());
  // Only the dead writer's files are reported. The sorted order puts the dot-file first, because
  // ".BootOrder" compares lower than ".hostdxe-updates".
  EXPECT_EQ(Reported, (std::vector<std::filesystem::path>{Dead[1], Dead[0]}));
}

TEST_F(VariableStorePersistenceTest, RewritingWhatIsStoredLeavesTheFileUntouched) {
  VariableStore Store(Dir);
  ASSERT_EQ(Set(Store, u"Timeout", NvBsRt, {5, 0}), EFI_SUCCESS);
  struct stat Before {};
  ASSERT_EQ(::stat((Dir / TimeoutFile).c_str(), &Before), 0);
  std::uint64_t Writes = Store.NonVolatileWriteCount();
  EXPECT_EQ(Set(Store, u"Timeout", NvBsRt, {5, 0}), EFI_SUCCESS);
  // Put is a separate way into the store and must skip an unchanged value just as SetVariable
  // does.
  Store.Put({u"Timeout", GlobalGuid, NvBsRt, {5, 0}});
  struct stat After {};
  ASSERT_EQ(::stat((Dir / TimeoutFile).c_str(), &After), 0);
  // A write replaces the file by renaming a new one over it, which would give it another inode, so
  // an equal number shows that no replacement took place.
  EXPECT_EQ(After.st_ino, Before.st_ino) << "the file was replaced";
  EXPECT_EQ(Store.NonVolatileWriteCount(), Writes);
  EXPECT_EQ(Set(Store, u"Timeout", NvBsRt, {6, 0}), EFI_SUCCESS);
  // A changed value is still written and counted, so the skipping depends on the content and not
  // merely on the name.
  EXPECT_EQ(Store.NonVolatileWriteCount(), Writes + 1);
}

TEST_F(VariableStorePersistenceTest, AStoreOverItsSizeKeepsThePlatformsVariablesAndItsFiles) {
  VariableStoreLimits Small;
  Small.NonVolatileStorageSize = 4096;
  {
    // Filled without the small limit, so the directory holds more than the second store may load.
    VariableStore Unlimited(Dir);
    for (char16_t Letter : std::u16string(u"ABCDEF")) {
      Unlimited.Put({std::u16string(1, Letter), GlobalGuid, NvBsRt,
                     std::vector<std::uint8_t>(1000, static_cast<std::uint8_t>(Letter))});
    }
    Unlimited.Put({u"Setup", VendorGuid, NvBsRt, std::vector<std::uint8_t>(500, 1)});
  }
  const std::vector<std::uint8_t> FileOfF = ReadRaw("F-8be4df61-93ca-11d2-aa0d-00e098032b8c");
  VariableStore Store(Dir, Small);
  // Setup is named as one to keep, so it gets its room although it would come after F by name.
  // With A, B and C it holds 3500 data bytes, which leaves under 600 of the 4096 and no room for
  // D, E or F.
  std::vector<StoreProblem> LeftOut = Store.LeaveOutBeyondCapacity({{u"Setup", VendorGuid}});
  // Setup (532 bytes with its overhead) and A to C (1034 bytes each) fit.
  ASSERT_EQ(LeftOut.size(), 3u);
  EXPECT_EQ(LeftOut[0].File, Dir / "D-8be4df61-93ca-11d2-aa0d-00e098032b8c");
  EXPECT_NE(LeftOut[0].Reason.find("left out"), std::string::npos) << LeftOut[0].Reason;
  EXPECT_TRUE(Store.Find(u"Setup", VendorGuid));
  EXPECT_TRUE(Store.Find(u"C", GlobalGuid));
  EXPECT_FALSE(Store.Find(u"F", GlobalGuid));
  // A left-out variable can be neither seen nor overwritten.
  EXPECT_EQ(Set(Store, u"F", NvBsRt, {1}), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(ReadRaw("F-8be4df61-93ca-11d2-aa0d-00e098032b8c"), FileOfF);
  // The platform's own writes still go in.
  Store.Put({u"Setup", VendorGuid, NvBsRt, std::vector<std::uint8_t>(600, 2)});
  // A to F and Setup: leaving a variable out of the store does not delete its file.
  EXPECT_EQ(FileNames().size(), 7u);
}

TEST_F(VariableStorePersistenceTest, AStoreInMemoryHoldsTheFilesADirectoryWould) {
  // Shared with the stores built on it, so the contents outlive the first store and can be loaded
  // again below.
  auto Memory = std::make_shared<NvramMemory>();
  // Both kinds of store get the same calls, so that their files can be compared by name and by
  // content.
  for (bool InMemory : {false, true}) {
    VariableStore Store = InMemory ? VariableStore(Memory) : VariableStore(Dir);
    ASSERT_EQ(Set(Store, u"Timeout", NvBsRt, {5, 0}), EFI_SUCCESS);
    ASSERT_EQ(Set(Store, u"Gone", NvBsRt, {1}), EFI_SUCCESS);
    ASSERT_EQ(Store.SetVariable(u"Gone", &GlobalGuid, 0, 0, nullptr), EFI_SUCCESS);
    ASSERT_EQ(Set(Store, u"BootCurrent", 0x6, {1, 0}), EFI_SUCCESS);
    Store.SetMark("initial-variables");
  }
  std::vector<std::string> Names;
  for (const auto &[Name, Content] : Memory->Files) {
    Names.push_back(Name);
    EXPECT_EQ(Content, ReadRaw(Name)) << Name;
  }
  EXPECT_EQ(Names, FileNames());

  // What the next boot finds: the variables, the mark, and a bad file
  // reported as a directory's would be.
  Memory->Files["Short-8be4df61-93ca-11d2-aa0d-00e098032b8c"] = {7, 0, 0};
  VariableStore Reopened(Memory);
  EXPECT_TRUE(Reopened.HasMark("initial-variables"));
  ASSERT_TRUE(Reopened.Find(u"Timeout", GlobalGuid));
  EXPECT_EQ(Reopened.Find(u"Timeout", GlobalGuid)->Data, (std::vector<std::uint8_t>{5, 0}));
  // The mark set earlier is not listed as a variable, and the problem count below shows that it is
  // not reported as a bad file either.
  EXPECT_EQ(Reopened.List().size(), 1u);
  ASSERT_EQ(Reopened.LoadProblems().size(), 1u);
  EXPECT_NE(Reopened.LoadProblems()[0].Reason.find("shorter than 4 bytes"), std::string::npos);
}

} // namespace
} // namespace hostdxe

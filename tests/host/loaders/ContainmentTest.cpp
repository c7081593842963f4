// SPDX-License-Identifier: MIT
//
// What the process that runs loaders gives up, and how the parent takes the
// store's changes: only well-formed requests for variable files or marks,
// applied in order and answered one by one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/core/Capsule.h"
#include "host/core/CapsuleMailbox.h"
#include "host/loaders/Containment.h"
#include "host/loaders/StoreThroughParent.h"
#include "tests/support/TemporaryDirectory.h"

namespace hostdxe {
namespace {

// Runs Body in a forked child; its exit status.
int InChild(const std::function<int()> &Body) {
  const pid_t Child = ::fork();
  if (Child == 0) {
    ::_exit(Body());
  }
  int Status = 0;
  ::waitpid(Child, &Status, 0);
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : 100;
}

TEST(Containment, AfterFileWritesAreForbiddenNoFileCanBeWrittenMadeOrRemovedButFilesStillRead) {
  testing::TemporaryDirectory Directory;
  const std::filesystem::path Existing =
      Directory.Path() / "Boot0000-8be4df61-93ca-11d2-aa0d-00e098032b8c";
  std::ofstream(Existing) << "stored";
  const int Result = InChild([&] {
    if (!ForbidFileWrites().empty()) {
      return 2;
    }
    if (::open(Existing.c_str(), O_WRONLY) >= 0 ||
        ::open((Directory.Path() / "new").c_str(), O_WRONLY | O_CREAT, 0644) >= 0 ||
        ::unlink(Existing.c_str()) == 0 ||
        ::rename(Existing.c_str(), (Directory.Path() / "moved").c_str()) == 0) {
      return 3;
    }
    return ::open(Existing.c_str(), O_RDONLY) >= 0 ? 0 : 4;
  });
  EXPECT_EQ(Result, 0);
  std::ifstream In(Existing);
  std::string Content;
  In >> Content;
  EXPECT_EQ(Content, "stored");
}

// A request as the boot's side writes it.
std::vector<std::uint8_t> Request(std::uint8_t Kind, const std::string &Name,
                                  std::vector<std::uint8_t> Content) {
  std::vector<std::uint8_t> Bytes{Kind};
  for (std::uint32_t Value :
       {static_cast<std::uint32_t>(Name.size()), static_cast<std::uint32_t>(Content.size())}) {
    for (int Byte = 0; Byte < 4; ++Byte) {
      Bytes.push_back(static_cast<std::uint8_t>(Value >> (8 * Byte)));
    }
  }
  Bytes.insert(Bytes.end(), Name.begin(), Name.end());
  Bytes.insert(Bytes.end(), Content.begin(), Content.end());
  return Bytes;
}

class StoreRequests : public ::testing::Test {
protected:
  StoreRequests() {
    if (::pipe(Answers) != 0) {
      throw std::runtime_error("pipe");
    }
  }
  ~StoreRequests() override {
    ::close(Answers[0]);
    ::close(Answers[1]);
  }
  std::string ReadAnswers(std::size_t Count) {
    std::string Bytes(Count, '\0');
    EXPECT_EQ(::read(Answers[0], Bytes.data(), Count), static_cast<ssize_t>(Count));
    return Bytes;
  }

  testing::TemporaryDirectory Directory;
  StoreRequestServer Server{Directory.Path(), StoreDurability::NoSync};
  int Answers[2] = {-1, -1};
  const std::string BootOrder = "BootOrder-8be4df61-93ca-11d2-aa0d-00e098032b8c";
};

TEST_F(StoreRequests, AreAppliedInOrderEvenWhenTheyArriveInPieces) {
  std::vector<std::uint8_t> Bytes = Request(1, BootOrder, {7, 0, 0, 0, 1, 0});
  const std::vector<std::uint8_t> Remove = Request(2, BootOrder, {});
  Bytes.insert(Bytes.end(), Remove.begin(), Remove.end());
  const std::vector<std::uint8_t> Mark = Request(3, "initial-variables-written", {});
  Bytes.insert(Bytes.end(), Mark.begin(), Mark.end());
  // The first piece ends inside the first request's content.
  ASSERT_TRUE(Server.Take(std::span(Bytes).first(20), Answers[1]));
  EXPECT_FALSE(std::filesystem::exists(Directory.Path() / BootOrder));
  ASSERT_TRUE(Server.Take(std::span(Bytes).subspan(20), Answers[1]));
  EXPECT_EQ(ReadAnswers(3), std::string("\1\1\1", 3));
  EXPECT_EQ(Server.Applied(), 3u);
  EXPECT_FALSE(std::filesystem::exists(Directory.Path() / BootOrder));
  EXPECT_TRUE(std::filesystem::exists(Directory.Path() / ".hostdxe-initial-variables-written"));
}

TEST_F(StoreRequests, ACapsuleKeptThroughTheParentWaitsInTheStoreUntilTheyAreDropped) {
  const std::vector<std::uint8_t> Capsule = BuildFmpCapsule({{{}, 1, 0, {1, 2, 3}, {}}});
  ASSERT_TRUE(Server.Take(Request(6, "capsule", Capsule), Answers[1])) << Server.Error();
  EXPECT_EQ(ReadAnswers(1), "\1");
  EXPECT_EQ(CapsuleMailbox(Directory.Path()).Pending(),
            std::vector<std::vector<std::uint8_t>>{Capsule});
  ASSERT_TRUE(Server.Take(Request(7, "capsule", {}), Answers[1])) << Server.Error();
  EXPECT_EQ(ReadAnswers(1), "\1");
  EXPECT_TRUE(CapsuleMailbox(Directory.Path()).Pending().empty());
}

TEST_F(StoreRequests, ThatBreakTheRulesAreRefusedAndNothingAfterThemIsTaken) {
  struct Case {
    const char *What;
    std::vector<std::uint8_t> Bytes;
  };
  const Case Cases[] = {
      {"a path out of the store",
       Request(1, "../Boot0000-8be4df61-93ca-11d2-aa0d-00e098032b8c", {7, 0, 0, 0, 1})},
      {"a name that is no variable file", Request(2, "passwd", {})},
      {"a variable file name cut short by a NUL",
       Request(1, std::string("Boot0000\0-8be4df61-93ca-11d2-aa0d-00e098032b8c", 46),
               {7, 0, 0, 0, 1})},
      {"a mark with a slash", Request(3, "../x", {})},
      {"content too short for the attributes",
       Request(1, "BootOrder-8be4df61-93ca-11d2-aa0d-00e098032b8c", {7})},
      {"an unknown kind", Request(9, "x", {})},
      {"a name longer than any", Request(1, std::string(5000, 'a'), {})},
      {"a capsule the platform does not keep",
       Request(6, "capsule", BuildFmpCapsule({{{}, 1, 0, {1, 2, 3}, {}}}, 0))},
      {"a capsule that is none", Request(6, "capsule", {1, 2, 3})},
      {"a capsule request under another name", Request(7, "BootOrder", {})},
  };
  for (const Case &Each : Cases) {
    StoreRequestServer Fresh(Directory.Path(), StoreDurability::NoSync);
    std::vector<std::uint8_t> Bytes = Each.Bytes;
    const std::vector<std::uint8_t> Good = Request(1, BootOrder, {7, 0, 0, 0, 1, 0});
    Bytes.insert(Bytes.end(), Good.begin(), Good.end());
    EXPECT_FALSE(Fresh.Take(Bytes, Answers[1])) << Each.What;
    EXPECT_FALSE(Fresh.Error().empty()) << Each.What;
    EXPECT_EQ(Fresh.Applied(), 0u) << Each.What;
  }
  EXPECT_FALSE(std::filesystem::exists(Directory.Path() / BootOrder));
  EXPECT_FALSE(std::filesystem::exists(Directory.Path() / "Boot0000"));
  EXPECT_FALSE(std::filesystem::exists(Directory.Path().parent_path() /
                                       "Boot0000-8be4df61-93ca-11d2-aa0d-00e098032b8c"));
}

} // namespace
} // namespace hostdxe

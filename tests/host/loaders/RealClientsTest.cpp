// SPDX-License-Identifier: MIT
//
// The real clients, Debian's own loaders, on the machines of
// machines/clients: their disks are built once for the test binary by
// scripts/client-disks from the packages scripts/setup fetched, and each
// test boots one machine file once.
#include "tests/host/loaders/LoaderMachine.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host/machine/MachineFile.h"

namespace hostdxe::loaders {
namespace {

// The client disks and machine files, in a scratch folder of the binary.
class ClientDisks : public ::testing::Environment {
public:
  static const std::filesystem::path &Folder() { return Where; }

  void SetUp() override {
    Where = std::filesystem::temp_directory_path() /
            ("hostdxe-client-disks-" + std::to_string(::getpid()));
    std::filesystem::create_directories(Where);
    const std::filesystem::path Source = HOSTDXE_SOURCE_DIR;
    const std::string Command = (Source / "scripts/client-disks").string() + " " +
                                (Where / "disks").string() + " >/dev/null";
    ASSERT_EQ(std::system(Command.c_str()), 0)
        << "scripts/client-disks failed: the client packages are missing (run scripts/setup)";
    for (const auto &Entry : std::filesystem::directory_iterator(Source / "machines/clients")) {
      if (Entry.path().extension() == ".toml") {
        std::filesystem::copy_file(Entry.path(), Where / Entry.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing);
      }
    }
  }
  void TearDown() override { std::filesystem::remove_all(Where); }

private:
  static inline std::filesystem::path Where;
};

[[maybe_unused]] ::testing::Environment *const Disks =
    ::testing::AddGlobalTestEnvironment(new ClientDisks);

// A machine file of machines/clients, with Replace's pairs replaced in its
// text first (another db, another key).
machine::MachineDescription
ClientMachine(const std::string &Name,
              const std::vector<std::pair<std::string, std::string>> &Replace = {}) {
  std::ifstream In(ClientDisks::Folder() / (Name + ".toml"));
  std::stringstream Text;
  Text << In.rdbuf();
  std::string File = Text.str();
  for (const auto &[From, To] : Replace) {
    const std::size_t At = File.find(From);
    if (At == std::string::npos) {
      throw std::runtime_error(Name + ".toml has no " + From);
    }
    File.replace(At, From.size(), To);
  }
  const std::filesystem::path Changed = ClientDisks::Folder() / (Name + "-changed-by-test.toml");
  std::ofstream(Changed) << File;
  return machine::LoadMachineFile(Changed);
}

// The files of the loaders started in a boot, in order, with what each
// returned ("" while it had not returned when the boot ended).
std::vector<std::pair<std::string, std::string>> LoadersStarted(const RunResult &Result) {
  std::vector<std::pair<std::string, std::string>> Started;
  std::vector<std::pair<std::uint64_t, std::size_t>> Running;
  for (const TraceRecord &Record : Result.Events.Records()) {
    if (Record.Kind == TraceKind::ImageStart && Record["loader"] == true) {
      Running.emplace_back(Record["handle"].get<std::uint64_t>(), Started.size());
      Started.emplace_back(Record["file"].get<std::string>(), "");
    } else if (Record.Kind == TraceKind::ImageExit && Record["loader"] == true) {
      for (const auto &[Handle, Place] : Running) {
        if (Record["handle"] == Handle) {
          Started[Place].second = Record["status"].get<std::string>();
        }
      }
    }
  }
  return Started;
}

using RealClients = LoaderBootTest;

// What the programs wrote to the system's consoles, in order, one string.
std::string ScreenText(const RunResult &Result) {
  std::string Text;
  for (const TraceRecord &Record : Result.Events.Find(TraceKind::Console)) {
    if (Record["stream"].is_string() && Record["text"].is_string()) {
      Text += Record["text"].get<std::string>();
    }
  }
  return Text;
}

// The boot ended with the OS hand-off: ExitBootServices, from the code of
// the image named.
void ExpectExitBootServicesBy(const RunResult &Result, const std::string &Image) {
  const BootSummary &End = Result.Last();
  ASSERT_EQ(End.Outcome, BootOutcome::OsHandoff) << End.Detail;
  ASSERT_TRUE(End.Cause.has_value()) << End.Detail;
  EXPECT_EQ(End.Cause->What, BootEndCause::Kind::ExitBootServices) << End.Detail;
  EXPECT_EQ(End.Cause->ImageFile, Image) << End.Detail;
}

std::vector<std::string> Files(const std::vector<std::pair<std::string, std::string>> &Started) {
  std::vector<std::string> Names;
  for (const auto &[File, Status] : Started) {
    Names.push_back(File);
  }
  return Names;
}

TEST_F(RealClients, SystemdBootStartsTheKernelWhoseStubCallsExitBootServices) {
  const RunResult Result = Boot(ClientMachine("systemd-boot"));
  ExpectExitBootServicesBy(Result, "\\vmlinuz");
  EXPECT_EQ(Files(LoadersStarted(Result)),
            (std::vector<std::string>{"\\EFI\\BOOT\\BOOTX64.EFI", "\\vmlinuz"}));
}

TEST_F(RealClients, AUnifiedKernelImageStartsTheKernelItCarries) {
  const RunResult Result = Boot(ClientMachine("uki"));
  const auto Started = Files(LoadersStarted(Result));
  ASSERT_EQ(Started.size(), 3u) << ::testing::PrintToString(Started);
  EXPECT_EQ(Started[1], "\\EFI\\Linux\\debian-uki.efi");
  // The stub starts its kernel from memory, under a vendor media path.
  ExpectExitBootServicesBy(Result, Started[2]);
  EXPECT_EQ(Result.Last().Cause->What, BootEndCause::Kind::ExitBootServices);
}

TEST_F(RealClients, ShimGrubAndTheKernelReachExitBootServicesUnderSecureBoot) {
  const RunResult Result = Boot(ClientMachine("shim-grub"));
  // shim runs grub in its own memory, and grub the kernel: the hand-off
  // comes from code under shim's image.
  ExpectExitBootServicesBy(Result, "\\EFI\\debian\\shimx64.efi");
  const std::string Console = ScreenText(Result);
  EXPECT_NE(Console.find("Welcome to GRUB!"), std::string::npos) << Console;
  EXPECT_NE(Console.find("Booting `Debian GNU/Linux'"), std::string::npos) << Console;
  bool SecureBootOn = false;
  for (const TraceRecord &Set : Result.Events.Find(TraceKind::VariableSet)) {
    if (Set["name"] == "SecureBoot") {
      SecureBootOn = Set["data"] == "01";
    }
  }
  EXPECT_TRUE(SecureBootOn);
}

TEST_F(RealClients, ShimRefusesAGrubChangedAfterSigning) {
  const RunResult Result = Boot(ClientMachine("shim-grub-changed"));
  const std::string Console = ScreenText(Result);
  EXPECT_NE(Console.find("Verification failed: (0x1A) Security Violation"), std::string::npos)
      << Console;
  EXPECT_EQ(Console.find("Welcome to GRUB!"), std::string::npos);
  const auto Started = LoadersStarted(Result);
  ASSERT_EQ(Files(Started), std::vector<std::string>{"\\EFI\\debian\\shimx64.efi"});
  EXPECT_NE(Started[0].second, "0x0") << "shim returned success";
  EXPECT_EQ(Result.Last().Outcome, BootOutcome::Returned) << Result.Last().Detail;
}

TEST_F(RealClients, WithoutTheMicrosoftCaInDbTheFirmwareRefusesShim) {
  const RunResult Result = Boot(ClientMachine(
      "shim-grub", {{"db = \"disks/ms-uefi-ca-2011.der\"", "db = \"disks/pk.pem\""}}));
  bool Refused = false;
  for (const TraceRecord &Verdict : Result.Events.Find(TraceKind::SecurityVerdict)) {
    Refused |= Verdict["image"] == true && Verdict["status"] == "0x800000000000000f";
  }
  EXPECT_TRUE(Refused) << "no Security2 refusal with EFI_ACCESS_DENIED";
  EXPECT_TRUE(LoadersStarted(Result).empty());
  EXPECT_EQ(Result.Last().Outcome, BootOutcome::Returned) << Result.Last().Detail;
}

TEST_F(RealClients, LoadersThatReturnLetTheFirmwareGoOnToMemtestAndItsExitBootServices) {
  const RunResult Result = Boot(ClientMachine("returns"));
  const auto Started = LoadersStarted(Result);
  // efitools' HelloWorld as SysPrep0001, then as the first disk's loader;
  // both return, and the firmware goes on to the second disk's memtest86+.
  ASSERT_GE(Started.size(), 3u) << ::testing::PrintToString(Started);
  EXPECT_EQ(Started[0],
            std::make_pair(std::string("\\EFI\\tools\\HelloWorld.efi"), std::string("0x0")));
  EXPECT_EQ(Started[1],
            std::make_pair(std::string("\\EFI\\BOOT\\BOOTX64.EFI"), std::string("0x0")));
  EXPECT_NE(ScreenText(Result).find("HelloWorld"), std::string::npos);
  // memtest86+ sets up and calls ExitBootServices.
  ExpectExitBootServicesBy(Result, "\\EFI\\BOOT\\BOOTX64.EFI");
  EXPECT_EQ(Started.size(), 3u);
}

} // namespace
} // namespace hostdxe::loaders

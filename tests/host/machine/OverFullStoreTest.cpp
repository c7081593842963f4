// SPDX-License-Identifier: MIT
//
// A store that holds more than the non-volatile storage size, as OS tools
// fill one: the Secure Boot databases and what the boot needs stay in, the
// rest is left out and reported once.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/core/variables/VariableStore.h"
#include "host/machine/DefaultMachine.h"
#include "tests/host/machine/MachineBootFixture.h"
#include "tests/host/machine/SecureBootDisks.h"
#include "tests/host/machine/StoredBootOptions.h"
#include "tests/imageverify/support/PeFixture.h"
#include "tests/imageverify/support/TestPki.h"
#include "uefi/ImageSecurity.h"

namespace hostdxe::machine {
namespace {

constexpr EFI_GUID Global = EFI_GLOBAL_VARIABLE;
constexpr EFI_GUID Databases = EFI_IMAGE_SECURITY_DATABASE_GUID;
constexpr EFI_GUID Filler =
    EFI_GUID_VALUE(0x5A11F111, 0x0000, 0x4000, 0x80, 0x00, 0x46, 0x49, 0x4C, 0x4C, 0x45, 0x52);
constexpr UINT32 NvBsRt = 7;
constexpr UINT32 Enrolled = 0x27; // non-volatile, both accesses, time-based authenticated
const std::filesystem::path RealShim = "/usr/local/share/hostdxe/shimx64.efi.signed";

// Count variables named Prefix and a number, Size bytes each, written as an
// OS tool writes them: without a limit.
struct Fill {
  const char *Prefix;
  unsigned Count;
  std::size_t Size;
};

void FillStore(const std::filesystem::path &Directory, const Fill &With) {
  VariableStore Store(Directory, {}, StoreDurability::NoSync);
  for (unsigned Index = 0; Index < With.Count; Index++) {
    char Name[32];
    std::snprintf(Name, sizeof Name, "%s%05u", With.Prefix, Index);
    Store.Put({std::u16string(Name, Name + std::char_traits<char>::length(Name)), Filler, NvBsRt,
               std::vector<std::uint8_t>(With.Size, 0x5A)});
  }
}

class OverFullStore : public MachineBootTest {
protected:
  // The storage size is smaller than the usual 1 MiB, so that a few
  // thousand variables overfill it; the rules do not depend on the size.
  static constexpr std::uint64_t StorageSize = 0x20000;

  RunResult BootSmall(const MachineDescription &Machine = DefaultMachine()) {
    RunnerOptions Small = Options(Machine, 1);
    Small.Limits.NonVolatileStorageSize = StorageSize;
    return RunBoots(Small);
  }

  // The count the one left-out note gives (none: 0).
  static std::uint64_t LeftOutCount(const RunResult &Result) {
    std::uint64_t Count = 0;
    for (const TraceRecord &Note : Result.Events.Find(TraceKind::Note)) {
      EXPECT_NE(Note["what"], "store-problem") << "a left-out file reported on its own";
      if (Note["what"] == "store-left-out") {
        EXPECT_EQ(Count, 0u) << "more than one note on what was left out";
        Count = Note["count"].get<std::uint64_t>();
      }
    }
    return Count;
  }

  // The digest of the loader that took control.
  static std::string BootedLoader(const RunResult &Result) {
    auto Handoffs = Result.Events.Find(TraceKind::OsHandoff);
    return Handoffs.empty() ? "nothing (" + Result.Last().Detail + ")"
                            : Handoffs.back()["sha256"].get<std::string>();
  }
};

// Small variables named before Boot push BootOrder, its options and the
// consoles out in file-name order; many stored options push out the
// BootOrder that sorts after them.
TEST_F(OverFullStore, WhatTheBootNeedsIsKeptSoTheMachineBootsItsLoaderOnEveryBoot) {
  const struct {
    const char *What;
    std::function<void(const std::filesystem::path &)> Fill;
  } Cases[] = {
      {"2,000 40-byte variables named before Boot",
       [](const std::filesystem::path &Directory) {
         FillStore(Directory, {"AAfill", 2000, 40});
       }},
      {"1,300 options an OS stored",
       [](const std::filesystem::path &Directory) {
         VariableStore Store(Directory, {}, StoreDurability::NoSync);
         const std::vector<std::uint8_t> Option =
             OsLoadOption(u"Debian GNU/Linux", EspFilePath(u"\\EFI\\debian\\grubx64.efi"));
         // Small ones (an OS's scratch records) after them in name order
         // take up what room the large ones leave.
         for (unsigned Number = 0x1000; Number < 0x1000 + 1300; Number++) {
           char Name[16];
           std::snprintf(Name, sizeof Name, "Boot%04X", Number);
           Store.Put({std::u16string(Name, Name + 8), Global, NvBsRt,
                      Number < 0x1000 + 1200 ? Option : std::vector<std::uint8_t>{1, 0}});
         }
       }},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    std::filesystem::remove_all(Nvram);
    const std::string Loader = BootedLoader(BootSmall());
    ASSERT_EQ(Loader, ImageSha256(BuildOsLoaderImage("debian shim")));
    Case.Fill(Nvram);
    for (int Run = 1; Run <= 2; Run++) {
      RunResult Result = BootSmall();
      EXPECT_EQ(BootedLoader(Result), Loader) << "run " << Run;
      EXPECT_GT(LeftOutCount(Result), 0u) << "run " << Run;
    }
  }
}

// Debian's signed shim, its Authenticode digest allowed in db and revoked in
// dbx: a machine that enforces Secure Boot refuses it.
class OverFullSecureBootStore : public OverFullStore {
protected:
  void SetUp() override {
    OverFullStore::SetUp();
    if (!std::filesystem::exists(RealShim)) {
      GTEST_SKIP() << RealShim << " is not installed (scripts/setup unpacks it)";
    }
    Shim = ReadBytes(RealShim);
    const std::string Pesign =
        hostdxe::testing::RunCommand("pesign -h -d sha256 -i '" + RealShim.string() + "' 2>&1");
    std::vector<std::uint8_t> Digest;
    for (std::size_t At = Pesign.find(' ') + 1; At + 1 < Pesign.size() && Digest.size() < 32;
         At += 2) {
      Digest.push_back(static_cast<std::uint8_t>(std::stoul(Pesign.substr(At, 2), nullptr, 16)));
    }
    ASSERT_EQ(Digest.size(), 32u) << Pesign;
    Machine.StorageControllers[0].Drives[0].Disk =
        SystemDisk("EFI\\debian\\shimx64.efi", Shim, "5EC0B007-0000-4000-8000-000000000005",
                   "5EC0B007-0001-4000-8000-000000000005");
    // A dbx as shipped holds a few hundred revoked digests.
    std::vector<std::vector<std::uint8_t>> Revoked(400, std::vector<std::uint8_t>(32));
    for (std::size_t Index = 0; Index < Revoked.size(); Index++) {
      Revoked[Index][0] = static_cast<std::uint8_t>(Index);
      Revoked[Index][1] = static_cast<std::uint8_t>(Index >> 8);
    }
    Revoked.push_back(Digest);
    const std::vector<std::uint8_t> ShimDigest =
        hostdxe::testing::SignatureList(EFI_CERT_SHA256_GUID, {Digest});
    VariableStore Store(Nvram);
    Store.Put({u"PK", Global, Enrolled,
               hostdxe::testing::SignatureList(EFI_CERT_X509_GUID,
                                               {hostdxe::testing::TestPki::Get().CaCertificate})});
    Store.Put({u"db", Databases, Enrolled, ShimDigest});
    Store.Put({u"dbx", Databases, Enrolled,
               hostdxe::testing::SignatureList(EFI_CERT_SHA256_GUID, Revoked)});
  }

  MachineDescription Machine = DefaultMachine();
  std::vector<std::uint8_t> Shim;
};

// Fillers between db and dbx push dbx out (the revoked shim would boot);
// fillers before PK push PK, db and dbx out (Secure Boot would be off).
TEST_F(OverFullSecureBootStore, TheSecureBootDatabasesAreNeverLeftOutSoTheRevokedShimStaysRefused) {
  const Fill Cases[] = {{"", 0, 0}, {"dbfill", 1000, 150}, {"AAfill", 1000, 150}};
  for (const Fill &Case : Cases) {
    SCOPED_TRACE(std::to_string(Case.Count) + " variables named " + Case.Prefix + "#####");
    FillStore(Nvram, Case);
    RunResult Result = BootSmall(Machine);
    // The shim is the only signed loader; the stick's unsigned one is
    // refused too, so nothing boots.
    bool ShimRefused = false;
    for (const TraceRecord &Verdict : Result.Events.Find(TraceKind::SecurityVerdict)) {
      ShimRefused |= Verdict["signed"] == true && Verdict["status"] != "0x0";
    }
    EXPECT_TRUE(ShimRefused) << "the revoked shim was not refused";
    EXPECT_EQ(Result.Last().Outcome, BootOutcome::Returned) << BootedLoader(Result);
    EXPECT_EQ(LeftOutCount(Result) > 0, Case.Count > 0);
  }
}

// A database whose file is there but cannot be loaded would leave the
// machine without its revocations: it does not boot at all.
TEST_F(OverFullSecureBootStore, ASecureBootDatabaseThatCannotBeLoadedStopsTheBoot) {
  const std::filesystem::path Dbx = Nvram / "dbx-d719b2cb-3d3a-4596-a3bc-dad00e67656f";
  std::vector<std::uint8_t> Content = ReadBytes(Dbx);
  Content[0] = 0x67; // the append bit: no stored variable carries it
  WriteBytes(Dbx, Content);
  RunResult Result = BootSmall(Machine);
  ASSERT_EQ(Result.Boots.size(), 1u);
  EXPECT_EQ(Result.Last().Outcome, BootOutcome::Failed);
  EXPECT_NE(Result.Last().Detail.find("dbx-d719b2cb-3d3a-4596-a3bc-dad00e67656f could not be "
                                      "loaded (invalid attributes 0x67"),
            std::string::npos)
      << Result.Last().Detail;
  EXPECT_EQ(ReadBytes(Dbx), Content) << "the file was changed";
}

} // namespace
} // namespace hostdxe::machine

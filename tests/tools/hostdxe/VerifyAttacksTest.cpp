// SPDX-License-Identifier: MIT
//
// The attack table through hostdxe verify as a user runs it: every attack is
// refused (exit 1) and the reason line names what refused it; every honest
// case is allowed (exit 0) through the db entry it names.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include <sys/wait.h>

#include "tests/imageverify/support/AttackCases.h"
#include "tests/imageverify/support/PeFixture.h"
#include "tests/imageverify/support/VerifierFixture.h"

namespace hostdxe::testing {
namespace {

struct ToolRun {
  int Exit = -1;
  nlohmann::json Output;
};

ToolRun RunVerify(const VerdictCase &Case) {
  TemporaryDirectory Scratch("hostdxe-verify");
  auto Image = Scratch.Write("image.efi", Case.Image);
  std::string Command = std::string(HOSTDXE_BINARY) + " verify --json '" + Image.string() + "'";
  const std::pair<const char *, const std::vector<std::uint8_t> *> Databases[] = {
      {"--db", &Case.Db}, {"--dbx", &Case.Dbx}, {"--dbt", &Case.Dbt}};
  for (auto [Option, Lists] : Databases) {
    if (!Lists->empty()) {
      auto File = Scratch.Write(std::string(Option + 2) + ".esl", *Lists);
      Command += std::string(" ") + Option + " '" + File.string() + "'";
    }
  }
  ToolRun Run;
  std::string Text = RunCommand(Command + "; echo \"exit $?\"");
  std::size_t Exit = Text.rfind("exit ");
  Run.Exit = std::stoi(Text.substr(Exit + 5));
  Run.Output = nlohmann::json::parse(Text.substr(0, Exit), nullptr, false);
  return Run;
}

// The cases are built with the verifier's digest, which needs its platform.
class VerifyAttacks : public VerifierFixture {};

std::vector<VerdictCase> Joined(std::vector<VerdictCase> A, std::vector<VerdictCase> B) {
  A.insert(A.end(), std::make_move_iterator(B.begin()), std::make_move_iterator(B.end()));
  return A;
}

TEST_F(VerifyAttacks, EachAttackIsRefusedWithItsReason) {
  for (const auto &Case : Joined(RefusedAttacks(), RealShimAttacks())) {
    ToolRun Run = RunVerify(Case);
    EXPECT_EQ(Run.Exit, 1) << Case.Label;
    ASSERT_TRUE(Run.Output.is_object()) << Case.Label;
    EXPECT_EQ(Run.Output["decision"], "refused") << Case.Label;
    EXPECT_EQ(Run.Output["reason"].get<std::string>().rfind(Case.Reason, 0), 0u)
        << Case.Label << ": " << Run.Output["reason"];
    EXPECT_EQ(Run.Output["signer"].is_object(), Case.NamesSigner)
        << Case.Label << ": the signer is named when the signature can be read";
  }
}

TEST_F(VerifyAttacks, HonestCasesAreAllowedThroughTheirDbEntry) {
  for (const auto &Case : Joined(AllowedHonestCases(), RealShimHonestCases())) {
    ToolRun Run = RunVerify(Case);
    EXPECT_EQ(Run.Exit, 0) << Case.Label;
    ASSERT_TRUE(Run.Output.is_object()) << Case.Label;
    EXPECT_EQ(Run.Output["reason"], Case.Reason) << Case.Label;
  }
}

} // namespace
} // namespace hostdxe::testing

// SPDX-License-Identifier: MIT
//
// Secure Boot on the default machine: the verifier refuses an unsigned OS
// loader, the boot flow goes on with the next option, and a loader signed
// under a certificate in the machine's db takes control.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/devices/storage/BlockDevice.h"
#include "host/devices/storage/DiskImageBuilder.h"
#include "host/image/HostImageRegistry.h"
#include "host/machine/DefaultMachine.h"
#include "host/machine/SimulatedMachine.h"
#include "host/run/BootRunner.h"
#include "tests/host/machine/MachineBootFixture.h"
#include "tests/host/machine/SecureBootDisks.h"
#include "tests/imageverify/support/TestPki.h"
#include "uefi/ImageSecurity.h"

namespace hostdxe::machine {
namespace {

using hostdxe::testing::TestPki;

class SecureBootMachine : public MachineBootTest {};

TEST_F(SecureBootMachine, AnUnsignedLoaderIsRefusedAndASignedOneBoots) {
  const TestPki &Kit = TestPki::Get();
  std::vector<std::uint8_t> Unsigned = BuildOsLoaderImage("unsigned debian shim");
  std::vector<std::uint8_t> Signed =
      SignedLoader(Nvram.parent_path() / (Nvram.filename().string() + "-loader"));
  ASSERT_FALSE(Signed.empty());

  MachineDescription Machine = DefaultMachine();
  // The SSD's loader option comes before the stick's in the class order.
  Machine.StorageControllers[0].Drives[0].Disk =
      SystemDisk("EFI\\debian\\shimx64.efi", Unsigned, "5EC0B007-0000-4000-8000-000000000001",
                 "5EC0B007-0001-4000-8000-000000000001");
  Machine.StorageControllers[1].Drives[0].Disk =
      SystemDisk("EFI\\BOOT\\BOOTX64.EFI", Signed, "5EC0B007-0000-4000-8000-000000000002",
                 "5EC0B007-0001-4000-8000-000000000002");
  const EFI_GUID Global = EFI_GLOBAL_VARIABLE;
  Machine.BootVariables.push_back(
      {u"SecureBoot", Global, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, {1}});
  Machine.InitialVariables.push_back(
      {u"db", EFI_IMAGE_SECURITY_DATABASE_GUID,
       EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS |
           EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS,
       hostdxe::testing::SignatureList(EFI_CERT_X509_GUID, {Kit.CaCertificate})});

  RunResult Result = Boot(Machine);

  ASSERT_EQ(Result.Last().Outcome, BootOutcome::OsHandoff) << Result.Last().Detail;
  auto Handoffs = Result.Events.Find(TraceKind::OsHandoff);
  ASSERT_EQ(Handoffs.size(), 1u);
  EXPECT_EQ(Handoffs[0]["sha256"], ImageSha256(Signed));
  // The unsigned loader was offered first and refused by the verifier.
  bool Refused = false;
  for (const TraceRecord &Verdict : Result.Events.Find(TraceKind::SecurityVerdict)) {
    Refused |= Verdict["image"] == true && Verdict["status"] != "0x0";
  }
  EXPECT_TRUE(Refused);
}

} // namespace
} // namespace hostdxe::machine

// SPDX-License-Identifier: MIT
//
// The default machine with a store that already holds Boot####/BootOrder, as
// an OS installer leaves them: the boot flow boots the first option whose
// loader is present, with BootCurrent and the load options it names.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/core/variables/VariableStore.h"
#include "host/devices/storage/DiskImageBuilder.h"
#include "host/image/HostImageRegistry.h"
#include "host/machine/DefaultMachine.h"
#include "host/machine/SimulatedMachine.h"
#include "host/run/BootRunner.h"
#include "tests/host/machine/MachineBootFixture.h"

namespace hostdxe::machine {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr EFI_GUID GlobalGuid = EFI_GLOBAL_VARIABLE;
constexpr std::uint32_t StoredAttributes = 7;

void PutLe(Bytes &Out, std::uint64_t Value, int Size) {
  for (int Index = 0; Index < Size; Index++) {
    Out.push_back(static_cast<std::uint8_t>(Value >> (8 * Index)));
  }
}

void PutUcs2(Bytes &Out, const std::u16string &Text) {
  for (char16_t C : Text + u'\0') {
    PutLe(Out, C, 2);
  }
}

// HD(1,GPT,Partition,0x800,0x14000)/File(Name): the short form an installer
// writes for a file on a GPT partition.
Bytes ShortFormPath(const std::string &PartitionGuid, const std::u16string &File) {
  Bytes Path = {0x04, 0x01, 42, 0};
  PutLe(Path, 1, 4);
  PutLe(Path, 0x800, 8);
  PutLe(Path, 0x14000, 8);
  auto Guid = storage::GuidFromText(PartitionGuid);
  Path.insert(Path.end(), Guid.begin(), Guid.end());
  Path.push_back(0x02); // GPT
  Path.push_back(0x02); // GUID signature
  Bytes FileNode = {0x04, 0x04, static_cast<std::uint8_t>(4 + 2 * (File.size() + 1)), 0};
  PutUcs2(FileNode, File);
  Path.insert(Path.end(), FileNode.begin(), FileNode.end());
  Path.insert(Path.end(), {0x7F, 0xFF, 4, 0});
  return Path;
}

Bytes LoadOption(const std::u16string &Description, const Bytes &Path, const Bytes &Optional) {
  Bytes Out;
  PutLe(Out, 1, 4);
  PutLe(Out, Path.size(), 2);
  PutUcs2(Out, Description);
  Out.insert(Out.end(), Path.begin(), Path.end());
  Out.insert(Out.end(), Optional.begin(), Optional.end());
  return Out;
}

class StoredBootOptionsBoot : public MachineBootTest {
protected:
};

TEST_F(StoredBootOptionsBoot, TheFirstOptionWhoseLoaderIsPresentBoots) {
  const std::string Esp = "6E6F6E65-0001-4000-8000-686F73746478";
  const Bytes GrubArguments = {'r', 0, 'o', 0, 0, 0};
  {
    VariableStore Store(Nvram);
    // The first option names a partition no disk of this machine has.
    Store.Put({u"Boot0000", GlobalGuid, StoredAttributes,
               LoadOption(u"ubuntu",
                          ShortFormPath("11111111-2222-4333-8444-555555555555",
                                        u"\\EFI\\ubuntu\\shimx64.efi"),
                          {})});
    Store.Put(
        {u"Boot0001", GlobalGuid, StoredAttributes,
         LoadOption(u"debian", ShortFormPath(Esp, u"\\EFI\\debian\\grubx64.efi"), GrubArguments)});
    Store.Put({u"BootOrder", GlobalGuid, StoredAttributes, {0, 0, 1, 0}});
  }
  RunResult Result = Boot();
  ASSERT_EQ(Result.Boots.size(), 1u);
  EXPECT_EQ(Result.Last().Outcome, BootOutcome::OsHandoff) << Result.Last().Detail;
  auto Handoffs = Result.Events.Find(TraceKind::OsHandoff);
  ASSERT_EQ(Handoffs.size(), 1u);
  EXPECT_EQ(Handoffs[0]["boot-current"], 1);
  EXPECT_EQ(Handoffs[0]["sha256"], ImageSha256(BuildOsLoaderImage("debian grub")));
  EXPECT_EQ(Handoffs[0]["load-options"], "72006f000000");
}

} // namespace
} // namespace hostdxe::machine

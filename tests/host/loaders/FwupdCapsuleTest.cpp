// SPDX-License-Identifier: MIT
//
// fwupd's EFI application (fwupdx64.efi from Debian's fwupd-amd64-signed,
// unpacked by scripts/setup) delivering a BIOS update, as fwupd sets it up
// from the OS: the capsule file on the EFI system partition, the update
// request fwupd-GUID-0 naming it, a Boot#### for the application and
// BootNext. The application reads the request, hands the capsule to
// UpdateCapsule and resets; the next boot gives the payload to the BIOS
// Guard SetImage, which rewrites the BIOS region of the flash.
#include <algorithm>
#include <filesystem>

#include "host/core/Capsule.h"
#include "host/core/variables/VariableStore.h"
#include "host/devices/spi/BiosGuardImageBuilder.h"
#include "host/devices/spi/FlashImage.h"
#include "tests/host/loaders/LoaderMachine.h"
#include "tests/host/machine/BiosGuardMachine.h"
#include "tests/host/machine/StoredBootOptions.h"
#include "tests/support/FileBytes.h"
#include "uefi/Protocol/Platform/FirmwareUpdate.h"

namespace hostdxe::loaders {
namespace {

using Bytes = std::vector<std::uint8_t>;

const std::filesystem::path FwupdApplication = "/usr/local/share/hostdxe/fwupdx64.efi.signed";
constexpr EFI_GUID BiosGuardType = BIOS_GUARD_IMAGE_TYPE_GUID;
constexpr EFI_GUID GlobalVariable = EFI_GLOBAL_VARIABLE;
// The vendor of fwupd's update requests.
constexpr EFI_GUID FwupdVendor =
    EFI_GUID_VALUE(0x0ABBA7DC, 0xE516, 0x4167, 0xBB, 0xF5, 0x4D, 0x9D, 0x1C, 0x73, 0x94, 0x16);
constexpr std::uint32_t FwupdAttemptUpdate = 1;
constexpr std::uint32_t FwupdAttempted = 2;
const std::u16string RequestName = u"fwupd-4e9c26c4-19cd-4eb5-8dcd-123cbc9c40b3-0";
const std::u16string CapsuleFile =
    u"\\EFI\\debian\\fw\\fwupd-4e9c26c4-19cd-4eb5-8dcd-123cbc9c40b3.cap";
constexpr std::size_t RequestStatusOffset = 4 + 16 + 4 + 8 + 16;

template <typename Value> void Append(Bytes &Out, const Value &Field) {
  const auto *Raw = reinterpret_cast<const std::uint8_t *>(&Field);
  Out.insert(Out.end(), Raw, Raw + sizeof(Field));
}

// What fwupd writes before it asks for the reboot: the version of the
// record, the device's class GUID (the ESRT entry's), the capsule flags, the
// hardware instance, the time of the attempt (empty), the status "attempt
// the update" and the capsule file's device path on the ESP.
Bytes UpdateRequest() {
  Bytes Request;
  Append(Request, std::uint32_t{7});
  Append(Request, BiosGuardType);
  Append(Request, std::uint32_t{FmpCapsuleFlags});
  Append(Request, std::uint64_t{0});
  Request.insert(Request.end(), 16, 0);
  Append(Request, FwupdAttemptUpdate);
  const Bytes Path = machine::EspFilePath(CapsuleFile);
  Request.insert(Request.end(), Path.begin(), Path.end());
  return Request;
}

class FwupdCapsuleTest : public LoaderBootTest {
protected:
  void Write(VariableStore &Variables, const std::u16string &Name, const EFI_GUID &Guid,
             Bytes Data) {
    ASSERT_EQ(Variables.SetVariable(Name.c_str(), &Guid, 7, Data.size(), Data.data()), EFI_SUCCESS)
        << std::string(Name.begin(), Name.end());
  }

  Bytes Read(const std::u16string &Name, const EFI_GUID &Guid) {
    VariableStore Variables(Nvram);
    UINTN Size = 0;
    if (Variables.GetVariable(Name.c_str(), &Guid, nullptr, &Size, nullptr) !=
        EFI_BUFFER_TOO_SMALL) {
      return {};
    }
    Bytes Data(Size);
    Variables.GetVariable(Name.c_str(), &Guid, nullptr, &Size, Data.data());
    return Data;
  }

  // The flash image lies beside the store, not in it.
  testing::TemporaryDirectory Work{"hostdxe-fwupd-flash"};
  std::filesystem::path FlashFile = Work.Path() / "flash.bin";
};

TEST_F(FwupdCapsuleTest, FwupdsEfiApplicationUpdatesTheBiosThroughUpdateCapsule) {
  ASSERT_TRUE(std::filesystem::exists(FwupdApplication))
      << FwupdApplication << ": scripts/setup unpacks it from fwupd-amd64-signed";
  const Bytes Original = machine::FlashWithOldBios(0x400000);
  testing::WriteFileBytes(FlashFile, Original);
  const Bytes Region = machine::BiosPattern(0x10000, 1);
  const Bytes Capsule =
      BuildFmpCapsule({{BiosGuardType,
                        1,
                        0,
                        spi::BuildBiosRegionUpdate(Region, machine::BiosGuardRegionBase),
                        {}}});
  const std::string CapsulePath(CapsuleFile.begin() + 1, CapsuleFile.end());
  machine::MachineDescription Machine =
      MachineWithLoaders({{"EFI\\debian\\fwupdx64.efi", testing::ReadFileBytes(FwupdApplication)},
                          {CapsulePath, Capsule}});
  machine::AddBiosGuardFlash(Machine, FlashFile);
  {
    // What fwupd leaves in the store before the reboot.
    VariableStore Variables(Nvram);
    Write(Variables, RequestName, FwupdVendor, UpdateRequest());
    Write(Variables, u"Boot0005", GlobalVariable,
          machine::OsLoadOption(u"Linux Firmware Updater",
                                machine::EspFilePath(u"\\EFI\\debian\\fwupdx64.efi")));
    Write(Variables, u"BootNext", GlobalVariable, {5, 0});
  }

  const RunResult Result = Boot(Machine, 2);
  ASSERT_EQ(Result.Boots.size(), 2u) << Result.Last().Detail << "\n" << ConsoleText(Result);
  EXPECT_EQ(Result.Boots[0].Outcome, BootOutcome::WarmReset) << Result.Boots[0].Detail << "\n"
                                                             << ConsoleText(Result);
  EXPECT_EQ(Result.Boots[1].Outcome, BootOutcome::ColdReset) << Result.Boots[1].Detail;
  const std::vector<TraceRecord> Started = Result.Events.Find(TraceKind::ImageStart);
  const auto Loader = std::find_if(Started.begin(), Started.end(), [](const TraceRecord &Start) {
    return Start["loader"] == true;
  });
  ASSERT_NE(Loader, Started.end());
  EXPECT_EQ(Loader->Boot, 1u);
  EXPECT_EQ((*Loader)["file"], "\\EFI\\debian\\fwupdx64.efi") << "BootNext started fwupd";
  EXPECT_NE(ConsoleText(Result).find("fwupd-efi version"), std::string::npos)
      << ConsoleText(Result);

  Bytes Expected = Original;
  std::copy(Region.begin(), Region.end(), Expected.begin() + machine::BiosGuardRegionBase);
  EXPECT_TRUE(testing::ReadFileBytes(FlashFile) == Expected)
      << "the BIOS region holds the new BIOS and every other byte is as it was";
  const Bytes Request = Read(RequestName, FwupdVendor);
  ASSERT_GE(Request.size(), RequestStatusOffset + 4);
  EXPECT_EQ(Request[RequestStatusOffset], FwupdAttempted) << "fwupd marked its attempt";
  for (const auto &Entry : std::filesystem::directory_iterator(Nvram)) {
    EXPECT_FALSE(Entry.path().filename().string().starts_with(".hostdxe-capsule"))
        << "the processed capsule is gone: " << Entry.path();
  }
}

} // namespace
} // namespace hostdxe::loaders

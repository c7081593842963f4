// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/flow/BootSelectState.h"
#include "bootselect/flow/FirmwareLoadFile.h"
#include "bootselect/flow/MemoryTypeInformation.h"
#include "host/core/BootEnd.h"
#include "host/core/DriverModel.h"
#include "host/core/HobList.h"
#include "tests/bootselect/flow/BootSelectFixture.h"
#include "tests/bootselect/flow/DevicePathBytes.h"
#include "uefi/FirmwareVolume.h"
#include "uefi/Protocol/BootManagerPolicy.h"
#include "uefi/Protocol/DeferredImageLoad.h"
#include "uefi/Protocol/FirmwareVolume2.h"
#include "uefi/Protocol/Platform/FastBoot.h"
#include "uefi/Protocol/Platform/PlatformHooks.h"
#include "uefi/RuntimeServices.h"
#include "uefi/VariableGuids.h"

namespace hostdxe::testing {
namespace {

// This GUID plays three parts in the tests below: it tags the memory-type HOB, keys the usage
// table and is the vendor GUID of the variables read back.
constexpr EFI_GUID MemoryTypeGuid = EFI_MEMORY_TYPE_INFORMATION_GUID;
constexpr EFI_GUID CapsuleVendor = CAPSULE_UPDATE_DATA_VARIABLE_GUID;
constexpr EFI_GUID DeferredGuid = EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID;

// Shared by the two service functions near the end of the tests, which add 1 and 10. The one sum
// therefore shows which of them ran, and the test zeroes it before use.
int BootFlowServiceEntries = 0;

// Holds the HOB list and the usage table as members because the firmware services receive pointers
// into their storage, which must outlive the helper that installs them. A test may call the helper
// twice to play two boots; variables written in the first are still there in the second.
class PlatformStepsTest : public BootSelectTest {
protected:
  // Boots with a memory-type HOB holding Recorded and a usage table holding
  // Used; runs the driver entry and the BDS preparation that reads the HOB.
  void BootWithMemoryTypes(std::vector<EFI_MEMORY_TYPE_INFORMATION> Recorded,
                           std::vector<EFI_MEMORY_TYPE_INFORMATION> Used,
                           EFI_BOOT_MODE Mode = BOOT_WITH_FULL_CONFIGURATION) {
    // Neither array is passed on with an entry count, so the end entry marks where it stops.
    // Callers list only the real types.
    Recorded.push_back({MemoryTypeInformationEnd, 0});
    // Emplacing replaces the list of an earlier call, so the new one has to be handed to the
    // services again straight away.
    Hobs.emplace(HobListBuilder(Mode).AddMemoryTypeInformation(Recorded).Build());
    Firmware.Services().SetHobList(
        std::span(static_cast<const std::uint8_t *>(Hobs->Data()), Hobs->Size()));
    // The move can free the storage an earlier call installed as the table, so the table is
    // installed again below with the new address. The end entry is added first because push_back
    // may move the storage once more.
    Usage = std::move(Used);
    Usage.push_back({MemoryTypeInformationEnd, 0});
    Firmware.Services().InstallConfigurationTable(&MemoryTypeGuid, Usage.data());
    // Comes before the driver entry so that a second call within one test starts as a new boot
    // would, without results kept from the first.
    ResetMemoryTypeInformationState();
    // A failed ASSERT returns only from this helper: the calling test goes on, with mBootMode not
    // yet set to Mode.
    ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
    // Set by hand after the driver entry, to the same mode the HOB list was built with.
    mBootMode = Mode;
  }

  // Empty until a test builds a list. The span given to SetHobList points into it.
  std::optional<HobList> Hobs;
  std::vector<EFI_MEMORY_TYPE_INFORMATION> Usage;
};

// Turns the bytes of a variable into entries. The division rounds down, so a trailing part of an
// entry is dropped: 12 bytes at 8 bytes an entry give one entry. The bytes are copied, not cast,
// because a byte vector promises no alignment for the entry type.
std::vector<EFI_MEMORY_TYPE_INFORMATION> Entries(const std::vector<UINT8> &Bytes) {
  std::vector<EFI_MEMORY_TYPE_INFORMATION> Out(Bytes.size() / sizeof(EFI_MEMORY_TYPE_INFORMATION));
  std::memcpy(Out.data(), Bytes.data(), Out.size() * sizeof(EFI_MEMORY_TYPE_INFORMATION));
  return Out;
}

TEST_F(PlatformStepsTest, GrowingTypeGetsAQuarterHeadroomAndAGrownRecordStays) {
  BootWithMemoryTypes({{EfiACPIReclaimMemory, 0}, {EfiACPIMemoryNVS, 200}},
                      {{EfiACPIReclaimMemory, 100}, {EfiACPIMemoryNVS, 100}});
  // Starts as TRUE so that the check below fails unless the call itself writes FALSE.
  BOOLEAN ResetNeeded = TRUE;
  UpdateMemoryTypeInformation(&ResetNeeded);
  EXPECT_FALSE(ResetNeeded); // the PCD does not allow the first-boot reset
  auto Written = Firmware.GetVariable(u"MemoryTypeInformation", MemoryTypeGuid);
  ASSERT_TRUE(Written.has_value());
  auto Next = Entries(*Written);
  // A lower bound, since the variable may carry an end entry after the two types.
  ASSERT_GE(Next.size(), 2u);
  // 100 pages were used against 0 recorded, so the record becomes 100 plus a quarter of it: 125.
  EXPECT_EQ(Next[0].NumberOfPages, 125u);
  // 200 recorded pages already cover the 100 used, so the value neither shrinks nor gets headroom
  // added.
  EXPECT_EQ(Next[1].NumberOfPages, 200u);
  // The previous record is written along with the new one. Its presence is what tells a later boot
  // from the first, as the next test shows.
  EXPECT_TRUE(Firmware.GetVariable(u"PreviousMemoryTypeInformation", MemoryTypeGuid).has_value());
}

TEST_F(PlatformStepsTest, FirstBootGrowthOfRuntimeDataResetsOnceAndNotOnTheNextBoot) {
  // With the same kind of growth but without this PCD set to true, no reset is asked for, as in
  // the test above.
  Firmware.Services().Pcds().DefineBool(PCD_MEMORY_TYPE_FIRST_BOOT_RESET, true);
  BootWithMemoryTypes({{EfiRuntimeServicesData, 0}}, {{EfiRuntimeServicesData, 40}});
  BOOLEAN ResetNeeded = FALSE;
  UpdateMemoryTypeInformation(&ResetNeeded);
  EXPECT_TRUE(ResetNeeded);
  // Next boot: the previous record exists now, so no reset follows.
  BootWithMemoryTypes({{EfiRuntimeServicesData, 50}}, {{EfiRuntimeServicesData, 60}});
  // ResetNeeded is still TRUE from the first boot, so the call has to clear it. Usage grew again,
  // 60 pages against 50 recorded, so a lack of growth is not what prevents the reset.
  UpdateMemoryTypeInformation(&ResetNeeded);
  EXPECT_FALSE(ResetNeeded);
}

TEST_F(PlatformStepsTest, PreBootResetCheckResetsColdOnTheLegacyBootSignal) {
  Firmware.Services().Pcds().DefineBool(PCD_MEMORY_TYPE_FIRST_BOOT_RESET, true);
  BootWithMemoryTypes({{EfiRuntimeServicesData, 0}}, {{EfiRuntimeServicesData, 40}});
  // Arming must not reset by itself: this call stands outside the try block, so a BootEnded thrown
  // here would fail the test. The reset is due only once the event group is signalled.
  ArmPreBootResetCheck();
  constexpr EFI_GUID LegacyBoot = EFI_EVENT_LEGACY_BOOT_GUID;
  try {
    Firmware.Services().SignalGroup(LegacyBoot);
    // Reached only if SignalGroup returns. A reset does not return to its caller, which the host
    // environment models by throwing BootEnded.
    FAIL() << "no reset";
  } catch (const BootEnded &End) {
    EXPECT_EQ(End.Reason, BootEndReason::ColdReset);
  }
}

TEST_F(PlatformStepsTest, RecoveryBootArmsNothing) {
  Firmware.Services().Pcds().DefineBool(PCD_MEMORY_TYPE_FIRST_BOOT_RESET, true);
  // The PCD and the page counts are those of the test before, so the boot mode alone accounts for
  // the different result.
  BootWithMemoryTypes({{EfiRuntimeServicesData, 0}}, {{EfiRuntimeServicesData, 40}},
                      BOOT_IN_RECOVERY_MODE);
  ArmPreBootResetCheck();
  constexpr EFI_GUID LegacyBoot = EFI_EVENT_LEGACY_BOOT_GUID;
  Firmware.Services().SignalGroup(LegacyBoot); // would reset if armed
  // The missing variable shows that the signal did not even run the update, which would have
  // recorded the 40 used pages.
  EXPECT_FALSE(Firmware.GetVariable(u"MemoryTypeInformation", MemoryTypeGuid).has_value());
}

// The names are walked in order: first the one without a number, then 1, then 2. As 2 does not
// exist the walk ends there, and number 3 stays although it is set.
TEST_F(PlatformStepsTest, CapsuleUpdateDataIsDeletedUpToTheFirstGap) {
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  for (const char16_t *Name :
       {u"CapsuleUpdateData", u"CapsuleUpdateData1", u"CapsuleUpdateData3"}) {
    Firmware.SetVariable(Name, CapsuleVendor, {1, 2, 3, 4});
  }
  ClearCapsuleUpdateData();
  EXPECT_FALSE(Firmware.GetVariable(u"CapsuleUpdateData", CapsuleVendor).has_value());
  EXPECT_FALSE(Firmware.GetVariable(u"CapsuleUpdateData1", CapsuleVendor).has_value());
  EXPECT_TRUE(Firmware.GetVariable(u"CapsuleUpdateData3", CapsuleVendor).has_value());
}

TEST_F(PlatformStepsTest, FirmwareLoadFileChecksItsArguments) {
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  UINTN Size = 0;
  EXPECT_EQ(FirmwareLoadFile(nullptr, nullptr, TRUE, nullptr, nullptr), EFI_INVALID_PARAMETER);
  Size = 16;
  // A size of 16 claims a buffer that the null pointer does not supply. A null buffer is
  // acceptable only with size 0, which asks for the size needed.
  EXPECT_EQ(FirmwareLoadFile(nullptr, nullptr, TRUE, &Size, nullptr), EFI_INVALID_PARAMETER);
  // A media file-path node, type 4 and subtype 4, holding "a" and its terminator in UTF-16. The
  // call with a null path below has the same other arguments and gets past the argument check, so
  // this path alone causes the refusal.
  Bytes FileNode = Path({Node(4, 4, {'a', 0, 0, 0})});
  Size = 0;
  EXPECT_EQ(FirmwareLoadFile(nullptr, AsPath(FileNode), TRUE, &Size, nullptr),
            EFI_INVALID_PARAMETER);
  // Before end of DXE no firmware volume is known.
  EXPECT_EQ(FirmwareLoadFile(nullptr, nullptr, TRUE, &Size, nullptr), EFI_NOT_FOUND);
}

// Two deferred images: the first is refused with a security violation and
// must be unloaded, the second loads and starts.
struct DeferredImages : EFI_DEFERRED_IMAGE_LOAD_PROTOCOL {
  // The position in this vector is the image index of the protocol. Info hands out pointers into
  // the elements, so the vector must not change while the images are being started.
  std::vector<Bytes> Paths;
  static EFI_STATUS EFIAPI Info(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL *This, UINTN Index,
                                EFI_DEVICE_PATH_PROTOCOL **Path, VOID **Image, UINTN *Size,
                                BOOLEAN *BootOption) {
    // The downcast is valid because the test installs the base part of a DeferredImages object as
    // the interface.
    auto *Self = static_cast<DeferredImages *>(This);
    // The caller gets no count; it asks for index 0, 1 and so on, and this status tells it that no
    // image is left.
    if (Index >= Self->Paths.size()) {
      return EFI_NOT_FOUND;
    }
    *Path = AsPath(Self->Paths[Index]);
    *Image = nullptr;
    *Size = 0;
    *BootOption = FALSE;
    return EFI_SUCCESS;
  }
};

// Stands in for the image services and records the calls in order, so that a test can compare the
// whole sequence, including the unload that has to follow a refused load.
struct ScriptedImages : ImageServices {
  // Raised before use, so the images get the distinct, non-null handles 0x1001 and 0x1002.
  int Handles = 0;
  std::vector<std::string> Log;
  EFI_STATUS LoadImage(BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *Path, VOID *, UINTN,
                       EFI_HANDLE *Image) override {
    *Image = reinterpret_cast<EFI_HANDLE>(static_cast<std::uintptr_t>(0x1000 + ++Handles));
    // The first image is the one at Pci(1,0): its PCI node starts at byte 12.
    bool Refused = reinterpret_cast<UINT8 *>(Path)[12 + 5] == 1;
    // Offset 5 within the PCI node is the device number, behind the four header bytes and the
    // function byte. It is 1 for the first image and 2 for the second.
    Log.push_back(Refused ? "load refused" : "load");
    // With a security violation the handle has still been filled in above: in UEFI such an image
    // stays loaded but may not be started, so the caller has to unload it.
    return Refused ? EFI_SECURITY_VIOLATION : EFI_SUCCESS;
  }
  EFI_STATUS StartImage(EFI_HANDLE, UINTN *, CHAR16 **) override {
    Log.push_back("start");
    return EFI_SUCCESS;
  }
  EFI_STATUS UnloadImage(EFI_HANDLE) override {
    Log.push_back("unload");
    return EFI_SUCCESS;
  }
};

TEST_F(PlatformStepsTest, DeferredImageRefusedForSecurityIsUnloadedAndTheNextStarts) {
  ScriptedImages Images;
  Firmware.Services().SetImageServices(&Images);
  DeferredImages Deferred;
  Deferred.GetImageInfo = &DeferredImages::Info;
  Deferred.Paths = {Path({PciRootNode(0), PciNode(1, 0)}), Path({PciRootNode(0), PciNode(2, 0)})};
  // The cast makes the installed address that of the protocol part, which is what Info receives as
  // This and casts back.
  Firmware.Services().InstallProtocol(DeferredGuid,
                                      static_cast<EFI_DEFERRED_IMAGE_LOAD_PROTOCOL *>(&Deferred));
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  StartDeferredImages();
  EXPECT_EQ(Images.Log, (std::vector<std::string>{"load refused", "unload", "load", "start"}));
  // Images is a local object, so the services must let go of it before it is destroyed at the end
  // of the test.
  Firmware.Services().SetImageServices(nullptr);
}

TEST_F(PlatformStepsTest, MemoryTypeHobsWithBadLengthsAreBoundedByTheHob) {
  // A GUID HOB whose length ends in the middle of its second entry and whose
  // array has no end entry: only the whole entry inside the HOB is used.
  HobList Plain = HobListBuilder().Build();
  // Only the handoff table is taken from the built list; the HOBs behind it are laid out by hand,
  // because the builder would write well-formed ones.
  const auto *Start = static_cast<const std::uint8_t *>(Plain.Data());
  std::vector<std::uint8_t> List(Start, Start + sizeof(EFI_HOB_HANDOFF_INFO_TABLE));
  // An entry has 8 bytes, so 12 hold one entry and half of the next. The total is 24 + 12 = 36,
  // which fits the low length byte in Header and leaves the high byte 0.
  const UINT16 HobLength = sizeof(EFI_HOB_GUID_TYPE) + 12;
  const std::uint8_t Header[8] = {EFI_HOB_TYPE_GUID_EXTENSION, 0, HobLength, 0, 0, 0, 0, 0};
  List.insert(List.end(), Header, Header + 8);
  const auto *Name = reinterpret_cast<const std::uint8_t *>(&MemoryTypeGuid);
  List.insert(List.end(), Name, Name + sizeof(EFI_GUID));
  const EFI_MEMORY_TYPE_INFORMATION Entries2[] = {{EfiACPIReclaimMemory, 0}, {EfiACPIMemoryNVS, 0}};
  const auto *Data = reinterpret_cast<const std::uint8_t *>(Entries2);
  List.insert(List.end(), Data, Data + 12);
  // The end-of-list HOB, type 0xFFFF and length 8. It follows directly at the odd length, where a
  // walk that adds HobLength arrives.
  const std::uint8_t End[8] = {0xFF, 0xFF, 8, 0, 0, 0, 0, 0};
  List.insert(List.end(), End, End + 8);
  Firmware.Services().SetHobList(List);
  // Both types have usage, so a reader that took the cut second entry for a whole one would have
  // something to grow. This table does end properly; only the HOB's array does not.
  Usage = {{EfiACPIReclaimMemory, 8}, {EfiACPIMemoryNVS, 8}, {MemoryTypeInformationEnd, 0}};
  Firmware.Services().InstallConfigurationTable(&MemoryTypeGuid, Usage.data());
  ResetMemoryTypeInformationState();
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  BOOLEAN ResetNeeded = FALSE;
  UpdateMemoryTypeInformation(&ResetNeeded);
  auto Written = Firmware.GetVariable(u"MemoryTypeInformation", MemoryTypeGuid);
  ASSERT_TRUE(Written.has_value());
  // The variable keeps the 12 data bytes of the HOB and does not run on into the end HOB. Entries
  // then reads the one whole entry.
  EXPECT_EQ(Written->size(), 12u);
  EXPECT_EQ(Entries(*Written)[0].NumberOfPages, 10u); // 8 pages used, a quarter more
}

// A firmware volume holding one PE32 section, answering ReadSection as the
// PI firmware volume protocol does.
struct OneSectionVolume : EFI_FIRMWARE_VOLUME2_PROTOCOL {
  // 300 equal bytes; the tests need only the length and content, not a real image.
  std::vector<UINT8> Section = std::vector<UINT8>(300, 0x4D);
  static EFI_STATUS EFIAPI Read(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *,
                                EFI_SECTION_TYPE Type, UINTN, VOID **Buffer, UINTN *Size,
                                UINT32 *Authentication) {
    auto *Self = static_cast<const OneSectionVolume *>(This);
    if (Type != EFI_SECTION_PE32) {
      return EFI_NOT_FOUND;
    }
    *Authentication = 0;
    UINTN Needed = Self->Section.size();
    // Size comes in as the buffer's capacity and goes out as the full section size. A capacity of
    // 0 copies nothing and reports 300; a capacity of 300 copies all of it.
    UINTN Copied = *Size < Needed ? *Size : Needed;
    std::memcpy(*Buffer, Self->Section.data(), Copied);
    *Size = Needed;
    // A short read is a warning, which the EFI_ERROR test does not see as a failure. The code
    // under test must still turn it into EFI_BUFFER_TOO_SMALL for its own caller.
    return Copied < Needed ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
  }
};

TEST_F(PlatformStepsTest, FirmwareLoadFileReportsTheShellsSizeThenReadsIt) {
  OneSectionVolume Volume;
  Volume.ReadSection = &OneSectionVolume::Read;
  constexpr EFI_GUID Fv2Guid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;
  Firmware.Services().InstallProtocol(Fv2Guid,
                                      static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(&Volume));
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  EndOfDxe(); // takes the firmware-volume handle list
  UINTN Size = 0;
  EXPECT_EQ(FirmwareLoadFile(nullptr, nullptr, TRUE, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, Volume.Section.size());
  // The size from the first call sizes the buffer and goes back in unchanged as the capacity for
  // the second.
  std::vector<UINT8> Buffer(Size);
  EXPECT_EQ(FirmwareLoadFile(nullptr, nullptr, TRUE, &Size, Buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(Buffer, Volume.Section);
}

// Capsules the OS handed over, as the earlier phase left them in memory.
struct CapsuleCase {
  const char *What;
  EFI_GUID Guid;
  UINT32 Flags;
  UINT32 ImageSize; // 0: the capsule's size
  // Whether a configuration table under Guid must point at the capsule afterwards.
  bool Published;
};

TEST_F(PlatformStepsTest, OnlyCapsulesAskingForATableArePublishedAndNeverOverATable) {
  constexpr EFI_GUID HobListGuid = EFI_HOB_LIST_GUID;
  constexpr UINT32 Populate = CAPSULE_FLAGS_POPULATE_SYSTEM_TABLE;
  // The first case is the accepted one, and each later case departs from it in one respect besides
  // its GUID. The GUIDs differ so that every capsule can be looked up by itself.
  const CapsuleCase Cases[] = {
      {"asks for a table", EFI_GUID_VALUE(0xCA9501E5, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1), Populate, 0,
       true},
      {"does not ask", EFI_GUID_VALUE(0xCA9501E5, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2),
       CAPSULE_FLAGS_PERSIST_ACROSS_RESET, 0, false},
      {"an image larger than the capsule", EFI_GUID_VALUE(0xCA9501E5, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3),
       Populate, 0x10000, false},
      {"an image smaller than its header", EFI_GUID_VALUE(0xCA9501E5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4),
       Populate, 8, false},
      {"the HOB list's GUID", HobListGuid, Populate, 0, false},
  };
  // Large enough for a capsule header, so that the 8-byte and 0x10000-byte image sizes are wrong
  // on the low and the high side.
  constexpr std::size_t CapsuleSize = 64;
  std::vector<std::vector<UINT64>> Capsules;
  HobListBuilder Builder;
  for (const CapsuleCase &C : Cases) {
    // UINT64 elements give the header its alignment. When the outer vector grows it moves the
    // inner ones, which keep their storage, so the addresses already given to the builder stay
    // valid.
    std::vector<UINT64> &Memory = Capsules.emplace_back(CapsuleSize / sizeof(UINT64), 0);
    auto *Header = reinterpret_cast<EFI_CAPSULE_HEADER *>(Memory.data());
    *Header = {C.Guid, sizeof(EFI_CAPSULE_HEADER), C.Flags,
               C.ImageSize == 0 ? UINT32{CapsuleSize} : C.ImageSize};
    Builder.AddUefiCapsule(reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Memory.data()), CapsuleSize);
  }
  Hobs.emplace(Builder.Build());
  Firmware.Services().SetHobList(
      std::span(static_cast<const std::uint8_t *>(Hobs->Data()), Hobs->Size()));
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  // Finds the first table with the GUID, or null if there is none. It reads the system table anew
  // on each call, so it can be used before and after the capsules are handled.
  auto TableOf = [this](const EFI_GUID &Guid) -> VOID * {
    EFI_SYSTEM_TABLE *ST = Firmware.SystemTable();
    for (UINTN Index = 0; Index < ST->NumberOfTableEntries; Index++) {
      if (std::memcmp(&ST->ConfigurationTable[Index].VendorGuid, &Guid, sizeof(Guid)) == 0) {
        return ST->ConfigurationTable[Index].VendorTable;
      }
    }
    return nullptr;
  };
  // Taken before the capsules are handled, as the reference for the last case: the capsule with
  // this GUID must not displace the table.
  VOID *HobListTable = TableOf(HobListGuid);
  ASSERT_NE(HobListTable, nullptr);
  ClearCapsuleUpdateData();
  for (std::size_t Index = 0; Index < std::size(Cases); Index++) {
    if (Cases[Index].Guid == HobListGuid) {
      EXPECT_EQ(TableOf(HobListGuid), HobListTable) << Cases[Index].What;
    } else {
      // Capsules and Cases run in parallel by index. A published table must be the capsule's own
      // memory, starting at its header, and not a copy.
      EXPECT_EQ(TableOf(Cases[Index].Guid),
                Cases[Index].Published ? Capsules[Index].data() : nullptr)
          << Cases[Index].What;
    }
  }
}

VOID EFIAPI EnterBootFlowService() {
  BootFlowServiceEntries++;
}

EFI_STATUS EFIAPI RunPreBootHookService() {
  BootFlowServiceEntries += 10;
  return EFI_SUCCESS;
}

// Both services take no arguments; calling them with any is caught by the
// sanitizer build.
TEST_F(PlatformStepsTest, TheBootFlowServiceAndThePreBootHookAreCalledWithoutArguments) {
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  constexpr EFI_GUID ServiceGuid = BOOT_FLOW_SERVICE_PROTOCOL_GUID;
  constexpr EFI_GUID HookGuid = PRE_BOOT_HOOK_PROTOCOL_GUID;
  // Static, because the installed interfaces are known by address and so stay valid after the test
  // body returns.
  static BOOT_FLOW_SERVICE_PROTOCOL Service = {EnterBootFlowService};
  static PLATFORM_PLAIN_HOOK_PROTOCOL Hook = {RunPreBootHookService};
  Firmware.Services().InstallProtocol(ServiceGuid, &Service);
  Firmware.Services().InstallProtocol(HookGuid, &Hook);
  BootFlowServiceEntries = 0;
  RunPreBootHook();
  PublishBootCapabilities();
  // One entry of each service gives 1 + 10 = 11. A service left out or a hook run twice changes
  // the sum.
  EXPECT_EQ(BootFlowServiceEntries, 11);
}

TEST_F(PlatformStepsTest, BootCapabilitiesAndThePolicyProtocolArePublished) {
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  PublishBootCapabilities();
  UINT32 Attributes = 0;
  // The bytes are a little-endian UINT32, here 0x00000313.
  EXPECT_EQ(Firmware.GetVariable(u"BootOptionSupport", GlobalVariableGuid, &Attributes),
            (std::vector<UINT8>{0x13, 0x03, 0, 0}));
  // Boot-service access (2) plus runtime access (4). The non-volatile bit (1) is clear, so the
  // variable is made anew at each boot.
  EXPECT_EQ(Attributes, 6u);
  EXPECT_EQ(Firmware.GetVariable(u"OsIndicationsSupported", GlobalVariableGuid),
            (std::vector<UINT8>{0x1F, 0, 0, 0, 0, 0, 0, 0}));
  constexpr EFI_GUID PolicyGuid = EFI_BOOT_MANAGER_POLICY_PROTOCOL_GUID;
  // Exactly one handle, so a second publication on a new handle would show too.
  EXPECT_EQ(Firmware.Services().FindHandles(PolicyGuid).size(), 1u);
}

} // namespace
} // namespace hostdxe::testing

// SPDX-License-Identifier: MIT
//
// Capsules from outside: an FMP capsule read back as it was built, every
// size and offset of a malformed one refused with what is wrong, and
// UpdateCapsule keeping what the platform processes for the next boot.
#include "host/core/Capsule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <unistd.h>

#include "host/core/BootEnd.h"
#include "host/core/CapsuleMailbox.h"
#include "host/core/RuntimeServices.h"
#include "host/core/Trace.h"
#include "host/core/VirtualClock.h"
#include "host/core/variables/VariableStore.h"
#include "tests/support/TemporaryDirectory.h"

namespace hostdxe {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The same GUID serves two roles: the image type inside an FMP payload, and the capsule GUID
// itself in the firmware class tests, where the listed class is compared with it.
constexpr EFI_GUID ImageType =
    EFI_GUID_VALUE(0x4E9C26C4, 0x19CD, 0x4EB5, 0x8D, 0xCD, 0x12, 0x3C, 0xBC, 0x9C, 0x40, 0xB3);
// Neither the FMP capsule GUID nor the listed firmware class, so a verdict on it rests on its
// flags alone.
constexpr EFI_GUID OtherCapsule =
    EFI_GUID_VALUE(0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55);

// The fill byte depends on the index: payload 1 is all 0xA1, payload 2 all 0xA2, so images that
// change places are noticed. VendorCode is a length in bytes, not the code itself.
CapsulePayload Payload(std::uint8_t Index, std::size_t Size, std::size_t VendorCode = 0) {
  CapsulePayload Result;
  Result.ImageTypeId = ImageType;
  Result.ImageIndex = Index;
  Result.Image.assign(Size, static_cast<std::uint8_t>(0xA0 + Index));
  Result.VendorCode.assign(VendorCode, 0x5C);
  return Result;
}

// Overwrites sizeof(Value) bytes in place and checks no bounds, so Offset plus that size must lie
// within Capsule. Callers spell out the template argument because it sets the field's width: a
// plain 8 would deduce int, and a 16-bit count would then spill into its neighbour. memcpy is used
// because Offset need not be aligned for Value.
template <typename Value> void Put(Bytes &Capsule, std::size_t Offset, Value Field) {
  std::memcpy(Capsule.data() + Offset, &Field, sizeof(Field));
}

// Where the built capsule's parts are: a 32-byte capsule header, the FMP
// header, one offset per payload, then each payload's 48-byte header.
constexpr std::size_t Fmp = 32;
// 32 + 8 + 8 = 48, which holds only with one payload and no embedded driver. With two payloads the
// offset list takes 16 bytes and the first item moves to 56. Within an item the image size is at
// +24 and the vendor code size at +28.
constexpr std::size_t FirstItem = Fmp + 8 + 8;

TEST(CapsuleTest, AnFmpCapsuleReadsBackAsItWasBuilt) {
  const Bytes Built = BuildFmpCapsule({Payload(1, 1000, 3), Payload(2, 17)});
  const Capsule Read = ParseCapsule(Built);
  EXPECT_TRUE(Read.IsFmp());
  EXPECT_EQ(Read.Flags, FmpCapsuleFlags);
  EXPECT_EQ(Read.Size, Built.size());
  ASSERT_EQ(Read.Payloads.size(), 2u);
  // The expected image is built without vendor code, so equality also shows that the 3 vendor
  // bytes were not counted into the image.
  EXPECT_EQ(Read.Payloads[0].Image, Payload(1, 1000).Image);
  EXPECT_EQ(Read.Payloads[0].VendorCode, Bytes(3, 0x5C));
  EXPECT_EQ(Read.Payloads[1].ImageIndex, 2);
  EXPECT_EQ(Read.Payloads[1].Image, Payload(2, 17).Image);
  EXPECT_EQ(std::memcmp(&Read.Payloads[1].ImageTypeId, &ImageType, sizeof(EFI_GUID)), 0);
}

// Here the capsule's own GUID names the image type and everything after the header is the image.
// Such a capsule has no field for an image index, so the payload read from it must match whichever
// index the device uses.
TEST(CapsuleTest, ACapsuleNamingAFirmwareClassCarriesItsBodyAsTheImageOfThatType) {
  const Bytes Image(300, 0x7E);
  const Capsule Read = ParseCapsule(BuildFirmwareClassCapsule(ImageType, Image));
  EXPECT_FALSE(Read.IsFmp());
  ASSERT_EQ(Read.Payloads.size(), 1u);
  EXPECT_EQ(std::memcmp(&Read.Payloads[0].ImageTypeId, &ImageType, sizeof(EFI_GUID)), 0);
  EXPECT_TRUE(Read.Payloads[0].AnyImageIndex);
  EXPECT_EQ(Read.Payloads[0].Image, Image);
  try {
    // An empty body would otherwise give a payload with a zero-length image, so the parser has to
    // throw.
    ParseCapsule(BuildFirmwareClassCapsule(ImageType, {}));
    ADD_FAILURE() << "a capsule with nothing after its header was accepted";
  } catch (const CapsuleError &Error) {
    EXPECT_NE(std::string(Error.what()).find("carries no image"), std::string::npos)
        << Error.what();
  }
}

// Each case damages a sound capsule in one way and gives a fragment of the message expected, so a
// capsule refused for a different reason fails the test too.
TEST(CapsuleTest, AMalformedCapsuleIsRefusedWithWhatIsWrong) {
  struct Case {
    const char *Name;
    std::function<void(Bytes &)> Break;
    const char *Says;
  };
  // Offsets used below: 16 is the capsule header's size field, Fmp the FMP version, Fmp + 4 the
  // driver count, Fmp + 6 the payload count and Fmp + 8 the first payload offset. Some values
  // catch narrow arithmetic: 0xFFFFFFF0 plus a 48-byte header wraps to 32 in 32 bits, and 1 << 40
  // cut to 32 bits is 0. Both would then look as if they fitted.
  const Case Cases[] = {
      {"shorter than a header", [](Bytes &C) { C.resize(20); }, "shorter than a capsule header"},
      {"a size that is not the capsule's", [](Bytes &C) { C.push_back(0); },
       "its header gives a capsule of"},
      {"a header size past the capsule",
       [](Bytes &C) { Put<std::uint32_t>(C, 16, static_cast<std::uint32_t>(C.size() + 1)); },
       "header size"},
      {"a header size below the header's", [](Bytes &C) { Put<std::uint32_t>(C, 16, 8); },
       "header size 8"},
      {"an FMP header of another version", [](Bytes &C) { Put<std::uint32_t>(C, Fmp, 2); },
       "FMP header version 2"},
      {"embedded drivers", [](Bytes &C) { Put<std::uint16_t>(C, Fmp + 4, 1); },
       "1 embedded driver, which this platform does not run"},
      {"no payload", [](Bytes &C) { Put<std::uint16_t>(C, Fmp + 6, 0); }, "lists no payload"},
      {"more payload offsets than fit", [](Bytes &C) { Put<std::uint16_t>(C, Fmp + 6, 0xFFFF); },
       "runs past the capsule's end"},
      {"an offset into the FMP header", [](Bytes &C) { Put<std::uint64_t>(C, Fmp + 8, 4); },
       "points into the FMP header"},
      {"an offset past the end",
       [](Bytes &C) { Put<std::uint64_t>(C, Fmp + 8, std::uint64_t{1} << 40); },
       "payload 1: its offset"},
      {"an image header of an unknown version",
       [](Bytes &C) { Put<std::uint32_t>(C, FirstItem, 9); }, "image header version 9"},
      {"an image larger than the capsule",
       [](Bytes &C) { Put<std::uint32_t>(C, FirstItem + 24, 0xFFFFFFF0); },
       "payload 1: its image (4294967280 bytes)"},
      {"vendor code past the end", [](Bytes &C) { Put<std::uint32_t>(C, FirstItem + 28, 0x1000); },
       "vendor code (4096 bytes) run past"},
      {"an empty image", [](Bytes &C) { Put<std::uint32_t>(C, FirstItem + 24, 0); },
       "its image is empty"},
      // Each offset naming the same payload would make reading the capsule
      // cost many times its size.
      {"two offsets naming one payload",
       [](Bytes &C) {
         // One payload cannot overlap another, so this case replaces the capsule with one of two
         // payloads. Their offsets are at Fmp + 8 and Fmp + 16, and the first is copied over the
         // second.
         C = BuildFmpCapsule({Payload(1, 200), Payload(2, 1)});
         std::uint64_t First = 0;
         std::memcpy(&First, C.data() + Fmp + 8, sizeof(First));
         Put<std::uint64_t>(C, Fmp + 16, First);
       },
       "payload 2: it overlaps an earlier payload"},
  };
  for (const Case &Each : Cases) {
    // Built anew for every case, so that damage does not add up. The variable hides the type
    // Capsule inside this loop.
    Bytes Capsule = BuildFmpCapsule({Payload(1, 64)});
    Each.Break(Capsule);
    try {
      ParseCapsule(Capsule);
      // ADD_FAILURE records the failure and goes on, so one accepted capsule does not keep the
      // later cases from running.
      ADD_FAILURE() << Each.Name << ": accepted";
    } catch (const CapsuleError &Error) {
      EXPECT_NE(std::string(Error.what()).find(Each.Says), std::string::npos)
          << Each.Name << ": " << Error.what();
    }
  }
}

// A flag that depends on PERSIST_ACROSS_RESET gives EFI_INVALID_PARAMETER when that flag is
// missing. A consistent set of flags that the platform has no way to process gives
// EFI_UNSUPPORTED. With the flag set, three kinds pass: FMP capsules, listed firmware classes, and
// other capsules that ask for a system table entry.
TEST(CapsuleTest, OnlyCapsulesKeptAcrossTheResetAreProcessed) {
  struct Case {
    const char *Name;
    EFI_GUID Guid;
    std::uint32_t Flags;
    EFI_STATUS Status;
  };
  constexpr EFI_GUID FmpGuid = EFI_FIRMWARE_MANAGEMENT_CAPSULE_ID_GUID;
  const Case Cases[] = {
      {"an FMP capsule kept across the reset", FmpGuid, CAPSULE_FLAGS_PERSIST_ACROSS_RESET,
       EFI_SUCCESS},
      {"an FMP capsule to process at once", FmpGuid, 0, EFI_UNSUPPORTED},
      {"a reset asked for without keeping it", FmpGuid, CAPSULE_FLAGS_INITIATE_RESET,
       EFI_INVALID_PARAMETER},
      {"a table asked for without keeping it", OtherCapsule, CAPSULE_FLAGS_POPULATE_SYSTEM_TABLE,
       EFI_INVALID_PARAMETER},
      {"another capsule asking for a table", OtherCapsule,
       CAPSULE_FLAGS_PERSIST_ACROSS_RESET | CAPSULE_FLAGS_POPULATE_SYSTEM_TABLE, EFI_SUCCESS},
      {"another capsule asking for nothing", OtherCapsule, CAPSULE_FLAGS_PERSIST_ACROSS_RESET,
       EFI_UNSUPPORTED},
      {"a capsule of a listed firmware class", ImageType, CAPSULE_FLAGS_PERSIST_ACROSS_RESET,
       EFI_SUCCESS},
      {"a firmware class capsule to process at once", ImageType, 0, EFI_UNSUPPORTED},
  };
  // The system resource table lists the one image type.
  const FirmwareClassTest Listed = [](const EFI_GUID &Class) {
    return std::memcmp(&Class, &ImageType, sizeof(EFI_GUID)) == 0;
  };
  for (const Case &Each : Cases) {
    // Only the GUID and flags are filled in. The payload list stays empty, so these verdicts
    // cannot depend on what a capsule carries.
    Capsule Value;
    Value.Guid = Each.Guid;
    Value.Flags = Each.Flags;
    const CapsuleVerdict Verdict = JudgeCapsule(Value, Listed);
    EXPECT_EQ(Verdict.Status, Each.Status) << Each.Name << ": " << Verdict.Reason;
    // A reason must be given exactly when the capsule is refused: a refusal without one fails, and
    // so does an acceptance with one.
    EXPECT_EQ(Verdict.Reason.empty(), Each.Status == EFI_SUCCESS) << Each.Name;
  }
}

// Calls go through the runtime services table to a mailbox held in memory. Member order matters:
// Memory comes before Mailbox, and Store, Clock and Recorder before Runtime, which is built from
// them. Store is not given Memory, so whatever is in Memory->Files came from the mailbox.
class UpdateCapsuleTest : public ::testing::Test {
protected:
  std::shared_ptr<NvramMemory> Memory = std::make_shared<NvramMemory>();
  CapsuleMailbox Mailbox{Memory};
  VirtualClock Clock;
  Trace Recorder;
  VariableStore Store;
  RuntimeServices Runtime{Store, Clock, &Recorder};
  EFI_RUNTIME_SERVICES *Rt = Runtime.Table();
  // The second descriptor stays zero: a block of length 0 with a null pointer ends a
  // scatter-gather list.
  EFI_CAPSULE_BLOCK_DESCRIPTOR List[2] = {};

  // Needed before any call: with no mailbox set, UpdateCapsule answers EFI_UNSUPPORTED, as
  // RuntimeServicesTest checks.
  void SetUp() override { Runtime.SetCapsuleMailbox(&Mailbox); }

  // Passes the same bytes twice, as the header pointer and as a list of one block covering the
  // whole buffer. Addresses in this process stand for physical ones. The block length is the real
  // buffer size, so a header with a false size disagrees with it.
  EFI_STATUS Update(Bytes &Capsule) {
    auto *Header = reinterpret_cast<EFI_CAPSULE_HEADER *>(Capsule.data());
    List[0] = {Capsule.size(), {reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Capsule.data())}};
    return Rt->UpdateCapsule(&Header, 1, reinterpret_cast<EFI_PHYSICAL_ADDRESS>(List));
  }
};

TEST_F(UpdateCapsuleTest, AnAcceptedCapsuleWaitsForTheNextBootAsItWasGiven) {
  // The flags are given because the default ones also ask for a reset, and the call would then not
  // return.
  Bytes Capsule = BuildFmpCapsule({Payload(1, 300)}, CAPSULE_FLAGS_PERSIST_ACROSS_RESET);
  ASSERT_EQ(Update(Capsule), EFI_SUCCESS);
  EXPECT_EQ(Mailbox.Pending(), std::vector<Bytes>{Capsule});
  Mailbox.Clear();
  EXPECT_TRUE(Mailbox.Pending().empty());
  // Clear must remove the stored files, not merely stop listing them; a file left behind would be
  // found again by the next mailbox on this memory.
  EXPECT_TRUE(Memory->Files.empty());
}

// The reset leaves UpdateCapsule as a BootEnded exception, so nothing after it in the call runs.
// The capsule must therefore be in the mailbox before the reset starts, which the last check
// shows.
TEST_F(UpdateCapsuleTest, ACapsuleAskingForAResetResetsWarmOnceKept) {
  Bytes Capsule = BuildFmpCapsule({Payload(1, 300)});
  try {
    Update(Capsule);
    FAIL() << "UpdateCapsule returned";
  } catch (const BootEnded &End) {
    EXPECT_EQ(End.Reason, BootEndReason::WarmReset);
  }
  EXPECT_EQ(Mailbox.Pending().size(), 1u);
}

TEST_F(UpdateCapsuleTest, ARefusedCallKeepsNothing) {
  Bytes Good = BuildFmpCapsule({Payload(1, 300)}, CAPSULE_FLAGS_PERSIST_ACROSS_RESET);
  Bytes Malformed = Good;
  // The image size now claims 65535 bytes where 300 follow.
  Put<std::uint32_t>(Malformed, FirstItem + 24, 0xFFFF);
  Bytes Immediate = BuildFmpCapsule({Payload(1, 300)}, 0);
  EXPECT_EQ(Update(Malformed), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Update(Immediate), EFI_UNSUPPORTED);
  auto *Headers = reinterpret_cast<EFI_CAPSULE_HEADER *>(Good.data());
  EXPECT_EQ(Rt->UpdateCapsule(&Headers, 1, 0), EFI_INVALID_PARAMETER)
      << "a capsule kept across the reset needs its block descriptors";
  // The list address 1 points at nothing, so a count of zero has to be refused before the list is
  // followed.
  EXPECT_EQ(Rt->UpdateCapsule(&Headers, 0, 1), EFI_INVALID_PARAMETER);
  Bytes Huge = Good;
  // Offset 24 holds the capsule's total size. The buffer stays small, so EFI_OUT_OF_RESOURCES
  // shows that the limit is applied to the claimed size before that size is compared with the
  // bytes present.
  Put<std::uint32_t>(Huge, 24, static_cast<std::uint32_t>(MaximumCapsuleSize + 1));
  EXPECT_EQ(Update(Huge), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(Mailbox.Pending().empty());
  // The refusals above must not have used up any place: the mailbox still takes its full number,
  // and only the next capsule is turned away.
  for (std::size_t Count = 0; Count < MaximumPendingCapsules; Count++) {
    ASSERT_EQ(Update(Good), EFI_SUCCESS);
  }
  EXPECT_EQ(Update(Good), EFI_OUT_OF_RESOURCES) << "the mailbox is full";
  EXPECT_EQ(Mailbox.Pending().size(), MaximumPendingCapsules);
}

TEST_F(UpdateCapsuleTest, QueryCapsuleCapabilitiesAnswersForWhatUpdateCapsuleTakes) {
  Bytes Capsule = BuildFmpCapsule({Payload(1, 300)});
  auto *Header = reinterpret_cast<EFI_CAPSULE_HEADER *>(Capsule.data());
  UINT64 Maximum = 0;
  // Starts as a cold reset so that the warm one expected below can only come from the call.
  EFI_RESET_TYPE Reset = EfiResetCold;
  ASSERT_EQ(Rt->QueryCapsuleCapabilities(&Header, 1, &Maximum, &Reset), EFI_SUCCESS);
  EXPECT_EQ(Maximum, MaximumCapsuleSize);
  EXPECT_EQ(Reset, EfiResetWarm);
  EXPECT_TRUE(Mailbox.Pending().empty()) << "a query keeps nothing";
  Bytes Immediate = BuildFmpCapsule({Payload(1, 300)}, 0);
  Header = reinterpret_cast<EFI_CAPSULE_HEADER *>(Immediate.data());
  EXPECT_EQ(Rt->QueryCapsuleCapabilities(&Header, 1, &Maximum, &Reset), EFI_UNSUPPORTED);
}

TEST(CapsuleMailboxTest, CapsulesInAStoreDirectoryComeBackInOrderAndAreNoVariables) {
  // The process id keeps test binaries running at the same time out of each other's directory.
  // What an earlier process with the same id left is removed first.
  const std::filesystem::path Directory =
      std::filesystem::temp_directory_path() / ("hostdxe-mailbox-" + std::to_string(::getpid()));
  std::filesystem::remove_all(Directory);
  std::filesystem::create_directories(Directory);
  {
    CapsuleMailbox Mailbox(Directory);
    for (std::uint8_t Value = 1; Value <= MaximumPendingCapsules; Value++) {
      // Capsule n is n bytes of value n, so a wrong order or a mixed-up file shows in both length
      // and content. Deliver takes bytes that are no capsule at all, so the mailbox does not parse
      // them.
      ASSERT_TRUE(Mailbox.Deliver(Bytes(Value, Value)));
    }
    EXPECT_FALSE(Mailbox.Deliver(Bytes(1, 0))) << "the mailbox is full";
    const std::vector<Bytes> Pending = Mailbox.Pending();
    ASSERT_EQ(Pending.size(), MaximumPendingCapsules);
    for (std::uint8_t Value = 1; Value <= MaximumPendingCapsules; Value++) {
      EXPECT_EQ(Pending[Value - 1], Bytes(Value, Value));
    }
    // A variable store opened on the same directory must pass over the capsule files entirely,
    // neither listing them nor reporting them as damaged variables.
    EXPECT_TRUE(VariableStore(Directory).List().empty());
    EXPECT_TRUE(VariableStore(Directory).LoadProblems().empty());
    Mailbox.Clear();
    EXPECT_TRUE(std::filesystem::is_empty(Directory));
  }
  std::filesystem::remove_all(Directory);
}

TEST(CapsuleMailboxTest, ACapsuleFileThatCannotBeReadStillFillsItsPlaceSoACallKeepsAllOrNone) {
  testing::TemporaryDirectory Directory("hostdxe-mailbox");
  CapsuleMailbox Mailbox(Directory.Path());
  // A capsule file that is no file: it cannot be read, but it waits.
  std::filesystem::create_directory(Directory / ".hostdxe-capsule-1");
  // Starts at 2 because the directory made above already fills one place. After the loop
  // MaximumPendingCapsules - 1 places are taken and exactly one is free.
  for (std::size_t Count = 2; Count < MaximumPendingCapsules; Count++) {
    ASSERT_TRUE(Mailbox.Deliver(Bytes(4, 0x11)));
  }
  // Pending lists only what can be read, so it is one short of the places taken. Judging free room
  // by its size would let the call below through.
  ASSERT_EQ(Mailbox.Pending().size(), MaximumPendingCapsules - 2);
  VirtualClock Clock;
  VariableStore Store;
  RuntimeServices Runtime{Store, Clock, nullptr};
  Runtime.SetCapsuleMailbox(&Mailbox);
  Bytes First = BuildFmpCapsule({Payload(1, 300)}, CAPSULE_FLAGS_PERSIST_ACROSS_RESET);
  Bytes Second = BuildFmpCapsule({Payload(2, 300)}, CAPSULE_FLAGS_PERSIST_ACROSS_RESET);
  EFI_CAPSULE_HEADER *Headers[] = {reinterpret_cast<EFI_CAPSULE_HEADER *>(First.data()),
                                   reinterpret_cast<EFI_CAPSULE_HEADER *>(Second.data())};
  EFI_CAPSULE_BLOCK_DESCRIPTOR List[3] = {};
  // Two capsules meet one free place. Storing them one by one would keep the first and fail on the
  // second, so the room for both has to be settled before either is written.
  EXPECT_EQ(
      Runtime.Table()->UpdateCapsule(Headers, 2, reinterpret_cast<EFI_PHYSICAL_ADDRESS>(List)),
      EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Mailbox.Pending().size(), MaximumPendingCapsules - 2) << "the call kept a capsule";
}

} // namespace
} // namespace hostdxe

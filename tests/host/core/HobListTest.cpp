// SPDX-License-Identifier: MIT
#include "host/core/HobList.h"

#include <cstring>

#include <gtest/gtest.h>

#include "host/core/Platform.h"

namespace hostdxe {
namespace {

// The three GUIDs differ from one another, so a builder that swaps FvName and FileName fails the
// FileName check on the FV2 HOB or the FvName check on the FV3 HOB.
constexpr EFI_GUID OwnerGuid =
    EFI_GUID_VALUE(0x3FCA54F6, 0xE1A2, 0x4B20, 0xBE, 0x76, 0x92, 0x6B, 0x4B, 0x48, 0xBF, 0xAA);
constexpr EFI_GUID FvName =
    EFI_GUID_VALUE(0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55);
constexpr EFI_GUID FileName =
    EFI_GUID_VALUE(0x66666666, 0x7777, 0x8888, 0x99, 0x99, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA);

// Result of one walk. The pointers lead into the list's own buffer and own nothing, so the HobList
// must outlive this value.
struct Walked {
  std::vector<const EFI_HOB_GENERIC_HEADER *> Hobs;
  // Stays null when the walk runs out of buffer or stops on a bad length before it meets the end
  // marker.
  const EFI_HOB_GENERIC_HEADER *End = nullptr;
};

// Walks the list as the drivers do, checking each HOB stays inside the buffer.
Walked Walk(const HobList &List) {
  Walked Result;
  const auto *Bytes = static_cast<const std::uint8_t *>(List.Data());
  std::size_t Offset = 0;
  // A whole generic header must still fit before its type and length may be read.
  while (Offset + sizeof(EFI_HOB_GENERIC_HEADER) <= List.Size()) {
    const auto *Header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(Bytes + Offset);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(Header) % 8, 0u);
    EXPECT_EQ(Header->HobLength % 8, 0u) << "type " << Header->HobType;
    // These are EXPECT checks because gtest's ASSERT macros return void and cannot be used in a
    // function that returns a value. A length that overruns the buffer is reported here, and the
    // loop condition then ends the walk.
    EXPECT_LE(Offset + Header->HobLength, List.Size());
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      Result.End = Header;
      break;
    }
    Result.Hobs.push_back(Header);
    // A length of 0 would leave Offset where it is and loop forever, so a HOB too short to hold
    // its own header ends the walk.
    if (Header->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
      ADD_FAILURE() << "HOB shorter than its header";
      break;
    }
    Offset += Header->HobLength;
  }
  return Result;
}

TEST(HobListTest, LayoutOfEveryKind) {
  const std::uint8_t Data[] = {1, 2, 3, 4, 5};
  const EFI_MEMORY_TYPE_INFORMATION Types[] = {{EfiRuntimeServicesData, 0x40},
                                               {EfiBootServicesData, 0x800}};
  // Six Add calls plus the handoff HOB that the builder puts first give the seven HOBs expected
  // below. The end marker is kept apart in Walked::End.
  HobList List = HobListBuilder(BOOT_ON_FLASH_UPDATE)
                     .AddGuidHob(OwnerGuid, Data)
                     .AddMemoryTypeInformation(Types)
                     .AddFirmwareVolume(0xFF800000, 0x800000)
                     .AddFirmwareVolume2(0x1000000, 0x20000, FvName, FileName)
                     .AddFirmwareVolume3(0x2000000, 0x30000, 0, true, FvName, FileName)
                     .AddUefiCapsule(0x3000000, 0x1000)
                     .Build();
  Walked Result = Walk(List);
  // Fatal checks, because the code below indexes Hobs and uses End without looking again.
  ASSERT_NE(Result.End, nullptr);
  ASSERT_EQ(Result.Hobs.size(), 7u);

  const auto *Handoff = reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(Result.Hobs[0]);
  EXPECT_EQ(Handoff->Header.HobType, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(Handoff->BootMode, BOOT_ON_FLASH_UPDATE);
  EXPECT_EQ(Handoff->Version, EFI_HOB_HANDOFF_TABLE_VERSION);
  // The handoff HOB stores the end as an absolute address, not an offset, so it is compared with
  // the place where the walk really found the end marker.
  EXPECT_EQ(Handoff->EfiEndOfHobList, reinterpret_cast<std::uintptr_t>(Result.End));

  const auto *Guid = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(Result.Hobs[1]);
  EXPECT_EQ(Guid->Header.HobType, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(Guid->Name, OwnerGuid);
  EXPECT_EQ(Guid->Header.HobLength, 32u) << "24-byte header + 5 bytes, padded to 8";
  // The data starts directly after the 24-byte GUID HOB structure. Only the five given bytes are
  // compared; the three bytes of padding are left open.
  EXPECT_EQ(std::memcmp(Guid + 1, Data, sizeof(Data)), 0);

  const auto *Memory = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(Result.Hobs[2]);
  const EFI_GUID MemoryTypeGuid = EFI_MEMORY_TYPE_INFORMATION_GUID;
  EXPECT_EQ(Memory->Name, MemoryTypeGuid);
  EXPECT_EQ(Memory->Header.HobLength, 24u + 3 * 8) << "two entries and the end entry";
  const auto *Entries = reinterpret_cast<const EFI_MEMORY_TYPE_INFORMATION *>(Memory + 1);
  EXPECT_EQ(Entries[1].NumberOfPages, 0x800u);
  // Types holds two entries, so this third one was added by the builder to terminate the array.
  EXPECT_EQ(Entries[2].Type, MemoryTypeInformationEnd);

  EXPECT_EQ(Result.Hobs[3]->HobType, EFI_HOB_TYPE_FV);
  EXPECT_EQ(reinterpret_cast<const EFI_HOB_FIRMWARE_VOLUME *>(Result.Hobs[3])->Length, 0x800000u);
  const auto *Fv2 = reinterpret_cast<const EFI_HOB_FIRMWARE_VOLUME2 *>(Result.Hobs[4]);
  EXPECT_EQ(Fv2->Header.HobType, EFI_HOB_TYPE_FV2);
  EXPECT_EQ(Fv2->FileName, FileName);
  const auto *Fv3 = reinterpret_cast<const EFI_HOB_FIRMWARE_VOLUME3 *>(Result.Hobs[5]);
  EXPECT_EQ(Fv3->Header.HobType, EFI_HOB_TYPE_FV3);
  // No padding is expected here: the structure's size is already a multiple of 8, which Walk
  // demands of each length.
  EXPECT_EQ(Fv3->Header.HobLength, sizeof(EFI_HOB_FIRMWARE_VOLUME3));
  EXPECT_EQ(Fv3->ExtractedFv, TRUE);
  EXPECT_EQ(Fv3->FvName, FvName);
  const auto *Capsule = reinterpret_cast<const EFI_HOB_UEFI_CAPSULE *>(Result.Hobs[6]);
  EXPECT_EQ(Capsule->Header.HobType, EFI_HOB_TYPE_UEFI_CAPSULE);
  EXPECT_EQ(Capsule->BaseAddress, 0x3000000u);
}

TEST(HobListTest, AnEmptyListIsHandoffAndEndAndSurvivesAMove) {
  HobList List = HobListBuilder().Build();
  const void *Before = List.Data();
  HobList Moved = std::move(List);
  // The move must hand over the same buffer. The handoff HOB holds an absolute address into it,
  // which would point at the old storage if the bytes were copied elsewhere.
  EXPECT_EQ(Moved.Data(), Before);
  Walked Result = Walk(Moved);
  ASSERT_EQ(Result.Hobs.size(), 1u);
  EXPECT_EQ(reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(Result.Hobs[0])->BootMode,
            BOOT_WITH_FULL_CONFIGURATION);
  EXPECT_EQ(reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(Result.Hobs[0])->EfiEndOfHobList,
            reinterpret_cast<std::uintptr_t>(Result.End));
}

TEST(HobListTest, ACopyIsRelocatedToItsOwnEnd) {
  const std::uint8_t Data[] = {9};
  HobList List = HobListBuilder().AddGuidHob(OwnerGuid, Data).Build();
  // Elements of 64 bits give the copy the 8-byte alignment HOBs need. The division loses nothing,
  // since HOB lengths are multiples of 8.
  std::vector<std::uint64_t> Copy(List.Size() / 8);
  std::memcpy(Copy.data(), List.Data(), List.Size());
  // After the memcpy the handoff HOB still names the end of the original list; this call makes it
  // name the end of the copy.
  RelocateHobList(Copy.data(), List.Size());
  const auto *Handoff = reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(Copy.data());
  // The end marker is a bare 8-byte header in the last 8 bytes of the list.
  EXPECT_EQ(Handoff->EfiEndOfHobList,
            reinterpret_cast<std::uintptr_t>(Copy.data()) + List.Size() - 8);

  // A list whose walk leaves the buffer is left as it is.
  auto *Guid = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Copy.data() + 7);
  // Seven 8-byte words skip the 56-byte handoff HOB and land on the GUID HOB. The new length is
  // still a multiple of 8 but reaches far past this 96-byte list (56 + 32 + 8).
  Guid->HobLength = 0xFFF8;
  std::uint64_t Before = Handoff->EfiEndOfHobList;
  // Wiping the end marker as well means that no valid end is left to find by any route.
  std::memset(Copy.data() + Copy.size() - 1, 0, 8);
  RelocateHobList(Copy.data(), List.Size());
  EXPECT_EQ(Handoff->EfiEndOfHobList, Before);
}

TEST(HobListTest, ThePlatformPublishesTheListWithItsEndWhereItIs) {
  const EFI_MEMORY_TYPE_INFORMATION Types[] = {{EfiBootServicesData, 0x100}};
  HobList List = HobListBuilder(BOOT_IN_RECOVERY_MODE).AddMemoryTypeInformation(Types).Build();
  Platform Machine;
  Machine.SetHobList({static_cast<const std::uint8_t *>(List.Data()), List.Size()});
  const EFI_GUID HobListGuid = EFI_HOB_LIST_GUID;
  auto *Published =
      static_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(Machine.FindConfigurationTable(HobListGuid));
  ASSERT_NE(Published, nullptr);
  EXPECT_EQ(Published->BootMode, BOOT_IN_RECOVERY_MODE);
  const auto *End = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(Published->EfiEndOfHobList);
  // The end is measured from the published address and not from List.Data(), so the check holds
  // wherever the platform keeps the list.
  EXPECT_EQ(reinterpret_cast<const std::uint8_t *>(End),
            reinterpret_cast<const std::uint8_t *>(Published) + List.Size() - 8);
  EXPECT_EQ(End->HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);
}

TEST(HobListTest, OversizedGuidDataIsRefused) {
  // HobLength has 16 bits and is a multiple of 8, so its largest value is 0xFFF8. Less the 24-byte
  // header that leaves 65504 bytes of data; this buffer has 65505, which would pad to a length of
  // 0x10000.
  std::vector<std::uint8_t> Large(0xFFF8 - 24 + 1);
  HobListBuilder Builder;
  EXPECT_THROW(Builder.AddGuidHob(OwnerGuid, Large), std::length_error);
  Large.pop_back();
  // With one byte less the data fits exactly. The same builder is used again, so the refused call
  // must have left it usable.
  EXPECT_NO_THROW(Builder.AddGuidHob(OwnerGuid, Large));
}

} // namespace
} // namespace hostdxe

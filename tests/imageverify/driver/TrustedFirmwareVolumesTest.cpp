// SPDX-License-Identifier: MIT
#include <vector>

#include "host/core/HobList.h"
#include "tests/imageverify/driver/OriginFixture.h"
#include "uefi/Event.h"

namespace hostdxe::testing {
namespace {

// A volume block device: the address of its volume header, and a parent.
struct FakeVolumeBlock {
  // Has to stay the first member, because Address casts the protocol pointer back to this struct.
  EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL Protocol{};
  // Real memory for the volume header, 128 bytes. The 64-bit elements give it the alignment the
  // header's fields need.
  std::vector<std::uint64_t> Storage = std::vector<std::uint64_t>(16, 0);
  EFI_STATUS Status = EFI_SUCCESS;
  FakeVolumeBlock() {
    Protocol.GetPhysicalAddress = Address;
    // The header claims 0x20000 bytes although just the 128 in Storage exist, so nothing may read
    // the volume beyond its header. The HOB cases match or miss this length.
    Header()->FvLength = 0x20000;
  }
  EFI_FIRMWARE_VOLUME_HEADER *Header() {
    return reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER *>(Storage.data());
  }
  // HOBs must carry this same address to describe the block.
  EFI_PHYSICAL_ADDRESS Base() { return reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Storage.data()); }
  static EFI_STATUS EFIAPI Address(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This,
                                   EFI_PHYSICAL_ADDRESS *Result) {
    auto *Self = reinterpret_cast<FakeVolumeBlock *>(
        const_cast<EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *>(This));
    *Result = Self->Base();
    return Self->Status;
  }
};

class TrustedVolumeTest : public OriginTest {
protected:
  // The layout knows both volumes but trusts VolumeA alone. It is published and the parent created
  // before the entry runs, so that the entry finds them.
  void StartWithTrustedParent() {
    PublishLayout(LayoutTable({{VolumeA}, {VolumeUntrusted, 0, 0, false}}));
    Parent = Volume(PathBuilder().Fv(VolumeA).End());
    ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  }
  // The child volume appears after the entry: its FV2 installation is what
  // the tracking sees.
  EFI_HANDLE InstallChild(std::vector<std::uint8_t> Path) {
    // The path and the block protocol go on before FV2, because the FV2 installation triggers the
    // tracking, which needs both.
    EFI_HANDLE Child = Device(std::move(Path), {{FvbGuid, &Block.Protocol}});
    Firmware.Services().InstallProtocol(Fv2Guid, &VolumeInterface, Child);
    return Child;
  }
  void SetHobs(const HobListBuilder &Builder) {
    HobList List = Builder.Build();
    Firmware.Services().SetHobList({static_cast<const std::uint8_t *>(List.Data()), List.Size()});
  }
  // VolumeChild is not in the layout, so 1 here means the child gained trust through a parent or a
  // HOB.
  UINT8 ChildFileOrigin() { return Origin(PathBuilder().Fv(VolumeChild).FvFile(FileB).End()); }

  EFI_HANDLE Parent = nullptr;
  FakeVolumeBlock Block;
};

TEST_F(TrustedVolumeTest, ExtractedVolumesAreTrustedThroughTheirHobs) {
  struct Case {
    const char *Name;
    int Kind; // 3: FV3 HOB, 2: FV2 HOB
    bool Extracted;
    EFI_GUID Named;
    std::uint64_t Length;
    UINT8 Origin;
  };
  // A HOB counts when its address and length match the block and it names a trusted volume. An FV3
  // HOB must also be marked extracted, so 0x10000 against the header's 0x20000 gives 0.
  const Case Cases[] = {
      {"FV3, extracted from the trusted volume", 3, true, VolumeA, 0x20000, 1},
      {"FV3 not marked extracted", 3, false, VolumeA, 0x20000, 0},
      {"FV3 of another length", 3, true, VolumeA, 0x10000, 0},
      {"FV2 naming the trusted volume", 2, false, VolumeA, 0x20000, 1},
      {"HOB naming no volume", 3, true, VolumeChild, 0x20000, 0},
  };
  for (const Case &C : Cases) {
    // The host is rebuilt for each case so that no volume stays trusted from the one before. Block
    // is kept, so its address remains the same.
    Firmware.~FirmwareHost();
    new (&Firmware) FirmwareHost();
    Paths.clear();
    HobListBuilder Builder;
    if (C.Kind == 3) {
      Builder.AddFirmwareVolume3(Block.Base(), C.Length, 0, C.Extracted, C.Named, FileB);
    } else {
      // This HOB has no extracted mark, so the value of Extracted plays no part in the FV2 case.
      Builder.AddFirmwareVolume2(Block.Base(), C.Length, C.Named, FileB);
    }
    SetHobs(Builder);
    StartWithTrustedParent();
    InstallChild(PathBuilder().Fv(VolumeChild).End());
    EXPECT_EQ(ChildFileOrigin(), C.Origin) << C.Name;
  }
}

TEST_F(TrustedVolumeTest, ParentsDecideUnlessTheLayoutSaysOtherwise) {
  StartWithTrustedParent();
  // Set before the child is installed, since trust is worked out at that moment.
  Block.Protocol.ParentHandle = Parent;
  EFI_HANDLE Child = InstallChild(PathBuilder().Fv(VolumeChild).End());
  EXPECT_TRUE(IsFvTrusted(Child));
  EXPECT_EQ(ChildFileOrigin(), 1);

  // A path whose last node matches an untrusted area is not trusted, parent or not.
  FakeVolumeBlock Other;
  Other.Protocol.ParentHandle = Parent;
  EFI_HANDLE Untrusted =
      Device(PathBuilder().Fv(VolumeUntrusted).End(), {{FvbGuid, &Other.Protocol}});
  // The parent is the trusted one from above, so the layout's verdict on the path must come before
  // the parent's.
  EXPECT_FALSE(IsFvTrusted(Untrusted));

  EXPECT_EQ(FindFvHandleByName(&VolumeA), Parent);
  EXPECT_EQ(FindFvHandleByName(&VolumeA2), nullptr);
}

TEST_F(TrustedVolumeTest, CircularParentsAndHobsEndAsUntrusted) {
  // With no trusted area, a search can end neither in the layout nor at a trusted parent. It has
  // to stop by itself.
  PublishLayout(LayoutTable({}));
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  // The volume is its own parent.
  FakeVolumeBlock Self;
  EFI_HANDLE Looping = Device(PathBuilder().Fv(VolumeChild).End(), {{FvbGuid, &Self.Protocol}});
  // The handle exists only after the installation, so the loop is closed afterwards.
  Self.Protocol.ParentHandle = Looping;
  EXPECT_FALSE(IsFvTrusted(Looping));

  // An FV2 HOB that names the volume it describes.
  HobListBuilder Builder;
  // Looking up the named volume leads back to the name of the volume being judged, so following
  // HOBs would go round without a limit.
  Builder.AddFirmwareVolume2(Block.Base(), 0x20000, VolumeChild, FileB);
  SetHobs(Builder);
  EFI_HANDLE Named = InstallChild(PathBuilder().Fv(VolumeChild).End());
  EXPECT_FALSE(IsFvTrusted(Named));
}

TEST_F(TrustedVolumeTest, TheListIsFrozenAtReadyToBoot) {
  StartWithTrustedParent();
  // The signal comes before the child, whose parent is trusted. The same child gives 1 in the
  // parent test, so the 0 below is due to the signal alone, while VolumeA keeps its place in the
  // list.
  Firmware.Services().SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  Block.Protocol.ParentHandle = Parent;
  InstallChild(PathBuilder().Fv(VolumeChild).End());
  EXPECT_EQ(ChildFileOrigin(), 0);
  EXPECT_EQ(Origin(PathBuilder().Fv(VolumeA).FvFile(FileB).End()), 1);
}

TEST_F(TrustedVolumeTest, LayoutHobIsCopiedIntoAConfigurationTable) {
  std::vector<std::uint8_t> Table = LayoutTable({{VolumeA}});
  // LayoutTable allocates more than it declares. The spare bytes are cut so that the HOB and the
  // comparison below cover exactly the declared length.
  Table.resize(reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(Table.data())->HobLength);
  HobListBuilder Builder;
  // AddGuidHob receives just the data after the GUID header, so that header is not stored twice.
  Builder.AddGuidHob(LayoutGuid, std::span(Table).subspan(sizeof(EFI_HOB_GUID_TYPE)));
  SetHobs(Builder);
  Volume(PathBuilder().Fv(VolumeA).End());
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  auto *Copy =
      static_cast<const std::uint8_t *>(Firmware.Services().FindConfigurationTable(LayoutGuid));
  ASSERT_NE(Copy, nullptr);
  // The copy has to include the HOB header as well, since Table still begins with it.
  EXPECT_EQ(std::vector<std::uint8_t>(Copy, Copy + Table.size()), Table);
  EXPECT_EQ(Origin(PathBuilder().Fv(VolumeA).FvFile(FileB).End()), 1);
}

TEST_F(TrustedVolumeTest, LayoutTablesThatDoNotFitAreReadOnlyAsFarAsTheyGo) {
  struct Case {
    const char *Name;
    std::vector<std::uint8_t> Table;
    bool Trusted;
  };
  const UINT32 Record = sizeof(FIRMWARE_AREA_RECORD);
  // Each bad entry breaks one step of the walk. Length 20 is less than the 24 bytes of a GUID HOB
  // header. 0xFFFFFFF0 plus 16 wraps to 0 in 32 bits, so a bounds check done in that width could
  // accept it.
  const Case Cases[] = {
      {"well formed", LayoutTable({{VolumeA}}), true},
      {"stride 0", LayoutTable({{VolumeA}}, Record, 0), false},
      {"stride shorter than a record", LayoutTable({{VolumeA}}, Record, 8 + Record - 16), false},
      {"record too short for its fields", LayoutTable({{VolumeA}}, 8, 16), false},
      {"length shorter than the header", LayoutTable({{VolumeA}}, Record, 8 + Record, 20), false},
      {"length cutting the record", LayoutTable({{VolumeA}}, Record, 8 + Record, 60), false},
      {"huge record size", LayoutTable({{VolumeA}}, 0xFFFFFFF0u, 8 + Record), false},
  };
  for (const Case &C : Cases) {
    Firmware.~FirmwareHost();
    new (&Firmware) FirmwareHost();
    Paths.clear();
    PublishLayout(C.Table);
    Volume(PathBuilder().Fv(VolumeA).End());
    // A malformed table costs the volume its trust but must not make the driver entry fail.
    ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
    EXPECT_EQ(Origin(PathBuilder().Fv(VolumeA).FvFile(FileB).End()), C.Trusted ? 1 : 0) << C.Name;
  }
}

} // namespace
} // namespace hostdxe::testing

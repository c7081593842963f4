// SPDX-License-Identifier: MIT
//
// The first-boot order: which options each class code selects, the order
// the codes give, groups kept together, and blobs that are missing, short or
// lie about their count.
#include <gtest/gtest.h>

#include <algorithm>

#include "bootselect/bootstate/FirstBootOrder.h"
#include "bootselect/flow/BootFlowSteps.h"
#include "tests/bootselect/bootstate/FirstBootFixture.h"

namespace hostdxe::testing {
namespace {

class FirstBootOrderTest : public FirstBootTest {
protected:
  FirstBootOrderTest() { mFirstBoot = FALSE; }
  ~FirstBootOrderTest() override { mFirstBoot = FALSE; }

  // Slots 58 and 68 as the boot flow runs them.
  void RunFirstBootSteps() {
    DetectFirstBoot();
    ApplyFirstBootOrder();
  }
  std::vector<UINT16> Numbers() const {
    std::vector<UINT16> Out;
    for (const BOOT_OPTION *Option : Records()) {
      Out.push_back(Option->OptionNumber);
    }
    return Out;
  }
  // A UEFI partition option and a legacy NVMe disk, numbered in that order.
  void PartitionAndLegacyNvmeDisk() {
    Uefi(1, Path({HardDriveNode(1, 0x10)}),
         Device(Path({PciRootNode(0), Pci17, SataNode(0), HardDriveNode(1, 0x10)})));
    Legacy(2, 2, false, Device(Path({PciRootNode(0), PciNode(0x1D, 0), NvmeNode})));
  }
};

TEST_F(FirstBootOrderTest, ALegacyNvmeDiskListedFirstGoesBeforeTheUefiPartitions) {
  PartitionAndLegacyNvmeDisk();
  ShipSections({FirstBootSection({0x2D, 0x42})});
  RunFirstBootSteps();
  EXPECT_TRUE(mFirstBoot);
  EXPECT_EQ(Numbers(), (std::vector<UINT16>{2, 1}));
}

TEST_F(FirstBootOrderTest, WithoutTheBlobOrOnALaterBootTheOrderStays) {
  PartitionAndLegacyNvmeDisk();
  RunFirstBootSteps();
  EXPECT_EQ(Numbers(), (std::vector<UINT16>{1, 2}));
  EXPECT_EQ(Records()[0]->Priority, BOOT_OPTION_PRIORITY_NEW);

  // An option from BootOrder: not a first boot, the blob is not applied.
  ShipSections({FirstBootSection({0x2D, 0x42})});
  mBootOptionList.Head->Priority = 0x100;
  RunFirstBootSteps();
  EXPECT_FALSE(mFirstBoot);
  EXPECT_EQ(Numbers(), (std::vector<UINT16>{1, 2}));
}

TEST_F(FirstBootOrderTest, AnEmptyListIsAFirstBoot) {
  DetectFirstBoot();
  EXPECT_TRUE(mFirstBoot);
  ShipSections({FirstBootSection({0x42})});
  EXPECT_EQ(ApplyFirstBootOrder(), EFI_SUCCESS);
}

TEST_F(FirstBootOrderTest, ACodeListedTwiceMovesItsOptionsButTheGroupHeaderKeepsTheFirst) {
  BOOT_OPTION *Header = Legacy(3, 2, true);
  BOOT_OPTION *Member = Legacy(3, 2, false, Device(Path({PciRootNode(0), Pci17, SataNode(0)})), 0);
  BOOT_OPTION *Partition =
      Uefi(1, Path({HardDriveNode(1, 0x10)}),
           Device(Path({PciRootNode(0), Pci17, SataNode(1), HardDriveNode(1, 0x10)})));
  ShipSections({FirstBootSection({0x24, 0x42, 0x24})});
  RunFirstBootSteps();
  EXPECT_EQ(Records(), (std::vector<const BOOT_OPTION *>{Header, Partition, Member}));
  EXPECT_EQ(Header->Priority, 0u);
  EXPECT_EQ(Partition->Priority, 2u | (2u << 16));
  EXPECT_EQ(Member->Priority, 3u | (3u << 16));
}

TEST_F(FirstBootOrderTest, AGroupsMembersTakeTheHeadersPriorityAsTheirHighHalf) {
  BOOT_OPTION *Partition =
      Uefi(1, Path({HardDriveNode(1, 0x10)}),
           Device(Path({PciRootNode(0), Pci17, SataNode(1), HardDriveNode(1, 0x10)})));
  BOOT_OPTION *Header = Legacy(3, 2, true);
  BOOT_OPTION *First = Legacy(3, 2, false, Device(Path({PciRootNode(0), Pci17, SataNode(0)})), 0);
  BOOT_OPTION *Second = Legacy(3, 2, false, Device(Path({PciRootNode(0), Pci17, SataNode(2)})), 1);
  // Port 2 before port 0: the header goes with the first code that selects it.
  ShipSections({FirstBootSection({0x26, 0x24, 0x42})});
  RunFirstBootSteps();
  EXPECT_EQ(Records(), (std::vector<const BOOT_OPTION *>{Header, Second, First, Partition}));
  EXPECT_EQ(Header->Priority, 0u);
  EXPECT_EQ(Second->Priority, 1u);
  EXPECT_EQ(First->Priority, 2u);
  EXPECT_EQ(Partition->Priority, 3u | (3u << 16));
}

TEST_F(FirstBootOrderTest, EachClassCodeSelectsItsKindOfOption) {
  struct Case {
    UINT16 Code;
    bool Selects;
    const char *What;
  };
  // Options numbered 1..10, each of one kind (the two ATAPI drives at
  // positions whose channel and drive would swap places in a wrong formula).
  Legacy(1, 3, false, Device(Path({PciRootNode(0), PciNode(0x1F, 1), AtapiNode(1, 1)})));
  Legacy(2, 3, false, Device(Path({PciRootNode(0), Pci17, SataNode(5)})));
  Legacy(3, 1, false, Device(Path({PciRootNode(0), PciNode(0x14, 0), UsbNode})));
  Legacy(4, 6, false);
  Uefi(5, Path({CdromNode}), Device(Path({PciRootNode(0), Pci17, SataNode(4), CdromNode})));
  Uefi(6, Path({MacNode}), Device(Path({PciRootNode(0), PciNode(0x1C, 0), MacNode})));
  Uefi(7, Path({UsbNode}), Device(Path({PciRootNode(0), PciNode(0x14, 0), UsbNode})));
  Uefi(8, Path({BuiltInShellNode}), nullptr);
  Legacy(9, 0x80, false);
  Legacy(10, 3, false, Device(Path({PciRootNode(0), PciNode(0x1F, 1), AtapiNode(0, 1)})));
  const std::pair<UINT16, std::vector<UINT16>> Cases[] = {
      {0x13, {1}},  // CD on ATAPI secondary slave
      {0x11, {10}}, // CD on ATAPI primary slave
      {0x12, {}},   // ATAPI secondary master: none
      {0x10, {}},   // ATAPI primary master: none
      {0x19, {2}},  // CD on SATA port 5
      {0x14, {}},   // SATA port 0: none
      {0x02, {3}},  // USB floppy
      {0x00, {3}},  // any floppy
      {0x30, {4}},  // network
      {0x43, {5}},  // UEFI CD/DVD
      {0x44, {6}},  // UEFI network
      {0x45, {7}},  // UEFI USB without partitions
      {0x46, {8}},  // built-in shell
      {0x38, {9}},  // BEV
      {0x42, {}},   // no UEFI partition here
      {0x41, {}},   // nothing ever
      {0x99, {}},   // not in the table
      {0x1234, {}}, // not a byte
  };
  for (const auto &[Code, Expected] : Cases) {
    for (BOOT_OPTION *Option = mBootOptionList.Head; Option != nullptr; Option = Option->Next) {
      Option->Priority = BOOT_OPTION_PRIORITY_NEW;
    }
    SortBootOptions(CompareByPriority); // back to number order
    Volume.Sections = {FirstBootSection({Code})};
    if (Volume.ReadSection == nullptr) {
      ShipSections(Volume.Sections);
    }
    RunFirstBootSteps();
    // The selected options first, then the others in their own order.
    std::vector<UINT16> Order = Expected;
    for (UINT16 Number = 1; Number <= 10; Number++) {
      if (std::find(Expected.begin(), Expected.end(), Number) == Expected.end()) {
        Order.push_back(Number);
      }
    }
    EXPECT_EQ(Numbers(), Order) << "code " << std::hex << Code;
  }
}

TEST_F(FirstBootOrderTest, BadBlobsAreReadOnlyAsFarAsTheyGo) {
  PartitionAndLegacyNvmeDisk();
  // A section too short for its GUID, one of another subtype, then the blob
  // whose count says 40 codes but that holds two.
  Bytes OtherSubtype = FirstBootSection({0x42});
  OtherSubtype[0] ^= 0xFF;
  ShipSections({Bytes{1, 2, 3}, OtherSubtype, FirstBootSection({0x2D, 0x42}, 40),
                FirstBootSection({0x42, 0x2D})});
  RunFirstBootSteps();
  EXPECT_EQ(Numbers(), (std::vector<UINT16>{2, 1}));

  // A blob of the GUID alone orders nothing: the section after it, which
  // would put the NVMe disk first, is not read.
  for (BOOT_OPTION *Option = mBootOptionList.Head; Option != nullptr; Option = Option->Next) {
    Option->Priority = Option->OptionNumber;
  }
  SortBootOptions(CompareByPriority);
  for (BOOT_OPTION *Option = mBootOptionList.Head; Option != nullptr; Option = Option->Next) {
    Option->Priority = BOOT_OPTION_PRIORITY_NEW;
  }
  Bytes GuidOnly = FirstBootSection({});
  GuidOnly.resize(sizeof(EFI_GUID));
  Volume.Sections = {GuidOnly, FirstBootSection({0x2D})};
  RunFirstBootSteps();
  EXPECT_EQ(Numbers(), (std::vector<UINT16>{1, 2}));
}

} // namespace
} // namespace hostdxe::testing

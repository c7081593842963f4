// SPDX-License-Identifier: MIT
//
// The list operations and the sort: the sort must give exactly the order of
// a stable sort by each comparator's keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>

#include "tests/bootselect/options/OptionListFixture.h"

namespace hostdxe::testing {
namespace {

using BootOptionListTest = OptionListTest;

// The fields the comparators look at, held apart from the list records so that the expected order
// can be worked out without the list code.
struct Keys {
  UINT32 Tag;
  BOOLEAN IsGroup;
  UINT32 Priority;
  UINT16 OptionNumber;
  UINT16 BbsIndex;
};

// Appends a record to the global list and sets only the key fields; the others keep their creation
// values. The list owns the record, and the returned pointer serves as its identity in the checks.
BOOT_OPTION *Add(const Keys &K) {
  BOOT_OPTION *Option = NewBootOption(&mBootOptionList);
  Option->Tag = K.Tag;
  Option->IsGroup = K.IsGroup;
  Option->Priority = K.Priority;
  Option->OptionNumber = K.OptionNumber;
  Option->BbsIndex = K.BbsIndex;
  return Option;
}

// The list still links both ways and Count, Head and Tail agree with it.
void ExpectConsistent() {
  UINT64 Count = 0;
  const BOOT_OPTION *Previous = nullptr;
  // Follows Next and compares each Prev with the record just left. For an empty list the loop does
  // not run, and Tail must be null and Count 0.
  for (const BOOT_OPTION *Option = mBootOptionList.Head; Option != nullptr; Option = Option->Next) {
    EXPECT_EQ(Option->Prev, Previous);
    Previous = Option;
    Count++;
  }
  EXPECT_EQ(mBootOptionList.Tail, Previous);
  EXPECT_EQ(mBootOptionList.Count, Count);
}

TEST_F(BootOptionListTest, NewRecordsCarryTheCreationValuesAndRemovalRelinks) {
  BOOT_OPTION *First = NewBootOption(&mBootOptionList);
  BOOT_OPTION *Middle = NewBootOption(&mBootOptionList);
  BOOT_OPTION *Last = NewBootOption(&mBootOptionList);
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(First->Attributes, 1u);
  EXPECT_EQ(First->OptionNumber, 0xFFFF);
  EXPECT_EQ(First->Priority, 0xFFFFFFFFu);
  EXPECT_EQ(First->Tag, 0xFFFFFFFFu);
  EXPECT_EQ(First->BbsIndex, 0xFFFF);
  EXPECT_EQ(First->FilePathListLength, 0u);
  EXPECT_FALSE(First->FirmwareManaged);
  Middle->OptionalData = Middle; // not a pool block: with size 0 it must not be released
  RemoveBootOption(&mBootOptionList, Middle);
  ExpectConsistent();
  // The neighbours of the removed record must now point at each other. The removals below cover
  // the head and then the only record left.
  EXPECT_EQ(First->Next, Last);
  RemoveBootOption(&mBootOptionList, First);
  RemoveBootOption(&mBootOptionList, Last);
  ExpectConsistent();
  EXPECT_EQ(mBootOptionList.Head, nullptr);
}

TEST_F(BootOptionListTest, DeleteRemovesTheVariableOnlyOfANumberedOption) {
  Firmware.SetVariable(u"Boot000A", GlobalGuid, LoadOption(1, u"A", Path({})));
  // 0xFFFF is the number a new record carries. The variable of that name is a decoy: deleting by
  // number without checking for this value would remove it.
  Firmware.SetVariable(u"BootFFFF", GlobalGuid, LoadOption(1, u"Unnumbered", Path({})));
  BOOT_OPTION *Numbered = NewBootOption(&mBootOptionList);
  Numbered->OptionNumber = 0xA;
  BOOT_OPTION *New = NewBootOption(&mBootOptionList);
  DeleteBootOption(Numbered);
  DeleteBootOption(New);
  EXPECT_EQ(mBootOptionList.Count, 0u);
  EXPECT_FALSE(Firmware.GetVariable(u"Boot000A", GlobalGuid));
  EXPECT_TRUE(Firmware.GetVariable(u"BootFFFF", GlobalGuid));
}

TEST_F(BootOptionListTest, DevicesAppendAndRemove) {
  // The handles are small made-up values that only tell the two devices apart.
  BOOT_DEVICE *A =
      AddBootDevice(&mBootDeviceList, reinterpret_cast<EFI_HANDLE>(1), 0xFFFF, nullptr);
  BOOT_DEVICE *B = AddBootDevice(&mBootDeviceList, reinterpret_cast<EFI_HANDLE>(2), 3, nullptr);
  EXPECT_EQ(mBootDeviceList.Count, 2u);
  EXPECT_EQ(mBootDeviceList.Head, A);
  EXPECT_EQ(B->Prev, A);
  EXPECT_EQ(B->BbsIndex, 3);
  RemoveBootDevice(&mBootDeviceList, A);
  EXPECT_EQ(mBootDeviceList.Head, B);
  // Taking out the head must also clear the back link of the device that takes its place.
  EXPECT_EQ(B->Prev, nullptr);
  EXPECT_EQ(mBootDeviceList.Count, 1u);
}

// Covers the two lengths with nothing to reorder, 0 and 1; Head and Tail must come through
// unchanged.
TEST_F(BootOptionListTest, ShortListsAreLeftAsTheyAre) {
  SortBootOptions(CompareByPriority);
  EXPECT_EQ(mBootOptionList.Head, nullptr);
  BOOT_OPTION *Only = Add({1, FALSE, 5, 1, 0});
  SortBootOptions(CompareByPriority);
  EXPECT_EQ(mBootOptionList.Head, Only);
  EXPECT_EQ(mBootOptionList.Tail, Only);
}

TEST_F(BootOptionListTest, AGroupHeaderGoesBeforeItsMembersWhateverTheirPriorities) {
  BOOT_OPTION *Member = Add({7, FALSE, 0x100, 2, 0});
  // Added after the member and with the larger priority value, so neither insertion order nor
  // priority could put it first; only IsGroup can.
  BOOT_OPTION *Header = Add({7, TRUE, 0x900, 2, 0});
  BOOT_OPTION *OtherTag = Add({3, FALSE, 0xFFFF, 1, 0});
  SortBootOptions(CompareByGroup);
  // Tag is compared before priority: 3 comes before 7 although this record's priority value,
  // 0xFFFF, is the largest.
  EXPECT_EQ(mBootOptionList.Head, OtherTag);
  EXPECT_EQ(OtherTag->Next, Header);
  EXPECT_EQ(Header->Next, Member);
  // By priority the member comes first; a tie of priority and number puts
  // the header first.
  SortBootOptions(CompareByPriority);
  // The smaller value sorts first, 0x100 before 0x900, and IsGroup does not count while the
  // priorities differ.
  EXPECT_EQ(mBootOptionList.Head, Member);
  // Both records now have priority 0x900 and number 2. The member stands first from the previous
  // sort, so the next one has to swap them.
  Member->Priority = Header->Priority;
  SortBootOptions(CompareByPriority);
  EXPECT_EQ(Header->Next, Member);
}

// By priority, then each group's members directly behind their header:
// the group is one Boot#### at its header's place, whatever priorities its
// members were given.
TEST_F(BootOptionListTest, SortingByPriorityKeepsEveryGroupTogetherAtItsHeadersPlace) {
  auto Member = [](const Keys &K) {
    BOOT_OPTION *Option = Add(K);
    Option->IsGroupMember = TRUE;
    return Option;
  };
  // Header 3 at 0x500 with members at 0x100 and 0x900; option 4 at 0x300;
  // members of group 6 whose header is gone, at 0x200 and 0x800; two
  // unnumbered records at 0x400 and 0x600.
  std::map<const BOOT_OPTION *, const char *> Names;
  Names[Member({0, FALSE, 0x100, 3, 0})] = "3a";
  Names[Member({0, FALSE, 0x200, 6, 0})] = "6a";
  Names[Add({0, FALSE, 0x300, 4, 0})] = "4";
  Names[Add({0, FALSE, 0x400, 0xFFFF, 0})] = "new1";
  Names[Add({0, TRUE, 0x500, 3, 0})] = "3";
  Names[Add({0, FALSE, 0x600, 0xFFFF, 0})] = "new2";
  Names[Member({0, FALSE, 0x800, 6, 0})] = "6b";
  Names[Member({0, FALSE, 0x900, 3, 0})] = "3b";
  SortBootOptionsByPriority();
  ExpectConsistent();
  std::vector<std::string> Order;
  for (const BOOT_OPTION *Option : Records()) {
    Order.push_back(Names[Option]);
  }
  EXPECT_EQ(Order, (std::vector<std::string>{"6a", "6b", "4", "new1", "3", "3a", "3b", "new2"}));
}

// Random lists with many equal keys, sorted by each comparator, against a
// stable sort of the same keys: any instability or wrong key shows.
TEST_F(BootOptionListTest, EveryComparatorGivesTheOrderOfAStableSortByItsKeys) {
  struct Ordering {
    const char *Name;
    BOOT_OPTION_COMPARATOR Compare;
    // States the comparator's keys independently as a strict less-than over tuples, for
    // std::stable_sort to use.
    bool (*Less)(const Keys &, const Keys &);
  };
  const Ordering Orderings[] = {
      {"CompareByGroup", CompareByGroup,
       [](const Keys &A, const Keys &B) {
         // IsGroup is negated because false sorts before true: a header gives false and so comes
         // first within its tag.
         return std::tuple(A.Tag, !A.IsGroup, A.Priority) <
                std::tuple(B.Tag, !B.IsGroup, B.Priority);
       }},
      {"CompareByPriority", CompareByPriority,
       [](const Keys &A, const Keys &B) {
         return std::tuple(A.Priority, A.OptionNumber, !A.IsGroup) <
                std::tuple(B.Priority, B.OptionNumber, !B.IsGroup);
       }},
      {"CompareByTagAndBbsIndex", CompareByTagAndBbsIndex,
       [](const Keys &A, const Keys &B) {
         // IsGroup and Priority are no keys here. Records that differ only in them must keep the
         // order in which they were added.
         return std::tuple(A.Tag, A.BbsIndex) < std::tuple(B.Tag, B.BbsIndex);
       }},
  };
  // A fixed seed gives the same lists in every run, so a failure can be repeated.
  std::mt19937 Random(9);
  // Values at both ends of the unsigned ranges catch a signed comparison.
  const UINT32 Wide[] = {0, 1, 0x100, 0x80000000u, 0xFFFFFFFFu};
  const UINT16 Narrow[] = {0, 1, 0x8000, 0xFFFF};
  for (const Ordering &O : Orderings) {
    // The sizes cover the shortest lists that can be out of order, odd lengths, a power of two and
    // its surroundings. With 200 records ties are certain, because the comparators have at most 50
    // different key combinations: 5 tags, 2 group values and 5 priorities for CompareByGroup.
    for (std::size_t Size : {2u, 3u, 7u, 16u, 33u, 200u}) {
      // Add appends to the global list, so the records of the previous round must go first.
      RemoveAllBootOptions();
      std::vector<std::pair<Keys, BOOT_OPTION *>> Expected;
      for (std::size_t Index = 0; Index < Size; Index++) {
        // Braced initialisers are evaluated from left to right, so the random draws always land in
        // the same fields.
        Keys K{Wide[Random() % 5], static_cast<BOOLEAN>(Random() % 2), Wide[Random() % 5],
               Narrow[Random() % 4], Narrow[Random() % 4]};
        Expected.emplace_back(K, Add(K));
      }
      std::stable_sort(Expected.begin(), Expected.end(),
                       [&](const auto &A, const auto &B) { return O.Less(A.first, B.first); });
      SortBootOptions(O.Compare);
      ExpectConsistent();
      auto Sorted = Records();
      // An ASSERT, because the loop below indexes both sequences up to Size.
      ASSERT_EQ(Sorted.size(), Size);
      for (std::size_t Index = 0; Index < Size; Index++) {
        // Compares record addresses and not keys, so two records with equal keys in the wrong
        // order are noticed.
        ASSERT_EQ(Sorted[Index], Expected[Index].second) << O.Name << ", " << Size << " records";
      }
    }
  }
}

} // namespace
} // namespace hostdxe::testing

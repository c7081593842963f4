// SPDX-License-Identifier: MIT
//
// Reading Boot#### and BootOrder into the list: what is valid, what is
// deleted or skipped, the driver's markers and group members, and the hide
// marker taken out again.
#include <gtest/gtest.h>

#include <set>

#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/options/ReadBootOptions.h"
#include "tests/bootselect/options/OptionListFixture.h"
#include "uefi/LoadOption.h"

namespace hostdxe::testing {
namespace {

// Checks how stored bytes become list records. One test feeds byte blocks straight to
// IsValidLoadOption, others store variables and go through ReadBootOptions, and the marker and
// group tests mostly call ParseLoadOption directly to watch the priority it advances. The option
// bytes come from the LoadOption and MemberEntry builders, and damage is done afterwards at
// computed offsets, so each damaged option differs from a sound one in a known place.
const Bytes DiskPath = Path({PciRootNode(0), PciNode(0x17, 0), HardDriveNode(1, 0x10)});
const Bytes OtherPath = Path({PciRootNode(0), PciNode(0x1D, 0)});

struct ValidityCase {
  const char *Name;
  Bytes Option;
  bool Valid;
};

// An option is a 6-byte header (4 bytes of attributes, 2 of list length), a terminated
// description, the path list and then optional data. The parts are checked against the total size,
// because each length comes from the stored bytes.
TEST(IsValidLoadOptionTest, AcceptsOnlyOptionsWhosePartsFitTheirSize) {
  Bytes NoTerminator = LoadOption(1, u"Disk", DiskPath);
  // The 6-byte header and the four characters of "Disk" (8 bytes) put the terminator at bytes 14
  // and 15. With these two erased, the description runs on into the path.
  NoTerminator.erase(NoTerminator.begin() + 6 + 8, NoTerminator.begin() + 6 + 10);
  Bytes EndInstance = Path({PciRootNode(0)});
  // The end node is the last 4 bytes: type, subtype and a 2-byte length. Size minus 3 is the
  // subtype, and 0x01 turns the end of the whole path into the end of one instance.
  EndInstance[EndInstance.size() - 3] = 0x01;
  // Two paths whose first end node claims 8 bytes: sizes count an end node
  // as 4, so the second path starts right after its header.
  Bytes LongEnd = Concat({OtherPath, DiskPath});
  // Size minus 2 is the low byte of the end node's length, here that of the first path's end.
  LongEnd[OtherPath.size() - 2] = 8;
  Bytes LongLastEnd = DiskPath;
  // The same change on the final end node, where only 4 bytes of the list are left for the 8 it
  // claims. Its case puts 4 more bytes behind the list, so the limit that counts is the list's
  // length and not the end of the data.
  LongLastEnd[LongLastEnd.size() - 2] = 8;
  Bytes ShortNode = Path({Node(1, 1, {})});
  ShortNode[2] = 2; // a node that claims to be shorter than its header
  // The smallest valid option is 12 bytes: 6 of header, 2 for an empty description's terminator
  // and 4 for a lone end node. The 8-byte case fails at once, since 6 + 4 is already 10 before any
  // description.
  const ValidityCase Cases[] = {
      {"minimal: empty description, lone end node", LoadOption(1, u"", Path({})), true},
      {"an ordinary option with optional data", LoadOption(1, u"Disk", DiskPath, {1, 2, 3}), true},
      {"two paths that fill the list exactly", LoadOption(1, u"Two", Concat({DiskPath, OtherPath})),
       true},
      {"8 bytes: a 4-byte list leaves no room for a description",
       Concat({Bytes{1, 0, 0, 0, 4, 0}, Bytes{0x7F, 0xFF}}), false},
      {"the description has no terminator inside the data", NoTerminator, false},
      {"FilePathListLength past the end", LoadOption(1, u"Disk", DiskPath, {}, 0x200), false},
      {"FilePathListLength below 4", LoadOption(1, u"Disk", Path({}), {}, 2), false},
      {"two bytes of the list are left over",
       LoadOption(1, u"Disk", Concat({DiskPath, Bytes{0, 0}})), false},
      {"the list ends in an end-of-instance node", LoadOption(1, u"Disk", EndInstance), false},
      {"a node of unknown type", LoadOption(1, u"Disk", Path({Node(0x20, 1, {0})})), false},
      {"a node shorter than its header", LoadOption(1, u"Disk", ShortNode), false},
      {"an end node of Length 8 between two paths", LoadOption(1, u"Two", LongEnd), true},
      {"the list's last end node of Length 8",
       LoadOption(1, u"Disk", Concat({LongLastEnd, Bytes(4, 0)}), {}, int(LongLastEnd.size())),
       false},
  };
  for (const ValidityCase &Case : Cases) {
    // Each case is an exact-size heap block, so the sanitizer build sees any
    // read past its end.
    EXPECT_EQ(IsValidLoadOption(Case.Option.data(), Case.Option.size()), Case.Valid) << Case.Name;
  }
  // A null pointer with size 0 is refused as too small.
  EXPECT_FALSE(IsValidLoadOption(nullptr, 0));
}

using ReadBootOptionsTest = OptionListTest;

// Records follow BootOrder, not the variable numbers, and priorities go up by 0x100 per record.
// The second 0003 is skipped without using up a step, so 0002 gets 0x300 and not 0x400.
TEST_F(ReadBootOptionsTest, ReadsInBootOrderSequenceWithPrioritiesAndOddSizes) {
  Firmware.SetVariable(u"Boot0003", GlobalGuid, LoadOption(1, u"Three", DiskPath, {9, 8}));
  Firmware.SetVariable(u"Boot0001", GlobalGuid, LoadOption(9, u"One", OtherPath));
  // Four entries and an odd byte: 0003, 0001, 0003 (read once), 0002.
  Firmware.SetVariable(u"Boot0002", GlobalGuid, LoadOption(1, u"Two", OtherPath));
  // Nine bytes: four whole entries, with the odd last byte ignored.
  SetBootOrder({3, 0, 1, 0, 3, 0, 2, 0, 0x55});
  EXPECT_EQ(ReadBootOptions(), EFI_SUCCESS);
  auto List = Records();
  ASSERT_EQ(List.size(), 3u);
  EXPECT_EQ(mBootOptionList.Count, 3u);
  EXPECT_EQ(DescriptionOf(List[0]), u"Three");
  EXPECT_EQ(List[0]->OptionNumber, 3);
  EXPECT_EQ(List[0]->Priority, 0x100u);
  EXPECT_EQ(PathOf(List[0]), DiskPath);
  EXPECT_EQ(OptionalDataOf(List[0]), (Bytes{9, 8}));
  // The optional data lacks the driver's marker, so the option counts as someone else's.
  EXPECT_FALSE(List[0]->FirmwareManaged);
  EXPECT_EQ(List[1]->OptionNumber, 1);
  EXPECT_EQ(List[1]->Attributes, 9u);
  EXPECT_EQ(List[1]->Priority, 0x200u);
  EXPECT_EQ(List[1]->OptionalDataSize, 0u);
  EXPECT_EQ(List[2]->OptionNumber, 2);
  EXPECT_EQ(List[2]->Priority, 0x300u);
  // Tag and BbsIndex are not part of the stored option; these are the values a freshly read record
  // holds.
  EXPECT_EQ(List[2]->Tag, 0xFFFFFFFFu);
  EXPECT_EQ(List[2]->BbsIndex, 0xFFFF);
}

// The name is tried with upper-case hex digits and then with lower-case ones. A malformed option
// is deleted under whichever name it was found by, while a number that has no variable is skipped
// and does not stop the reading.
TEST_F(ReadBootOptionsTest, TriesTheLowerCaseNameAndDeletesOnlyMalformedOptions) {
  Firmware.SetVariable(u"Boot00ab", GlobalGuid, LoadOption(1, u"Lower", DiskPath));
  Bytes NoTerminator = LoadOption(1, u"Bad", DiskPath);
  // Leaves the 6-byte header and the three characters of "Bad", without terminator or path, while
  // the header still claims the full path length.
  NoTerminator.resize(6 + 6); // the description is cut before its terminator
  Firmware.SetVariable(u"Boot0002", GlobalGuid, NoTerminator);
  Bytes PastTheEnd = LoadOption(1, u"Long", DiskPath, {}, 0x400);
  Firmware.SetVariable(u"Boot00cd", GlobalGuid, PastTheEnd);
  // 0x0007 exists under neither name.
  SetBootOrder({0xAB, 0, 2, 0, 7, 0, 0xCD, 0});
  EXPECT_EQ(ReadBootOptions(), EFI_SUCCESS);
  auto List = Records();
  ASSERT_EQ(List.size(), 1u);
  EXPECT_EQ(DescriptionOf(List[0]), u"Lower");
  EXPECT_EQ(List[0]->OptionNumber, 0xAB);
  EXPECT_FALSE(Firmware.GetVariable(u"Boot0002", GlobalGuid)) << "a malformed option is deleted";
  EXPECT_FALSE(Firmware.GetVariable(u"Boot00cd", GlobalGuid))
      << "deleted under the name it was read by";
  EXPECT_TRUE(Firmware.GetVariable(u"Boot00ab", GlobalGuid));
}

// A missing BootOrder is reported as not found, but one too short for a single entry is an empty
// order and succeeds. Boot0000 is stored so that a lone zero byte wrongly read as entry 0000 would
// show up as a record.
TEST_F(ReadBootOptionsTest, AMissingOrTinyBootOrderReadsNothing) {
  Firmware.SetVariable(u"Boot0000", GlobalGuid, LoadOption(1, u"Zero", DiskPath));
  EXPECT_EQ(ReadBootOptions(), EFI_NOT_FOUND);
  EXPECT_EQ(mBootOptionList.Count, 0u);
  SetBootOrder({0});
  EXPECT_EQ(ReadBootOptions(), EFI_SUCCESS);
  EXPECT_EQ(mBootOptionList.Count, 0u);
}

// Options outside BootOrder: the driver's own are taken back as new options
// (a power cut came between their Boot#### and the BootOrder naming them)
// or, when malformed, deleted as a listed one would be; an OS's are left
// alone whatever they hold.
TEST_F(ReadBootOptionsTest, UnlistedOptionsOfTheDriversOwnAreTakenBackOrDeletedWhenMalformed) {
  const Bytes UnknownNode = Path({PciRootNode(0), Node(0xAC, 0x94, {6, 0x1F})});
  struct Case {
    const char16_t *Name;
    Bytes Option;
    bool Kept;
  };
  const Case Cases[] = {
      {u"Boot0003", LoadOption(1, u"Mine", DiskPath, FirmwareMarker), true},
      {u"Boot0004", LoadOption(1, u"Mine, damaged", UnknownNode, FirmwareMarker), false},
      {u"Boot000a", LoadOption(1, u"Mine, damaged", UnknownNode, FirmwareMarker), false},
      {u"Boot0005", LoadOption(1, u"Group, damaged", UnknownNode, GroupMarker), false},
      {u"Boot0006", LoadOption(1, u"An OS's", DiskPath), true},
      {u"Boot0007", LoadOption(1, u"An OS's, damaged", UnknownNode), true},
      {u"Boot0008", LoadOption(1, u"Marker past the end", DiskPath, FirmwareMarker, 0x100), true},
      // The readers take a lower-case name only when the upper-case one is
      // missing, and never one of mixed case: those are someone else's.
      {u"Boot000B", LoadOption(1, u"Mine", DiskPath, FirmwareMarker), true},
      {u"Boot000b", LoadOption(1, u"Someone else's", UnknownNode, FirmwareMarker), true},
      {u"Boot00Cc", LoadOption(1, u"Someone else's", DiskPath, FirmwareMarker), true},
  };
  Firmware.SetVariable(u"Boot0001", GlobalGuid, LoadOption(1, u"Listed", OtherPath));
  for (const Case &C : Cases) {
    Firmware.SetVariable(C.Name, GlobalGuid, C.Option);
  }
  SetBootOrder({1, 0});
  EXPECT_EQ(ReadBootOptions(), EFI_SUCCESS);
  auto List = Records();
  ASSERT_EQ(List.size(), 3u);
  EXPECT_EQ(List[0]->OptionNumber, 1);
  std::set<UINT16> Adopted;
  for (std::size_t Index = 1; Index < List.size(); Index++) {
    Adopted.insert(List[Index]->OptionNumber);
    EXPECT_EQ(List[Index]->Priority, BOOT_OPTION_PRIORITY_NEW);
    EXPECT_TRUE(List[Index]->FirmwareManaged);
  }
  EXPECT_EQ(Adopted, (std::set<UINT16>{3, 0xB}));
  for (const Case &C : Cases) {
    std::string Name(C.Name, C.Name + 8);
    EXPECT_EQ(Firmware.GetVariable(C.Name, GlobalGuid).has_value(), C.Kept) << Name;
  }
}

// The marker is taken off while parsing and kept as FirmwareManaged, so OptionalData holds just
// what belongs to the option. With nothing behind the marker the pointer is null and the size 0.
TEST_F(ReadBootOptionsTest, TheFirmwareMarkerAloneLeavesNoOptionalData) {
  Bytes Option = LoadOption(1, u"Mine", DiskPath, FirmwareMarker);
  UINT32 Priority = 0x100;
  BOOT_OPTION *Record =
      ParseLoadOption(&mBootOptionList, 5, Option.data(), Option.size(), &Priority);
  ASSERT_NE(Record, nullptr);
  EXPECT_TRUE(Record->FirmwareManaged);
  EXPECT_FALSE(Record->IsGroup);
  EXPECT_EQ(Record->OptionalDataSize, 0u);
  EXPECT_EQ(Record->OptionalData, nullptr);
  // Priority is read and then advanced: the record takes 0x100 and the next one would take 0x200.
  EXPECT_EQ(Priority, 0x200u);
  // Bytes after the marker are the option's own optional data.
  Bytes WithData = LoadOption(1, u"Mine", DiskPath, Concat({FirmwareMarker, Bytes{7, 7}}));
  Record = ParseLoadOption(&mBootOptionList, 6, WithData.data(), WithData.size(), &Priority);
  ASSERT_NE(Record, nullptr);
  EXPECT_EQ(OptionalDataOf(Record), (Bytes{7, 7}));
}

// The group and its members share one Boot#### variable and so one number, but each gets its own
// priority: 0x100, 0x200 and 0x300. The group header comes first and its members follow in stored
// order.
TEST_F(ReadBootOptionsTest, AGroupWithTwoMembersGivesThreeRecordsOfOneNumber) {
  Bytes First = LoadOption(1, u"SATA disk", DiskPath, FirmwareMarker);
  Bytes Second = LoadOption(1, u"NVMe disk", OtherPath, Concat({FirmwareMarker, Bytes{4, 2}}));
  // The last byte, 0xEE, starts no member entry, so it stays behind as the group's own optional
  // data.
  Bytes Group =
      LoadOption(0x109, u"Hard drives", Path({BbsNode(2)}),
                 Concat({GroupMarker, MemberEntry(First), MemberEntry(Second), Bytes{0xEE}}));
  Firmware.SetVariable(u"Boot0004", GlobalGuid, Group);
  SetBootOrder({4, 0});
  ASSERT_EQ(ReadBootOptions(), EFI_SUCCESS);
  auto List = Records();
  ASSERT_EQ(List.size(), 3u);
  EXPECT_TRUE(List[0]->IsGroup);
  EXPECT_TRUE(List[0]->FirmwareManaged);
  EXPECT_EQ(DescriptionOf(List[0]), u"Hard drives");
  EXPECT_EQ(OptionalDataOf(List[0]), (Bytes{0xEE}));
  EXPECT_EQ(DescriptionOf(List[1]), u"SATA disk");
  EXPECT_EQ(DescriptionOf(List[2]), u"NVMe disk");
  EXPECT_EQ(OptionalDataOf(List[2]), (Bytes{4, 2}));
  for (std::size_t Index = 0; Index < 3; Index++) {
    EXPECT_EQ(List[Index]->OptionNumber, 4);
    EXPECT_EQ(List[Index]->Priority, 0x100u * (Index + 1));
  }
  EXPECT_FALSE(List[1]->IsGroup);
  // A member's own marker is read just like that of a stand-alone option and is not counted as its
  // data.
  EXPECT_TRUE(List[1]->FirmwareManaged);
}

// A member entry that cannot be a member ends the scan; what is left stays
// the group's optional data and nothing outside the variable is read.
TEST_F(ReadBootOptionsTest, AMalformedMemberEndsTheMemberScan) {
  Bytes Member = LoadOption(1, u"Disk", DiskPath, FirmwareMarker);
  Bytes BrokenMember = Member;
  // Byte 4 is the low byte of the list length, right behind the 4 bytes of attributes.
  BrokenMember[4] = 0xF0; // FilePathListLength far past the entry
  struct Case {
    const char *Name;
    Bytes Entry;
  };
  // A correct entry length is the member's size plus 8 for the marker and the length field, so
  // size plus 9 is the smallest value that reaches past the data.
  const Case Cases[] = {
      {"length below the 8-byte header", MemberEntry(Member, 4)},
      {"length 0", MemberEntry(Member, 0)},
      {"length past the optional data", MemberEntry(Member, static_cast<int>(Member.size() + 9))},
      {"content that is not a load option", MemberEntry(BrokenMember)},
  };
  for (const Case &C : Cases) {
    // The cases share one global list, so without this the records of earlier cases would be
    // counted too.
    RemoveAllBootOptions();
    Bytes Group = LoadOption(1, u"Group", Path({BbsNode(2)}),
                             Concat({GroupMarker, MemberEntry(Member), C.Entry}));
    UINT32 Priority = 0x100;
    ASSERT_NE(ParseLoadOption(&mBootOptionList, 1, Group.data(), Group.size(), &Priority), nullptr)
        << C.Name;
    auto List = Records();
    // The group and the good member in front of the bad entry are kept.
    ASSERT_EQ(List.size(), 2u) << C.Name;
    // The leftover data is the bad entry as a whole, with its marker and length, because the scan
    // consumes nothing of an entry it refuses.
    EXPECT_EQ(OptionalDataOf(List[0]), C.Entry) << C.Name;
  }
}

// Each pass wraps the previous option as the only member of a new group, giving 64 levels around
// one leaf. Parsing a member can mean parsing a group again, so stored data must not set the
// recursion depth; fewer than 10 records shows that it stops early, more than 1 that nesting works
// at all.
TEST_F(ReadBootOptionsTest, NestedGroupsStopAtABoundedDepth) {
  Bytes Option = LoadOption(1, u"Leaf", DiskPath);
  for (int Level = 0; Level < 64; Level++) {
    Option = LoadOption(1, u"G", Path({BbsNode(2)}), Concat({GroupMarker, MemberEntry(Option)}));
  }
  UINT32 Priority = 0x100;
  ASSERT_NE(ParseLoadOption(&mBootOptionList, 1, Option.data(), Option.size(), &Priority), nullptr);
  EXPECT_LT(mBootOptionList.Count, 10u);
  EXPECT_GT(mBootOptionList.Count, 1u);
}

// The marker is a whole path placed in front of the real one. It is cut off only when another path
// follows, since removing it from "Marker only" would leave an option without a path. The hidden
// attribute is handled apart from that: a legacy option loses the marker but stays hidden, and an
// option that never had a marker is not touched.
TEST_F(ReadBootOptionsTest, UnhideOptionsTakesTheMarkerOutOnlyWhenAPathFollows) {
  Bytes Marker = HideMarkerPath();
  // A 4-byte node header, 16 bytes of GUID and a 4-byte end node.
  ASSERT_EQ(Marker.size(), 24u);
  Firmware.SetVariable(u"Boot0001", GlobalGuid,
                       LoadOption(LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN, u"Hidden UEFI",
                                  Concat({Marker, DiskPath})));
  Firmware.SetVariable(u"Boot0002", GlobalGuid,
                       LoadOption(LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN, u"Marker only", Marker));
  Firmware.SetVariable(u"Boot0003", GlobalGuid,
                       LoadOption(LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN, u"Hidden legacy",
                                  Concat({Marker, Path({BbsNode(2)})})));
  Firmware.SetVariable(
      u"Boot0004", GlobalGuid,
      LoadOption(LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN, u"Hidden, no marker", DiskPath));
  SetBootOrder({1, 0, 2, 0, 3, 0, 4, 0});
  ASSERT_EQ(ReadBootOptions(), EFI_SUCCESS);
  EXPECT_EQ(UnhideOptions(), EFI_SUCCESS);
  auto List = Records();
  ASSERT_EQ(List.size(), 4u);
  EXPECT_EQ(PathOf(List[0]), DiskPath);
  EXPECT_EQ(List[0]->Attributes, LOAD_OPTION_ACTIVE);
  EXPECT_EQ(PathOf(List[1]), Marker) << "a marker with nothing after it is kept";
  EXPECT_EQ(List[1]->Attributes, LOAD_OPTION_ACTIVE);
  EXPECT_EQ(PathOf(List[2]), Path({BbsNode(2)}));
  EXPECT_EQ(List[2]->Attributes, LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN)
      << "a legacy option stays hidden";
  EXPECT_EQ(List[3]->Attributes, LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN);
}

} // namespace
} // namespace hostdxe::testing

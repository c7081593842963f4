// SPDX-License-Identifier: MIT
//
// Numbering new options, deleting empty groups, the stored form and
// BootOrder, the new-option placement policy and the legacy device order.
#include <gtest/gtest.h>

#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/options/LegacyDevOrder.h"
#include "bootselect/options/OsLoaderOptions.h"
#include "bootselect/options/ReadBootOptions.h"
#include "bootselect/options/WriteBootOptions.h"
#include "common/Pool.h"
#include "tests/bootselect/options/OptionListFixture.h"
#include "uefi/VariableGuids.h"

namespace hostdxe::testing {
namespace {

// Exercises the second half of the flow, from list records back to variables. Many tests build
// records with Add, run a step such as NumberNewOptions and then look at the records or save them
// and compare the stored bytes. Numbering has to come before SaveBootOptions, because the number
// gives the variable its name and the priority gives the option its place in BootOrder. The last
// tests cover the separate legacy device order and the hiding of legacy options that have no
// device.
class WriteBootOptionsTest : public OptionListTest {
protected:
  // Releases the paths before the base destructor removes the records, since the policy test lets
  // one of them point into a record.
  ~WriteBootOptionsTest() override { ReleaseNewLoaderPaths(); }

  // A matched option with a one-node path, as the steps before numbering leave it.
  static BOOT_OPTION *Add(UINT16 Number, UINT32 Priority, UINT32 Tag, const Bytes &FilePath,
                          const std::u16string &Name = u"option") {
    // NewBootOption puts the record into the list with its defaults. Attributes are not set here,
    // and the stored forms below expect the default to be 1, active.
    BOOT_OPTION *Option = NewBootOption(&mBootOptionList);
    Option->OptionNumber = Number;
    Option->Priority = Priority;
    Option->Tag = Tag;
    // Path and description are pool copies, so the record does not point into the caller's
    // temporaries.
    Option->FilePathList =
        static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PoolAllocCopy(FilePath.size(), FilePath.data()));
    Option->FilePathListLength = FilePath.size();
    // One character more than the name's size, to take the terminator along.
    Option->Description =
        static_cast<CHAR16 *>(PoolAllocCopy((Name.size() + 1) * sizeof(CHAR16), Name.c_str()));
    // Any value other than null marks the option as matched. It is no real handle, so it suits
    // only steps that compare it; tests of lost options set it to null.
    Option->DeviceHandle = reinterpret_cast<EFI_HANDLE>(1);
    return Option;
  }
  static Bytes FilePath(const std::u16string &File) { return Path({FileNode(File)}); }

  std::vector<UINT16> StoredBootOrder() {
    std::vector<UINT16> Order;
    if (auto Data = Firmware.GetVariable(u"BootOrder", GlobalGuid)) {
      // A missing variable gives an empty order, and an odd last byte is ignored.
      for (std::size_t Offset = 0; Offset + 1 < Data->size(); Offset += 2) {
        Order.push_back(static_cast<UINT16>((*Data)[Offset] | ((*Data)[Offset + 1] << 8)));
      }
    }
    return Order;
  }
};

// Number 0xFFFF and priority 0xFFFFFFFF mark an option as new. With nothing to stand behind, the
// first one counts from zero and gets number 1 and priority 1, and the second follows with 2 and
// 2.
TEST_F(WriteBootOptionsTest, NewOptionsOnAnEmptyStoreAreNumberedFromOne) {
  Add(0xFFFF, 0xFFFFFFFF, 0x20002, FilePath(u"\\a.efi"));
  Add(0xFFFF, 0xFFFFFFFF, 0x20002, FilePath(u"\\b.efi"));
  NumberNewOptions();
  auto Options = Records();
  EXPECT_EQ(Options[0]->OptionNumber, 1);
  EXPECT_EQ(Options[0]->Priority, 1u);
  EXPECT_EQ(Options[1]->OptionNumber, 2);
  EXPECT_EQ(Options[1]->Priority, 2u);
}

// A new option goes behind the last option whose tag is not above its own and takes that priority
// plus one. SameTag follows option 3 with 0x101; New, with the next higher tag, follows SameTag
// with 0x102 and stays ahead of 0x200. Numbers continue from the highest in use, 5, and SameTag
// gets its number first although it was added later.
TEST_F(WriteBootOptionsTest, ANewOptionSortsBehindTheOptionBeforeItInItsGroup) {
  Add(3, 0x100, 0x10000, FilePath(u"\\a.efi"));
  Add(5, 0x200, 0x30000, FilePath(u"\\c.efi"));
  BOOT_OPTION *New = Add(0xFFFF, 0xFFFFFFFF, 0x20000, FilePath(u"\\b.efi"));
  BOOT_OPTION *SameTag = Add(0xFFFF, 0xFFFFFFFF, 0x10000, FilePath(u"\\d.efi"));
  NumberNewOptions();
  EXPECT_EQ(New->OptionNumber, 7);
  EXPECT_EQ(New->Priority, 0x102u) << "behind the last option of the groups before it";
  EXPECT_EQ(SameTag->OptionNumber, 6);
  EXPECT_EQ(SameTag->Priority, 0x101u);
  SaveBootOptions();
  // Sorted by priority, 0x100, 0x101, 0x102 and 0x200 belong to options 3, 6, 7 and 5.
  EXPECT_EQ(StoredBootOrder(), (std::vector<UINT16>{3, 6, 7, 5}));
}

// After 0xFFFE the next number would be 0xFFFF, which means "not numbered yet" in a record. The
// search therefore turns to free low numbers and has to check both the list and the store.
TEST_F(WriteBootOptionsTest, NumbersAboveFFFEComeFromTheFreeOnesAndFFFFIsNeverGiven) {
  Add(0xFFFE, 0x100, 0, FilePath(u"\\a.efi"));
  Add(1, 0x200, 0, FilePath(u"\\b.efi"));
  Firmware.SetVariable(u"Boot0002", GlobalGuid, LoadOption(1, u"other", FilePath(u"\\x.efi")));
  BOOT_OPTION *First = Add(0xFFFF, 0xFFFFFFFF, 0, FilePath(u"\\c.efi"));
  BOOT_OPTION *Second = Add(0xFFFF, 0xFFFFFFFF, 0, FilePath(u"\\d.efi"));
  NumberNewOptions();
  EXPECT_EQ(First->OptionNumber, 3) << "1 is in the list and Boot0002 is stored";
  EXPECT_EQ(Second->OptionNumber, 4);
}

// Counting on from 5 would give 6, 7 and 8, but 6, 8 and 0xA are stored without being listed. The
// new options get 7, 9 and 0xB. Boot000a shows that the check must try the lower-case name too.
TEST_F(WriteBootOptionsTest, ANewOptionNeverOverwritesAStoredOptionOutsideBootOrder) {
  Add(5, 0x100, 0, FilePath(u"\\a.efi"));
  // Kept by an OS outside BootOrder, one of them under a lower-case name.
  const Bytes Updater = LoadOption(1, u"Firmware Updater", FilePath(u"\\fwupd.efi"));
  Firmware.SetVariable(u"Boot0006", GlobalGuid, Updater);
  Firmware.SetVariable(u"Boot0008", GlobalGuid, Updater);
  Firmware.SetVariable(u"Boot000a", GlobalGuid, Updater);
  std::vector<BOOT_OPTION *> New;
  for (const char16_t *File : {u"\\b.efi", u"\\c.efi", u"\\d.efi"}) {
    New.push_back(Add(0xFFFF, 0xFFFFFFFF, 0, FilePath(File)));
  }
  NumberNewOptions();
  EXPECT_EQ(New[0]->OptionNumber, 7);
  EXPECT_EQ(New[1]->OptionNumber, 9);
  EXPECT_EQ(New[2]->OptionNumber, 0xB);
  SaveBootOptions();
  for (const char16_t *Name : {u"Boot0006", u"Boot0008", u"Boot000a"}) {
    EXPECT_EQ(Firmware.GetVariable(Name, GlobalGuid), Updater);
  }
}

// A stored BootFFFF carries the number that marks new options, so it cannot stay there. It becomes
// 4, one above the highest other number, with its content unchanged. Its priority comes from
// BootOrder and is not the new-option one, which is why it remains ahead of 3.
TEST_F(WriteBootOptionsTest, ABootFFFFListedInBootOrderMovesToANewNumber) {
  const Bytes Option = LoadOption(1, u"odd number", FilePath(u"\\a.efi"));
  Firmware.SetVariable(u"BootFFFF", GlobalGuid, Option);
  Firmware.SetVariable(u"Boot0003", GlobalGuid, LoadOption(1, u"three", FilePath(u"\\b.efi")));
  SetBootOrder({0xFF, 0xFF, 3, 0});
  ReadBootOptions();
  NumberNewOptions();
  SaveBootOptions();
  EXPECT_EQ(Firmware.GetVariable(u"Boot0004", GlobalGuid), Option);
  EXPECT_FALSE(Firmware.GetVariable(u"BootFFFF", GlobalGuid).has_value())
      << "the old variable is left behind";
  EXPECT_EQ(StoredBootOrder(), (std::vector<UINT16>{4, 3})) << "it keeps its place";
}

// A group's members are the records that share its number. Number 4 belongs to its header alone,
// so record and variable both go; number 5 has a second record and stays.
TEST_F(WriteBootOptionsTest, GroupsWithoutMembersAreDeleted) {
  BOOT_OPTION *Empty = Add(4, 0x100, 0x70007, Path({BbsNode(2)}));
  Empty->IsGroup = TRUE;
  BOOT_OPTION *Group = Add(5, 0x200, 0x80008, Path({BbsNode(5)}));
  Group->IsGroup = TRUE;
  Add(5, 0x300, 0x80008, Path({BbsNode(5)}));
  Firmware.SetVariable(u"Boot0004", GlobalGuid, LoadOption(1, u"old", Path({BbsNode(2)})));
  DeleteEmptyGroups();
  ASSERT_EQ(Records().size(), 2u);
  EXPECT_EQ(Records()[0], Group);
  EXPECT_FALSE(Firmware.GetVariable(u"Boot0004", GlobalGuid).has_value());
}

// The marker comes right behind the path and before the option's own data, which is where the
// reader looks for it. The members of a group are stored inside the group's variable, each with a
// marker of its own, and BootOrder names the group's number once.
TEST_F(WriteBootOptionsTest, StoredFormCarriesMarkersMembersAndOptionalData) {
  BOOT_OPTION *Plain = Add(1, 0x100, 0, FilePath(u"\\a.efi"), u"plain");
  Plain->FirmwareManaged = TRUE;
  Plain->OptionalData = PoolAllocCopy(2, "xy");
  Plain->OptionalDataSize = 2;
  BOOT_OPTION *Group = Add(2, 0x200, 0, Path({BbsNode(2)}), u"group");
  Group->FirmwareManaged = TRUE;
  Group->IsGroup = TRUE;
  Add(2, 0x300, 0, Path({BbsNode(2)}), u"disk 1");
  Add(2, 0x400, 0, Path({BbsNode(2)}), u"disk 2");
  // Without FirmwareManaged no marker is written, so the option still reads as an OS's own at the
  // next boot.
  Add(3, 0x500, 0, FilePath(u"\\os.efi"), u"os-made");
  BOOT_OPTION *NoPath = Add(4, 0x600, 0, FilePath(u"\\n.efi"));
  // An option without a path cannot be stored in a valid form, so it gets neither a variable nor a
  // place in BootOrder.
  NoPath->FilePathListLength = 0;
  SaveBootOptions();

  EXPECT_EQ(Firmware.GetVariable(u"Boot0001", GlobalGuid),
            Concat({LoadOption(1, u"plain", FilePath(u"\\a.efi")), FirmwareMarker, {'x', 'y'}}));
  EXPECT_EQ(Firmware.GetVariable(u"Boot0003", GlobalGuid),
            LoadOption(1, u"os-made", FilePath(u"\\os.efi")));
  EXPECT_FALSE(Firmware.GetVariable(u"Boot0004", GlobalGuid).has_value());
  EXPECT_EQ(StoredBootOrder(), (std::vector<UINT16>{1, 2, 3}));

  // The group reads back as three records: header and both members.
  auto Stored = Firmware.GetVariable(u"Boot0002", GlobalGuid);
  ASSERT_TRUE(Stored.has_value());
  EXPECT_EQ(
      *Stored,
      Concat(
          {LoadOption(1, u"group", Path({BbsNode(2)})), GroupMarker,
           MemberEntry(Concat({LoadOption(1, u"disk 1", Path({BbsNode(2)})), FirmwareMarker})),
           MemberEntry(Concat({LoadOption(1, u"disk 2", Path({BbsNode(2)})), FirmwareMarker}))}));
  // Empties the list first, so the three records below can only come from the stored bytes.
  RemoveAllBootOptions();
  UINT32 Priority = 0x100;
  ParseLoadOption(&mBootOptionList, 2, Stored->data(), Stored->size(), &Priority);
  ASSERT_EQ(Records().size(), 3u);
  EXPECT_TRUE(Records()[0]->IsGroup);
  EXPECT_EQ(DescriptionOf(Records()[2]), u"disk 2");
}

// A repeated number must be read once. If each repeat became another record, records that share a
// number would be saved as the members of one group, and a plain option would change its form.
TEST_F(WriteBootOptionsTest, AnOptionListedManyTimesInBootOrderKeepsItsStoredForm) {
  const Bytes Plain = Concat({LoadOption(1, u"UEFI: stick", FilePath(u"\\s.efi")), FirmwareMarker});
  const Bytes Group =
      Concat({LoadOption(1, u"group", Path({BbsNode(2)})), GroupMarker,
              MemberEntry(Concat({LoadOption(1, u"disk 1", Path({BbsNode(2)})), FirmwareMarker})),
              MemberEntry(Concat({LoadOption(1, u"disk 2", Path({BbsNode(2)})), FirmwareMarker}))});
  Firmware.SetVariable(u"Boot0006", GlobalGuid, Plain);
  Firmware.SetVariable(u"Boot0007", GlobalGuid, Group);
  // 600 copies of 0006 would make a group record past the 64 KiB limit.
  Bytes Order;
  for (int Copy = 0; Copy < 600; Copy++) {
    Order.insert(Order.end(), {6, 0, 7, 0});
  }
  SetBootOrder(Order);
  // The second round reads what the first one saved, so a form that changes a little with each
  // boot would show up here.
  for (int Boot = 0; Boot < 2; Boot++) {
    ReadBootOptions();
    SaveBootOptions();
    RemoveAllBootOptions();
    EXPECT_EQ(Firmware.GetVariable(u"Boot0006", GlobalGuid), Plain) << "boot " << Boot;
    EXPECT_EQ(Firmware.GetVariable(u"Boot0007", GlobalGuid), Group) << "boot " << Boot;
    EXPECT_EQ(StoredBootOrder(), (std::vector<UINT16>{6, 7})) << "boot " << Boot;
  }
}

// With no options left, the variable is deleted instead of keeping an order that names options no
// longer in the list.
TEST_F(WriteBootOptionsTest, AnEmptyListDeletesBootOrder) {
  SetBootOrder({1, 0});
  SaveBootOptions();
  EXPECT_FALSE(Firmware.GetVariable(u"BootOrder", GlobalGuid).has_value());
}

// An OS tool may store BootOrder or a Boot#### without runtime access; the
// store refuses a write with other attributes, so the firmware deletes and
// writes again rather than leave its order unwritten.
TEST_F(WriteBootOptionsTest, BootOrderAndOptionsStoredWithOtherAttributesAreRewritten) {
  // Attributes 3 are non-volatile and boot service access; the firmware writes 7, which adds
  // runtime access.
  Firmware.SetVariable(u"BootOrder", GlobalGuid, {9, 0, 9}, 3);
  Firmware.SetVariable(u"Boot0001", GlobalGuid, {1, 2, 3}, 3);
  Add(1, 1, 0x20002, FilePath(u"\\a.efi"));
  ASSERT_EQ(SaveBootOptions(), EFI_SUCCESS);
  EXPECT_EQ(StoredBootOrder(), std::vector<UINT16>{1});
  UINT32 Attributes = 0;
  ASSERT_TRUE(Firmware.GetVariable(u"BootOrder", GlobalGuid, &Attributes).has_value());
  EXPECT_EQ(Attributes, 7u);
  auto Option = Firmware.GetVariable(u"Boot0001", GlobalGuid, &Attributes);
  ASSERT_TRUE(Option.has_value());
  EXPECT_EQ(Attributes, 7u);
  // The old content was 3 bytes long, so a larger size shows that the option was replaced and not
  // just given new attributes.
  EXPECT_GT(Option->size(), 3u);
}

// Readers try Boot00ab for option 0xAB only when Boot00AB is missing. An
// option read by its lower-case name is saved once, under the upper-case
// one; a lower-case twin of a stored upper-case option is someone else's
// variable and is kept as it is, whatever the option's fate.
TEST_F(WriteBootOptionsTest, ALowerCaseNameGoesOnlyWithTheOptionThatWasReadByIt) {
  const Bytes Unrelated = LoadOption(1, u"someone else's", FilePath(u"\\x.efi"));
  struct Case {
    const char *What;
    std::vector<std::pair<std::u16string, Bytes>> Stored;
    bool DeviceFound;
    std::vector<std::u16string> Present;
    std::vector<std::u16string> Absent;
  };
  const Case Cases[] = {
      {"an option stored only as Boot00ab",
       {{u"Boot00ab", LoadOption(1, u"lower", FilePath(u"\\a.efi"))}},
       true,
       {u"Boot00AB"},
       {u"Boot00ab"}},
      {"Boot00AB beside an unrelated Boot00ab",
       {{u"Boot00AB", LoadOption(1, u"upper", FilePath(u"\\a.efi"))}, {u"Boot00ab", Unrelated}},
       true,
       {u"Boot00AB", u"Boot00ab"},
       {}},
      {"an option stored only as Boot00ab whose device is gone",
       {{u"Boot00ab", LoadOption(1, u"lower", FilePath(u"\\a.efi"))}},
       false,
       {},
       {u"Boot00AB", u"Boot00ab"}},
      {"Boot00AB whose device is gone beside an unrelated Boot00ab",
       {{u"Boot00AB", LoadOption(1, u"upper", FilePath(u"\\a.efi"))}, {u"Boot00ab", Unrelated}},
       false,
       {u"Boot00ab"},
       {u"Boot00AB"}},
  };
  for (const Case &C : Cases) {
    Firmware.Variables().Erase(u"Boot00AB", GlobalGuid);
    Firmware.Variables().Erase(u"Boot00ab", GlobalGuid);
    for (const auto &[Name, Data] : C.Stored) {
      Firmware.SetVariable(Name, GlobalGuid, Data);
    }
    SetBootOrder({0xAB, 0});
    ASSERT_EQ(ReadBootOptions(), EFI_SUCCESS) << C.What;
    ASSERT_EQ(mBootOptionList.Count, 1u) << C.What;
    mBootOptionList.Head->DeviceHandle = C.DeviceFound ? reinterpret_cast<EFI_HANDLE>(1) : nullptr;
    DeleteLostOptions();
    ASSERT_EQ(SaveBootOptions(), EFI_SUCCESS) << C.What;
    for (const std::u16string &Name : C.Present) {
      EXPECT_TRUE(Firmware.GetVariable(Name, GlobalGuid).has_value()) << C.What;
    }
    for (const std::u16string &Name : C.Absent) {
      EXPECT_FALSE(Firmware.GetVariable(Name, GlobalGuid).has_value()) << C.What;
    }
    if (C.Stored.size() == 2) {
      EXPECT_EQ(Firmware.GetVariable(u"Boot00ab", GlobalGuid), Unrelated)
          << C.What << ": the unrelated variable is unchanged";
    }
    EXPECT_EQ(StoredBootOrder(), C.DeviceFound ? std::vector<UINT16>{0xAB} : std::vector<UINT16>{})
        << C.What;
    RemoveAllBootOptions();
  }
}

// A number of digits only has one name.
TEST_F(WriteBootOptionsTest, AnOptionNumberOfDigitsOnlyIsSavedUnderItsOneName) {
  Firmware.SetVariable(u"Boot0001", GlobalGuid, {4, 5, 6});
  Add(0x0001, 2, 0x20002, FilePath(u"\\b.efi"));
  ASSERT_EQ(SaveBootOptions(), EFI_SUCCESS);
  auto Digits = Firmware.GetVariable(u"Boot0001", GlobalGuid);
  ASSERT_TRUE(Digits.has_value());
  EXPECT_GT(Digits->size(), 3u);
}

// The placement policy: the loader option made in this boot goes first
// (1), last (2) or stays (0, missing, other values).
TEST_F(WriteBootOptionsTest, NewLoaderOptionsArePlacedByTheNewOptionPolicy) {
  const EFI_GUID PolicyGuid = NEW_OPTION_POLICY_VARIABLE_GUID;
  struct Case {
    std::optional<UINT8> Policy;
    std::vector<UINT32> Expected; // old, new, later, demoted network option
  };
  // The network option was demoted to the lowest priority and stays there.
  const Case Cases[] = {
      {1, {0x101, 0x100, 0x201, 0xFFFFFFFF}}, {2, {0x100, 0x201, 0x200, 0xFFFFFFFF}},
      {0, {0x100, 0x101, 0x200, 0xFFFFFFFF}}, {std::nullopt, {0x100, 0x101, 0x200, 0xFFFFFFFF}},
      {7, {0x100, 0x101, 0x200, 0xFFFFFFFF}},
  };
  for (const Case &C : Cases) {
    RemoveAllBootOptions();
    ReleaseNewLoaderPaths();
    if (C.Policy) {
      Firmware.SetVariable(u"NewOptionPolicy", PolicyGuid, {*C.Policy});
    } else {
      // A write of size 0 deletes the variable, so the policy of the case before does not carry
      // over.
      Firmware.Variables().SetVariable(u"NewOptionPolicy", &PolicyGuid, 0, 0, nullptr);
    }
    BOOT_OPTION *Old = Add(1, 0x100, 0, FilePath(u"\\a.efi"));
    BOOT_OPTION *New = Add(3, 0x101, 0, FilePath(u"\\new.efi"));
    BOOT_OPTION *Later = Add(2, 0x200, 0, FilePath(u"\\b.efi"));
    BOOT_OPTION *Network = Add(4, 0xFFFFFFFF, 0, FilePath(u"\\pxe.efi"));
    // Room for a single pointer. The entry is New's own path, which ties the option in the list to
    // the loader found in this boot.
    mNewLoaderPaths = static_cast<EFI_DEVICE_PATH_PROTOCOL **>(PoolAlloc(sizeof(VOID *)));
    mNewLoaderPaths[0] = New->FilePathList;
    mNewLoaderPathCount = 1;
    ApplyNewOptionPolicy();
    EXPECT_EQ(
        (std::vector<UINT32>{Old->Priority, New->Priority, Later->Priority, Network->Priority}),
        C.Expected)
        << "policy " << (C.Policy ? int(*C.Policy) : -1);
    // The policy uses up the new paths, so a second call would not move the same option again.
    EXPECT_EQ(mNewLoaderPathCount, 0u);
  }
}

// The order is a 4-byte device type, a 2-byte length and one 2-byte index per device. The length
// counts itself: 2 + 2 * 2 = 6 for two devices. The inactive device keeps its place but has 0xFF
// as its high byte, so index 5 is stored as 5, 0xFF. The group header and the UEFI option add no
// entry.
TEST_F(WriteBootOptionsTest, LegacyOrderListsTheGroupsDevicesWithDisabledOnesMarked) {
  BOOT_OPTION *Group = Add(1, 0x100, 0, Path({BbsNode(2)}));
  Group->IsGroup = TRUE;
  BOOT_OPTION *First = Add(1, 0x200, 0, Path({BbsNode(2)}));
  First->BbsIndex = 3;
  BOOT_OPTION *Second = Add(1, 0x300, 0, Path({BbsNode(2)}));
  Second->BbsIndex = 5;
  Second->Attributes = 0;
  Add(2, 0x400, 0, FilePath(u"\\uefi.efi"));
  UINT8 *Order = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(BuildLegacyDevOrder(&Order, &Size), EFI_SUCCESS);
  EXPECT_EQ(Bytes(Order, Order + Size), (Bytes{2, 0, 0, 0, 6, 0, 3, 0, 5, 0xFF}));
  // The buffer is handed to the caller, who has to free it.
  PoolFree(Order);
}

// LegacyDevOrder is written with the attributes Setup has, here 7, while OldLegacyDevOrder gets 3.
// Once no legacy option is left, both variables are deleted.
TEST_F(WriteBootOptionsTest, LegacyOrderTakesSetupsAttributesAndIsDeletedWithoutLegacyOptions) {
  const EFI_GUID OrderGuid = LEGACY_DEV_ORDER_VARIABLE_GUID;
  const EFI_GUID SetupGuid = SETUP_VARIABLE_GUID;
  Firmware.SetVariable(u"Setup", SetupGuid, Bytes(16, 0), 7);
  BOOT_OPTION *Disk = Add(1, 0x100, 0, Path({BbsNode(2)}));
  Disk->BbsIndex = 4;
  SaveLegacyDevOrder();
  UINT32 Attributes = 0;
  // A legacy option outside a group is listed too. The first 4 is the length, 2 for itself and 2
  // for one device; the second is the device index.
  EXPECT_EQ(Firmware.GetVariable(u"LegacyDevOrder", OrderGuid, &Attributes),
            (Bytes{2, 0, 0, 0, 4, 0, 4, 0}));
  EXPECT_EQ(Attributes, 7u);
  EXPECT_TRUE(Firmware.GetVariable(u"OldLegacyDevOrder", OrderGuid, &Attributes).has_value());
  EXPECT_EQ(Attributes, 3u);

  RemoveAllBootOptions();
  SaveLegacyDevOrder();
  EXPECT_FALSE(Firmware.GetVariable(u"LegacyDevOrder", OrderGuid).has_value());
  EXPECT_FALSE(Firmware.GetVariable(u"OldLegacyDevOrder", OrderGuid).has_value());
}

// Lost has no device, and it is the only member of Lonely, so the group counts as memberless and
// is hidden with it. Kept has a member with a device, so both stay as they are. Uefi has no device
// either, but hiding applies to legacy paths only.
TEST_F(WriteBootOptionsTest, UnmatchedLegacyOptionsAndMemberlessGroupsAreHidden) {
  BOOT_OPTION *Lonely = Add(1, 0x100, 0, Path({BbsNode(2)}));
  Lonely->IsGroup = TRUE;
  BOOT_OPTION *Lost = Add(1, 0x200, 0, Path({BbsNode(2)}));
  Lost->DeviceHandle = nullptr;
  BOOT_OPTION *Kept = Add(2, 0x300, 0, Path({BbsNode(3)}));
  Kept->IsGroup = TRUE;
  BOOT_OPTION *Present = Add(2, 0x400, 0, Path({BbsNode(3)}));
  BOOT_OPTION *Uefi = Add(3, 0x500, 0, FilePath(u"\\a.efi"));
  Uefi->DeviceHandle = nullptr;
  HideUnmatchedLegacyOptions();
  Bytes Marker = HideMarkerPath();
  // Hiding puts the marker path in front and leaves the old path complete behind it, so
  // UnhideOptions can cut the marker off again.
  EXPECT_EQ(PathOf(Lonely), Concat({Marker, Path({BbsNode(2)})}));
  EXPECT_EQ(PathOf(Lost), Concat({Marker, Path({BbsNode(2)})}));
  EXPECT_EQ(PathOf(Kept), Path({BbsNode(3)}));
  EXPECT_EQ(PathOf(Present), Path({BbsNode(3)}));
  EXPECT_EQ(PathOf(Uefi), FilePath(u"\\a.efi"));
}

} // namespace
} // namespace hostdxe::testing

// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/ConfigTable.h"
#include "common/Hob.h"
#include "common/ModuleGlobals.h"
#include "tests/support/PoolOnlyPlatform.h"

namespace {

const EFI_GUID Wanted =
    EFI_GUID_VALUE(0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55);
const EFI_GUID Other =
    EFI_GUID_VALUE(0x99999999, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55);

// Builds a HOB list into a buffer of exactly its size, so that any read past
// the last HOB is caught by the address sanitizer.
class HobListBuilder {
public:
  HobListBuilder &Raw(UINT16 Type, UINT16 Length, std::vector<UINT8> Body = {}) {
    EFI_HOB_GENERIC_HEADER Header = {Type, Length, 0};
    const auto *Bytes = reinterpret_cast<const UINT8 *>(&Header);
    Data.insert(Data.end(), Bytes, Bytes + sizeof(Header));
    Data.insert(Data.end(), Body.begin(), Body.end());
    return *this;
  }
  HobListBuilder &Guid(const EFI_GUID &Name, std::vector<UINT8> Payload = {}) {
    std::vector<UINT8> Body(reinterpret_cast<const UINT8 *>(&Name),
                            reinterpret_cast<const UINT8 *>(&Name) + sizeof(Name));
    Body.insert(Body.end(), Payload.begin(), Payload.end());
    return Raw(EFI_HOB_TYPE_GUID_EXTENSION, static_cast<UINT16>(8 + Body.size()), Body);
  }
  HobListBuilder &End() { return Raw(EFI_HOB_TYPE_END_OF_HOB_LIST, 8); }
  std::vector<UINT8> Build() { return std::vector<UINT8>(Data.begin(), Data.end()); }

private:
  std::vector<UINT8> Data;
};

class HobTest : public ::testing::Test {
protected:
  void SetUp() override { Install(nullptr); }
  void Install(VOID *HobList) {
    Table = {EFI_HOB_LIST_GUID, HobList};
    Platform.SystemTable()->ConfigurationTable = &Table;
    Platform.SystemTable()->NumberOfTableEntries = HobList != nullptr ? 1 : 0;
    InitializeModuleGlobals(Platform.ImageHandle(), Platform.SystemTable());
  }

  hostdxe::testing::PoolOnlyPlatform Platform;
  EFI_CONFIGURATION_TABLE Table{};
};

TEST_F(HobTest, FindsEachMatchingGuidHobInTurn) {
  auto List = HobListBuilder()
                  .Raw(EFI_HOB_TYPE_HANDOFF, 56, std::vector<UINT8>(48))
                  .Guid(Other)
                  .Guid(Wanted, {1, 2, 3, 4, 5, 6, 7, 8})
                  .Raw(EFI_HOB_TYPE_CPU, 16, std::vector<UINT8>(8))
                  .Guid(Wanted, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9})
                  .End()
                  .Build();
  Install(List.data());

  VOID *Hob = FindGuidHob(&Wanted);
  ASSERT_EQ(Hob, List.data() + 56 + 24);
  EXPECT_EQ(GetGuidHobDataSize(Hob), 8u);
  EXPECT_EQ(static_cast<UINT8 *>(GetGuidHobData(Hob))[0], 1);

  ASSERT_EQ(FindNextGuidHob(&Wanted, &Hob), EFI_SUCCESS);
  EXPECT_EQ(Hob, List.data() + 56 + 24 + 32 + 16);
  EXPECT_EQ(GetGuidHobDataSize(Hob), 16u);

  VOID *Last = Hob;
  EXPECT_EQ(FindNextGuidHob(&Wanted, &Hob), EFI_NOT_FOUND);
  EXPECT_EQ(Hob, Last);
  VOID *EndHob = List.data() + List.size() - 8;
  EXPECT_EQ(FindNextGuidHob(&Wanted, &EndHob), EFI_NOT_FOUND);
  VOID *NoHob = NULL;
  EXPECT_EQ(FindNextGuidHob(&Wanted, &NoHob), EFI_INVALID_PARAMETER);
}

TEST_F(HobTest, NoMatchOrNoListGivesNullWithoutReadingPastTheEnd) {
  EXPECT_EQ(FindGuidHob(&Wanted), nullptr); // no HOB list at all

  auto List = HobListBuilder().Guid(Other).End().Build();
  Install(List.data());
  EXPECT_EQ(FindGuidHob(&Wanted), nullptr);
  auto OnlyEnd = HobListBuilder().End().Build();
  Install(OnlyEnd.data());
  EXPECT_EQ(FindGuidHob(&Wanted), nullptr);
}

TEST_F(HobTest, MalformedListsEndTheWalk) {
  // A HOB shorter than the generic header (including length 0, which would
  // otherwise never move the walk) ends it before the matching HOB.
  for (UINT16 Length : {0, 4, 7}) {
    SCOPED_TRACE(Length);
    auto List = HobListBuilder().Raw(EFI_HOB_TYPE_CPU, Length).Guid(Wanted).End().Build();
    Install(List.data());
    EXPECT_EQ(FindGuidHob(&Wanted), nullptr);
    VOID *First = List.data();
    EXPECT_EQ(FindNextGuidHob(&Wanted, &First), EFI_NOT_FOUND);
  }

  // A GUID HOB too short to hold a name is never compared: the name it would
  // have is made of its own first half and the end HOB that follows.
  EFI_HOB_GENERIC_HEADER EndHeader = {EFI_HOB_TYPE_END_OF_HOB_LIST, 8, 0};
  EFI_GUID Spanning;
  std::memcpy(&Spanning, &Wanted, 8);
  std::memcpy(reinterpret_cast<UINT8 *>(&Spanning) + 8, &EndHeader, 8);
  std::vector<UINT8> Half(reinterpret_cast<const UINT8 *>(&Spanning),
                          reinterpret_cast<const UINT8 *>(&Spanning) + 8);
  auto Short = HobListBuilder().Raw(EFI_HOB_TYPE_GUID_EXTENSION, 16, Half).End().Build();
  Install(Short.data());
  EXPECT_EQ(FindGuidHob(&Spanning), nullptr);
}

TEST_F(HobTest, ConfigurationTablesAndTheCachedServices) {
  VOID *Found = reinterpret_cast<VOID *>(1);
  EXPECT_EQ(GetConfigTable(&Wanted, &Found), EFI_NOT_FOUND); // empty table
  EXPECT_EQ(Found, nullptr);
  EFI_DXE_SERVICES *Dxe = reinterpret_cast<EFI_DXE_SERVICES *>(1);
  EXPECT_EQ(GetDxeServices(&Dxe), EFI_NOT_AVAILABLE_YET);
  EXPECT_EQ(Dxe, nullptr);
  EXPECT_EQ(GetHobList(), nullptr);

  EFI_DXE_SERVICES Services{};
  UINT8 HobList[8] = {};
  EFI_CONFIGURATION_TABLE Tables[] = {
      {Other, nullptr},
      {EFI_DXE_SERVICES_TABLE_GUID, &Services},
      {EFI_HOB_LIST_GUID, HobList},
  };
  Platform.SystemTable()->ConfigurationTable = Tables;
  Platform.SystemTable()->NumberOfTableEntries = ARRAY_COUNT(Tables);
  EXPECT_EQ(GetConfigTable(&Other, &Found), EFI_NOT_FOUND); // a NULL table
  ASSERT_EQ(GetDxeServices(&Dxe), EFI_SUCCESS);
  EXPECT_EQ(Dxe, &Services);
  EXPECT_EQ(GetHobList(), HobList);

  // Both stay cached while the driver runs, and are forgotten when a driver
  // is entered with a new system table.
  Platform.SystemTable()->NumberOfTableEntries = 0;
  EXPECT_EQ(GetDxeServices(&Dxe), EFI_SUCCESS);
  EXPECT_EQ(GetHobList(), HobList);
  InitializeModuleGlobals(Platform.ImageHandle(), Platform.SystemTable());
  EXPECT_EQ(GetDxeServices(&Dxe), EFI_NOT_AVAILABLE_YET);
  EXPECT_EQ(GetHobList(), nullptr);
}

} // namespace

// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>

#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "devicepath/DevicePathUtilities.h"
#include "tests/devicepath/DevicePathFixtures.h"
#include "tests/support/PoolOnlyPlatform.h"

namespace {

using hostdxe::testing::AsPath;
using hostdxe::testing::Bytes;
using hostdxe::testing::Concat;
using hostdxe::testing::EndInstanceNode;
using hostdxe::testing::EndNode;
using hostdxe::testing::FilePathNode;
using hostdxe::testing::Node;
using hostdxe::testing::PathOf;
using hostdxe::testing::PciNode;
using hostdxe::testing::PciRootNode;

// Runs each test against its own PoolOnlyPlatform, which counts pool allocations and frees.
// Because TearDown checks those counts, every path a test gets back must go through Take, be
// handed to a function that frees it, or be NULL.
class DevicePathUtilitiesTest : public ::testing::Test {
protected:
  // Points the module's globals at this test's platform, so the pool calls of the utilities are
  // counted and can be made to fail here.
  void SetUp() override { InitializeModuleGlobals(Platform.ImageHandle(), Platform.SystemTable()); }
  void TearDown() override {
    // A result that was never freed fails the test here, even when each comparison in the body
    // passed.
    EXPECT_EQ(Platform.OutstandingAllocations(), 0u);
    EXPECT_EQ(Platform.BadFrees(), 0u);
  }

  // The bytes of a pool path (sized by its own end node), then freed.
  static Bytes Take(EFI_DEVICE_PATH_PROTOCOL *Path) {
    // The failure is non-fatal, and the empty result then also differs from the path the caller
    // expects, so a NULL is reported without being dereferenced.
    if (Path == nullptr) {
      ADD_FAILURE() << "expected a path, got NULL";
      return {};
    }
    auto *Start = reinterpret_cast<const std::uint8_t *>(Path);
    // The bytes are copied out before PoolFree, since Start points into the pool block.
    // DevicePathSize stops early at a broken node, so a damaged copy comes out short and fails the
    // comparison.
    Bytes Out(Start, Start + DevicePathSize(Path));
    PoolFree(Path);
    return Out;
  }

  hostdxe::testing::PoolOnlyPlatform Platform;
};

// A node of the given total length (at least 20 bytes): a hardware vendor
// node padded with zeros.
Bytes VendorNodeOfLength(std::size_t Length) {
  // The 4-byte header and 16-byte GUID make up the 20 bytes, so 0x8000 adds 0x7FEC zeros. A Length
  // below 20 would wrap around to a huge count.
  return Node(1, 4).Guid("11111111-2222-3333-4444-555555555555").Zeros(Length - 20);
}

struct WellFormedCase {
  const char *Name;
  Bytes Path;
  bool WellFormed;
};

TEST_F(DevicePathUtilitiesTest, WellFormednessChecksEveryNodeAndTheEndNode) {
  // A length below the 4-byte header cannot be stepped over, and a length of 0 would keep a walk
  // in place forever. The length is little-endian in bytes 2 and 3, so 05 00 gives an end node of
  // 5 bytes where exactly 4 are required.
  const WellFormedCase Cases[] = {
      {"only an end node", EndNode(), true},
      {"PciRoot/Pci/file", PathOf({PciRootNode(), PciNode(0x1F, 2), FilePathNode(u"\\a.efi")}),
       true},
      {"two instances", Concat({PciRootNode(), EndInstanceNode(), PathOf({PciRootNode(1)})}), true},
      {"node of length 2", PathOf({Node(1, 1).Raw({0, 0}).Length(2)}), false},
      {"node of length 0", PathOf({Node(1, 1).Raw({0, 0}).Length(0)}), false},
      {"end node of length 5", Bytes{0x7F, 0xFF, 0x05, 0x00, 0x00}, false},
      {"file path without its zero character",
       PathOf({Node(4, 4).Ucs2(u"\\a.efi", /*Terminate=*/false)}), false},
      {"file path of header only", PathOf({Node(4, 4)}), false},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(DevicePathIsWellFormed(AsPath(Case.Path)) != FALSE, Case.WellFormed) << Case.Name;
    UINTN Size = 0;
    // The bounded check must reach the same verdict as the unbounded one when it is given the
    // exact buffer size.
    EXPECT_EQ(DevicePathIsWellFormedWithin(Case.Path.data(), Case.Path.size(), &Size) != FALSE,
              Case.WellFormed)
        << Case.Name;
    // Size is compared only on success, where it includes the end node; what it holds after a
    // refusal is left open.
    if (Case.WellFormed) {
      EXPECT_EQ(Size, Case.Path.size()) << Case.Name;
    }
  }
  EXPECT_FALSE(DevicePathIsWellFormed(nullptr));
  // A NULL buffer is refused even with a non-zero size, and the size output may be omitted.
  EXPECT_FALSE(DevicePathIsWellFormedWithin(nullptr, 100, nullptr));
}

TEST_F(DevicePathUtilitiesTest, WellFormedWithinNeverReadsPastTheBuffer) {
  Bytes Path = PathOf({PciRootNode(), PciNode(1, 0)});
  // Every truncation of the path is refused; under ASan a read past the
  // vector's heap block would fail the test.
  for (std::size_t Size = 0; Size < Path.size(); Size++) {
    // The path has 12 + 6 + 4 = 22 bytes, so sizes 0 to 21 are tried. At 18 both nodes are whole
    // and only the end node is gone, which must still be refused.
    Bytes Truncated(Path.begin(), Path.begin() + Size);
    EXPECT_FALSE(DevicePathIsWellFormedWithin(Truncated.data(), Truncated.size(), nullptr))
        << "size " << Size;
  }
  // The node claims 0xFFF0 bytes but the buffer holds 20, so the length has to be checked against
  // what remains before stepping over the node.
  Bytes LongNode = Node(1, 4).Guid("11111111-2222-3333-4444-555555555555").Length(0xFFF0);
  EXPECT_FALSE(DevicePathIsWellFormedWithin(LongNode.data(), LongNode.size(), nullptr));
}

TEST_F(DevicePathUtilitiesTest, KnownTypesBoundsLengthTypeAndTotalSize) {
  struct Case {
    const char *Name;
    Bytes Path;
    EFI_STATUS Expected;
  };
  // Types 0 and 6 lie just outside the accepted range. The size limit covers the nodes without the
  // end node: 0x8000 + 0x8000 is exactly 0x10000 and passes although 4 more bytes follow, while
  // one more node byte is refused.
  const Case Cases[] = {
      {"well-known types", PathOf({PciRootNode(), PciNode(0, 0), Node(5, 1).U16(2).U16(0)}),
       EFI_SUCCESS},
      {"end of instance inside", Concat({PciRootNode(), EndInstanceNode(), EndNode()}),
       EFI_SUCCESS},
      {"node of length 2", PathOf({Node(1, 1).Raw({0, 0}).Length(2)}), EFI_INVALID_PARAMETER},
      {"node of type 6", PathOf({Node(6, 1).U32(0)}), EFI_INVALID_PARAMETER},
      {"node of type 0", PathOf({Node(0, 1).U32(0)}), EFI_INVALID_PARAMETER},
      {"nodes of exactly 0x10000 bytes",
       PathOf({VendorNodeOfLength(0x8000), VendorNodeOfLength(0x8000)}), EFI_SUCCESS},
      {"nodes of 0x10001 bytes", PathOf({VendorNodeOfLength(0x8000), VendorNodeOfLength(0x8001)}),
       EFI_INVALID_PARAMETER},
  };
  for (const auto &Entry : Cases) {
    EXPECT_EQ(DevicePathHasKnownTypes(AsPath(Entry.Path)), Entry.Expected) << Entry.Name;
  }
  EXPECT_EQ(DevicePathHasKnownTypes(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(DevicePathUtilitiesTest, SizeCountsTheEndNodeAndStopsAtBrokenNodes) {
  struct Case {
    const char *Name;
    Bytes Path;
    UINTN Size;
    UINTN StrictSize;
  };
  Bytes Pci = PciNode(2, 0);
  // The plain size sums node lengths until it meets a node it cannot pass; the strict size is 0
  // for a malformed path. The unterminated file path shows the difference: 4 header bytes, 4 bytes
  // of text and the end node give 12, because the plain walk does not look at the text. An
  // end-of-instance node does not stop either count.
  const Case Cases[] = {
      {"only an end node", EndNode(), 4, 4},
      {"two nodes", PathOf({PciRootNode(), Pci}), 12 + 6 + 4, 12 + 6 + 4},
      {"two instances", Concat({Pci, EndInstanceNode(), PathOf({Pci})}), 6 + 4 + 6 + 4,
       6 + 4 + 6 + 4},
      // The early stops give the sum so far, without the end node. A type 0
      // node does not make a path malformed, so the strict size still covers
      // the whole path and a strict copy keeps its end node.
      {"type 0 node", PathOf({Pci, Node(0, 0).U32(0)}), 6, 6 + 8 + 4},
      {"length 0 node", PathOf({Pci, Node(1, 1).Raw({0, 0}).Length(0)}), 6, 0},
      {"length 2 node", PathOf({Pci, Node(1, 1).Raw({0, 0}).Length(2)}), 6, 0},
      {"unterminated file path", PathOf({Node(4, 4).Ucs2(u"ab", false)}), 8 + 4, 0},
  };
  for (const auto &Entry : Cases) {
    EXPECT_EQ(DevicePathSize(AsPath(Entry.Path)), Entry.Size) << Entry.Name;
    EXPECT_EQ(DevicePathSizeStrict(AsPath(Entry.Path)), Entry.StrictSize) << Entry.Name;
  }
  EXPECT_EQ(DevicePathSize(nullptr), 0u);
  EXPECT_EQ(DevicePathSizeStrict(nullptr), 0u);
}

TEST_F(DevicePathUtilitiesTest, DuplicatesCopyAndTheStrictOneRefusesMalformedPaths) {
  Bytes Path = PathOf({PciRootNode(), PciNode(0x1F, 2)});
  // Take sizes the copy by its own end node, so equality also shows that the end node was copied.
  EXPECT_EQ(Take(DevicePathDuplicate(AsPath(Path))), Path);
  EXPECT_EQ(Take(DevicePathDuplicateStrict(AsPath(Path))), Path);

  Bytes Unterminated = PathOf({Node(4, 4).Ucs2(u"ab", false)});
  EXPECT_EQ(DevicePathDuplicateStrict(AsPath(Unterminated)), nullptr);
  EXPECT_EQ(DevicePathDuplicate(nullptr), nullptr);
  EXPECT_EQ(DevicePathDuplicateStrict(nullptr), nullptr);

  // Makes the next pool allocation fail, so the duplicate must report NULL.
  Platform.FailAllocationsAfter(0);
  EXPECT_EQ(DevicePathDuplicate(AsPath(Path)), nullptr);
  Platform.AllowAllAllocations();
}

TEST_F(DevicePathUtilitiesTest, LastNodeIsTheNodeBeforeTheFirstEndNode) {
  Bytes Root = PciRootNode();
  Bytes Pci = PciNode(3, 1);
  Bytes TwoNodes = PathOf({Root, Pci});
  // The result points into the caller's path, here at offset 12, and is not a copy, so there is
  // nothing to free.
  EXPECT_EQ(reinterpret_cast<const std::uint8_t *>(DevicePathLastNode(AsPath(TwoNodes))),
            TwoNodes.data() + Root.size());

  Bytes TwoInstances = Concat({Root, Pci, EndInstanceNode(), PathOf({PciRootNode(1)})});
  // An end-of-instance node counts as an end node here, so the second instance is not searched.
  EXPECT_EQ(reinterpret_cast<const std::uint8_t *>(DevicePathLastNode(AsPath(TwoInstances))),
            TwoInstances.data() + Root.size());

  Bytes EndOnly = EndNode();
  EXPECT_EQ(DevicePathLastNode(AsPath(EndOnly)), nullptr);
  EXPECT_EQ(DevicePathLastNode(nullptr), nullptr);
  // The walk cannot get past the length 0 node to an end node, so the answer is NULL and not the
  // root node before it.
  Bytes Broken = PathOf({Root, Node(1, 1).Length(0)});
  EXPECT_EQ(DevicePathLastNode(AsPath(Broken)), nullptr);
}

TEST_F(DevicePathUtilitiesTest, AppendJoinsWellFormedPaths) {
  Bytes First = PathOf({PciRootNode()});
  Bytes Second = PathOf({PciNode(1, 0), FilePathNode(u"x")});
  Bytes Joined = PathOf({PciRootNode(), PciNode(1, 0), FilePathNode(u"x")});
  Bytes Malformed = PathOf({Node(4, 4).Ucs2(u"ab", false)});

  // Two NULLs still produce an allocated path, made of an end node alone, which the caller must
  // free.
  EXPECT_EQ(Take(DevicePathAppend(nullptr, nullptr)), EndNode());
  EXPECT_EQ(Take(DevicePathAppend(nullptr, AsPath(Second))), Second);
  EXPECT_EQ(Take(DevicePathAppend(AsPath(First), nullptr)), First);
  // The first path's end node is dropped: 16 + 18 bytes join into 30.
  EXPECT_EQ(Take(DevicePathAppend(AsPath(First), AsPath(Second))), Joined);
  EXPECT_EQ(DevicePathAppend(AsPath(First), AsPath(Malformed)), nullptr);
  EXPECT_EQ(DevicePathAppend(AsPath(Malformed), AsPath(First)), nullptr);
  // A malformed path is refused even when the other side is NULL and there is nothing to join.
  EXPECT_EQ(DevicePathAppend(nullptr, AsPath(Malformed)), nullptr);
}

TEST_F(DevicePathUtilitiesTest, AppendNodeAddsOneNodeAndAnEndNode) {
  Bytes Path = PathOf({PciRootNode()});
  Bytes Pci = PciNode(2, 1);

  EXPECT_EQ(Take(DevicePathAppendNode(nullptr, nullptr)), EndNode());
  EXPECT_EQ(Take(DevicePathAppendNode(AsPath(Path), nullptr)), Path);
  // Pci is a bare node with no end node after it, so its extent comes from its own length field.
  EXPECT_EQ(Take(DevicePathAppendNode(nullptr, AsPath(Pci))), PathOf({Pci}));
  EXPECT_EQ(Take(DevicePathAppendNode(AsPath(Path), AsPath(Pci))), PathOf({PciRootNode(), Pci}));

  // A length of 3 is shorter than the node header itself.
  Bytes ShortNode = Node(1, 1).Raw({0, 0}).Length(3);
  EXPECT_EQ(DevicePathAppendNode(AsPath(Path), AsPath(ShortNode)), nullptr);
  Bytes Malformed = PathOf({Node(1, 1).Length(0)});
  EXPECT_EQ(DevicePathAppendNode(AsPath(Malformed), AsPath(Pci)), nullptr);
}

TEST_F(DevicePathUtilitiesTest, AppendInstanceAndNextInstanceRoundTrip) {
  Bytes First = PathOf({PciNode(1, 0)});
  Bytes Second = PathOf({PciNode(2, 0)});

  // Only the list may be NULL, which starts a new one; a NULL instance is an error.
  EXPECT_EQ(DevicePathAppendInstance(AsPath(First), nullptr), nullptr);
  EXPECT_EQ(Take(DevicePathAppendInstance(nullptr, AsPath(Second))), Second);

  Bytes Joined = Take(DevicePathAppendInstance(AsPath(First), AsPath(Second)));
  EXPECT_EQ(Joined, Concat({PciNode(1, 0), EndInstanceNode(), PciNode(2, 0), EndNode()}));

  const Bytes Original = Joined;
  EFI_DEVICE_PATH_PROTOCOL *Cursor = AsPath(Joined);
  UINTN Size = 0;
  EXPECT_EQ(Take(DevicePathNextInstance(&Cursor, &Size)), First);
  EXPECT_EQ(Size, First.size());
  // The cursor moves past the 6-byte node and the 4-byte end-of-instance node, so it stands at
  // offset 10.
  EXPECT_EQ(reinterpret_cast<std::uint8_t *>(Cursor), Joined.data() + 10);
  EXPECT_EQ(Take(DevicePathNextInstance(&Cursor, &Size)), Second);
  EXPECT_EQ(Size, Second.size());
  EXPECT_EQ(Cursor, nullptr);
  // The end-of-instance node was turned into an end-of-path node only for
  // the copy.
  EXPECT_EQ(Joined, Original);

  // Once the cursor is NULL, further calls return NULL with size 0.
  EXPECT_EQ(DevicePathNextInstance(&Cursor, &Size), nullptr);
  EXPECT_EQ(Size, 0u);
  EXPECT_EQ(DevicePathNextInstance(nullptr, &Size), nullptr);
}

TEST_F(DevicePathUtilitiesTest, NextInstanceLeavesAMalformedPathWhereItWas) {
  // The first node is good and the second broken, so the check must cover the whole path before an
  // instance is handed out.
  Bytes Malformed = PathOf({PciNode(1, 0), Node(1, 1).Length(2)});
  EFI_DEVICE_PATH_PROTOCOL *Cursor = AsPath(Malformed);
  // Starts non-zero so that the reset to 0 on failure can be seen.
  UINTN Size = 99;
  EXPECT_EQ(DevicePathNextInstance(&Cursor, &Size), nullptr);
  EXPECT_EQ(Cursor, AsPath(Malformed));
  EXPECT_EQ(Size, 0u);
}

TEST_F(DevicePathUtilitiesTest, NextInstanceSkipsAnInstanceWhoseEndNodeIsLong) {
  // A well-formed path may end an instance with a 6-byte end-of-instance
  // node; the copy of that instance is not well formed, so it comes back
  // NULL, and the walk still moves on to the next instance.
  Bytes Path =
      Concat({PciNode(1, 0), Bytes{0x7F, 0x01, 0x06, 0x00, 0x00, 0x00}, PathOf({PciNode(2, 0)})});
  // Without this, the NULL below could come from a refused path and not from the long end node.
  ASSERT_TRUE(DevicePathIsWellFormed(AsPath(Path)));
  EFI_DEVICE_PATH_PROTOCOL *Cursor = AsPath(Path);
  UINTN Size = 0;
  EXPECT_EQ(DevicePathNextInstance(&Cursor, &Size), nullptr);
  // 6 + 6 bytes were passed. A NULL result therefore does not mean the walk is over; only a NULL
  // cursor does.
  EXPECT_EQ(reinterpret_cast<std::uint8_t *>(Cursor), Path.data() + 12);
  EXPECT_EQ(Take(DevicePathNextInstance(&Cursor, &Size)), PathOf({PciNode(2, 0)}));
  EXPECT_EQ(Cursor, nullptr);
}

TEST_F(DevicePathUtilitiesTest, AppendInstanceFreeConsumesThePath) {
  Bytes Instance = PathOf({PciNode(1, 0)});
  EFI_DEVICE_PATH_PROTOCOL *List = DevicePathAppendInstanceFree(nullptr, AsPath(Instance));
  ASSERT_NE(List, nullptr);
  // The old list is freed by the call, so List must be replaced by the result.
  List = DevicePathAppendInstanceFree(List, AsPath(Instance));
  // A NULL instance returns the same list unfreed, and the caller still owns it.
  EXPECT_EQ(DevicePathAppendInstanceFree(List, nullptr), List);
  EXPECT_EQ(Take(List), Concat({PciNode(1, 0), EndInstanceNode(), PathOf({PciNode(1, 0)})}));

  // A failed append still frees the list it was given.
  EFI_DEVICE_PATH_PROTOCOL *Owned = DevicePathDuplicate(AsPath(Instance));
  // Set only after the duplicate above, which needs an allocation of its own.
  Platform.FailAllocationsAfter(0);
  // Owned must not be used after this call; TearDown's count of outstanding allocations shows that
  // it was freed.
  EXPECT_EQ(DevicePathAppendInstanceFree(Owned, AsPath(Instance)), nullptr);
  Platform.AllowAllAllocations();
}

TEST_F(DevicePathUtilitiesTest, EqualityIsSizeAndBytes) {
  Bytes A = PathOf({PciRootNode(), PciNode(1, 0)});
  // A separate buffer with the same bytes, so equality cannot rest on the pointers.
  Bytes B = A;
  // Same size as A and different only in the last PCI node, so the bytes must be compared and not
  // just the sizes.
  Bytes C = PathOf({PciRootNode(), PciNode(1, 1)});
  Bytes Shorter = PathOf({PciRootNode()});
  EXPECT_TRUE(DevicePathIsEqual(AsPath(A), AsPath(B)));
  EXPECT_FALSE(DevicePathIsEqual(AsPath(A), AsPath(C)));
  EXPECT_FALSE(DevicePathIsEqual(AsPath(A), AsPath(Shorter)));
  EXPECT_FALSE(DevicePathIsEqual(AsPath(A), nullptr));
  EXPECT_TRUE(DevicePathIsEqual(nullptr, nullptr));
}

} // namespace

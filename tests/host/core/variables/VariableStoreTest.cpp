// SPDX-License-Identifier: MIT
#include "host/core/variables/VariableStore.h"

#include <gtest/gtest.h>

#include "host/core/Trace.h"
#include "tests/host/core/variables/StoreFixture.h"

namespace hostdxe {
namespace {

using testing::GlobalGuid;
using testing::VendorGuid;

// Exercises a UEFI variable store through its service-style calls: set, get, enumerate, query and
// delete. Each test builds its own store, so no variable carries over between tests. Set and Get
// wrap the raw calls for the plain cases, while tests that need null pointers, short buffers or
// exact size handling call the store directly. Refused writes are often followed by a read, which
// shows that the stored state did not change. The last test attaches a trace recorder and checks
// which changes leave a record.
constexpr UINT32 NvBsRt =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 BsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Data is taken by value so that callers can pass a braced list and the store gets a pointer that
// lives for the whole call. An empty list would be a size of zero, which without the append
// attribute is a deletion, so the deletion tests call SetVariable themselves.
EFI_STATUS Set(VariableStore &Store, const char16_t *Name, UINT32 Attributes,
               std::vector<std::uint8_t> Data, const EFI_GUID &Guid = GlobalGuid) {
  return Store.SetVariable(Name, &Guid, Attributes, Data.size(), Data.data());
}

// Turns every failure into an empty optional, not only a missing variable. A value above 256 bytes
// would also come back empty, so tests that read through here must keep their data smaller.
std::optional<std::vector<std::uint8_t>> Get(const VariableStore &Store, const char16_t *Name,
                                             const EFI_GUID &Guid = GlobalGuid) {
  std::vector<std::uint8_t> Data(256);
  UINTN Size = Data.size();
  if (Store.GetVariable(Name, &Guid, nullptr, &Size, Data.data()) != EFI_SUCCESS) {
    return std::nullopt;
  }
  // On success Size holds the number of bytes stored, so the vector shrinks from 256 to the real
  // value and can be compared whole.
  Data.resize(Size);
  return Data;
}

TEST(VariableStoreTest, GetVariableReportsTheNeededSizeForAShortBuffer) {
  VariableStore Store;
  ASSERT_EQ(Set(Store, u"BootOrder", NvBsRt, {1, 0, 2, 0}), EFI_SUCCESS);

  UINT32 Attributes = 0;
  // A size of zero makes the null buffer legal: this is the usual first call that asks how much to
  // allocate. The attributes are filled in even though the call fails with EFI_BUFFER_TOO_SMALL.
  UINTN Size = 0;
  EXPECT_EQ(Store.GetVariable(u"BootOrder", &GlobalGuid, &Attributes, &Size, nullptr),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 4u);
  EXPECT_EQ(Attributes, NvBsRt);

  std::uint8_t Buffer[4] = {};
  // One byte less than the four stored, the closest size that must still fail.
  Size = 3;
  EXPECT_EQ(Store.GetVariable(u"BootOrder", &GlobalGuid, nullptr, &Size, Buffer),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 4u);
  EXPECT_EQ(Buffer[0], 0) << "nothing is copied into a short buffer";

  // With 16 bytes claimed the data would fit, so the null buffer is now an error rather than a
  // size query. Size is not set again before the next call, which therefore also relies on the
  // refused call leaving it at 4 or more.
  Size = 16;
  EXPECT_EQ(Store.GetVariable(u"BootOrder", &GlobalGuid, nullptr, &Size, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store.GetVariable(u"BootOrder", &GlobalGuid, nullptr, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Size, 4u);
  EXPECT_EQ(Buffer[2], 2);
  EXPECT_EQ(Store.GetVariable(u"BootOrder", &GlobalGuid, nullptr, nullptr, Buffer),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store.GetVariable(nullptr, &GlobalGuid, nullptr, &Size, Buffer), EFI_INVALID_PARAMETER);
}

// A variable is identified by name and GUID together. The misses differ from the stored key in one
// respect each: the GUID, the case of a letter, a trailing space, and a missing last character.
TEST(VariableStoreTest, NamesAndGuidsMatchExactly) {
  VariableStore Store;
  ASSERT_EQ(Set(Store, u"Setup", NvBsRt, {1}, VendorGuid), EFI_SUCCESS);
  EXPECT_TRUE(Get(Store, u"Setup", VendorGuid));
  EXPECT_FALSE(Get(Store, u"Setup", GlobalGuid));
  EXPECT_FALSE(Get(Store, u"setup", VendorGuid));
  EXPECT_FALSE(Get(Store, u"Setup ", VendorGuid));
  EXPECT_FALSE(Get(Store, u"Setu", VendorGuid));
}

TEST(VariableStoreTest, DeletionBySizeZeroOrAttributesZero) {
  VariableStore Store;
  ASSERT_EQ(Set(Store, u"A", NvBsRt, {1}), EFI_SUCCESS);
  ASSERT_EQ(Set(Store, u"B", BsRt, {2}), EFI_SUCCESS);
  ASSERT_EQ(Set(Store, u"C", NvBsRt, {3}), EFI_SUCCESS);

  // The three deletions differ in form: size zero with the stored attributes, attributes and size
  // both zero, and attributes zero with a data byte that is not stored.
  EXPECT_EQ(Store.SetVariable(u"A", &GlobalGuid, NvBsRt, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Store.SetVariable(u"B", &GlobalGuid, 0, 0, nullptr), EFI_SUCCESS);
  std::uint8_t Ignored = 9;
  EXPECT_EQ(Store.SetVariable(u"C", &GlobalGuid, 0, 1, &Ignored), EFI_SUCCESS);
  EXPECT_FALSE(Get(Store, u"A"));
  EXPECT_FALSE(Get(Store, u"B"));
  EXPECT_FALSE(Get(Store, u"C"));

  EXPECT_EQ(Store.SetVariable(u"A", &GlobalGuid, 0, 0, nullptr), EFI_NOT_FOUND)
      << "deleting a missing variable";
  ASSERT_EQ(Set(Store, u"D", NvBsRt, {4}), EFI_SUCCESS);
  // D was stored with 0x7 and the call passes 0x6. A size of zero deletes only if the attributes
  // match or are zero, so D must survive.
  EXPECT_EQ(Store.SetVariable(u"D", &GlobalGuid, BsRt, 0, nullptr), EFI_INVALID_PARAMETER)
      << "deleting with other, non-zero attributes";
  EXPECT_TRUE(Get(Store, u"D"));
}

// One row of the attribute table: What labels a failure message, Attributes is passed to
// SetVariable, and Expected is the status it must return.
struct AttributeCase {
  const char *What;
  UINT32 Attributes;
  EFI_STATUS Expected;
};

TEST(VariableStoreTest, AttributeRules) {
  // The values are sums of attribute bits: 0x7 is non-volatile 1, boot 2 and runtime 4, and 0x47
  // adds the append bit 0x40. Row 0x27 adds 0x20, which calls for a descriptor ahead of the data;
  // the two bytes written cannot hold one, hence a security violation instead of an invalid
  // parameter.
  const AttributeCase Cases[] = {
      {"non-volatile, boot and runtime", 0x7, EFI_SUCCESS},
      {"non-volatile, boot", 0x3, EFI_SUCCESS},
      {"volatile, boot", 0x2, EFI_SUCCESS},
      {"volatile, boot and runtime", 0x6, EFI_SUCCESS},
      {"append creates", 0x47, EFI_SUCCESS},
      {"runtime without boot access", 0x5, EFI_INVALID_PARAMETER},
      {"runtime only, volatile", 0x4, EFI_INVALID_PARAMETER},
      {"non-volatile without any access", 0x1, EFI_INVALID_PARAMETER},
      {"hardware error record", 0xF, EFI_INVALID_PARAMETER},
      {"authenticated write", 0x17, EFI_INVALID_PARAMETER},
      {"time-based authenticated write without its descriptor", 0x27, EFI_SECURITY_VIOLATION},
      {"enhanced authenticated access", 0x87, EFI_INVALID_PARAMETER},
      {"unknown bit", 0x107, EFI_INVALID_PARAMETER},
  };
  for (const AttributeCase &Case : Cases) {
    // A fresh store per row is needed because rewriting "Probe" with other attributes is itself
    // refused, which would hide the rule under test.
    VariableStore Store;
    EXPECT_EQ(Set(Store, u"Probe", Case.Attributes, {1, 2}), Case.Expected) << Case.What;
    // Ties the status to the effect: the variable exists exactly when the write was accepted.
    EXPECT_EQ(Get(Store, u"Probe").has_value(), Case.Expected == EFI_SUCCESS) << Case.What;
  }
  VariableStore Store;
  std::uint8_t Byte = 0;
  // The attributes and size are valid in these three calls, so the empty name, the null GUID and
  // the null data are each the sole reason for refusal.
  EXPECT_EQ(Store.SetVariable(u"", &GlobalGuid, NvBsRt, 1, &Byte), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store.SetVariable(u"X", nullptr, NvBsRt, 1, &Byte), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store.SetVariable(u"X", &GlobalGuid, NvBsRt, 1, nullptr), EFI_INVALID_PARAMETER);
}

TEST(VariableStoreTest, RewriteWithOtherAttributesIsRefusedUntilDeleted) {
  VariableStore Store;
  ASSERT_EQ(Set(Store, u"MemoryTypeInformation", NvBsRt, {1}), EFI_SUCCESS);
  // Both 0x3 and 0x6 are valid for a new variable, as the attribute table shows. They fail here
  // only because the stored variable has 0x7: the first drops runtime access, the second drops
  // non-volatile.
  EXPECT_EQ(Set(Store, u"MemoryTypeInformation", 0x3, {2}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(Store, u"MemoryTypeInformation", 0x6, {2}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(*Get(Store, u"MemoryTypeInformation"), std::vector<std::uint8_t>{1});
  // The recovery callers use: delete, then write with the new attributes.
  ASSERT_EQ(Store.SetVariable(u"MemoryTypeInformation", &GlobalGuid, 0, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Set(Store, u"MemoryTypeInformation", 0x3, {2}), EFI_SUCCESS);
  EXPECT_EQ(Store.Find(u"MemoryTypeInformation", GlobalGuid)->Attributes, 0x3u);
}

TEST(VariableStoreTest, AppendWriteExtendsTheData) {
  VariableStore Store;
  ASSERT_EQ(Set(Store, u"Log", NvBsRt, {1, 2}), EFI_SUCCESS);
  EXPECT_EQ(Set(Store, u"Log", NvBsRt | EFI_VARIABLE_APPEND_WRITE, {3}), EFI_SUCCESS);
  // Without the append bit, a size of zero would delete the variable. With it, the call succeeds
  // and the data stays at {1, 2, 3}.
  EXPECT_EQ(Store.SetVariable(u"Log", &GlobalGuid, NvBsRt | EFI_VARIABLE_APPEND_WRITE, 0, nullptr),
            EFI_SUCCESS)
      << "an empty append changes nothing";
  EXPECT_EQ(*Get(Store, u"Log"), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(Store.Find(u"Log", GlobalGuid)->Attributes, NvBsRt) << "append is not stored";
}

TEST(VariableStoreTest, GetNextVariableNameWalksEveryVariableOnce) {
  VariableStore Store;
  ASSERT_EQ(Set(Store, u"BootOrder", NvBsRt, {1}), EFI_SUCCESS);
  ASSERT_EQ(Set(Store, u"Boot0001", NvBsRt, {1}), EFI_SUCCESS);
  ASSERT_EQ(Set(Store, u"Setup", NvBsRt, {1}, VendorGuid), EFI_SUCCESS);
  ASSERT_EQ(Set(Store, u"BootCurrent", BsRt, {1}), EFI_SUCCESS);

  std::vector<std::pair<std::u16string, EFI_GUID>> Seen;
  // An empty name starts the walk. Name and Guid then serve as both output and cursor: each call
  // reads the previous variable from them and overwrites them with the next, so the loop must not
  // touch them in between.
  CHAR16 Name[64] = {0};
  EFI_GUID Guid{};
  for (;;) {
    // Size has to be reset on each pass, because the call replaces it with the bytes used,
    // terminator included: "BootOrder" gives (9 + 1) * 2 = 20.
    UINTN Size = sizeof(Name);
    EFI_STATUS Status = Store.GetNextVariableName(&Size, Name, &Guid);
    if (Status == EFI_NOT_FOUND) {
      break;
    }
    ASSERT_EQ(Status, EFI_SUCCESS);
    EXPECT_EQ(Size, (std::char_traits<char16_t>::length(Name) + 1) * 2);
    Seen.emplace_back(Name, Guid);
    // Stops the test if the walk returns more than the four stored variables; a cursor that never
    // advanced would otherwise loop forever.
    ASSERT_LE(Seen.size(), 4u);
  }
  ASSERT_EQ(Seen.size(), 4u);
  // Counting matches instead of comparing sequences keeps the test independent of the order in
  // which the store enumerates.
  for (const auto &Variable : Store.List()) {
    EXPECT_EQ(std::count(Seen.begin(), Seen.end(), std::make_pair(Variable.Name, Variable.Guid)), 1)
        << "each variable exactly once";
  }

  // A short buffer reports the size of the next name and leaves the cursor.
  CHAR16 Small[4] = {0};
  UINTN Size = sizeof(Small);
  std::u16string First = Seen[0].first;
  // Small holds three characters and a terminator, so the first name must be longer than three for
  // the next call to fail.
  ASSERT_GT(First.size(), 3u);
  EXPECT_EQ(Store.GetNextVariableName(&Size, Small, &Guid), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, (First.size() + 1) * 2);
  EXPECT_EQ(Small[0], 0);
}

TEST(VariableStoreTest, GetNextVariableNameRefusesBadCursors) {
  VariableStore Store;
  ASSERT_EQ(Set(Store, u"Timeout", NvBsRt, {1, 0}), EFI_SUCCESS);
  EFI_GUID Guid = GlobalGuid;
  // A well-formed name that was never stored is an invalid cursor, not the end of the list.
  CHAR16 Unknown[] = u"NoSuchVariable";
  UINTN Size = sizeof(Unknown);
  EXPECT_EQ(Store.GetNextVariableName(&Size, Unknown, &Guid), EFI_INVALID_PARAMETER);

  // Spells the stored name exactly, so the missing terminator within the 14 bytes given is the
  // only thing wrong with it.
  CHAR16 Unterminated[7] = {u'T', u'i', u'm', u'e', u'o', u'u', u't'};
  Size = sizeof(Unterminated);
  EXPECT_EQ(Store.GetNextVariableName(&Size, Unterminated, &Guid), EFI_INVALID_PARAMETER)
      << "no terminator within the given size";

  // The cursor stands on the only variable, so nothing follows: this is the normal end of a walk
  // and differs from the unknown name above.
  CHAR16 Last[] = u"Timeout";
  Size = sizeof(Last);
  EXPECT_EQ(Store.GetNextVariableName(&Size, Last, &Guid), EFI_NOT_FOUND);
  EXPECT_EQ(Store.GetNextVariableName(nullptr, Last, &Guid), EFI_INVALID_PARAMETER);
}

TEST(VariableStoreTest, LimitsAndQueryVariableInfo) {
  // The limits are small enough to reach with a few writes: 64 bytes for name and data together,
  // and 200 bytes of non-volatile storage including the overhead of each record.
  VariableStoreLimits Limits;
  Limits.MaximumVariableSize = 64;
  Limits.NonVolatileStorageSize = 200;
  VariableStore Store(Limits);

  UINT64 Maximum = 0, Remaining = 0, MaximumSize = 0;
  ASSERT_EQ(Store.QueryVariableInfo(NvBsRt, &Maximum, &Remaining, &MaximumSize), EFI_SUCCESS);
  EXPECT_EQ(Maximum, 200u);
  EXPECT_EQ(Remaining, 200u);
  EXPECT_EQ(MaximumSize, 64u);

  // "AB" costs 6 bytes of name: 58 bytes of data fit, 59 do not.
  EXPECT_EQ(Set(Store, u"AB", NvBsRt, std::vector<std::uint8_t>(59)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(Store, u"AB", NvBsRt, std::vector<std::uint8_t>(58)), EFI_SUCCESS);
  ASSERT_EQ(Store.QueryVariableInfo(NvBsRt, &Maximum, &Remaining, &MaximumSize), EFI_SUCCESS);
  // The record costs its 6 name bytes, its 58 data bytes and a fixed overhead.
  EXPECT_EQ(Remaining, 200u - (VariableStore::RecordOverhead + 64));
  EXPECT_EQ(Set(Store, u"CD", NvBsRt, std::vector<std::uint8_t>(58)), EFI_SUCCESS);
  // Two full-size records must fit into 200 bytes and a third must not. That holds only while
  // RecordOverhead is between 3 and 36, so a change to it or to the limits can break these lines.
  EXPECT_EQ(Set(Store, u"EF", NvBsRt, std::vector<std::uint8_t>(58)), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Set(Store, u"CD", NvBsRt, std::vector<std::uint8_t>(50)), EFI_SUCCESS)
      << "rewriting frees the old value first";
  // The refused write left no "EF" behind, so this creates a new variable and is not a change of
  // attributes.
  EXPECT_EQ(Set(Store, u"EF", BsRt, std::vector<std::uint8_t>(58)), EFI_SUCCESS)
      << "volatile storage is separate";

  EXPECT_EQ(Store.QueryVariableInfo(0x5, &Maximum, &Remaining, &MaximumSize),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store.QueryVariableInfo(0, &Maximum, &Remaining, &MaximumSize), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store.QueryVariableInfo(0x27, &Maximum, &Remaining, &MaximumSize), EFI_SUCCESS)
      << "time-based authenticated variables are kept";
  // The query answers EFI_UNSUPPORTED for 0x17, whereas SetVariable answers EFI_INVALID_PARAMETER
  // for the same attributes.
  EXPECT_EQ(Store.QueryVariableInfo(0x17, &Maximum, &Remaining, &MaximumSize), EFI_UNSUPPORTED);
  EXPECT_EQ(Store.QueryVariableInfo(NvBsRt, nullptr, &Remaining, &MaximumSize),
            EFI_INVALID_PARAMETER);
}

TEST(VariableStoreTest, ChangesAreTraced) {
  // Declared before the store so that it is destroyed after it, since the store is handed a
  // pointer to it.
  Trace Recorder;
  VariableStore Store;
  Store.SetTrace(&Recorder);
  ASSERT_EQ(Set(Store, u"BootNext", NvBsRt, {3, 0}), EFI_SUCCESS);
  ASSERT_EQ(Store.SetVariable(u"BootNext", &GlobalGuid, 0, 0, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Set(Store, u"Bad", 0x5, {1}), EFI_INVALID_PARAMETER);
  // Three calls but two records: the refused write of "Bad" must leave no trace.
  ASSERT_EQ(Recorder.Records().size(), 2u);
  const TraceRecord &Written = Recorder.Records()[0];
  EXPECT_EQ(Written.Kind, TraceKind::VariableSet);
  EXPECT_EQ(Written["name"], "BootNext");
  EXPECT_EQ(Written["guid"], "8be4df61-93ca-11d2-aa0d-00e098032b8c");
  EXPECT_EQ(Written["attributes"], 7);
  EXPECT_EQ(Written["size"], 2);
  EXPECT_EQ(Recorder.Records()[1].Kind, TraceKind::VariableDelete);
}

} // namespace
} // namespace hostdxe

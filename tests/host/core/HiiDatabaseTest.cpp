// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>

#include "host/core/HiiPackageBuilder.h"
#include "tests/host/core/PlatformFixture.h"
#include "uefi/Protocol/Hii.h"

namespace hostdxe::testing {
namespace {

// Tests the HII database and string protocols as a driver would use them, through the interfaces
// found with LocateProtocol. SetUp finds both protocols, Register hands a built package list to
// the database, and Read fetches a string in two steps. Lists keeps the bytes of each registered
// list alive for the whole test. The cases cover language choice, string ids, removal and the
// refusal of damaged lists.
class HiiDatabaseTest : public PlatformTest {
protected:
  void SetUp() override {
    VOID *Interface = nullptr;
    const EFI_GUID DatabaseGuid = EFI_HII_DATABASE_PROTOCOL_GUID;
    const EFI_GUID StringGuid = EFI_HII_STRING_PROTOCOL_GUID;
    // A fatal failure in SetUp keeps the test body from running, so the tests can use both
    // pointers without checking them.
    ASSERT_EQ(BS->LocateProtocol(&DatabaseGuid, nullptr, &Interface), EFI_SUCCESS);
    Database = static_cast<EFI_HII_DATABASE_PROTOCOL *>(Interface);
    ASSERT_EQ(BS->LocateProtocol(&StringGuid, nullptr, &Interface), EFI_SUCCESS);
    Strings = static_cast<EFI_HII_STRING_PROTOCOL *>(Interface);
  }

  EFI_HII_HANDLE Register(const HiiPackageBuilder &Builder) {
    // The bytes are stored before the call so that the pointer passed on stays good. When Lists
    // grows, the inner vectors move but their data stays at the same address.
    Lists.push_back(Builder.Build());
    EFI_HII_HANDLE Handle = nullptr;
    EXPECT_EQ(Database->NewPackageList(
                  Database, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Lists.back().data()),
                  nullptr, &Handle),
              EFI_SUCCESS);
    return Handle;
  }

  // GetString into a buffer sized by a first call, as callers do.
  std::pair<EFI_STATUS, std::u16string> Read(const char *Language, EFI_HII_HANDLE List,
                                             EFI_STRING_ID Id) {
    UINTN Size = 0;
    EFI_STATUS Status = Strings->GetString(Strings, Language, List, Id, nullptr, &Size, nullptr);
    // Any other status is the final answer, returned with an empty text. This is how the tests
    // read the error codes for languages and ids.
    if (Status != EFI_BUFFER_TOO_SMALL) {
      return {Status, {}};
    }
    // Size is in bytes and includes the terminator. For "Disk" it is 10, which gives 5 characters
    // here and 4 after the trim below.
    std::u16string Text(Size / 2, u'\0');
    Status = Strings->GetString(Strings, Language, List, Id, Text.data(), &Size, nullptr);
    Text.resize(Size / 2 - 1);
    return {Status, Text};
  }

  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  EFI_HII_STRING_PROTOCOL *Strings = nullptr;
  // Elements of 64 bits keep the data aligned for the header structures it is cast to.
  std::vector<std::vector<std::uint64_t>> Lists;
};

TEST_F(HiiDatabaseTest, GetStringSelectsTheLanguagePackage) {
  // Ids count from 1 in the order the strings are given, in each language alike, so id 2 is "Disk"
  // or "Disque".
  EFI_HII_HANDLE List = Register(HiiPackageBuilder(ProtocolA)
                                     .Strings("en-US", {u"Boot Manager", u"Disk"})
                                     .Strings("fr-FR", {u"Gestionnaire", u"Disque"}));
  EXPECT_EQ(Read("en-US", List, 2), std::make_pair(EFI_SUCCESS, std::u16string(u"Disk")));
  EXPECT_EQ(Read("fr-FR", List, 1), std::make_pair(EFI_SUCCESS, std::u16string(u"Gestionnaire")));
  // Tags compare whole, without regard to case; "fr" is not "fr-FR".
  EXPECT_EQ(Read("FR-fr", List, 2).second, u"Disque");
  EXPECT_EQ(Read("fr", List, 1).first, EFI_INVALID_LANGUAGE);
  EXPECT_EQ(Read("de-DE", List, 1).first, EFI_INVALID_LANGUAGE);
  // The language exists but the id is one past the last, which is told apart from a language that
  // the list lacks.
  EXPECT_EQ(Read("en-US", List, 3).first, EFI_NOT_FOUND);

  UINTN Size = 0;
  // Id 0 names no string, so it is refused as a bad argument and not searched for.
  EXPECT_EQ(Strings->GetString(Strings, "en-US", List, 0, nullptr, &Size, nullptr),
            EFI_INVALID_PARAMETER);
  // A null buffer is accepted only with a size of 0. The text needs 26 bytes, yet a size of 4
  // gives an invalid parameter and not a buffer that is too small.
  Size = 4;
  EXPECT_EQ(Strings->GetString(Strings, "en-US", List, 1, nullptr, &Size, nullptr),
            EFI_INVALID_PARAMETER);
  Size = 0;
  // The address of a local variable stands in for a handle that the database never gave out.
  EXPECT_EQ(Strings->GetString(Strings, "en-US", reinterpret_cast<EFI_HII_HANDLE>(&Size), 1,
                               nullptr, &Size, nullptr),
            EFI_NOT_FOUND);
}

// As a driver registers its strings: the package list protocol on its image
// handle, opened with get-protocol access, handed to NewPackageList.
TEST_F(HiiDatabaseTest, PackagesFromAnImageHandleServeEveryLanguage) {
  auto Bytes = HiiPackageBuilder(ProtocolA)
                   .Strings("en-US", {u"Boot"})
                   .Strings("fr-FR", {u"Amorcer"})
                   .Strings("de-DE", {u"Starten"})
                   .Build();
  const EFI_GUID PackageListGuid = EFI_HII_PACKAGE_LIST_PROTOCOL_GUID;
  EFI_HANDLE Image = NewHandle(PackageListGuid, Bytes.data());
  VOID *Interface = nullptr;
  // The image handle is both the handle opened and the agent opening it, as when a driver reads a
  // protocol from its own image.
  ASSERT_EQ(BS->OpenProtocol(Image, &PackageListGuid, &Interface, Image, nullptr,
                             EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_SUCCESS);
  EFI_HII_HANDLE List = nullptr;
  ASSERT_EQ(Database->NewPackageList(Database,
                                     static_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(Interface),
                                     nullptr, &List),
            EFI_SUCCESS);
  EXPECT_EQ(Read("de-DE", List, 1).second, u"Starten");
  EXPECT_EQ(Read("fr-FR", List, 1).second, u"Amorcer");
  EXPECT_EQ(Read("en-US", List, 1).second, u"Boot");
  EXPECT_EQ(Read("es-ES", List, 1).first, EFI_INVALID_LANGUAGE);
}

TEST_F(HiiDatabaseTest, GetLanguagesReportsTheSizeNeeded) {
  EFI_HII_HANDLE List =
      Register(HiiPackageBuilder(ProtocolA).Strings("fr-FR", {u"a"}).Strings("en-US", {u"b"}));
  UINTN Size = 0;
  ASSERT_EQ(Strings->GetLanguages(Strings, List, nullptr, &Size), EFI_BUFFER_TOO_SMALL);
  // Languages are listed in the order of their packages, here French first. sizeof counts the
  // terminator, so 12 bytes.
  EXPECT_EQ(Size, sizeof("fr-FR;en-US"));
  std::vector<char> Text(Size);
  // One byte short must still fail. That failure writes 12 back into Size, which is why the next
  // call succeeds without setting it again.
  Size = Text.size() - 1;
  EXPECT_EQ(Strings->GetLanguages(Strings, List, Text.data(), &Size), EFI_BUFFER_TOO_SMALL);
  ASSERT_EQ(Strings->GetLanguages(Strings, List, Text.data(), &Size), EFI_SUCCESS);
  EXPECT_STREQ(Text.data(), "fr-FR;en-US");

  EFI_HII_HANDLE Empty = Register(HiiPackageBuilder(ProtocolB));
  Size = 0;
  // A list without strings has no languages, and this is an error rather than an empty text.
  EXPECT_EQ(Strings->GetLanguages(Strings, Empty, nullptr, &Size), EFI_NOT_FOUND);
}

TEST_F(HiiDatabaseTest, RemovedListsAreGoneAndGuidsAreUnique) {
  EFI_HII_HANDLE List = Register(HiiPackageBuilder(ProtocolA).Strings("en-US", {u"x"}));
  // The list has the same GUID but no strings, so it is the GUID alone that gets it refused.
  auto Again = HiiPackageBuilder(ProtocolA).Build();
  EFI_HII_HANDLE Second = nullptr;
  EXPECT_EQ(Database->NewPackageList(Database,
                                     reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Again.data()),
                                     nullptr, &Second),
            EFI_INVALID_PARAMETER);
  ASSERT_EQ(Database->RemovePackageList(Database, List), EFI_SUCCESS);
  EXPECT_EQ(Database->RemovePackageList(Database, List), EFI_NOT_FOUND);
  EXPECT_EQ(Read("en-US", List, 1).first, EFI_NOT_FOUND);
  EXPECT_EQ(Host.Hii().PackageListCount(), 0u);
}

TEST_F(HiiDatabaseTest, NewAndSetStringShareIdsAcrossLanguages) {
  EFI_HII_HANDLE List = Register(
      HiiPackageBuilder(ProtocolA).Strings("en-US", {u"one", u"two"}).Strings("fr-FR", {u"un"}));
  EFI_STRING_ID Id = 0;
  ASSERT_EQ(Strings->NewString(Strings, List, &Id, "fr-FR", nullptr, u"trois", nullptr),
            EFI_SUCCESS);
  // English already uses ids 1 and 2, so the new French string gets 3 although French holds only
  // id 1. An id means the same string in every language.
  EXPECT_EQ(Id, 3);
  ASSERT_EQ(Strings->SetString(Strings, List, 1, "en-US", u"ONE", nullptr), EFI_SUCCESS);
  EXPECT_EQ(Read("en-US", List, 1).second, u"ONE");
  EXPECT_EQ(Read("fr-FR", List, 3).second, u"trois");
  // SetString replaces strings that exist. It does not create one for an unused id.
  EXPECT_EQ(Strings->SetString(Strings, List, 9, "en-US", u"x", nullptr), EFI_NOT_FOUND);
}

// Package lists come from images: every malformed one is refused with a
// reason, never read past its end.
TEST_F(HiiDatabaseTest, MalformedPackageListsAreRefused) {
  auto Good = HiiPackageBuilder(ProtocolB).Strings("en-US", {u"abc"});
  // The length in bytes comes from the builder, because Build returns 64-bit words and its size
  // counts those.
  std::size_t Size = Good.ByteSize();
  auto Bytes = Good.Build();
  const std::size_t Package = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  // Patch overwrites the bytes at Offset in a copy of a good list, and Reason is a piece of the
  // error text that must result.
  struct Case {
    const char *Name;
    std::size_t Offset;
    std::vector<std::uint8_t> Patch;
    const char *Reason;
  };
  // Offset 16 is the list length, right after the GUID. The long sum skips the package header, two
  // 4-byte fields, 32 bytes of language window, the 2-byte name id and "en-US" with its
  // terminator, and so lands on the first block's type. The last patch fills the five bytes before
  // the 4-byte end package, leaving no terminator.
  const Case Cases[] = {
      {"list length past its end", 16, {0xFF, 0xFF, 0xFF, 0x7F}, "out of range"},
      {"package length zero", Package, {0, 0, 0}, "package length"},
      {"package longer than the list", Package, {0xFF, 0xFF, 0x00}, "package length"},
      {"header size past the package", Package + 4, {0xFF, 0, 0, 0}, "header sizes"},
      {"unknown block type", Package + 4 + 4 + 4 + 32 + 2 + 6, {0x99}, "unknown string block"},
      {"string without terminator",
       Size - 4 - 5,
       {0x41, 0x00, 0x42, 0x00, 0x43},
       "truncated string block"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Each case damages a fresh copy, so one patch cannot hide or cause the failure of another.
    auto Copy = Bytes;
    std::memcpy(reinterpret_cast<std::uint8_t *>(Copy.data()) + C.Offset, C.Patch.data(),
                C.Patch.size());
    EFI_HII_HANDLE Handle = nullptr;
    EXPECT_EQ(Database->NewPackageList(Database,
                                       reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Copy.data()),
                                       nullptr, &Handle),
              EFI_INVALID_PARAMETER);
    // The status is the same for every case, so the error text is what shows that the intended
    // check refused the list.
    EXPECT_NE(Host.Hii().LastError().find(C.Reason), std::string::npos) << Host.Hii().LastError();
  }
  // A refused list must not stay registered, not even in part.
  EXPECT_EQ(Host.Hii().PackageListCount(), 0u);
}

} // namespace
} // namespace hostdxe::testing

// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/Hii.h"
#include "common/Pool.h"
#include "tests/common/FakeServices.h"

namespace {

using hostdxe::testing::FakeServices;

// Checks the library's language choice, string lookup and package list registration against fake
// protocols. Languages chosen from a list come back in pool memory, so they are copied and freed
// on the way to their comparison, which lets a test demand that no allocation is left. The string
// and database fakes are entered through static functions, so both keep a static pointer to their
// live instance, which must be set before the library calls in. The string fake lists its
// languages only for the handle in gHiiHandle and records each language it is asked for.
std::string TakeSelection(CHAR8 *Selected) {
  if (Selected == NULL) {
    return "(none)";
  }
  std::string Result(Selected);
  PoolFree(Selected);
  return Result;
}

// A candidate fits an entry that starts with its whole text or with its part before the dash. With
// "fr-FR;en-US" and "en-GB" the whole text starts no entry, but "en" starts "en-US". When a
// candidate fits nothing, the next one is tried, as with "de-DE" and then "en-US".
TEST(SelectLanguageTest, MatchesByPrefixUpToADashOrOverTheWholeCandidate) {
  FakeServices Services;
  const struct {
    const CHAR8 *Supported;
    std::vector<const CHAR8 *> Candidates;
    const char *Expected;
  } Cases[] = {
      {"en-US;fr-FR", {"de-DE", "en-US"}, "en-US"},
      {"en-US;fr-FR", {"fr"}, "fr-FR"},
      {"en-US;fr-FR", {"de"}, "(none)"},
      {"en-US;fr-FR", {"en"}, "en-US"},
      {"en-US;fr-FR", {"e"}, "en-US"},
      {"fr-FR;en-US", {"en-GB"}, "en-US"},
      {"en;fr", {"en-US"}, "en"},
      // A prefix match is remembered and the walk goes on; a later prefix
      // match replaces it, a whole match ends the walk at once.
      {"en;en-GB;fr", {"en-US"}, "en-GB"},
      {"en-US;en", {"en"}, "en-US"},
      {"de-DE;fr-FR", {"fr-CA"}, "fr-FR"},
      // A candidate ends at ";", so the list itself picks its first entry.
      {"de-DE;fr-FR", {"xx", "de-DE;fr-FR"}, "de-DE"},
      {"de-DE;fr-FR", {"", "fr"}, "fr-FR"},
      {"", {"en"}, "(none)"},
      {"en-US;;fr-FR", {"fr-FR"}, "fr-FR"},
      {"en-US", {}, "(none)"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(testing::Message() << Case.Supported << " / " << Case.Expected);
    // data() of an empty vector may be NULL, so the case without candidates also needs the count
    // of 0 to be respected before the array is read.
    EXPECT_EQ(TakeSelection(SelectLanguageFromList(Case.Supported, Case.Candidates.data(),
                                                   Case.Candidates.size())),
              Case.Expected);
  }
  // The variadic form stops at a NULL candidate.
  EXPECT_EQ(TakeSelection(SelectLanguage("en-US;fr-FR", "fr", nullptr)), "fr-FR");
  // The leading NULL already ends the candidates, so "fr" is not seen although the list holds a
  // match.
  EXPECT_EQ(TakeSelection(SelectLanguage("en-US;fr-FR", nullptr, "fr")), "(none)");
  // This call has no closing NULL, so a NULL list has to be answered without walking the
  // candidates to their end.
  EXPECT_EQ(TakeSelection(SelectLanguage(nullptr, "fr")), "(none)");

  Services.Platform.FailAllocationsAfter(0);
  // "en" does match "en-US", so the NULL comes from the failed allocation of the result and not
  // from a missing match.
  EXPECT_EQ(SelectLanguage("en-US", "en"), nullptr);
  Services.Platform.AllowAllAllocations();
  EXPECT_EQ(Services.Platform.OutstandingAllocations(), 0u);
}

TEST(PlatformLangTest, TheVariableOrEnglish) {
  FakeServices Services;
  EXPECT_STREQ(GetPlatformLang(), "en-US");
  // The length of 6 takes in the terminator: five characters and the zero byte. A plain "fr-FR"
  // would convert to a view of five bytes, which is the refused case below.
  Services.SetVariable(u"PlatformLang", std::string_view("fr-FR", 6));
  EXPECT_STREQ(GetPlatformLang(), "fr-FR");
  Services.SetVariable(u"PlatformLang", std::string_view("de", 3));
  EXPECT_STREQ(GetPlatformLang(), "de");
  // Bytes without a terminator are not a language.
  Services.SetVariable(u"PlatformLang", "fr-FR");
  EXPECT_STREQ(GetPlatformLang(), "en-US");
  // A language read earlier must not outlive its variable, so the default has to return once the
  // store is empty.
  Services.Variables.clear();
  EXPECT_STREQ(GetPlatformLang(), "en-US");
}

// An HII string protocol over one package list: strings by language.
struct FakeHiiStrings {
  EFI_HII_STRING_PROTOCOL Protocol{};
  std::string Languages;
  std::map<std::string, std::u16string> Strings; // string 1 per language
  // Holds the languages in the order asked, with repeats and failed requests, so a test can check
  // the path of the search and not just its result.
  std::vector<std::string> Asked;
  bool LanguagesFail = false;

  // The static protocol functions find their data here. The most recently built instance is the
  // one served, and destroying an instance clears the pointer.
  static inline FakeHiiStrings *Active = nullptr;

  FakeHiiStrings() {
    Active = this;
    Protocol.GetLanguages = &GetLanguages;
    Protocol.GetString = &GetString;
  }
  ~FakeHiiStrings() { Active = nullptr; }

  static EFI_STATUS EFIAPI GetLanguages(const EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE Handle,
                                        CHAR8 *Languages, UINTN *Size) {
    if (Handle != gHiiHandle || Active->LanguagesFail) {
      return EFI_INVALID_PARAMETER;
    }
    // The size counts the terminator, so an empty list still needs one byte and succeeds with an
    // empty string.
    UINTN Needed = Active->Languages.size() + 1;
    if (*Size < Needed) {
      *Size = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(Languages, Active->Languages.c_str(), Needed);
    *Size = Needed;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI GetString(const EFI_HII_STRING_PROTOCOL *, const CHAR8 *Language,
                                     EFI_HII_HANDLE, EFI_STRING_ID StringId, EFI_STRING String,
                                     UINTN *StringSize, EFI_FONT_INFO **) {
    // Recorded before the lookup, so that languages without the string show up as well.
    Active->Asked.push_back(Language);
    auto Found = Active->Strings.find(Language);
    // The language is checked before the string ID. A missing language gives EFI_INVALID_LANGUAGE,
    // on which the library goes on to other languages, while a known language with an unknown ID
    // gives EFI_NOT_FOUND.
    if (Found == Active->Strings.end()) {
      return EFI_INVALID_LANGUAGE;
    }
    if (StringId != 1) {
      return EFI_NOT_FOUND;
    }
    // Sizes are in bytes, not characters: "en-US" needs (5 + 1) * 2 = 12.
    UINTN Needed = (Found->second.size() + 1) * sizeof(CHAR16);
    if (*StringSize < Needed) {
      *StringSize = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(String, Found->second.c_str(), Needed);
    *StringSize = Needed;
    return EFI_SUCCESS;
  }
};

class HiiStringTest : public ::testing::Test {
protected:
  void SetUp() override {
    Services.Protocols[EFI_HII_STRING_PROTOCOL_GUID] = &Hii.Protocol;
    gHiiHandle = reinterpret_cast<EFI_HII_HANDLE>(0x1234);
  }
  // Only the current-language buffer the library keeps may remain.
  void TearDown() override { EXPECT_LE(Services.Platform.OutstandingAllocations(), 1u); }

  // Reads string 1 and reports the status and the text.
  std::pair<EFI_STATUS, std::u16string> Read() {
    // Zeroed so that a failed read still leaves a terminated, empty text to build the returned
    // string from.
    CHAR16 Buffer[32] = {};
    UINTN Size = sizeof(Buffer);
    EFI_STATUS Status = GetHiiString(1, Buffer, &Size);
    return {Status, Buffer};
  }

  FakeServices Services;
  FakeHiiStrings Hii;
};

// With "de-DE" and the list "en-GB;fr-FR" the current language fits nothing, then English fits
// "en-GB" by its prefix. With "fr-FR;ja-JP" English fits nothing either, and the first entry is
// taken. In both cases just the chosen language is asked for, since it has the string.
TEST_F(HiiStringTest, ChoosesTheCurrentLanguageThenEnglishThenTheFirstOfTheList) {
  const struct {
    const char *PlatformLang; // NULL: no variable
    const char *Languages;
    std::vector<std::string> Present;
    std::u16string Expected;
    std::vector<std::string> Asked;
  } Cases[] = {
      {NULL, "en-US;fr-FR", {"en-US", "fr-FR"}, u"en-US", {"en-US"}},
      {NULL, "fr-FR", {"fr-FR"}, u"fr-FR", {"fr-FR"}},
      {"fr-FR", "en-US;fr-FR", {"en-US", "fr-FR"}, u"fr-FR", {"fr-FR"}},
      {"fr", "en-US;fr-FR", {"en-US", "fr-FR"}, u"fr-FR", {"fr-FR"}},
      {"de-DE", "en-GB;fr-FR", {"en-GB", "fr-FR"}, u"en-GB", {"en-GB"}},
      {"de-DE", "fr-FR;ja-JP", {"fr-FR", "ja-JP"}, u"fr-FR", {"fr-FR"}},
      // The chosen language lacks the string: every language of the list is
      // tried in order.
      {"en-US", "en-US;de-DE;fr-FR", {"fr-FR"}, u"fr-FR", {"en-US", "en-US", "de-DE", "fr-FR"}},
  };
  for (const auto &Case : Cases) {
    // Asked must not be empty in any case, because its first entry labels the trace.
    SCOPED_TRACE(testing::Message() << Case.Languages << " / " << Case.Asked.front());
    // The store carries over between cases, so a case with a NULL PlatformLang would otherwise run
    // with the language of the case before it.
    Services.Variables.clear();
    if (Case.PlatformLang != NULL) {
      Services.SetVariable(u"PlatformLang",
                           std::string_view(Case.PlatformLang, std::strlen(Case.PlatformLang) + 1));
    }
    Hii.Languages = Case.Languages;
    Hii.Strings.clear();
    for (const std::string &Language : Case.Present) {
      // The text of each string is its own language name, so the text that comes back tells which
      // language supplied it.
      Hii.Strings[Language] = std::u16string(Language.begin(), Language.end());
    }
    Hii.Asked.clear();
    auto [Status, Text] = Read();
    EXPECT_EQ(Status, EFI_SUCCESS);
    EXPECT_EQ(Text, Case.Expected);
    // In the last case "en-US" appears twice: once as the chosen language, and once more because
    // the walk over the list starts at its beginning and does not skip it.
    EXPECT_EQ(Hii.Asked, Case.Asked);
  }
}

TEST_F(HiiStringTest, FailuresAreReportedAsTheirStatus) {
  Hii.Languages = "en-US;fr-FR";
  Hii.Strings = {{"de-DE", u"x"}};
  // Both listed languages lack the string, and the status of the failed lookups is passed on. The
  // "de-DE" string is not found because the list does not name that language.
  EXPECT_EQ(Read().first, EFI_INVALID_LANGUAGE); // in no language of the list

  Hii.Strings = {{"en-US", u"a string too long for a four-character buffer"}};
  CHAR16 Small[4];
  UINTN Size = sizeof(Small);
  EXPECT_EQ(GetHiiString(1, Small, &Size), EFI_BUFFER_TOO_SMALL);
  // Size goes in as 8 bytes and must come back larger, so that a caller can learn that its buffer
  // was too small for the text.
  EXPECT_GT(Size, sizeof(Small));
  // Size still holds the grown value here. The fake refuses string 2 before it looks at the size,
  // so nothing is copied into Small.
  EXPECT_EQ(GetHiiString(2, Small, &Size), EFI_NOT_FOUND);

  // The "en-US" string is still present, so the status comes from the failing language query
  // alone.
  Hii.LanguagesFail = true;
  EXPECT_EQ(Read().first, EFI_NOT_FOUND);
  Hii.LanguagesFail = false;
  Hii.Languages = "";
  EXPECT_EQ(Read().first, EFI_NOT_FOUND); // nothing to choose
  // The list is valid again and holds the string, so the lookup can fail only for want of memory.
  Services.Platform.FailAllocationsAfter(0);
  Hii.Languages = "en-US";
  EXPECT_EQ(Read().first, EFI_NOT_FOUND);
  Services.Platform.AllowAllAllocations();
}

// Uses no fixture, because the fixture's SetUp installs the very protocol that has to be absent
// here.
TEST(HiiStringNoProtocolTest, NotFoundWithoutTheStringProtocol) {
  FakeServices Services;
  CHAR16 Buffer[8];
  UINTN Size = sizeof(Buffer);
  EXPECT_EQ(GetHiiString(1, Buffer, &Size), EFI_NOT_FOUND);
}

// RegisterHiiPackages: the package list on the image handle goes to the HII
// database without a driver handle.
struct PackageRegistration {
  EFI_HII_PACKAGE_LIST_HEADER PackageList{};
  EFI_HII_DATABASE_PROTOCOL Database{};
  EFI_HANDLE OpenedHandle = nullptr;
  EFI_HANDLE OpenedAgent = nullptr;
  UINT32 OpenedAttributes = 0;
  const EFI_HII_PACKAGE_LIST_HEADER *Registered = nullptr;
  // Starts as a non-NULL value, so that finding NULL after the call proves the library passed it.
  EFI_HANDLE DriverHandle = reinterpret_cast<EFI_HANDLE>(1);
  static inline PackageRegistration *Active = nullptr;

  static EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                        VOID **Interface, EFI_HANDLE Agent, EFI_HANDLE,
                                        UINT32 Attributes) {
    EFI_GUID Expected = EFI_HII_PACKAGE_LIST_PROTOCOL_GUID;
    if (!(*Protocol == Expected)) {
      return EFI_UNSUPPORTED;
    }
    Active->OpenedHandle = Handle;
    Active->OpenedAgent = Agent;
    Active->OpenedAttributes = Attributes;
    *Interface = &Active->PackageList;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI NewPackageList(const EFI_HII_DATABASE_PROTOCOL *,
                                          const EFI_HII_PACKAGE_LIST_HEADER *List,
                                          EFI_HANDLE Driver, EFI_HII_HANDLE *Handle) {
    Active->Registered = List;
    Active->DriverHandle = Driver;
    *Handle = reinterpret_cast<EFI_HII_HANDLE>(0xABC);
    return EFI_SUCCESS;
  }
};

TEST(RegisterHiiPackagesTest, RegistersTheImagePackageListAndKeepsItsHandle) {
  FakeServices Services;
  EFI_HII_HANDLE Handle = nullptr;
  PackageRegistration Registration;
  // Must be set before the first registration, since the static functions write through this
  // pointer.
  PackageRegistration::Active = &Registration;
  Services.Platform.SystemTable()->BootServices->OpenProtocol = &PackageRegistration::OpenProtocol;
  // OpenProtocol already works at this point, so the missing database alone makes the call fail,
  // and no handle may be stored.
  EXPECT_EQ(RegisterHiiPackages(&Handle), EFI_NOT_FOUND); // no HII database
  EXPECT_EQ(gHiiHandle, nullptr);

  Registration.Database.NewPackageList = &PackageRegistration::NewPackageList;
  Services.Protocols[EFI_HII_DATABASE_PROTOCOL_GUID] = &Registration.Database;
  ASSERT_EQ(RegisterHiiPackages(&Handle), EFI_SUCCESS);
  EXPECT_EQ(Handle, reinterpret_cast<EFI_HII_HANDLE>(0xABC));
  EXPECT_EQ(gHiiHandle, Handle);
  EXPECT_EQ(Registration.OpenedHandle, Services.Platform.ImageHandle());
  EXPECT_EQ(Registration.OpenedAgent, Services.Platform.ImageHandle());
  // An open with this attribute needs no matching CloseProtocol call.
  EXPECT_EQ(Registration.OpenedAttributes, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  EXPECT_EQ(Registration.Registered, &Registration.PackageList);
  EXPECT_EQ(Registration.DriverHandle, nullptr);
}

} // namespace

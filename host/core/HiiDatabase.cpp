// SPDX-License-Identifier: MIT
#include "host/core/HiiDatabase.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "host/core/Platform.h"

namespace hostdxe {

namespace {

// Publishes the HII database and string protocols as tables of plain functions and implements them
// on a map of parsed package lists. The functions that reach stored data ignore their protocol
// pointer, fetch the current platform's database and run the matching method inside a wrapper that
// turns allocation failure into a status. A list enters through parsing and gets a key, which is
// converted to the handle that later calls look up. Strings are then read or changed in the parsed
// packages. Methods that fill a caller's buffer work out the size first and write the data only
// when it fits.
HiiDatabase &Db() {
  return Platform::Current().Hii();
}

// The protocol functions are called through C-style tables, so an allocation failure has to become
// a status here rather than unwind into the caller. Only std::bad_alloc is translated; other
// exceptions pass through.
template <typename Call> EFI_STATUS Guarded(Call Body) {
  try {
    return Body();
  } catch (const std::bad_alloc &) {
    return EFI_OUT_OF_RESOURCES;
  }
}

// Language tags and strings from firmware are read up to these lengths.
constexpr std::size_t MaxLanguageLength = 256;
// Counted in CHAR16 units, not bytes.
constexpr std::size_t MaxStringLength = 1'000'000;

// The four-iterator std::equal also compares lengths, so "en" does not match "en-US", while
// "EN-us" does. Folding is limited to ASCII letters and so does not depend on the C locale.
bool SameLanguage(std::string_view A, std::string_view B) {
  return std::equal(A.begin(), A.end(), B.begin(), B.end(), [](char X, char Y) {
    auto Lower = [](char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C + 32) : C; };
    return Lower(X) == Lower(Y);
  });
}

// The view points into the caller's memory and owns nothing, so it must be copied before it is
// stored, as NewString does. A tag with no zero in the first 256 characters is cut there.
std::string_view LanguageOf(const CHAR8 *Language) {
  return std::string_view(Language, strnlen(Language, MaxLanguageLength));
}

// Copies a zero-terminated string unit by unit. Out.size() doubles as the read index, and the
// limit is tested before the read, so nothing past the terminator or the limit is touched.
std::u16string StringOf(const CHAR16 *Text) {
  std::u16string Out;
  while (Out.size() < MaxStringLength && Text[Out.size()] != 0) {
    Out.push_back(Text[Out.size()]);
  }
  return Out;
}

EFI_STATUS EFIAPI HiiNewPackageList(const EFI_HII_DATABASE_PROTOCOL *,
                                    const EFI_HII_PACKAGE_LIST_HEADER *List, EFI_HANDLE Driver,
                                    EFI_HII_HANDLE *Handle) {
  return Guarded([&] { return Db().NewPackageList(List, Driver, Handle); });
}
EFI_STATUS EFIAPI HiiRemovePackageList(const EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE Handle) {
  return Guarded([&] { return Db().RemovePackageList(Handle); });
}
EFI_STATUS EFIAPI HiiUpdatePackageList(const EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE Handle,
                                       const EFI_HII_PACKAGE_LIST_HEADER *List) {
  return Guarded([&] { return Db().UpdatePackageList(Handle, List); });
}
EFI_STATUS EFIAPI HiiListPackageLists(const EFI_HII_DATABASE_PROTOCOL *, UINT8 Type,
                                      const EFI_GUID *Guid, UINTN *Length,
                                      EFI_HII_HANDLE *Handles) {
  return Guarded([&] { return Db().ListPackageLists(Type, Guid, Length, Handles); });
}
EFI_STATUS EFIAPI HiiExportPackageLists(const EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE Handle,
                                        UINTN *Size, EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  return Guarded([&] { return Db().ExportPackageLists(Handle, Size, Buffer); });
}
// Notifications are refused outright, so no notify handle is ever given out and
// HiiUnregisterPackageNotify can answer that it knows none.
EFI_STATUS EFIAPI HiiRegisterPackageNotify(const EFI_HII_DATABASE_PROTOCOL *, UINT8,
                                           const EFI_GUID *, EFI_HII_DATABASE_NOTIFY,
                                           EFI_HII_DATABASE_NOTIFY_TYPE, EFI_HANDLE *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI HiiUnregisterPackageNotify(const EFI_HII_DATABASE_PROTOCOL *, EFI_HANDLE) {
  return EFI_NOT_FOUND;
}
// Keyboard layouts are not interpreted, so a valid query finds none; *Length is left as the caller
// set it.
EFI_STATUS EFIAPI HiiFindKeyboardLayouts(const EFI_HII_DATABASE_PROTOCOL *, UINT16 *Length,
                                         EFI_GUID *) {
  if (Length == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI HiiGetKeyboardLayout(const EFI_HII_DATABASE_PROTOCOL *, const EFI_GUID *,
                                       UINT16 *, EFI_HII_KEYBOARD_LAYOUT *) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI HiiSetKeyboardLayout(const EFI_HII_DATABASE_PROTOCOL *, const EFI_GUID *) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI HiiGetPackageListHandle(const EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE Handle,
                                          EFI_HANDLE *Driver) {
  return Guarded([&] { return Db().GetPackageListHandle(Handle, Driver); });
}

// The display name of the language and the font information are accepted but dropped; only the tag
// and the text reach the database.
EFI_STATUS EFIAPI HiiNewString(const EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE List,
                               EFI_STRING_ID *Id, const CHAR8 *Language, const CHAR16 *,
                               const CHAR16 *String, const EFI_FONT_INFO *) {
  return Guarded([&] { return Db().NewString(List, Id, Language, String); });
}
EFI_STATUS EFIAPI HiiGetString(const EFI_HII_STRING_PROTOCOL *, const CHAR8 *Language,
                               EFI_HII_HANDLE List, EFI_STRING_ID Id, EFI_STRING String,
                               UINTN *Size, EFI_FONT_INFO **Font) {
  return Guarded([&] { return Db().GetString(Language, List, Id, String, Size, Font); });
}
EFI_STATUS EFIAPI HiiSetString(const EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE List,
                               EFI_STRING_ID Id, const CHAR8 *Language, const CHAR16 *String,
                               const EFI_FONT_INFO *) {
  return Guarded([&] { return Db().SetString(List, Id, Language, String); });
}
EFI_STATUS EFIAPI HiiGetLanguages(const EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE List,
                                  CHAR8 *Languages, UINTN *Size) {
  return Guarded([&] { return Db().GetLanguages(List, Languages, Size); });
}
EFI_STATUS EFIAPI HiiGetSecondaryLanguages(const EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE,
                                           const CHAR8 *, CHAR8 *, UINTN *) {
  // No package list here carries secondary languages.
  return EFI_NOT_FOUND;
}

} // namespace

// Both tables are filled by position, so the order of the functions must follow the order of the
// members in the protocol structures.
HiiDatabase::HiiDatabase() {
  Database = EFI_HII_DATABASE_PROTOCOL{
      HiiNewPackageList,          HiiRemovePackageList,   HiiUpdatePackageList,
      HiiListPackageLists,        HiiExportPackageLists,  HiiRegisterPackageNotify,
      HiiUnregisterPackageNotify, HiiFindKeyboardLayouts, HiiGetKeyboardLayout,
      HiiSetKeyboardLayout,       HiiGetPackageListHandle};
  Strings = EFI_HII_STRING_PROTOCOL{HiiNewString, HiiGetString, HiiSetString, HiiGetLanguages,
                                    HiiGetSecondaryLanguages};
}

// The pointer refers to the map's own element. It stays valid while other lists are added or
// removed, but not after this list is erased.
HiiDatabase::Registered *HiiDatabase::Find(EFI_HII_HANDLE Handle) {
  auto Found = Lists.find(KeyOf(Handle));
  return Found == Lists.end() ? nullptr : &Found->second;
}

// Returns the first match in package order, so if a list holds two packages with the same tag, the
// later one is not reached. The pointer is into a vector and is invalidated when a package is
// appended.
HiiStringPackage *HiiDatabase::FindLanguage(Registered &List, const CHAR8 *Language) {
  std::string_view Wanted = LanguageOf(Language);
  for (auto &Package : List.Content.StringPackages) {
    if (SameLanguage(Package.Language, Wanted)) {
      return &Package;
    }
  }
  return nullptr;
}

EFI_STATUS HiiDatabase::Parse(const EFI_HII_PACKAGE_LIST_HEADER *PackageList,
                              HiiPackageListContent &Out) {
  // The list states its own length; that many bytes are the caller's to
  // vouch for, up to the limit the parser enforces.
  std::size_t Claimed = std::min<std::size_t>(PackageList->PackageLength, MaxHiiPackageListBytes);
  // The parser needs a whole header to look at even when the stated length is smaller. A list
  // claiming 5 bytes is passed on as a header-sized span, and the parser then refuses the 5. One
  // claiming 32 MiB is passed on as 16 MiB and refused because its claim exceeds the span.
  Claimed = std::max(Claimed, sizeof(EFI_HII_PACKAGE_LIST_HEADER));
  HiiParseResult Result =
      ParseHiiPackageList(std::span(reinterpret_cast<const std::uint8_t *>(PackageList), Claimed));
  // Out is written only on success, so a caller's existing content survives a malformed list. The
  // parser's text is kept for LastError(), and the next successful parse clears it.
  if (!Result.Content) {
    Error = Result.Error;
    return EFI_INVALID_PARAMETER;
  }
  Error.clear();
  Out = std::move(*Result.Content);
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER *PackageList,
                                       EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle) {
  if (PackageList == nullptr || Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The GUID is read straight from the header before anything is parsed, so a duplicate is
  // reported as such even if the rest of the list is malformed.
  for (const auto &[Key, List] : Lists) {
    if (List.Content.Guid == PackageList->PackageListGuid) {
      Error = "package list GUID already registered";
      return EFI_INVALID_PARAMETER;
    }
  }
  HiiPackageListContent Content;
  if (EFI_STATUS Status = Parse(PackageList, Content); Status != EFI_SUCCESS) {
    return Status;
  }
  // The key is drawn only after parsing succeeds, so a refused list uses none up and leaves
  // *Handle untouched.
  std::uint64_t Key = Keys.Next();
  Lists.emplace(Key, Registered{std::move(Content), DriverHandle});
  *Handle = FromKey<EFI_HII_HANDLE>(Key);
  return EFI_SUCCESS;
}

// Erasing drops the parsed strings and the raw bytes together. The driver handle is only
// forgotten; nothing is done to the driver.
EFI_STATUS HiiDatabase::RemovePackageList(EFI_HII_HANDLE Handle) {
  return Lists.erase(KeyOf(Handle)) != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS HiiDatabase::UpdatePackageList(EFI_HII_HANDLE Handle,
                                          const EFI_HII_PACKAGE_LIST_HEADER *PackageList) {
  if (PackageList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Registered *Target = Find(Handle);
  if (Target == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Parsing goes into a local first, so a malformed replacement leaves the registered list as it
  // was.
  HiiPackageListContent Content;
  if (EFI_STATUS Status = Parse(PackageList, Content); Status != EFI_SUCCESS) {
    return Status;
  }
  // The list keeps the GUID it was registered under, whatever the new header says. NewPackageList
  // compares against this field, so two lists cannot come to share a GUID through an update.
  Content.Guid = Target->Content.Guid;
  Target->Content = std::move(Content);
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::ListPackageLists(UINT8 PackageType, const EFI_GUID *PackageGuid,
                                         UINTN *HandleBufferLength, EFI_HII_HANDLE *Handles) {
  // A GUID must be given exactly when the type is EFI_HII_PACKAGE_TYPE_GUID: a GUID with another
  // type is as invalid as that type without one.
  if (HandleBufferLength == nullptr ||
      (PackageType == EFI_HII_PACKAGE_TYPE_GUID) != (PackageGuid != nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HII_HANDLE> Matching;
  for (const auto &[Key, List] : Lists) {
    bool Holds = PackageType == EFI_HII_PACKAGE_TYPE_ALL ||
                 (PackageType == EFI_HII_PACKAGE_STRINGS && !List.Content.StringPackages.empty());
    if (Holds) {
      Matching.push_back(FromKey<EFI_HII_HANDLE>(Key));
    }
  }
  if (Matching.empty()) {
    return EFI_NOT_FOUND;
  }
  // The length is in bytes, not handles: three matching lists with 8-byte handles need 24.
  UINTN Needed = Matching.size() * sizeof(EFI_HII_HANDLE);
  if (*HandleBufferLength < Needed) {
    *HandleBufferLength = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  // Tested only after the size, so a caller may pass NULL with length 0 to learn the length
  // needed.
  if (Handles == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::copy(Matching.begin(), Matching.end(), Handles);
  *HandleBufferLength = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::ExportPackageLists(EFI_HII_HANDLE Handle, UINTN *BufferSize,
                                           EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  if (BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<const Registered *> Chosen;
  // A NULL handle is a request for every list, so it must be told apart before Find, which would
  // treat it as an ordinary key.
  if (Handle != nullptr) {
    Registered *Target = Find(Handle);
    if (Target == nullptr) {
      return EFI_NOT_FOUND;
    }
    Chosen.push_back(Target);
  } else {
    for (const auto &[Key, List] : Lists) {
      Chosen.push_back(&List);
    }
  }
  // For a NULL handle with no lists registered, Needed stays 0 and the call succeeds with
  // *BufferSize set to 0, even when Buffer is NULL.
  UINTN Needed = 0;
  for (const Registered *List : Chosen) {
    Needed += List->Content.Bytes.size();
  }
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr && Needed != 0) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Out = reinterpret_cast<std::uint8_t *>(Buffer);
  // std::copy returns the end of what it wrote, so the lists follow each other without padding.
  // Lists of 100 and 60 bytes take 160, the second starting at byte 100, which need not be aligned
  // for its header.
  for (const Registered *List : Chosen) {
    Out = std::copy(List->Content.Bytes.begin(), List->Content.Bytes.end(), Out);
  }
  *BufferSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::GetPackageListHandle(EFI_HII_HANDLE Handle, EFI_HANDLE *DriverHandle) {
  if (DriverHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // An unknown handle is an invalid parameter here, unlike the other lookups in this class, which
  // answer EFI_NOT_FOUND.
  Registered *Target = Find(Handle);
  if (Target == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *DriverHandle = Target->DriverHandle;
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::GetString(const CHAR8 *Language, EFI_HII_HANDLE PackageList,
                                  EFI_STRING_ID StringId, EFI_STRING String, UINTN *StringSize,
                                  EFI_FONT_INFO **StringFontInfo) {
  // A NULL String is allowed with size 0 as a size query. It cannot reach the copy below, because
  // even an empty string needs 2 bytes for its terminator.
  if (Language == nullptr || StringSize == nullptr || StringId == 0 ||
      (String == nullptr && *StringSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  Registered *List = Find(PackageList);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The list is looked up before the language and the language before the id, so each failure
  // keeps its own status: a missing language is EFI_INVALID_LANGUAGE, a missing id EFI_NOT_FOUND.
  HiiStringPackage *Package = FindLanguage(*List, Language);
  if (Package == nullptr) {
    return EFI_INVALID_LANGUAGE;
  }
  auto Found = Package->Strings.find(StringId);
  if (Found == Package->Strings.end()) {
    return EFI_NOT_FOUND;
  }
  // Bytes with the terminator included: "Yes" needs (3 + 1) * 2 = 8. c_str() supplies that final
  // zero to the copy.
  UINTN Needed = (Found->second.size() + 1) * sizeof(CHAR16);
  if (*StringSize < Needed) {
    *StringSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(String, Found->second.c_str(), Needed);
  *StringSize = Needed;
  // No font information is kept with the strings, so a caller that asks for it gets NULL.
  if (StringFontInfo != nullptr) {
    *StringFontInfo = nullptr;
  }
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::GetLanguages(EFI_HII_HANDLE PackageList, CHAR8 *Languages,
                                     UINTN *LanguagesSize) {
  if (LanguagesSize == nullptr || (Languages == nullptr && *LanguagesSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  Registered *List = Find(PackageList);
  if (List == nullptr || List->Content.StringPackages.empty()) {
    return EFI_NOT_FOUND;
  }
  // Tags are joined in package order and as each package spells them. The separator goes in only
  // once something is there, so "en-US" and "fr-FR" give "en-US;fr-FR", 11 characters and 12 bytes
  // with the terminator.
  std::string Joined;
  for (const auto &Package : List->Content.StringPackages) {
    if (!Joined.empty()) {
      Joined += ';';
    }
    Joined += Package.Language;
  }
  UINTN Needed = Joined.size() + 1;
  if (*LanguagesSize < Needed) {
    *LanguagesSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Languages, Joined.c_str(), Needed);
  *LanguagesSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::NewString(EFI_HII_HANDLE PackageList, EFI_STRING_ID *StringId,
                                  const CHAR8 *Language, const CHAR16 *String) {
  if (StringId == nullptr || Language == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Registered *List = Find(PackageList);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Ids are shared by all languages of a list: take the next one after the
  // highest in use anywhere.
  std::uint32_t Highest = 0;
  // The map is ordered by id, so the last entry of each package is its highest. With English using
  // ids up to 5 and French up to 7, the new string gets 8 even when it is added to English. Gaps
  // below the highest are not filled.
  for (const auto &Package : List->Content.StringPackages) {
    if (!Package.Strings.empty()) {
      Highest = std::max<std::uint32_t>(Highest, Package.Strings.rbegin()->first);
    }
  }
  // An EFI_STRING_ID has 16 bits, so 0xFFFF is the last id; one more would wrap to 0, which
  // GetString and SetString reject. Tested before a language package is created, so a full list is
  // not changed.
  if (Highest >= 0xFFFF) {
    return EFI_OUT_OF_RESOURCES;
  }
  HiiStringPackage *Package = FindLanguage(*List, Language);
  if (Package == nullptr) {
    // The tag is copied because LanguageOf only views the caller's memory. Package is taken again
    // from back() since the append may move the vector's elements.
    List->Content.StringPackages.push_back(HiiStringPackage{std::string(LanguageOf(Language)), {}});
    Package = &List->Content.StringPackages.back();
  }
  *StringId = static_cast<EFI_STRING_ID>(Highest + 1);
  Package->Strings[*StringId] = StringOf(String);
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::SetString(EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                  const CHAR8 *Language, const CHAR16 *String) {
  if (Language == nullptr || String == nullptr || StringId == 0) {
    return EFI_INVALID_PARAMETER;
  }
  Registered *List = Find(PackageList);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  HiiStringPackage *Package = FindLanguage(*List, Language);
  // operator[] below would create a missing id, so its presence is checked first; new ids come
  // only from NewString. A missing language gives EFI_NOT_FOUND here, where GetString gives
  // EFI_INVALID_LANGUAGE.
  if (Package == nullptr || Package->Strings.count(StringId) == 0) {
    return EFI_NOT_FOUND;
  }
  Package->Strings[StringId] = StringOf(String);
  return EFI_SUCCESS;
}

} // namespace hostdxe

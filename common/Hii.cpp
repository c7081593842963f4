// SPDX-License-Identifier: MIT
#include "common/Hii.h"

#include "common/LibraryCaches.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "common/String.h"
#include "common/Variable.h"

// Registers the driver's string packages and looks up strings in a suitable language. Registration
// takes the package list from the image handle and keeps the resulting handle here, which later
// lookups pass to the HII string protocol. A lookup reads the list's languages, matches them
// against the platform language and fallbacks, then asks for the text, trying the other languages
// when it is missing in the chosen one. RegisterHiiPackages therefore has to succeed before
// GetHiiString can reach the driver's strings.
EFI_HII_HANDLE gHiiHandle = NULL;

static EFI_HII_STRING_PROTOCOL *mHiiString = NULL;
static VOID *mCurrentLanguage = NULL;
static UINTN mCurrentLanguageSize = 0;

static const CHAR8 mDefaultLanguage[] = "en-US";

VOID ResetHiiCache(VOID) {
  gHiiHandle = NULL;
  mHiiString = NULL;
  // The pointer and size go to ReadVariableToPool as a pair, so they are cleared together.
  mCurrentLanguage = NULL;
  mCurrentLanguageSize = 0;
}

EFI_STATUS RegisterHiiPackages(OUT EFI_HII_HANDLE *Handle) {
  static const EFI_GUID PackageListGuid = EFI_HII_PACKAGE_LIST_PROTOCOL_GUID;
  static const EFI_GUID DatabaseGuid = EFI_HII_DATABASE_PROTOCOL_GUID;
  VOID *PackageList = NULL;
  // An open with GET_PROTOCOL needs no matching CloseProtocol, so no return path has one.
  EFI_STATUS Status = gBS->OpenProtocol(gImageHandle, &PackageListGuid, &PackageList, gImageHandle,
                                        NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *Database = NULL;
  Status = gBS->LocateProtocol(&DatabaseGuid, NULL, &Database);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HII_DATABASE_PROTOCOL *Hii = (EFI_HII_DATABASE_PROTOCOL *)Database;
  Status = Hii->NewPackageList(Hii, (const EFI_HII_PACKAGE_LIST_HEADER *)PackageList, NULL, Handle);
  if (!EFI_ERROR(Status)) {
    gHiiHandle = *Handle;
  }
  return Status;
}

const CHAR8 *GetPlatformLang(VOID) {
  static const EFI_GUID GlobalVariable = EFI_GLOBAL_VARIABLE;
  EFI_STATUS Status = ReadVariableToPool(u"PlatformLang", &GlobalVariable, NULL,
                                         &mCurrentLanguageSize, &mCurrentLanguage);
  if (EFI_ERROR(Status) || mCurrentLanguage == NULL) {
    return mDefaultLanguage;
  }
  // The variable's bytes are not trusted to hold a terminator.
  const CHAR8 *Language = (const CHAR8 *)mCurrentLanguage;
  // A length that reaches the buffer size means no terminator lies inside it. "en-US" stored with
  // its terminator takes 6 bytes and measures 5, so it passes.
  if (AsciiStrLenBounded(Language, mCurrentLanguageSize) >= mCurrentLanguageSize) {
    return mDefaultLanguage;
  }
  return Language;
}

// A character of a ";"-separated list at Index, with ";" and everything past
// Length reading as 0.
static CHAR8 TagCharacter(const CHAR8 *Tags, UINTN Length, UINTN Index) {
  // The bound is tested first, so Tags is not read at or past Length.
  if (Index >= Length || Tags[Index] == ';') {
    return 0;
  }
  return Tags[Index];
}

// How a candidate compares with one entry of the supported list.
enum TAG_MATCH { TagNoMatch, TagPrefixMatch, TagWholeMatch };

static TAG_MATCH MatchTag(const CHAR8 *Candidate, UINTN CandidateLength, const CHAR8 *Entry,
                          UINTN EntryLength) {
  BOOLEAN DashMet = FALSE;
  UINTN Index = 0;
  for (;; Index++) {
    CHAR8 Wanted = TagCharacter(Candidate, CandidateLength, Index);
    // The candidate ended with every character matched: "en" against "en-US" stops at index 2 as a
    // whole match. An empty candidate stops at index 0 and matches nothing.
    if (Wanted == 0) {
      return Index > 0 ? TagWholeMatch : TagNoMatch;
    }
    // The dash is noted before the entry is compared, so "en-US" against "en" still counts: at
    // index 2 the entry yields 0, but DashMet is already set.
    if (Wanted == '-') {
      DashMet = TRUE;
    }
    CHAR8 Offered = TagCharacter(Entry, EntryLength, Index);
    if (Offered == 0 || Offered != Wanted) {
      break;
    }
  }
  // "en-US" against "en-GB" differs at index 3, after the dash, and is a prefix match; against
  // "es" it differs at index 1, before the dash, and is none.
  return Index > 0 && DashMet ? TagPrefixMatch : TagNoMatch;
}

static UINTN TagLength(const CHAR8 *Tags, UINTN Length) {
  UINTN Index = 0;
  while (TagCharacter(Tags, Length, Index) != 0) {
    Index++;
  }
  return Index;
}

// The entry of Supported chosen for one candidate, or NULL.
static const CHAR8 *SelectForCandidate(const CHAR8 *Supported, UINTN SupportedLength,
                                       const CHAR8 *Candidate, UINTN *ChosenLength) {
  UINTN CandidateLength = AsciiStrLenBounded(Candidate, STRING_MAX_LENGTH);
  const CHAR8 *Chosen = NULL;
  UINTN Start = 0;
  // Start equal to SupportedLength is an empty last entry, which MatchTag rejects at index 0.
  // Start grows by at least 1 each pass, so empty entries cannot stall the scan.
  while (Start <= SupportedLength) {
    const CHAR8 *Entry = Supported + Start;
    UINTN EntryLength = TagLength(Entry, SupportedLength - Start);
    TAG_MATCH Match = MatchTag(Candidate, CandidateLength, Entry, SupportedLength - Start);
    if (Match != TagNoMatch) {
      Chosen = Entry;
      *ChosenLength = EntryLength;
      // Only a whole match ends the scan; a prefix match gives way to a later match. For "en-US",
      // the list "en-GB;en-US" first yields "en-GB", then "en-US".
      if (Match == TagWholeMatch) {
        break;
      }
    }
    Start += EntryLength + 1; // past the ";"
  }
  return Chosen;
}

CHAR8 *SelectLanguageFromList(IN const CHAR8 *Supported, IN const CHAR8 *const *Candidates,
                              IN UINTN CandidateCount) {
  if (Supported == NULL || Candidates == NULL) {
    return NULL;
  }
  UINTN SupportedLength = AsciiStrLenBounded(Supported, STRING_MAX_LENGTH);
  // Candidate order outranks list order: the next candidate is tried only when this one matches no
  // entry.
  for (UINTN Index = 0; Index < CandidateCount && Candidates[Index] != NULL; Index++) {
    UINTN ChosenLength = 0;
    const CHAR8 *Chosen =
        SelectForCandidate(Supported, SupportedLength, Candidates[Index], &ChosenLength);
    if (Chosen != NULL) {
      CHAR8 *Copy = (CHAR8 *)PoolAlloc(ChosenLength + 1);
      if (Copy == NULL) {
        return NULL;
      }
      for (UINTN Position = 0; Position < ChosenLength; Position++) {
        Copy[Position] = Chosen[Position];
      }
      Copy[ChosenLength] = 0;
      return Copy;
    }
  }
  return NULL;
}

static EFI_HII_STRING_PROTOCOL *LocateHiiString(VOID) {
  static const EFI_GUID HiiStringGuid = EFI_HII_STRING_PROTOCOL_GUID;
  if (mHiiString == NULL) {
    VOID *Interface = NULL;
    if (!EFI_ERROR(gBS->LocateProtocol(&HiiStringGuid, NULL, &Interface))) {
      mHiiString = (EFI_HII_STRING_PROTOCOL *)Interface;
    }
  }
  return mHiiString;
}

// The package list's languages as a new, always terminated pool string.
static CHAR8 *ReadLanguages(EFI_HII_STRING_PROTOCOL *HiiString) {
  UINTN Size = 0;
  // This call only asks for the size, so EFI_BUFFER_TOO_SMALL is the expected answer and any other
  // status, even success, gives no list.
  if (HiiString->GetLanguages(HiiString, gHiiHandle, NULL, &Size) != EFI_BUFFER_TOO_SMALL) {
    return NULL;
  }
  // One byte more than asked for, so the list is terminated whatever the
  // protocol wrote.
  CHAR8 *Languages = (CHAR8 *)PoolAllocZeroed(Size + 1);
  if (Languages == NULL) {
    return NULL;
  }
  if (EFI_ERROR(HiiString->GetLanguages(HiiString, gHiiHandle, Languages, &Size))) {
    PoolFree(Languages);
    return NULL;
  }
  return Languages;
}

// Tries each language of the list in order while the string is missing in
// it. The list is cut at each ";" in place.
static EFI_STATUS GetStringInAnyLanguage(EFI_HII_STRING_PROTOCOL *HiiString, CHAR8 *Languages,
                                         EFI_STRING_ID StringId, EFI_STRING Buffer,
                                         UINTN *BufferSize) {
  EFI_STATUS Status = EFI_INVALID_LANGUAGE;
  UINTN Length = AsciiStrLenBounded(Languages, STRING_MAX_LENGTH);
  // Only EFI_INVALID_LANGUAGE keeps the loop going, so a buffer that is too small is reported at
  // once. An empty list returns that same status.
  for (UINTN Start = 0; Start < Length && Status == EFI_INVALID_LANGUAGE;) {
    CHAR8 *Language = Languages + Start;
    UINTN LanguageLength = TagLength(Language, Length - Start);
    Language[LanguageLength] = 0;
    if (LanguageLength > 0) {
      Status =
          HiiString->GetString(HiiString, Language, gHiiHandle, StringId, Buffer, BufferSize, NULL);
    }
    Start += LanguageLength + 1;
  }
  return Status;
}

EFI_STATUS GetHiiString(IN EFI_STRING_ID StringId, OUT EFI_STRING Buffer,
                        IN OUT UINTN *BufferSize) {
  EFI_HII_STRING_PROTOCOL *HiiString = LocateHiiString();
  if (HiiString == NULL) {
    return EFI_NOT_FOUND;
  }
  CHAR8 *Languages = ReadLanguages(HiiString);
  if (Languages == NULL) {
    return EFI_NOT_FOUND;
  }
  // The list itself as the last candidate makes its first language the final
  // fallback.
  CHAR8 *Chosen = SelectLanguage(Languages, GetPlatformLang(), mDefaultLanguage, mDefaultLanguage,
                                 (const CHAR8 *)Languages);
  if (Chosen == NULL) {
    PoolFree(Languages);
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status =
      HiiString->GetString(HiiString, Chosen, gHiiHandle, StringId, Buffer, BufferSize, NULL);
  // Chosen is a separate copy, so cutting up Languages does not affect it. Afterwards Languages no
  // longer reads as a whole list and is only freed.
  if (Status == EFI_INVALID_LANGUAGE) {
    Status = GetStringInAnyLanguage(HiiString, Languages, StringId, Buffer, BufferSize);
  }
  PoolFree(Chosen);
  PoolFree(Languages);
  return Status;
}

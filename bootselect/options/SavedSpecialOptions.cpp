// SPDX-License-Identifier: MIT
//
// A few options are kept while their device is absent (a Windows To Go
// stick, a recovery pre-boot application): copies are put aside before the
// options without a device are deleted, and put back at their BootOrder
// place afterwards.
#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/options/BootOptionList.h"
#include "common/Memory.h"
#include "common/Pool.h"
#include "common/String.h"
#include "common/Variable.h"

// Carries up to SPECIAL_OPTION_LIMIT named options without a device across the deletion step.
// SaveSpecialOptions deep-copies the matching records of mBootOptionList into the side list
// mSpecialOptions, and RestoreSpecialOptions later moves those same records back, so restoring
// allocates no new option. The stored BootOrder decides whether and where each copy returns, and
// the side list is empty afterwards.
#define SPECIAL_OPTION_LIMIT 3U

static const CHAR16 *const mSpecialOptionNames[] = {
    u"USB Entry for Windows To Go",
    u"USB Entry for Windows To Go Logo Test",
    u"One Click Recovery PBA",
    NULL,
};

// The copies kept aside; a list of its own, outside mBootOptionList.
static BOOT_OPTION_LIST mSpecialOptions = {};

// The lengths must be equal before the bytes are compared, since the first name is a prefix of the
// second: comparing only its 27 characters would also accept the "Logo Test" name. The match is
// exact, including case.
static BOOLEAN IsSpecialName(IN const CHAR16 *Description) {
  if (Description == NULL) {
    return FALSE;
  }
  UINTN Length = StrLenBounded(Description, STRING_MAX_LENGTH);
  for (UINTN Index = 0; mSpecialOptionNames[Index] != NULL; Index++) {
    if (StrLenBounded(mSpecialOptionNames[Index], STRING_MAX_LENGTH) == Length &&
        MemCompare(mSpecialOptionNames[Index], Description, Length * sizeof(CHAR16)) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

// Copy is already linked into its list, so its own Next and Prev are put back after the
// whole-record copy. The three buffers are then duplicated, because the source record and its
// buffers may be released before the copy is used. FALSE means a needed buffer could not be
// allocated; an empty path or empty optional data is no failure.
static BOOLEAN CopyOption(IN const BOOT_OPTION *Source, OUT BOOT_OPTION *Copy) {
  BOOT_OPTION *Next = Copy->Next;
  BOOT_OPTION *Prev = Copy->Prev;
  CopyMem(Copy, Source, sizeof(*Copy));
  Copy->Next = Next;
  Copy->Prev = Prev;
  UINTN DescriptionSize =
      (StrLenBounded(Source->Description, STRING_MAX_LENGTH) + 1) * sizeof(CHAR16);
  Copy->Description = (CHAR16 *)PoolAllocCopy(DescriptionSize, Source->Description);
  Copy->FilePathList = Source->FilePathListLength == 0
                           ? NULL
                           : (EFI_DEVICE_PATH_PROTOCOL *)PoolAllocCopy(
                                 (UINTN)Source->FilePathListLength, Source->FilePathList);
  Copy->OptionalData = Source->OptionalDataSize == 0
                           ? NULL
                           : PoolAllocCopy((UINTN)Source->OptionalDataSize, Source->OptionalData);
  if (Copy->OptionalData == NULL) {
    Copy->OptionalDataSize = 0;
  }
  return Copy->Description != NULL &&
         (Source->FilePathListLength == 0 || Copy->FilePathList != NULL) &&
         (Source->OptionalDataSize == 0 || Copy->OptionalData != NULL);
}

EFI_STATUS SaveSpecialOptions(VOID) {
  for (BOOT_OPTION *Option = mBootOptionList.Head;
       Option != NULL && mSpecialOptions.Count < SPECIAL_OPTION_LIMIT; Option = Option->Next) {
    // An option with a DeviceHandle or BbsEntry is not removed by DeleteLostOptions, so a copy of
    // it would come back as a duplicate.
    if (Option->DeviceHandle != NULL || Option->BbsEntry != NULL || IsLegacyBootOption(Option) ||
        !IsSpecialName(Option->Description)) {
      continue;
    }
    BOOT_OPTION *Copy = NewBootOption(&mSpecialOptions);
    if (Copy != NULL && !CopyOption(Option, Copy)) {
      RemoveBootOption(&mSpecialOptions, Copy);
    }
  }
  return EFI_SUCCESS;
}

// The record after which a copy numbered Number goes: the last record (the
// last member of a group) of the option numbered just before it in
// BootOrder; NULL for the head.
static BOOT_OPTION *FindInsertionPoint(IN const UINT16 *Order, IN UINTN Count, IN UINTN Position) {
  // Walks further back when a number has no record in the list. With BootOrder 3, 1, 7 and
  // Position 2, it looks for 1, then 3, and returns NULL if neither is present.
  for (UINTN Before = Position; Before > 0; Before--) {
    UINT16 Number = Order[Before - 1];
    BOOT_OPTION *Found = NULL;
    for (BOOT_OPTION *Option = mBootOptionList.Head; Option != NULL; Option = Option->Next) {
      if (Option->OptionNumber == Number) {
        Found = Option;
        while (Found->Next != NULL && Found->Next->OptionNumber == Number) {
          Found = Found->Next;
        }
        break;
      }
    }
    if (Found != NULL) {
      return Found;
    }
  }
  return NULL;
}

// Option takes its Next from After before After->Next is overwritten. In an empty list it becomes
// both Head and Tail.
static VOID InsertAfter(IN BOOT_OPTION *After OPTIONAL, IN BOOT_OPTION *Option) {
  Option->Prev = After;
  Option->Next = After == NULL ? mBootOptionList.Head : After->Next;
  if (Option->Next != NULL) {
    Option->Next->Prev = Option;
  } else {
    mBootOptionList.Tail = Option;
  }
  if (After != NULL) {
    After->Next = Option;
  } else {
    mBootOptionList.Head = Option;
  }
  mBootOptionList.Count++;
}

EFI_STATUS RestoreSpecialOptions(VOID) {
  static const EFI_GUID GlobalGuid = EFI_GLOBAL_VARIABLE;
  while (mSpecialOptions.Head != NULL) {
    BOOT_OPTION *Copy = mSpecialOptions.Head;
    UINT16 *Order = NULL;
    UINTN Size = 0;
    // This value means no place was found, whether BootOrder could not be read or does not list
    // the number; the copy is then dropped.
    UINTN Position = (UINTN)-1;
    if (ReadVariableAlloc(u"BootOrder", &GlobalGuid, (VOID **)&Order, &Size) == EFI_SUCCESS) {
      for (UINTN Index = 0; Index < Size / sizeof(UINT16); Index++) {
        if (Order[Index] == Copy->OptionNumber) {
          Position = Index;
          break;
        }
      }
    }
    if (Position == (UINTN)-1) {
      RemoveBootOption(&mSpecialOptions, Copy);
    } else {
      BOOT_OPTION *After = FindInsertionPoint(Order, Size / sizeof(UINT16), Position);
      // Unlink from the side list without releasing it.
      mSpecialOptions.Head = Copy->Next;
      if (mSpecialOptions.Head != NULL) {
        mSpecialOptions.Head->Prev = NULL;
      } else {
        mSpecialOptions.Tail = NULL;
      }
      mSpecialOptions.Count--;
      // Comes after the unlinking because it overwrites Copy->Next, which the side list needs for
      // its new head. Once inserted, the copy can itself be the insertion point for a later one.
      InsertAfter(After, Copy);
    }
    PoolFree(Order);
  }
  return EFI_SUCCESS;
}

// SPDX-License-Identifier: MIT
//
// Orderings of the boot option list and the sort that applies them.
#include "bootselect/options/BootOptionList.h"

// -1, 0 or 1 for two unsigned keys, so no difference can overflow.
static INTN CompareUnsigned(IN UINT64 A, IN UINT64 B) {
  return A < B ? -1 : (A > B ? 1 : 0);
}

// A group header goes before a record that is not one.
static INTN CompareGroupHeader(IN const BOOT_OPTION *A, IN const BOOT_OPTION *B) {
  if (A->IsGroup == B->IsGroup) {
    return 0;
  }
  return A->IsGroup ? -1 : 1;
}

INTN CompareByGroup(IN const BOOT_OPTION *A, IN const BOOT_OPTION *B) {
  INTN Result = CompareUnsigned(A->Tag, B->Tag);
  if (Result == 0) {
    Result = CompareGroupHeader(A, B);
  }
  if (Result == 0) {
    Result = CompareUnsigned(A->Priority, B->Priority);
  }
  return Result;
}

INTN CompareByPriority(IN const BOOT_OPTION *A, IN const BOOT_OPTION *B) {
  INTN Result = CompareUnsigned(A->Priority, B->Priority);
  if (Result == 0) {
    Result = CompareUnsigned(A->OptionNumber, B->OptionNumber);
  }
  if (Result == 0) {
    Result = CompareGroupHeader(A, B);
  }
  return Result;
}

INTN CompareByTagAndBbsIndex(IN const BOOT_OPTION *A, IN const BOOT_OPTION *B) {
  INTN Result = CompareUnsigned(A->Tag, B->Tag);
  if (Result == 0) {
    Result = CompareUnsigned(A->BbsIndex, B->BbsIndex);
  }
  return Result;
}

static VOID AppendSorted(IN OUT BOOT_OPTION_LIST *Sorted, IN BOOT_OPTION *Option) {
  Option->Next = NULL;
  Option->Prev = Sorted->Tail;
  if (Sorted->Tail != NULL) {
    Sorted->Tail->Next = Option;
  } else {
    Sorted->Head = Option;
  }
  Sorted->Tail = Option;
  Sorted->Count++;
}

// A bottom-up merge sort of the linked list: each pass merges neighbouring
// runs of Width records into runs of twice the width, until a pass makes a
// single merge. It needs no extra memory and no recursion, and it is stable
// because a tie always takes the record of the left run.
VOID SortBootOptions(IN BOOT_OPTION_COMPARATOR Compare) {
  if (mBootOptionList.Count < 2) {
    return;
  }
  for (UINT64 Width = 1;; Width *= 2) {
    BOOT_OPTION *Left = mBootOptionList.Head;
    BOOT_OPTION_LIST Sorted = {};
    UINTN Merges = 0;
    while (Left != NULL) {
      Merges++;
      BOOT_OPTION *Right = Left;
      UINT64 LeftSize = 0;
      while (LeftSize < Width && Right != NULL) {
        LeftSize++;
        Right = Right->Next;
      }
      UINT64 RightSize = Width;
      while (LeftSize > 0 || (RightSize > 0 && Right != NULL)) {
        BOOLEAN TakeLeft;
        if (LeftSize == 0) {
          TakeLeft = FALSE;
        } else if (RightSize == 0 || Right == NULL) {
          TakeLeft = TRUE;
        } else {
          TakeLeft = Compare(Left, Right) <= 0;
        }
        // The record's successor is read before appending clears it.
        BOOT_OPTION *Taken;
        if (TakeLeft) {
          Taken = Left;
          Left = Left->Next;
          LeftSize--;
        } else {
          Taken = Right;
          Right = Right->Next;
          RightSize--;
        }
        AppendSorted(&Sorted, Taken);
      }
      Left = Right;
    }
    mBootOptionList = Sorted;
    if (Merges <= 1) {
      return;
    }
  }
}

// TRUE when List holds a record numbered Number that is not a group member:
// the group's header.
static BOOLEAN HasGroupHeader(IN const BOOT_OPTION_LIST *List, IN UINT16 Number) {
  for (const BOOT_OPTION *Option = List->Head; Option != NULL; Option = Option->Next) {
    if (Option->OptionNumber == Number && !Option->IsGroupMember) {
      return TRUE;
    }
  }
  return FALSE;
}

// The priorities of a group's members are set by their own devices (their
// class, the first-boot order, the network demotion) and need not follow
// their header's: a group taken back from outside BootOrder gets them as new
// options do. Saved as they sort, the members would be written as options
// of their own under the group's number, listed twice and overwriting it.
// So the list is rebuilt in sorted order, each record that starts a group
// (its header, or its first member when the header is gone) taking every
// other record of its number along; a member reached before its header
// waits for it.
static VOID GatherGroupMembers(VOID) {
  BOOLEAN AnyMember = FALSE;
  for (const BOOT_OPTION *Option = mBootOptionList.Head; Option != NULL; Option = Option->Next) {
    AnyMember = AnyMember || Option->IsGroupMember;
  }
  if (!AnyMember) {
    return;
  }
  BOOT_OPTION_LIST Left = mBootOptionList;
  mBootOptionList = {};
  BOOT_OPTION *Cursor = Left.Head;
  while (Cursor != NULL) {
    BOOT_OPTION *Start = Cursor;
    Cursor = Cursor->Next;
    UINT16 Number = Start->OptionNumber;
    if (Start->IsGroupMember && HasGroupHeader(&Left, Number)) {
      continue;
    }
    UnlinkBootOption(&Left, Start);
    AppendSorted(&mBootOptionList, Start);
    if (Number == BOOT_OPTION_NUMBER_NONE) {
      continue;
    }
    BOOT_OPTION *Other = Left.Head;
    while (Other != NULL) {
      BOOT_OPTION *Next = Other->Next;
      if (Other->OptionNumber == Number) {
        if (Other == Cursor) {
          Cursor = Next;
        }
        UnlinkBootOption(&Left, Other);
        AppendSorted(&mBootOptionList, Other);
      }
      Other = Next;
    }
  }
}

VOID SortBootOptionsByPriority(VOID) {
  SortBootOptions(CompareByPriority);
  GatherGroupMembers();
}

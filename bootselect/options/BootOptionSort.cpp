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

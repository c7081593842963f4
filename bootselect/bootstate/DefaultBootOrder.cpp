// SPDX-License-Identifier: MIT
//
// The factory order a set-up screen can restore (slot 73): DefaultBootOrder
// lists every option number once, the hidden options after all others, and
// DefaultLegacyDevOrder is the legacy device order with every device
// enabled.
#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/options/BootOptionList.h"
#include "bootselect/options/LegacyDevOrder.h"
#include "bootselect/options/OptionMarkers.h"
#include "bootselect/options/OptionVariables.h"
#include "common/Pool.h"
#include "uefi/LoadOption.h"
#include "uefi/VariableGuids.h"

static const EFI_GUID gDefaultBootOrderGuid = DEFAULT_BOOT_ORDER_VARIABLE_GUID;
static const EFI_GUID gDefaultLegacyDevOrderGuid = DEFAULT_LEGACY_DEV_ORDER_VARIABLE_GUID;

// Clears the disabled mark (the high byte) of every index of a legacy device
// order: per entry a u32 type, a u16 length (itself included) and the indices.
static VOID EnableEveryLegacyDevice(IN OUT UINT8 *Order, IN UINTN Size) {
  UINTN Entry = 0;
  while (Size - Entry >= LEGACY_ENTRY_HEADER_SIZE) {
    UINTN Length = ReadUnaligned16(Order + Entry + sizeof(UINT32));
    UINTN End = Entry + sizeof(UINT32) + Length;
    if (Length < sizeof(UINT16) || End > Size) {
      return;
    }
    for (UINTN Index = Entry + LEGACY_ENTRY_HEADER_SIZE; Index + 1 < End; Index += 2) {
      Order[Index + 1] = 0;
    }
    Entry = End;
  }
}

static EFI_STATUS SaveDefaultLegacyDevOrder(VOID) {
  SortBootOptions(CompareByTagAndBbsIndex);
  UINT8 *Order = NULL;
  UINTN Size = 0;
  EFI_STATUS Status = BuildLegacyDevOrder(&Order, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EnableEveryLegacyDevice(Order, Size);
  Status = WriteVariableIfChanged(u"DefaultLegacyDevOrder", &gDefaultLegacyDevOrderGuid,
                                  BOOT_OPTION_VARIABLE_ATTRIBUTES, Size, Order);
  PoolFree(Order);
  return Status;
}

// One bit per option number, so that each number is listed once.
#define NUMBER_BITMAP_SIZE (0x10000U / 8U)

// Appends the numbers of the records whose hidden attribute is Hidden; a
// group's members share its number, and a number is listed once.
static VOID AppendNumbers(IN BOOLEAN Hidden, IN OUT UINT8 *Listed, IN OUT UINT16 *Numbers,
                          IN OUT UINTN *Count) {
  for (const BOOT_OPTION *Option = mBootOptionList.Head; Option != NULL; Option = Option->Next) {
    BOOLEAN IsHidden = (Option->Attributes & LOAD_OPTION_HIDDEN) != 0;
    UINT16 Number = Option->OptionNumber;
    // An option without a number has no Boot#### the order could name.
    if (IsHidden != Hidden || Number == BOOT_OPTION_NUMBER_NONE ||
        (Listed[Number / 8] & (1U << (Number % 8))) != 0) {
      continue;
    }
    Listed[Number / 8] = (UINT8)(Listed[Number / 8] | (1U << (Number % 8)));
    Numbers[(*Count)++] = Number;
  }
}

EFI_STATUS SaveDefaultBootOrder(VOID) {
  if (mBootOptionList.Count == 0) {
    WriteVariableIfChanged(u"DefaultLegacyDevOrder", &gDefaultLegacyDevOrderGuid,
                           BOOT_OPTION_VARIABLE_ATTRIBUTES, 0, NULL);
    return WriteVariableIfChanged(u"DefaultBootOrder", &gDefaultBootOrderGuid,
                                  BOOT_OPTION_VARIABLE_ATTRIBUTES, 0, NULL);
  }
  SaveDefaultLegacyDevOrder();
  UINT16 *Numbers = (UINT16 *)PoolAlloc((UINTN)mBootOptionList.Count * sizeof(UINT16));
  UINT8 *Listed = (UINT8 *)PoolAllocZeroed(NUMBER_BITMAP_SIZE);
  if (Numbers == NULL || Listed == NULL) {
    PoolFree(Numbers);
    PoolFree(Listed);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Count = 0;
  AppendNumbers(FALSE, Listed, Numbers, &Count);
  AppendNumbers(TRUE, Listed, Numbers, &Count);
  PoolFree(Listed);
  EFI_STATUS Status =
      WriteVariableIfChanged(u"DefaultBootOrder", &gDefaultBootOrderGuid,
                             BOOT_OPTION_VARIABLE_ATTRIBUTES, Count * sizeof(UINT16), Numbers);
  PoolFree(Numbers);
  return Status;
}

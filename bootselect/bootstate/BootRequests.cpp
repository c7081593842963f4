// SPDX-License-Identifier: MIT
//
// BootNext naming a boot class: slot 48 notes the request (and marks the
// class pseudo options as firmware-managed, so that they live only while a
// device of their class exists); slot 72, after the list is sorted, turns
// the class into the number of the last option of that class in boot order.
#include "bootselect/bootstate/BootRequests.h"

#include "bootselect/bootstate/FastBootLaunch.h"
#include "bootselect/bootstate/FastBootRecord.h"
#include "bootselect/bootstate/FastBootState.h"
#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/options/BootOptionList.h"
#include "bootselect/options/OptionVariables.h"
#include "common/Memory.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "common/Variable.h"
#include "devicepath/DevicePathUtilities.h"
#include "uefi/DevicePath.h"
#include "uefi/GlobalVariables.h"

// Turns requests left in UEFI variables into state and status codes the boot flow acts on. A
// BootNext class request takes two passes over mBootOptionList: ReadBootNextClass stores
// mBootNextClass and mBootNextClassPending, and ResolveBootNextClass later uses both to rewrite
// BootNext, so the first must run before the second. BootFlow is read through one helper that the
// two checks interpret differently, and it is written only around the call to the boot-flow
// service.
#define BOOT_NEXT_ATTRIBUTES                                                                       \
  (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)

static const EFI_GUID gGlobalVariableGuid = EFI_GLOBAL_VARIABLE;
static const EFI_GUID gBootFlowGuid = BOOT_FLOW_VARIABLE_GUID;
static const EFI_GUID gFastBootVariableGuid = FAST_BOOT_VARIABLE_GUID;
static const EFI_GUID gBootFlowServiceGuid = BOOT_FLOW_SERVICE_PROTOCOL_GUID;
static const EFI_GUID gFastBootLauncherGuid = FAST_BOOT_LAUNCHER_PROTOCOL_GUID;

// The nodes that decide an option's class, and the class each gives before
// and after a USB node.
struct BOOT_CLASS_NODE {
  UINT8 Type;
  UINT8 SubType;
  UINT16 Class;
  UINT16 ClassBehindUsb;
};

static const BOOT_CLASS_NODE mBootClassNodes[] = {
    {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, BOOT_CLASS_HARD_DRIVE, BOOT_CLASS_USB_HARD_DRIVE},
    {MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, BOOT_CLASS_CD_DVD, BOOT_CLASS_CD_DVD},
    {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, BOOT_CLASS_NETWORK, BOOT_CLASS_NETWORK},
};

// Walks the nodes and returns at the first table match, so a USB node counts only when it comes
// earlier in the path. USB followed by a hard-drive node gives 0x82, the hard-drive node alone
// 0x80, and a CD-ROM node 0x81 either way.
UINT16 GetBootClassOfPath(IN const EFI_DEVICE_PATH_PROTOCOL *Path OPTIONAL, IN UINTN Size) {
  BOOLEAN BehindUsb = FALSE;
  UINTN Offset = 0;
  while (Path != NULL && Offset + sizeof(EFI_DEVICE_PATH_PROTOCOL) <= Size) {
    const EFI_DEVICE_PATH_PROTOCOL *Node =
        (const EFI_DEVICE_PATH_PROTOCOL *)((const UINT8 *)Path + Offset);
    UINTN Length = DevicePathNodeLength(Node);
    // A length below the header size would stall the walk (zero would loop forever), and one
    // beyond the remaining bytes would leave the buffer. The subtraction cannot wrap, because the
    // loop condition keeps Offset below Size.
    if (DevicePathIsEnd(Node) || Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) ||
        Length > Size - Offset) {
      break;
    }
    if (Node->Type == MESSAGING_DEVICE_PATH && Node->SubType == MSG_USB_DP) {
      BehindUsb = TRUE;
    }
    for (UINTN Index = 0; Index < ARRAY_COUNT(mBootClassNodes); Index++) {
      if (Node->Type == mBootClassNodes[Index].Type &&
          Node->SubType == mBootClassNodes[Index].SubType) {
        return BehindUsb ? mBootClassNodes[Index].ClassBehindUsb : mBootClassNodes[Index].Class;
      }
    }
    Offset += Length;
  }
  return BOOT_CLASS_NONE;
}

// Relies on the class values being contiguous, 0x80 to 0x83; a new class outside that range would
// not be recognised.
static BOOLEAN IsBootClass(IN UINT16 Type) {
  return Type >= BOOT_CLASS_HARD_DRIVE && Type <= BOOT_CLASS_NETWORK;
}

// The device type of the BBS node an option's path starts with; FALSE when
// it starts with something else (or the node is too short to hold one).
static BOOLEAN GetLeadingBbsType(IN const BOOT_OPTION *Option, OUT UINT16 *Type) {
  const EFI_DEVICE_PATH_PROTOCOL *Node = Option->FilePathList;
  if (Node == NULL || Option->FilePathListLength < sizeof(BBS_BBS_DEVICE_PATH) ||
      Node->Type != BBS_DEVICE_PATH || Node->SubType != BBS_BBS_DP ||
      DevicePathNodeLength(Node) < sizeof(BBS_BBS_DEVICE_PATH)) {
    return FALSE;
  }
  // Copied bytewise because device path nodes carry no alignment guarantee.
  CopyMem(Type, (const UINT8 *)Node + OFFSET_OF(BBS_BBS_DEVICE_PATH, DeviceType), sizeof(*Type));
  return TRUE;
}

// Marks class pseudo options whether or not BootNext exists. A BootNext naming a BBS option of
// another type leaves the pending flag FALSE, so its number is kept as stored.
EFI_STATUS ReadBootNextClass(VOID) {
  UINT16 BootNext = 0;
  UINTN Size = sizeof(BootNext);
  BOOLEAN HaveBootNext =
      !EFI_ERROR(gRT->GetVariable(EFI_BOOT_NEXT_VARIABLE_NAME, (EFI_GUID *)&gGlobalVariableGuid,
                                  NULL, &Size, &BootNext)) &&
      Size == sizeof(BootNext);
  for (BOOT_OPTION *Option = mBootOptionList.Head; Option != NULL; Option = Option->Next) {
    UINT16 Type = 0;
    if (!GetLeadingBbsType(Option, &Type)) {
      continue;
    }
    if (HaveBootNext && Option->OptionNumber == BootNext) {
      mBootNextClass = Type;
      mBootNextClassPending = IsBootClass(Type);
    }
    if (IsBootClass(Type)) {
      Option->FirmwareManaged = TRUE;
    }
  }
  return EFI_SUCCESS;
}

// A pending class is never BOOT_CLASS_NONE, so paths without a decisive node cannot match. That
// includes a path holding only a BBS node, which keeps such a pseudo option from selecting itself.
EFI_STATUS ResolveBootNextClass(VOID) {
  if (!mBootNextClassPending) {
    return EFI_SUCCESS;
  }
  for (BOOT_OPTION *Option = mBootOptionList.Head; Option != NULL; Option = Option->Next) {
    if (Option->FilePathList == NULL || Option->OptionNumber == BOOT_OPTION_NUMBER_NONE ||
        GetBootClassOfPath(Option->FilePathList, (UINTN)Option->FilePathListLength) !=
            mBootNextClass) {
      continue;
    }
    UINT16 Number = Option->OptionNumber;
    // The loop goes on after a write, so later matches replace earlier ones: matching options 3
    // and then 7 leave BootNext at 7. With no match, BootNext keeps the pseudo option's number.
    gRT->SetVariable(EFI_BOOT_NEXT_VARIABLE_NAME, (EFI_GUID *)&gGlobalVariableGuid,
                     BOOT_NEXT_ATTRIBUTES, sizeof(Number), &Number);
  }
  return EFI_SUCCESS;
}

// Whatever its size: a flag of another size than 4 bytes left set would
// say for good that the last boot failed.
VOID ClearLastBootFailed(VOID) {
  UINT32 Attributes = 0;
  UINTN Size = 0;
  VOID *Value = NULL;
  if (ReadVariableToPool(LAST_BOOT_FAILED_VARIABLE_NAME, &gFastBootVariableGuid, &Attributes, &Size,
                         &Value) == EFI_SUCCESS &&
      Size != 0) {
    ZeroMem(Value, Size);
    gRT->SetVariable(LAST_BOOT_FAILED_VARIABLE_NAME, (EFI_GUID *)&gFastBootVariableGuid, Attributes,
                     Size, Value);
  }
  PoolFree(Value);
}

// BootFlow as stored: FALSE when it is missing. A BootFlow of another size
// than 4 bytes is a request nobody can read; it reads as 0xFFFFFFFF, which
// no flow check takes for "normal".
static BOOLEAN ReadBootFlow(OUT UINT32 *Value) {
  UINT8 Data[sizeof(UINT32)] = {};
  UINTN Size = sizeof(Data);
  EFI_STATUS Status =
      gRT->GetVariable(BOOT_FLOW_VARIABLE_NAME, (EFI_GUID *)&gBootFlowGuid, NULL, &Size, Data);
  if (Status == EFI_NOT_FOUND) {
    return FALSE;
  }
  // A longer variable fails with a buffer-too-small error, a shorter one succeeds with a smaller
  // Size; both end here.
  if (EFI_ERROR(Status) || Size != sizeof(Data)) {
    *Value = 0xFFFFFFFFU;
    return TRUE;
  }
  CopyMem(Value, Data, sizeof(*Value));
  return TRUE;
}

// An unreadable BootFlow is nonzero and so refuses here, while CheckBootFlowMode lets it pass
// because it is not 4.
EFI_STATUS CheckBootFlow(VOID) {
  UINT32 Flow = 0;
  return ReadBootFlow(&Flow) && Flow != 0 ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

EFI_STATUS CheckBootFlowMode(VOID) {
  UINT32 Flow = 0;
  return ReadBootFlow(&Flow) && Flow == BOOT_FLOW_NO_FAST ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

// BootFlow is written volatile. One stored with other attributes (an OS
// tool wrote it non-volatile) would refuse the write on every boot, and
// the boot-flow service would never be entered: it is deleted and written
// again, as BootOrder is.
static EFI_STATUS WriteBootFlow(IN UINT32 Flow) {
  return WriteVariableWithRetry(BOOT_FLOW_VARIABLE_NAME, &gBootFlowGuid,
                                EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(Flow), &Flow);
}

// Static storage, because the protocol database keeps the pointer after EnterBootFlowService
// returns.
static FAST_BOOT_LAUNCHER_PROTOCOL mUefiLauncher = {LaunchUefiFastBoot};
static FAST_BOOT_LAUNCHER_PROTOCOL mLegacyLauncher = {LaunchLegacyFastBoot};

EFI_STATUS EnterBootFlowService(VOID) {
  BOOT_FLOW_SERVICE_PROTOCOL *Service = NULL;
  EFI_STATUS Status =
      gBS->LocateProtocol((EFI_GUID *)&gBootFlowServiceGuid, NULL, (VOID **)&Service);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Service == NULL || Service->Enter == NULL) {
    return EFI_NOT_FOUND;
  }
  // A NULL handle makes the firmware create a new one. The launcher is installed before Enter so
  // that the service can already find it.
  EFI_HANDLE Handle = NULL;
  Status = gBS->InstallProtocolInterface(&Handle, (EFI_GUID *)&gFastBootLauncherGuid,
                                         EFI_NATIVE_INTERFACE,
                                         IsUefiFastBoot() ? &mUefiLauncher : &mLegacyLauncher);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = WriteBootFlow(BOOT_FLOW_IN_SERVICE);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Service->Enter();
  WriteBootFlow(0);
  // An error code even though the service ran, since a success status would let the fast-boot
  // table go on to its next step.
  return EFI_ABORTED;
}

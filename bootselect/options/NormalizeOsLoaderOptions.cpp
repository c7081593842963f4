// SPDX-License-Identifier: MIT
//
// Tidying the stored loader options before they are read: duplicates of one
// loader on one partition go (an operating system's own option wins over the
// driver's, when its path leads to the partition), driver-made options of
// vanished GPT partitions go, a grub option
// gives way to the shim beside it, and on resume from hibernation the Windows
// Boot Manager option moves up. Works on the variables, not on the list.
#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/flow/BootSelectState.h"
#include "bootselect/options/BootOptionMatching.h"
#include "bootselect/options/BootOptionVariableName.h"
#include "bootselect/options/LoadOptionLayout.h"
#include "bootselect/options/OptionDevices.h"
#include "bootselect/options/OptionMarkers.h"
#include "bootselect/options/OptionVariables.h"
#include "bootselect/options/OsLoaderOptions.h"
#include "common/Memory.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "common/String.h"
#include "common/Variable.h"
#include "devicepath/DevicePathUtilities.h"
#include "uefi/LoadOption.h"
#include "uefi/PlatformGuids.h"

// Loads the options that BootOrder names into an array of entries, edits the array and the
// variables together, and writes BootOrder again if entries were removed. ReadEntry parses an
// option and FillEntry derives from it the loader path and the flags that the later passes test.
// The hooks run first, so the duplicate and vanished-partition passes see the sequence and loaders
// the hooks left. A removed entry stays in its slot with Deleted set, and its buffer is kept until
// the end.
static const EFI_GUID gGlobalVariableGuid = EFI_GLOBAL_VARIABLE;
static const EFI_GUID gBlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID;
static const EFI_GUID gHideMarkerGuid = BOOT_OPTION_HIDE_MARKER_GUID;

static const CHAR16 mFirmwareUpdateData[] = u"\\fwupdx64.efi";
#define GPT_MBR_TYPE      2
// The size of a hard-drive node: header 4, partition number 4, start 8, size 8, signature 16, and
// one byte each for table format and signature type.
#define HARD_DRIVE_PREFIX 42U
// Characters of "Boot####" and its terminator.
#define BOOT_OPTION_NAME_CHARS 9

// One option from BootOrder. Layout and LoaderPath point into Buffer, so they become stale as soon
// as Buffer is replaced and must then be derived again. They do not point into the struct itself,
// which is why entries can be swapped by plain assignment.
struct BOOT_ORDER_ENTRY {
  // The entry is to be left out of BootOrder; for a repeated number this is set without deleting
  // the variable.
  BOOLEAN Deleted;
  UINT8 *Buffer;
  UINTN Size;
  LOAD_OPTION_LAYOUT Layout;
  // The start of the file path list or, behind a hide marker, the first hard-drive node, so that
  // hidden and visible options can be compared alike.
  const EFI_DEVICE_PATH_PROTOCOL *LoaderPath;
  UINTN LoaderPathSize; // bytes from LoaderPath to the end of the file path list
  UINT16 OptionNumber;
  // The name the option was read by: Boot#### or, when only that exists,
  // its lower-case form. Deleting the option deletes this one.
  CHAR16 Name[BOOT_OPTION_NAME_CHARS];
  // Set when the optional data begins with one of the driver's own markers; otherwise the option
  // counts as made by an operating system.
  BOOLEAN FirmwareManaged;
  BOOLEAN IsFirmwareUpdate;
};

// Writing a variable with size 0 deletes it. The slot remains, so the indices the passes are using
// stay valid.
static VOID DeleteEntry(IN OUT BOOT_ORDER_ENTRY *Entry) {
  gRT->SetVariable(Entry->Name, (EFI_GUID *)&gGlobalVariableGuid, 0, 0, NULL);
  Entry->Deleted = TRUE;
}

static BOOLEAN IsHidden(IN const BOOT_ORDER_ENTRY *Entry) {
  return (Entry->Layout.Attributes & LOAD_OPTION_HIDDEN) != 0;
}

// The first hard-drive node of the entry's loader path, or NULL.
static const HARDDRIVE_DEVICE_PATH *EntryHardDrive(IN const BOOT_ORDER_ENTRY *Entry) {
  // The path is measured first because the node search takes no size and relies on an end node
  // being there.
  UINTN Size = BoundedDevicePathSize(Entry->LoaderPath, Entry->LoaderPathSize);
  if (Size == 0) {
    return NULL;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Node =
      FindDevicePathNode(Entry->LoaderPath, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP);
  // The length is checked so that all fields of the returned type lie inside the node.
  return Node != NULL && DevicePathNodeLength(Node) >= sizeof(HARDDRIVE_DEVICE_PATH)
             ? (const HARDDRIVE_DEVICE_PATH *)Node
             : NULL;
}

// The partition handle whose device path ends in a hard-drive node naming
// the same partition as Node; NULL when the partition does not exist.
static EFI_HANDLE FindPartitionHandle(IN const HARDDRIVE_DEVICE_PATH *Node) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  // A NULL Node is accepted, so callers can pass the result of EntryHardDrive straight on.
  if (Node == NULL || gBS->LocateHandleBuffer(ByProtocol, (EFI_GUID *)&gBlockIoGuid, NULL, &Count,
                                              &Handles) != EFI_SUCCESS) {
    return NULL;
  }
  EFI_HANDLE Found = NULL;
  for (UINTN Index = 0; Index < Count && Found == NULL; Index++) {
    EFI_BLOCK_IO_PROTOCOL *BlockIo = GetHandleBlockIo(Handles[Index]);
    // Whole disks are skipped; only logical partitions can match a hard-drive node.
    if (BlockIo == NULL || BlockIo->Media == NULL || !BlockIo->Media->LogicalPartition) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *Last = DevicePathLastNode(GetHandleDevicePath(Handles[Index]));
    if (IsNodeOf(Last, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP) &&
        DevicePathNodeLength(Last) >= sizeof(HARDDRIVE_DEVICE_PATH) &&
        IsSamePartitionNode((const HARDDRIVE_DEVICE_PATH *)Last, Node)) {
      Found = Handles[Index];
    }
  }
  // LocateHandleBuffer leaves the array to the caller to free. Found is a copy of one handle and
  // does not depend on it.
  PoolFree(Handles);
  return Found;
}

static BOOLEAN SameLoader(IN const BOOT_ORDER_ENTRY *A, IN const BOOT_ORDER_ENTRY *B) {
  return IsSameShortFormLoader(A->LoaderPath, A->LoaderPathSize, B->LoaderPath, B->LoaderPathSize);
}

// Recognizes the marker that AddHideMarker puts in front of a list. The size is tested first, so
// the node header and the GUID at offset 4 are read only when the list can hold them.
static BOOLEAN StartsWithHideMarker(IN const LOAD_OPTION_LAYOUT *Layout) {
  const UINT8 *List = (const UINT8 *)Layout->FilePathList;
  return Layout->FilePathListLength >= BOOT_OPTION_HIDE_MARKER_SIZE &&
         IsNodeOf(Layout->FilePathList, HARDWARE_DEVICE_PATH, HW_VENDOR_DP) &&
         DevicePathNodeLength(Layout->FilePathList) == BOOT_OPTION_HIDE_MARKER_NODE_SIZE &&
         MemCompare(List + 4, &gHideMarkerGuid, sizeof(EFI_GUID)) == 0;
}

static VOID FillEntry(IN OUT BOOT_ORDER_ENTRY *Entry) {
  const LOAD_OPTION_LAYOUT *Layout = &Entry->Layout;
  Entry->LoaderPath = Layout->FilePathList;
  Entry->LoaderPathSize = Layout->FilePathListLength;
  if (StartsWithHideMarker(Layout)) {
    const EFI_DEVICE_PATH_PROTOCOL *HardDrive = NULL;
    UINTN Offset = 0;
    // The walk goes on past end nodes, since the marker is a path of its own and the loader path
    // comes after it. With the marker in front, the nodes tested are at offset 0 (vendor), 20
    // (end) and 24; a hard-drive node at 24 in a list of 120 bytes gives a LoaderPathSize of 96.
    while (Layout->FilePathListLength - Offset >= sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      const EFI_DEVICE_PATH_PROTOCOL *Node =
          (const EFI_DEVICE_PATH_PROTOCOL *)((const UINT8 *)Layout->FilePathList + Offset);
      if (IsNodeOf(Node, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP)) {
        HardDrive = Node;
        break;
      }
      Offset += DevicePathNodeLength(Node);
    }
    if (HardDrive != NULL) {
      Entry->LoaderPath = HardDrive;
      Entry->LoaderPathSize = Layout->FilePathListLength - Offset;
    }
  }
  // Optional data too short to hold a marker is treated as having none.
  UINT32 Marker = Layout->OptionalDataSize >= BOOT_OPTION_MARKER_SIZE
                      ? ReadUnaligned32(Layout->OptionalData)
                      : 0;
  Entry->FirmwareManaged =
      Marker == BOOT_OPTION_MARKER_FIRMWARE || Marker == BOOT_OPTION_MARKER_GROUP;
  // The size must match exactly, terminator included: 14 characters, 28 bytes.
  Entry->IsFirmwareUpdate =
      Layout->OptionalDataSize == sizeof(mFirmwareUpdateData) &&
      MemCompare(Layout->OptionalData, mFirmwareUpdateData, sizeof(mFirmwareUpdateData)) == 0;
}

static BOOLEAN ReadEntry(IN UINT16 Number, OUT BOOT_ORDER_ENTRY *Entry) {
  CHAR16 *Name = Entry->Name;
  VOID *Buffer = NULL;
  UINTN Size = 0;
  if (EFI_ERROR(ReadBootOptionVariableAlloc(Number, Name, sizeof(Entry->Name), &Buffer, &Size))) {
    return FALSE;
  }
  if (!GetLoadOptionLayout(Buffer, Size, &Entry->Layout)) {
    gRT->SetVariable(Name, (EFI_GUID *)&gGlobalVariableGuid, 0, 0, NULL);
    PoolFree(Buffer);
    return FALSE;
  }
  Entry->Buffer = (UINT8 *)Buffer;
  Entry->Size = Size;
  Entry->OptionNumber = Number;
  FillEntry(Entry);
  return TRUE;
}

static BOOLEAN DescriptionIs(IN const BOOT_ORDER_ENTRY *Entry, IN const CHAR16 *Text) {
  // The size includes the terminator, so a longer description that merely starts with Text does
  // not match. Comparing bytes also copes with an unaligned description.
  UINTN Size = (StrLenBounded(Text, STRING_MAX_LENGTH) + 1) * sizeof(CHAR16);
  return Entry->Layout.DescriptionSize == Size &&
         MemCompare(Entry->Layout.Description, Text, Size) == 0;
}

// On resume from hibernation, exchanges the Windows Boot Manager option with the first entry
// before it that names another loader: A, B, W becomes W, B, A. Options made by the driver and
// options whose partition is missing are not moved.
static VOID HibernationHook(IN OUT BOOT_ORDER_ENTRY *Entries, IN UINTN Count) {
  if (mBootMode != BOOT_ON_S4_RESUME) {
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    BOOT_ORDER_ENTRY *Entry = &Entries[Index];
    if (Entry->Deleted || Entry->FirmwareManaged ||
        !DescriptionIs(Entry, u"Windows Boot Manager") ||
        FindPartitionHandle(EntryHardDrive(Entry)) == NULL) {
      continue;
    }
    for (UINTN Earlier = 0; Earlier < Index; Earlier++) {
      // An earlier entry for the same loader is passed over: with a driver-made W' in front, W',
      // B, W becomes W', W, B, and DeleteDuplicates then removes W'.
      if (!Entries[Earlier].Deleted && !SameLoader(&Entries[Earlier], Entry)) {
        BOOT_ORDER_ENTRY Swap = Entries[Earlier];
        Entries[Earlier] = *Entry;
        *Entry = Swap;
        break;
      }
    }
  }
}

// The last node of the entry's loader path when it is a file path node.
static const EFI_DEVICE_PATH_PROTOCOL *LoaderFileNode(IN const BOOT_ORDER_ENTRY *Entry) {
  // Finding the last node needs a path that is known to end inside its bytes.
  if (BoundedDevicePathSize(Entry->LoaderPath, Entry->LoaderPathSize) == 0) {
    return NULL;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Last = DevicePathLastNode(Entry->LoaderPath);
  return IsNodeOf(Last, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP) ? Last : NULL;
}

static BOOLEAN EntryFileIs(IN const BOOT_ORDER_ENTRY *Entry, IN const CHAR16 *File) {
  const EFI_DEVICE_PATH_PROTOCOL *Node = LoaderFileNode(Entry);
  CHAR16 *Name = Node == NULL ? NULL : CopyFilePathNodeName(Node);
  BOOLEAN Same = Name != NULL && FileNamesEqual(Name, File);
  PoolFree(Name);
  return Same;
}

// Rewrites the entry's option with Row's first loader in place of its file.
static VOID RewriteToShim(IN OUT BOOT_ORDER_ENTRY *Entry, IN const SHIM_LOADER_ROW *Row) {
  const UINT8 *List = (const UINT8 *)Entry->Layout.FilePathList;
  const UINT8 *File = (const UINT8 *)LoaderFileNode(Entry);
  UINTN Prefix = (UINTN)(File - List);
  UINTN FileText = (StrLenBounded(Row->First.File, STRING_MAX_LENGTH) + 1) * sizeof(CHAR16);
  UINTN FileNode = SIZE_OF_FILEPATH_DEVICE_PATH + FileText;
  UINTN ListLength = Prefix + FileNode + END_DEVICE_PATH_LENGTH;
  UINTN Description =
      (StrLenBounded(Row->First.Description, STRING_MAX_LENGTH) + 1) * sizeof(CHAR16);
  UINTN Size =
      sizeof(EFI_LOAD_OPTION_HEADER) + Description + ListLength + Entry->Layout.OptionalDataSize;
  if (ListLength > 0xFFFF) {
    return;
  }
  UINT8 *Option = (UINT8 *)PoolAllocZeroed(Size);
  if (Option == NULL) {
    return;
  }
  WriteUnaligned32(Option, Entry->Layout.Attributes);
  Option[4] = (UINT8)ListLength;
  Option[5] = (UINT8)(ListLength >> 8);
  UINT8 *Cursor = Option + sizeof(EFI_LOAD_OPTION_HEADER);
  CopyMem(Cursor, Row->First.Description, Description);
  Cursor += Description;
  CopyMem(Cursor, List, Prefix);
  Cursor += Prefix;
  EFI_DEVICE_PATH_PROTOCOL *Node = (EFI_DEVICE_PATH_PROTOCOL *)Cursor;
  Node->Type = MEDIA_DEVICE_PATH;
  Node->SubType = MEDIA_FILEPATH_DP;
  Node->Length[0] = (UINT8)FileNode;
  Node->Length[1] = (UINT8)(FileNode >> 8);
  CopyMem(Cursor + SIZE_OF_FILEPATH_DEVICE_PATH, Row->First.File, FileText);
  Cursor += FileNode;
  DevicePathSetEndNode((EFI_DEVICE_PATH_PROTOCOL *)Cursor, END_ENTIRE_DEVICE_PATH_SUBTYPE);
  Cursor += END_DEVICE_PATH_LENGTH;
  CopyMem(Cursor, Entry->Layout.OptionalData, Entry->Layout.OptionalDataSize);
  // The rewritten option is stored under the upper-case name; a lower-case
  // original goes with the write.
  CHAR16 UpperCaseName[BOOT_OPTION_NAME_CHARS];
  FormatBootOptionName(UpperCaseName, sizeof(UpperCaseName), Entry->OptionNumber,
                       BootOptionNameUpperCase);
  BOOT_OPTION_NAME_CASE ReadAs = MemCompare(UpperCaseName, Entry->Name, sizeof(UpperCaseName)) == 0
                                     ? BootOptionNameUpperCase
                                     : BootOptionNameLowerCase;
  if (WriteBootOptionVariable(Entry->OptionNumber, ReadAs, Size, Option) == EFI_SUCCESS) {
    CopyMem(Entry->Name, UpperCaseName, sizeof(UpperCaseName));
  }
  PoolFree(Entry->Buffer);
  Entry->Buffer = Option;
  Entry->Size = Size;
  GetLoadOptionLayout(Option, Size, &Entry->Layout);
  FillEntry(Entry);
}

// Looks at the first entry alone. If it already starts a row's First loader, a later option for
// the Second loader on the same partition is deleted; if it starts a Second loader, it is
// rewritten to the First one. The first row that matches ends the search, so the order of the
// table counts.
static VOID ShimHook(IN OUT BOOT_ORDER_ENTRY *Entries, IN UINTN Count) {
  BOOT_ORDER_ENTRY *First = &Entries[0];
  if (Count < 2 || First->Deleted || First->FirmwareManaged || LoaderFileNode(First) == NULL) {
    return;
  }
  for (UINTN Row = 0; mShimLoaderTable[Row].First.File != NULL; Row++) {
    const SHIM_LOADER_ROW *Shim = &mShimLoaderTable[Row];
    if (EntryFileIs(First, Shim->First.File)) {
      for (UINTN Later = 1; Later < Count; Later++) {
        BOOT_ORDER_ENTRY *Entry = &Entries[Later];
        // Comparing the leading 42 bytes requires an identical hard-drive node, and so the same
        // partition, when the paths begin with one. The sizes are checked beforehand because the
        // comparison reads that many bytes from both.
        if (!Entry->Deleted && !Entry->FirmwareManaged &&
            Entry->LoaderPathSize >= HARD_DRIVE_PREFIX &&
            First->LoaderPathSize >= HARD_DRIVE_PREFIX &&
            MemCompare(Entry->LoaderPath, First->LoaderPath, HARD_DRIVE_PREFIX) == 0 &&
            EntryFileIs(Entry, Shim->Second.File)) {
          DeleteEntry(Entry);
          break;
        }
      }
      return;
    }
  }
  for (UINTN Row = 0; mShimLoaderTable[Row].First.File != NULL; Row++) {
    const SHIM_LOADER_ROW *Shim = &mShimLoaderTable[Row];
    if (EntryFileIs(First, Shim->Second.File)) {
      EFI_HANDLE Partition = FindPartitionHandle(EntryHardDrive(First));
      // The option is changed only if the other loader is really on the partition; otherwise it
      // would point to a missing file.
      if (Partition != NULL && FileExistsOnHandle(Partition, Shim->First.File)) {
        RewriteToShim(First, Shim);
      }
      return;
    }
  }
}

typedef VOID (*BOOT_ORDER_ENTRY_HOOK)(IN OUT BOOT_ORDER_ENTRY *Entries, IN UINTN Count);

// The order matters: ShimHook works on the first entry, which HibernationHook may have just put
// there. The NULL ends the loop in NormalizeOsLoaderOptions.
static const BOOT_ORDER_ENTRY_HOOK mBootOrderEntryHooks[] = {
    HibernationHook,
    ShimHook,
    NULL,
};

// TRUE when the matchers of this boot would give the entry's option the
// partition: its path is the short form, or a full path that leads to the
// partition. An option whose full path does not (a root bridge or port the
// machine does not have) loses its device in this boot and goes with the
// lost options, so it keeps nothing in place of a duplicate.
static BOOLEAN ResolvesToPartition(IN const BOOT_ORDER_ENTRY *Entry, IN EFI_HANDLE Partition) {
  BOOT_OPTION Option = {};
  Option.FilePathList = (EFI_DEVICE_PATH_PROTOCOL *)Entry->LoaderPath;
  Option.FilePathListLength = Entry->LoaderPathSize;
  BOOT_DEVICE Device = {};
  Device.Handle = Partition;
  Device.BbsIndex = BOOT_OPTION_BBS_NONE;
  return OptionMatchesDevice(&Option, &Device);
}

static BOOLEAN DeleteDuplicates(IN OUT BOOT_ORDER_ENTRY *Entries, IN UINTN Count) {
  BOOLEAN Deleted = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    BOOT_ORDER_ENTRY *Keep = &Entries[Index];
    if (Keep->Deleted || Keep->FirmwareManaged) {
      continue;
    }
    EFI_HANDLE Partition = FindPartitionHandle(EntryHardDrive(Keep));
    if (Partition == NULL || !ResolvesToPartition(Keep, Partition)) {
      continue;
    }
    for (UINTN Other = 0; Other < Count; Other++) {
      BOOT_ORDER_ENTRY *Entry = &Entries[Other];
      if (Other == Index || Entry->Deleted || Entry->IsFirmwareUpdate != Keep->IsFirmwareUpdate ||
          IsHidden(Entry) || IsHidden(Keep) || !SameLoader(Keep, Entry)) {
        continue;
      }
      // A number listed twice in BootOrder is the same option, not a
      // duplicate of it: only the repeated BootOrder entry goes.
      if (Entry->OptionNumber == Keep->OptionNumber) {
        Entry->Deleted = TRUE;
      } else {
        DeleteEntry(Entry);
      }
      Deleted = TRUE;
    }
  }
  return Deleted;
}

// Concerns driver-made options on GPT partitions only. An operating system's own option stays even
// while its disk is absent, as does one without a hard-drive node.
static BOOLEAN DeleteVanishedGptOptions(IN OUT BOOT_ORDER_ENTRY *Entries, IN UINTN Count) {
  BOOLEAN Deleted = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    BOOT_ORDER_ENTRY *Entry = &Entries[Index];
    const HARDDRIVE_DEVICE_PATH *HardDrive = EntryHardDrive(Entry);
    if (Entry->Deleted || !Entry->FirmwareManaged || HardDrive == NULL ||
        HardDrive->MBRType != GPT_MBR_TYPE || FindPartitionHandle(HardDrive) != NULL) {
      continue;
    }
    DeleteEntry(Entry);
    Deleted = TRUE;
  }
  return Deleted;
}

EFI_STATUS NormalizeOsLoaderOptions(VOID) {
  UINT16 *Order = NULL;
  UINTN OrderSize = 0;
  EFI_STATUS Status =
      ReadVariableAlloc(u"BootOrder", &gGlobalVariableGuid, (VOID **)&Order, &OrderSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN OrderCount = OrderSize / sizeof(UINT16);
  // At least one slot is allocated, so an empty BootOrder still gives ShimHook a first element to
  // point at. Zeroing makes Deleted start as FALSE.
  BOOT_ORDER_ENTRY *Entries = (BOOT_ORDER_ENTRY *)PoolAllocZeroed(
      (OrderCount == 0 ? 1 : OrderCount) * sizeof(BOOT_ORDER_ENTRY));
  if (Entries == NULL) {
    PoolFree(Order);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Count = 0;
  for (UINTN Index = 0; Index < OrderCount; Index++) {
    // Count advances on success alone, so the array has no gaps and can hold fewer entries than
    // BootOrder.
    if (ReadEntry(Order[Index], &Entries[Count])) {
      Count++;
    }
  }
  for (UINTN Hook = 0; mBootOrderEntryHooks[Hook] != NULL; Hook++) {
    mBootOrderEntryHooks[Hook](Entries, Count);
  }
  BOOLEAN Changed = DeleteDuplicates(Entries, Count);
  // The call stands to the left of the || on purpose: the other way round it would be skipped
  // whenever duplicates had been deleted.
  Changed = DeleteVanishedGptOptions(Entries, Count) || Changed;
  // The hooks return nothing, so their deletions are picked up from the entries.
  for (UINTN Index = 0; Index < Count; Index++) {
    Changed = Changed || Entries[Index].Deleted;
  }
  if (Changed) {
    UINTN Kept = 0;
    for (UINTN Index = 0; Index < Count; Index++) {
      if (!Entries[Index].Deleted) {
        // The numbers are packed into the buffer BootOrder was read into; there are at most as
        // many entries as it had elements. Numbers that ReadEntry turned down have no entry and
        // drop out here as well.
        Order[Kept++] = Entries[Index].OptionNumber;
      }
    }
    WriteVariableWithRetry(u"BootOrder", &gGlobalVariableGuid, BOOT_OPTION_VARIABLE_ATTRIBUTES,
                           Kept * sizeof(UINT16), Order);
  }
  // Deleted entries are included, since deletion removes the variable but leaves the copy in
  // memory.
  for (UINTN Index = 0; Index < Count; Index++) {
    PoolFree(Entries[Index].Buffer);
  }
  PoolFree(Entries);
  PoolFree(Order);
  return EFI_SUCCESS;
}

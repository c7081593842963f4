// SPDX-License-Identifier: MIT
//
// Device paths of the options the driver makes: up to three device paths,
// each closed by an end node, built by four builders that all run. The
// legacy identification and identity nodes let the matchers recognise the
// device in later boots.
#include "bootselect/options/BootOptionNaming.h"
#include "bootselect/options/BootOptionPathNodes.h"
#include "bootselect/options/OptionDevices.h"
#include "common/Memory.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "common/String.h"
#include "devicepath/DevicePathUtilities.h"
#include "uefi/PlatformGuids.h"
#include "uefi/Protocol/PciIo.h"

// Assembles the device path list of an option as consecutive paths, each with its own end node.
// BuildBootOptionPath runs the builders of mPathBuilders in turn; each decides from the option's
// BbsEntry, DeviceHandle and current FilePathList whether it applies, and adds its path through
// AppendToFilePathList. The first two act only on an empty list, so they have to run before the
// others. A legacy option can end up with a BBS path, a location path and an identity path, other
// options with a device path and an identity path.
static const EFI_GUID gPciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
static const EFI_GUID gFirmwareLoadFileGuid = FIRMWARE_LOAD_FILE_MEDIA_GUID;
static const EFI_GUID gBuiltInShellFileGuid = BUILT_IN_SHELL_FILE_GUID;
const EFI_GUID gLegacyDeviceIdentificationGuid = LEGACY_DEVICE_IDENTIFICATION_GUID;
const EFI_GUID gDeviceIdentityGuid = DEVICE_IDENTITY_GUID;

BOOLEAN IsBuiltInShellPath(IN const EFI_DEVICE_PATH_PROTOCOL *Path OPTIONAL, IN UINTN Size) {
  // The shortest accepted form is a 20-byte vendor node and a 4-byte end node, 24 bytes. The form
  // with the shell's file node needs 40 bytes, checked separately before that node's GUID is read.
  if (Path == NULL || Size < sizeof(VENDOR_DEVICE_PATH) + END_DEVICE_PATH_LENGTH) {
    return FALSE;
  }
  const VENDOR_DEVICE_PATH *Vendor = (const VENDOR_DEVICE_PATH *)Path;
  // The length must match exactly, so a vendor node that carries extra data is not taken for the
  // shell.
  if (!IsNodeOf(Path, MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP) ||
      DevicePathNodeLength(Path) != sizeof(VENDOR_DEVICE_PATH) ||
      MemCompare(&Vendor->Guid, &gFirmwareLoadFileGuid, sizeof(EFI_GUID)) != 0) {
    return FALSE;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Next = DevicePathNextNode(Path);
  if (DevicePathIsEndType(Next)) {
    return TRUE;
  }
  if (Size < sizeof(VENDOR_DEVICE_PATH) + sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) ||
      !IsNodeOf(Next, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP) ||
      DevicePathNodeLength(Next) < sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)) {
    return FALSE;
  }
  return MemCompare(&((const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *)Next)->FvFileName,
                    &gBuiltInShellFileGuid, sizeof(EFI_GUID)) == 0;
}

// Class codes, IBV1 and IBV2 must agree as well, so two entries at the same PCI location can still
// count as different devices.
static BOOLEAN IsSameBbsDevice(IN const BBS_TABLE *A, IN const BBS_TABLE *B) {
  return A->Bus == B->Bus && A->Device == B->Device && A->Function == B->Function &&
         A->Class == B->Class && A->SubClass == B->SubClass && A->IBV1 == B->IBV1 &&
         A->IBV2 == B->IBV2;
}

// Entry must point at element Index of its table, since the loop steps backwards from it. With
// Index 5, matching entries 4 and 3 and a different entry 2, the result is 2. A match beyond the
// first different entry is not counted, and the count stops at 255.
UINT8 GetBbsInstanceIndex(IN const BBS_TABLE *Entry, IN UINT16 Index) {
  UINT8 Instance = 0;
  for (UINT16 Before = Index; Before > 0 && Instance < 0xFF; Before--) {
    if (!IsSameBbsDevice(Entry - (Index - Before) - 1, Entry)) {
      break;
    }
    Instance++;
  }
  return Instance;
}

EFI_HANDLE FindBbsPciHandle(IN const BBS_TABLE *Entry) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (gBS->LocateHandleBuffer(ByProtocol, (EFI_GUID *)&gPciIoGuid, NULL, &Count, &Handles) !=
      EFI_SUCCESS) {
    return NULL;
  }
  EFI_HANDLE Found = NULL;
  for (UINTN Index = 0; Index < Count && Found == NULL; Index++) {
    VOID *Interface = NULL;
    if (gBS->HandleProtocol(Handles[Index], (EFI_GUID *)&gPciIoGuid, &Interface) != EFI_SUCCESS) {
      continue;
    }
    EFI_PCI_IO_PROTOCOL *PciIo = (EFI_PCI_IO_PROTOCOL *)Interface;
    UINTN Segment, Bus, Device, Function;
    // A BBS entry holds bus, device and function but no segment, so only segment 0 can be matched.
    if (PciIo->GetLocation(PciIo, &Segment, &Bus, &Device, &Function) == EFI_SUCCESS &&
        Segment == 0 && Bus == Entry->Bus && Device == Entry->Device &&
        Function == Entry->Function) {
      Found = Handles[Index];
    }
  }
  // This frees the array of handles; the handle in Found does not depend on it.
  PoolFree(Handles);
  return Found;
}

// Appends one device path (its end node included) to the option's list.
static BOOLEAN AppendToFilePathList(IN OUT BOOT_OPTION *Option,
                                    IN const EFI_DEVICE_PATH_PROTOCOL *Path, IN UINTN Size) {
  if (Path == NULL || Size == 0) {
    return FALSE;
  }
  UINTN OldLength = (UINTN)Option->FilePathListLength;
  // Path is copied behind the existing bytes, so the caller keeps its own buffer. A 13-byte BBS
  // path followed by a 30-byte identification path gives a list of 43 bytes. Both option fields
  // change only after the allocation succeeded.
  UINT8 *List = (UINT8 *)PoolRealloc(OldLength, OldLength + Size, Option->FilePathList);
  if (List == NULL) {
    return FALSE;
  }
  CopyMem(List + OldLength, Path, Size);
  Option->FilePathList = (EFI_DEVICE_PATH_PROTOCOL *)List;
  Option->FilePathListLength = OldLength + Size;
  return TRUE;
}

static BOOLEAN AddBbsPath(IN OUT BOOT_OPTION *Option) {
  // An option that already has a path list keeps it as its first path.
  if (Option->FilePathList != NULL || Option->BbsEntry == NULL) {
    return FALSE;
  }
  // The zeroed array supplies the high length byte, the status flags and the empty description.
  // The device type is stored low byte first, so 80h becomes 80h, 00h.
  UINT8 Path[BBS_OPTION_NODE_SIZE + END_DEVICE_PATH_LENGTH] = {0};
  EFI_DEVICE_PATH_PROTOCOL *Node = (EFI_DEVICE_PATH_PROTOCOL *)Path;
  Node->Type = BBS_DEVICE_PATH;
  Node->SubType = BBS_BBS_DP;
  Node->Length[0] = BBS_OPTION_NODE_SIZE;
  UINT16 DeviceType = Option->BbsEntry->DeviceType;
  Path[4] = (UINT8)DeviceType;
  Path[5] = (UINT8)(DeviceType >> 8);
  DevicePathSetEndNode((EFI_DEVICE_PATH_PROTOCOL *)(Path + BBS_OPTION_NODE_SIZE),
                       END_ENTIRE_DEVICE_PATH_SUBTYPE);
  return AppendToFilePathList(Option, Node, sizeof(Path));
}

static BOOLEAN AddDevicePath(IN OUT BOOT_OPTION *Option) {
  // Options with a BBS entry are left to AddBbsPath and AddLegacyIdentification.
  if (Option->FilePathList != NULL || Option->BbsEntry != NULL || Option->DeviceHandle == NULL) {
    return FALSE;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Option->DeviceHandle);
  UINTN Size = DevicePathSizeStrict(Path);
  return Size != 0 && AppendToFilePathList(Option, Path, Size);
}

VOID FillLegacyIdentificationNode(OUT UINT8 *Node, IN const BBS_TABLE *Entry, IN UINT16 Index,
                                  IN BOOLEAN BehindPciPath) {
  // The caller's buffer may be uninitialised, as in AddLegacyIdentification. Clearing it also sets
  // the high length byte, which is not written below.
  ZeroMem(Node, LEGACY_IDENTIFICATION_NODE_SIZE);
  EFI_DEVICE_PATH_PROTOCOL *Header = (EFI_DEVICE_PATH_PROTOCOL *)Node;
  Header->Type = HARDWARE_DEVICE_PATH;
  Header->SubType = HW_VENDOR_DP;
  Header->Length[0] = LEGACY_IDENTIFICATION_NODE_SIZE;
  CopyMem(Node + 4, &gLegacyDeviceIdentificationGuid, sizeof(EFI_GUID));
  // Behind a PCI path the location is already given by that path. A device on bus 3 therefore gets
  // 0 here after a path and 3 when the node stands alone.
  Node[20] = BehindPciPath ? 0 : (UINT8)Entry->Bus;
  Node[21] = (UINT8)Entry->Device;
  Node[22] = (UINT8)Entry->Function;
  Node[23] = Entry->Class;
  Node[24] = Entry->SubClass;
  Node[25] = GetBbsInstanceIndex(Entry, Index);
}

// Adds one of two things for a legacy device: the path of its own DeviceHandle when there is one,
// or else an identification node, placed behind the PCI path if the device's PCI handle has one.
static BOOLEAN AddLegacyIdentification(IN OUT BOOT_OPTION *Option) {
  if (Option->BbsEntry == NULL) {
    return FALSE;
  }
  EFI_HANDLE PciHandle = Option->DeviceHandle;
  if (PciHandle == NULL) {
    PciHandle = FindBbsPciHandle(Option->BbsEntry);
  }
  EFI_DEVICE_PATH_PROTOCOL *PciPath = GetHandleDevicePath(PciHandle);
  if (Option->DeviceHandle != NULL && PciPath != NULL) {
    UINTN Size = DevicePathSizeStrict(PciPath);
    return Size != 0 && AppendToFilePathList(Option, PciPath, Size);
  }
  UINT8 Node[LEGACY_IDENTIFICATION_NODE_SIZE];
  FillLegacyIdentificationNode(Node, Option->BbsEntry, Option->BbsIndex, PciPath != NULL);
  EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathAppendNode(PciPath, (EFI_DEVICE_PATH_PROTOCOL *)Node);
  if (Path == NULL) {
    return FALSE;
  }
  BOOLEAN Added = AppendToFilePathList(Option, Path, DevicePathSize(Path));
  // The list holds its own copy by now, so the joined path is released whether or not it was
  // added.
  PoolFree(Path);
  return Added;
}

static BOOLEAN AddIdentity(IN OUT BOOT_OPTION *Option) {
  CHAR16 *Identity = (CHAR16 *)PoolAllocZeroed(BOOT_OPTION_NAME_CAPACITY * sizeof(CHAR16));
  if (Identity == NULL) {
    return FALSE;
  }
  UINTN Length = BuildIdentityString(Option, Identity, BOOT_OPTION_NAME_CAPACITY);
  BOOLEAN Added = FALSE;
  // A device without an identity adds nothing, and the paths added before it stay in the list.
  UINT8 *Path = Length == 0 ? NULL : BuildIdentityPath(Identity, Length);
  if (Path != NULL) {
    Added = AppendToFilePathList(Option, (EFI_DEVICE_PATH_PROTOCOL *)Path,
                                 IDENTITY_NODE_SIZE(Length) + END_DEVICE_PATH_LENGTH);
    PoolFree(Path);
  }
  PoolFree(Identity);
  return Added;
}

UINT8 *BuildIdentityPath(IN const CHAR16 *Identity, IN UINTN Length) {
  UINTN NodeSize = IDENTITY_NODE_SIZE(Length);
  // A node length has 16 bits. The longest text that fits is 32756 characters, for a node of 65534
  // bytes; the 1023 characters AddIdentity can pass need only 2068.
  if (NodeSize > 0xFFFF) {
    return NULL;
  }
  // Zeroed memory supplies the text's NUL, because only Length characters are copied below.
  UINT8 *Path = (UINT8 *)PoolAllocZeroed(NodeSize + END_DEVICE_PATH_LENGTH);
  if (Path == NULL) {
    return NULL;
  }
  EFI_DEVICE_PATH_PROTOCOL *Header = (EFI_DEVICE_PATH_PROTOCOL *)Path;
  Header->Type = HARDWARE_DEVICE_PATH;
  Header->SubType = HW_VENDOR_DP;
  // The length is stored low byte first: 2068 is 0814h, so the bytes are 14h and 08h.
  Header->Length[0] = (UINT8)NodeSize;
  Header->Length[1] = (UINT8)(NodeSize >> 8);
  CopyMem(Path + 4, &gDeviceIdentityGuid, sizeof(EFI_GUID));
  CopyMem(Path + IDENTITY_NODE_HEADER_SIZE, Identity, Length * sizeof(CHAR16));
  DevicePathSetEndNode((EFI_DEVICE_PATH_PROTOCOL *)(Path + NodeSize),
                       END_ENTIRE_DEVICE_PATH_SUBTYPE);
  return Path;
}

typedef BOOLEAN (*OPTION_PATH_BUILDER)(IN OUT BOOT_OPTION *Option);

static const OPTION_PATH_BUILDER mPathBuilders[] = {
    AddBbsPath, AddDevicePath, AddLegacyIdentification, AddIdentity, NULL,
};

BOOLEAN BuildBootOptionPath(IN OUT BOOT_OPTION *Option) {
  BOOLEAN Added = FALSE;
  for (UINTN Index = 0; mPathBuilders[Index] != NULL; Index++) {
    // The loop goes on after a success, unlike the one for names, because each builder contributes
    // a path of its own.
    if (mPathBuilders[Index](Option)) {
      Added = TRUE;
    }
  }
  return Added;
}

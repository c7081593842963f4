// SPDX-License-Identifier: MIT
//
// Fixed disks get no generic option: the driver looks on their file systems
// for the loaders of known operating systems and makes one option per
// loader, named after the system. A shim is preferred over the grub beside
// it, and a disk with no known loader but the removable-media file gets a
// "UEFI OS" option.
#include "bootselect/options/OsLoaderOptions.h"
#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/options/BootOptionMatching.h"
#include "bootselect/options/OptionDevices.h"
#include "common/Memory.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "common/String.h"
#include "devicepath/DevicePathUtilities.h"
#include "uefi/LoadOption.h"
#include "uefi/Protocol/SimpleFileSystem.h"

// Searches each non-removable file system for the loader files in the tables below and makes sure
// that the boot option list holds an option for what it finds. DetectOsLoaders runs the detectors
// on a handle, and the sum of their counts decides whether the default loader is tried. Detectors
// pass existing files to MakeLoaderOption, which compares against mBootOptionList before it adds
// anything. The paths of added options are also noted in a global array until
// ReleaseNewLoaderPaths drops it. The IsKnownLoaderOption checks work the other way and recognise
// an existing option as one of the table entries.
const OS_LOADER_ENTRY mOsLoaderTable[] = {
    {u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi", u"Windows Boot Manager"},
    {u"\\EFI\\Suse\\elilo.efi", u"Suse Boot Manager"},
    {u"\\EFI\\Redhat\\elilo.efi", u"RedHat Boot Manager"},
    {u"\\EFI\\Redhat\\grub.efi", u"RedHat Boot Manager"},
    {NULL, NULL},
};

// Each row yields at most one option per handle: Second is tried when First is missing or could
// not be made into an option. The loops end at the row whose First.File is NULL.
const SHIM_LOADER_ROW mShimLoaderTable[] = {
    {{u"\\EFI\\sles12\\shim.efi", u"sles12-secureboot"},
     {u"\\EFI\\sles12\\grubx64.efi", u"sles12"}},
    {{u"\\EFI\\opensuse\\shim.efi", u"opensuse-secureboot"},
     {u"\\EFI\\opensuse\\grubx64.efi", u"openSUSE"}},
    {{u"\\EFI\\ubuntu\\shimx64.efi", u"ubuntu"}, {u"\\EFI\\ubuntu\\grubx64.efi", u"ubuntu"}},
    {{u"\\EFI\\Redhat\\shimx64.efi", u"RedHat Boot Manager"},
     {u"\\EFI\\Redhat\\shim.efi", u"RedHat Boot Manager"}},
    {{u"\\EFI\\Centos\\shimx64.efi", u"CentOS"}, {u"\\EFI\\Centos\\shim.efi", u"CentOS"}},
    {{u"\\EFI\\fedora\\shimx64.efi", u"Fedora"}, {u"\\EFI\\fedora\\shim.efi", u"Fedora"}},
    {{u"\\EFI\\debian\\shimx64.efi", u"debian"}, {u"\\EFI\\debian\\grubx64.efi", u"debian"}},
    {{NULL, NULL}, {NULL, NULL}},
};

const OS_LOADER_ENTRY mDefaultOsLoader = {u"\\EFI\\BOOT\\BOOTX64.EFI", u"UEFI OS"};

// The array borrows its pointers: each is the same path copy that MakeLoaderOption stored in an
// option, so an entry can be used only as long as that option keeps its path.
EFI_DEVICE_PATH_PROTOCOL **mNewLoaderPaths = NULL;
UINTN mNewLoaderPathCount = 0;

// Frees the array but not the paths in it, which belong to the options. Resetting both variables
// lets the next detection start from an empty array.
VOID ReleaseNewLoaderPaths(VOID) {
  PoolFree(mNewLoaderPaths);
  mNewLoaderPaths = NULL;
  mNewLoaderPathCount = 0;
}

static BOOLEAN RememberNewLoaderPath(IN EFI_DEVICE_PATH_PROTOCOL *Path) {
  EFI_DEVICE_PATH_PROTOCOL **Grown = (EFI_DEVICE_PATH_PROTOCOL **)PoolRealloc(
      mNewLoaderPathCount * sizeof(*Grown), (mNewLoaderPathCount + 1) * sizeof(*Grown),
      mNewLoaderPaths);
  // The globals change only after the array has grown, so pointer and count stay in step when the
  // allocation fails.
  if (Grown == NULL) {
    return FALSE;
  }
  Grown[mNewLoaderPathCount++] = Path;
  mNewLoaderPaths = Grown;
  return TRUE;
}

// Folds a to z and leaves all other characters alone, so accented letters must match exactly.
static CHAR16 UpperAscii(IN CHAR16 Character) {
  return Character >= u'a' && Character <= u'z' ? (CHAR16)(Character - u'a' + u'A') : Character;
}

// Loader names can be stored in different case, so "\EFI\BOOT" equals "\efi\boot". Names with no
// terminator within STRING_MAX_LENGTH characters count as different.
BOOLEAN FileNamesEqual(IN const CHAR16 *A, IN const CHAR16 *B) {
  for (UINTN Index = 0; Index < STRING_MAX_LENGTH; Index++) {
    if (UpperAscii(A[Index]) != UpperAscii(B[Index])) {
      return FALSE;
    }
    if (A[Index] == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

// The node following the hard-drive node of a loader path, when it is a
// file path node inside Size bytes of Path; else NULL.
static const EFI_DEVICE_PATH_PROTOCOL *
ShortFormFileNode(IN const EFI_DEVICE_PATH_PROTOCOL *Path, IN UINTN Size,
                  OUT const HARDDRIVE_DEVICE_PATH **HardDrive) {
  // FindDevicePathNode knows nothing of Size, so the path is measured against it first and
  // rejected when the result is 0.
  UINTN PathSize = BoundedDevicePathSize(Path, Size);
  if (PathSize == 0) {
    return NULL;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Node =
      FindDevicePathNode(Path, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP);
  // The caller compares the fields of a complete hard-drive node, so a shorter one must not get
  // through.
  if (Node == NULL || DevicePathNodeLength(Node) < sizeof(HARDDRIVE_DEVICE_PATH)) {
    return NULL;
  }
  const EFI_DEVICE_PATH_PROTOCOL *File = DevicePathNextNode(Node);
  if (!IsNodeOf(File, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP)) {
    return NULL;
  }
  *HardDrive = (const HARDDRIVE_DEVICE_PATH *)Node;
  return File;
}

BOOLEAN IsSameShortFormLoader(IN const EFI_DEVICE_PATH_PROTOCOL *A, IN UINTN SizeA,
                              IN const EFI_DEVICE_PATH_PROTOCOL *B, IN UINTN SizeB) {
  const HARDDRIVE_DEVICE_PATH *DriveA = NULL;
  const HARDDRIVE_DEVICE_PATH *DriveB = NULL;
  const EFI_DEVICE_PATH_PROTOCOL *FileA = ShortFormFileNode(A, SizeA, &DriveA);
  const EFI_DEVICE_PATH_PROTOCOL *FileB = ShortFormFileNode(B, SizeB, &DriveB);
  // The compare skips the 4-byte node header and covers the other 38 bytes of the 42-byte
  // hard-drive node: partition number, start, size, signature and the two type bytes. Nodes in
  // front of it are not compared, so a full path can match a short form.
  if (FileA == NULL || FileB == NULL ||
      MemCompare((const UINT8 *)DriveA + 4, (const UINT8 *)DriveB + 4, 38) != 0) {
    return FALSE;
  }
  CHAR16 *NameA = CopyFilePathNodeName(FileA);
  CHAR16 *NameB = CopyFilePathNodeName(FileB);
  BOOLEAN Same = NameA != NULL && NameB != NULL && FileNamesEqual(NameA, NameB);
  PoolFree(NameA);
  PoolFree(NameB);
  return Same;
}

// A file path node for File.
static EFI_DEVICE_PATH_PROTOCOL *NewFilePathNode(IN const CHAR16 *File) {
  // "\EFI\BOOT\BOOTX64.EFI" has 21 characters, so its text takes 22 * 2 = 44 bytes with the
  // terminator and the node 48. The length is then stored low byte first, as 48 and 0.
  UINTN TextSize = (StrLenBounded(File, STRING_MAX_LENGTH) + 1) * sizeof(CHAR16);
  UINTN NodeSize = SIZE_OF_FILEPATH_DEVICE_PATH + TextSize;
  EFI_DEVICE_PATH_PROTOCOL *Node = (EFI_DEVICE_PATH_PROTOCOL *)PoolAllocZeroed(NodeSize);
  if (Node != NULL) {
    Node->Type = MEDIA_DEVICE_PATH;
    Node->SubType = MEDIA_FILEPATH_DP;
    Node->Length[0] = (UINT8)NodeSize;
    Node->Length[1] = (UINT8)(NodeSize >> 8);
    CopyMem((UINT8 *)Node + SIZE_OF_FILEPATH_DEVICE_PATH, File, TextSize);
  }
  return Node;
}

static BOOLEAN IsSameFullPath(IN const BOOT_OPTION *Option, IN const EFI_DEVICE_PATH_PROTOCOL *Path,
                              IN UINTN PathSize) {
  // The list may be longer than one path, so its length need only reach PathSize, which also
  // bounds the byte compare. Unlike the short form, this compare is case-sensitive.
  return Option->FilePathListLength >= PathSize &&
         BoundedDevicePathSize(Option->FilePathList, (UINTN)Option->FilePathListLength) ==
             PathSize &&
         MemCompare(Option->FilePathList, Path, PathSize) == 0;
}

// TRUE means that an option for the loader exists, whether it was found in the list or just added.
// The detectors count both cases, so a loader known from an earlier boot still holds back the
// default one.
BOOLEAN MakeLoaderOption(IN EFI_HANDLE Handle, IN const OS_LOADER_ENTRY *Entry) {
  EFI_DEVICE_PATH_PROTOCOL *FileNode = NewFilePathNode(Entry->File);
  if (FileNode == NULL) {
    return FALSE;
  }
  EFI_DEVICE_PATH_PROTOCOL *FullPath = DevicePathAppendNode(GetHandleDevicePath(Handle), FileNode);
  PoolFree(FileNode);
  if (FullPath == NULL) {
    return FALSE;
  }
  // Removable media, and a fixed disk without a partition table (whose path
  // has no hard-drive node to start a short form at), are compared by their
  // full path.
  BOOLEAN CompareFullPath = IsRemovableMediaHandle(Handle);
  EFI_DEVICE_PATH_PROTOCOL *Path = FullPath;
  if (!CompareFullPath) {
    // The short form starts at the last hard-drive node.
    EFI_DEVICE_PATH_PROTOCOL *HardDrive = NULL;
    for (EFI_DEVICE_PATH_PROTOCOL *Node = FullPath; !DevicePathIsEnd(Node);
         Node = DevicePathNextNode(Node)) {
      if (IsNodeOf(Node, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP)) {
        HardDrive = Node;
      }
    }
    if (HardDrive != NULL) {
      // Path now points into the middle of FullPath, so FullPath must stay allocated until the
      // copy below is made.
      Path = HardDrive;
    } else {
      CompareFullPath = TRUE;
    }
  }
  UINTN PathSize = DevicePathSize(Path);
  for (BOOT_OPTION *Option = mBootOptionList.Head; Option != NULL; Option = Option->Next) {
    // A hidden option that the firmware does not manage is not accepted as a match, so a visible
    // option can be added beside it.
    if (!Option->FirmwareManaged && (Option->Attributes & LOAD_OPTION_HIDDEN) != 0) {
      continue;
    }
    if (Option->FilePathList == NULL) {
      continue;
    }
    BOOLEAN Equal = CompareFullPath
                        ? IsSameFullPath(Option, Path, PathSize)
                        : IsSameShortFormLoader(Option->FilePathList,
                                                (UINTN)Option->FilePathListLength, Path, PathSize);
    if (Equal) {
      PoolFree(FullPath);
      return TRUE;
    }
  }
  BOOT_OPTION *Option = NewBootOption(&mBootOptionList);
  EFI_DEVICE_PATH_PROTOCOL *Copy = (EFI_DEVICE_PATH_PROTOCOL *)PoolAllocCopy(PathSize, Path);
  UINTN DescriptionSize =
      (StrLenBounded(Entry->Description, STRING_MAX_LENGTH) + 1) * sizeof(CHAR16);
  CHAR16 *Description = (CHAR16 *)PoolAllocCopy(DescriptionSize, Entry->Description);
  PoolFree(FullPath);
  // All three allocations are checked together. On failure the copies are freed here because they
  // are not yet attached to the option, which is then taken off the list again.
  if (Option == NULL || Copy == NULL || Description == NULL) {
    PoolFree(Copy);
    PoolFree(Description);
    if (Option != NULL) {
      RemoveBootOption(&mBootOptionList, Option);
    }
    return FALSE;
  }
  Option->FirmwareManaged = TRUE;
  Option->Description = Description;
  Option->FilePathList = Copy;
  Option->FilePathListLength = PathSize;
  // The result is ignored: the option is complete at this point and remains valid even if its path
  // could not be noted.
  RememberNewLoaderPath(Copy);
  return TRUE;
}

// Matches the description exactly and then requires a file path node; the file name itself is not
// compared with Entry->File. The length test keeps a prefix from matching: "sles12" has 6
// characters, "sles12-secureboot" 17.
BOOLEAN IsKnownLoaderOption(IN const BOOT_OPTION *Option, IN const OS_LOADER_ENTRY *Entry) {
  if (Option->Description == NULL || Entry->Description == NULL ||
      StrLenBounded(Option->Description, STRING_MAX_LENGTH) !=
          StrLenBounded(Entry->Description, STRING_MAX_LENGTH) ||
      MemCompare(Option->Description, Entry->Description,
                 StrLenBounded(Entry->Description, STRING_MAX_LENGTH) * sizeof(CHAR16)) != 0) {
    return FALSE;
  }
  // The path must prove well-formed within its stored length before the node search walks it.
  UINTN Size = BoundedDevicePathSize(Option->FilePathList, (UINTN)Option->FilePathListLength);
  if (Size == 0) {
    return FALSE;
  }
  // A loader on a disk without a partition table has no hard-drive node; its
  // file node alone marks it as a loader option.
  return FindDevicePathNode(Option->FilePathList, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP) != NULL;
}

BOOLEAN IsAnyKnownLoaderOption(IN const BOOT_OPTION *Option) {
  for (UINTN Index = 0; mOsLoaderTable[Index].File != NULL; Index++) {
    if (IsKnownLoaderOption(Option, &mOsLoaderTable[Index])) {
      return TRUE;
    }
  }
  if (IsKnownLoaderOption(Option, &mDefaultOsLoader)) {
    return TRUE;
  }
  for (UINTN Row = 0; mShimLoaderTable[Row].First.File != NULL; Row++) {
    if (IsKnownLoaderOption(Option, &mShimLoaderTable[Row].First) ||
        IsKnownLoaderOption(Option, &mShimLoaderTable[Row].Second)) {
      return TRUE;
    }
  }
  return FALSE;
}

static UINTN DetectTableLoaders(IN EFI_HANDLE Handle) {
  UINTN Count = 0;
  // There is no break after a hit, so a disk holding both Redhat files is counted twice, once per
  // entry.
  for (UINTN Index = 0; mOsLoaderTable[Index].File != NULL; Index++) {
    if (FileExistsOnHandle(Handle, mOsLoaderTable[Index].File) &&
        MakeLoaderOption(Handle, &mOsLoaderTable[Index])) {
      Count++;
    }
  }
  return Count;
}

static UINTN DetectShimLoaders(IN EFI_HANDLE Handle) {
  UINTN Count = 0;
  for (UINTN Row = 0; mShimLoaderTable[Row].First.File != NULL; Row++) {
    const OS_LOADER_ENTRY *Pair[] = {&mShimLoaderTable[Row].First, &mShimLoaderTable[Row].Second};
    for (UINTN Index = 0; Index < 2; Index++) {
      if (FileExistsOnHandle(Handle, Pair[Index]->File) && MakeLoaderOption(Handle, Pair[Index])) {
        Count++;
        // A successful First ends the row, which keeps Second from adding another option for the
        // same system.
        break;
      }
    }
  }
  return Count;
}

typedef UINTN (*OS_LOADER_DETECTOR)(IN EFI_HANDLE Handle);

// The NULL entry ends the loop in DetectOsLoaders, so a new detector must go before it. Its count
// must include loaders that already have an option, or the default loader would be added too.
static const OS_LOADER_DETECTOR mOsLoaderDetectors[] = {
    DetectTableLoaders,
    DetectShimLoaders,
    NULL,
};

EFI_STATUS DetectOsLoaders(VOID) {
  static const EFI_GUID FileSystemGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, (EFI_GUID *)&FileSystemGuid, NULL,
                                              &HandleCount, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < HandleCount; Index++) {
    // A handle without a block device is not reported as removable, so its file system is searched
    // as well.
    if (IsRemovableMediaHandle(Handles[Index])) {
      continue;
    }
    UINTN Count = 0;
    for (UINTN Detector = 0; mOsLoaderDetectors[Detector] != NULL; Detector++) {
      Count += mOsLoaderDetectors[Detector](Handles[Index]);
    }
    // With an ubuntu shim and BOOTX64.EFI on one file system, Count is 1 and no default option is
    // made. With BOOTX64.EFI alone it is 0 and the default entry is used.
    if (Count == 0 && FileExistsOnHandle(Handles[Index], mDefaultOsLoader.File)) {
      MakeLoaderOption(Handles[Index], &mDefaultOsLoader);
    }
  }
  // LocateHandleBuffer allocates the handle array from pool and leaves it to the caller to free.
  PoolFree(Handles);
  return EFI_SUCCESS;
}

// SPDX-License-Identifier: MIT
//
// Matching stored options with the devices of this boot.
//
// An option stands for a device when every instance of the device paths it
// is matched on is recognised by one of the matchers below: the full path of
// the device, a short-form hard-drive path whose file is present, a bare file,
// a USB wildcard, an HTTP address, a BBS type, a legacy identification node
// or the device's identity string. Firmware-made options are matched on all
// their paths (so the identity node must agree too); other options only on
// their first. Several UEFI options may claim one device; a legacy option
// takes its device out of the list at once.
#include "bootselect/options/BootOptionMatching.h"
#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/options/BootOptionList.h"
#include "bootselect/options/BootOptionNaming.h"
#include "bootselect/options/BootOptionPathNodes.h"
#include "bootselect/options/OptionDevices.h"
#include "common/Memory.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "common/String.h"
#include "devicepath/DevicePathUtilities.h"

// Pairs stored options with discovered devices. For each device MatchBootOptions asks
// OptionMatchesDevice about the options that are still free; that function cuts the path list into
// device paths, MatchDevicePathInstances cuts those into instances, and MatchInstance tries the
// matchers on each. A match is recorded in the option's BbsEntry, BbsIndex and DeviceHandle, which
// also mark it as taken. The step therefore needs both lists filled beforehand, and must precede
// the creation of new options from unclaimed devices.
static const EFI_GUID gDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

// The size of the device path at Path (end node included) when it ends
// inside Limit bytes, else 0.
UINTN BoundedDevicePathSize(IN const EFI_DEVICE_PATH_PROTOCOL *Path, IN UINTN Limit) {
  // Offset never passes Limit, so the subtraction cannot wrap. With a 12-byte node and then an end
  // node, a Limit of 20 leaves 8 bytes at Offset 12 and the result is 16; a Limit of 14 leaves 2
  // and the result is 0.
  UINTN Offset = 0;
  while (Limit - Offset >= sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    const EFI_DEVICE_PATH_PROTOCOL *Node =
        (const EFI_DEVICE_PATH_PROTOCOL *)((const UINT8 *)Path + Offset);
    // The end-of-path node counts as its header, whatever its Length says.
    if (DevicePathIsEnd(Node)) {
      return Offset + END_DEVICE_PATH_LENGTH;
    }
    UINTN Length = DevicePathNodeLength(Node);
    // A length below the header size could keep the walk in place for ever, and one beyond the
    // remaining bytes would lead it out of the buffer.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > Limit - Offset) {
      return 0;
    }
    Offset += Length;
  }
  return 0;
}

static BOOLEAN LocatesDevice(IN const EFI_DEVICE_PATH_PROTOCOL *Path, IN EFI_HANDLE Handle,
                             OUT EFI_DEVICE_PATH_PROTOCOL **Remaining) {
  EFI_DEVICE_PATH_PROTOCOL *Rest = (EFI_DEVICE_PATH_PROTOCOL *)Path;
  EFI_HANDLE Found = NULL;
  // The call moves Rest past the part of the path that the found handle covers, so it works on a
  // local copy of the pointer.
  if (gBS->LocateDevicePath((EFI_GUID *)&gDevicePathGuid, &Rest, &Found) != EFI_SUCCESS) {
    return FALSE;
  }
  *Remaining = Rest;
  // A NULL Handle accepts whichever handle was found, for callers that need only the remainder.
  return Handle == NULL || Found == Handle;
}

// TRUE when the device's own path (without its end node) starts P: the
// located handle can only be the device's when it does, so the search of
// the handle database is skipped for every other device.
static BOOLEAN DevicePathStarts(IN const EFI_DEVICE_PATH_PROTOCOL *P, IN const BOOT_DEVICE *D) {
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = GetHandleDevicePath(D->Handle);
  UINTN DeviceSize = DevicePathSize(DevicePath);
  UINTN PathSize = DevicePathSize(P);
  // The first test keeps the subtraction from wrapping and the second keeps the comparison inside
  // P. For a 30-byte device path the first 26 bytes are compared, leaving out the end node.
  return DeviceSize >= END_DEVICE_PATH_LENGTH && DeviceSize <= PathSize &&
         MemCompare(P, DevicePath, DeviceSize - END_DEVICE_PATH_LENGTH) == 0;
}

static BOOLEAN MatchLocatedPath(IN const EFI_DEVICE_PATH_PROTOCOL *P, IN const BOOT_DEVICE *D) {
  EFI_DEVICE_PATH_PROTOCOL *Rest = NULL;
  if (D->Handle == NULL || !DevicePathStarts(P, D) || !LocatesDevice(P, D->Handle, &Rest)) {
    return FALSE;
  }
  // The device may be followed by nothing, a file or a firmware file. Any other remainder names
  // something below this handle, such as a partition of the disk, and is no match.
  return DevicePathIsEndType(Rest) || IsNodeOf(Rest, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP) ||
         IsNodeOf(Rest, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP);
}

// The length test is what allows callers to cast the node to HARDDRIVE_DEVICE_PATH.
static BOOLEAN IsFullHardDriveNode(IN const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return IsNodeOf(Node, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP) &&
         DevicePathNodeLength(Node) >= sizeof(HARDDRIVE_DEVICE_PATH);
}

// Start and size of the partition are not compared, so they may differ between the two nodes.
BOOLEAN IsSamePartitionNode(IN const HARDDRIVE_DEVICE_PATH *A, IN const HARDDRIVE_DEVICE_PATH *B) {
  return A->PartitionNumber == B->PartitionNumber && A->SignatureType == B->SignatureType &&
         MemCompare(A->Signature, B->Signature, sizeof(A->Signature)) == 0;
}

BOOLEAN FileOfPathExists(IN const EFI_DEVICE_PATH_PROTOCOL *Path, IN EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL *FileNode =
      FindDevicePathNode(Path, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP);
  // A path that names no file has nothing to check, so an option for a whole partition still
  // matches.
  if (FileNode == NULL) {
    return TRUE;
  }
  CHAR16 *Name = CopyFilePathNodeName(FileNode);
  // A name that could not be copied counts as a missing file.
  BOOLEAN Exists = Name != NULL && FileExistsOnHandle(Handle, Name);
  PoolFree(Name);
  return Exists;
}

static BOOLEAN MatchShortFormHardDrive(IN const EFI_DEVICE_PATH_PROTOCOL *P,
                                       IN const BOOT_DEVICE *D) {
  // The hard-drive node must be the first node of P; a path that leads to it through a controller
  // is left to MatchLocatedPath.
  if (!IsFullHardDriveNode(P) || D->Handle == NULL) {
    return FALSE;
  }
  EFI_BLOCK_IO_PROTOCOL *BlockIo = GetHandleBlockIo(D->Handle);
  if (BlockIo == NULL || BlockIo->Media == NULL || !BlockIo->Media->LogicalPartition) {
    return FALSE;
  }
  // The last node of a partition handle's path describes the partition itself, so that is the one
  // to compare with the option's.
  EFI_DEVICE_PATH_PROTOCOL *Last = DevicePathLastNode(GetHandleDevicePath(D->Handle));
  if (Last == NULL || !IsFullHardDriveNode(Last) ||
      !IsSamePartitionNode((const HARDDRIVE_DEVICE_PATH *)P, (const HARDDRIVE_DEVICE_PATH *)Last)) {
    return FALSE;
  }
  return FileOfPathExists(P, D->Handle);
}

static BOOLEAN MatchBareFile(IN const EFI_DEVICE_PATH_PROTOCOL *P, IN const BOOT_DEVICE *D) {
  // Any device holding the file matches. As an option is taken only once, it goes to the first
  // suitable device in list order.
  return IsNodeOf(P, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP) && D->Handle != NULL &&
         FileOfPathExists(P, D->Handle);
}

static BOOLEAN MatchUsbClassWildcard(IN const EFI_DEVICE_PATH_PROTOCOL *P,
                                     IN const BOOT_DEVICE *D) {
  if (!IsNodeOf(P, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP) ||
      DevicePathNodeLength(P) < sizeof(USB_CLASS_DEVICE_PATH)) {
    return FALSE;
  }
  const USB_CLASS_DEVICE_PATH *Class = (const USB_CLASS_DEVICE_PATH *)P;
  // Only the complete wildcard is handled; a node that fixes the vendor, product or any class
  // field is refused here.
  if (Class->VendorId != 0xFFFF || Class->ProductId != 0xFFFF || Class->DeviceClass != 0xFF ||
      Class->DeviceSubClass != 0xFF || Class->DeviceProtocol != 0xFF) {
    return FALSE;
  }
  // One USB node anywhere in the device's path is enough to show that it sits behind USB.
  EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(D->Handle);
  return FindDevicePathNode(Path, MESSAGING_DEVICE_PATH, MSG_USB_DP) != NULL ||
         FindDevicePathNode(Path, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP) != NULL ||
         FindDevicePathNode(Path, MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP) != NULL;
}

static BOOLEAN IsUriNode(IN const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return IsNodeOf(Node, MESSAGING_DEVICE_PATH, MSG_URI_DP);
}

static BOOLEAN MatchHttpAddress(IN const EFI_DEVICE_PATH_PROTOCOL *P, IN const BOOT_DEVICE *D) {
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = GetHandleDevicePath(D->Handle);
  // The last messaging node has to be the URI on both sides, otherwise this is not an HTTP boot
  // pair.
  EFI_DEVICE_PATH_PROTOCOL *OptionUri = FindLastNodeOfType(P, MESSAGING_DEVICE_PATH);
  EFI_DEVICE_PATH_PROTOCOL *DeviceUri = FindLastNodeOfType(DevicePath, MESSAGING_DEVICE_PATH);
  if (!IsUriNode(OptionUri) || !IsUriNode(DeviceUri)) {
    return FALSE;
  }
  UINTN DeviceUriLength = DevicePathNodeLength(DeviceUri);
  // The option consists of an address without the network card's path. A device URI node of header
  // length only, 4 bytes, is empty and accepts any address; otherwise both nodes must be
  // identical.
  if (OptionUri == P) {
    return DeviceUriLength == END_DEVICE_PATH_LENGTH ||
           (DeviceUriLength == DevicePathNodeLength(P) &&
            MemCompare(P, DeviceUri, DeviceUriLength) == 0);
  }
  const EFI_DEVICE_PATH_PROTOCOL *A = P;
  const EFI_DEVICE_PATH_PROTOCOL *B = DevicePath;
  // Both paths are walked to their end nodes; the walk stops at a broken node.
  for (UINTN Count = 0; Count < 4096; Count++) {
    UINTN LengthA = DevicePathNodeLength(A);
    UINTN LengthB = DevicePathNodeLength(B);
    if (LengthA < sizeof(EFI_DEVICE_PATH_PROTOCOL) || LengthB < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return FALSE;
    }
    BOOLEAN EndA = DevicePathIsEnd(A);
    BOOLEAN EndB = DevicePathIsEnd(B);
    // Both paths have to end together; if one is longer, they differ.
    if (EndA || EndB) {
      return EndA && EndB;
    }
    BOOLEAN SameKind = A->Type == B->Type && A->SubType == B->SubType;
    BOOLEAN Equal = LengthA == LengthB && MemCompare(A, B, LengthA) == 0;
    // Two IPv4 nodes, or two IPv6 nodes, match whatever addresses they hold, but the two kinds do
    // not match each other.
    BOOLEAN AnyAddress = SameKind && A->Type == MESSAGING_DEVICE_PATH &&
                         (A->SubType == MSG_IPv4_DP || A->SubType == MSG_IPv6_DP);
    // Only the device's URI may be empty: a 40-byte option node matches a 4-byte device node, but
    // not the other way round.
    BOOLEAN AnyUri = SameKind && IsUriNode(A) && LengthB == END_DEVICE_PATH_LENGTH;
    if (!Equal && !AnyAddress && !AnyUri) {
      return FALSE;
    }
    A = DevicePathNextNode(A);
    B = DevicePathNextNode(B);
  }
  return FALSE;
}

static BOOLEAN MatchBbsType(IN const EFI_DEVICE_PATH_PROTOCOL *P, IN const BOOT_DEVICE *D) {
  if (P->Type != BBS_DEVICE_PATH || DevicePathNodeLength(P) < sizeof(BBS_BBS_DEVICE_PATH) ||
      D->BbsEntry == NULL) {
    return FALSE;
  }
  // The type alone is compared, so a hard-disk option matches every hard-disk entry. Telling such
  // entries apart is left to the other paths of a firmware-made option.
  return D->BbsEntry->DeviceType == ((const BBS_BBS_DEVICE_PATH *)P)->DeviceType;
}

static BOOLEAN IsLegacyIdentificationNode(IN const EFI_DEVICE_PATH_PROTOCOL *Node) {
  // The size test has to come before the comparison, which reads the GUID behind the 4-byte node
  // header.
  return IsNodeOf(Node, HARDWARE_DEVICE_PATH, HW_VENDOR_DP) &&
         DevicePathNodeLength(Node) >= LEGACY_IDENTIFICATION_NODE_SIZE &&
         MemCompare((const UINT8 *)Node + 4, &gLegacyDeviceIdentificationGuid, sizeof(EFI_GUID)) ==
             0;
}

// Compares bytes 20-25 of a legacy identification node with the entry's
// PCI location and instance; the bus is compared only when CompareBus.
static BOOLEAN IdentifiesEntry(IN const EFI_DEVICE_PATH_PROTOCOL *Node, IN const BOOT_DEVICE *D,
                               IN BOOLEAN CompareBus) {
  UINT8 Expected[LEGACY_IDENTIFICATION_NODE_SIZE];
  // The expected node is built by the same helper that lays out such nodes, so both sides share
  // one format. Its last argument is the opposite of CompareBus.
  FillLegacyIdentificationNode(Expected, D->BbsEntry, D->BbsIndex, !CompareBus);
  // The bytes before 20 are the 4-byte header and the 16-byte GUID, which callers have already
  // checked.
  return MemCompare((const UINT8 *)Node + 20, Expected + 20, 6) == 0;
}

static BOOLEAN MatchLegacyIdentification(IN const EFI_DEVICE_PATH_PROTOCOL *P,
                                         IN const BOOT_DEVICE *D) {
  return IsLegacyIdentificationNode(P) && D->BbsEntry != NULL && IdentifiesEntry(P, D, TRUE);
}

static BOOLEAN MatchLegacyIdentificationBehindPci(IN const EFI_DEVICE_PATH_PROTOCOL *P,
                                                  IN const BOOT_DEVICE *D) {
  // This form serves only BBS entries without a handle, which a path lookup cannot tie to a
  // device.
  if (D->Handle != NULL || D->BbsEntry == NULL) {
    return FALSE;
  }
  EFI_DEVICE_PATH_PROTOCOL *Rest = NULL;
  // No handle is demanded because the device has none; the lookup only strips the leading part of
  // the path to reach the identification node.
  if (!LocatesDevice(P, NULL, &Rest) || !IsLegacyIdentificationNode(Rest)) {
    return FALSE;
  }
  // Byte 20 must be 0 here, and the bus is left out of the comparison.
  return ((const UINT8 *)Rest)[20] == 0 && IdentifiesEntry(Rest, D, FALSE);
}

static BOOLEAN IdentityNodeHolds(IN const EFI_DEVICE_PATH_PROTOCOL *Node, IN const CHAR16 *Identity,
                                 IN UINTN Length) {
  UINTN NodeLength = DevicePathNodeLength(Node);
  // Length excludes the terminator but the comparison includes it: for "AB" it covers 3
  // characters, 6 bytes. The size test comes first so that these bytes lie inside the node, and an
  // empty identity matches nothing.
  return Length != 0 && NodeLength == IDENTITY_NODE_SIZE(Length) &&
         MemCompare((const UINT8 *)Node + IDENTITY_NODE_HEADER_SIZE, Identity,
                    (Length + 1) * sizeof(CHAR16)) == 0;
}

static BOOLEAN MatchIdentity(IN const EFI_DEVICE_PATH_PROTOCOL *P, IN const BOOT_DEVICE *D) {
  if (!IsNodeOf(P, HARDWARE_DEVICE_PATH, HW_VENDOR_DP) ||
      DevicePathNodeLength(P) < IDENTITY_NODE_HEADER_SIZE ||
      MemCompare((const UINT8 *)P + 4, &gDeviceIdentityGuid, sizeof(EFI_GUID)) != 0) {
    return FALSE;
  }
  CHAR16 *Identity = (CHAR16 *)PoolAllocZeroed(BOOT_OPTION_NAME_CAPACITY * sizeof(CHAR16));
  if (Identity == NULL) {
    return FALSE;
  }
  // The string builders take an option, so the device is presented as a temporary one. It is never
  // linked into a list.
  BOOT_OPTION Scratch = {};
  Scratch.DeviceHandle = D->Handle;
  Scratch.BbsIndex = D->BbsIndex;
  Scratch.BbsEntry = D->BbsEntry;
  UINTN Length = BuildIdentityString(&Scratch, Identity, BOOT_OPTION_NAME_CAPACITY);
  BOOLEAN Matched = IdentityNodeHolds(P, Identity, Length);
  // A BBS device has a second form of identity string, so a node holding either form is accepted.
  if (!Matched && D->BbsIndex != BOOT_OPTION_BBS_NONE) {
    Length = BuildBbsIdentityString(&Scratch, Identity, BOOT_OPTION_NAME_CAPACITY);
    Matched = IdentityNodeHolds(P, Identity, Length);
  }
  PoolFree(Identity);
  return Matched;
}

// One TRUE is enough, so the order affects the work done rather than the result. A matcher added
// here must cope with a device that lacks a handle or a BBS entry, and the NULL must stay last.
static const BOOT_OPTION_MATCHER mBootOptionMatchers[] = {
    MatchLocatedPath,
    MatchShortFormHardDrive,
    MatchBareFile,
    MatchUsbClassWildcard,
    MatchHttpAddress,
    MatchBbsType,
    MatchLegacyIdentification,
    MatchLegacyIdentificationBehindPci,
    MatchIdentity,
    NULL,
};

BOOLEAN MatchInstance(IN const EFI_DEVICE_PATH_PROTOCOL *Instance, IN const BOOT_DEVICE *Device) {
  for (UINTN Index = 0; mBootOptionMatchers[Index] != NULL; Index++) {
    if (mBootOptionMatchers[Index](Instance, Device)) {
      return TRUE;
    }
  }
  return FALSE;
}

// Offers each instance of the device path at Path (Size bytes, end node
// included) to the matchers as a path of its own.
static BOOLEAN MatchDevicePathInstances(IN const UINT8 *Path, IN UINTN Size,
                                        IN const BOOT_DEVICE *Device) {
  // Size bytes are enough for every instance, because the end node written to the copy takes the
  // place of one in the source.
  UINT8 *Copy = (UINT8 *)PoolAlloc(Size);
  if (Copy == NULL) {
    return FALSE;
  }
  BOOLEAN AllMatched = TRUE;
  UINTN Start = 0;
  UINTN Offset = 0;
  while (AllMatched && Offset < Size) {
    const EFI_DEVICE_PATH_PROTOCOL *Node = (const EFI_DEVICE_PATH_PROTOCOL *)(Path + Offset);
    UINTN Length = DevicePathNodeLength(Node);
    if (DevicePathIsEndType(Node)) {
      CopyMem(Copy, Path + Start, Offset - Start);
      // The matchers expect a complete path, so the copy gets an end-of-path node even where the
      // source only ends an instance. With nodes of 12, 4 (end of instance), 8 and 4 bytes, the
      // first copy holds bytes 0-11 and the second bytes 16-23, each with its own end node.
      DevicePathSetEndNode((EFI_DEVICE_PATH_PROTOCOL *)(Copy + Offset - Start),
                           END_ENTIRE_DEVICE_PATH_SUBTYPE);
      AllMatched = MatchInstance((EFI_DEVICE_PATH_PROTOCOL *)Copy, Device);
      Start = Offset + Length;
      // An end-of-instance node lets the walk continue with the next instance; the end-of-path
      // node finishes it.
      if (DevicePathIsEnd(Node)) {
        break;
      }
    }
    Offset += Length;
  }
  PoolFree(Copy);
  return AllMatched;
}

BOOLEAN OptionMatchesDevice(IN const BOOT_OPTION *Option, IN const BOOT_DEVICE *Device) {
  const UINT8 *List = (const UINT8 *)Option->FilePathList;
  UINTN Left = (UINTN)Option->FilePathListLength;
  if (List == NULL || Left < END_DEVICE_PATH_LENGTH) {
    return FALSE;
  }
  while (Left >= END_DEVICE_PATH_LENGTH) {
    UINTN Size = BoundedDevicePathSize((const EFI_DEVICE_PATH_PROTOCOL *)List, Left);
    // A malformed path rejects the whole option, even if earlier paths matched.
    if (Size == 0 || !MatchDevicePathInstances(List, Size, Device)) {
      return FALSE;
    }
    // For a 50-byte list with paths of 30 and 20 bytes, Left goes from 50 to 20 to 0 for a
    // firmware-made option, while any other option is accepted after the first 30.
    if (!Option->FirmwareManaged) {
      break;
    }
    List += Size;
    Left -= Size;
  }
  return TRUE;
}

EFI_STATUS MatchBootOptions(VOID) {
  BOOT_DEVICE *Device = mBootDeviceList.Head;
  while (Device != NULL) {
    // Read now because a claimed device is freed at the end of this round.
    BOOT_DEVICE *NextDevice = Device->Next;
    BOOLEAN Found = FALSE;
    BOOLEAN ClaimedByLegacy = FALSE;
    for (BOOT_OPTION *Option = mBootOptionList.Head; Option != NULL && !ClaimedByLegacy;
         Option = Option->Next) {
      // Group headers and options that already have a device are passed over, so an option takes
      // at most one device. These cheap tests also spare the path matching.
      if (Option->IsGroup || Option->BbsEntry != NULL || Option->DeviceHandle != NULL ||
          !OptionMatchesDevice(Option, Device)) {
        continue;
      }
      BOOLEAN Legacy = IsLegacyBootOption(Option);
      // A legacy device may only be claimed by a legacy option.
      if (Device->BbsIndex != BOOT_OPTION_BBS_NONE && !Legacy) {
        continue;
      }
      // The values are copied into the option because the device record does not outlive this
      // round.
      Option->BbsEntry = Device->BbsEntry;
      Option->BbsIndex = Device->BbsIndex;
      Option->DeviceHandle = Device->Handle;
      Found = TRUE;
      ClaimedByLegacy = Legacy;
    }
    if (Found) {
      // The removal waits until the option loop is over, since each further option is still
      // compared with this record.
      RemoveBootDevice(&mBootDeviceList, Device);
    }
    Device = NextDevice;
  }
  return EFI_SUCCESS;
}

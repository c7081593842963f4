// SPDX-License-Identifier: MIT
#include "imageverify/ImageOrigin.h"

#include "common/ModuleGlobals.h"
#include "devicepath/DevicePathUtilities.h"
#include "imageverify/ImageBytes.h"
#include "imageverify/ImageVerifyState.h"
#include "imageverify/TrustedFirmwareVolumes.h"
#include "uefi/DevicePath.h"
#include "uefi/PlatformGuids.h"
#include "uefi/Protocol/BlockIo.h"
#include "uefi/Protocol/FirmwareVolume2.h"
#include "uefi/Protocol/LoadFile.h"
#include "uefi/Protocol/PciIo.h"

// Classifies where an image comes from by its device path. GetImageOrigin walks the nodes until
// one has an entry in the rule table, and that rule's answer is final. Most rules go through
// LocateOnPath, which finds the handle that carries a protocol and the rest of the path below it;
// several then require that rest to begin at an exact node. Whatever does not fit stays
// unclassified.
static const EFI_GUID gOriginFv2Guid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;
static const EFI_GUID gOriginPciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
static const EFI_GUID gOriginBlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID;
static const EFI_GUID gOriginBlockIo2Guid = EFI_BLOCK_IO2_PROTOCOL_GUID;
static const EFI_GUID gOriginLoadFileGuid = EFI_LOAD_FILE_PROTOCOL_GUID;
static const EFI_GUID gFirmwareLoadFileMediaGuid = FIRMWARE_LOAD_FILE_MEDIA_GUID;

// A NULL node matches nothing, so the result of NextNodeOrNull can be passed in directly.
BOOLEAN DevicePathNodeIs(IN const EFI_DEVICE_PATH_PROTOCOL *Node, IN UINT8 Type, IN UINT8 SubType) {
  return Node != NULL && Node->Type == Type && Node->SubType == SubType;
}

const EFI_DEVICE_PATH_PROTOCOL *NextNodeOrNull(IN const EFI_DEVICE_PATH_PROTOCOL *Node) {
  // A length below that of the node header is malformed; a length of zero would keep a walk on the
  // same node forever.
  if (Node == NULL || DevicePathNodeLength(Node) < END_DEVICE_PATH_LENGTH) {
    return NULL;
  }
  return DevicePathNextNode(Node);
}

// FALSE both when more nodes follow and when Node is NULL or too short to step over.
BOOLEAN NextNodeEndsPath(IN const EFI_DEVICE_PATH_PROTOCOL *Node) {
  const EFI_DEVICE_PATH_PROTOCOL *Next = NextNodeOrNull(Node);
  return Next != NULL && DevicePathIsEnd(Next);
}

// The locator step of the rules: the handle nearest to File's device that
// carries Protocol, its interface, and the part of File below that handle.
static BOOLEAN LocateOnPath(IN const EFI_GUID *Protocol, IN const EFI_DEVICE_PATH_PROTOCOL *File,
                            OUT VOID **Interface, OUT EFI_HANDLE *Handle OPTIONAL,
                            OUT const EFI_DEVICE_PATH_PROTOCOL **Remaining) {
  // Copies the pointer, not the path. LocateDevicePath moves it along File, so the remaining path
  // can be compared by address with nodes of File.
  EFI_DEVICE_PATH_PROTOCOL *Copy = (EFI_DEVICE_PATH_PROTOCOL *)File;
  EFI_HANDLE Found = NULL;
  if (EFI_ERROR(gBS->LocateDevicePath(Protocol, &Copy, &Found))) {
    return FALSE;
  }
  if (EFI_ERROR(gBS->HandleProtocol(Found, Protocol, Interface))) {
    return FALSE;
  }
  if (Handle != NULL) {
    *Handle = Found;
  }
  *Remaining = Copy;
  return TRUE;
}

static UINT8 FirmwareVolumeRule(IN const EFI_DEVICE_PATH_PROTOCOL *File,
                                IN const EFI_DEVICE_PATH_PROTOCOL *Node) {
  VOID *Interface = NULL;
  EFI_HANDLE FvHandle = NULL;
  const EFI_DEVICE_PATH_PROTOCOL *Remaining = NULL;
  if (!LocateOnPath(&gOriginFv2Guid, File, &Interface, &FvHandle, &Remaining)) {
    return IMAGE_ORIGIN_UNCLASSIFIED;
  }
  // Nested volumes: Fv(A)/Fv(A')/.../FvFile(B).
  const EFI_DEVICE_PATH_PROTOCOL *FileNode = NextNodeOrNull(Node);
  while (DevicePathNodeIs(FileNode, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP)) {
    FileNode = NextNodeOrNull(FileNode);
  }
  // Remaining must be the file node itself, which means the handle found belongs to the innermost
  // volume. In Fv(A)/Fv(B)/FvFile(C), a match that stopped at Fv(A) would leave Fv(B) remaining
  // and is turned down.
  if (FileNode == NULL || Remaining != FileNode ||
      !DevicePathNodeIs(FileNode, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP) ||
      !NextNodeEndsPath(FileNode)) {
    return IMAGE_ORIGIN_UNCLASSIFIED;
  }
  return IsFvInTrustedList(FvHandle) ? IMAGE_ORIGIN_FIRMWARE : IMAGE_ORIGIN_UNCLASSIFIED;
}

static UINT8 OptionRomRule(IN const EFI_DEVICE_PATH_PROTOCOL *File,
                           IN const EFI_DEVICE_PATH_PROTOCOL *Node) {
  EFI_PCI_IO_PROTOCOL *PciIo = NULL;
  const EFI_DEVICE_PATH_PROTOCOL *Remaining = NULL;
  // Node must come directly below the PCI device and be the last one before the end of the path.
  if (!LocateOnPath(&gOriginPciIoGuid, File, (VOID **)&PciIo, NULL, &Remaining) ||
      Remaining != Node || !NextNodeEndsPath(Node)) {
    return IMAGE_ORIGIN_UNCLASSIFIED;
  }
  UINT64 Attributes = 0;
  if (EFI_ERROR(PciIo->Attributes(PciIo, EfiPciIoAttributeOperationGet, 0, &Attributes))) {
    return IMAGE_ORIGIN_UNCLASSIFIED;
  }
  return (Attributes & EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM) != 0 ? IMAGE_ORIGIN_FIRMWARE
                                                               : IMAGE_ORIGIN_OPTION_ROM;
}

// This node type can lie below a PCI device or name a firmware volume, so the volume rule is tried
// when the option ROM rule gives no answer.
static UINT8 MemoryMappedRule(IN const EFI_DEVICE_PATH_PROTOCOL *File,
                              IN const EFI_DEVICE_PATH_PROTOCOL *Node) {
  UINT8 Origin = OptionRomRule(File, Node);
  return Origin != IMAGE_ORIGIN_UNCLASSIFIED ? Origin : FirmwareVolumeRule(File, Node);
}

static UINT8 OriginFromMedia(IN const EFI_BLOCK_IO_MEDIA *Media) {
  return Media->RemovableMedia ? IMAGE_ORIGIN_REMOVABLE : IMAGE_ORIGIN_FIXED;
}

// Block I/O is asked first; Block I/O 2 is the fallback when the first is not found or has no
// media.
static UINT8 BlockDeviceRule(IN const EFI_DEVICE_PATH_PROTOCOL *File,
                             IN const EFI_DEVICE_PATH_PROTOCOL *Node) {
  (VOID) Node;
  const EFI_DEVICE_PATH_PROTOCOL *Remaining = NULL;
  EFI_BLOCK_IO_PROTOCOL *BlockIo = NULL;
  if (LocateOnPath(&gOriginBlockIoGuid, File, (VOID **)&BlockIo, NULL, &Remaining) &&
      BlockIo->Media != NULL) {
    return OriginFromMedia(BlockIo->Media);
  }
  EFI_BLOCK_IO2_PROTOCOL *BlockIo2 = NULL;
  if (LocateOnPath(&gOriginBlockIo2Guid, File, (VOID **)&BlockIo2, NULL, &Remaining) &&
      BlockIo2->Media != NULL) {
    return OriginFromMedia(BlockIo2->Media);
  }
  return IMAGE_ORIGIN_UNCLASSIFIED;
}

// Files served by the firmware's own load-file handle: the vendor node of
// that handle first, then nothing or one firmware file node.
static UINT8 FirmwareLoadFileRule(IN const EFI_DEVICE_PATH_PROTOCOL *File,
                                  IN const EFI_DEVICE_PATH_PROTOCOL *Node) {
  // The exact length is tested before the cast, so the GUID lies wholly inside the node.
  if (Node != File || DevicePathNodeLength(Node) != sizeof(VENDOR_DEVICE_PATH) ||
      !BytesEqual(&((const VENDOR_DEVICE_PATH *)Node)->Guid, &gFirmwareLoadFileMediaGuid,
                  sizeof(EFI_GUID))) {
    return IMAGE_ORIGIN_UNCLASSIFIED;
  }
  VOID *LoadFile = NULL;
  const EFI_DEVICE_PATH_PROTOCOL *Remaining = NULL;
  const EFI_DEVICE_PATH_PROTOCOL *Next = NextNodeOrNull(Node);
  if (!LocateOnPath(&gOriginLoadFileGuid, File, &LoadFile, NULL, &Remaining) || Remaining != Next) {
    return IMAGE_ORIGIN_UNCLASSIFIED;
  }
  // Next cannot be NULL here, since the length test above guarantees that Node can be stepped
  // over.
  if (DevicePathIsEnd(Next) || (DevicePathNodeIs(Next, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP) &&
                                NextNodeEndsPath(Next))) {
    return IMAGE_ORIGIN_FIRMWARE;
  }
  return IMAGE_ORIGIN_UNCLASSIFIED;
}

// The MAC address node alone decides; an image loaded over the network gets the same origin as one
// from removable media.
static UINT8 NetworkRule(IN const EFI_DEVICE_PATH_PROTOCOL *File,
                         IN const EFI_DEVICE_PATH_PROTOCOL *Node) {
  (VOID) File;
  (VOID) Node;
  return IMAGE_ORIGIN_REMOVABLE;
}

typedef UINT8 (*ORIGIN_RULE_FUNCTION)(IN const EFI_DEVICE_PATH_PROTOCOL *File,
                                      IN const EFI_DEVICE_PATH_PROTOCOL *Node);

// Ties a node type and subtype to its rule; a NULL Rule marks the end of the table.
struct ORIGIN_RULE {
  UINT8 Type;
  UINT8 SubType;
  ORIGIN_RULE_FUNCTION Rule;
};

// No type and subtype pair occurs twice, so the order of the entries does not matter, except that
// the NULL entry must stay last to stop FindOriginRule.
static const ORIGIN_RULE gOriginRules[] = {
    {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, FirmwareVolumeRule},
    {HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, MemoryMappedRule},
    {MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, OptionRomRule},
    {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, BlockDeviceRule},
    {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, FirmwareLoadFileRule},
    {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, NetworkRule},
    {0, 0, NULL},
};

static const ORIGIN_RULE *FindOriginRule(IN const EFI_DEVICE_PATH_PROTOCOL *Node) {
  for (const ORIGIN_RULE *Rule = gOriginRules; Rule->Rule != NULL; Rule++) {
    if (DevicePathNodeIs(Node, Rule->Type, Rule->SubType)) {
      return Rule;
    }
  }
  return NULL;
}

UINT8 GetImageOrigin(IN const EFI_DEVICE_PATH_PROTOCOL *File) {
  // End-of-instance nodes are walked over like any other node.
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = File; Node != NULL && !DevicePathIsEnd(Node);
       Node = NextNodeOrNull(Node)) {
    // Stops before a malformed node's type can select a rule.
    if (DevicePathNodeLength(Node) < END_DEVICE_PATH_LENGTH) {
      break;
    }
    const ORIGIN_RULE *Rule = FindOriginRule(Node);
    if (Rule != NULL) {
      // The first node with a rule settles the result, even if it is unclassified. In
      // PciRoot/Pci/MAC/IPv4 the first two nodes have no rule and are passed over, and the MAC
      // node gives IMAGE_ORIGIN_REMOVABLE.
      return Rule->Rule(File, Node);
    }
  }
  return IMAGE_ORIGIN_UNCLASSIFIED;
}

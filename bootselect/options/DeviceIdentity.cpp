// SPDX-License-Identifier: MIT
//
// Identity strings: a serial number or name that tells one physical device
// from another in the same place, stored in the identity node of the
// options the driver makes so that a swapped disk gets an option of its own.
#include "bootselect/options/BootOptionNaming.h"
#include "bootselect/options/OptionDevices.h"
#include "common/Format.h"
#include "common/Memory.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "common/String.h"
#include "uefi/Protocol/DiskInfo.h"
#include "uefi/Protocol/NvmExpressPassThru.h"
#include "uefi/Protocol/PciIo.h"
#include "uefi/Protocol/UsbIo.h"

// Finds a text that tells the device behind a boot option apart, by trying a fixed sequence of
// sources until one gives a non-empty string. BuildIdentityString walks the table of builders and
// hands each the same option and buffer; a result of 0 means that the builder does not apply or
// got no answer, and the search goes on. The ATA, USB and NVMe builders start from the option's
// device handle, the PCI one from its BBS entry. The order of the table therefore decides which
// text a device gets when several sources could describe it.
static const EFI_GUID gDiskInfoGuid = EFI_DISK_INFO_PROTOCOL_GUID;
static const EFI_GUID gDiskInfoIdeGuid = EFI_DISK_INFO_IDE_INTERFACE_GUID;
static const EFI_GUID gDiskInfoAhciGuid = EFI_DISK_INFO_AHCI_INTERFACE_GUID;
static const EFI_GUID gUsbIoGuid = EFI_USB_IO_PROTOCOL_GUID;
static const EFI_GUID gPciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;

#define ATA_IDENTIFY_SIZE       512U
#define ATA_SERIAL_OFFSET       20U
#define DEVICE_SERIAL_LENGTH    20U
#define USB_LANGUAGE_ENGLISH_US 0x0409U

// Prints Length bytes of Serial as text ("%a" of a bounded copy).
static UINTN PrintSerial(IN const UINT8 *Serial, IN UINTN Length, OUT CHAR16 *Buffer,
                         IN UINTN Capacity) {
  // The extra zeroed byte terminates the text even when all 20 serial bytes are used, since the
  // fixed-width serial fields carry no terminator.
  CHAR8 Text[DEVICE_SERIAL_LENGTH + 1] = {0};
  CopyMem(Text, Serial, Length < DEVICE_SERIAL_LENGTH ? Length : DEVICE_SERIAL_LENGTH);
  // The formatter takes a size in bytes while Capacity counts characters, hence the
  // multiplication; StrLenBounded below takes characters again.
  FormatUnicode(Buffer, Capacity * sizeof(CHAR16), u"%a", Text);
  return StrLenBounded(Buffer, Capacity);
}

// The serial is printed in the byte order of the identify data, neither swapped nor trimmed.
// Options already stored hold the text in this form, so another form would no longer equal theirs.
static UINTN AtaSerial(IN const BOOT_OPTION *Option, OUT CHAR16 *Buffer, IN UINTN Capacity) {
  if (Option->DeviceHandle == NULL) {
    return 0;
  }
  EFI_HANDLE Disk = GetWholeDiskHandle(Option->DeviceHandle);
  VOID *Interface = NULL;
  if (gBS->HandleProtocol(Disk, (EFI_GUID *)&gDiskInfoGuid, &Interface) != EFI_SUCCESS) {
    return 0;
  }
  EFI_DISK_INFO_PROTOCOL *DiskInfo = (EFI_DISK_INFO_PROTOCOL *)Interface;
  // The Interface GUID tells which command set the identify data comes from. The serial offset
  // used below holds for ATA identify data, so disks on other interfaces are left to the later
  // builders.
  if (MemCompare(&DiskInfo->Interface, &gDiskInfoIdeGuid, sizeof(EFI_GUID)) != 0 &&
      MemCompare(&DiskInfo->Interface, &gDiskInfoAhciGuid, sizeof(EFI_GUID)) != 0) {
    return 0;
  }
  UINT8 Identify[ATA_IDENTIFY_SIZE] = {0};
  UINT32 Size = sizeof(Identify);
  if (DiskInfo->Identify(DiskInfo, Identify, &Size) != EFI_SUCCESS) {
    return 0;
  }
  return PrintSerial(Identify + ATA_SERIAL_OFFSET, DEVICE_SERIAL_LENGTH, Buffer, Capacity);
}

static UINTN UsbSerial(IN const BOOT_OPTION *Option, OUT CHAR16 *Buffer, IN UINTN Capacity) {
  if (Option->DeviceHandle == NULL) {
    return 0;
  }
  EFI_HANDLE Disk = GetWholeDiskHandle(Option->DeviceHandle);
  VOID *Interface = NULL;
  if (gBS->HandleProtocol(Disk, (EFI_GUID *)&gUsbIoGuid, &Interface) != EFI_SUCCESS) {
    return 0;
  }
  EFI_USB_IO_PROTOCOL *UsbIo = (EFI_USB_IO_PROTOCOL *)Interface;
  EFI_USB_DEVICE_DESCRIPTOR Descriptor = {};
  // A string index of 0 is how a USB device says that it has no serial number, so no string is
  // requested then.
  if (UsbIo->UsbGetDeviceDescriptor(UsbIo, &Descriptor) != EFI_SUCCESS ||
      Descriptor.StrSerialNumber == 0) {
    return 0;
  }
  CHAR16 *Serial = NULL;
  if (UsbIo->UsbGetStringDescriptor(UsbIo, USB_LANGUAGE_ENGLISH_US, Descriptor.StrSerialNumber,
                                    &Serial) != EFI_SUCCESS ||
      Serial == NULL) {
    return 0;
  }
  FormatUnicode(Buffer, Capacity * sizeof(CHAR16), u"%s", Serial);
  // The protocol allocates the string and leaves it to the caller to free; by now its text has
  // been copied into Buffer.
  PoolFree(Serial);
  return StrLenBounded(Buffer, Capacity);
}

// Combines the first configuration dword of the PCI device (vendor ID in the low half, device ID
// in the high half) with the BBS instance index. Vendor 5678h, device 1234h and instance 1 give
// "12345678;1". The index keeps several devices behind one controller apart.
static UINTN PciIdentity(IN const BOOT_OPTION *Option, OUT CHAR16 *Buffer, IN UINTN Capacity) {
  if (Option->BbsEntry == NULL || Option->BbsIndex == BOOT_OPTION_BBS_NONE) {
    return 0;
  }
  EFI_HANDLE Handle = FindBbsPciHandle(Option->BbsEntry);
  VOID *Interface = NULL;
  if (Handle == NULL ||
      gBS->HandleProtocol(Handle, (EFI_GUID *)&gPciIoGuid, &Interface) != EFI_SUCCESS) {
    return 0;
  }
  EFI_PCI_IO_PROTOCOL *PciIo = (EFI_PCI_IO_PROTOCOL *)Interface;
  UINT32 Id = 0;
  if (PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, 0, 1, &Id) != EFI_SUCCESS) {
    return 0;
  }
  FormatUnicode(Buffer, Capacity * sizeof(CHAR16), u"%x;%x", Id,
                (UINT32)GetBbsInstanceIndex(Option->BbsEntry, Option->BbsIndex));
  return StrLenBounded(Buffer, Capacity);
}

typedef UINTN (*IDENTITY_BUILDER)(IN const BOOT_OPTION *Option, OUT CHAR16 *Buffer,
                                  IN UINTN Capacity);

// Declared ahead because the table names it before its definition.
static UINTN NvmeSerial(IN const BOOT_OPTION *Option, OUT CHAR16 *Buffer, IN UINTN Capacity);

// The first builder with a result wins, so moving a row changes the identity of devices that more
// than one builder can describe. The loop in BuildIdentityString stops at the NULL.
static const IDENTITY_BUILDER mIdentityBuilders[] = {
    AtaSerial, UsbSerial, NvmeSerial, BuildControllerName, PciIdentity, BuildBbsDescription, NULL,
};

UINTN BuildIdentityString(IN const BOOT_OPTION *Option, OUT CHAR16 *Buffer, IN UINTN Capacity) {
  // Without room for even a terminator, the writes to Buffer[0] below would land outside the
  // buffer.
  if (Capacity == 0) {
    return 0;
  }
  for (UINTN Index = 0; mIdentityBuilders[Index] != NULL; Index++) {
    // Clears whatever an earlier builder left behind before it gave up.
    Buffer[0] = 0;
    UINTN Length = mIdentityBuilders[Index](Option, Buffer, Capacity);
    if (Length != 0) {
      return Length;
    }
  }
  Buffer[0] = 0;
  return 0;
}

// Goes straight to the builder that the table tries last, so for one option the result can differ
// from that of BuildIdentityString.
UINTN BuildBbsIdentityString(IN const BOOT_OPTION *Option, OUT CHAR16 *Buffer, IN UINTN Capacity) {
  return BuildBbsDescription(Option, Buffer, Capacity);
}

static const EFI_GUID gNvmePassThruGuid = EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID;

// Identify Controller waits at most a second (units of 100 ns).
#define NVME_IDENTIFY_TIMEOUT 10000000ULL

static UINTN NvmeSerial(IN const BOOT_OPTION *Option, OUT CHAR16 *Buffer, IN UINTN Capacity) {
  EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Option->DeviceHandle);
  EFI_DEVICE_PATH_PROTOCOL *LastMessaging = FindLastNodeOfType(Path, MESSAGING_DEVICE_PATH);
  // The last messaging node is tested rather than the last node, because the path of a partition
  // goes on with media nodes after the namespace node.
  if (!IsNodeOf(LastMessaging, MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP)) {
    return 0;
  }
  // LocateDevicePath moves the pointer it is given past the matched part, and returns the closest
  // handle on the path that carries the protocol: the controller above the namespace.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Path;
  EFI_HANDLE Controller = NULL;
  VOID *Interface = NULL;
  if (gBS->LocateDevicePath((EFI_GUID *)&gNvmePassThruGuid, &Remaining, &Controller) !=
          EFI_SUCCESS ||
      gBS->HandleProtocol(Controller, (EFI_GUID *)&gNvmePassThruGuid, &Interface) != EFI_SUCCESS) {
    return 0;
  }
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *PassThru = (EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *)Interface;
  UINT8 *Data = (UINT8 *)PoolAllocZeroed(NVME_IDENTIFY_DATA_SIZE);
  if (Data == NULL) {
    return 0;
  }
  EFI_NVM_EXPRESS_COMMAND Command = {};
  EFI_NVM_EXPRESS_COMPLETION Completion = {};
  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET Packet = {};
  Command.Cdw0.Opcode = NVME_ADMIN_IDENTIFY_CMD;
  Command.Cdw10 = NVME_IDENTIFY_CNS_CONTROLLER;
  // Marks Cdw10 as filled in; the driver goes by these flags to know which command dwords to pass
  // on.
  Command.Flags = CDW10_VALID;
  Packet.CommandTimeout = NVME_IDENTIFY_TIMEOUT;
  Packet.TransferBuffer = Data;
  Packet.TransferLength = NVME_IDENTIFY_DATA_SIZE;
  Packet.QueueType = NVME_ADMIN_QUEUE;
  Packet.NvmeCmd = &Command;
  Packet.NvmeCompletion = &Completion;
  UINTN Length = 0;
  // Namespace 0 is used because the command addresses the controller. With no event the call
  // blocks, so the packet structures on the stack stay valid until the data has arrived.
  if (PassThru->PassThru(PassThru, 0, &Packet, NULL) == EFI_SUCCESS) {
    Length = PrintSerial(Data + NVME_IDENTIFY_SERIAL_NUMBER_OFFSET,
                         NVME_IDENTIFY_SERIAL_NUMBER_LENGTH, Buffer, Capacity);
    // NVMe pads the serial with spaces. If trimming leaves nothing, the 0 sends the search on to
    // the next builder.
    Length = TrimTrailingSpaces(Buffer, Length);
  }
  PoolFree(Data);
  return Length;
}

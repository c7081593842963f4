// SPDX-License-Identifier: MIT
//
// The fast-boot steps that decide whether the remembered option is still
// the one to boot, connect the boot disk and run the platform's steps.
#include "bootselect/flow/FastBootSteps.h"

#include "bootselect/bootstate/BootRequests.h"
#include "bootselect/bootstate/FastBootState.h"
#include "bootselect/flow/BootSelectState.h"
#include "bootselect/flow/ConsoleConnect.h"
#include "bootselect/options/BootOptionNaming.h"
#include "bootselect/options/BootOptionVariableName.h"
#include "bootselect/options/LoadOptionLayout.h"
#include "bootselect/policy/FirmwareUpdate.h"
#include "common/Hii.h"
#include "common/Memory.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "common/String.h"
#include "common/Variable.h"
#include "devicepath/DevicePathUtilities.h"
#include "uefi/GlobalVariables.h"
#include "uefi/LoadOption.h"
#include "uefi/Protocol/PciIo.h"
#include "uefi/Protocol/PciRootBridgeIo.h"
#include "uefi/VariableGuids.h"

// Supplies fast-boot steps that compare BootOrder with the remembered option, connect its storage
// and hand over to the platform. They share mFastBootPolicy, whose fields switch the steps on or
// off and whose option number the order check may rewrite. Only the order check, the boot storage
// step and the boot-flow service step can return an error and so end the fast boot; the others
// report success whatever happened. Root bridges are connected before boot storage, which looks
// for a PCI device already present on the remembered path.
#define BOOT_OPTION_NAME_CHARS        16
#define FAST_BOOT_ORDER_MAX_TRIES     50
#define PCH_SETUP_SIZE                2189
#define PCI_CLASS_WORD_OFFSET         0x0A
// Read as one little-endian word, the subclass is the low byte and the base class the high byte:
// bytes 06 01 become 0x0106.
#define PCI_CLASS_WORD_IDE            0x0101
#define PCI_CLASS_WORD_AHCI           0x0106
#define PCI_CLASS_WORD_RAID           0x0104
#define PCI_CLASS_MASS_STORAGE_CLASS9 0x09

// Values of DiskSerialPolicy; with any other value the storage step connects nothing and still
// succeeds.
enum FAST_BOOT_STORAGE_POLICY {
  FastBootStorageRememberedDisk = 0,
  FastBootStorageAllControllers = 1,
};

static const EFI_GUID gPciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
static const EFI_GUID gRootBridgeIoGuid = EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID;
static const EFI_GUID gDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
static const EFI_GUID gPchSetupGuid = PCH_SETUP_VARIABLE_GUID;
static const EFI_GUID gConOutReadyGuid = CONSOLE_OUT_READY_MARKER_GUID;
static const EFI_GUID gConInReadyGuid = CONSOLE_IN_READY_MARKER_GUID;

// Looks for the remembered path inside an option's path. A comparison
// starts at every node that has the type and subtype of the remembered
// path's first node; the search gives up at the end of the option's path,
// where too little of it is left, or after 50 comparisons that failed.
static BOOLEAN PathContains(IN const EFI_DEVICE_PATH_PROTOCOL *Option, IN UINTN OptionSize,
                            IN const EFI_DEVICE_PATH_PROTOCOL *Remembered) {
  // The end node is left out so that the remembered path can match in the middle of a longer one:
  // a 42-byte node plus its 4-byte end node compares 42 bytes.
  UINTN Size = DevicePathSize(Remembered) - END_DEVICE_PATH_LENGTH;
  UINTN Failed = 0;
  UINTN Offset = 0;
  while (Offset + sizeof(EFI_DEVICE_PATH_PROTOCOL) <= OptionSize &&
         Failed < FAST_BOOT_ORDER_MAX_TRIES) {
    const EFI_DEVICE_PATH_PROTOCOL *Node =
        (const EFI_DEVICE_PATH_PROTOCOL *)((const UINT8 *)Option + Offset);
    UINTN Length = DevicePathNodeLength(Node);
    // A length below the 4-byte header would stall or misalign the walk, and one beyond the list
    // would leave it. The last test keeps MemCompare inside the option's path.
    if (DevicePathIsEnd(Node) || Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) ||
        Length > OptionSize - Offset || OptionSize - Offset < Size) {
      return FALSE;
    }
    if (Node->Type == Remembered->Type && Node->SubType == Remembered->SubType) {
      if (MemCompare(Node, Remembered, Size) == 0) {
        return TRUE;
      }
      Failed++;
    }
    Offset += Length;
  }
  return FALSE;
}

// Only the first active option decides. With 0001 remembered, an inactive 0002 ahead of it is
// passed over, but an active 0002 with an unrelated path ends the search with EFI_UNSUPPORTED
// before 0001 is read.
EFI_STATUS CheckFastBootOrder(VOID) {
  if (mFastBootPolicy == NULL || mFastBootPolicy->BootOrderStepEnabled == 0) {
    return EFI_SUCCESS;
  }
  UINT16 *Order = NULL;
  UINTN OrderSize = 0;
  EFI_STATUS Status =
      ReadGlobalVariableAlloc(EFI_BOOT_ORDER_VARIABLE_NAME, (VOID **)&Order, &OrderSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // This is the result for a BootOrder without entries.
  Status = EFI_UNSUPPORTED;
  for (UINTN Index = 0; Index < OrderSize / sizeof(UINT16); Index++) {
    CHAR16 Name[BOOT_OPTION_NAME_CHARS];
    FormatBootOptionName(Name, sizeof(Name), Order[Index], BootOptionNameUpperCase);
    VOID *Data = NULL;
    UINTN Size = 0;
    Status = ReadGlobalVariableAlloc(Name, &Data, &Size);
    // An entry whose variable cannot be read ends the check with that status, even if a later
    // entry would match.
    if (EFI_ERROR(Status)) {
      break;
    }
    LOAD_OPTION_LAYOUT Layout = {};
    BOOLEAN Active =
        GetLoadOptionLayout(Data, Size, &Layout) && (Layout.Attributes & LOAD_OPTION_ACTIVE) != 0;
    // Status holds the success of the read here, so it is reset; otherwise a list of inactive
    // options would pass.
    Status = EFI_UNSUPPORTED;
    if (Active) {
      const EFI_DEVICE_PATH_PROTOCOL *Remembered = RememberedDevicePath();
      if (Order[Index] == mFastBootPolicy->OptionNumber) {
        Status = EFI_SUCCESS;
      } else if (Remembered != NULL &&
                 PathContains(Layout.FilePathList, Layout.FilePathListLength, Remembered)) {
        // The same path under a new number is still the remembered boot: if 0001 was remembered
        // and active 0004 now holds its path, the policy goes on with 0004.
        mFastBootPolicy->OptionNumber = Order[Index];
        Status = EFI_SUCCESS;
      }
    }
    PoolFree(Data);
    if (Active) {
      break;
    }
  }
  PoolFree(Order);
  return Status;
}

// A failed registration leaves mFastBootHiiHandle as it was and does not end the fast boot.
EFI_STATUS PublishHiiPackages(VOID) {
  EFI_HII_HANDLE Handle = NULL;
  if (!EFI_ERROR(RegisterHiiPackages(&Handle))) {
    mFastBootHiiHandle = Handle;
  }
  return EFI_SUCCESS;
}

// The platform's root-bridge connection: the bridge's own devices appear,
// without connecting anything below them.
static VOID ConnectRootBridgeDevices(IN EFI_HANDLE RootBridge, IN const UINT8 *PchSetup) {
  (VOID) PchSetup;
  gBS->ConnectController(RootBridge, NULL, NULL, FALSE);
}

static EFI_STATUS ConnectEarlyHandles(VOID) {
  UINT8 *PchSetup = (UINT8 *)PoolAllocZeroed(PCH_SETUP_SIZE);
  if (PchSetup != NULL) {
    UINTN Size = PCH_SETUP_SIZE;
    gRT->GetVariable(u"PchSetup", (EFI_GUID *)&gPchSetupGuid, NULL, &Size, PchSetup);
  }
  for (UINTN Index = 0; Index < mCachedHandleCount; Index++) {
    EFI_HANDLE Handle = mCachedHandles[Index];
    VOID *Interface = NULL;
    // Only a handle with both a device path and root-bridge I/O gets the shallow connection; one
    // lacking either is connected recursively.
    if (EFI_ERROR(gBS->HandleProtocol(Handle, (EFI_GUID *)&gDevicePathGuid, &Interface)) ||
        EFI_ERROR(gBS->HandleProtocol(Handle, (EFI_GUID *)&gRootBridgeIoGuid, &Interface))) {
      gBS->ConnectController(Handle, NULL, NULL, TRUE);
    } else {
      ConnectRootBridgeDevices(Handle, PchSetup);
    }
  }
  PoolFree(PchSetup);
  InstallMarker(NULL, &gConOutReadyGuid);
  InstallMarker(NULL, &gConInReadyGuid);
  return EFI_SUCCESS;
}

// The NULL entry ends the loop in RunPlatformInputSteps and must stay last.
static const BOOT_FLOW_STEP mPlatformInputSteps[] = {
    ConnectEarlyHandles,
    NULL,
};

EFI_STATUS RunPlatformInputSteps(VOID) {
  for (UINTN Index = 0; mPlatformInputSteps[Index] != NULL; Index++) {
    // The step's status is dropped, so a failing entry stops neither the later ones nor the fast
    // boot.
    mPlatformInputSteps[Index]();
  }
  return EFI_SUCCESS;
}

static VOID ConnectAllDiskControllers(VOID) {
  ConnectPciDevicesOfClass(PCI_CLASS_MASS_STORAGE, PCI_CLASS_MASS_STORAGE_IDE, FALSE);
  ConnectPciDevicesOfClass(PCI_CLASS_MASS_STORAGE, PCI_CLASS_MASS_STORAGE_SATADPA, FALSE);
  ConnectPciDevicesOfClass(PCI_CLASS_MASS_STORAGE, PCI_CLASS_MASS_STORAGE_RAID, FALSE);
}

// The controller of the remembered disk: an IDE or AHCI controller has the
// remembered path connected; a RAID controller has every disk controller
// connected, since the volume may span them.
static EFI_STATUS ConnectRememberedDiskController(VOID) {
  EFI_DEVICE_PATH_PROTOCOL *Path = RememberedDevicePath();
  if (Path == NULL) {
    return EFI_NOT_FOUND;
  }
  if (IsBuiltInShellPath(Path, DevicePathSize(Path))) {
    return EFI_SUCCESS;
  }
  // LocateDevicePath moves the pointer it is given past the matched part, so a copy is passed and
  // Path still starts at the first node for the full connection below.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Path;
  EFI_HANDLE Device = NULL;
  EFI_STATUS Status = gBS->LocateDevicePath((EFI_GUID *)&gPciIoGuid, &Remaining, &Device);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_PCI_IO_PROTOCOL *PciIo = NULL;
  UINT16 ClassWord = 0;
  if (EFI_ERROR(gBS->HandleProtocol(Device, (EFI_GUID *)&gPciIoGuid, (VOID **)&PciIo)) ||
      PciIo == NULL ||
      EFI_ERROR(
          PciIo->Pci.Read(PciIo, EfiPciIoWidthUint16, PCI_CLASS_WORD_OFFSET, 1, &ClassWord))) {
    // An unreadable class connects nothing but lets the fast boot go on, unlike a path on which no
    // PCI device was found.
    return EFI_SUCCESS;
  }
  // Other classes fall through with success: an NVMe controller reads 0x0108 and is left to
  // ConnectNvmeControllers.
  if (ClassWord == PCI_CLASS_WORD_IDE || ClassWord == PCI_CLASS_WORD_AHCI) {
    ConnectDevicePathFully(Path);
  } else if (ClassWord == PCI_CLASS_WORD_RAID) {
    ConnectAllDiskControllers();
  }
  return EFI_SUCCESS;
}

// The policy is read without a null test, here and in the steps below, so it must be set before
// they run.
EFI_STATUS ConnectBootStorage(VOID) {
  switch (mFastBootPolicy->DiskSerialPolicy) {
  case FastBootStorageRememberedDisk:
    return ConnectRememberedDiskController();
  case FastBootStorageAllControllers:
    ConnectAllDiskControllers();
    return EFI_SUCCESS;
  default:
    return EFI_SUCCESS;
  }
}

EFI_STATUS ConnectNvmeControllers(VOID) {
  if (mFastBootPolicy->ConnectNvme != 0) {
    ConnectPciDevicesOfClass(PCI_CLASS_MASS_STORAGE, PCI_CLASS_MASS_STORAGE_SOLID_STATE, FALSE);
  }
  return EFI_SUCCESS;
}

EFI_STATUS ConnectClass1Sub9Controllers(VOID) {
  if (mFastBootPolicy->ConnectClass1Sub9 != 0) {
    ConnectPciDevicesOfClass(PCI_CLASS_MASS_STORAGE, PCI_CLASS_MASS_STORAGE_CLASS9, FALSE);
  }
  return EFI_SUCCESS;
}

EFI_STATUS RunConnectDoneSteps(VOID) {
  ApplyVirtualDevicePolicy();
  SignalConnectDone();
  SignalBootOptionPolicy();
  return EFI_SUCCESS;
}

// The service's own status is returned, so an error from it prevents the launch step that follows
// in the table.
EFI_STATUS EnterBootFlowServiceStep(VOID) {
  if (mFastBootPolicy->SkipBootFlowService != 0) {
    return EFI_SUCCESS;
  }
  return EnterBootFlowService();
}

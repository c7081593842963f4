// SPDX-License-Identifier: MIT
//
// BootSelect's driver entry. Nothing of the boot flow runs here: the entry
// prepares the module state every step reads and publishes the protocols
// through which the rest of the firmware reaches the driver.
#include "bootselect/flow/DriverEntry.h"

#include "bootselect/bootstate/FastBootState.h"
#include "bootselect/flash/FlashSetup.h"
#include "bootselect/flow/BdsEntry.h"
#include "bootselect/flow/BootSelectState.h"
#include "bootselect/flow/DeviceBlockingPolicy.h"
#include "bootselect/flow/MemoryTypeInformation.h"
#include "bootselect/policy/FirmwareUpdate.h"
#include "bootselect/policy/PlatformSetup.h"
#include "common/ConfigTable.h"
#include "common/Hob.h"
#include "common/Memory.h"
#include "common/ModuleGlobals.h"
#include "common/ProtocolNotify.h"
#include "common/String.h"
#include "uefi/Protocol/Bds.h"
#include "uefi/Protocol/LegacyBios.h"
#include "uefi/Protocol/Platform/BootSelectProtocols.h"
#include "uefi/Protocol/Smm.h"

#ifndef BOOTSELECT_FIRMWARE_VENDOR
#define BOOTSELECT_FIRMWARE_VENDOR u"Brennix"
#endif

#define FIRMWARE_REVISION         0x5001B
#define FIRMWARE_VENDOR_MAX_CHARS 200

static const EFI_GUID gBdsArchProtocolGuid = EFI_BDS_ARCH_PROTOCOL_GUID;
static const EFI_GUID gDeviceBlockingPolicyGuid = DEVICE_BLOCKING_POLICY_PROTOCOL_GUID;
static const EFI_GUID gBootResetRequestGuid = BOOT_RESET_REQUEST_PROTOCOL_GUID;
static const EFI_GUID gLegacyBiosProtocolGuid = EFI_LEGACY_BIOS_PROTOCOL_GUID;
static const EFI_GUID gSmmBase2ProtocolGuid = EFI_SMM_BASE2_PROTOCOL_GUID;
static const EFI_GUID gTrustedDevicePlatformGuid = TRUSTED_DEVICE_PLATFORM_DATA_GUID;
static const EFI_GUID gSetupVariableGuid = SETUP_VARIABLE_GUID;

static const UINT8 gDefaultOptionRomPolicy[OPTION_ROM_POLICY_SIZE] = {2, 0, 1, 1, 1};

static EFI_STATUS EFIAPI RequestBootReset(IN BOOT_RESET_REQUEST_PROTOCOL *This, IN UINTN Reserved) {
  mBootResetRequested = TRUE;
  return EFI_SUCCESS;
}

static EFI_BDS_ARCH_PROTOCOL gBdsArchProtocol = {BdsEntry};
static BOOT_RESET_REQUEST_PROTOCOL gBootResetRequest = {BOOT_RESET_REQUEST_REVISION,
                                                        RequestBootReset};

static VOID EFIAPI TrustedDevicePlatformNotify(IN EFI_EVENT Event, IN VOID *Context) {
  VOID *Interface = NULL;
  if (!EFI_ERROR(gBS->LocateProtocol(&gTrustedDevicePlatformGuid, NULL, &Interface))) {
    SetUpTrustedDevices();
  }
}

static VOID EFIAPI LegacyBiosNotify(IN EFI_EVENT Event, IN VOID *Context) {
  VOID *Interface = NULL;
  if (!EFI_ERROR(gBS->LocateProtocol(&gLegacyBiosProtocolGuid, NULL, &Interface))) {
    mLegacyBiosPresent = TRUE;
    SetUpLegacyBios();
  }
}

static BOOLEAN AskInSmm(VOID) {
  EFI_SMM_BASE2_PROTOCOL *SmmBase2 = NULL;
  BOOLEAN InSmm = FALSE;
  if (!EFI_ERROR(gBS->LocateProtocol(&gSmmBase2ProtocolGuid, NULL, (VOID **)&SmmBase2)) &&
      SmmBase2 != NULL && SmmBase2->InSmm != NULL) {
    SmmBase2->InSmm(SmmBase2, &InSmm);
  }
  // This is the boot-services build of the driver: it never runs in SMM, so
  // the SMST location is never needed.
  return InSmm;
}

static VOID LocateHiiProtocols(VOID) {
  static const EFI_GUID StringGuid = EFI_HII_STRING_PROTOCOL_GUID;
  static const EFI_GUID DatabaseGuid = EFI_HII_DATABASE_PROTOCOL_GUID;
  static const EFI_GUID ConfigRoutingGuid = EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID;
  static const EFI_GUID FontGuid = EFI_HII_FONT_PROTOCOL_GUID;
  static const EFI_GUID ImageGuid = EFI_HII_IMAGE_PROTOCOL_GUID;
  // A failed lookup may leave anything in the output: keep NULL then.
  if (EFI_ERROR(gBS->LocateProtocol(&StringGuid, NULL, (VOID **)&mHiiString))) {
    mHiiString = NULL;
  }
  if (EFI_ERROR(gBS->LocateProtocol(&DatabaseGuid, NULL, (VOID **)&mHiiDatabase))) {
    mHiiDatabase = NULL;
  }
  if (EFI_ERROR(gBS->LocateProtocol(&ConfigRoutingGuid, NULL, &mHiiConfigRouting))) {
    mHiiConfigRouting = NULL;
  }
  if (EFI_ERROR(gBS->LocateProtocol(&FontGuid, NULL, &mHiiFont))) {
    mHiiFont = NULL;
  }
  if (EFI_ERROR(gBS->LocateProtocol(&ImageGuid, NULL, &mHiiImage))) {
    mHiiImage = NULL;
  }
}

// Reads Setup whole into the setup image and takes the option-ROM launch
// policy from it, or the built-in policy when the read fails.
static VOID ReadSetupImage(VOID) {
  UINTN Size = SETUP_IMAGE_SIZE;
  // A shorter Setup leaves the rest of the image zero, not what an earlier
  // read left there.
  ZeroMem(mSetupImage, sizeof(mSetupImage));
  EFI_STATUS Status =
      gRT->GetVariable(SETUP_VARIABLE_NAME, &gSetupVariableGuid, NULL, &Size, mSetupImage);
  mSetupImageValid = EFI_ERROR(Status) ? FALSE : TRUE;
  // The policy bytes are taken only from a Setup that holds them.
  BOOLEAN HoldsPolicy =
      mSetupImageValid && Size >= SETUP_OPTION_ROM_POLICY_OFFSET + OPTION_ROM_POLICY_SIZE;
  const UINT8 *Policy =
      HoldsPolicy ? &mSetupImage[SETUP_OPTION_ROM_POLICY_OFFSET] : gDefaultOptionRomPolicy;
  for (UINTN Index = 0; Index < OPTION_ROM_POLICY_SIZE; Index++) {
    mOptionRomPolicy[Index] = Policy[Index];
  }
}

static VOID SetUpLegacyBiosPolicy(VOID) {
  EFI_HANDLE Handle = NULL;
  UINTN Size = sizeof(Handle);
  mLegacyBiosPresent = FALSE;
  if (!EFI_ERROR(gBS->LocateHandle(ByProtocol, &gLegacyBiosProtocolGuid, NULL, &Size, &Handle))) {
    mLegacyBiosPresent = TRUE;
    SetUpLegacyBios();
    return;
  }
  VOID *Registration = NULL;
  CreateProtocolNotify(&gLegacyBiosProtocolGuid, LegacyBiosNotify, &mLegacyBiosNotifyEvent,
                       &Registration);
  mOptionRomPolicy[0] = 0;
  mOptionRomPolicy[3] = 1;
}

static VOID LibrarySetUp(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  ResetBootSelectState();
  InitializeModuleGlobals(ImageHandle, SystemTable);
  ResetMemoryTypeInformationState();
  ResetCapsuleCleanUpState();
  ResetBiosGuardHandlerState();
  ResetPlatformPolicyState();
  ResetFastBootState();
  mHobList = GetHobList();
  // The time-stamp counter calibration that a platform without the timing HOB
  // would do here feeds nothing this driver reads, so it is left out.
  mInSmm = AskInSmm();
  SetUpFlashAccess();
  LocateHiiProtocols();
  if (EFI_ERROR(GetDxeServices(&mDxeServices))) {
    mDxeServices = NULL;
  }
  mInSmm = AskInSmm();

  VOID *Interface = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gTrustedDevicePlatformGuid, NULL, &Interface))) {
    VOID *Registration = NULL;
    CreateProtocolNotify(&gTrustedDevicePlatformGuid, TrustedDevicePlatformNotify,
                         &mTrustedDeviceNotifyEvent, &Registration);
  } else {
    SetUpTrustedDevices();
  }

  ReadSetupImage();
  SetUpLegacyBiosPolicy();
  if (EFI_ERROR(
          gBS->AllocatePool(EfiRuntimeServicesData, RUNTIME_SCRATCH_SIZE, &mRuntimeScratch))) {
    mRuntimeScratch = NULL;
  }
}

static VOID CloseSetUpEvent(IN OUT EFI_EVENT *Event) {
  if (*Event != NULL) {
    gBS->CloseEvent(*Event);
    *Event = NULL;
  }
}

static VOID LibraryTearDown(VOID) {
  CloseSetUpEvent(&mLegacyBiosNotifyEvent);
  CloseSetUpEvent(&mLegacyBiosSetupEvent);
  CloseSetUpEvent(&mTrustedDeviceNotifyEvent);
  CloseSetUpEvent(&mSetupEvent);
}

// Replaces the system table's vendor string with a runtime pool copy of the
// built-in one (at most 200 characters); the old pointer stays when the
// allocation fails.
static VOID PublishFirmwareVendor(VOID) {
  const CHAR16 *Vendor = BOOTSELECT_FIRMWARE_VENDOR;
  UINTN Length = StrLenBounded(Vendor, FIRMWARE_VENDOR_MAX_CHARS);
  CHAR16 *Copy = NULL;
  if (EFI_ERROR(gBS->AllocatePool(EfiRuntimeServicesData, (Length + 1) * sizeof(CHAR16),
                                  (VOID **)&Copy))) {
    return;
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    Copy[Index] = Vendor[Index];
  }
  Copy[Length] = 0;
  gST->FirmwareVendor = Copy;
}

// Sums the EfiBootServicesData pages of the current memory map; 0 when the map
// cannot be read or the sum does not fit in 32 bits.
static UINT32 CountBootServicesDataPages(VOID) {
  UINTN MapSize = 0;
  UINTN MapKey = 0;
  UINTN DescriptorSize = 0;
  UINT32 DescriptorVersion = 0;
  EFI_MEMORY_DESCRIPTOR *Map = NULL;
  EFI_STATUS Status =
      gBS->GetMemoryMap(&MapSize, NULL, &MapKey, &DescriptorSize, &DescriptorVersion);
  while (Status == EFI_BUFFER_TOO_SMALL) {
    // Room for the descriptors the allocation itself may add.
    MapSize += 2 * DescriptorSize;
    if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, MapSize, (VOID **)&Map))) {
      return 0;
    }
    Status = gBS->GetMemoryMap(&MapSize, Map, &MapKey, &DescriptorSize, &DescriptorVersion);
    if (EFI_ERROR(Status)) {
      gBS->FreePool(Map);
      Map = NULL;
    }
  }
  if (EFI_ERROR(Status) || Map == NULL || DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) {
    if (Map != NULL) {
      gBS->FreePool(Map);
    }
    return 0;
  }
  UINT64 Pages = 0;
  for (UINTN Offset = 0; Offset + DescriptorSize <= MapSize; Offset += DescriptorSize) {
    const EFI_MEMORY_DESCRIPTOR *Descriptor =
        (const EFI_MEMORY_DESCRIPTOR *)((const UINT8 *)Map + Offset);
    if (Descriptor->Type == EfiBootServicesData) {
      Pages += Descriptor->NumberOfPages;
    }
  }
  gBS->FreePool(Map);
  return Pages > 0xFFFFFFFFULL ? 0 : (UINT32)Pages;
}

static EFI_STATUS BootSelectEntry(VOID) {
  PublishFirmwareVendor();
  gST->FirmwareRevision = FIRMWARE_REVISION;
  // Keep the table's checksum valid after patching it.
  gST->Hdr.CRC32 = 0;
  gBS->CalculateCrc32(gST, gST->Hdr.HeaderSize, &gST->Hdr.CRC32);

  EFI_HANDLE Handle = NULL;
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &Handle, &gBdsArchProtocolGuid, &gBdsArchProtocol, &gDeviceBlockingPolicyGuid,
      &gDeviceBlockingPolicy, &gBootResetRequestGuid, &gBootResetRequest, NULL);
  mBootServicesDataPages = CountBootServicesDataPages();
  return Status;
}

EFI_STATUS EFIAPI BootSelectDriverEntry(IN EFI_HANDLE ImageHandle,
                                        IN EFI_SYSTEM_TABLE *SystemTable) {
  LibrarySetUp(ImageHandle, SystemTable);
  EFI_STATUS Status = BootSelectEntry();
  if (EFI_ERROR(Status)) {
    LibraryTearDown();
  }
  return Status;
}

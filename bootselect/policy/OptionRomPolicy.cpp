// SPDX-License-Identifier: MIT
//
// The option-ROM launch policy: for each kind of PCI device (storage,
// network, display, other) a Setup choice says whether its UEFI driver, its
// legacy option ROM, both or neither may run. The decision is published as two
// policy services on the legacy BIOS handle, which the compatibility support
// module consults; when a legacy video ROM is allowed, the display controller
// is handed over from the UEFI video driver to it.
#include "bootselect/flow/BootSelectState.h"
#include "bootselect/policy/OptionRomLaunchPolicy.h"
#include "bootselect/policy/PlatformSetup.h"
#include "common/ModuleGlobals.h"
#include "common/ProtocolNotify.h"
#include "uefi/Protocol/GraphicsOutput.h"
#include "uefi/Protocol/LegacyBios.h"
#include "uefi/Protocol/PciIo.h"
#include "uefi/Protocol/Platform/Signals.h"

static const EFI_GUID gLegacyBiosGuid = EFI_LEGACY_BIOS_PROTOCOL_GUID;
static const EFI_GUID gKindPolicyGuid = OPTION_ROM_KIND_POLICY_PROTOCOL_GUID;
static const EFI_GUID gDevicePolicyGuid = OPTION_ROM_DEVICE_POLICY_PROTOCOL_GUID;
static const EFI_GUID gDevicesConnectedGuid = DEVICES_CONNECTED_SIGNAL_GUID;
static const EFI_GUID gPciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
static const EFI_GUID gGraphicsOutputGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
static const EFI_GUID gExemptionMarkerGuid = DRIVER_EXEMPTION_MARKER_GUID;

// Positions of the launch policies in the option-ROM policy record.
#define POLICY_NETWORK 1
// These positions are indexes into mOptionRomPolicy and differ from the PCI class values, so
// KindAllowed has to translate one into the other.
#define POLICY_STORAGE 2
#define POLICY_VIDEO   3
#define POLICY_OTHER   4

// The display controller handed to a legacy video ROM.
static EFI_HANDLE mLegacyVideoController = NULL;
// Set once HandOverVideo succeeds. With mDevicesConnected it decides whether the closing call of
// AfterLegacyLaunch reconnects the display.
static BOOLEAN mVideoHandedOver = FALSE;
static BOOLEAN mDevicesConnected = FALSE;

// Both services share AfterLegacyLaunch, so one set of hand-over flags serves either route. The
// tables are static because an installed interface must stay in place after SetUpLegacyBios
// returns.
static OPTION_ROM_KIND_POLICY_PROTOCOL gKindPolicy = {CheckKindForUefi, AfterLegacyLaunch};
static OPTION_ROM_DEVICE_POLICY_PROTOCOL gDevicePolicy = {CheckDeviceForUefi, AfterLegacyLaunch};

// Works in two steps: the kind picks a position in the policy record, then the byte there is
// judged for the side asking. For a display, position 3 is read; if it holds 2 (legacy only),
// ForUefi TRUE gives EFI_UNSUPPORTED and FALSE gives EFI_SUCCESS.
EFI_STATUS KindAllowed(IN UINT8 Kind, IN BOOLEAN ForUefi) {
  UINTN Position = POLICY_OTHER;
  switch (Kind) {
  case OPTION_ROM_KIND_STORAGE:
    Position = POLICY_STORAGE;
    break;
  case OPTION_ROM_KIND_NETWORK:
    Position = POLICY_NETWORK;
    break;
  case OPTION_ROM_KIND_DISPLAY:
    Position = POLICY_VIDEO;
    break;
  // A class without its own setting keeps POLICY_OTHER, so the index is always one of 1 to 4.
  default:
    break;
  }
  switch (mOptionRomPolicy[Position]) {
  case OPTION_ROM_LAUNCH_NONE:
    return EFI_UNSUPPORTED;
  case OPTION_ROM_LAUNCH_UEFI_ONLY:
    return ForUefi ? EFI_SUCCESS : EFI_UNSUPPORTED;
  case OPTION_ROM_LAUNCH_LEGACY_ONLY:
    return ForUefi ? EFI_UNSUPPORTED : EFI_SUCCESS;
  default:
    return EFI_SUCCESS;
  }
}

EFI_STATUS EFIAPI CheckKindForUefi(IN OPTION_ROM_KIND_POLICY_PROTOCOL *This, IN UINT8 Kind) {
  return KindAllowed(Kind, TRUE);
}

// The class code is three bytes, lowest first: programming interface, subclass, base class. Hence
// the offset of 2 and a read of one byte.
static EFI_STATUS ReadBaseClass(IN EFI_PCI_IO_PROTOCOL *PciIo, OUT UINT8 *BaseClass) {
  return PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, PCI_CLASSCODE_OFFSET + 2, 1, BaseClass);
}

EFI_STATUS EFIAPI CheckDeviceForUefi(IN OPTION_ROM_DEVICE_POLICY_PROTOCOL *This,
                                     IN EFI_HANDLE PciHandle) {
  EFI_PCI_IO_PROTOCOL *PciIo = NULL;
  EFI_STATUS Status = gBS->HandleProtocol(PciHandle, &gPciIoGuid, (VOID **)&PciIo);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT8 BaseClass = 0;
  Status = ReadBaseClass(PciIo, &BaseClass);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return KindAllowed(BaseClass, TRUE);
}

// A PCI I/O interface does not name its handle, so each handle's interface is compared by pointer.
// A failed listing and no match both give NULL.
static EFI_HANDLE FindPciIoHandle(IN EFI_PCI_IO_PROTOCOL *PciIo) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gPciIoGuid, NULL, &Count, &Handles))) {
    return NULL;
  }
  EFI_HANDLE Found = NULL;
  for (UINTN Index = 0; Index < Count && Found == NULL; Index++) {
    VOID *Interface = NULL;
    if (!EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gPciIoGuid, &Interface)) &&
        Interface == PciIo) {
      Found = Handles[Index];
    }
  }
  gBS->FreePool(Handles);
  return Found;
}

// The driver whose child of Controller carries a graphics output; NULL when
// no UEFI video driver has made one.
static EFI_HANDLE FindVideoDriver(IN EFI_HANDLE Controller) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = NULL;
  UINTN EntryCount = 0;
  if (EFI_ERROR(gBS->OpenProtocolInformation(Controller, &gPciIoGuid, &Entries, &EntryCount))) {
    return NULL;
  }
  EFI_HANDLE Driver = NULL;
  for (UINTN Index = 0; Index < EntryCount && Driver == NULL; Index++) {
    VOID *Gop = NULL;
    // A bus driver opens the parent's PCI I/O once for each child it creates. In such an entry
    // ControllerHandle is the child and AgentHandle the driver, so the output is looked for on the
    // first and the second is returned.
    if ((Entries[Index].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0 &&
        !EFI_ERROR(
            gBS->HandleProtocol(Entries[Index].ControllerHandle, &gGraphicsOutputGuid, &Gop))) {
      Driver = Entries[Index].AgentHandle;
    }
  }
  gBS->FreePool(Entries);
  return Driver;
}

EFI_STATUS HandOverVideo(IN EFI_PCI_IO_PROTOCOL *PciIo) {
  EFI_HANDLE Controller = FindPciIoHandle(PciIo);
  if (Controller == NULL) {
    return EFI_NOT_FOUND;
  }
  // Remembered before the later checks can fail. That alone triggers no reconnect, since
  // AfterLegacyLaunch also requires mVideoHandedOver.
  mLegacyVideoController = Controller;
  EFI_HANDLE Driver = FindVideoDriver(Controller);
  if (Driver == NULL) {
    return EFI_NOT_FOUND;
  }
  if (!EFI_ERROR(gBS->OpenProtocol(Driver, &gExemptionMarkerGuid, NULL, gImageHandle, Driver,
                                   EFI_OPEN_PROTOCOL_TEST_PROTOCOL))) {
    // An exempt driver stays connected and the controller's attributes are left alone, yet the
    // caller sees success.
    return EFI_SUCCESS;
  }
  // With NULL for driver and child, every driver is asked to let go of the controller. This comes
  // before the enable step, because a driver being stopped may change the controller's attributes.
  gBS->DisconnectController(Controller, NULL, NULL);
  UINT64 Supported = 0;
  EFI_STATUS Status = PciIo->Attributes(PciIo, EfiPciIoAttributeOperationSupported, 0, &Supported);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Masked with the supported set because Attributes refuses a request that contains an
  // unsupported bit.
  return PciIo->Attributes(PciIo, EfiPciIoAttributeOperationEnable,
                           Supported & EFI_PCI_DEVICE_ENABLE, NULL);
}

VOID EFIAPI AfterLegacyLaunch(IN OUT OPTION_ROM_LAUNCH_RECORD *Record) {
  if (Record == NULL) {
    // All three conditions are needed: once devices are connected, or if nothing was handed over,
    // the display is left as it is.
    if (mVideoHandedOver && !mDevicesConnected && mLegacyVideoController != NULL) {
      gBS->ConnectController(mLegacyVideoController, NULL, NULL, TRUE);
    }
    return;
  }
  UINT8 BaseClass = 0;
  // A launch already refused stays refused, and a ROM whose class cannot be read keeps the Allowed
  // value it came with.
  if (Record->PciIo == NULL || Record->Allowed == 0 ||
      EFI_ERROR(ReadBaseClass(Record->PciIo, &BaseClass))) {
    return;
  }
  if (EFI_ERROR(KindAllowed(BaseClass, FALSE))) {
    Record->Allowed = 0;
    return;
  }
  Record->Allowed = 1;
  // A failed hand-over does not withdraw the permission; it only leaves the flag unset, so no
  // reconnect follows.
  if (BaseClass == PCI_CLASS_DISPLAY && !EFI_ERROR(HandOverVideo(Record->PciIo))) {
    mVideoHandedOver = TRUE;
  }
}

static VOID EFIAPI DevicesConnectedNotify(IN EFI_EVENT Event, IN VOID *Context) {
  VOID *Interface = NULL;
  // The flag depends on the protocol being found, so a notification that arrives before it is
  // installed changes nothing.
  if (!EFI_ERROR(gBS->LocateProtocol(&gDevicesConnectedGuid, NULL, &Interface))) {
    mDevicesConnected = TRUE;
  }
}

VOID ResetOptionRomPolicyState(VOID) {
  mLegacyVideoController = NULL;
  mVideoHandedOver = FALSE;
  mDevicesConnected = FALSE;
}

VOID SetUpLegacyBios(VOID) {
  EFI_HANDLE Handle = NULL;
  // There is room for one handle only. If several carry the protocol, LocateHandle fails with
  // EFI_BUFFER_TOO_SMALL and nothing is published.
  UINTN Size = sizeof(Handle);
  if (EFI_ERROR(gBS->LocateHandle(ByProtocol, &gLegacyBiosGuid, NULL, &Size, &Handle)) ||
      Handle == NULL) {
    return;
  }
  gBS->InstallMultipleProtocolInterfaces(&Handle, &gKindPolicyGuid, &gKindPolicy,
                                         &gDevicePolicyGuid, &gDevicePolicy, NULL);
  // A repeated call keeps the existing event rather than registering a second notification.
  if (mLegacyBiosSetupEvent == NULL) {
    VOID *Registration = NULL;
    CreateProtocolNotify(&gDevicesConnectedGuid, DevicesConnectedNotify, &mLegacyBiosSetupEvent,
                         &Registration);
  }
}

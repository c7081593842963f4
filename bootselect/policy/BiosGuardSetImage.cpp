// SPDX-License-Identifier: MIT
//
// BIOS updates delivered through the firmware management protocol go
// through BIOS Guard: slot 75 puts BiosGuardSetImage into the first
// instance whose image type is the BIOS Guard type. The replacement hands
// the image to the BIOS Guard SMM handler in 64 KiB chunks, has the handler
// validate it, and then writes it with BiosGuardUpdate.
#include "bootselect/flash/BiosGuardUpdate.h"
#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/flow/BootSelectState.h"
#include "bootselect/policy/FirmwareUpdate.h"
#include "common/Memory.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "uefi/Protocol/Platform/FirmwareUpdate.h"
#include "uefi/Protocol/Smm.h"

// Routes a firmware management update through the SMM handler before any flash write.
// ApplyFirmwareUpdatePolicy finds the instance by its image type and replaces its SetImage
// pointer, so a later SetImage call on it arrives in BiosGuardSetImage. From there
// ValidateBiosGuardImage fills the message and CallBiosGuardHandler sends it, once for each chunk
// and once more for the verdict; only a success status lets BiosGuardUpdate run. The steps share
// one message buffer in mRuntimeScratch and a protocol pointer that is looked up once, so a
// message must be sent before the next one is filled.
static const EFI_GUID gFirmwareManagementGuid = EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID;
static const EFI_GUID gBiosGuardImageTypeGuid = BIOS_GUARD_IMAGE_TYPE_GUID;
static const EFI_GUID gSmmCommunicationGuid = EFI_SMM_COMMUNICATION_PROTOCOL_GUID;
static const EFI_GUID gBiosGuardHandlerGuid = BIOS_GUARD_UPDATE_HANDLER_GUID;

// Both texts are arrays, not pointers, so that sizeof gives their whole size in bytes including
// the terminator.
static const CHAR16 gValidateFailText[] = u"Bios Guard BIOS Fmp Validate fail!";
static const CHAR16 gUpdateFailText[] = u"Bios Guard BIOS Fmp update fail!";

#define BIOS_GUARD_IMAGE_INDEX 1

static EFI_SMM_COMMUNICATION_PROTOCOL *mSmmCommunication = NULL;
// Tells a lookup not yet tried from one that failed; the pointer is NULL in both cases.
static BOOLEAN mSmmCommunicationLookedUp = FALSE;

// Both variables must be cleared together: with the flag left TRUE, the NULL pointer would make
// each later handler call return the pending status.
VOID ResetBiosGuardHandlerState(VOID) {
  mSmmCommunication = NULL;
  mSmmCommunicationLookedUp = FALSE;
}

static BIOS_GUARD_UPDATE_MESSAGE *Message(VOID) {
  return (BIOS_GUARD_UPDATE_MESSAGE *)mRuntimeScratch;
}

// The caller fills DataAddress, Offset and ChunkSize first; this function writes only the header,
// the function number and the status.
EFI_STATUS CallBiosGuardHandler(IN UINT64 Function) {
  if (!mSmmCommunicationLookedUp) {
    // Set before the lookup, so a failure is remembered too and later calls do not search again.
    mSmmCommunicationLookedUp = TRUE;
    if (EFI_ERROR(gBS->LocateProtocol((EFI_GUID *)&gSmmCommunicationGuid, NULL,
                                      (VOID **)&mSmmCommunication))) {
      mSmmCommunication = NULL;
    }
  }
  BIOS_GUARD_UPDATE_MESSAGE *Buffer = Message();
  if (mSmmCommunication == NULL || Buffer == NULL) {
    return (EFI_STATUS)BIOS_GUARD_RETURN_STATUS_PENDING;
  }
  CopyMem(&Buffer->HeaderGuid, &gBiosGuardHandlerGuid, sizeof(EFI_GUID));
  Buffer->MessageLength = BIOS_GUARD_MESSAGE_LENGTH;
  Buffer->Function = Function;
  // Preset to an error value: if Communicate succeeds but the handler leaves this field alone, the
  // caller still sees a failure.
  Buffer->ReturnStatus = BIOS_GUARD_RETURN_STATUS_PENDING;
  UINTN Size = sizeof(BIOS_GUARD_UPDATE_MESSAGE);
  EFI_STATUS Status = mSmmCommunication->Communicate(mSmmCommunication, Buffer, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Communicate's success only means the message was delivered; the handler's own result is in the
  // buffer.
  return (EFI_STATUS)Buffer->ReturnStatus;
}

EFI_STATUS ValidateBiosGuardImage(IN const VOID *Image, IN UINTN ImageSize) {
  BIOS_GUARD_UPDATE_MESSAGE *Buffer = Message();
  if (Buffer == NULL) {
    return (EFI_STATUS)BIOS_GUARD_RETURN_STATUS_PENDING;
  }
  // An image of 28000h bytes goes out as 10000h at offset 0, 10000h at 10000h and 8000h at 20000h.
  // With ImageSize 0 no chunk is sent and the validate call follows directly.
  for (UINTN Offset = 0; Offset < ImageSize;) {
    UINTN ChunkSize = ImageSize - Offset;
    if (ChunkSize > BIOS_GUARD_MAX_CHUNK_SIZE) {
      ChunkSize = BIOS_GUARD_MAX_CHUNK_SIZE;
    }
    const UINT8 *Chunk = (const UINT8 *)Image + Offset;
    // The copy is skipped when the chunk already lies in the message's data area.
    if (Chunk != Buffer->Data) {
      CopyMem(Buffer->Data, Chunk, ChunkSize);
    }
    Buffer->DataAddress = (UINT64)(UINTN)Buffer->Data;
    Buffer->Offset = Offset;
    Buffer->ChunkSize = ChunkSize;
    EFI_STATUS Status = CallBiosGuardHandler(BIOS_GUARD_FUNCTION_STORE_CHUNK);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Offset += ChunkSize;
  }
  // For validation the same fields change meaning: the address is that of the caller's whole image
  // and Offset carries its total size.
  Buffer->DataAddress = (UINT64)(UINTN)Image;
  Buffer->Offset = ImageSize;
  return CallBiosGuardHandler(BIOS_GUARD_FUNCTION_VALIDATE);
}

// Hands out a pool copy because the caller frees the text. Size is passed in since sizeof on the
// Text parameter would give only the size of a pointer.
static VOID SetAbortReason(OUT CHAR16 **AbortReason, IN const CHAR16 *Text, IN UINTN Size) {
  if (AbortReason != NULL) {
    *AbortReason = (CHAR16 *)PoolAllocCopy(Size, Text);
  }
}

EFI_STATUS EFIAPI BiosGuardSetImage(
    IN EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, IN UINT8 ImageIndex, IN const VOID *Image,
    IN UINTN ImageSize, IN const VOID *VendorCode OPTIONAL,
    IN EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress OPTIONAL, OUT CHAR16 **AbortReason) {
  if (Image == NULL || ImageIndex != BIOS_GUARD_IMAGE_INDEX) {
    return EFI_INVALID_PARAMETER;
  }
  // Validation comes first, so an image the handler refuses never reaches BiosGuardUpdate.
  EFI_STATUS Status = ValidateBiosGuardImage(Image, ImageSize);
  if (EFI_ERROR(Status)) {
    SetAbortReason(AbortReason, gValidateFailText, sizeof(gValidateFailText));
    return Status;
  }
  Status = BiosGuardUpdate(Image, ImageSize, Progress);
  if (EFI_ERROR(Status)) {
    SetAbortReason(AbortReason, gUpdateFailText, sizeof(gUpdateFailText));
  }
  return Status;
}

// TRUE when the instance describes the BIOS Guard image first. The
// descriptor buffer and the package version name are freed here.
static BOOLEAN IsBiosGuardInstance(IN EFI_FIRMWARE_MANAGEMENT_PROTOCOL *Fmp,
                                   OUT BOOLEAN *OutOfMemory) {
  UINTN Size = 0;
  UINT32 DescriptorVersion = 0;
  UINT8 DescriptorCount = 0;
  UINTN DescriptorSize = 0;
  UINT32 PackageVersion = 0;
  CHAR16 *PackageVersionName = NULL;
  EFI_FIRMWARE_IMAGE_DESCRIPTOR *Info = NULL;
  *OutOfMemory = FALSE;
  // Asks with size 0 and no buffer, so that an instance with descriptors answers
  // EFI_BUFFER_TOO_SMALL and the size it needs. After any other answer Info stays NULL and the
  // instance does not match.
  EFI_STATUS Status = Fmp->GetImageInfo(Fmp, &Size, NULL, &DescriptorVersion, &DescriptorCount,
                                        &DescriptorSize, &PackageVersion, &PackageVersionName);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Info = (EFI_FIRMWARE_IMAGE_DESCRIPTOR *)PoolAlloc(Size);
    // Reported apart from a plain mismatch, so that the caller ends its search instead of trying
    // the next handle.
    if (Info == NULL) {
      *OutOfMemory = TRUE;
      return FALSE;
    }
    Status = Fmp->GetImageInfo(Fmp, &Size, Info, &DescriptorVersion, &DescriptorCount,
                               &DescriptorSize, &PackageVersion, &PackageVersionName);
  }
  // The type is only read when the instance reported a whole descriptor.
  BOOLEAN Found = !EFI_ERROR(Status) && Info != NULL && DescriptorCount != 0 &&
                  Size >= sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR) &&
                  CompareGuid(&Info->ImageTypeId, &gBiosGuardImageTypeGuid);
  PoolFree(Info);
  PoolFree(PackageVersionName);
  return Found;
}

// Returns EFI_SUCCESS in every case: no instance, no match and no memory all just leave the
// SetImage pointers as they were.
EFI_STATUS ApplyFirmwareUpdatePolicy(VOID) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, (EFI_GUID *)&gFirmwareManagementGuid, NULL,
                                        &Count, &Handles))) {
    return EFI_SUCCESS;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL *Fmp = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], (EFI_GUID *)&gFirmwareManagementGuid,
                                      (VOID **)&Fmp)) ||
        Fmp == NULL) {
      continue;
    }
    BOOLEAN OutOfMemory = FALSE;
    if (IsBiosGuardInstance(Fmp, &OutOfMemory)) {
      // Changes the installed protocol structure in place and keeps no copy of the former pointer.
      // The search ends here, so further instances of the same type keep their own SetImage.
      Fmp->SetImage = BiosGuardSetImage;
      break;
    }
    if (OutOfMemory) {
      break;
    }
  }
  gBS->FreePool(Handles);
  return EFI_SUCCESS;
}

// SPDX-License-Identifier: MIT
//
// The firmware-update steps' shared pieces: the handle cache of slot 1 and
// the BIOS Guard SetImage that slot 75 puts into the BIOS Guard firmware
// management instance.
#pragma once

#include "uefi/Protocol/FirmwareManagement.h"
#include "uefi/Uefi.h"

// The all-handles list of slot 1, kept for the fast-boot device connection
// (count 0 and NULL when the call failed).
extern UINTN mCachedHandleCount;
extern EFI_HANDLE *mCachedHandles;

// The SetImage of the BIOS Guard instance: validates the image through the
// BIOS Guard update handler, then writes it through BIOS Guard.
//   EFI_INVALID_PARAMETER  Image is NULL or ImageIndex is not 1 (no handler
//                          is called).
//   other errors           the validation's or the update's; *AbortReason
//                          (when AbortReason is given) then holds a pool
//                          text the caller frees.
EFI_STATUS EFIAPI BiosGuardSetImage(
    IN EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, IN UINT8 ImageIndex, IN const VOID *Image,
    IN UINTN ImageSize, IN const VOID *VendorCode OPTIONAL,
    IN EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress OPTIONAL, OUT CHAR16 **AbortReason);

// Passes the image to the handler in chunks of at most 64 KiB, then asks it
// to validate the whole image. Returns the first failing call's status, else
// the validation's.
EFI_STATUS ValidateBiosGuardImage(IN const VOID *Image, IN UINTN ImageSize);

// One SMM call of the BIOS Guard update handler with Function (1 store a
// chunk, 0 validate) and the message fields already in the communication
// buffer. Returns Communicate's error, else the handler's ReturnStatus;
// 0xA000000000000002 when there is no SMM communication or no buffer.
EFI_STATUS CallBiosGuardHandler(IN UINT64 Function);

// Forgets the SMM communication protocol looked up by the first call (a new
// driver start looks it up again).
VOID ResetBiosGuardHandlerState(VOID);

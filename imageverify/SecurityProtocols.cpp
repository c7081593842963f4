// SPDX-License-Identifier: MIT
#include "imageverify/SecurityProtocols.h"

#include "imageverify/DeferredImages.h"
#include "imageverify/ImageOrigin.h"
#include "imageverify/ImageVerifyState.h"
#include "imageverify/SecurityHandlerTable.h"

// Turns the two protocol calls into runs of the handler table. FileAuthentication covers images
// and connections and passes 0 as authentication status; FileAuthenticationState passes the
// caller's status but no bytes, so its run can match only handlers tagged SEC_OP_AUTH_STATE.
EFI_SECURITY_ARCH_PROTOCOL gSecurityProtocol = {FileAuthenticationState};
EFI_SECURITY2_ARCH_PROTOCOL gSecurity2Protocol = {FileAuthentication};

#define FILE_AUTHENTICATION_OPERATIONS                                                             \
  (SEC_OP_VERIFY_IMAGE | SEC_OP_DEFER_LOAD | SEC_OP_MEASURE_IMAGE | SEC_OP_CONNECT_POLICY)

EFI_STATUS EFIAPI FileAuthentication(IN const EFI_SECURITY2_ARCH_PROTOCOL *This,
                                     IN const EFI_DEVICE_PATH_PROTOCOL *File OPTIONAL,
                                     IN VOID *FileBuffer OPTIONAL, IN UINTN FileSize,
                                     IN BOOLEAN BootPolicy) {
  (VOID) This;
  // Bytes without a path count as not from firmware; testing File first keeps NULL away from
  // GetImageOrigin.
  if (FileBuffer != NULL && (File == NULL || GetImageOrigin(File) != IMAGE_ORIGIN_FIRMWARE)) {
    EFI_STATUS Status = DeferImageIfEarly(File, BootPolicy);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // One mask serves both cases, since the table picks the relevant bits by whether FileBuffer is
  // NULL.
  return RunSecurityHandlers(FILE_AUTHENTICATION_OPERATIONS, 0, File, FileBuffer, FileSize,
                             BootPolicy);
}

EFI_STATUS EFIAPI FileAuthenticationState(IN const EFI_SECURITY_ARCH_PROTOCOL *This,
                                          IN UINT32 AuthenticationStatus,
                                          IN const EFI_DEVICE_PATH_PROTOCOL *File) {
  (VOID) This;
  EFI_STATUS Status =
      RunSecurityHandlers(SEC_OP_AUTH_STATE, AuthenticationStatus, File, NULL, 0, FALSE);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  return EFI_SUCCESS;
}

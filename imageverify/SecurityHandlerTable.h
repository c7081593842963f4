// SPDX-License-Identifier: MIT
//
// The security handler table: an ordered registry of check handlers, each
// tagged with the operations it takes part in. Measurement handlers are kept
// at the end of the table, so an image is measured only after every check
// has let it through.
#pragma once

#include "imageverify/SecurityHandler.h"

// Operation bits.
#define SEC_OP_VERIFY_IMAGE   0x00000001U // check an image's right to run
#define SEC_OP_DEFER_LOAD     0x00000002U // decide whether an image is deferred
#define SEC_OP_MEASURE_IMAGE  0x00000004U // measure an image
#define SEC_OP_CONNECT_POLICY 0x00000008U // decide whether a device may be connected
#define SEC_OP_AUTH_STATE     0x00000010U // judge a file by its authentication status
#define SEC_OP_IMAGE_REQUIRED 0x80000000U // the handler needs the image bytes

// Operations that concern a loaded image, and those that concern a path alone.
#define SEC_OP_IMAGE_MASK    0x00000007U
#define SEC_OP_NO_IMAGE_MASK 0x00000018U

// The table grows by this many entries at a time.
#define SECURITY_HANDLER_TABLE_GROWTH 16

struct SECURITY_HANDLER_ENTRY {
  UINT32 Operation;
  SECURITY_HANDLER Handler;
};

struct SECURITY_HANDLER_TABLE {
  SECURITY_HANDLER_ENTRY *Entries; // pool array of Capacity entries
  UINTN Count;
  UINTN Capacity;
  UINTN MeasurementCount; // the last MeasurementCount entries measure
};

extern SECURITY_HANDLER_TABLE gSecurityHandlerTable;

// Adds Handler for Operation: a measurement handler at the end, any other
// just ahead of the measurement handlers.
//   EFI_SUCCESS           registered.
//   EFI_OUT_OF_RESOURCES  the table could not grow; it is left as it was.
EFI_STATUS RegisterSecurityHandler(IN SECURITY_HANDLER Handler, IN UINT32 Operation);

// Calls, in table order, every handler that takes part in Operation for this
// kind of call (image bytes given or a path alone).
//   EFI_SUCCESS            every handler called let the file through.
//   EFI_INVALID_PARAMETER  File and FileBuffer are both NULL.
//   other                  the first failing handler's status.
EFI_STATUS RunSecurityHandlers(IN UINT32 Operation, IN UINT32 AuthenticationStatus,
                               IN const EFI_DEVICE_PATH_PROTOCOL *File OPTIONAL,
                               IN VOID *FileBuffer OPTIONAL, IN UINTN FileSize,
                               IN BOOLEAN BootPolicy);

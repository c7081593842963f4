// SPDX-License-Identifier: MIT
//
// The measurement handler, the last of the security handlers: it has every
// image that came from outside the platform firmware measured by the image
// measurement service, and, when a TPM is in use, the partition table of the
// disk it came from.
#pragma once

#include "imageverify/SecurityHandler.h"

// Operation bits with which the driver registers the measurement.
#define IMAGE_MEASUREMENT_HANDLER_OPERATIONS 0x80000004U

// The platform setting that says a TPM is in use.
#define PCD_TOKEN_TPM_IN_USE 505

// (AuthenticationStatus and BootPolicy unused.)
//   EFI_SUCCESS  measured, of firmware origin, or no measurement service.
//   other        ReadImageInfo's error: the image headers are unreadable.
EFI_STATUS ImageMeasurementHandler(IN UINT32 AuthenticationStatus,
                                   IN const EFI_DEVICE_PATH_PROTOCOL *File OPTIONAL,
                                   IN VOID *FileBuffer OPTIONAL, IN UINTN FileSize,
                                   IN BOOLEAN BootPolicy);

// Forgets the cached measurement service (driver entry).
VOID ResetImageMeasurement(VOID);

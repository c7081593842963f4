// SPDX-License-Identifier: MIT
//
// The descriptor at the start of the data of a time-based authenticated
// variable write: a timestamp, then a WIN_CERTIFICATE_UEFI_GUID of type
// EFI_CERT_TYPE_PKCS7_GUID whose dwLength covers its header and a DER
// PKCS#7 SignedData. The variable's new data follows the certificate.
#pragma once

#include "uefi/Base.h"
#include "uefi/ImageSecurity.h"
#include "uefi/Time.h"

#pragma pack(push, 1)

struct EFI_VARIABLE_AUTHENTICATION_2 {
  EFI_TIME TimeStamp;
  WIN_CERTIFICATE_UEFI_GUID AuthInfo;
};

#pragma pack(pop)

static_assert(sizeof(EFI_VARIABLE_AUTHENTICATION_2) == 40 &&
                  OFFSET_OF(EFI_VARIABLE_AUTHENTICATION_2, AuthInfo) == 16,
              "EFI_VARIABLE_AUTHENTICATION_2");

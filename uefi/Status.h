// SPDX-License-Identifier: MIT
//
// EFI_STATUS codes. Errors have the top bit set; warnings do not.
#pragma once

#include "uefi/Base.h"

// Builds each status from a small code number and classifies it by sign. The encode macros make
// the values, the two lists name them, and EFI_ERROR sorts any result into failure or non-failure
// with one signed comparison. The assertions at the end tie the scheme to exact 64-bit values, so
// a change to the macros or a listed code they cover stops the build. The shift by 63 needs a
// UINTN of 64 bits.
#define EFI_ERROR_BIT            ((UINTN)1 << 63)
#define EFI_ENCODE_ERROR(Code)   ((EFI_STATUS)(EFI_ERROR_BIT | (Code)))
#define EFI_ENCODE_WARNING(Code) ((EFI_STATUS)(Code))
// The cast to EFI_STATUS comes first so that the full-width value is what gets its sign read.
// 0x800000000000000E is negative and tests true; 4 is positive and tests false. The argument is
// evaluated once, so a call can be passed directly.
#define EFI_ERROR(Status)        (((INTN)(EFI_STATUS)(Status)) < 0)

#define EFI_SUCCESS              ((EFI_STATUS)0)
#define EFI_LOAD_ERROR           EFI_ENCODE_ERROR(1)
#define EFI_INVALID_PARAMETER    EFI_ENCODE_ERROR(2)
#define EFI_UNSUPPORTED          EFI_ENCODE_ERROR(3)
#define EFI_BAD_BUFFER_SIZE      EFI_ENCODE_ERROR(4)
#define EFI_BUFFER_TOO_SMALL     EFI_ENCODE_ERROR(5)
#define EFI_NOT_READY            EFI_ENCODE_ERROR(6)
#define EFI_DEVICE_ERROR         EFI_ENCODE_ERROR(7)
#define EFI_WRITE_PROTECTED      EFI_ENCODE_ERROR(8)
#define EFI_OUT_OF_RESOURCES     EFI_ENCODE_ERROR(9)
#define EFI_VOLUME_CORRUPTED     EFI_ENCODE_ERROR(10)
#define EFI_VOLUME_FULL          EFI_ENCODE_ERROR(11)
#define EFI_NO_MEDIA             EFI_ENCODE_ERROR(12)
#define EFI_MEDIA_CHANGED        EFI_ENCODE_ERROR(13)
#define EFI_NOT_FOUND            EFI_ENCODE_ERROR(14)
#define EFI_ACCESS_DENIED        EFI_ENCODE_ERROR(15)
#define EFI_NO_RESPONSE          EFI_ENCODE_ERROR(16)
#define EFI_NO_MAPPING           EFI_ENCODE_ERROR(17)
#define EFI_TIMEOUT              EFI_ENCODE_ERROR(18)
#define EFI_NOT_STARTED          EFI_ENCODE_ERROR(19)
#define EFI_ALREADY_STARTED      EFI_ENCODE_ERROR(20)
#define EFI_ABORTED              EFI_ENCODE_ERROR(21)
#define EFI_ICMP_ERROR           EFI_ENCODE_ERROR(22)
#define EFI_TFTP_ERROR           EFI_ENCODE_ERROR(23)
#define EFI_PROTOCOL_ERROR       EFI_ENCODE_ERROR(24)
#define EFI_INCOMPATIBLE_VERSION EFI_ENCODE_ERROR(25)
#define EFI_SECURITY_VIOLATION   EFI_ENCODE_ERROR(26)
#define EFI_CRC_ERROR            EFI_ENCODE_ERROR(27)
#define EFI_END_OF_MEDIA         EFI_ENCODE_ERROR(28)
// The numbering jumps from 28 to 31 here. Callers and firmware exchange these values in binary
// form, so the gap must not be closed by renumbering.
#define EFI_END_OF_FILE          EFI_ENCODE_ERROR(31)
#define EFI_INVALID_LANGUAGE     EFI_ENCODE_ERROR(32)
#define EFI_COMPROMISED_DATA     EFI_ENCODE_ERROR(33)
#define EFI_IP_ADDRESS_CONFLICT  EFI_ENCODE_ERROR(34)
#define EFI_HTTP_ERROR           EFI_ENCODE_ERROR(35)
// PI status: a service exists but is not yet available.
#define EFI_NOT_AVAILABLE_YET EFI_ENCODE_ERROR(0x20000000)

// Warning numbers overlap error numbers: 4 is EFI_WARN_BUFFER_TOO_SMALL, while EFI_BAD_BUFFER_SIZE
// is 4 plus the top bit. Compare whole statuses, not just low bits. A warning is also nonzero, so
// a test against EFI_SUCCESS rejects it although EFI_ERROR does not.
#define EFI_WARN_UNKNOWN_GLYPH    EFI_ENCODE_WARNING(1)
#define EFI_WARN_DELETE_FAILURE   EFI_ENCODE_WARNING(2)
#define EFI_WARN_WRITE_FAILURE    EFI_ENCODE_WARNING(3)
#define EFI_WARN_BUFFER_TOO_SMALL EFI_ENCODE_WARNING(4)
#define EFI_WARN_STALE_DATA       EFI_ENCODE_WARNING(5)
#define EFI_WARN_FILE_SYSTEM      EFI_ENCODE_WARNING(6)
#define EFI_WARN_RESET_REQUIRED   EFI_ENCODE_WARNING(7)

// Errors are negative as INTN and keep their code in the low bits; warnings
// and success are not errors.
static_assert(EFI_ERROR_BIT == 0x8000000000000000ULL, "the error bit is the top bit");
// The codes above are decimal and these values hexadecimal: 14 becomes 0xE and 26 becomes 0x1A.
static_assert(EFI_INVALID_PARAMETER == 0x8000000000000002ULL &&
                  EFI_NOT_FOUND == 0x800000000000000EULL &&
                  EFI_ACCESS_DENIED == 0x800000000000000FULL &&
                  EFI_SECURITY_VIOLATION == 0x800000000000001AULL,
              "error codes");
static_assert(EFI_ERROR(EFI_BUFFER_TOO_SMALL) && EFI_ERROR(EFI_NOT_AVAILABLE_YET),
              "errors test as errors");
static_assert(!EFI_ERROR(EFI_SUCCESS) && !EFI_ERROR(EFI_WARN_BUFFER_TOO_SMALL) &&
                  !EFI_ERROR(EFI_WARN_RESET_REQUIRED),
              "success and warnings are not errors");

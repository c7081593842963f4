// SPDX-License-Identifier: MIT
//
// The driver-wide settings the Secure Boot verifier works from. The driver
// entry and the verifier start notification fill them: the Secure Boot flag
// and the policy record captured at the latest start signal, the crypto
// service located then, and the routine that classifies an image's origin.
// The verifier only reads them.
#pragma once

#include "uefi/Protocol/Platform/CryptoService.h"
#include "uefi/Uefi.h"

// Where an image comes from.
#define IMAGE_ORIGIN_UNCLASSIFIED 0
#define IMAGE_ORIGIN_FIRMWARE     1
#define IMAGE_ORIGIN_OPTION_ROM   2
#define IMAGE_ORIGIN_REMOVABLE    3
#define IMAGE_ORIGIN_FIXED        4

// What the verifier does for an origin.
#define IMAGE_POLICY_ALWAYS_RUN       0
#define IMAGE_POLICY_NEVER_RUN        1
#define IMAGE_POLICY_DEFER_ON_FAILURE 3 // refusals become EFI_SECURITY_VIOLATION
#define IMAGE_POLICY_DENY_ON_FAILURE  4 // refusals become EFI_ACCESS_DENIED

// Bytes of the SecureBootSetup policy record that hold the per-origin policy.
#define POLICY_RECORD_SIZE              7
#define POLICY_RECORD_OPTION_ROM_INDEX  4
#define POLICY_RECORD_REMOVABLE_INDEX   5
#define POLICY_RECORD_FIXED_MEDIA_INDEX 6

// Classifies the origin of an image from its device path (never NULL).
typedef UINT8 (*IMAGE_ORIGIN_CLASSIFIER)(IN const EFI_DEVICE_PATH_PROTOCOL *File);

struct IMAGE_VERIFY_MODULE_STATE {
  UINT8 SecureBoot;                       // first byte of SecureBoot; 1 when unreadable
  UINT8 PolicyRecord[POLICY_RECORD_SIZE]; // SecureBootSetup as read at the start signal
  CRYPTO_SERVICE_PROTOCOL *CryptoService; // NULL while the service is absent
  IMAGE_ORIGIN_CLASSIFIER GetImageOrigin; // NULL: every path is unclassified
};

extern IMAGE_VERIFY_MODULE_STATE gImageVerifyState;

// The policy for an origin: firmware always runs, option ROM, removable and
// fixed media take their policy record byte, anything else is denied on failure.
UINT8 ImagePolicyForOrigin(IN UINT8 Origin);

// The origin of File through the installed classifier; NULL paths and a
// missing classifier give IMAGE_ORIGIN_UNCLASSIFIED.
UINT8 ImageOriginOf(IN const EFI_DEVICE_PATH_PROTOCOL *File OPTIONAL);

// SPDX-License-Identifier: MIT
//
// A test fixture that gives the verifier's routines a platform: the verifier
// environment with the OpenSSL crypto service registered and installed in the
// module state, and the module globals pointing at it.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/ModuleGlobals.h"
#include "host/devices/platform/crypto/CryptoService.h"
#include "host/devices/platform/crypto/VerifierEnvironment.h"
#include "imageverify/ImageVerifyState.h"
#include "imageverify/VerificationState.h"

namespace hostdxe::testing {

class VerifierFixture : public ::testing::Test {
protected:
  VerifierFixture() : Crypto(Environment.SystemTable()->BootServices) {
    InitializeModuleGlobals(Environment.ImageHandle(), Environment.SystemTable());
    const EFI_GUID CryptoGuid = CRYPTO_SERVICE_PROTOCOL_GUID;
    Environment.AddProtocol(CryptoGuid, Crypto.Protocol());
    SavedState = gImageVerifyState;
    gImageVerifyState.CryptoService = Crypto.Protocol();
  }
  ~VerifierFixture() override {
    gImageVerifyState = SavedState;
    gVerification = {};
  }

  // Makes Image the image in hand with its NT headers at Offset.
  void UseImage(const std::vector<std::uint8_t> &Image, std::uint32_t NtOffset) {
    BeginImageVerification(Image.data(), Image.size());
    gVerification.PeHeaderOffset = NtOffset;
  }

  std::string DigestHex() const {
    static const char Digits[] = "0123456789abcdef";
    std::string Text;
    for (UINTN Index = 0; Index < gVerification.DigestSize; Index++) {
      Text += Digits[gVerification.Digest[Index] >> 4];
      Text += Digits[gVerification.Digest[Index] & 15];
    }
    return Text;
  }

  crypto::VerifierEnvironment Environment;
  crypto::CryptoService Crypto;
  IMAGE_VERIFY_MODULE_STATE SavedState{};
};

} // namespace hostdxe::testing

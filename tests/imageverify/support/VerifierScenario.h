// SPDX-License-Identifier: MIT
//
// Helpers for the verification handler tests: the databases as variables, a
// file-path device path for the image, the origin classifier, and a reader
// of the image execution information table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imageverify/ImageVerifyState.h"
#include "tests/imageverify/support/VerifierFixture.h"

namespace hostdxe::testing {

struct ExecutionInfoEntry {
  std::uint32_t Action = 0;
  std::vector<std::uint8_t> Bytes; // the whole entry
};

class VerifierScenario : public VerifierFixture {
protected:
  VerifierScenario();

  void SetDatabase(const char16_t *Name, std::vector<std::uint8_t> Lists);
  void SetAuditMode(std::uint8_t Mode);
  void SetOrigin(std::uint8_t Origin);
  EFI_STATUS Verify(std::vector<std::uint8_t> Image);

  std::vector<ExecutionInfoEntry> ExecutionInfo() const;
  std::vector<std::uint32_t> Actions() const;
  const EFI_DEVICE_PATH_PROTOCOL *File() const {
    return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
  }
  std::vector<std::uint8_t> Path;
  std::vector<std::uint8_t> Image; // the image last verified
  static std::uint8_t Origin;
};

} // namespace hostdxe::testing

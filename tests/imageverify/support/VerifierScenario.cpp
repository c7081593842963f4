// SPDX-License-Identifier: MIT
#include "tests/imageverify/support/VerifierScenario.h"

#include <cstring>

#include "imageverify/ImageAuthentication.h"
#include "imageverify/ImageVerifyGuids.h"
#include "tests/imageverify/support/PeFixture.h"

namespace hostdxe::testing {

// Runs ImageVerificationHandler against the fixture's environment and reads back what it recorded.
// The constructor prepares the module state and a file device path, the setters then write the
// variables or the origin that one case needs, and Verify makes the call. ExecutionInfo decodes
// the configuration table found afterwards, and Actions reduces it to the action codes. Origin is
// static, so the hook in the module state can read it without a captured object.
std::uint8_t VerifierScenario::Origin = IMAGE_ORIGIN_FIXED;

VerifierScenario::VerifierScenario() {
  gImageVerifyState.GetImageOrigin = [](const EFI_DEVICE_PATH_PROTOCOL *) { return Origin; };
  // A static outlives each test, so without this reset an origin set by one test would carry over
  // into the next.
  Origin = IMAGE_ORIGIN_FIXED;
  // The base fixture saved the module state before this body ran, so its destructor undoes this
  // write and the hook above.
  gImageVerifyState.SecureBoot = 1;
  // FilePath(\EFI\BOOT\BOOTX64.EFI) then the end node.
  const std::u16string Name = u"\\EFI\\BOOT\\BOOTX64.EFI";
  // A 4-byte header plus the name with its terminator: 21 characters give 4 + 22 * 2 = 48 bytes.
  const std::size_t NodeSize = 4 + (Name.size() + 1) * 2;
  Path = {4, 4, static_cast<std::uint8_t>(NodeSize), static_cast<std::uint8_t>(NodeSize >> 8)};
  for (char16_t Character : Name) {
    Path.push_back(static_cast<std::uint8_t>(Character));
    Path.push_back(static_cast<std::uint8_t>(Character >> 8));
  }
  // The first two zeros are the name's terminator, already counted in NodeSize; the other four
  // bytes are the end node.
  Path.insert(Path.end(), {0, 0, 0x7F, 0xFF, 4, 0});
}

void VerifierScenario::SetDatabase(const char16_t *Name, std::vector<std::uint8_t> Lists) {
  Environment.SetVariable(Name, gImageSecurityDatabaseGuid, std::move(Lists));
}

void VerifierScenario::SetAuditMode(std::uint8_t Mode) {
  const EFI_GUID Global = EFI_GLOBAL_VARIABLE;
  Environment.SetVariable(u"AuditMode", Global, {Mode});
}

void VerifierScenario::SetOrigin(std::uint8_t NewOrigin) {
  Origin = NewOrigin;
}

EFI_STATUS VerifierScenario::Verify(std::vector<std::uint8_t> NewImage) {
  // Kept in the member so that the buffer stays alive after the call, until the next Verify
  // replaces it.
  Image = std::move(NewImage);
  return ImageVerificationHandler(0, File(), Image.data(), Image.size(), FALSE);
}

std::vector<ExecutionInfoEntry> VerifierScenario::ExecutionInfo() const {
  std::vector<ExecutionInfoEntry> Entries;
  auto *Table =
      static_cast<const std::uint8_t *>(Environment.ConfigurationTable(gImageSecurityDatabaseGuid));
  if (Table == nullptr) {
    return Entries;
  }
  std::uint64_t Count;
  // An 8-byte count precedes the entries, which are packed by byte size, hence memcpy instead of
  // typed reads.
  std::memcpy(&Count, Table, 8);
  const std::uint8_t *Cursor = Table + 8;
  for (std::uint64_t Index = 0; Index < Count; Index++) {
    ExecutionInfoEntry Entry;
    std::uint32_t InfoSize;
    std::memcpy(&Entry.Action, Cursor, 4);
    std::memcpy(&InfoSize, Cursor + 4, 4);
    // InfoSize covers the whole entry, including the action and size fields, so it is also the
    // step to the next entry.
    Entry.Bytes.assign(Cursor, Cursor + InfoSize);
    Entries.push_back(std::move(Entry));
    Cursor += InfoSize;
  }
  return Entries;
}

std::vector<std::uint32_t> VerifierScenario::Actions() const {
  std::vector<std::uint32_t> Result;
  for (const auto &Entry : ExecutionInfo()) {
    Result.push_back(Entry.Action);
  }
  return Result;
}

} // namespace hostdxe::testing

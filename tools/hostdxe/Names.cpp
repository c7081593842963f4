// SPDX-License-Identifier: MIT
#include "tools/hostdxe/Names.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>

#include "NameTables.inc"
#include "host/core/GuidText.h"
#include "uefi/Hob.h"
#include "uefi/Status.h"

namespace hostdxe::tool {

namespace {

// Turns numeric codes and GUIDs into display names through constant tables and linear searches.
// Statuses and boot modes are found by value, steps by position, and GUIDs through a map built
// from the Guids array on first use. The lookups that return a bare name report a miss as an empty
// string or nullopt, and the text functions layered on them fall back to hex, to the input itself
// or to a fixed phrase. Nothing is modified after the map is built.
struct NamedStatus {
  EFI_STATUS Status;
  const char *Name;
};

// The # operator takes the argument before macro expansion, so NAMED(EFI_NOT_FOUND) pairs the
// expanded value with the text "EFI_NOT_FOUND". Passing a raw number here would make that number
// the displayed name.
#define NAMED(Status)                                                                              \
  { Status, #Status }
constexpr NamedStatus Statuses[] = {
    NAMED(EFI_SUCCESS),
    NAMED(EFI_LOAD_ERROR),
    NAMED(EFI_INVALID_PARAMETER),
    NAMED(EFI_UNSUPPORTED),
    NAMED(EFI_BAD_BUFFER_SIZE),
    NAMED(EFI_BUFFER_TOO_SMALL),
    NAMED(EFI_NOT_READY),
    NAMED(EFI_DEVICE_ERROR),
    NAMED(EFI_WRITE_PROTECTED),
    NAMED(EFI_OUT_OF_RESOURCES),
    NAMED(EFI_VOLUME_CORRUPTED),
    NAMED(EFI_VOLUME_FULL),
    NAMED(EFI_NO_MEDIA),
    NAMED(EFI_MEDIA_CHANGED),
    NAMED(EFI_NOT_FOUND),
    NAMED(EFI_ACCESS_DENIED),
    NAMED(EFI_NO_RESPONSE),
    NAMED(EFI_NO_MAPPING),
    NAMED(EFI_TIMEOUT),
    NAMED(EFI_NOT_STARTED),
    NAMED(EFI_ALREADY_STARTED),
    NAMED(EFI_ABORTED),
    NAMED(EFI_ICMP_ERROR),
    NAMED(EFI_TFTP_ERROR),
    NAMED(EFI_PROTOCOL_ERROR),
    NAMED(EFI_INCOMPATIBLE_VERSION),
    NAMED(EFI_SECURITY_VIOLATION),
    NAMED(EFI_CRC_ERROR),
    NAMED(EFI_END_OF_MEDIA),
    NAMED(EFI_END_OF_FILE),
    NAMED(EFI_INVALID_LANGUAGE),
    NAMED(EFI_COMPROMISED_DATA),
    NAMED(EFI_IP_ADDRESS_CONFLICT),
    NAMED(EFI_HTTP_ERROR),
    NAMED(EFI_NOT_AVAILABLE_YET),
    NAMED(EFI_WARN_UNKNOWN_GLYPH),
    NAMED(EFI_WARN_DELETE_FAILURE),
    NAMED(EFI_WARN_WRITE_FAILURE),
    NAMED(EFI_WARN_BUFFER_TOO_SMALL),
    NAMED(EFI_WARN_STALE_DATA),
    NAMED(EFI_WARN_FILE_SYSTEM),
    NAMED(EFI_WARN_RESET_REQUIRED),
};

struct NamedMode {
  std::uint32_t Mode;
  const char *Name;
};

constexpr NamedMode BootModes[] = {
    {BOOT_WITH_FULL_CONFIGURATION, "full configuration"},
    {BOOT_WITH_MINIMAL_CONFIGURATION, "minimal configuration"},
    {BOOT_ASSUMING_NO_CONFIGURATION_CHANGES, "no configuration changes"},
    {BOOT_WITH_FULL_CONFIGURATION_PLUS_DIAGNOSTICS, "full configuration with diagnostics"},
    {BOOT_WITH_DEFAULT_SETTINGS, "default settings"},
    {BOOT_ON_S4_RESUME, "S4 resume"},
    {BOOT_ON_S5_RESUME, "S5 resume"},
    {BOOT_WITH_MFG_MODE_SETTINGS, "manufacturing settings"},
    {BOOT_ON_S2_RESUME, "S2 resume"},
    {BOOT_ON_S3_RESUME, "S3 resume"},
    {BOOT_ON_FLASH_UPDATE, "flash update"},
    {BOOT_IN_RECOVERY_MODE, "recovery"},
};

struct NamedGuid {
  const char *Name;
  EFI_GUID Guid;
};

const NamedGuid Guids[] = {HOSTDXE_GUID_NAMES};
constexpr const char *Steps[] = {HOSTDXE_STEP_NAMES};
constexpr const char *FastSteps[] = {HOSTDXE_FAST_STEP_NAMES};

// Registry text (lower case) to name; the first header to define a value
// names it.
const std::map<std::string, std::string> &GuidNames() {
  // A function-local static is initialized once, on the first call, when the Guids array is
  // already constructed.
  static const std::map<std::string, std::string> Names = [] {
    std::map<std::string, std::string> Table;
    for (const NamedGuid &Each : Guids) {
      std::string Name = Each.Name;
      // The size test keeps a name that is nothing but the suffix from becoming empty.
      // "EFI_BLOCK_IO_PROTOCOL_GUID" has 26 characters and is cut to the 21 of
      // "EFI_BLOCK_IO_PROTOCOL".
      if (Name.size() > 5 && Name.ends_with("_GUID")) {
        Name.resize(Name.size() - 5);
      }
      // emplace leaves an existing key alone, so the order of Guids decides which of two names for
      // one value wins. Assigning through operator[] would let the last one win.
      Table.emplace(FormatGuid(Each.Guid), Name);
    }
    return Table;
  }();
  return Names;
}

} // namespace

std::string_view StatusName(EFI_STATUS Status) {
  for (const NamedStatus &Each : Statuses) {
    if (Each.Status == Status) {
      return Each.Name;
    }
  }
  return "";
}

std::string StatusText(EFI_STATUS Status) {
  // The longest result is "0x", 16 digits and the terminator, 19 bytes in all.
  char Hex[24];
  std::snprintf(Hex, sizeof Hex, "0x%llX", static_cast<unsigned long long>(Status));
  std::string_view Name = StatusName(Status);
  return Name.empty() ? std::string(Hex) : std::string(Name) + " (" + Hex + ")";
}

std::optional<std::string> GuidName(std::string_view Guid) {
  std::string Lower(Guid);
  for (char &Character : Lower) {
    // std::tolower is undefined for negative values other than EOF, which a plain char can hold,
    // hence the detour through unsigned char.
    Character = static_cast<char>(std::tolower(static_cast<unsigned char>(Character)));
  }
  auto Found = GuidNames().find(Lower);
  if (Found == GuidNames().end()) {
    return std::nullopt;
  }
  return Found->second;
}

std::string GuidText(std::string_view Guid) {
  return GuidName(Guid).value_or(std::string(Guid));
}

unsigned StepCount() {
  return static_cast<unsigned>(std::size(Steps));
}

std::string_view StepName(unsigned Slot) {
  // Slots count from 0, so Slot equal to StepCount() is already past the table.
  return Slot < StepCount() ? Steps[Slot] : "";
}

std::string StepText(unsigned Slot) {
  std::string_view Name = StepName(Slot);
  return std::to_string(Slot) + " " + (Name.empty() ? "(no such step)" : std::string(Name));
}

std::string FastStepText(unsigned Step) {
  // Fast steps count from 1: step 6 reads FastSteps[5]. Step 0 has to be refused here, because
  // Step - 1 would wrap around to a huge index.
  const bool Known = Step >= 1 && Step <= std::size(FastSteps);
  return "fast " + std::to_string(Step) + " " + (Known ? FastSteps[Step - 1] : "(no such step)");
}

std::string BootModeName(std::uint32_t Mode) {
  for (const NamedMode &Each : BootModes) {
    if (Each.Mode == Mode) {
      return Each.Name;
    }
  }
  char Text[32];
  // Two digits are a minimum, so 0x1234 is still printed whole; eight digits at most fit easily in
  // the buffer.
  std::snprintf(Text, sizeof Text, "boot mode 0x%02X", Mode);
  return Text;
}

} // namespace hostdxe::tool

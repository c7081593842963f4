// SPDX-License-Identifier: MIT
#include "tools/hostdxe/BootReport.h"

#include <cstdio>
#include <memory>

#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "devicepath/DevicePathText.h"
#include "devicepath/DevicePathUtilities.h"
#include "host/core/Platform.h"
#include "tools/hostdxe/DevicePathInput.h"

namespace hostdxe::tool {

namespace {

constexpr EFI_GUID GlobalVariableGuid = EFI_GLOBAL_VARIABLE;

std::string BootModeName(EFI_BOOT_MODE Mode) {
  switch (Mode) {
  case BOOT_WITH_FULL_CONFIGURATION:
    return "full configuration";
  case BOOT_WITH_MINIMAL_CONFIGURATION:
    return "minimal configuration";
  case BOOT_ASSUMING_NO_CONFIGURATION_CHANGES:
    return "no configuration changes";
  case BOOT_ON_S4_RESUME:
    return "S4 resume";
  case BOOT_ON_FLASH_UPDATE:
    return "flash update";
  case BOOT_IN_RECOVERY_MODE:
    return "recovery";
  default:
    char Text[32];
    std::snprintf(Text, sizeof Text, "boot mode 0x%02X", Mode);
    return Text;
  }
}

std::string OptionName(std::uint16_t Number) {
  char Name[16];
  std::snprintf(Name, sizeof Name, "Boot%04X", Number);
  return Name;
}

} // namespace

std::string DevicePathText(const std::vector<std::uint8_t> &Path) {
  if (!DevicePathIsWellFormedWithin(Path.data(), Path.size(), nullptr)) {
    return "<malformed device path>";
  }
  // The conversion needs pool memory: a platform of its own gives it.
  Platform Host;
  InitializeModuleGlobals(nullptr, Host.SystemTable());
  auto FreeText = [](CHAR16 *Text) { PoolFree(Text); };
  std::unique_ptr<CHAR16, decltype(FreeText)> Text(
      ConvertDevicePathToText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data()),
                              FALSE, TRUE),
      FreeText);
  return Text == nullptr ? std::string("<unconvertible device path>") : Ucs2ToUtf8(Text.get());
}

// Attributes (4), FilePathListLength (2), then the terminated UCS-2
// description, all inside the option.
std::string LoadOptionDescription(const std::vector<std::uint8_t> &Option) {
  std::u16string Description;
  for (std::size_t Offset = 6; Offset + 1 < Option.size(); Offset += 2) {
    char16_t Character = static_cast<char16_t>(Option[Offset] | (Option[Offset + 1] << 8));
    if (Character == 0) {
      return Ucs2ToUtf8(Description.c_str());
    }
    Description.push_back(Character);
  }
  return "";
}

BootReport SummarizeBoots(const machine::MachineDescription &Machine, const RunResult &Result,
                          const VariableStore &Store) {
  BootReport Report;
  for (const BootSummary &Boot : Result.Boots) {
    EFI_BOOT_MODE Mode = Boot.Number >= 1 && Boot.Number <= Machine.BootModes.size()
                             ? Machine.BootModes[Boot.Number - 1]
                             : Machine.Firmware.BootMode;
    Report.Boots.push_back({Boot.Number, BootModeName(Mode),
                            std::string(BootOutcomeName(Boot.Outcome)), Boot.Detail,
                            platform::FastBootOutcomeOf(Result.Events, Boot.Number)});
    if (Boot.Outcome == BootOutcome::ColdReset || Boot.Outcome == BootOutcome::WarmReset ||
        Boot.Outcome == BootOutcome::PlatformReset) {
      Report.Resets++;
    }
  }
  const BootSummary *Last = Result.Boots.empty() ? nullptr : &Result.Last();
  Report.Booted = Last != nullptr && Last->Outcome == BootOutcome::OsHandoff;
  Report.Result = Report.Booted                            ? "booted"
                  : Last == nullptr                        ? "no boot ran"
                  : Last->Outcome == BootOutcome::Returned ? "nothing bootable"
                  : Result.LimitReached                    ? "boot limit reached"
                                        : std::string(BootOutcomeName(Last->Outcome));
  if (!Report.Booted) {
    return Report;
  }
  auto Handoffs = Result.Events.Find(TraceKind::OsHandoff);
  if (Handoffs.empty()) {
    return Report;
  }
  const TraceRecord &Handoff = Handoffs.back();
  Report.DevicePathText = DevicePathText(ParseHexBytes(Handoff["path"].get<std::string>()));
  if (Handoff["boot-current"].is_number()) {
    std::uint16_t Number = Handoff["boot-current"].get<std::uint16_t>();
    Report.BootCurrent = Number;
    std::string Name = OptionName(Number);
    if (auto Option = Store.Find(std::u16string(Name.begin(), Name.end()), GlobalVariableGuid)) {
      Report.Description = LoadOptionDescription(Option->Data);
    }
  }
  return Report;
}

void PrintReport(const BootReport &Report, std::ostream &Out) {
  for (const BootLine &Boot : Report.Boots) {
    Out << "boot " << Boot.Number << " (" << Boot.BootMode << "): " << Boot.Outcome;
    if (!Boot.Detail.empty()) {
      Out << ": " << Boot.Detail;
    }
    if (Boot.FastBoot) {
      Out << "; " << Boot.FastBoot->Describe();
    }
    Out << '\n';
  }
  if (Report.Booted && Report.BootCurrent) {
    Out << "booted " << OptionName(*Report.BootCurrent) << ": " << Report.Description << ": "
        << Report.DevicePathText << '\n';
  } else if (Report.Booted) {
    Out << "booted an OS loader without a boot option: " << Report.DevicePathText << '\n';
  } else {
    Out << "nothing booted: " << Report.Result << '\n';
  }
}

nlohmann::json ReportJson(const BootReport &Report) {
  nlohmann::json Boots = nlohmann::json::array();
  for (const BootLine &Boot : Report.Boots) {
    nlohmann::json Line = {{"boot", Boot.Number},
                           {"boot_mode", Boot.BootMode},
                           {"outcome", Boot.Outcome},
                           {"detail", Boot.Detail},
                           {"fast_boot", nullptr}};
    if (Boot.FastBoot) {
      Line["fast_boot"] = {{"taken", Boot.FastBoot->Taken},
                           {"refused_at", Boot.FastBoot->Taken
                                              ? nlohmann::json(nullptr)
                                              : nlohmann::json(Boot.FastBoot->Where)},
                           {"text", Boot.FastBoot->Describe()}};
    }
    Boots.push_back(std::move(Line));
  }
  return {
      {"result", Report.Result},
      {"boots", Boots},
      {"boot_current", Report.BootCurrent ? nlohmann::json(OptionName(*Report.BootCurrent))
                                          : nlohmann::json(nullptr)},
      {"description", Report.Booted ? nlohmann::json(Report.Description) : nlohmann::json(nullptr)},
      {"device_path",
       Report.Booted ? nlohmann::json(Report.DevicePathText) : nlohmann::json(nullptr)},
      {"resets", Report.Resets}};
}

} // namespace hostdxe::tool

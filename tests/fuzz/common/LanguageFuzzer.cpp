// SPDX-License-Identifier: MIT
//
// Language selection over fuzzer-chosen lists, as HII and PlatformLang hand
// them over: the input is the supported list, a 0 byte, then candidates
// separated by 0 bytes. Whatever is chosen must be one whole entry of the
// supported list.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/Hii.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "tests/support/PoolOnlyPlatform.h"

namespace {

std::vector<std::string> Split(std::string_view Text, char Separator) {
  std::vector<std::string> Parts;
  std::size_t Start = 0;
  for (std::size_t Index = 0; Index <= Text.size(); Index++) {
    if (Index == Text.size() || Text[Index] == Separator) {
      Parts.emplace_back(Text.substr(Start, Index - Start));
      Start = Index + 1;
    }
  }
  return Parts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static hostdxe::testing::PoolOnlyPlatform Platform;
  InitializeModuleGlobals(Platform.ImageHandle(), Platform.SystemTable());

  std::vector<std::string> Fields =
      Split(std::string_view(reinterpret_cast<const char *>(Data), Size), '\0');
  const std::string &Supported = Fields[0];
  std::vector<const CHAR8 *> Candidates;
  for (std::size_t Index = 1; Index < Fields.size(); Index++) {
    Candidates.push_back(Fields[Index].c_str());
  }

  CHAR8 *Chosen = SelectLanguageFromList(Supported.c_str(), Candidates.data(), Candidates.size());
  if (Chosen != NULL) {
    bool IsEntry = false;
    for (const std::string &Entry : Split(Supported, ';')) {
      IsEntry = IsEntry || Entry == Chosen;
    }
    if (!IsEntry || *Chosen == 0) {
      __builtin_trap();
    }
    PoolFree(Chosen);
  }
  if (Platform.OutstandingAllocations() != 0) {
    __builtin_trap();
  }
  return 0;
}

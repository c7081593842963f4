// SPDX-License-Identifier: MIT
#include "host/machine/LoaderPaths.h"

#include <algorithm>

namespace hostdxe::machine {

// Compares loader paths the way FAT does: ClashOf passes both through FatKey, which drops one
// leading backslash and raises ASCII letters, then tests the keys for equality and for one being a
// folder above the other.
std::string FatKey(std::string_view Path) {
  if (Path.starts_with('\\')) {
    Path.remove_prefix(1);
  }
  std::string Key(Path);
  std::transform(Key.begin(), Key.end(), Key.begin(), [](char Character) {
    return Character >= 'a' && Character <= 'z' ? static_cast<char>(Character - 0x20) : Character;
  });
  return Key;
}

LoaderPathClash ClashOf(std::string_view First, std::string_view Second) {
  const std::string A = FatKey(First);
  const std::string B = FatKey(Second);
  if (A == B) {
    return LoaderPathClash::SameFile;
  }
  // The added backslash keeps EFI\BOOT from counting as the folder of EFI\BOOTX64.EFI.
  return A.starts_with(B + "\\") || B.starts_with(A + "\\") ? LoaderPathClash::FolderOfOther
                                                            : LoaderPathClash::None;
}

} // namespace hostdxe::machine

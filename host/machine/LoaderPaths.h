// SPDX-License-Identifier: MIT
//
// Loader paths on one FAT volume, as FAT sees them: names compare without
// case, and a path cannot be both a file and the folder of another.
#pragma once

#include <string>
#include <string_view>

namespace hostdxe::machine {

// A loader path as FAT compares names: without a leading backslash, ASCII
// letters in upper case.
std::string FatKey(std::string_view Path);

enum class LoaderPathClash {
  None,
  SameFile,      // the two name one file
  FolderOfOther, // one is the folder the other lies in
};

// How two loader paths of one volume meet.
LoaderPathClash ClashOf(std::string_view First, std::string_view Second);

} // namespace hostdxe::machine

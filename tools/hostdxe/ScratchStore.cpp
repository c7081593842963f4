// SPDX-License-Identifier: MIT
#include "tools/hostdxe/ScratchStore.h"

#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <unistd.h>

#include "host/core/variables/VariableFile.h"

namespace hostdxe::tool {
namespace {

// Copies a store into a temporary directory and later tells what changed there. The constructor
// copies the variable files and the authentication records, users work in the copy, and the
// destructor removes it. Differences reads both directories afresh and compares file contents, so
// it shows the state at the time of the call and relies on the original having stayed unchanged.
constexpr std::string_view GlobalSuffix = "-8be4df61-93ca-11d2-aa0d-00e098032b8c";

std::map<std::string, std::string> ReadFiles(const std::filesystem::path &Directory) {
  std::map<std::string, std::string> Files;
  std::error_code Error;
  // On failure this form of the iterator equals the end iterator, so the loop is skipped and the
  // check after it throws with the directory's name.
  for (const auto &Entry : std::filesystem::directory_iterator(Directory, Error)) {
    // Folders and dot files are not variables; skipping them keeps the record folder out of
    // Differences.
    if (!Entry.is_regular_file(Error) || Entry.path().filename().string().front() == '.') {
      continue;
    }
    std::ifstream In(Entry.path(), std::ios::binary);
    Files[Entry.path().filename().string()] = {std::istreambuf_iterator<char>(In),
                                               std::istreambuf_iterator<char>()};
  }
  if (Error) {
    throw std::runtime_error(Directory.string() + ": cannot read the store: " + Error.message());
  }
  return Files;
}

// "Boot0001" for a global variable, "Setup (ec87d643-...)" for others.
std::string VariableOf(const std::string &File) {
  // The size must be strictly greater, so that a name remains in front of the suffix.
  if (File.size() > GlobalSuffix.size() &&
      File.compare(File.size() - GlobalSuffix.size(), GlobalSuffix.size(), GlobalSuffix) == 0) {
    return File.substr(0, File.size() - GlobalSuffix.size());
  }
  // A GUID's text has 36 characters, 37 with its hyphen. "Setup-" and a GUID make 42, so the
  // hyphen is at 42 - 37 = 5 and the GUID starts at 6. Other names are returned whole.
  if (File.size() > 37 && File[File.size() - 37] == '-') {
    return File.substr(0, File.size() - 37) + " (" + File.substr(File.size() - 36) + ")";
  }
  return File;
}

void CopyFiles(const std::filesystem::path &From, const std::filesystem::path &To) {
  for (const auto &[Name, Bytes] : ReadFiles(From)) {
    std::ofstream Out(To / Name, std::ios::binary);
    Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    if (!Out) {
      throw std::runtime_error(To.string() + ": cannot copy " + Name);
    }
  }
}

} // namespace

ScratchStore::ScratchStore(const std::filesystem::path &From) : Original(From) {
  std::string Pattern =
      (std::filesystem::temp_directory_path() / "hostdxe-scratch-XXXXXX").string();
  // mkdtemp replaces the X characters inside Pattern, so Copy can only be taken from it
  // afterwards.
  if (::mkdtemp(Pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a scratch copy of " + From.string());
  }
  Copy = Pattern;
  CopyFiles(Original, Copy);
  // The timestamps of authenticated variables come along: a signed update
  // must meet the same ones on the copy.
  std::error_code Error;
  if (std::filesystem::is_directory(Original / AuthenticationRecordFolder, Error)) {
    // CopyFiles does not create its target, so the folder has to exist first.
    std::filesystem::create_directory(Copy / AuthenticationRecordFolder);
    CopyFiles(Original / AuthenticationRecordFolder, Copy / AuthenticationRecordFolder);
  }
}

ScratchStore::~ScratchStore() {
  std::error_code Ignored;
  // The error_code overload reports failure without throwing a filesystem error out of the
  // destructor.
  std::filesystem::remove_all(Copy, Ignored);
}

// Created and rewritten variables are listed first and deleted ones after them, each group in the
// order of the file names. A file rewritten with identical bytes is not listed.
std::vector<std::string> ScratchStore::Differences() const {
  const std::map<std::string, std::string> Before = ReadFiles(Original);
  const std::map<std::string, std::string> After = ReadFiles(Copy);
  std::vector<std::string> Lines;
  for (const auto &[Name, Bytes] : After) {
    const auto Found = Before.find(Name);
    if (Found == Before.end()) {
      Lines.push_back("created " + VariableOf(Name));
    } else if (Found->second != Bytes) {
      Lines.push_back("rewrote " + VariableOf(Name));
    }
  }
  for (const auto &[Name, Bytes] : Before) {
    if (After.count(Name) == 0) {
      Lines.push_back("deleted " + VariableOf(Name));
    }
  }
  return Lines;
}

} // namespace hostdxe::tool

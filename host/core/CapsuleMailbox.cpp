// SPDX-License-Identifier: MIT
#include "host/core/CapsuleMailbox.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "host/core/Capsule.h"
#include "host/core/variables/VariableFile.h"

namespace hostdxe {

namespace {

// Shared by both media: the same names serve as file names in Directory and as keys in
// Memory->Files.
const std::string NamePrefix = std::string(MarkPrefix) + "capsule-";

// The number of a mailbox file name, 0 for another name.
unsigned NumberOf(std::string_view Name) {
  // One to three digits must follow the prefix, so the conversion below can neither throw nor
  // overflow: "12" gives 12, while "1.partial" and "1234" give 0. A plain "0" also yields 0 and so
  // counts as another name.
  if (!Name.starts_with(NamePrefix) || Name.size() == NamePrefix.size() ||
      Name.size() > NamePrefix.size() + 3 ||
      Name.find_first_not_of("0123456789", NamePrefix.size()) != std::string_view::npos) {
    return 0;
  }
  return static_cast<unsigned>(std::stoul(std::string(Name.substr(NamePrefix.size()))));
}

// Compares as numbers, since as text "10" would come before "2" and break the order of arrival.
bool ByNumber(const std::string &A, const std::string &B) {
  return NumberOf(A) < NumberOf(B);
}

} // namespace

CapsuleMailbox::CapsuleMailbox(std::filesystem::path StoreDirectory, CapsuleChanges *Through)
    : Directory(std::move(StoreDirectory)), Changes(Through) {}

CapsuleMailbox::CapsuleMailbox(std::shared_ptr<NvramMemory> Store) : Memory(std::move(Store)) {}

std::vector<std::string> CapsuleMailbox::Names() const {
  std::vector<std::string> Found;
  if (Memory) {
    for (const auto &[Name, Content] : Memory->Files) {
      if (NumberOf(Name) != 0) {
        Found.push_back(Name);
      }
    }
  } else {
    // With an error code passed in, a directory that cannot be opened gives an empty list instead
    // of an exception.
    std::error_code Error;
    for (const auto &Entry : std::filesystem::directory_iterator(Directory, Error)) {
      const std::string Name = Entry.path().filename().string();
      if (NumberOf(Name) != 0) {
        Found.push_back(Name);
      }
    }
  }
  // Directory iteration has no specified order. Pending needs the order of arrival, and Deliver
  // takes the last name as the highest number.
  std::sort(Found.begin(), Found.end(), ByNumber);
  return Found;
}

std::vector<std::vector<std::uint8_t>>
CapsuleMailbox::Pending(std::vector<std::string> *Problems) const {
  std::vector<std::vector<std::uint8_t>> Capsules;
  auto Problem = [Problems](const std::string &Text) {
    if (Problems != nullptr) {
      Problems->push_back(Text);
    }
  };
  for (const std::string &Name : Names()) {
    if (Memory) {
      Capsules.push_back(Memory->Files.at(Name));
      continue;
    }
    // Caught per file, so one unreadable capsule does not hold back those after it.
    try {
      Capsules.push_back(ReadInputFile(Directory / Name, CapsuleFileLimit));
    } catch (const InputFileError &Error) {
      Problem(Error.what());
    }
  }
  return Capsules;
}

bool CapsuleMailbox::Deliver(std::span<const std::uint8_t> Capsule) {
  // The count limit and the numbering below are not applied on this path; the receiver's answer is
  // returned as it is.
  if (Changes != nullptr) {
    return Changes->DeliverCapsule(Capsule);
  }
  const std::vector<std::string> Waiting = Names();
  if (Waiting.size() >= MaximumPendingCapsules) {
    return false;
  }
  // One past the highest number, not the count: with 2 and 5 waiting the next is 6, which
  // overwrites nothing and sorts last.
  const unsigned Number = Waiting.empty() ? 1 : NumberOf(Waiting.back()) + 1;
  const std::string Name = NamePrefix + std::to_string(Number);
  if (Memory) {
    Memory->Files[Name].assign(Capsule.begin(), Capsule.end());
    return true;
  }
  // Written under a name the mailbox does not read, then renamed, so that a
  // capsule is there whole or not at all.
  const std::filesystem::path Partial = Directory / (Name + ".partial");
  {
    std::ofstream Out(Partial, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char *>(Capsule.data()),
              static_cast<std::streamsize>(Capsule.size()));
    // Flushing brings out write errors still hidden by buffering; a failed open ends up here too.
    if (!Out.flush()) {
      std::error_code Ignored;
      std::filesystem::remove(Partial, Ignored);
      return false;
    }
  }
  std::error_code Error;
  std::filesystem::rename(Partial, Directory / Name, Error);
  return !Error;
}

void CapsuleMailbox::Clear() {
  if (Changes != nullptr) {
    Changes->ClearCapsules();
    return;
  }
  // Names returns its own list, so erasing entries does not disturb this loop.
  for (const std::string &Name : Names()) {
    if (Memory) {
      Memory->Files.erase(Name);
    } else {
      std::error_code Ignored;
      std::filesystem::remove(Directory / Name, Ignored);
    }
  }
}

} // namespace hostdxe

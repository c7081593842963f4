// SPDX-License-Identifier: MIT
#include "host/loaders/StoreThroughParent.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "host/core/Capsule.h"
#include "host/core/WriteAll.h"
#include "host/core/variables/VariableFile.h"

namespace hostdxe {

namespace {

// Carries store and capsule changes from a child process to its parent over two pipes.
// ParentStoreMedium turns each change into one request and blocks in Ask until the answer byte
// arrives, so at most one request of a caller is under way. StoreRequestServer gathers the bytes
// in Take, hands each complete request to Apply, and answers once it has been carried out. A
// request that breaks the rules sets Refusal, which ends the service for that server.
constexpr std::uint8_t RequestWrite = 1;
constexpr std::uint8_t RequestRemove = 2;
constexpr std::uint8_t RequestMark = 3;
constexpr std::uint8_t RequestWriteRecord = 4;
constexpr std::uint8_t RequestRemoveRecord = 5;
constexpr std::uint8_t RequestKeepCapsule = 6;
// Take accepts every kind from RequestWrite up to this one, so the numbers must have no gaps, and
// a kind added after it must move that bound.
constexpr std::uint8_t RequestClearCapsules = 7;
// Capsule requests need a name too, since Take refuses an empty one.
constexpr std::string_view CapsuleRequestName = "capsule";
// The kind's 1 byte and two 4-byte lengths.
constexpr std::size_t HeaderBytes = 9;

// Low byte first, whatever the host's order: 0x0102 goes out as 02 01 00 00. GetU32 reads the same
// order.
void PutU32(std::vector<std::uint8_t> &Out, std::uint32_t Value) {
  for (int Byte = 0; Byte < 4; ++Byte) {
    Out.push_back(static_cast<std::uint8_t>(Value >> (8 * Byte)));
  }
}

std::uint32_t GetU32(const std::uint8_t *At) {
  return static_cast<std::uint32_t>(At[0]) | static_cast<std::uint32_t>(At[1]) << 8 |
         static_cast<std::uint32_t>(At[2]) << 16 | static_cast<std::uint32_t>(At[3]) << 24;
}

// A mark is a short name of lower-case letters, digits and dashes.
bool IsMarkName(std::string_view Name) {
  return !Name.empty() && Name.size() <= 64 &&
         Name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string_view::npos;
}

} // namespace

ParentStoreMedium::ParentStoreMedium(std::filesystem::path Directory, int Requests, int Answers)
    : Reading(std::move(Directory)), RequestPipe(Requests), AnswerPipe(Answers) {}

ParentStoreMedium::~ParentStoreMedium() {
  ::close(RequestPipe);
  ::close(AnswerPipe);
}

// Sends the request as one buffer and waits for its answer. False covers both a change the parent
// could not make and a pipe that failed, so the caller cannot tell them apart.
bool ParentStoreMedium::Ask(std::uint8_t Kind, std::string_view Name,
                            std::span<const std::uint8_t> Content) {
  std::vector<std::uint8_t> Request{Kind};
  PutU32(Request, static_cast<std::uint32_t>(Name.size()));
  PutU32(Request, static_cast<std::uint32_t>(Content.size()));
  Request.insert(Request.end(), Name.begin(), Name.end());
  Request.insert(Request.end(), Content.begin(), Content.end());
  if (!WriteAll(RequestPipe, Request.data(), Request.size())) {
    return false;
  }
  std::uint8_t Answer = 0;
  for (;;) {
    const ssize_t Read = ::read(AnswerPipe, &Answer, 1);
    if (Read < 0 && errno == EINTR) {
      continue;
    }
    // A read of 0 bytes means the parent closed its end, for instance after refusing the request;
    // that counts as not applied.
    return Read == 1 && Answer == 1;
  }
}

bool ParentStoreMedium::Write(const std::string &FileName, std::span<const std::uint8_t> Content) {
  return Ask(RequestWrite, FileName, Content);
}

bool ParentStoreMedium::Remove(const std::string &FileName) {
  return Ask(RequestRemove, FileName, {});
}

bool ParentStoreMedium::SetMark(std::string_view Name) {
  return Ask(RequestMark, Name, {});
}

bool ParentStoreMedium::WriteAuthenticationRecord(const std::string &FileName,
                                                  std::span<const std::uint8_t> Content) {
  return Ask(RequestWriteRecord, FileName, Content);
}

bool ParentStoreMedium::RemoveAuthenticationRecord(const std::string &FileName) {
  return Ask(RequestRemoveRecord, FileName, {});
}

bool ParentStoreMedium::DeliverCapsule(std::span<const std::uint8_t> Capsule) {
  // Checked here as well because the parent treats an oversized capsule as a broken rule and stops
  // serving, while the caller should just get false.
  return Capsule.size() <= MaximumCapsuleSize &&
         Ask(RequestKeepCapsule, CapsuleRequestName, Capsule);
}

void ParentStoreMedium::ClearCapsules() {
  // There is no result to return, but Ask still waits, so the parent has dealt with the request
  // before this returns.
  Ask(RequestClearCapsules, CapsuleRequestName, {});
}

StoreRequestServer::StoreRequestServer(std::filesystem::path Directory, StoreDurability Durability)
    : Store(Directory, Durability), Capsules(Directory) {}

// A capsule is kept only when UpdateCapsule would have kept it: the child
// judged it already, so one that fails here comes from a child that no
// longer follows the rules.
bool StoreRequestServer::ApplyCapsule(std::uint8_t Kind, const std::string &Name,
                                      std::span<const std::uint8_t> Content) {
  if (Name != CapsuleRequestName || (Kind == RequestClearCapsules && !Content.empty())) {
    Refusal = "a capsule request named \"" + Name + "\" with " + std::to_string(Content.size()) +
              " bytes";
    return false;
  }
  if (Kind == RequestClearCapsules) {
    Capsules.Clear();
    return true;
  }
  CapsuleVerdict Verdict;
  try {
    // The parent does not know the boot's firmware classes: any GUID is one.
    Verdict = JudgeCapsule(ParseCapsule(Content), [](const EFI_GUID &) { return true; });
  } catch (const CapsuleError &Error) {
    // A capsule that cannot be parsed takes the same way out as one judged unfit, with the
    // parser's message as the reason.
    Verdict = {EFI_INVALID_PARAMETER, Error.what()};
  }
  if (Verdict.Status != EFI_SUCCESS) {
    Refusal = "a capsule the platform does not keep: " + Verdict.Reason;
    return false;
  }
  // A failed delivery leaves Refusal empty: the child is answered 0 and the service goes on.
  return Capsules.Deliver(Content);
}

// False has two meanings, told apart by Refusal: set, the request broke the rules and Take stops;
// empty, the store could not make the change and the child is told so. Name must not be empty,
// which Take has checked.
bool StoreRequestServer::Apply(std::uint8_t Kind, const std::string &Name,
                               std::span<const std::uint8_t> Content) {
  // Capsules and marks branch off before the file-name checks, as their names follow rules of
  // their own.
  if (Kind == RequestKeepCapsule || Kind == RequestClearCapsules) {
    return ApplyCapsule(Kind, Name, Content);
  }
  if (Kind == RequestMark) {
    if (!IsMarkName(Name) || !Content.empty()) {
      Refusal = "a mark request for \"" + Name + "\", which is no mark of the store";
      return false;
    }
    return Store.SetMark(Name);
  }
  // A file of the store's directory itself: no path, no dot-file (those
  // are the store's marks and temporaries), and no NUL, where the file
  // system would cut the name short and write some other file.
  if (Name.find_first_of(std::string_view("/\0", 2)) != std::string::npos || Name.front() == '.') {
    Refusal = "a request for \"" + Name + "\", which is no file of the store";
    return false;
  }
  EFI_GUID Guid{};
  std::u16string VariableName;
  // Only the verdict matters here; the GUID and name it yields are not used further.
  if (std::string Why = ParseVariableFileName(Name, Guid, VariableName); !Why.empty()) {
    Refusal = "a request for \"" + Name + "\", which is no variable file: " + Why;
    return false;
  }
  if (Kind == RequestRemove) {
    return Store.Remove(Name);
  }
  if (Kind == RequestRemoveRecord) {
    return Store.RemoveAuthenticationRecord(Name);
  }
  if (Kind == RequestWriteRecord) {
    return Store.WriteAuthenticationRecord(Name, Content);
  }
  // Only RequestWrite gets this far; its content must at least hold the 4 bytes of attributes.
  if (Content.size() < 4) {
    Refusal = "a write of " + Name + " with " + std::to_string(Content.size()) +
              " bytes, too few for the attributes";
    return false;
  }
  return Store.Write(Name, Content);
}

// Bytes may arrive split or joined at any point, so they collect in Pending until a request is
// whole. With a 5-byte name and 20 bytes of content it takes 9 + 5 + 20 = 34 bytes; after 30, the
// loop waits for 4 more.
bool StoreRequestServer::Take(std::span<const std::uint8_t> Bytes, int Answers) {
  if (!Refusal.empty()) {
    return false;
  }
  Pending.insert(Pending.end(), Bytes.begin(), Bytes.end());
  std::size_t At = 0;
  while (Pending.size() - At >= HeaderBytes) {
    const std::uint8_t Kind = Pending[At];
    const std::uint32_t NameBytes = GetU32(&Pending[At + 1]);
    const std::uint32_t ContentBytes = GetU32(&Pending[At + 5]);
    const std::uint64_t MostContent =
        Kind == RequestKeepCapsule ? MaximumCapsuleSize : MaxContentBytes;
    // Judged from the header alone, before the body is awaited, so a huge length is refused at
    // once instead of making Pending grow.
    if (Kind < RequestWrite || Kind > RequestClearCapsules || NameBytes == 0 ||
        NameBytes > MaxNameBytes || ContentBytes > MostContent) {
      Refusal = "a request of kind " + std::to_string(Kind) + " with a name of " +
                std::to_string(NameBytes) + " and content of " + std::to_string(ContentBytes) +
                " bytes";
      Pending.clear();
      return false;
    }
    // The loop condition keeps the subtraction from wrapping, and the sum is taken in std::size_t.
    if (Pending.size() - At - HeaderBytes < std::size_t{NameBytes} + ContentBytes) {
      break; // the rest of this request is still on its way
    }
    const auto *Name = reinterpret_cast<const char *>(&Pending[At + HeaderBytes]);
    // Points into Pending, which must not change until Apply returns.
    const std::span<const std::uint8_t> Content(&Pending[At + HeaderBytes + NameBytes],
                                                ContentBytes);
    const bool Done = Apply(Kind, std::string(Name, NameBytes), Content);
    // A refused request gets no answer byte, and what came after it is dropped.
    if (!Refusal.empty()) {
      Pending.clear();
      return false;
    }
    Changes += Done ? 1 : 0;
    const std::uint8_t Answer = Done ? 1 : 0;
    WriteAll(Answers, &Answer, 1);
    At += HeaderBytes + NameBytes + ContentBytes;
  }
  // Moves an incomplete request to the front, where the next call looks for its header.
  Pending.erase(Pending.begin(), Pending.begin() + static_cast<std::ptrdiff_t>(At));
  return true;
}

} // namespace hostdxe

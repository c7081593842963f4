// SPDX-License-Identifier: MIT
#include "host/core/variables/AuthenticationRecord.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace hostdxe {

namespace {

// Turns an AuthenticationRecord into bytes and back, and picks the state that belongs to a given
// variable file. The Put functions append to a vector and the Take functions read the same fields
// through a Cursor, so both sides must keep the same order and sizes. Decoding accepts a record
// only if every field is present and no byte is left over. StateForContent then matches the file's
// digest against the decoded versions.
constexpr char Magic[8] = {'H', 'D', 'X', 'A', 'U', 'T', 'H', '1'};
// Shared by both directions: PutText cuts at this many bytes and TakeText refuses a larger length.
constexpr std::size_t MaximumTextSize = 1024;

void PutText(std::vector<std::uint8_t> &Out, const std::string &Text) {
  std::size_t Size = std::min(Text.size(), MaximumTextSize);
  Out.push_back(static_cast<std::uint8_t>(Size));
  Out.push_back(static_cast<std::uint8_t>(Size >> 8));
  Out.insert(Out.end(), Text.begin(), Text.begin() + static_cast<std::ptrdiff_t>(Size));
}

void PutVersion(std::vector<std::uint8_t> &Out, const AuthenticationRecord::Version &Version) {
  const auto *Time = reinterpret_cast<const std::uint8_t *>(&Version.State.TimeStamp);
  Out.insert(Out.end(), Time, Time + sizeof(EFI_TIME));
  Out.push_back(Version.State.Identity ? 1 : 0);
  // A missing identity is written as 32 zero bytes, which keeps the later fields at fixed offsets;
  // the flag before it tells the two cases apart.
  ContentDigest Identity = Version.State.Identity.value_or(ContentDigest{});
  Out.insert(Out.end(), Identity.begin(), Identity.end());
  Out.insert(Out.end(), Version.Content.begin(), Version.Content.end());
  PutText(Out, Version.State.Signer);
  PutText(Out, Version.State.Authority);
}

// Reads from the front of the bytes it was given, never past their end.
class Cursor {
public:
  explicit Cursor(std::span<const std::uint8_t> Bytes) : Rest(Bytes) {}
  // All or nothing: when too few bytes remain, neither Into nor the position changes.
  bool Take(void *Into, std::size_t Size) {
    if (Rest.size() < Size) {
      return false;
    }
    std::memcpy(Into, Rest.data(), Size);
    Rest = Rest.subspan(Size);
    return true;
  }
  bool TakeText(std::string &Into) {
    std::uint8_t Size[2];
    if (!Take(Size, 2)) {
      return false;
    }
    // Low byte first, as PutText wrote it: bytes 05 01 give 0x0105, or 261.
    std::size_t Length = Size[0] | static_cast<std::size_t>(Size[1]) << 8;
    if (Length > MaximumTextSize || Rest.size() < Length) {
      return false;
    }
    Into.assign(Rest.begin(), Rest.begin() + static_cast<std::ptrdiff_t>(Length));
    Rest = Rest.subspan(Length);
    return true;
  }
  bool AtEnd() const { return Rest.empty(); }

private:
  std::span<const std::uint8_t> Rest;
};

// Fills Version field by field, so after a failure it may be partly set and must be discarded, as
// DecodeAuthenticationRecord does.
bool TakeVersion(Cursor &From, AuthenticationRecord::Version &Version) {
  std::uint8_t HasIdentity = 0;
  ContentDigest Identity{};
  if (!From.Take(&Version.State.TimeStamp, sizeof(EFI_TIME)) || !From.Take(&HasIdentity, 1) ||
      HasIdentity > 1 || !From.Take(Identity.data(), Identity.size()) ||
      !From.Take(Version.Content.data(), Version.Content.size()) ||
      !From.TakeText(Version.State.Signer) || !From.TakeText(Version.State.Authority)) {
    return false;
  }
  // Without the flag, Identity stays empty and the filler bytes are dropped.
  if (HasIdentity == 1) {
    Version.State.Identity = Identity;
  }
  return true;
}

} // namespace

ContentDigest ContentDigestOf(std::span<const std::uint8_t> VariableFileContent) {
  ContentDigest Digest{};
  unsigned int Size = 0;
  EVP_Digest(VariableFileContent.data(), VariableFileContent.size(), Digest.data(), &Size,
             EVP_sha256(), nullptr);
  return Digest;
}

std::vector<std::uint8_t> EncodeAuthenticationRecord(const AuthenticationRecord &Record) {
  std::vector<std::uint8_t> Out(std::begin(Magic), std::end(Magic));
  Out.push_back(Record.Previous ? 2 : 1);
  PutVersion(Out, Record.Current);
  if (Record.Previous) {
    PutVersion(Out, *Record.Previous);
  }
  return Out;
}

// Problem is written only on failure; on success the caller's string is left as it was.
std::optional<AuthenticationRecord> DecodeAuthenticationRecord(std::span<const std::uint8_t> Bytes,
                                                               std::string &Problem) {
  Cursor From(Bytes);
  char Seen[sizeof(Magic)];
  std::uint8_t Count = 0;
  if (!From.Take(Seen, sizeof(Seen)) || std::memcmp(Seen, Magic, sizeof(Magic)) != 0 ||
      !From.Take(&Count, 1) || Count < 1 || Count > 2) {
    Problem = "not an authentication record of this store";
    return std::nullopt;
  }
  AuthenticationRecord Record;
  bool Whole = TakeVersion(From, Record.Current);
  if (Whole && Count == 2) {
    // TakeVersion fills an existing object, so the optional needs a value before it is
    // dereferenced.
    Record.Previous = AuthenticationRecord::Version{};
    Whole = TakeVersion(From, *Record.Previous);
  }
  // A record with count 1 followed by a second version is refused here, because its extra bytes
  // remain unread.
  if (!Whole || !From.AtEnd()) {
    Problem = "a truncated or overlong authentication record";
    return std::nullopt;
  }
  return Record;
}

// The result points into Record, so it is valid only while Record lives and is not changed.
const AuthenticationState *StateForContent(const AuthenticationRecord &Record,
                                           std::span<const std::uint8_t> VariableFileContent) {
  ContentDigest Digest = ContentDigestOf(VariableFileContent);
  // Current is tried first. If a write repeated the same content with a later timestamp, both
  // digests match and the later state must win.
  if (Record.Current.Content == Digest) {
    return &Record.Current.State;
  }
  if (Record.Previous && Record.Previous->Content == Digest) {
    return &Record.Previous->State;
  }
  return nullptr;
}

} // namespace hostdxe

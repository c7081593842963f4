// SPDX-License-Identifier: MIT
#include "host/core/variables/SignatureLists.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "uefi/ImageSecurity.h"

namespace hostdxe {

namespace {

// Walks runs of signature lists, checks that they are well formed, and takes certificates or new
// signatures out of them. ListSizeAt does the bounds checks for each step, and both the validity
// check and ListsOf advance by the size it returns. The views that ListsOf builds point into the
// caller's bytes and own nothing but their vectors, so the input must outlive them. Only
// SignaturesNotIn builds new bytes.
constexpr std::size_t ListHeaderSize = sizeof(EFI_SIGNATURE_LIST);
constexpr EFI_GUID X509Type = EFI_CERT_X509_GUID;

// Copies instead of casting because a list can start at an unaligned address. The caller makes
// sure that four bytes are there.
std::uint32_t Read32(std::span<const std::uint8_t> Bytes, std::size_t Offset) {
  std::uint32_t Value;
  std::memcpy(&Value, Bytes.data() + Offset, 4);
  return Value;
}

void Write32(std::vector<std::uint8_t> &Bytes, std::size_t Offset, std::uint32_t Value) {
  std::memcpy(Bytes.data() + Offset, &Value, 4);
}

// One list of a sequence that IsSignatureListSequence accepted.
struct ListView {
  std::span<const std::uint8_t> Type;   // 16 bytes
  // Starts at the first byte of the list, so it includes the Type bytes and can be copied out
  // whole.
  std::span<const std::uint8_t> Header; // the list header and its signature header
  std::uint32_t SignatureSize = 0;
  std::vector<std::span<const std::uint8_t>> Signatures;
};

// The size of the list that starts at Offset; nullopt when its header does
// not fit in what is left, or its sizes leave it or its signatures no room
// for an owner GUID. Bytes after the last whole signature of a list are
// slack the firmware's walk leaves alone.
std::optional<std::uint64_t> ListSizeAt(std::span<const std::uint8_t> Bytes, std::size_t Offset) {
  // Callers advance only by sizes returned from here, so Offset never passes the end and the
  // subtraction cannot wrap. At the very end nothing is left and the result is nullopt.
  if (Bytes.size() - Offset < ListHeaderSize) {
    return std::nullopt;
  }
  // The sizes are widened to 64 bits so that adding the 28-byte list header to a large HeaderSize
  // cannot wrap and pass the check below.
  std::uint64_t ListSize = Read32(Bytes, Offset + 16);
  std::uint64_t HeaderSize = Read32(Bytes, Offset + 20);
  std::uint64_t SignatureSize = Read32(Bytes, Offset + 24);
  // An accepted list is at least 28 bytes long, so a walk always moves forward. A list with a
  // header and no signatures passes.
  if (ListSize < ListHeaderSize + HeaderSize || ListSize > Bytes.size() - Offset ||
      SignatureSize < sizeof(EFI_GUID)) {
    return std::nullopt;
  }
  return ListSize;
}

std::vector<ListView> ListsOf(std::span<const std::uint8_t> Bytes) {
  std::vector<ListView> Lists;
  std::size_t Offset = 0;
  // Stops at the end of the input or at the first malformed list. The two look the same from here,
  // which is why callers must pass a checked sequence.
  while (std::optional<std::uint64_t> ListSize = ListSizeAt(Bytes, Offset)) {
    std::span<const std::uint8_t> List = Bytes.subspan(Offset, *ListSize);
    std::uint64_t SignaturesStart = ListHeaderSize + Read32(List, 20);
    ListView View;
    View.Type = List.first(sizeof(EFI_GUID));
    View.Header = List.first(SignaturesStart);
    View.SignatureSize = Read32(List, 24);
    // Compares what is left instead of the end position, so At cannot run past the list. With a
    // list of 100 bytes, no signature header and signatures of 48, At is 28 with 72 left, then 76
    // with 24 left, which is slack.
    for (std::uint64_t At = SignaturesStart; *ListSize - At >= View.SignatureSize;
         At += View.SignatureSize) {
      View.Signatures.push_back(List.subspan(At, View.SignatureSize));
    }
    Lists.push_back(std::move(View));
    Offset += *ListSize;
  }
  return Lists;
}

bool SameBytes(std::span<const std::uint8_t> Left, std::span<const std::uint8_t> Right) {
  return std::equal(Left.begin(), Left.end(), Right.begin(), Right.end());
}

bool Holds(std::span<const ListView> Lists, const ListView &Kind,
           std::span<const std::uint8_t> Signature) {
  return std::any_of(Lists.begin(), Lists.end(), [&](const ListView &List) {
    // The signature bytes include the owner GUID, so the same data under another owner counts as a
    // different signature.
    return SameBytes(List.Type, Kind.Type) && List.SignatureSize == Kind.SignatureSize &&
           std::any_of(
               List.Signatures.begin(), List.Signatures.end(),
               [&](std::span<const std::uint8_t> Each) { return SameBytes(Each, Signature); });
  });
}

} // namespace

bool IsSignatureListSequence(std::span<const std::uint8_t> Bytes) {
  std::size_t Offset = 0;
  while (Offset < Bytes.size()) {
    std::optional<std::uint64_t> ListSize = ListSizeAt(Bytes, Offset);
    if (!ListSize) {
      return false;
    }
    Offset += *ListSize;
  }
  return !Bytes.empty();
}

std::vector<std::span<const std::uint8_t>> X509CertificatesOf(std::span<const std::uint8_t> Bytes) {
  std::vector<std::span<const std::uint8_t>> Certificates;
  for (const ListView &List : ListsOf(Bytes)) {
    if (std::memcmp(List.Type.data(), &X509Type, sizeof(EFI_GUID)) != 0) {
      continue;
    }
    for (std::span<const std::uint8_t> Signature : List.Signatures) {
      // The result is a view into Bytes, not a copy, and is valid only as long as they are.
      Certificates.push_back(Signature.subspan(sizeof(EFI_GUID)));
    }
  }
  return Certificates;
}

std::vector<std::uint8_t> SignaturesNotIn(std::span<const std::uint8_t> Existing,
                                          std::span<const std::uint8_t> Added) {
  std::vector<ListView> Known = ListsOf(Existing);
  std::vector<std::uint8_t> Out;
  for (const ListView &List : ListsOf(Added)) {
    ListView Kept{List.Type, List.Header, List.SignatureSize, {}};
    for (std::span<const std::uint8_t> Signature : List.Signatures) {
      // The second test looks at what this list has kept so far, so a signature repeated inside
      // one list is added once.
      if (!Holds(Known, List, Signature) && !Holds({&Kept, 1}, List, Signature)) {
        Kept.Signatures.push_back(Signature);
      }
    }
    if (Kept.Signatures.empty()) {
      continue;
    }
    std::size_t Start = Out.size();
    Out.insert(Out.end(), List.Header.begin(), List.Header.end());
    for (std::span<const std::uint8_t> Signature : Kept.Signatures) {
      Out.insert(Out.end(), Signature.begin(), Signature.end());
    }
    // The copied header still has the size of the original list. If two of three 48-byte
    // signatures are kept after a bare 28-byte header, the size goes from 172 to 124. Slack is not
    // copied, so it is not counted either.
    Write32(Out, Start + 16, static_cast<std::uint32_t>(Out.size() - Start));
    // Later lists of Added are checked against this one's kept signatures.
    Known.push_back(std::move(Kept));
  }
  return Out;
}

} // namespace hostdxe

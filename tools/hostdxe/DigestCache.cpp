// SPDX-License-Identifier: MIT
#include "tools/hostdxe/DigestCache.h"

#include <array>
#include <cstring>
#include <map>
#include <string>

namespace hostdxe::tool {
namespace {

// Puts a caching function in place of a protocol's HashRegions pointer. CacheRegionDigests saves
// the original in gUncached, empties gDigests, then installs CachedHashRegions, which answers from
// the map or calls the original and stores its result. Both globals are shared process-wide, and
// gUncached must be set before the first wrapped call.
CRYPTO_SERVICE_HASH_REGIONS gUncached = nullptr;
std::map<std::string, std::array<UINT8, 64>> gDigests;

// The algorithm and the region list, as one key.
std::string KeyOf(const EFI_GUID *Algorithm, UINTN Count, const UINT64 *Addresses,
                  const UINT64 *Lengths) {
  std::string Key(reinterpret_cast<const char *>(Algorithm), sizeof(EFI_GUID));
  // Needs no separators, since the GUID's size is fixed and both arrays have Count entries: two
  // regions give 16 + 16 + 16 = 48 bytes.
  Key.append(reinterpret_cast<const char *>(Addresses), Count * sizeof(UINT64));
  Key.append(reinterpret_cast<const char *>(Lengths), Count * sizeof(UINT64));
  return Key;
}

EFI_STATUS EFIAPI CachedHashRegions(CRYPTO_SERVICE_PROTOCOL *This, const EFI_GUID *Algorithm,
                                    UINTN Count, const UINT64 *Addresses, const UINT64 *Lengths,
                                    UINT8 *Digest) {
  // KeyOf would read through these pointers, so such requests go straight to the saved function.
  if (Algorithm == nullptr || Digest == nullptr ||
      (Count != 0 && (Addresses == nullptr || Lengths == nullptr))) {
    return gUncached(This, Algorithm, Count, Addresses, Lengths, Digest);
  }
  std::string Key = KeyOf(Algorithm, Count, Addresses, Lengths);
  if (auto Found = gDigests.find(Key); Found != gDigests.end()) {
    std::memcpy(Digest, Found->second.data(), Found->second.size());
    return EFI_SUCCESS;
  }
  std::array<UINT8, 64> Computed{};
  EFI_STATUS Status = gUncached(This, Algorithm, Count, Addresses, Lengths, Computed.data());
  // A failure is not stored, so repeating the request calls the saved function again.
  if (!EFI_ERROR(Status)) {
    gDigests[Key] = Computed;
  }
  std::memcpy(Digest, Computed.data(), Computed.size());
  return Status;
}

} // namespace

void CacheRegionDigests(CRYPTO_SERVICE_PROTOCOL *Protocol) {
  gUncached = Protocol->HashRegions;
  gDigests.clear();
  Protocol->HashRegions = CachedHashRegions;
}

} // namespace hostdxe::tool

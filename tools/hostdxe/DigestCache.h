// SPDX-License-Identifier: MIT
//
// hostdxe verify hashes the image twice over: once in the handler that gives
// the verdict, once more while it explains it. The crypto service's region
// hashing is wrapped so that the second time costs nothing: each digest is
// kept by algorithm and region list for the life of the command.
#pragma once

#include "uefi/Protocol/Platform/CryptoService.h"
#include "uefi/Uefi.h"

namespace hostdxe::tool {

// Makes Protocol's HashRegions answer repeated requests from a cache. One
// protocol at a time; the cache lives until the process ends.
void CacheRegionDigests(CRYPTO_SERVICE_PROTOCOL *Protocol);

} // namespace hostdxe::tool

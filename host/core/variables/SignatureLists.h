// SPDX-License-Identifier: MIT
//
// The signature databases (PK, KEK, db, dbx, dbt) as the variable service
// reads them: runs of EFI_SIGNATURE_LIST records, each a 28-byte header,
// SignatureHeaderSize bytes of header, then signatures of SignatureSize
// bytes (an owner GUID and the signature data). Every walk is bounded by
// the bytes given.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace hostdxe {

// TRUE when Bytes is a non-empty run of signature lists that ends exactly at
// its end, each list large enough for its header and with signatures of at
// least an owner GUID (slack after the last whole signature of a list is
// allowed).
bool IsSignatureListSequence(std::span<const std::uint8_t> Bytes);

// The data (after the owner GUID) of every signature of an X.509 list, in
// order; lists of other types are passed over. Bytes must be a signature
// list sequence.
std::vector<std::span<const std::uint8_t>> X509CertificatesOf(std::span<const std::uint8_t> Bytes);

// The lists of Added with only the signatures that neither Existing nor an
// earlier list of Added holds (a signature is the same when its list's type
// and signature size and its owner and data are); lists left with no
// signature are dropped. Both must be signature list sequences.
std::vector<std::uint8_t> SignaturesNotIn(std::span<const std::uint8_t> Existing,
                                          std::span<const std::uint8_t> Added);

} // namespace hostdxe

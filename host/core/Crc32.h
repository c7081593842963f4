// SPDX-License-Identifier: MIT
//
// The CRC-32 of UEFI table headers and CalculateCrc32 (IEEE 802.3:
// reflected polynomial 0xEDB88320, initial value and final XOR all ones).
#pragma once

#include <cstdint>
#include <span>

#include "uefi/Uefi.h"

namespace hostdxe {

std::uint32_t Crc32(std::span<const std::uint8_t> Data);

// Recomputes Header->CRC32 over HeaderSize bytes with the field zeroed.
// HeaderSize is the table's own; it is trusted only up to MaxTableBytes.
void RefreshTableCrc(EFI_TABLE_HEADER *Header, std::size_t MaxTableBytes);

// True when Header->CRC32 matches its contents.
bool TableCrcValid(const EFI_TABLE_HEADER *Header, std::size_t MaxTableBytes);

} // namespace hostdxe

// SPDX-License-Identifier: MIT
#include "host/devices/spi/FlashChip.h"

#include <algorithm>
#include <cstring>

namespace hostdxe::spi {

// Emulates the chip over a buffer the caller owns. Program and Erase pass the Writable gate and
// then hand over to GuardedProgram and GuardedErase, which check the range, change the bytes, load
// BusyReads and call AfterWrite. ReadStatus counts BusyReads down, so after a write a caller polls
// the status until it reaches zero, and until then Read, WriteStatus, Program and Erase return
// false.
FlashChip::FlashChip(const FlashChipDescription &Description, std::span<std::uint8_t> Contents)
    : Id(Description.JedecId & 0xFFFFFF), Bytes(Contents),
      Status(static_cast<std::uint8_t>(Description.Status & ~StatusBusy)),
      BusyAfterErase(Description.BusyReadsAfterErase),
      BusyAfterProgram(Description.BusyReadsAfterProgram), Locked(Description.GloballyLocked) {}

std::uint8_t FlashChip::ReadStatus() {
  StatusReadCount++;
  std::uint8_t Value = Status;
  // With BusyReads at 4, four calls report busy and the fifth does not. The busy bit exists only
  // in the returned value; Status is stored without it.
  if (BusyReads != 0) {
    Value |= StatusBusy;
    BusyReads--;
  }
  return Value;
}

bool FlashChip::WriteStatus(std::uint8_t Value) {
  if (Busy()) {
    Refused++;
    return false;
  }
  StatusWriteCount++;
  Status = static_cast<std::uint8_t>(Value & ~StatusBusy);
  return true;
}

bool FlashChip::InChip(std::uint64_t Address, std::uint64_t Length) const {
  // Address + Length is never formed, so a huge Address cannot wrap past the check, and the first
  // test keeps the subtraction from underflowing.
  return Address <= Bytes.size() && Length <= Bytes.size() - Address;
}

bool FlashChip::Read(std::uint64_t Address, std::span<std::uint8_t> Out) const {
  if (Busy() || !InChip(Address, Out.size())) {
    return false;
  }
  std::memcpy(Out.data(), Bytes.data() + Address, Out.size());
  return true;
}

bool FlashChip::Writable() {
  if (Busy() || Locked || (Status & StatusProtectBits) != 0) {
    Refused++;
    return false;
  }
  return true;
}

bool FlashChip::Program(std::uint64_t Address, std::span<const std::uint8_t> Data) {
  if (!Writable()) {
    return false;
  }
  return GuardedProgram(Address, Data);
}

bool FlashChip::Erase(std::uint64_t Address, std::uint32_t BlockSize) {
  if (!Writable()) {
    return false;
  }
  return GuardedErase(Address, BlockSize);
}

bool FlashChip::GuardedProgram(std::uint64_t Address, std::span<const std::uint8_t> Data) {
  if (!InChip(Address, 1) || Data.size() > PageSize) {
    Refused++;
    return false;
  }
  const std::uint64_t Page = Address & ~std::uint64_t{PageSize - 1};
  for (std::size_t Index = 0; Index < Data.size(); Index++) {
    // The offset wraps in the page: four bytes at 0x1FE go to 0x1FE, 0x1FF, 0x100 and 0x101.
    std::uint64_t Target = Page + ((Address - Page + Index) % PageSize);
    if (Target < Bytes.size()) {
      Bytes[Target] &= Data[Index];
    }
  }
  BusyReads = BusyAfterProgram;
  if (AfterWrite) {
    AfterWrite();
  }
  return true;
}

bool FlashChip::GuardedErase(std::uint64_t Address, std::uint32_t BlockSize) {
  // Rounds down to the block: 0x12345 with a 0x1000 block erases 0x12000 to 0x12FFF.
  const std::uint64_t Start = Address & ~std::uint64_t{BlockSize - 1};
  if (BlockSize == 0 || (BlockSize & (BlockSize - 1)) != 0 || !InChip(Start, BlockSize)) {
    Refused++;
    return false;
  }
  std::fill_n(Bytes.begin() + static_cast<std::ptrdiff_t>(Start), BlockSize, 0xFF);
  BusyReads = BusyAfterErase;
  if (AfterWrite) {
    AfterWrite();
  }
  return true;
}

} // namespace hostdxe::spi

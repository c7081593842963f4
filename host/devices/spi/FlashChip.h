// SPDX-License-Identifier: MIT
//
// A NOR SPI flash chip: its JEDEC identification, its size, a status
// register with write-in-progress and block-protect bits, and contents in
// which programming only clears bits and an erase sets a whole block to
// FFh. After an erase or a program the chip stays busy for a number of
// status reads; a command other than a status read while it is busy is
// refused, as is any write while protect bits are set.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>

namespace hostdxe::spi {

struct FlashChipDescription {
  std::uint32_t JedecId = 0x1840EF; // Winbond, capacity code 0x18
  std::uint64_t Size = 16ull << 20;
  std::uint8_t Status = 0;          // initial status register (protect bits)
  unsigned BusyReadsAfterErase = 4; // status reads that still show busy
  unsigned BusyReadsAfterProgram = 1;
  bool GloballyLocked = false; // refuses writes until a global unlock (98h)
};

class FlashChip {
public:
  static constexpr std::uint8_t StatusBusy = 0x01;
  static constexpr std::uint8_t StatusProtectBits = 0x7C;
  static constexpr std::uint32_t PageSize = 256;

  // Contents must hold Description.Size bytes and outlive the chip.
  FlashChip(const FlashChipDescription &Description, std::span<std::uint8_t> Contents);

  std::uint32_t JedecId() const { return Id; }
  std::uint64_t Size() const { return Bytes.size(); }
  bool Busy() const { return BusyReads != 0; }

  // Each read counts down the busy time.
  std::uint8_t ReadStatus();
  // Sets the protect bits; refused (false) while busy.
  bool WriteStatus(std::uint8_t Value);
  // False when the range leaves the chip or the chip is busy.
  bool Read(std::uint64_t Address, std::span<std::uint8_t> Out) const;
  // Programs Data at Address, wrapping inside the 256-byte page as a real
  // chip does; each byte becomes the AND of old and new. False (nothing
  // written) when busy, protected or outside the chip.
  bool Program(std::uint64_t Address, std::span<const std::uint8_t> Data);
  // Erases the BlockSize block that holds Address.
  bool Erase(std::uint64_t Address, std::uint32_t BlockSize);
  void GlobalUnlock() { Locked = false; }
  // Called after every erase or program the chip completes, whoever asked
  // for it: the points at which a power cut can fall inside a flash update.
  void SetWriteObserver(std::function<void()> Observer) { AfterWrite = std::move(Observer); }

  // Writes through BIOS Guard: the protected handler lifts the protection
  // for its own writes; NOR rules still hold.
  bool GuardedProgram(std::uint64_t Address, std::span<const std::uint8_t> Data);
  bool GuardedErase(std::uint64_t Address, std::uint32_t BlockSize);

  std::span<const std::uint8_t> Contents() const { return Bytes; }
  unsigned StatusReads() const { return StatusReadCount; }
  unsigned RefusedCommands() const { return Refused; }
  unsigned StatusWrites() const { return StatusWriteCount; }

private:
  bool Writable();
  bool InChip(std::uint64_t Address, std::uint64_t Length) const;

  std::uint32_t Id;
  std::span<std::uint8_t> Bytes;
  std::uint8_t Status;
  unsigned BusyAfterErase;
  unsigned BusyAfterProgram;
  bool Locked;
  unsigned BusyReads = 0;
  unsigned StatusReadCount = 0;
  unsigned StatusWriteCount = 0;
  unsigned Refused = 0;
  std::function<void()> AfterWrite;
};

} // namespace hostdxe::spi

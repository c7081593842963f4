// SPDX-License-Identifier: MIT
//
// The first serial port, a 16550 UART at I/O port 3F8h, as loaders and
// kernels find it on a PC: what they transmit is kept for the report, one
// console record per line in the trace ({"device": "COM1 (0x3F8)",
// "stream": "serial", "op": "output", "text": ...}), and the rest of a line
// when the port goes away. The transmitter is always ready; nothing is ever
// received. The other registers keep what is written to them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "host/core/HardwareBus.h"

namespace hostdxe::isa {

class SerialPort {
public:
  static constexpr std::uint16_t Com1 = 0x3F8;

  explicit SerialPort(HardwareBus &Bus, std::uint16_t Base = Com1);
  ~SerialPort();
  SerialPort(const SerialPort &) = delete;
  SerialPort &operator=(const SerialPort &) = delete;

  // Everything transmitted so far.
  const std::string &Transmitted() const { return Output; }

private:
  std::uint64_t Read(std::uint64_t Offset);
  void Write(std::uint64_t Offset, std::uint8_t Value);
  void Transmit(char Character);
  void Flush();

  HardwareBus &Machine;
  std::uint16_t Base;
  std::array<std::uint8_t, 8> Registers{};
  std::uint8_t DivisorLow = 1, DivisorHigh = 0;
  std::string Output;
  std::string Line;
};

} // namespace hostdxe::isa

// SPDX-License-Identifier: MIT
#include "host/devices/isa/SerialPort.h"

#include "host/core/Trace.h"

namespace hostdxe::isa {

namespace {

// Emulates the eight registers of a serial port and turns transmitted bytes into text. Write
// passes data bytes to Transmit, which appends them to Output and gathers them in Line; Flush
// offers a finished Line to the active trace and empties it.
constexpr std::uint64_t Data = 0;        // transmit / receive buffer, divisor low with DLAB
constexpr std::uint64_t InterruptOn = 1; // divisor high with DLAB
constexpr std::uint64_t LineControl = 3;
constexpr std::uint64_t LineStatus = 5;
constexpr std::uint8_t DivisorLatch = 0x80;
// Transmit holding register and transmitter empty.
constexpr std::uint8_t TransmitterIdle = 0x60;
constexpr std::size_t LongestLine = 4096;

} // namespace

SerialPort::SerialPort(HardwareBus &Bus, std::uint16_t At) : Machine(Bus), Base(At) {
  Machine.RegisterIoRange(Base, 8,
                          {[this](std::uint64_t Offset, AccessWidth) { return Read(Offset); },
                           [this](std::uint64_t Offset, AccessWidth, std::uint64_t Value) {
                             Write(Offset, static_cast<std::uint8_t>(Value));
                           }});
}

SerialPort::~SerialPort() {
  Flush();
  Machine.UnregisterIoRange(Base);
}

std::uint64_t SerialPort::Read(std::uint64_t Offset) {
  const bool Latch = (Registers[LineControl] & DivisorLatch) != 0;
  if (Latch && Offset == Data) {
    return DivisorLow;
  }
  if (Latch && Offset == InterruptOn) {
    return DivisorHigh;
  }
  if (Offset == Data) {
    return 0; // nothing is ever received
  }
  if (Offset == LineStatus) {
    return TransmitterIdle;
  }
  return Registers[Offset];
}

void SerialPort::Write(std::uint64_t Offset, std::uint8_t Value) {
  // While bit 7 of line control is set, offsets 0 and 1 reach the divisor: after 0x83 there,
  // writing 0x01 to offset 0 sets DivisorLow; after 0x03 the same write transmits.
  const bool Latch = (Registers[LineControl] & DivisorLatch) != 0;
  if (Latch && Offset == Data) {
    DivisorLow = Value;
  } else if (Latch && Offset == InterruptOn) {
    DivisorHigh = Value;
  } else if (Offset == Data) {
    Transmit(static_cast<char>(Value));
  } else if (Offset != LineStatus) {
    Registers[Offset] = Value;
  }
}

void SerialPort::Transmit(char Character) {
  Output += Character;
  // Output keeps the carriage return but the trace line does not, so "AB\r\n" is recorded as "AB".
  if (Character == '\r') {
    return;
  }
  if (Character == '\n') {
    Flush();
    return;
  }
  Line += Character;
  // Bounds a line that has no newline: 5000 characters give one record of 4096 and leave 904
  // pending.
  if (Line.size() >= LongestLine) {
    Flush();
  }
}

void SerialPort::Flush() {
  if (Line.empty()) {
    return;
  }
  if (Trace *Log = Trace::Active(); Log != nullptr && Log->Wants(TraceKind::Console)) {
    Log->Record(
        TraceKind::Console,
        {{"device", "COM1 (0x3F8)"}, {"stream", "serial"}, {"op", "output"}, {"text", Line}});
  }
  // Emptied even when no trace wants it, so old text can't leak into a later record.
  Line.clear();
}

} // namespace hostdxe::isa

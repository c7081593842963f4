// SPDX-License-Identifier: MIT
//
// What the programs of a boot wrote to the console, told from the trace's
// console records of a stream (those with a "stream" member): the screen
// (ConOut and StdErr, as the displays show them) and the serial port, each
// as lines of text. Text is laid out as a terminal would: a carriage return
// goes back to the start of the line and what follows overwrites it, a
// line feed ends the line, a backspace steps back; a cursor move to another
// row starts a new line, one along the row pads or overwrites, and clearing
// the screen ends the line. Trailing blanks are dropped.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "host/core/Trace.h"

namespace hostdxe::tool {

struct ConsoleTranscript {
  std::vector<std::string> Screen;
  std::vector<std::string> Serial;
  bool Empty() const { return Screen.empty() && Serial.empty(); }
};

// The transcript of each boot that wrote anything, by boot number.
std::map<unsigned, ConsoleTranscript> ConsoleTranscripts(const std::vector<TraceRecord> &Records);

// The transcripts as hostdxe boot --console writes them: per boot and
// stream a heading line, then the lines.
void WriteConsoleTranscripts(const std::map<unsigned, ConsoleTranscript> &Transcripts,
                             std::ostream &Out);

// The last Count lines of a boot's screen (of its serial output when the
// screen shows nothing), blank lines left out.
std::vector<std::string> LastConsoleLines(const ConsoleTranscript &Transcript, std::size_t Count);

} // namespace hostdxe::tool

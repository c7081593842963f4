// SPDX-License-Identifier: MIT
//
// The console transcript of hostdxe boot --console and of the report's last
// lines: laid out as a terminal shows the text, per boot and stream.
#include <gtest/gtest.h>

#include "tools/hostdxe/ConsoleTranscript.h"

namespace {

using hostdxe::TraceRecord;
using hostdxe::tool::ConsoleTranscripts;
using hostdxe::tool::LastConsoleLines;

// The default Data is JSON null, which is swapped for an empty object before the keys go in.
// Stream and Op are written last, so they win over the same keys in Data.
TraceRecord Console(unsigned Boot, const char *Stream, const char *Op, nlohmann::json Data = {}) {
  TraceRecord Record;
  Record.Boot = Boot;
  Record.Kind = "console";
  Record.Data = Data.is_object() ? Data : nlohmann::json::object();
  Record.Data["stream"] = Stream;
  Record.Data["op"] = Op;
  return Record;
}

TraceRecord Text(const char *Written, const char *Stream = "ConOut", unsigned Boot = 1) {
  return Console(Boot, Stream, "output", {{"text", Written}});
}

TEST(ConsoleTranscript, TextIsLaidOutAsATerminalShowsIt) {
  struct Case {
    const char *What;
    std::vector<TraceRecord> Records;
    std::vector<std::string> Screen;
  };
  // In the cursor case "  Memtest" fills columns 0 to 8, so the move to column 10 leaves one blank
  // before the "*". In the backspace case the "x" sits in column 5; \b goes back there and "y"
  // takes its place.
  const Case Cases[] = {
      {"lines end at line feeds, in pieces or whole",
       {Text("EFI stub: "), Text("booting\r\n"), Text("done\r\n")},
       {"EFI stub: booting", "done"}},
      {"a carriage return lets the next text overwrite the line",
       {Text("Booting in 5 s\rBooting in 4 s\r\n")},
       {"Booting in 4 s"}},
      {"a backspace steps back over the last character", {Text("grub>x\by")}, {"grub>y"}},
      {"a cursor move to another row starts a line, one along the row pads it",
       {Console(1, "ConOut", "cursor", {{"column", 2}, {"row", 3}}), Text("Debian"),
        Console(1, "ConOut", "cursor", {{"column", 2}, {"row", 4}}), Text("Memtest"),
        Console(1, "ConOut", "cursor", {{"column", 10}, {"row", 4}}), Text("*")},
       {"  Debian", "  Memtest *"}},
      {"clearing the screen ends the line; blank lines before any text are dropped",
       {Text("\r\n\r\nold"), Console(1, "ConOut", "clear-screen"), Text("new  \r\n\r\n")},
       {"old", "new"}},
      {"StdErr shows on the same screen", {Text("a\r\n"), Text("b\r\n", "StdErr")}, {"a", "b"}},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.What);
    const auto Transcripts = ConsoleTranscripts(Each.Records);
    // Checked with ASSERT because at(1) below would throw if boot 1 had no transcript.
    ASSERT_EQ(Transcripts.size(), 1u);
    EXPECT_EQ(Transcripts.at(1).Screen, Each.Screen);
    EXPECT_TRUE(Transcripts.at(1).Serial.empty());
  }
}

TEST(ConsoleTranscript, BootsAndTheSerialPortAreKeptApart) {
  TraceRecord Device = Text("display only\r\n");
  // Output with no stream must show up nowhere: boot 1's screen is expected to hold "one" and not
  // "display only".
  Device.Data.erase("stream");
  const auto Transcripts =
      ConsoleTranscripts({Text("one\r\n"), Device, Text("serial\r\n", "serial", 2),
                          Text("two\r\nthree\r\nfour\r\n", "ConOut", 2)});
  ASSERT_EQ(Transcripts.size(), 2u);
  EXPECT_EQ(Transcripts.at(1).Screen, std::vector<std::string>{"one"});
  EXPECT_EQ(Transcripts.at(2).Serial, std::vector<std::string>{"serial"});
  // Boot 2 has three screen lines, so asking for two drops "two", the oldest, and keeps the others
  // in order. Its serial line is not mixed in.
  EXPECT_EQ(LastConsoleLines(Transcripts.at(2), 2), (std::vector<std::string>{"three", "four"}));
}

} // namespace

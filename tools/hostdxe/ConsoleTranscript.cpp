// SPDX-License-Identifier: MIT
#include "tools/hostdxe/ConsoleTranscript.h"

#include <algorithm>

#include "host/core/Ucs2Text.h"

namespace hostdxe::tool {

namespace {

// A terminal that keeps every line it ever showed.
class TerminalLines {
public:
  // Carriage return, line feed and backspace move the cursor; other characters below the space are
  // dropped without taking a column.
  void Write(std::u16string_view Text) {
    for (char16_t Character : Text) {
      if (Character == u'\r') {
        Column = 0;
      } else if (Character == u'\n') {
        EndLine();
        ++Row;
      } else if (Character == u'\b') {
        // Column is unsigned, so a backspace at the left edge has to stay at 0 instead of
        // wrapping.
        Column = Column > 0 ? Column - 1 : 0;
      } else if (Character >= u' ') {
        Put(Character);
      }
    }
  }
  void MoveTo(std::size_t NewColumn, std::size_t NewRow) {
    // On the same row the pending line stays open: "abc", a move to column 1 and then "X" give
    // "aXc".
    if (NewRow != Row) {
      EndLine();
      Row = NewRow;
    }
    Column = NewColumn;
  }
  void Clear() {
    // Lines shown before the clear stay in the transcript; only the row restarts, so that later
    // moves compare against the top.
    EndLine();
    Row = 0;
  }
  std::vector<std::string> Finish() {
    EndLine();
    // Once something was written, EndLine stores even an empty pending line, so trailing blanks
    // are removed here. The lines are then moved out, which makes this the last call on a
    // terminal.
    while (!Lines.empty() && Lines.back().empty()) {
      Lines.pop_back();
    }
    return std::move(Lines);
  }

private:
  void Put(char16_t Character) {
    // Padding first leaves Line at least Column long, so the character either replaces one or
    // lands exactly at the end. With "ab" and Column 5, three spaces are added and the character
    // goes to index 5.
    if (Line.size() < Column) {
      Line.resize(Column, u' ');
    }
    if (Column < Line.size()) {
      Line[Column] = Character;
    } else {
      Line.push_back(Character);
    }
    ++Column;
  }
  void EndLine() {
    const std::size_t End = Line.find_last_not_of(u' ');
    if (End != std::u16string::npos || Wrote) {
      // For a blank line End is npos, and End + 1 wraps to 0, which stores an empty string.
      Lines.push_back(Ucs2ToDisplay(std::u16string_view(Line).substr(0, End + 1)));
    }
    // Set after the test above, so blank lines ahead of the first text are not stored.
    Wrote = End != std::u16string::npos || Wrote;
    Line.clear();
    Column = 0;
  }

  std::vector<std::string> Lines;
  std::u16string Line;
  std::size_t Column = 0;
  std::size_t Row = 0;
  bool Wrote = false; // blank lines count once something was written
};

struct BootTerminals {
  TerminalLines Screen;
  TerminalLines Serial;
};

// Anything but a positive integer reads as 0, so a negative position cannot turn into a huge
// unsigned column.
std::size_t Number(const TraceRecord &Record, std::string_view Key) {
  const nlohmann::json &Value = Record[Key];
  return Value.is_number_integer() && Value.get<std::int64_t>() > 0
             ? static_cast<std::size_t>(Value.get<std::int64_t>())
             : 0;
}

} // namespace

std::map<unsigned, ConsoleTranscript> ConsoleTranscripts(const std::vector<TraceRecord> &Records) {
  std::map<unsigned, BootTerminals> Terminals;
  for (const TraceRecord &Record : Records) {
    if (Record.Kind != TraceKind::Console || !Record["stream"].is_string()) {
      continue;
    }
    BootTerminals &Boot = Terminals[Record.Boot];
    TerminalLines &Terminal = Record["stream"] == "serial" ? Boot.Serial : Boot.Screen;
    const nlohmann::json &Op = Record["op"];
    if (Op == "output" && Record["text"].is_string()) {
      const std::string &Text = Record["text"].get_ref<const std::string &>();
      // Text that does not convert is widened one byte per character, so it still shows up.
      Terminal.Write(Utf8ToUcs2(Text).value_or(std::u16string(Text.begin(), Text.end())));
    } else if (Op == "clear-screen") {
      Terminal.Clear();
    } else if (Op == "cursor") {
      Terminal.MoveTo(Number(Record, "column"), Number(Record, "row"));
    }
  }
  std::map<unsigned, ConsoleTranscript> Transcripts;
  for (auto &[Boot, Each] : Terminals) {
    ConsoleTranscript Transcript{Each.Screen.Finish(), Each.Serial.Finish()};
    // A boot gets its terminals with its first stream record, even one that only clears the
    // screen, so boots without text are dropped here.
    if (!Transcript.Empty()) {
      Transcripts.emplace(Boot, std::move(Transcript));
    }
  }
  return Transcripts;
}

void WriteConsoleTranscripts(const std::map<unsigned, ConsoleTranscript> &Transcripts,
                             std::ostream &Out) {
  for (const auto &[Boot, Transcript] : Transcripts) {
    const std::pair<const char *, const std::vector<std::string> *> Streams[] = {
        {"screen", &Transcript.Screen}, {"serial port", &Transcript.Serial}};
    for (const auto &[Name, Lines] : Streams) {
      if (Lines->empty()) {
        continue;
      }
      Out << "=== boot " << Boot << ": " << Name << " ===\n";
      for (const std::string &Line : *Lines) {
        Out << Line << '\n';
      }
    }
  }
}

std::vector<std::string> LastConsoleLines(const ConsoleTranscript &Transcript, std::size_t Count) {
  const std::vector<std::string> &Lines =
      Transcript.Screen.empty() ? Transcript.Serial : Transcript.Screen;
  std::vector<std::string> Last;
  // Walks from the end and inserts at the front, which keeps the original order: "a", "", "b", "c"
  // with Count 2 gives "b", "c".
  for (auto It = Lines.rbegin(); It != Lines.rend() && Last.size() < Count; ++It) {
    if (!It->empty()) {
      Last.insert(Last.begin(), *It);
    }
  }
  return Last;
}

} // namespace hostdxe::tool

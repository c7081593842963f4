// SPDX-License-Identifier: MIT
//
// The system table's consoles: ConOut and StdErr reach every display and are
// kept as console records whether or not one shows them, the text is drawn
// into the frame buffer in the console font, and ConIn reads the keys a
// script types, waiting for them on the machine's clock.
#include "tests/host/devices/console/ConsoleFixture.h"

#include "host/devices/console/ConsoleFont.h"

namespace {

using namespace hostdxe::console;
using namespace hostdxe::console::testing;

// The pixel's members are initialised in the order blue, green, red, reserved, so Blue has its
// 0xAA first.
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL Black{0, 0, 0, 0};
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL LightGray{0xAA, 0xAA, 0xAA, 0};
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL Blue{0xAA, 0, 0, 0};
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL White{0xFF, 0xFF, 0xFF, 0};

// The reserved byte is left out of the comparison, since it carries no colour.
bool Same(EFI_GRAPHICS_OUTPUT_BLT_PIXEL A, EFI_GRAPHICS_OUTPUT_BLT_PIXEL B) {
  return A.Blue == B.Blue && A.Green == B.Green && A.Red == B.Red;
}

class SystemConsolesTest : public ConsoleFixture {
protected:
  // The base fixture is set up first. A failed ASSERT here keeps the test body from running, so
  // the tests can use Font without testing it for null.
  void SetUp() override {
    ConsoleFixture::SetUp();
    Font = PlatformConsoleFont(&FontProblem);
    ASSERT_NE(Font, nullptr) << FontProblem << " (scripts/setup installs the console font)";
    System = Host.SystemTable();
  }

  // The result of OutputGraphics is dereferenced unchecked, so a test connects the display before
  // it looks at pixels.
  const GraphicsOutput &Screen() { return *Video.OutputGraphics(Display.Handle, FirstOutput); }

  // Whether the cell at (Column, Row) of an 80x25 text area, centred on the
  // 640x480 screen, shows Character in Foreground on Background.
  bool CellShows(unsigned Column, unsigned Row, char16_t Character,
                 EFI_GRAPHICS_OUTPUT_BLT_PIXEL Foreground,
                 EFI_GRAPHICS_OUTPUT_BLT_PIXEL Background) {
    // Only the top margin is computed: a font 16 pixels high gives (480 - 400) / 2 = 40. Columns
    // start at pixel 0, which is centred only if 80 glyphs fill the 640 pixels. The arithmetic is
    // unsigned, so the font may be at most 19 pixels high.
    const unsigned Top = (480 - 25 * Font->Height()) / 2;
    const std::span<const std::uint8_t> Glyph = Font->Glyph(Character);
    const unsigned RowBytes = (Font->Width() + 7) / 8;
    for (unsigned Y = 0; Y < Font->Height(); ++Y) {
      for (unsigned X = 0; X < Font->Width(); ++X) {
        // Each glyph row starts on a byte of its own, with the leftmost pixel in the highest bit.
        // For X = 3 the mask is 0x80 >> 3 = 0x10.
        const bool On = (Glyph[Y * RowBytes + X / 8] & (0x80 >> (X % 8))) != 0;
        const auto Pixel =
            Screen().Pixel(Column * Font->Width() + X, Top + Row * Font->Height() + Y);
        // Background pixels are compared as well, so leftovers of an earlier character in the cell
        // make it fail.
        if (!Same(Pixel, On ? Foreground : Background)) {
          return false;
        }
      }
    }
    return true;
  }

  void Write(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out, const char16_t *Text) {
    // The casts only fit the protocol's non-const CHAR16 parameter. A failed ASSERT leaves this
    // helper, not the test that called it.
    ASSERT_EQ(Out->OutputString(Out, reinterpret_cast<CHAR16 *>(const_cast<char16_t *>(Text))),
              EFI_SUCCESS);
  }

  const ConsoleFont *Font = nullptr;
  std::string FontProblem;
  EFI_SYSTEM_TABLE *System = nullptr;
};

TEST_F(SystemConsolesTest, WhatAProgramWritesIsKeptEvenWithoutADisplay) {
  hostdxe::Trace Log;
  Log.Activate();
  ASSERT_NE(System->ConOut, nullptr);
  ASSERT_NE(System->StdErr, nullptr);
  EXPECT_NE(System->ConsoleOutHandle, nullptr);
  EXPECT_TRUE(Host.TableCrcsValid());
  Write(System->ConOut, u"EFI stub: booting\r\n");
  Write(System->StdErr, u"warning\r\n");
  // One line end moved ConOut to row 1. StdErr's own line end must not move this cursor, or the
  // row would be 2.
  EXPECT_EQ(System->ConOut->Mode->CursorRow, 1);
  Log.Deactivate();
  std::vector<std::pair<std::string, std::string>> Kept;
  // Console records of other operations are passed over, so the comparison covers written text and
  // its order across both streams.
  for (const hostdxe::TraceRecord &Record : Log.Find(hostdxe::TraceKind::Console)) {
    if (Record["op"] == "output") {
      Kept.emplace_back(Record["stream"], Record["text"]);
    }
  }
  EXPECT_EQ(Kept, (std::vector<std::pair<std::string, std::string>>{
                      {"ConOut", "EFI stub: booting\r\n"}, {"StdErr", "warning\r\n"}}));
}

TEST_F(SystemConsolesTest, ConOutTextIsDrawnOnTheDisplayInTheConsoleFont) {
  ASSERT_EQ(ConnectDisplay(nullptr), EFI_SUCCESS);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = System->ConOut;
  Write(Out, u"Boot");
  EXPECT_TRUE(CellShows(0, 0, u'B', LightGray, Black));
  EXPECT_TRUE(CellShows(3, 0, u't', LightGray, Black));
  // The new attribute applies to text written from here on; the line above was drawn in the
  // default light gray on black.
  ASSERT_EQ(Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE)), EFI_SUCCESS);
  // The hexadecimal escape ends before the x, which is no hex digit, so this writes U+2502 and
  // then the letter x.
  Write(Out, u"\r\n\x2502x");
  EXPECT_TRUE(CellShows(0, 1, u'\x2502', White, Blue));
  EXPECT_TRUE(CellShows(1, 1, u'x', White, Blue));
  // The text area of 80x25 is centred: nothing is drawn above it.
  EXPECT_TRUE(Same(Screen().Pixel(0, 0), Black));

  // Clearing fills the margins too: the corner pixel that was black a moment ago, outside the text
  // area, takes the current background.
  ASSERT_EQ(Out->ClearScreen(Out), EFI_SUCCESS);
  EXPECT_TRUE(Same(Screen().Pixel(0, 0), Blue));
  EXPECT_TRUE(Same(Screen().Pixel(639, 479), Blue));
}

TEST_F(SystemConsolesTest, ALineFeedOnTheLastRowScrollsTheTextUp) {
  ASSERT_EQ(ConnectDisplay(nullptr), EFI_SUCCESS);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = System->ConOut;
  Write(Out, u"first\r\nsecond");
  // The text ends on row 1. The first 23 line feeds bring the cursor to row 24, the last row, and
  // the 24th scrolls by one, which puts "second" on row 0 and leaves row 1 blank.
  for (int Line = 0; Line < 24; ++Line) {
    Write(Out, u"\r\n");
  }
  EXPECT_EQ(Out->Mode->CursorRow, 24);
  EXPECT_TRUE(CellShows(0, 0, u's', LightGray, Black));
  EXPECT_TRUE(CellShows(0, 1, u' ', LightGray, Black));
}

TEST_F(SystemConsolesTest, TheWholeScreenModeFollowsTheDisplay) {
  ASSERT_EQ(ConnectDisplay(nullptr), EFI_SUCCESS);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = System->ConOut;
  EXPECT_EQ(Out->Mode->MaxMode, 3);
  UINTN Columns = 0;
  UINTN Rows = 0;
  ASSERT_EQ(Out->QueryMode(Out, 2, &Columns, &Rows), EFI_SUCCESS);
  EXPECT_EQ(Columns, 640 / Font->Width());
  EXPECT_EQ(Rows, 480 / Font->Height());
  // Mode 1 counts towards MaxMode and is still refused. The cursor tests below use the size mode 2
  // reported, so this failed query must leave Columns and Rows as they were.
  EXPECT_EQ(Out->QueryMode(Out, 1, &Columns, &Rows), EFI_UNSUPPORTED);
  ASSERT_EQ(Out->SetMode(Out, 2), EFI_SUCCESS);
  // Positions count from 0, so the last cell is accepted and the column equal to Columns is the
  // first one refused.
  EXPECT_EQ(Out->SetCursorPosition(Out, Columns - 1, Rows - 1), EFI_SUCCESS);
  EXPECT_EQ(Out->SetCursorPosition(Out, Columns, 0), EFI_UNSUPPORTED);
}

TEST_F(SystemConsolesTest, ConInWaitsForAScriptedKeyOnTheMachineClock) {
  KeyboardDescription Description;
  // The plain key can be read at once; the script's Enter follows it after two seconds of the
  // virtual clock.
  Description.Keys = u"y";
  Description.Script = ParseKeyScript("wait 2s, Enter");
  Keyboard Keys{BS, Description};
  ASSERT_EQ(BS->ConnectController(Keys.Handle(), nullptr, nullptr, FALSE), EFI_SUCCESS);
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = System->ConIn;
  ASSERT_NE(In, nullptr);

  EFI_INPUT_KEY Key{};
  ASSERT_EQ(In->ReadKeyStroke(In, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'y');
  // Reading does not wait: the scripted key is still to come, so the call returns at once with
  // EFI_NOT_READY.
  EXPECT_EQ(In->ReadKeyStroke(In, &Key), EFI_NOT_READY);
  const std::uint64_t Read = Host.Clock().Nanoseconds();
  // The starting value is no valid index for one event, so the 0 expected below must have been
  // written by WaitForEvent.
  UINTN Index = 99;
  ASSERT_EQ(BS->WaitForEvent(1, &In->WaitForKey, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0u);
  // The two bounds show that the wait moved the virtual clock by the scripted two seconds, with
  // less than 0.1 s on top.
  EXPECT_GE(Host.Clock().Nanoseconds() - Read, 2'000'000'000u);
  EXPECT_LT(Host.Clock().Nanoseconds() - Read, 2'100'000'000u);
  // Checking again before reading still finds the key.
  EXPECT_EQ(BS->CheckEvent(In->WaitForKey), EFI_SUCCESS);
  ASSERT_EQ(In->ReadKeyStroke(In, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, CHAR_CARRIAGE_RETURN);
  // Once its key has been read, the event no longer reports one.
  EXPECT_EQ(BS->CheckEvent(In->WaitForKey), EFI_NOT_READY);
}

TEST_F(SystemConsolesTest, ScriptedKeysReadAreRecordedWithTheirPlaceInTheScript) {
  KeyboardDescription Description;
  Description.Keys = u"\x1B";
  Description.Script = ParseKeyScript("Down, F10");
  Keyboard Keys{BS, Description};
  ASSERT_EQ(BS->ConnectController(Keys.Handle(), nullptr, nullptr, FALSE), EFI_SUCCESS);
  hostdxe::Trace Log;
  Log.Activate();
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *In = nullptr;
  ASSERT_EQ(BS->HandleProtocol(System->ConsoleInHandle, const_cast<EFI_GUID *>(&TextInExGuid),
                               reinterpret_cast<VOID **>(&In)),
            EFI_SUCCESS);
  EFI_KEY_DATA Data{};
  // One read each for Esc, Down and F10; Data keeps only the last of them.
  for (int Read = 0; Read < 3; ++Read) {
    ASSERT_EQ(In->ReadKeyStrokeEx(In, &Data), EFI_SUCCESS);
  }
  EXPECT_EQ(Data.Key.ScanCode, SCAN_F10);
  Log.Deactivate();
  std::vector<std::string> Keys_;
  for (const hostdxe::TraceRecord &Record : Log.Find(hostdxe::TraceKind::Console)) {
    // A key that did not come from the script has a null script_key and gets no number. Script
    // places count from 0, so Down is #0 although it is the second key read.
    Keys_.push_back(Record["key"].get<std::string>() +
                    (Record["script_key"].is_null()
                         ? std::string()
                         : " #" + std::to_string(Record["script_key"].get<int>())));
  }
  EXPECT_EQ(Keys_, (std::vector<std::string>{"Esc", "Down #0", "F10 #1"}));
}

} // namespace

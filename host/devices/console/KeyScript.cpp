// SPDX-License-Identifier: MIT
#include "host/devices/console/KeyScript.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

#include "host/core/Ucs2Text.h"

namespace hostdxe::console {

namespace {

// Turns the text form of a key script, or a plain string, into keys with their delays, and a key
// back into a name. ParseKeyScript cuts the text up with Items, then tries each item as a wait,
// quoted text, a key name and a single character, in that order; Refuse throws for what fits none
// of them. Waits collect in one running delay, which the next key pushed takes and sets back to
// zero. The table of names serves both directions, ParseKeyScript and KeyName.
struct NamedKey {
  std::string_view Name;
  EFI_INPUT_KEY Key;
};

// Space needs a row of its own: Trim strips a bare blank, so it would reach ParseKeyScript as an
// empty item.
constexpr NamedKey NamedKeys[] = {
    {"Enter", {SCAN_NULL, CHAR_CARRIAGE_RETURN}},
    {"Esc", {SCAN_ESC, CHAR_NULL}},
    {"Tab", {SCAN_NULL, CHAR_TAB}},
    {"Backspace", {SCAN_NULL, CHAR_BACKSPACE}},
    {"Space", {SCAN_NULL, u' '}},
    {"Up", {SCAN_UP, CHAR_NULL}},
    {"Down", {SCAN_DOWN, CHAR_NULL}},
    {"Left", {SCAN_LEFT, CHAR_NULL}},
    {"Right", {SCAN_RIGHT, CHAR_NULL}},
    {"Home", {SCAN_HOME, CHAR_NULL}},
    {"End", {SCAN_END, CHAR_NULL}},
    {"Insert", {SCAN_INSERT, CHAR_NULL}},
    {"Delete", {SCAN_DELETE, CHAR_NULL}},
    {"PageUp", {SCAN_PAGE_UP, CHAR_NULL}},
    {"PageDown", {SCAN_PAGE_DOWN, CHAR_NULL}},
    {"F1", {SCAN_F1, CHAR_NULL}},
    {"F2", {SCAN_F2, CHAR_NULL}},
    {"F3", {SCAN_F3, CHAR_NULL}},
    {"F4", {SCAN_F4, CHAR_NULL}},
    {"F5", {SCAN_F5, CHAR_NULL}},
    {"F6", {SCAN_F6, CHAR_NULL}},
    {"F7", {SCAN_F7, CHAR_NULL}},
    {"F8", {SCAN_F8, CHAR_NULL}},
    {"F9", {SCAN_F9, CHAR_NULL}},
    {"F10", {SCAN_F10, CHAR_NULL}},
    {"F11", {SCAN_F11, CHAR_NULL}},
    {"F12", {SCAN_F12, CHAR_NULL}},
};

constexpr std::uint64_t NanosecondsPerSecond = 1'000'000'000;
// Bounds a single wait; several in a row may add up to more.
constexpr std::uint64_t LongestWait = 3600 * NanosecondsPerSecond;

std::string_view Trim(std::string_view Text) {
  // isspace is defined only for unsigned char values and EOF, so a UTF-8 byte that is negative as
  // a char has to be cast first.
  while (!Text.empty() && std::isspace(static_cast<unsigned char>(Text.front()))) {
    Text.remove_prefix(1);
  }
  while (!Text.empty() && std::isspace(static_cast<unsigned char>(Text.back()))) {
    Text.remove_suffix(1);
  }
  return Text;
}

bool SameName(std::string_view Left, std::string_view Right) {
  return Left.size() == Right.size() &&
         std::equal(Left.begin(), Left.end(), Right.begin(), [](char A, char B) {
           return std::tolower(static_cast<unsigned char>(A)) ==
                  std::tolower(static_cast<unsigned char>(B));
         });
}

[[noreturn]] void Refuse(std::string_view Item, std::string_view Why) {
  throw KeyScriptError("key script item '" + std::string(Item) + "': " + std::string(Why));
}

std::uint64_t ParseWait(std::string_view Item, std::string_view Duration) {
  double Scale = 0;
  // The order matters, since 500ms ends with s as well: tested the other way round, it would leave
  // "500m", which is no number.
  if (Duration.ends_with("ms")) {
    Scale = 1e6;
    Duration.remove_suffix(2);
  } else if (Duration.ends_with("s")) {
    Scale = 1e9;
    Duration.remove_suffix(1);
  } else {
    Refuse(Item, "a wait needs a unit: ms or s (wait 500ms, wait 2s)");
  }
  double Value = 0;
  const auto [End, Error] =
      std::from_chars(Duration.data(), Duration.data() + Duration.size(), Value);
  // from_chars skips no blanks and may stop early, so End must reach the end: "wait 2 s" leaves "2
  // " and is refused. It also accepts inf and nan, which isfinite keeps out.
  if (Error != std::errc() || End != Duration.data() + Duration.size() || !std::isfinite(Value) ||
      Value < 0) {
    Refuse(Item, "the duration is not a number of ms or s");
  }
  const double Nanoseconds = Value * Scale;
  // Compared while still a double, because converting a value out of the integer's range is
  // undefined. 1.5s gives 1,500,000,000 and passes.
  if (Nanoseconds > static_cast<double>(LongestWait)) {
    Refuse(Item, "a wait is at most an hour");
  }
  return static_cast<std::uint64_t>(Nanoseconds);
}

// Only the first character takes the pending delay; the others follow at once. After wait 500ms,
// "quiet" gives q a delay of 500,000,000 and u, i, e and t a delay of 0.
void AddText(std::string_view Item, std::string_view Quoted, std::vector<ScriptedKey> &Keys,
             std::uint64_t &Delay) {
  std::string Text;
  for (std::size_t At = 0; At < Quoted.size(); ++At) {
    if (Quoted[At] == '\\' && At + 1 < Quoted.size() &&
        (Quoted[At + 1] == '"' || Quoted[At + 1] == '\\')) {
      ++At;
    } else if (Quoted[At] == '"') {
      Refuse(Item, "a double quote inside text is written \\\"");
    }
    Text += Quoted[At];
  }
  const std::optional<std::u16string> Characters = Utf8ToUcs2(Text);
  if (!Characters || Characters->empty()) {
    Refuse(Item, Characters ? "the text is empty" : "the text is not UTF-8 of the BMP");
  }
  for (char16_t Character : *Characters) {
    Keys.push_back({{SCAN_NULL, Character}, Delay});
    Delay = 0;
  }
}

// The items of the script: split at commas outside double quotes.
std::vector<std::string_view> Items(std::string_view Text) {
  std::vector<std::string_view> Found;
  std::size_t Start = 0;
  bool Quoted = false;
  for (std::size_t At = 0; At < Text.size(); ++At) {
    // Skips the character after a backslash, so that an escaped quote does not end the quoted part
    // and a comma behind it does not split the text.
    if (Quoted && Text[At] == '\\') {
      ++At;
    } else if (Text[At] == '"') {
      Quoted = !Quoted;
    } else if (Text[At] == ',' && !Quoted) {
      Found.push_back(Trim(Text.substr(Start, At - Start)));
      Start = At + 1;
    }
  }
  // The last item has no comma after it. Pushed even when empty, it lets ParseKeyScript refuse a
  // trailing comma and an empty script.
  Found.push_back(Trim(Text.substr(Start)));
  return Found;
}

} // namespace

std::vector<ScriptedKey> ParseKeyScript(std::string_view Text) {
  std::vector<ScriptedKey> Keys;
  std::uint64_t Delay = 0;
  bool Waiting = false;
  for (std::string_view Item : Items(Text)) {
    if (Item.empty()) {
      throw KeyScriptError("key script: an empty item (two commas in a row, or a comma at an end)");
    }
    if (Item.size() > 5 && SameName(Item.substr(0, 5), "wait ")) {
      // Waits in a row add up: wait 1s, wait 500ms, Enter presses Enter after 1,500,000,000 ns.
      Delay += ParseWait(Item, Trim(Item.substr(5)));
      Waiting = true;
      continue;
    }
    Waiting = false;
    if (Item.size() >= 2 && Item.front() == '"' && Item.back() == '"') {
      AddText(Item, Item.substr(1, Item.size() - 2), Keys, Delay);
      continue;
    }
    const auto Named =
        std::find_if(std::begin(NamedKeys), std::end(NamedKeys),
                     [Item](const NamedKey &Each) { return SameName(Each.Name, Item); });
    if (Named != std::end(NamedKeys)) {
      Keys.push_back({Named->Key, Delay});
      Delay = 0;
      continue;
    }
    const std::optional<std::u16string> Character = Utf8ToUcs2(Item);
    // The size counts UCS-2 characters, not bytes, so a letter of two UTF-8 bytes still passes as
    // one key. Control characters are refused here. A comma can be typed only inside quotes, as
    // Items splits at a bare one.
    if (Character && Character->size() == 1 && (*Character)[0] >= u' ') {
      Keys.push_back({{SCAN_NULL, (*Character)[0]}, Delay});
      Delay = 0;
      continue;
    }
    Refuse(Item, "not a key name (Enter, Esc, Up, F10, ...), a single character, \"text\" or "
                 "wait DURATION");
  }
  // A flag rather than a test of Delay, so that a closing "wait 0s" is refused too.
  if (Waiting) {
    throw KeyScriptError("key script: it ends with a wait, which no key follows");
  }
  return Keys;
}

std::vector<ScriptedKey> KeysOfText(std::u16string_view Text) {
  constexpr char16_t EscapeCharacter = 0x1B;
  std::vector<ScriptedKey> Keys;
  for (char16_t Character : Text) {
    // Gives the same pair as the Esc row of the table, so KeyName names it Esc.
    Keys.push_back({Character == EscapeCharacter ? EFI_INPUT_KEY{SCAN_ESC, CHAR_NULL}
                                                 : EFI_INPUT_KEY{SCAN_NULL, Character},
                    0});
  }
  return Keys;
}

std::string KeyName(const EFI_INPUT_KEY &Key) {
  // The table goes first so that a blank is named Space and a carriage return Enter, not shown as
  // bare characters.
  for (const NamedKey &Each : NamedKeys) {
    if (Each.Key.ScanCode == Key.ScanCode && Each.Key.UnicodeChar == Key.UnicodeChar) {
      return std::string(Each.Name);
    }
  }
  if (Key.ScanCode == SCAN_NULL && Key.UnicodeChar >= u' ') {
    return Ucs2ToDisplay(
        std::u16string_view(reinterpret_cast<const char16_t *>(&Key.UnicodeChar), 1));
  }
  // Both codes are 16 bits wide, so the text has at most 23 characters and fits.
  char Text[32];
  std::snprintf(Text, sizeof Text, "scan 0x%X char 0x%X", Key.ScanCode, Key.UnicodeChar);
  return Text;
}

} // namespace hostdxe::console

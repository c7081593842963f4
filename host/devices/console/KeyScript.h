// SPDX-License-Identifier: MIT
//
// Keys a script types on a keyboard, for menus and prompts: each key with
// the time to wait before it is pressed. The wait runs on the machine's
// simulated clock from the moment the key before it was read (for the
// first key, from the moment a program first reads or waits for the
// keyboard), as a person waits for the screen to answer before typing on.
//
// The text form (hostdxe boot --keys) is a list of items separated by
// commas: a key name (Enter, Esc, Tab, Backspace, Space, Up, Down, Left,
// Right, Home, End, Insert, Delete, PageUp, PageDown, F1 to F12; any case),
// a single character, "text in double quotes" (each character a key; \" and
// \\ inside), or `wait DURATION` (a number with ms or s, at most an hour),
// which delays the key after it:
//     wait 2s, Down, Down, Enter
//     e, wait 500ms, "quiet", F10
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/Protocol/SimpleTextIo.h"

namespace hostdxe::console {

struct ScriptedKey {
  EFI_INPUT_KEY Key{};
  std::uint64_t DelayNanoseconds = 0;
};

class KeyScriptError : public std::invalid_argument {
public:
  using std::invalid_argument::invalid_argument;
};

// Throws KeyScriptError naming the item that is not understood. A script
// that ends with a wait is refused too: nothing would follow it.
std::vector<ScriptedKey> ParseKeyScript(std::string_view Text);
// The keys of a plain string, pressed at once; the escape character stands
// for the Esc key (the machine file's keyboard keys).
std::vector<ScriptedKey> KeysOfText(std::u16string_view Text);
// A key as a person names it: "Enter", "Down", "F10", "y".
std::string KeyName(const EFI_INPUT_KEY &Key);

} // namespace hostdxe::console

// SPDX-License-Identifier: MIT
//
// The key script of hostdxe boot --keys: names, characters, text and waits,
// and a refusal naming the item for anything else.
#include <gtest/gtest.h>

#include "host/devices/console/KeyScript.h"

namespace {

using namespace hostdxe::console;

// The script as names with their waits in milliseconds: "Down", "+2000 Enter".
std::vector<std::string> Spelled(const std::vector<ScriptedKey> &Keys) {
  std::vector<std::string> Out;
  for (const ScriptedKey &Each : Keys) {
    // A zero delay adds no prefix, so "Down" alone means no wait before it. The division drops
    // anything under a millisecond: 500'000'000 gives "+500 ", with the space that parts it from
    // the key's name.
    Out.push_back((Each.DelayNanoseconds == 0
                       ? std::string()
                       : "+" + std::to_string(Each.DelayNanoseconds / 1'000'000) + " ") +
                  KeyName(Each.Key));
  }
  return Out;
}

TEST(KeyScript, ItemsBecomeKeysWithTheWaitsBeforeThem) {
  struct Case {
    const char *Script;
    std::vector<std::string> Keys;
  };
  // Waits before a key add up (1s and 0.5s become 1500 ms), and one before quoted text falls on
  // its first character only. Inside quotes a comma is text, not a separator.
  const Case Cases[] = {
      {"wait 2s, down, DOWN, Enter", {"+2000 Down", "Down", "Enter"}},
      {"e, wait 500ms, \"ro quiet\", F10",
       {"e", "+500 r", "o", "Space", "q", "u", "i", "e", "t", "F10"}},
      {"\"a\\\"b\", \",\"", {"a", "\"", "b", ","}},
      {"wait 1s, wait 0.5s, esc", {"+1500 Esc"}},
      {"y", {"y"}},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Script);
    EXPECT_EQ(Spelled(ParseKeyScript(Each.Script)), Each.Keys);
  }
}

TEST(KeyScript, ItemsThatAreNotKeysAreRefusedByName) {
  struct Case {
    const char *Script;
    const char *Message;
  };
  const Case Cases[] = {
      {"Enter, Retrun", "'Retrun': not a key name"},
      {"wait 2, Enter", "'wait 2': a wait needs a unit"},
      {"wait -1s, Enter", "'wait -1s': the duration is not a number"},
      {"wait 2h s, Enter", "'wait 2h s': the duration is not a number"},
      {"wait 7200s, Enter", "a wait is at most an hour"},
      {"Enter,, Esc", "an empty item"},
      {"Enter, wait 1s", "ends with a wait"},
      {"\"\"", "the text is empty"},
  };
  // Each script must throw. One that parses reaches ADD_FAILURE, which lets the remaining cases
  // run.
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Script);
    try {
      ParseKeyScript(Each.Script);
      ADD_FAILURE() << "accepted";
    } catch (const KeyScriptError &Error) {
      // Only a part of the message is looked for, so the words around it may change but the quoted
      // item may not.
      EXPECT_NE(std::string(Error.what()).find(Each.Message), std::string::npos) << Error.what();
    }
  }
}

} // namespace

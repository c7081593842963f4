// SPDX-License-Identifier: MIT
//
// A fuzzer's check of what the code under test promised: a broken promise
// stops the run as a crash, which libFuzzer reports with its input.
#pragma once

inline void Require(bool Condition) {
  if (!Condition) {
    __builtin_trap();
  }
}

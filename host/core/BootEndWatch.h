// SPDX-License-Identifier: MIT
//
// What a boot leaves to be looked at when it ends (a picture of the
// screen): work to do once the boot ends, whichever way it ends. EndBoot (a
// reset, the OS hand-off, a power cut, a fault) runs the watches before it
// hands the end on, and the boot runner runs them when the BDS entry
// returns. Each watch runs once, in the order they were made; what one
// throws is swallowed, so that looking at a boot never changes how it ends.
#pragma once

#include <functional>

namespace hostdxe {

class BootEndWatch {
public:
  explicit BootEndWatch(std::function<void()> Action);
  ~BootEndWatch();
  BootEndWatch(const BootEndWatch &) = delete;
  BootEndWatch &operator=(const BootEndWatch &) = delete;

private:
  friend void RunBootEndWatches();
  std::function<void()> Action;
  bool Done = false;
};

// Runs every watch that has not run yet.
void RunBootEndWatches();

} // namespace hostdxe

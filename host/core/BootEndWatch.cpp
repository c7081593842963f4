// SPDX-License-Identifier: MIT
#include "host/core/BootEndWatch.h"

#include <algorithm>
#include <vector>

namespace hostdxe {

namespace {
std::vector<BootEndWatch *> &Watches() {
  static std::vector<BootEndWatch *> List;
  return List;
}
} // namespace

BootEndWatch::BootEndWatch(std::function<void()> Work) : Action(std::move(Work)) {
  Watches().push_back(this);
}

BootEndWatch::~BootEndWatch() {
  std::erase(Watches(), this);
}

void RunBootEndWatches() {
  // A watch may end up making or dropping others; walk a copy.
  const std::vector<BootEndWatch *> Now = Watches();
  for (BootEndWatch *Watch : Now) {
    if (std::find(Watches().begin(), Watches().end(), Watch) == Watches().end() || Watch->Done) {
      continue;
    }
    Watch->Done = true;
    try {
      Watch->Action();
    } catch (...) {
    }
  }
}

} // namespace hostdxe

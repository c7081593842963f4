# SPDX-License-Identifier: MIT
# Sourced by the scripts: `quietly COMMAND...` runs a build step with its
# output on a terminal, and silently otherwise (CI logs, pipes), printing the
# output only when the step fails.
quietly() {
  if [ -t 1 ]; then
    "$@"
    return
  fi
  local log
  log=$(mktemp)
  if ! "$@" >"$log" 2>&1; then
    cat "$log"
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

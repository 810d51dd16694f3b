#!/usr/bin/env bash
# Runs a build's test suite on a session of its own and, when tests fail,
# ends with their names: each failed CTest test and, inside the programs that
# CTest runs whole (player_x11, player_stress, ...), the cases that failed.
# Usage: run-suite.sh BUILD_DIR   (parallel tests: $JOBS, default nproc)
# The whole output also goes to $SUITE_LOG (default BUILD_DIR/suite.log), the
# failed names, one a line, to $SUITE_LOG.failed.
set -uo pipefail

here=$(dirname "${BASH_SOURCE[0]}")
build=${1:?usage: run-suite.sh BUILD_DIR}
log=${SUITE_LOG:-$build/suite.log}
mkdir -p "$(dirname "$log")"
: >"$log.failed"

bash "$here/with-session.sh" ctest --test-dir "$build" --output-on-failure -j "${JOBS:-$(nproc)}" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}

# CTest prints a failed test's output right after its result line; the
# GoogleTest cases that failed there belong to it.
awk '
  function flush() {
    if (test == "") return
    line = test
    if (cases != "") line = line ": " cases
    print line " (" why ")"
    test = ""; cases = ""
  }
  /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
    flush()
    # "***Failed", "***Timeout", "***Exception: ...", "***Not Run"; skipped is no failure.
    if ($0 ~ /\*\*\*/ && $0 !~ /\*\*\*Skipped/) {
      test = $0; sub(/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /, "", test); sub(/ .*/, "", test)
      why = $0; sub(/.*\*\*\*/, "", why); sub(/ +[0-9.]+ sec.*/, "", why)
    }
    next
  }
  /^ *Start +[0-9]+: / { flush(); next }
  test != "" && /^\[  FAILED  \] / && !/ listed below:/ {
    name = $0; sub(/^\[  FAILED  \] /, "", name); sub(/ \([0-9]+ ms\)$/, "", name); sub(/, where .*/, "", name)
    if (name != test && index(" " cases ", ", " " name ", ") == 0) cases = cases (cases == "" ? "" : ", ") name
  }
  END { flush() }
' "$log" >"$log.failed"

if [ "$status" -ne 0 ]; then
  echo
  echo "==== tests that failed in $build ===="
  if [ -s "$log.failed" ]; then sed 's/^/  /' "$log.failed"; else echo "  (none named; see $log)"; fi
fi
exit "$status"

#!/usr/bin/env bash
# Runs the whole suite of each given build LOAD_RUNS times in a row (default
# 10) on a loaded machine: stress-ng keeps LOAD_CPUS cores busy (default all)
# and the builds' suites run at the same time. Goes on through failures,
# prints each run's result with the tests that failed, and exits non-zero
# when any run failed.
# Usage: test-load.sh BUILD_DIR...   (parallel tests per suite: $JOBS)
# Each suite's output is kept in BUILD_DIR/test-load/run-N.log.
set -uo pipefail

here=$(dirname "${BASH_SOURCE[0]}")
[ $# -gt 0 ] || { echo "usage: test-load.sh BUILD_DIR..." >&2; exit 2; }
builds=("$@")
runs=${LOAD_RUNS:-10}
cpus=${LOAD_CPUS:-$(nproc)}
jobs=${JOBS:-$(nproc)}
command -v stress-ng >/dev/null 2>&1 || { echo "test-load: stress-ng is not installed (make deps-test)" >&2; exit 1; }
for build in "${builds[@]}"; do
  [ -f "$build/CTestTestfile.cmake" ] || { echo "test-load: $build has no tests" >&2; exit 1; }
  rm -rf "$build/test-load"
  mkdir -p "$build/test-load"
done

load_pid=""
stop_load() {
  if [ -n "$load_pid" ]; then
    kill "$load_pid" 2>/dev/null || true
    wait "$load_pid" 2>/dev/null || true
    load_pid=""
  fi
}
trap stop_load EXIT
trap 'exit 130' INT TERM
if [ "$cpus" -gt 0 ]; then
  stress-ng --cpu "$cpus" --quiet >/dev/null 2>&1 &
  load_pid=$!
fi
echo "test-load: $runs runs of ${builds[*]} at once, ctest -j $jobs each, beside stress-ng --cpu $cpus"

declare -A passed
for build in "${builds[@]}"; do passed[$build]=0; done
start=$SECONDS
for run in $(seq "$runs"); do
  pids=()
  for build in "${builds[@]}"; do
    SUITE_LOG="$build/test-load/run-$run.log" JOBS=$jobs bash "$here/run-suite.sh" "$build" >/dev/null 2>&1 &
    pids+=($!)
  done
  for i in "${!builds[@]}"; do
    build=${builds[$i]}
    log="$build/test-load/run-$run.log"
    if wait "${pids[$i]}"; then
      passed[$build]=$((passed[$build] + 1))
      echo "run $run/$runs $build: pass ($(grep -o '[0-9]*% tests passed.*' "$log" | tail -n1 || true))"
    else
      echo "run $run/$runs $build: FAIL ($(grep -o '[0-9]*% tests passed.*' "$log" | tail -n1 || true)), log $log"
      if [ -s "$log.failed" ]; then sed 's/^/    /' "$log.failed"; else echo "    (no test named: the run itself failed; see the log's end)"; fi
    fi
  done
done

echo "test-load: $((SECONDS - start)) s, beside stress-ng --cpu $cpus, ctest -j $jobs"
status=0
for build in "${builds[@]}"; do
  echo "  $build: ${passed[$build]} of $runs runs passed"
  [ "${passed[$build]}" -eq "$runs" ] || status=1
done
exit "$status"

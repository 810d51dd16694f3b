#!/usr/bin/env bash
# Runs the benchmark programs of a build and prints their results: Google
# Benchmark's table of mean, median and spread over the repetitions, then
# each program's own summary.
# Usage: scripts/bench.sh BUILD_DIR [benchmark options]
#        (repetitions: $BENCH_REPETITIONS, default 5)
set -euo pipefail

build=${1:?usage: bench.sh BUILD_DIR [benchmark options]}
shift
bin="$build/tools/bench_reports/bench_reports"
if [ ! -x "$bin" ]; then
  echo "bench: $bin is not built" >&2
  exit 1
fi
echo "bench: $bin"
"$bin" --benchmark_repetitions="${BENCH_REPETITIONS:-5}" --benchmark_report_aggregates_only=true "$@"

# The player window's figures, on a display of their own.
export BENCH_OUT=${BENCH_OUT:-$build/bench}
env -u DISPLAY bash "$(dirname "${BASH_SOURCE[0]}")/with-session.sh" "$build/tools/bench_window/bench_window"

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

# The player's rows of the shared table (BENCH_PAIRS rounds of BENCH_SECONDS
# per figure), on a display and a sound server of their own.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export BENCH_OUT=${BENCH_OUT:-$build/bench}
mkdir -p "$BENCH_OUT"
player="$build/tools/bench_player/bench_player"
if [ -x "$player" ]; then
  echo "bench: $player --table"
  env -u DISPLAY -u VELTRANE_AUDIOSINK -u VELTRANE_VIDEOSINK \
    bash "$root/scripts/with-session.sh" bash "$root/scripts/with-sound.sh" "$player" --table
fi

#!/usr/bin/env bash
# Runs the benchmark programs of a build and prints their results: Google
# Benchmark's table of mean, median and spread over the repetitions, then
# each program's own summary.
# Usage: scripts/bench.sh BUILD_DIR [benchmark options]
#        (repetitions: $BENCH_REPETITIONS, default 5; $BENCH_BEFORE: an
#        earlier build's veltrane-media, whose latency is measured beside ours)
set -euo pipefail

build=${1:?usage: bench.sh BUILD_DIR [benchmark options]}
shift
bin="$build/tools/bench_reports/bench_reports"
if [ ! -x "$bin" ]; then
  echo "bench: $bin is not built" >&2
  exit 1
fi
export BENCH_OUT=${BENCH_OUT:-$build/bench}
mkdir -p "$BENCH_OUT"
echo "bench: $bin"
"$bin" --benchmark_repetitions="${BENCH_REPETITIONS:-5}" --benchmark_report_aggregates_only=true "$@"

# The side-by-side table: each area's program prints its rows and writes
# them to $BENCH_OUT/<area>.json. The X-based ones run on a display of their own.
here=$(dirname "${BASH_SOURCE[0]}")
bash "$here/with-session.sh" "$build/tools/bench_link/bench_link"
# bench_system with a sound server of its own too, for its default-audio
# first-frame rows; BENCH_BEFORE adds the earlier build's CPU rows there too.
bash "$here/with-session.sh" bash "$here/with-sound.sh" "$build/tools/bench_system/bench_system" "$build"
# BENCH_BEFORE names an earlier build's client, measured beside ours.
env -u DISPLAY bash "$here/with-session.sh" "$build/tools/bench_window/bench_window" \
  ${BENCH_BEFORE:+--before "$BENCH_BEFORE"}

# The player's rows (BENCH_PAIRS rounds of BENCH_SECONDS per figure), on a
# display and a sound server of their own.
player="$build/tools/bench_player/bench_player"
if [ -x "$player" ]; then
  echo "bench: $player --table"
  env -u DISPLAY -u VELTRANE_AUDIOSINK -u VELTRANE_VIDEOSINK \
    bash "$here/with-session.sh" bash "$here/with-sound.sh" "$player" --table
fi

# Synchronised playback: three clients in network namespaces (needs root).
bash "$here/bench-sync.sh" "$build"

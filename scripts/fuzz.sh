#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time, each on a
# copy of its seed corpus (the corpus in the tree stays as it is). Inputs that
# crash are kept in BUILD_DIR/fuzz-artifacts/.
# Usage: scripts/fuzz.sh BUILD_DIR [SECONDS]   (default: $FUZZ_SECONDS or 60)
set -euo pipefail

build=${1:?usage: fuzz.sh BUILD_DIR [SECONDS]}
seconds=${2:-${FUZZ_SECONDS:-60}}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS="detect_leaks=1:suppressions=$root/tests/asan.supp"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen

status=0
found=0
for target in "$build"/fuzz/fuzz_*; do
  [ -f "$target" ] && [ -x "$target" ] || continue
  name=$(basename "$target")
  case "$name" in *_replay) continue ;; esac
  short=${name#fuzz_}
  found=1
  mkdir -p "$work/$short" "$build/fuzz-artifacts/$short"
  if [ -d "$root/fuzz/corpus/$short" ]; then
    cp -r "$root/fuzz/corpus/$short/." "$work/$short/"
  fi
  echo "fuzz: $name for ${seconds}s"
  if "$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
       -artifact_prefix="$build/fuzz-artifacts/$short/" "$work/$short"; then
    echo "fuzz: $name passed"
  else
    echo "fuzz: $name FAILED; the input is in $build/fuzz-artifacts/$short/" >&2
    status=1
  fi
done

if [ "$found" -eq 0 ]; then
  echo "fuzz: no fuzz targets in $build/fuzz" >&2
  exit 1
fi
exit "$status"

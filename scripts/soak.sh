#!/usr/bin/env bash
# The demo (scripts/demo.sh) with a display, the default audio output and the
# trace on, held for SOAK_SECONDS (default 1800) and watched every second, on
# both audio paths side by side: with a sound server of its own, and with no
# sound server (nor sound device) at all. SOAK_AUDIO=server or none runs one.
# A path fails when the trace stops for more than SOAK_MAX_PAUSE seconds
# (default 5), when the client dies, ignores SIGTERM, when its resident memory
# grows by more than SOAK_MAX_RSS_KB (default 5000; medians of the first and
# last samples) or its open descriptors by more than SOAK_MAX_FDS (default 16)
# from the first minute to the end, or when
# its output has a GStreamer critical warning or a "would deadlock" line.
# Prints file starts, the longest pause, memory, descriptors and threads at
# start and end, and the size of what the client wrote to stderr.
#
# Usage: soak.sh [BUILD_DIR]   (default: build); writes to SOAK_DIR (default
# soak-run/), one folder per path.
set -euo pipefail

# All in one function, so that bash has read the whole script before it
# runs: editing the file during a half-hour run cannot break that run.
main() {

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${SOAK_SECONDS:-1800}
max_pause=${SOAK_MAX_PAUSE:-5}
max_rss_kb=${SOAK_MAX_RSS_KB:-5000}
max_fds=${SOAK_MAX_FDS:-16}
run=${SOAK_DIR:-$root/soak-run}
for n in "$seconds" "$max_pause" "$max_rss_kb" "$max_fds"; do
  case $n in '' | *[!0-9]*) echo "soak: SOAK_* settings must be whole numbers" >&2; exit 2 ;; esac
done

# Both paths at once, each in a session of its own; fails if either fails.
if [ -z "${SOAK_AUDIO:-}" ]; then
  status=0
  SOAK_AUDIO=server SOAK_DIR=$run/server bash "${BASH_SOURCE[0]}" "$build" >"$run.server.log" 2>&1 &
  server_pid=$!
  SOAK_AUDIO=none SOAK_DIR=$run/none bash "${BASH_SOURCE[0]}" "$build" >"$run.none.log" 2>&1 &
  none_pid=$!
  wait "$server_pid" || status=1
  wait "$none_pid" || status=1
  for path in server none; do
    echo "=== soak with audio path '$path' ($run.$path.log):"
    grep -v '^dbus-daemon' "$run.$path.log" || true
  done
  exit "$status"
fi
case $SOAK_AUDIO in server | none) ;; *) echo "soak: SOAK_AUDIO must be server or none" >&2; exit 2 ;; esac

mkdir -p "$run"
# A display of our own, and a sound server of our own or none at all: no
# server socket the client could find, and a runtime folder without one.
if [ -z "${SOAK_INSIDE:-}" ]; then
  export SOAK_INSIDE=1
  session=()
  [ -n "${DISPLAY:-}" ] || session=(bash "$root/scripts/with-session.sh")
  if [ "$SOAK_AUDIO" = server ]; then
    exec "${session[@]}" bash "$root/scripts/with-sound.sh" bash "${BASH_SOURCE[0]}" "$build"
  fi
  mkdir -p "$run/runtime"
  chmod 700 "$run/runtime"
  exec env -u PULSE_SERVER XDG_RUNTIME_DIR="$run/runtime" "${session[@]}" bash "${BASH_SOURCE[0]}" "$build"
fi
trace=$run/trace.log
: >"$trace"
: >"$run/rss.txt"
unset VELTRANE_AUDIOSINK VELTRANE_VIDEOSINK

demo_pid=""
cleanup() {
  [ -n "$demo_pid" ] && kill "$demo_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

# With DISPLAY set the demo runs the client in the foreground until it ends.
DEMO_DIR=$run/demo VELTRANE_TRACE=$trace bash "$root/scripts/demo.sh" "$build" >"$run/demo.log" 2>&1 &
demo_pid=$!

client_pid=""
for _ in $(seq 300); do
  client_pid=$(pgrep -P "$demo_pid" -x veltrane-media || true)
  [ -n "$client_pid" ] && break
  sleep 0.1
done
[ -n "$client_pid" ] || { echo "soak: the client did not start; demo output:" >&2; cat "$run/demo.log" >&2; exit 1; }

# All answer 0 once the client is gone (the loop reports that).
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$client_pid/status" 2>/dev/null || echo 0; }
fd_count() { { ls "/proc/$client_pid/fd" 2>/dev/null || true; } | wc -l; }
thread_count() { awk '/^Threads:/ { print $2 }' "/proc/$client_pid/status" 2>/dev/null || echo 0; }

failure=""
last_size=-1
paused=0
longest=0
rss_start="" fds_start="" threads_start=""
start_s=$SECONDS
echo "soak: audio path '$SOAK_AUDIO', client $client_pid, $seconds s, trace $trace"
while ((SECONDS - start_s < seconds)); do
  sleep 1
  if ! kill -0 "$client_pid" 2>/dev/null; then
    failure="the client ended by itself after $((SECONDS - start_s)) s"
    break
  fi
  size=$(stat -c %s "$trace")
  if [ "$size" -eq "$last_size" ]; then
    paused=$((paused + 1))
  else
    paused=0
  fi
  last_size=$size
  ((paused > longest)) && longest=$paused
  if ((paused > max_pause)); then
    failure="the trace stopped for more than $max_pause s at $((SECONDS - start_s)) s"
    break
  fi
  # The first minute fills caches and pools; growth is counted from there.
  if [ -z "$rss_start" ] && ((SECONDS - start_s >= 60 || SECONDS - start_s >= seconds - 1)); then
    rss_start=$(rss_kb) fds_start=$(fd_count) threads_start=$(thread_count)
  fi
  # Memory rises and falls with the file that plays: every sample is kept.
  [ -n "$rss_start" ] && echo "$((SECONDS - start_s)) $(rss_kb)" >>"$run/rss.txt"
done
rss_end=$(rss_kb) fds_end=$(fd_count) threads_end=$(thread_count)
: "${rss_start:=$rss_end}" "${fds_start:=$fds_end}" "${threads_start:=$threads_end}"

if [ -n "$failure" ] && kill -0 "$client_pid" 2>/dev/null && command -v gdb >/dev/null 2>&1; then
  gdb -p "$client_pid" -batch -ex 'thread apply all bt' >"$run/backtrace.txt" 2>&1 || true
  echo "soak: backtraces of all threads in $run/backtrace.txt" >&2
fi

if kill -0 "$client_pid" 2>/dev/null; then
  kill -TERM "$client_pid"
  for _ in $(seq 100); do
    kill -0 "$client_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$client_pid" 2>/dev/null; then
    failure="${failure:+$failure; }the client ignored SIGTERM for 10 s"
    kill -KILL "$client_pid" 2>/dev/null || true
  fi
fi
wait "$demo_pid" 2>/dev/null || true
demo_pid=""

starts=$(grep -c '^SetFileName ' "$trace" || true)
echo "soak: $((SECONDS - start_s)) s, $starts file starts, longest trace pause ${longest} s"
echo "soak: resident memory ${rss_start} kB after the first minute, ${rss_end} kB at the end ($((rss_end - rss_start)) kB)"
# Growth is the median of the last tenth of the samples (at least a minute's)
# against the median of as many from the first minute on.
samples=$(wc -l <"$run/rss.txt")
window=$((samples / 10 < 60 ? 60 : samples / 10))
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR ? v[int((NR + 1) / 2)] : 0) }'; }
rss_first=$(head -n "$window" "$run/rss.txt" | awk '{ print $2 }' | median)
rss_last=$(tail -n "$window" "$run/rss.txt" | awk '{ print $2 }' | median)
rss_growth=$((rss_last - rss_first))
echo "soak: resident memory, median of the first and of the last samples: ${rss_first} kB, ${rss_last} kB (${rss_growth} kB)"
echo "soak: open descriptors ${fds_start} after the first minute, ${fds_end} at the end ($((fds_end - fds_start)))"
echo "soak: threads ${threads_start} after the first minute, ${threads_end} at the end"
# The client's output is the demo's log without the demo's own lines.
client_stderr=$(grep -v '^demo: ' "$run/demo.log" | wc -c || true)
criticals=$(grep -c -e 'CRITICAL' -e 'would deadlock' "$run/demo.log" || true)
echo "soak: the client wrote ${client_stderr} bytes to stderr; ${criticals} critical or deadlock lines"
if [ -z "$failure" ] && ((rss_growth > max_rss_kb)); then
  failure="resident memory grew by ${rss_growth} kB (bound $max_rss_kb)"
fi
if [ -z "$failure" ] && ((fds_end - fds_start > max_fds)); then
  failure="open descriptors grew by $((fds_end - fds_start)) (bound $max_fds)"
fi
if [ -z "$failure" ] && ((criticals > 0)); then
  failure="$criticals critical or deadlock lines in the client's output:"$'\n'"$(grep -m 5 -e 'CRITICAL' -e 'would deadlock' "$run/demo.log")"
fi
bash "$root/scripts/trace-summary.sh" "$trace"
if [ -n "$failure" ]; then
  echo "soak: the demo's last output ($run/demo.log):" >&2
  tail -n 20 "$run/demo.log" >&2
  echo "soak: FAILED ($SOAK_AUDIO): $failure" >&2
  exit 1
fi
echo "soak: passed ($SOAK_AUDIO)"
}

main "$@"

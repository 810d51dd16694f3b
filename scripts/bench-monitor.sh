#!/usr/bin/env bash
# CPU per report of the whole client with the tracker monitor open and
# closed, at 240 frames a second of six trackers (1440 reports/s) from the
# simulator. Runs alternate closed and open, each with a fresh client on a
# private virtual display; the monitor is opened with View > Trackers from
# the keyboard. Prints each run and the medians, and their ratio.
# Usage: bench-monitor.sh [BUILD_DIR]   ($RUNS pairs, default 5; $SECONDS_PER_RUN, default 10)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
if [ -z "${BENCH_SESSION:-}" ]; then
  export BENCH_SESSION=1
  exec env -u DISPLAY bash "$root/scripts/with-session.sh" bash "${BASH_SOURCE[0]}" "$build"
fi
runs=${RUNS:-5}
seconds=${SECONDS_PER_RUN:-10}
client=$build/app/veltrane-media
sim=$build/tools/tracksim/veltrane-tracksim
for tool in xdotool busctl; do
  command -v "$tool" >/dev/null || { echo "bench-monitor: $tool is missing; run 'make deps'" >&2; exit 1; }
done

lib_name=bench-monitor
source "$root/scripts/client-lib.sh"
work=$(mktemp -d -t veltrane-bench.XXXXXX)
sim_pid="" client_pid=""
trap stop_programs EXIT

start_sim synthetic --port 0 --trackers 6 --rate 240 --pattern circle,figure8,random-walk --quiet

# The demo's matrix without media files: routing and the property driver run
# for every update, nothing is decoded.
{
  connect_settings "$sim_port"
  cat <<INI
Rate=1,4,1,0,0,1.000000,0.250000
Size=1,2,1,1,0,300.000000,100.000000
Position=1,1,1,1,0,220.000000,120.000000
Volume=1,3,0,0,1,-1500.000000,1500.000000
INI
} >"$work/bench.ini"

# Never starts a client by activation while none runs: the activation file
# names whichever build last started normally.
reports() {
  busctl --user --auto-start=no call VeltraneMedia.Document /VeltraneMedia/Document \
    VeltraneMedia.Control1 GetStatus | awk '{ print $NF }'
}
cpu_ticks() {
  # utime + stime, fields 14 and 15 of /proc/PID/stat (after the command name).
  sed 's/^.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'
}

one_run() {
  local mode=$1 t0 t1 r0 r1
  VELTRANE_AUDIOSINK="fakesink sync=true" VELTRANE_VIDEOSINK="fakesink sync=true" \
    "$client" "$work/bench.ini" >"$work/client.log" 2>&1 &
  client_pid=$!
  r0=""
  for _ in $(seq 100); do
    r0=$(reports 2>/dev/null || true)
    [ -n "$r0" ] && [ "$r0" -gt 0 ] && break
    sleep 0.2
  done
  [ -n "$r0" ] && [ "$r0" -gt 0 ] || { echo "bench-monitor: the client received no reports" >&2; exit 1; }
  if [ "$mode" = open ]; then
    find_windows "$client_pid"
    [ -n "$main_window" ] || { echo "bench-monitor: main window not found" >&2; exit 1; }
    open_monitor "$main_window"
  fi
  sleep 2  # settled: window placed, monitor drawn
  t0=$(cpu_ticks "$client_pid"); r0=$(reports)
  sleep "$seconds"
  t1=$(cpu_ticks "$client_pid"); r1=$(reports)
  kill "$client_pid"; wait "$client_pid" 2>/dev/null || true
  client_pid=""
  # Microseconds of CPU per report.
  awk -v t="$((t1 - t0))" -v hz="$(getconf CLK_TCK)" -v n="$((r1 - r0))" \
    'BEGIN { printf "%.2f %d\n", t / hz * 1e6 / n, n }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/closed" ; : >"$work/open"
for ((i = 1; i <= runs; i++)); do
  for mode in closed open; do
    read -r us n < <(one_run "$mode")
    echo "run $i monitor $mode: $us us CPU per report ($n reports in ${seconds} s)"
    echo "$us" >>"$work/$mode"
  done
done
closed=$(median <"$work/closed")
open=$(median <"$work/open")
echo "median closed: $closed us/report; median open: $open us/report; open/closed: $(awk -v a="$open" -v b="$closed" 'BEGIN { printf "%.2f", a / b }')"

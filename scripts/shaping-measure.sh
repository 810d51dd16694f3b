#!/usr/bin/env bash
# Window jitter and step latency of the Position row through the real
# program, without and with smoothing, side by side in one run.
#
# The simulator replays a tracker at 100 reports a second that stands still
# with +-5 px of noise and steps 200 px every 3 s (ten steps, up and down).
# The client (on a private virtual display) maps it 1:1 onto the player
# window's position; its trace of window moves, stamped as each line arrives,
# gives per still stretch the window's time-weighted standard deviation, and
# per step the time from the first move of the step to the move that reaches
# 90 % of it. Medians over the stretches and steps are printed for each run,
# and their ratios.
#
# Usage: shaping-measure.sh [BUILD_DIR] [FILTER]   (FILTER default 1.0,0.007,0)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
filter=${2:-1.0,0.007,0}
client=$build/app/veltrane-media
sim=$build/tools/tracksim/veltrane-tracksim
for program in "$client" "$sim"; do
  [ -x "$program" ] || { echo "shaping-measure: $program is missing; run 'make build' first" >&2; exit 1; }
done

if [ -z "${SHAPING_SESSION:-}" ]; then
  export SHAPING_SESSION=1
  exec bash "$root/scripts/with-session.sh" bash "${BASH_SOURCE[0]}" "$build" "$filter"
fi

lib_name=shaping-measure
source "$root/scripts/client-lib.sh"
work=$(mktemp -d)
sim_pid=""
client_pid=""
trap stop_programs EXIT

# The recording: 1 s of lead-in, then ten 3 s stretches at 400 / 600 px.
awk 'BEGIN {
  srand(16)
  print "# noisy still tracker with 200 px steps"
  for (n = 0; n < 3100; n++) {
    t = n / 100
    base = (n < 100) ? 400 : (int((n - 100) / 300) % 2 ? 600 : 400)
    printf "%.3f [R=0,D=1,X=%.3f,Y=%.3f,Z=0]\\r\\n\n", t, base + 10 * rand() - 5, 300 + 10 * rand() - 5
  }
}' >"$work/steps.rec"

# One client run; prints "jitter_px step_ms moves" from its trace.
measure() {
  local label=$1 filter_line=$2 ini=$work/$1.ini trace=$work/$1.trace
  start_sim replay "$work/steps.rec" --port 0 --close --quiet
  {
    connect_settings "$sim_port"
    echo "FileCount=0"
    echo "Position=1,1,1,1,0,0.000000,1.000000"
    [ -n "$filter_line" ] && echo "$filter_line"
  } >"$ini"
  : >"$trace"
  VELTRANE_TRACE=- "$client" "$ini" 2> >(while IFS= read -r l; do
      case $l in "SetWindowPos topmost"*" 0x0141" | "SetWindowPos topmost"*" 0x0181") echo "$EPOCHREALTIME $l" ;; esac
    done >"$trace") >/dev/null &
  client_pid=$!
  # The replay lasts 31 s; the simulator closes the connection at its end.
  sleep 34
  kill -TERM "$client_pid" 2>/dev/null || true
  wait "$client_pid" 2>/dev/null || true
  client_pid=""
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=""
  sleep 0.5
  awk -v label="$label" '
    function median(a, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    # Time-weighted standard deviation of x over [from, to) of the still stretch.
    function stretch(from, to,   i, w, s, s2, t0, t1, m) {
      s = s2 = w = 0
      for (i = 1; i <= n; i++) {
        t0 = (i == 1 || T[i] < from) ? from : T[i]
        t1 = (i == n || T[i + 1] > to) ? to : T[i + 1]
        if (t1 <= t0 || T[i] >= to) continue
        if (i < n && T[i + 1] < from) continue
        w += t1 - t0; s += X[i] * (t1 - t0); s2 += X[i] * X[i] * (t1 - t0)
      }
      if (w <= 0) return -1
      m = s / w
      return sqrt(s2 / w - m * m > 0 ? s2 / w - m * m : 0)
    }
    { n++; T[n] = $1; X[n] = $4 }
    END {
      if (n < 10) { print label ": too few window moves (" n ")" > "/dev/stderr"; exit 1 }
      # Steps: the first move out of the old level, and the first at 90 % of the new one.
      level = 400; ns = 0
      for (i = 1; i <= n; i++) {
        if (!moving && ((level == 400 && X[i] > 420) || (level == 600 && X[i] < 580))) { moving = 1; start = T[i]; starts[++nst] = T[i] }
        if (moving && ((level == 400 && X[i] >= 580) || (level == 600 && X[i] <= 420))) {
          step[++ns] = (T[i] - start) * 1000; moving = 0; level = 1000 - level
        }
      }
      # Still stretches: from 1 s after a step (the filter settled) to the next step.
      nj = 0
      for (k = 1; k < nst; k++) { j = stretch(starts[k] + 1.0, starts[k + 1] - 0.05); if (j >= 0) jit[++nj] = j }
      if (ns == 0 || nj == 0) { print label ": no steps found" > "/dev/stderr"; exit 1 }
      printf "%s %.3f %.1f %d %d %d\n", label, median(jit, nj), median(step, ns), n, nj, ns
    }' "$trace"
}

raw=$(measure raw "")
smooth=$(measure smoothed "PositionFilter=$filter")
echo "$raw" | awk '{ printf "without filter:  jitter %.3f px (median of %d stretches), step to 90 %% %.1f ms (median of %d steps), %d window moves\n", $2, $5, $3, $6, $4 }'
echo "$smooth" | awk -v f="$filter" '{ printf "PositionFilter=%s: jitter %.3f px (median of %d stretches), step to 90 %% %.1f ms (median of %d steps), %d window moves\n", f, $2, $5, $3, $6, $4 }'
paste -d' ' <(echo "$raw") <(echo "$smooth") | awk '{ jitter = $8 > 0 ? $2 / $8 : 0; moves = $10 > 0 ? $4 / $10 : 0
         printf "jitter ratio (without / with): %.2f; window moves ratio: %.2f\n", jitter, moves }'

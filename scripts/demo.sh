#!/usr/bin/env bash
# The whole system on one machine: generates a few clips, starts the
# tracking-server simulator on loopback and the client with a demo settings
# file that binds the simulator's trackers to the player window.
#
# Usage: demo.sh [BUILD_DIR]   (default: build)
#
# With a display the demo runs until the client is closed. Without one
# (DISPLAY unset, as in CI or over ssh) it runs under a virtual display for
# DEMO_SECONDS (default 20), then prints a summary of what the player did,
# the last 20 lines of its trace and where the whole trace is.
# Everything it writes goes to DEMO_DIR (default demo-run/ in the checkout).
# DEMO_HOOK, a shell command, runs once DEMO_HOOK_AFTER seconds (default 5)
# into a run without display, with the client's process id in DEMO_CLIENT_PID.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
run=${DEMO_DIR:-$root/demo-run}
seconds=${DEMO_SECONDS:-20}
client=$build/app/veltrane-media
sim=$build/tools/tracksim/veltrane-tracksim

for program in "$client" "$sim"; do
  [ -x "$program" ] || { echo "demo: $program is missing; run 'make build' first" >&2; exit 1; }
done
case $seconds in '' | *[!0-9]*) echo "demo: DEMO_SECONDS must be a whole number" >&2; exit 2 ;; esac

# No display: run the rest inside a virtual session, once.
if [ -z "${DISPLAY:-}" ] && [ -z "${DEMO_HEADLESS:-}" ]; then
  export DEMO_HEADLESS=1
  exec bash "$root/scripts/with-session.sh" bash "${BASH_SOURCE[0]}" "$build"
fi

mkdir -p "$run"
clips=$run/clips
bash "$root/scripts/make-demo-clips.sh" "$clips" >/dev/null
mapfile -t files < <(ls "$clips"/*.webm | sort)

sim_pid=""
client_pid=""
cleanup() {
  [ -n "$client_pid" ] && kill "$client_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

# Five trackers: 1, 2, 4 and 5 circle (x and y from -1 to 1, each a fifth of
# a turn behind the one before), 3 walks at random (x, y and z from -1 to 1).
# The simulator picks a free port and names it on its first line.
coproc SIM { exec "$sim" synthetic --port 0 --trackers 5 --rate 20 \
               --pattern circle,circle,random-walk,circle,circle --quiet; }
sim_pid=$SIM_PID
read -r -t 10 line <&"${SIM[0]}" || { echo "demo: the simulator did not start" >&2; exit 1; }
port=${line##* }
case $port in '' | *[!0-9]*) echo "demo: unexpected simulator output: $line" >&2; exit 1 ;; esac

# The player moves in the lower right part of the screen, clear of the main
# window's menu bar and toolbar wherever the window manager puts that window
# (the top left corner, or the middle of the screen): the screen's height
# less 460 is the middle of its circle.
height=$(xdpyinfo 2>/dev/null | awk '/dimensions:/ { split($2, a, "x"); print a[2] }' || true)
case ${height:-} in '' | *[!0-9]*) height=800 ;; esac
middle=$((height > 800 ? height - 460 : 340))

# Rows are server,device,X,Y,Z,offset,scale; device d is tracker d, and a
# value is position * D * scale + offset (D is 1 here). Server 0 binds nothing.
#   File      tracker 5 x: 2x + 2 in 0..4      -> the four clips in turn
#   Rate      tracker 4 x: 0.25x + 1           -> 0.75 to 1.25 times normal speed
#   Size      tracker 2 x, y: 60x + 240        -> 180 to 300 pixels wide and high
#   Position  tracker 1 x, y: 120x + middle    -> left and top from middle - 120 to middle + 120
#   Volume    tracker 3 z: 1500z - 1500        -> -30 dB to full
# So the window, frame included, stays inside middle - 120 .. middle + 450:
# on a screen of 1080 lines 500..1070, with the menus of a main window in the
# middle of the screen at about 300..350.
ini=$run/demo.ini
{
  echo "[Veltrane Media]"
  echo "TitleBar=true"
  echo "SocketPort=$port"
  echo "ServerCount=1"
  echo "Server1=127.0.0.1"
  echo "AutoConnect=true"
  echo "AutoPlay=true"
  echo "AutoReconnect=true"
  echo "FileCount=${#files[@]}"
  for i in "${!files[@]}"; do echo "File$((i + 1))=${files[$i]}"; done
  echo "File=1,5,1,0,0,2.000000,2.000000"
  echo "Enable=0,0,0,0,0,0.000000,1.000000"
  echo "Rate=1,4,1,0,0,1.000000,0.250000"
  echo "Size=1,2,1,1,0,240.000000,60.000000"
  echo "Position=1,1,1,1,0,$middle.000000,120.000000"
  echo "Blank=0,0,0,0,0,0.000000,1.000000"
  echo "Volume=1,3,0,0,1,-1500.000000,1500.000000"
  echo "Balance=0,0,0,0,0,0.000000,1.000000"
  echo "Mute=0,0,0,0,0,0.000000,1.000000"
} >"$ini"

echo "demo: simulator on 127.0.0.1 port $port, settings $ini"

if [ -z "${DEMO_HEADLESS:-}" ]; then
  echo "demo: close the client's main window to end the demo"
  "$client" "$ini"
  exit 0
fi

# Headless: a fixed run with the trace on; no sound device is needed.
trace=$run/trace.log
: >"$trace"
export VELTRANE_AUDIOSINK=${VELTRANE_AUDIOSINK:-fakesink sync=true}
VELTRANE_TRACE=$trace "$client" "$ini" >"$run/client.log" 2>&1 &
client_pid=$!
for ((i = 0; i < seconds; i++)); do
  sleep 1
  kill -0 "$client_pid" 2>/dev/null || break
  # A command to run once while the demo plays (scripts/screenshots.sh uses it).
  if [ -n "${DEMO_HOOK:-}" ] && [ "$((i + 1))" -eq "${DEMO_HOOK_AFTER:-5}" ]; then
    DEMO_CLIENT_PID=$client_pid bash -c "$DEMO_HOOK"
  fi
done
if kill -0 "$client_pid" 2>/dev/null; then
  kill -TERM "$client_pid"
  status=0
  wait "$client_pid" || status=$?
else
  status=0
  wait "$client_pid" || status=$?
  echo "demo: the client ended by itself after $i s (status $status); its output:" >&2
  cat "$run/client.log" >&2
fi
client_pid=""

bash "$root/scripts/trace-summary.sh" "$trace"
echo "demo: the last 20 lines of the player's trace:"
tail -n 20 "$trace"
echo "demo: the whole trace ($(wc -l <"$trace") lines) is in $trace"
[ "$status" -eq 0 ] || { echo "demo: the client exited with status $status" >&2; exit 1; }

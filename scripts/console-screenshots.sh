#!/usr/bin/env bash
# Takes the README's pictures of the operator's console from the real
# program on a private virtual display: the health indicator in each of its
# states (a server that sends, then falls silent, then goes away; a kept-up
# connection being tried again), the log window and the show settings dialog.
# Usage: console-screenshots.sh [BUILD_DIR]   (writes docs/screenshots/health-*.png,
#        log-window.png, show-settings.png)
set -euo pipefail

shot_name=console-screenshots
source "$(dirname "${BASH_SOURCE[0]}")/shot-lib.sh"
shot_require xdotool import convert

if [ -z "${CONSOLE_SHOT_INNER:-}" ]; then
  export CONSOLE_SHOT_INNER=1
  exec env -u DISPLAY bash "$shot_root/scripts/with-session.sh" bash "${BASH_SOURCE[0]}" "$@"
fi

build=$(cd "${1:-$shot_root/build}" && pwd)
client=$build/app/veltrane-media
sim=$build/tools/tracksim/veltrane-tracksim
lib_name=$shot_name
work=$(mktemp -d)
client_pid="" sim_pid=""
trap stop_programs EXIT
export VELTRANE_AUDIOSINK="fakesink sync=true"

# The status bar of window ID (its bottom 26 pixels) into FILE.
shot_status() {
  import -window "$1" "$2.full.png"
  convert "$2.full.png" -gravity South -crop 0x26+0+0 +repage "$2.tmp.png"
  rm -f "$2.full.png"
  shot_optimise "$2"
}

# Starts the client with settings file $1 and waits for its main window.
start_client() {
  "$client" "$1" >"$work/client.log" 2>&1 &
  client_pid=$!
  local n
  for n in $(seq 50); do
    find_windows "$client_pid"
    [ -n "$main_window" ] && break
    sleep 0.2
  done
  [ -n "$main_window" ] || { echo "$shot_name: no main window" >&2; exit 1; }
  shot_place "$main_window" 900 300 0 0
  sleep 1
}

stop_client() {
  kill "$client_pid" 2>/dev/null || true
  wait "$client_pid" 2>/dev/null || true
  client_pid=""
}

# 1. A server that sends one report, then nothing, then goes away.
mkfifo "$work/reports"
exec 7<>"$work/reports"  # held open: the simulator waits for more
coproc SIM { exec "$sim" raw --port 0 <"$work/reports" 2>/dev/null; }
sim_pid=$SIM_PID
read -r -t 10 line <&"${SIM[0]}" || { echo "$shot_name: the simulator did not start" >&2; exit 1; }
port=${line##* }
{ connect_settings "$port"; echo "StaleSeconds=5"; } >"$work/silent.ini"
start_client "$work/silent.ini"
printf '[R=0,D=1,X=0.5,Y=0.5,Z=0]' >&7
sleep 0.3
shot_status "$main_window" "$shot_out/health-fresh.png"
sleep 2.5
shot_status "$main_window" "$shot_out/health-silent.png"
sleep 3.5
shot_status "$main_window" "$shot_out/health-stale.png"

# The log window and the dialog, from the View menu's keys: view_item KEY
# TITLE chooses the item of mnemonic KEY and sets found to the window TITLE.
view_item() {
  xdotool windowactivate --sync "$main_window"
  xdotool key alt+v
  sleep 0.5
  xdotool key "$1"
  sleep 1
  found=$(xdotool search --onlyvisible --name "^$2\$" | head -n 1)
  [ -n "$found" ] || { echo "$shot_name: no window $2" >&2; exit 1; }
}
view_item l Log
shot_place "$found" 900 260 0 340
sleep 0.5
shot_window "$found" "$shot_out/log-window.png" -frame
view_item e 'Show Settings'
dialog=$found
xdotool windowmove --sync "$dialog" 940 40
sleep 0.5
shot_window "$dialog" "$shot_out/show-settings.png" -frame
xdotool windowactivate --sync "$dialog" 2>/dev/null || true
xdotool key Escape

# The server goes away.
exec 7>&-
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
sim_pid=""
sleep 1
shot_status "$main_window" "$shot_out/health-lost.png"
stop_client

# 2. A kept-up connection whose server went away.
start_sim synthetic --port 0 --trackers 1 --rate 20 --quiet
{ connect_settings "$sim_port"; echo "AutoReconnect=true"; } >"$work/kept.ini"
start_client "$work/kept.ini"
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
sim_pid=""
sleep 4.5  # the first attempt after 2 s fails; the second waits
shot_status "$main_window" "$shot_out/health-reconnecting.png"
stop_client

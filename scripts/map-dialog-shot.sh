#!/usr/bin/env bash
# Takes the README's picture of the Map dialog during a Learn from the real
# program: the demo runs on a private virtual display; a few seconds in, the
# matrix panel's context menu (Shift+F10) opens "Map Position...", Learn is
# pressed, and after a few seconds of the simulator's circling tracker the
# dialog is captured.
# Usage: map-dialog-shot.sh [BUILD_DIR]   (writes docs/screenshots/map-dialog.png)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

for tool in xdotool import convert; do
  command -v "$tool" >/dev/null || { echo "map-dialog-shot: $tool is missing; run 'make deps'" >&2; exit 1; }
done

# Runs inside the demo, with its display and its client's process id.
capture() {
  local pid=$1 file=$2 id title main="" dialog=""
  for id in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    title=$(xdotool getwindowname "$id" 2>/dev/null || true)
    case $title in VeltraneMedia*) main=$id ;; esac
  done
  [ -n "$main" ] || { echo "map-dialog-shot: main window not found" >&2; return 1; }
  xdotool windowsize --sync "$main" 900 460
  xdotool windowmove --sync "$main" 860 60
  xdotool windowactivate --sync "$main"
  sleep 0.5
  # A right click on the Position row's label (where the main window at this
  # size shows it) opens the label's menu, whose one entry is "Map...".
  xdotool mousemove --window "$main" "${SHOT_LABEL_X:-275}" "${SHOT_LABEL_Y:-212}" click 3
  sleep 0.5
  xdotool mousemove_relative 25 9 click 1
  local n
  for n in $(seq 20); do
    dialog=$(xdotool search --onlyvisible --name '^Map Position$' 2>/dev/null | head -n 1 || true)
    [ -n "$dialog" ] && break
    sleep 0.2
  done
  [ -n "$dialog" ] || { import -window root "$file.failed.png"; echo "map-dialog-shot: the Map dialog did not open (screen in $file.failed.png)" >&2; return 1; }
  # Beside the player window, which moves within 100..740 both ways.
  xdotool windowmove --sync "$dialog" "${SHOT_DIALOG_X:-1000}" "${SHOT_DIALOG_Y:-480}"
  xdotool windowactivate --sync "$dialog"
  # A wanted output range and a slow filter, whose lag the plot then shows.
  xdotool key --clearmodifiers alt+o
  xdotool type --delay 20 "100"
  xdotool key Tab
  xdotool type --delay 20 "900"
  xdotool key --clearmodifiers alt+m ctrl+a
  xdotool type --delay 20 "0.5"
  xdotool key Tab
  xdotool key --clearmodifiers alt+l
  sleep "${SHOT_LEARN_SECONDS:-4}"
  import -window "$dialog" -frame "$file.tmp.png"
  convert "$file.tmp.png" -strip -dither None -colors 96 -define png:compression-level=9 "PNG8:$file"
  rm -f "$file.tmp.png"
  echo "map-dialog-shot: $file ($(stat -c %s "$file") bytes)"
}

if [ "${1:-}" = "--capture" ]; then
  capture "$2" "$3"
  exit
fi

build=$(cd "${1:-$root/build}" && pwd)
out=$root/docs/screenshots
mkdir -p "$out"
run=$(mktemp -d -t veltrane-demo.XXXXXX)
trap 'rm -rf "$run"' EXIT
env -u DISPLAY DEMO_SECONDS=${DEMO_SECONDS:-14} DEMO_HOOK_AFTER=${SHOT_AFTER:-4} \
  DEMO_HOOK="bash '$root/scripts/map-dialog-shot.sh' --capture \"\$DEMO_CLIENT_PID\" '$out/map-dialog.png'" \
  DEMO_DIR="$run" bash "$root/scripts/demo.sh" "$build" >/dev/null

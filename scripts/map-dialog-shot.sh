#!/usr/bin/env bash
# Takes the README's picture of the Map dialog with two axes learned, from the
# real program: the demo runs on a private virtual display; a few seconds in,
# the Position row label's menu opens "Map...", X and Y are mapped onto a part
# of the screen (Y inverted, smoothstep), both learn one turn of the
# simulator's circling tracker, the mapping is applied and the dialog is
# captured.
# Usage: map-dialog-shot.sh [BUILD_DIR]   (writes docs/screenshots/map-dialog.png)
set -euo pipefail

shot_name=map-dialog-shot
source "$(dirname "${BASH_SOURCE[0]}")/shot-lib.sh"
shot_require xdotool import convert

# Runs inside the demo, with its display and its client's process id.
capture() {
  local pid=$1 file=$2 dialog=""
  find_windows "$pid"
  [ -n "$main_window" ] || { echo "map-dialog-shot: main window not found" >&2; return 1; }
  shot_place "$main_window" 900 460 860 60
  xdotool windowactivate --sync "$main_window"
  sleep 0.5
  # A right click on the Position row's label (where the main window at this
  # size shows it) opens the label's menu, whose one entry is "Map...".
  xdotool mousemove --window "$main_window" "${SHOT_LABEL_X:-275}" "${SHOT_LABEL_Y:-212}" click 3
  sleep 0.5
  xdotool mousemove_relative 25 9 click 1
  local n
  for n in $(seq 20); do
    dialog=$(xdotool search --onlyvisible --name '^Map Position$' 2>/dev/null | head -n 1 || true)
    [ -n "$dialog" ] && break
    sleep 0.2
  done
  [ -n "$dialog" ] || { import -window root "$file.failed.png"; echo "map-dialog-shot: the Map dialog did not open (screen in $file.failed.png)" >&2; return 1; }
  # Beside the player window, which the mapping keeps within 100..600 (plus
  # its size, at most 400) both ways.
  xdotool windowmove --sync "$dialog" "${SHOT_DIALOG_X:-1060}" "${SHOT_DIALOG_Y:-120}"
  xdotool windowactivate --sync "$dialog"
  sleep 0.3
  # Each axis box's check, then Tab through its fields: input from, to,
  # output from, to, curve, clamp, Learn.
  axis() {  # LETTER OUT0 OUT1 CURVE_DOWNS
    local n
    xdotool key --clearmodifiers "alt+$1"
    xdotool key Tab Tab Tab ctrl+a
    xdotool type --delay 20 "$2"
    xdotool key Tab ctrl+a
    xdotool type --delay 20 "$3"
    xdotool key Tab
    for ((n = 0; n < $4; n++)); do xdotool key Down; done
    xdotool key Tab space Tab space
  }
  axis x 100 600 0
  axis y 600 100 2
  # One turn of the circle takes 4 seconds.
  sleep "${SHOT_LEARN_SECONDS:-4.5}"
  # Stop Y (focused), then back through Y's box to X's Learn and stop it.
  xdotool key space
  xdotool key shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab space
  xdotool key --clearmodifiers alt+a
  sleep 1
  [ -z "${SHOT_DEBUG:-}" ] || import -window root "$file.root.png"
  shot_window "$dialog" "$file" -frame
}

shot_main 18 4 "$shot_out/map-dialog.png" "$@"

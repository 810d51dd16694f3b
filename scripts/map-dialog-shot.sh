#!/usr/bin/env bash
# Takes the README's picture of the Map dialog during a Learn from the real
# program: the demo runs on a private virtual display; a few seconds in, the
# matrix panel's context menu (Shift+F10) opens "Map Position...", Learn is
# pressed, and after a few seconds of the simulator's circling tracker the
# dialog is captured.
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
  shot_window "$dialog" "$file" -frame
}

shot_main 14 4 "$shot_out/map-dialog.png" "$@"

#!/usr/bin/env bash
# Takes the README's picture of the tracker monitor from the real program:
# the demo runs on a private virtual display, and a few seconds in View >
# Trackers is opened with the keyboard, as a user would, and the main window
# is captured.
# Usage: monitor-screenshot.sh [BUILD_DIR]   (writes docs/screenshots/tracker-monitor.png)
set -euo pipefail

shot_name=monitor-screenshot
source "$(dirname "${BASH_SOURCE[0]}")/shot-lib.sh"
shot_require xdotool import convert

# Runs inside the demo, with its display and its client's process id.
capture() {
  local pid=$1 out=$2
  find_windows "$pid"
  [ -n "$main_window" ] || { echo "monitor-screenshot: main window not found" >&2; return 1; }
  # The player window out of the way (the demo moves it over the screen's
  # lower right part), and room for the monitor beside the panels.
  [ -z "$other_window" ] || xdotool windowunmap "$other_window"
  shot_place "$main_window" 1500 860 0 0
  open_monitor "$main_window"
  sleep 4  # rates over a whole second, and trails to draw
  shot_window "$main_window" "$out/tracker-monitor.png" -frame
}

shot_main 14 4 "$shot_out" "$@"

#!/usr/bin/env bash
# Takes the README's screenshots from the real program: the demo (simulator
# and client) runs on a private virtual display, and a few seconds in, the
# main window and the player window are captured and stored as small PNGs.
# Usage: screenshots.sh [BUILD_DIR]   (writes docs/screenshots/*.png)
set -euo pipefail

shot_name=screenshots
source "$(dirname "${BASH_SOURCE[0]}")/shot-lib.sh"
shot_require xdotool import convert

# Runs inside the demo, with its display and its client's process id.
capture() {
  local pid=$1 out=$2
  find_windows "$pid"
  [ -n "$main_window" ] && [ -n "$other_window" ] || { echo "screenshots: windows not found (main '$main_window', player '$other_window')" >&2; return 1; }
  # The main window just large enough for its two panels, and to the right
  # of everywhere the demo moves the player window (on the 1080 lines of the
  # virtual screen left and top 500 to 740, at most 300 by 300), so that
  # neither covers the other.
  shot_place "$main_window" 900 460 1015 20
  sleep 1  # both windows repaint what the other covered
  # A clip that has just been switched shows black for a moment; wait for a
  # picture.
  local n
  for n in $(seq 20); do
    import -window "$other_window" -frame "$out/player-window.png.tmp.png"
    [ "$(convert "$out/player-window.png.tmp.png" -format '%[fx:mean > 0.08]' info:)" = 1 ] && break
    sleep 0.2
  done
  shot_optimise "$out/player-window.png"
  shot_window "$main_window" "$out/main-window.png" -frame
}

shot_main 10 6 "$shot_out" "$@"
ls -l "$shot_out"

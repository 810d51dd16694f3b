#!/usr/bin/env bash
# Takes the README's picture of the tracker monitor from the real program:
# the demo runs on a private virtual display, and a few seconds in View >
# Trackers is opened with the keyboard, as a user would, and the main window
# is captured.
# Usage: monitor-screenshot.sh [BUILD_DIR]   (writes docs/screenshots/tracker-monitor.png)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

for tool in xdotool import convert; do
  command -v "$tool" >/dev/null || { echo "monitor-screenshot: $tool is missing; run 'make deps'" >&2; exit 1; }
done

# Runs inside the demo, with its display and its client's process id.
capture() {
  local pid=$1 out=$2 id main=""
  for id in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    case $(xdotool getwindowname "$id" 2>/dev/null || true) in
      VeltraneMedia*) main=$id ;;
    esac
  done
  [ -n "$main" ] || { echo "monitor-screenshot: main window not found" >&2; return 1; }
  # Right of everywhere the demo moves the player window, so it covers nothing.
  xdotool windowsize --sync "$main" 1000 700
  xdotool windowmove --sync "$main" 760 40
  xdotool windowactivate --sync "$main"
  # View > Trackers: Alt+V opens the menu, R is the item's mnemonic.
  xdotool key alt+v
  sleep 0.5
  xdotool key r
  sleep 4  # rates over a whole second, and trails to draw
  import -window "$main" -frame "$out/tracker-monitor.png.tmp.png"
  convert "$out/tracker-monitor.png.tmp.png" -strip -dither None -colors 96 -define png:compression-level=9 \
    "PNG8:$out/tracker-monitor.png"
  rm -f "$out/tracker-monitor.png.tmp.png"
  echo "monitor-screenshot: $out/tracker-monitor.png ($(stat -c %s "$out/tracker-monitor.png") bytes)"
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
  DEMO_HOOK="bash '$root/scripts/monitor-screenshot.sh' --capture \"\$DEMO_CLIENT_PID\" '$out'" \
  DEMO_DIR="$run" bash "$root/scripts/demo.sh" "$build" >/dev/null

#!/usr/bin/env bash
# Takes the README's screenshots from the real program: the demo (simulator
# and client) runs on a private virtual display, and a few seconds in, the
# main window and the player window are captured and stored as small PNGs.
# Usage: screenshots.sh [BUILD_DIR]   (writes docs/screenshots/*.png)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

for tool in xdotool import convert; do
  command -v "$tool" >/dev/null || { echo "screenshots: $tool is missing; run 'make deps'" >&2; exit 1; }
done

# Runs inside the demo, with its display and its client's process id.
capture() {
  local pid=$1 out=$2 id title main="" player=""
  for id in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    title=$(xdotool getwindowname "$id" 2>/dev/null || true)
    case $title in
      VeltraneMedia*) main=$id ;;
      *) player=$id ;;
    esac
  done
  [ -n "$main" ] && [ -n "$player" ] || { echo "screenshots: windows not found (main '$main', player '$player')" >&2; return 1; }
  # The main window just large enough for its two panels, and to the right
  # of everywhere the demo moves the player window (left and top 100 to 340,
  # at most 400 by 400), so that neither covers the other.
  xdotool windowsize --sync "$main" 900 460
  xdotool windowmove --sync "$main" 860 60
  sleep 1  # both windows repaint what the other covered
  # A clip that has just been switched shows black for a moment; wait for a
  # picture.
  local n
  for n in $(seq 20); do
    import -window "$player" -frame "$out/player-window.png.tmp.png"
    [ "$(convert "$out/player-window.png.tmp.png" -format '%[fx:mean > 0.08]' info:)" = 1 ] && break
    sleep 0.2
  done
  optimise "$out/player-window.png"
  shot "$main" "$out/main-window.png" -frame
}

shot() {
  local id=$1 file=$2
  shift 2
  import -window "$id" "$@" "$file.tmp.png"
  optimise "$file"
}

# FILE.tmp.png becomes FILE, small.
optimise() {
  local file=$1
  # A palette of 96 colours keeps the text sharp and the files a few tens of KB.
  convert "$file.tmp.png" -strip -dither None -colors 96 -define png:compression-level=9 "PNG8:$file"
  rm -f "$file.tmp.png"
  echo "screenshots: $file ($(stat -c %s "$file") bytes)"
}

if [ "${1:-}" = "--capture" ]; then
  capture "$2" "$3"
  exit
fi

build=$(cd "${1:-$root/build}" && pwd)
out=$root/docs/screenshots
mkdir -p "$out"

# Always a private display, so the pictures do not depend on the desktop in
# use; a short scratch path, so the file list box shows whole names.
run=$(mktemp -d /tmp/veltrane-demo.XXXXXX)
trap 'rm -rf "$run"' EXIT
env -u DISPLAY DEMO_SECONDS=${DEMO_SECONDS:-10} DEMO_HOOK_AFTER=${SHOT_AFTER:-6} \
  DEMO_HOOK="bash '$root/scripts/screenshots.sh' --capture \"\$DEMO_CLIENT_PID\" '$out'" \
  DEMO_DIR="$run" bash "$root/scripts/demo.sh" "$build" >/dev/null
ls -l "$out"

# Sourced by the scripts that take the README's pictures from the real
# program: the tool check, capturing a window as a small PNG, and running the
# demo with the calling script as its hook; the client's windows are found
# with client-lib.sh. The caller sets shot_name (the prefix of its messages)
# first.
source "$(dirname "${BASH_SOURCE[0]}")/client-lib.sh"

shot_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
shot_out=$shot_root/docs/screenshots

# Exits unless every tool named is installed.
shot_require() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$shot_name: $tool is missing; run 'make deps'" >&2; exit 1; }
  done
}

# Resizes window ID to W by H and moves it to X, Y.
shot_place() {
  xdotool windowsize --sync "$1" "$2" "$3"
  xdotool windowmove --sync "$1" "$4" "$5"
}

# FILE.tmp.png becomes FILE, small.
shot_optimise() {
  local file=$1
  # A palette of 96 colours keeps the text sharp and the files a few tens of KB.
  convert "$file.tmp.png" -strip -dither None -colors 96 -define png:compression-level=9 "PNG8:$file"
  rm -f "$file.tmp.png"
  echo "$shot_name: $file ($(stat -c %s "$file") bytes)"
}

# Captures window ID into FILE; further arguments go to import.
shot_window() {
  local id=$1 file=$2
  shift 2
  import -window "$id" "$@" "$file.tmp.png"
  shot_optimise "$file"
}

# shot_main SECONDS AFTER TARGET ARGS...: with ARGS "--capture PID TARGET"
# (as the demo runs its hook) calls the caller's capture PID TARGET and exits.
# Otherwise, with ARGS [BUILD_DIR], runs the demo for SECONDS (DEMO_SECONDS
# overrides) on a private display, whatever the desktop, and AFTER seconds in
# (SHOT_AFTER overrides) the calling script with "--capture CLIENT_PID
# TARGET". The demo's scratch folder is made by mktemp in its default place:
# a short path (without TMPDIR), so the file list box shows whole names.
shot_main() {
  local seconds=$1 after=$2 target=$3 script build
  shift 3
  if [ "${1:-}" = "--capture" ]; then
    capture "$2" "$3"
    exit
  fi
  script=$(cd "$(dirname "${BASH_SOURCE[1]}")" && pwd)/$(basename "${BASH_SOURCE[1]}")
  build=$(cd "${1:-$shot_root/build}" && pwd)
  mkdir -p "$shot_out"
  shot_scratch=$(mktemp -d -t veltrane-demo.XXXXXX)
  trap 'rm -rf "$shot_scratch"' EXIT
  env -u DISPLAY DEMO_SECONDS="${DEMO_SECONDS:-$seconds}" DEMO_HOOK_AFTER="${SHOT_AFTER:-$after}" \
    DEMO_HOOK="bash '$script' --capture \"\$DEMO_CLIENT_PID\" '$target'" \
    DEMO_DIR="$shot_scratch" bash "$shot_root/scripts/demo.sh" "$build" >/dev/null
}

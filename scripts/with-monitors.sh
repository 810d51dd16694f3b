#!/usr/bin/env bash
# Runs a command on a private X server with two monitors side by side (the
# X.Org server with its dummy video driver, monitors set through RandR), a
# window manager and a D-Bus session bus. Xvfb offers one monitor only.
# Usage: scripts/with-monitors.sh [--layout WxH+X+Y,WxH+X+Y] command...
# The command sees VELTRANE_XRANDR_OUTPUTS: the outputs in use, in order.
# Exits 77 (skipped) when no such server can be started here.
set -euo pipefail

layout="1920x1080+0+0,1280x1024+1920+0"
if [ "${1:-}" = "--layout" ]; then
  layout=$2
  shift 2
fi

skip() { echo "with-monitors: $*; skipped" >&2; exit 77; }

command -v Xorg >/dev/null 2>&1 || skip "no Xorg"
command -v xrandr >/dev/null 2>&1 || skip "no xrandr"
[ -e /usr/lib/xorg/modules/drivers/dummy_drv.so ] || skip "no dummy video driver"
# The server starts its dummy screen only with root's rights here.
[ "$(id -u)" -eq 0 ] || skip "the X.Org server needs root to start"

dir=$(mktemp -d)
cleanup() {
  [ -n "${WM_PID:-}" ] && kill "$WM_PID" 2>/dev/null || true
  [ -n "${XORG_PID:-}" ] && kill "$XORG_PID" 2>/dev/null && wait "$XORG_PID" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

cat >"$dir/xorg.conf" <<'EOF'
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 4096 2048
  EndSubSection
EndSection
EOF

fifo="$dir/displayfd"
mkfifo "$fifo"
Xorg -displayfd 3 -config "$dir/xorg.conf" -noreset -nolisten tcp -sharevts -novtswitch \
     -logfile "$dir/xorg.log" 3>"$fifo" >/dev/null 2>&1 &
XORG_PID=$!
read -r -t 20 num <"$fifo" || skip "the X.Org server did not start"
export DISPLAY=":$num"

# Each monitor a dummy output with a mode of its size at its place.
outputs=()
i=0
IFS=',' read -r -a monitors <<<"$layout"
for m in "${monitors[@]}"; do
  size=${m%%+*}
  pos=${m#*+}
  output="DUMMY$i"
  w=${size%x*}
  h=${size#*x}
  mode="${size}_veltrane"
  # A mode line the dummy driver accepts (60 Hz, reduced blanking is not needed).
  xrandr --newmode "$mode" $((w * h * 60 / 1000000 + 1)) "$w" $((w + 8)) $((w + 16)) $((w + 24)) \
         "$h" $((h + 1)) $((h + 2)) $((h + 3)) 2>/dev/null || true
  xrandr --addmode "$output" "$mode" || skip "cannot add mode $mode to $output"
  xrandr --output "$output" --mode "$mode" --pos "${pos/+/x}" || skip "cannot set $output"
  outputs+=("$output")
  i=$((i + 1))
done
[ "$i" -ge 1 ] && xrandr --output DUMMY0 --primary
export VELTRANE_XRANDR_OUTPUTS="${outputs[*]}"

if command -v openbox >/dev/null 2>&1; then
  openbox >/dev/null 2>&1 &
  WM_PID=$!
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
fi

status=0
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null 2>&1; then
  dbus-run-session -- "$@" || status=$?
else
  "$@" || status=$?
fi
exit "$status"

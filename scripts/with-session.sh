#!/usr/bin/env bash
# Runs a command with a virtual X display (and a window manager) and a D-Bus
# session bus when the environment has none, as on CI or over ssh.
set -euo pipefail

cleanup() {
  [ -n "${WM_PID:-}" ] && kill "$WM_PID" 2>/dev/null || true
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  # Let the X server pick a free display number, so parallel runs never collide.
  # -noreset: a server that resets when its last client leaves (a probe below
  # before the window manager is connected) refuses a connection made just
  # then, and the window manager gives up.
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
  XVFB_PID=$!
  read -r -t 20 num <"$fifo" || { echo "with-session: Xvfb did not start" >&2; exit 1; }
  rm -f "$fifo"
  export DISPLAY=":$num"
  if command -v openbox >/dev/null 2>&1; then
    openbox >/dev/null 2>&1 &
    WM_PID=$!
    # A window mapped while the window manager is still starting is never
    # exposed; wait until it has announced itself on the root window.
    if command -v xprop >/dev/null 2>&1; then
      wm_ready=""
      for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && { wm_ready=1; break; }
        sleep 0.1
      done
      [ -n "$wm_ready" ] || echo "with-session: the window manager has not announced itself on $DISPLAY" >&2
    fi
  fi
fi

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null 2>&1; then
  dbus-run-session -- "$@"
else
  "$@"
fi

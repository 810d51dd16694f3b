#!/usr/bin/env bash
# Runs a command with a sound server of its own: a private PulseAudio with a
# null sink, so that the default audio output goes through a real sink even on
# a machine without sound hardware. Without pulseaudio installed, or when
# WITH_SOUND=0, the command runs as it is.
set -euo pipefail

if [ "${WITH_SOUND:-1}" = 0 ] || ! command -v pulseaudio >/dev/null 2>&1; then
  exec "$@"
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/with-sound.XXXXXX")
pa_pid=""
cleanup() {
  [ -n "$pa_pid" ] && kill "$pa_pid" 2>/dev/null && wait "$pa_pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

# Its own runtime and home folders keep it away from a user's sound server.
XDG_RUNTIME_DIR=$dir PULSE_RUNTIME_PATH=$dir/run HOME=$dir \
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-target=stderr \
    -L module-null-sink -L "module-native-protocol-unix socket=$dir/native auth-anonymous=1" \
    >"$dir/pulseaudio.log" 2>&1 &
pa_pid=$!
for _ in $(seq 100); do
  [ -S "$dir/native" ] && break
  kill -0 "$pa_pid" 2>/dev/null || { echo "with-sound: pulseaudio did not start:" >&2; cat "$dir/pulseaudio.log" >&2; exit 1; }
  sleep 0.1
done
[ -S "$dir/native" ] || { echo "with-sound: pulseaudio did not open its socket" >&2; exit 1; }

export PULSE_SERVER=unix:$dir/native
"$@"

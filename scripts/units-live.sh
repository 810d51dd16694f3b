#!/usr/bin/env bash
# Runs the package's sandboxed systemd user units for real: boots a minimal
# Debian 12 under systemd-nspawn (its own systemd, a user's systemd --user,
# a network namespace of its own with loopback only), installs the package
# there and checks from outside the units that
#   - installing enables nothing and opens no port;
#   - veltrane-bridge.service listens, takes OSC and serves the report to a
#     client that sent [RPT=On];
#   - veltrane-media@.service shows its windows on a virtual display, plays
#     through PulseAudio, connects to the bridge, and moves its player window
#     as the OSC says; it saves its settings when stopped;
#   - neither unit's journal holds a line of a denied operation;
# and, given the earlier package too, that an upgrade from it removes the
# bridge's enablement for every user and keeps a user's own.
#
# Usage: units-live.sh PACKAGE.deb [EARLIER_PACKAGE.deb]
# Needs root, systemd-nspawn (systemd-container) and debootstrap; skips with
# a message otherwise. The Debian tree is made once, with the mirror in
# UNITS_LIVE_MIRROR, under UNITS_LIVE_DIR (default /var/tmp/veltrane-units-live);
# every run boots a throwaway copy of it. Pictures of the display go to
# UNITS_LIVE_OUT (default units-live/ in the checkout).
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deb=${1:?usage: units-live.sh PACKAGE.deb [EARLIER_PACKAGE.deb]}
earlier=${2:-}
dir=${UNITS_LIVE_DIR:-/var/tmp/veltrane-units-live}
mirror=${UNITS_LIVE_MIRROR:-http://deb.debian.org/debian}
out=${UNITS_LIVE_OUT:-$root/units-live}
tree=$dir/tree

skip() { echo "units-live: skipped: $*"; exit 0; }
[ "$(id -u)" -eq 0 ] || skip "needs root (systemd-nspawn boots the container)"
command -v systemd-nspawn >/dev/null || skip "systemd-nspawn is missing (apt install systemd-container)"
command -v debootstrap >/dev/null || skip "debootstrap is missing (apt install debootstrap)"
for f in "$deb" $earlier; do [ -f "$f" ] || { echo "units-live: $f is missing" >&2; exit 2; }; done

failures=0
pass() { echo "units-live: ok: $*"; }
fail() { echo "units-live: FAILED: $*" >&2; failures=$((failures + 1)); }
check() {  # TEXT COMMAND...
  local text=$1; shift
  if "$@"; then pass "$text"; else fail "$text"; fi
}
# Whether what COMMAND prints has a line that matches the extended regular
# expression PATTERN.
output_has() {  # PATTERN COMMAND...
  local pattern=$1; shift
  "$@" 2> /dev/null | grep -q -E -- "$pattern"
}
# Polls COMMAND every 0.2 s until it succeeds, for at most SECONDS.
wait_for() {  # SECONDS COMMAND...
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

# --- The tree: Debian 12 with systemd, a user session bus, a virtual display,
# a sound server and OSC tools; then whatever the package needs, so the
# container itself needs no network.
mkdir -p "$dir" "$out"
if [ ! -e "$tree/.units-live-tree" ]; then
  echo "units-live: making the Debian tree in $tree (once)"
  rm -rf "$tree"
  debootstrap --variant=minbase \
    --include=systemd,systemd-sysv,dbus,dbus-user-session,libpam-systemd,iproute2,procps \
    bookworm "$tree" "$mirror" > "$dir/debootstrap.log" 2>&1 ||
    { echo "units-live: debootstrap failed, see $dir/debootstrap.log" >&2; exit 1; }
  echo units-live > "$tree/etc/hostname"
  chroot "$tree" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    xvfb xauth x11-utils imagemagick liblo-tools pulseaudio pulseaudio-utils > "$dir/tools.log" 2>&1 ||
    { echo "units-live: installing the tools failed, see $dir/tools.log" >&2; exit 1; }
  touch "$tree/.units-live-tree"
fi
# The package's dependencies, recommended ones included, as apt would install them.
needs=$(for f in "$deb" $earlier; do dpkg-deb -f "$f" Depends Recommends | sed -n 's/^[A-Za-z-]*: //p'; done | paste -sd, -)
chroot "$tree" env DEBIAN_FRONTEND=noninteractive apt-get satisfy -y -q "$needs" > "$dir/satisfy.log" 2>&1 < /dev/null ||
  { echo "units-live: the package's dependencies cannot be installed, see $dir/satisfy.log" >&2; exit 1; }

# A clip for the player, and the packages, where the container finds them.
share=$(mktemp -d "$dir/share.XXXXXX")
chmod 755 "$share"
cp "$deb" "$share/package.deb"
[ -z "$earlier" ] || cp "$earlier" "$share/earlier.deb"
bash "$root/scripts/make-demo-clips.sh" "$share/clips" > /dev/null ||
  { echo "units-live: making the clips failed" >&2; exit 1; }

nspawn_pid=""
leader=""
container_gone() { ! kill -0 "$nspawn_pid" 2> /dev/null; }
find_leader() {
  leader=$(cat "/proc/$nspawn_pid/task/"*/children 2> /dev/null | awk '{ print $1 }')
  [ -n "$leader" ]
}
stop_container() {
  if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
    [ -z "$leader" ] || nsenter -t "$leader" -a systemctl poweroff > /dev/null 2>&1 || true
    wait_for 30 container_gone || kill "$nspawn_pid" 2>/dev/null
    wait "$nspawn_pid" 2>/dev/null
  fi
  nspawn_pid="" leader=""
}
trap 'stop_container; rm -rf "$share"' EXIT

# Boots a throwaway copy of the tree; LEADER is its systemd.
boot() {  # NAME
  systemd-nspawn --quiet --ephemeral --directory="$tree" --machine="$1" --register=no --keep-unit \
    --private-network --bind-ro="$share:/srv/units-live" --boot > "$dir/$1.console" 2>&1 < /dev/null &
  nspawn_pid=$!
  wait_for 30 find_leader ||
    { echo "units-live: the container did not start, see $dir/$1.console" >&2; return 1; }
  local state=""
  started() {
    state=$(nsenter -t "$leader" -a systemctl is-system-running 2>&1)
    case $state in running | degraded) return 0 ;; *) return 1 ;; esac
  }
  wait_for 60 started || { echo "units-live: the container's systemd is $state" >&2; return 1; }
  [ "$state" = running ] || { echo "units-live: the container's systemd is $state" >&2; in_container systemctl --failed --no-pager >&2; }
  # systemd-nspawn covers /proc/kmsg with a fifo of its own, over which the
  # units' ProtectKernelLogs= cannot mount ("Failed to set up mount
  # namespacing: .../proc/kmsg"); on a machine /proc/kmsg is the kernel's.
  in_container umount /proc/kmsg
}
in_container() { nsenter -t "$leader" -a "$@"; }
install_package() {  # PATH LOG
  in_container env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$1" >> "$2" 2>&1 < /dev/null
}
# As the user "show", in the session its systemd --user runs.
as_show() {
  in_container runuser -u show -- env XDG_RUNTIME_DIR=/run/user/1000 \
    DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus "$@"
}
as_other() { in_container runuser -u other -- env XDG_RUNTIME_DIR=/run/user/1001 "$@"; }
add_user() {  # NAME UID
  in_container useradd --create-home --uid "$2" "$1" &&
    in_container loginctl enable-linger "$1" &&
    wait_for 30 in_container systemctl is-active --quiet "user@$2.service"
}
# Whether the unit's main process runs and has not been restarted.
steady() {
  [ "$(as_show systemctl --user show -P ActiveState "$1")" = active ] &&
    [ "$(as_show systemctl --user show -P NRestarts "$1")" = 0 ]
}
# The unit's journal lines, and whether one tells of a denied operation.
journal_of() { in_container journalctl --no-pager -o cat "_SYSTEMD_USER_UNIT=$1"; }
denials() {
  journal_of "$1" | grep -i -E 'denied|not permitted|read-only file system|permission|seccomp|cannot (open|create|write)'
}
wants_links() { in_container find /etc/systemd/user -path '*.wants/*' -name 'veltrane-*' | sort; }
# What deb-systemd-helper recorded of the links it made.
helper_state() { in_container find /var/lib/systemd/deb-systemd-user-helper-enabled -type f 2> /dev/null | sort; }

# --- The package and its units.
boot units-live || exit 1
check "the package installs" install_package /srv/units-live/package.deb "$dir/install.log"
check "installing enabled no unit" test -z "$(wants_links)"
check "installing opened no port" test -z "$(in_container ss -H -ltunp | grep veltrane)"
check "a user's systemd --user runs" add_user show 1000

# The bridge: it listens, takes OSC, and a client that sent [RPT=On] gets the report.
as_show systemctl --user start veltrane-bridge.service
check "the bridge listens for report clients on 127.0.0.1 port 5010" \
  wait_for 30 output_has '127\.0\.0\.1:5010 .*veltrane-bridge' in_container ss -H -ltnp
check "the bridge takes OSC on UDP port 3333" \
  wait_for 30 output_has ':3333 .*veltrane-bridge' in_container ss -H -lunp
osc() { as_show oscsend 127.0.0.1 3333 /veltrane/tracker ifff 0 "$1" "$2" 0 2> /dev/null; }
as_show bash -c 'exec 3<>/dev/tcp/127.0.0.1/5010 && printf "[RPT=On]" >&3 && timeout 30 head -c 36 <&3 > /tmp/report' &
client=$!
sent_until_read() {
  osc 0.5 0.25 && [ "$(as_show cat /tmp/report 2>/dev/null)" = "[R=0,D=1,X=0.5000,Y=0.2500,Z=0.0000]" ]
}
check "a client gets the report of an OSC message" wait_for 30 sent_until_read
wait "$client" 2>/dev/null
check "veltrane-bridge.service runs steadily" steady veltrane-bridge.service

# The player: a virtual display, the sound server, a show's settings file
# that connects to the bridge, plays the clip and puts the player window
# where tracker 0 (device 1) says: left = 1000 x, top = 1000 y, beside the
# main window (no window manager keeps the player above it).
# The display offers only its socket in /tmp/.X11-unix, none in the
# abstract namespace, so the unit must reach it through its private /tmp.
as_show systemd-run --user --quiet --unit=units-live-display Xvfb :7 -nolisten tcp -nolisten local -screen 0 1280x1024x24
display_up() { as_show xdpyinfo -display :7 > /dev/null 2>&1; }
check "the virtual display runs" wait_for 30 display_up
as_show systemctl --user set-environment DISPLAY=:7
as_show systemctl --user start pulseaudio.service
sound_up() { as_show pactl info > /dev/null 2>&1; }
check "the sound server runs" wait_for 30 sound_up
in_container install -d -o show -g show /home/show/.config/veltrane /home/show/clips
in_container install -o show -g show -m 644 /srv/units-live/clips/clip1-ball.webm /home/show/clips/
in_container runuser -u show -- tee /home/show/.config/veltrane/hall.ini > /dev/null <<'EOF'
[Veltrane Media]
SocketPort=5010
ServerCount=1
Server1=127.0.0.1
AutoConnect=true
AutoPlay=true
FileCount=1
File1=/home/show/clips/clip1-ball.webm
File=0,0,0,0,0,0.000000,1.000000
Enable=0,0,0,0,0,0.000000,1.000000
Rate=0,0,0,0,0,0.000000,1.000000
Size=0,0,0,0,0,0.000000,1.000000
Position=1,1,1,1,0,0.000000,1000.000000
Blank=0,0,0,0,0,0.0,1.0
Volume=0,0,0,0,0,0.000000,1.000000
Balance=0,0,0,0,0,0.000000,1.000000
Mute=0,0,0,0,0,0.000000,1.000000
EOF
as_show systemctl --user start veltrane-media@hall.ini.service
check "the player connects to the bridge" \
  wait_for 30 output_has 'veltrane-media: Connected to 127\.0\.0\.1:5010' journal_of veltrane-media@hall.ini.service
check "the player plays the clip" \
  wait_for 30 output_has 'veltrane-media: Playing /home/show/clips/clip1-ball\.webm' journal_of veltrane-media@hall.ini.service
check "the player's sound goes to the sound server" \
  wait_for 30 output_has . as_show pactl list short sink-inputs
check "the player is on the session bus as a media player" \
  wait_for 30 output_has '^s "Playing"$' as_show busctl --user get-property org.mpris.MediaPlayer2.veltrane_media \
    /org/mpris/MediaPlayer2 org.mpris.MediaPlayer2.Player PlaybackStatus
# Tracker 0 at (0.9, 0.7): the player window's top left at (900, 700).
player_placed() {
  osc 0.9 0.7 && as_show xwininfo -display :7 -root -children | grep -q -E '[0-9]+x[0-9]+\+900\+700 '
}
check "OSC through the bridge moves the player window" wait_for 30 player_placed
check "veltrane-media@hall.ini.service runs steadily" steady veltrane-media@hall.ini.service
sleep 1  # a few frames of the clip on the picture
as_show import -display :7 -window root /tmp/display.png && in_container cat /tmp/display.png > "$out/media-unit.png" &&
  echo "units-live: the display: $out/media-unit.png"
as_show systemctl --user stop veltrane-media@hall.ini.service
check "the player saved its settings in the home folder when stopped" \
  in_container grep -q -x 'Blank=0,0,0,0,0,0.000000,1.000000' /home/show/.config/veltrane/hall.ini
for unit in veltrane-bridge.service veltrane-media@hall.ini.service; do
  found=$(denials "$unit")
  check "no denied operation in the journal of $unit" test -z "$found"
  [ -z "$found" ] || echo "$found" >&2
  journal_of "$unit" > "$dir/$unit.journal"
done
as_show systemctl --user stop veltrane-bridge.service
stop_container

# --- The upgrade from the earlier package, which enabled the bridge for
# every user: that enablement goes, a user's own stays.
if [ -n "$earlier" ]; then
  boot units-live-upgrade || exit 1
  check "the earlier package installs" install_package /srv/units-live/earlier.deb "$dir/upgrade.log"
  echo "units-live: links after installing the earlier package: $(wants_links | tr '\n' ' ')"
  echo "units-live: deb-systemd-helper's record: $(helper_state | tr '\n' ' ')"
  check "the earlier package enabled the bridge for every user" \
    test "$(wants_links)" = /etc/systemd/user/default.target.wants/veltrane-bridge.service
  add_user show 1000 && add_user other 1001
  # show enables it on its own, as the README says.
  as_show systemctl --user enable veltrane-bridge.service > /dev/null 2>&1
  own=/home/show/.config/systemd/user/default.target.wants/veltrane-bridge.service
  check "a user's own enablement is in the user's folder" in_container test -L "$own"
  check "another user has the bridge enabled through the earlier package" \
    test "$(as_other systemctl --user is-enabled veltrane-bridge.service 2>&1)" = enabled
  check "the upgrade installs" install_package /srv/units-live/package.deb "$dir/upgrade.log"
  echo "units-live: links after the upgrade: $(wants_links | tr '\n' ' ')"
  echo "units-live: deb-systemd-helper's record: $(helper_state | tr '\n' ' ')"
  echo "units-live: the user's own link: $(in_container find /home/show/.config/systemd -type l)"
  check "the upgrade removed the enablement for every user" test -z "$(wants_links)"
  check "the upgrade kept the user's own enablement" in_container test -L "$own"
  check "for another user the bridge is no longer enabled" \
    test "$(as_other systemctl --user is-enabled veltrane-bridge.service 2>&1)" = disabled
  check "for the user who enabled it, it still is" \
    test "$(as_show systemctl --user is-enabled veltrane-bridge.service 2>&1)" = enabled
  check "configuring again changes nothing" in_container dpkg-reconfigure veltrane-media
  check "still no link for every user" test -z "$(wants_links)"
  stop_container
fi

echo "units-live: $failures failed"
[ "$failures" -eq 0 ]

#!/usr/bin/env bash
# What a packager checks in the built package, beyond lintian: the desktop
# entry, the AppStream metainfo and the systemd user units, as the .deb holds
# them. Prints the units' exposure figures; fails on any finding, and when
# the bridge's unit is rated above 4.0.
# Usage: deb-checks.sh PACKAGE.deb
set -euo pipefail

deb=${1:?usage: deb-checks.sh PACKAGE.deb}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
dpkg-deb -x "$deb" "$root"

status=0
fail() { echo "deb-checks: $*" >&2; status=1; }

# Both print nothing when all is well.
for f in "$root"/usr/share/applications/*.desktop; do
  out=$(desktop-file-validate "$f" 2>&1) || fail "desktop-file-validate failed on ${f#$root}"
  [ -z "$out" ] || { echo "$out"; fail "desktop-file-validate reports on ${f#$root}"; }
done
for f in "$root"/usr/share/metainfo/*.xml; do
  out=$(appstreamcli validate --pedantic --no-net --no-color "$f" 2>&1) || fail "appstreamcli validate failed on ${f#$root}"
  [ "$out" = "✔ Validation was successful." ] || { echo "$out"; fail "appstreamcli validate reports on ${f#$root}"; }
done

# The units as installed, with their programs found in the unpacked package
# (a template with an instance name, as it would run).
units=$work/units
mkdir -p "$units" "$work/runtime"
chmod 700 "$work/runtime"
for f in "$root"/usr/lib/systemd/user/*.service; do
  name=$(basename "$f")
  case $name in *@.service) name=${name%@.service}@check.service ;; esac
  sed "s|^ExecStart=/|ExecStart=$root/|" "$f" > "$units/$name"
done
out=$(cd "$units" && MANPATH=$root/usr/share/man systemd-analyze verify ./*.service 2>&1) || fail "systemd-analyze verify failed"
[ -z "$out" ] || { echo "$out"; fail "systemd-analyze verify reports on the units"; }

for f in "$units"/*.service; do
  threshold=100
  case $(basename "$f") in veltrane-bridge.service) threshold=40 ;; esac
  figure=$(XDG_RUNTIME_DIR=$work/runtime systemd-analyze security --user --offline=yes --no-pager "$f" 2>&1 | grep 'Overall exposure' || true)
  echo "deb-checks: ${figure#→ }"
  XDG_RUNTIME_DIR=$work/runtime systemd-analyze security --user --offline=yes --threshold=$threshold "$f" >/dev/null 2>&1 ||
    fail "$(basename "$f") is rated above $((threshold / 10)).$((threshold % 10))"
done
exit $status

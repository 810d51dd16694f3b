#!/usr/bin/env bash
# Installs the Debian packages that the given make targets need.
# Usage: deps.sh TARGET...   (build, demo, test, bench, fuzz, deb, deb-check, units)
#
# The lists live in one place: debian/control. Its Build-Depends without the
# nocheck profile build the programs, those under <!nocheck> build and run the
# tests, and the package's Depends run the programs. Only what is none of
# these belongs in a target's list below.
# Idempotent: does nothing when every package is already installed. Runs
# apt-get as root, or through sudo.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
control=$root/debian/control

# What a target needs beyond debian/control.
EXTRA_build=(build-essential)
# The demo's clips are made with gst-launch-1.0; without a display it runs on
# a virtual one with a window manager and a session bus.
EXTRA_demo=(gstreamer1.0-tools xvfb xauth openbox x11-utils dbus)
# test-load keeps the machine busy with stress-ng.
EXTRA_test=(stress-ng)
# perf profiles the benchmarks' hot paths; vde2's hub and wirefilter delay
# the links of the synchronised-playback measurement.
EXTRA_bench=(linux-perf vde2)
EXTRA_fuzz=(clang libclang-rt-14-dev)
# The checks that make deb runs on what it built: lintian, desktop-file-validate,
# appstreamcli validate, systemd-analyze verify and security.
EXTRA_deb=(debhelper dpkg-dev lintian desktop-file-utils appstream systemd)
# scripts/units-live.sh: a container booted with systemd-nspawn from a tree
# that debootstrap makes, and the demo's clips.
EXTRA_units=(systemd-container debootstrap gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good)

# The entries of FIELD in the paragraph whose first line is HEADER, one a
# line, with their profile restrictions: "name [<profiles>]". Comment lines
# are skipped; versions and architecture lists are dropped.
control_field() {  # HEADER FIELD
  awk -v header="$1" -v field="$2" '
    /^#/ { next }
    /^$/ { in_para = 0; in_field = 0; next }
    !in_para && $0 == header { in_para = 1; next }
    in_para && /^[^ \t]/ { in_field = (index($0, field ":") == 1); if (in_field) { sub(/^[^:]*:/, ""); value = value "," $0 }; next }
    in_para && in_field { value = value " " $0 }
    END { print value }' "$control" |
    tr ',' '\n' |
    sed -e 's/([^)]*)//g' -e 's/\[[^]]*\]//g' -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' -e 's/[[:space:]][[:space:]]*/ /g' |
    grep -v -e '^$' -e '\$' || true
}

# Entries without a profile restriction, or also those for the test profile.
without_profiles() { grep -v '<' | sed 's/ *$//'; }
with_check() { sed -e 's/ *<!nocheck>//' | grep -v '<' || true; }

# debhelper-compat (debhelper's virtual package) only matters to the package build.
build_depends() {  # [check]
  if [ "${1:-}" = check ]; then
    control_field "Source: veltrane-media" Build-Depends | with_check
  else
    control_field "Source: veltrane-media" Build-Depends | without_profiles
  fi | grep -v '^debhelper-compat$' || true
}
run_depends() { control_field "Package: veltrane-media" Depends; }

[ $# -gt 0 ] || { echo "usage: deps.sh TARGET... (build, demo, test, bench, fuzz, deb, deb-check, units)" >&2; exit 2; }
[ -f "$control" ] || { echo "deps: $control is missing" >&2; exit 1; }

wanted=()
add() { local p; for p in "$@"; do wanted+=("$p"); done; }
add_lines() { local line; while IFS= read -r line; do [ -n "$line" ] && wanted+=("$line"); done; }

for target in "$@"; do
  case $target in
    build) add_lines < <(build_depends) ;;
    demo) add_lines < <(build_depends; run_depends); add "${EXTRA_demo[@]}" ;;
    test) add_lines < <(build_depends check; run_depends); add "${EXTRA_test[@]}" ;;
    bench) add_lines < <(build_depends check; run_depends); add "${EXTRA_bench[@]}" ;;
    fuzz) add_lines < <(build_depends); add "${EXTRA_fuzz[@]}" ;;
    deb) add_lines < <(build_depends); add "${EXTRA_deb[@]}" ;;
    deb-check) add_lines < <(build_depends check); add "${EXTRA_deb[@]}" ;;
    units) add "${EXTRA_units[@]}" ;;
    *) echo "deps: unknown target '$target'" >&2; exit 2 ;;
  esac
  add "${EXTRA_build[@]}"  # every target compiles
done

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

missing=()
for entry in "${wanted[@]}"; do
  # "a | b": any one will do; the first is installed when none is.
  IFS='|' read -r -a choices <<<"$entry"
  found=""
  for choice in "${choices[@]}"; do
    choice=${choice// /}
    if installed "$choice"; then found=1; break; fi
  done
  if [ -z "$found" ]; then
    first=${choices[0]// /}
    case " ${missing[*]} " in *" $first "*) ;; *) missing+=("$first") ;; esac
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
    echo "deps: need root or sudo to install: ${missing[*]}" >&2; exit 1
  fi
fi

echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Usage: metainfo-test.sh CMAKE APPSTREAMCLI DATA_DIR VERSION
# appstreamcli passes the metainfo without a home page and screenshots and
# with them, each address where it belongs; an address that would break the
# XML stops the build.
set -uo pipefail
cmake=$1 appstreamcli=$2 data=$3 version=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

make_metainfo() {  # DIR CMAKE_ARGS...
  local dir=$1; shift
  mkdir -p "$dir"
  "$cmake" -DMETAINFO_IN="$data/veltrane-media.metainfo.xml.in" -DMETAINFO_OUT="$dir/veltrane-media.metainfo.xml" \
    -DPROJECT_VERSION="$version" "$@" -P "$data/Metainfo.cmake"
}
validate() {  # FILE
  local out
  out=$("$appstreamcli" validate --pedantic --no-net --no-color "$1" 2>&1) || { echo "$out"; return 1; }
  [ "$out" = "✔ Validation was successful." ] || { echo "$out"; return 1; }
}

# Unset: neither element.
if make_metainfo "$work/plain"; then
  f=$work/plain/veltrane-media.metainfo.xml
  validate "$f" || fail "without addresses: appstreamcli reports"
  ! grep -q -e '<url' -e '<screenshot' "$f" || fail "without addresses: $(grep -e '<url' -e '<screenshot' "$f")"
  grep -q "<release version=\"$version\"" "$f" || fail "without addresses: no release $version"
else
  fail "without addresses: cmake failed"
fi

# Set, the screenshot folder with a trailing slash: the home page, and each
# picture under the folder, the main window the default.
if make_metainfo "$work/set" -DVELTRANE_HOMEPAGE_URL=https://shows.example.net/veltrane/ \
     -DVELTRANE_SCREENSHOT_URL=https://shows.example.net/veltrane/shots/; then
  f=$work/set/veltrane-media.metainfo.xml
  validate "$f" || fail "with addresses: appstreamcli reports"
  grep -q '^  <url type="homepage">https://shows.example.net/veltrane/</url>$' "$f" || fail "with addresses: no home page"
  images=$(grep -o '<image>[^<]*</image>' "$f" | tr '\n' ' ')
  want='<image>https://shows.example.net/veltrane/shots/main-window.png</image> <image>https://shows.example.net/veltrane/shots/player-window.png</image> <image>https://shows.example.net/veltrane/shots/tracker-monitor.png</image> '
  [ "$images" = "$want" ] || fail "with addresses: images are $images"
  [ "$(grep -c '<screenshot type="default">' "$f")" = 1 ] || fail "with addresses: not one default screenshot"
  for shot in main-window player-window tracker-monitor; do
    [ -f "$data/../docs/screenshots/$shot.png" ] || fail "docs/screenshots/$shot.png, which the metainfo names, is missing"
  done
else
  fail "with addresses: cmake failed"
fi

# Refused: what would break the XML or is no web address.
for bad in 'https://a.example/x&y' 'https://a.example/<b>' 'ftp://a.example/' 'https://a.example/x y' '/usr/share/doc'; do
  if make_metainfo "$work/bad" "-DVELTRANE_HOMEPAGE_URL=$bad" >/dev/null 2>&1; then
    fail "home page $bad was taken"
  fi
  if make_metainfo "$work/bad" "-DVELTRANE_SCREENSHOT_URL=$bad" >/dev/null 2>&1; then
    fail "screenshot folder $bad was taken"
  fi
done

echo "metainfo: $failures failed"
[ "$failures" -eq 0 ]

#!/usr/bin/env bash
# Packages a build tree and checks the packages as a distribution would: their files, the desktop entry and
# metainfo validators, lintian, and an install and a purge in a scratch root (this machine's own system and
# its package database are left alone).
#   check_package.sh SOURCE_DIR BUILD_DIR APP_ID VERSION
set -euo pipefail
src=$1 build=$2 id=$3 version=$4
for tool in dpkg dpkg-deb lintian appstreamcli desktop-file-validate update-desktop-database; do
  command -v "$tool" >/dev/null || { echo "skipping: $tool is not installed (scripts/setup-deps installs it)"; exit 77; }
done
[ "$(id -u)" -eq 0 ] || { echo "skipping: installing into a scratch root needs root"; exit 77; }
arch=$(dpkg --print-architecture)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mapfile -t debs < <(bash "$src/scripts/package" --build-dir "$build" --out "$work/dist" 2>"$work/package.log")
shell=$work/dist/wispkins_${version}_${arch}.deb
publish=$work/dist/wispkins-publish_${version}_${arch}.deb
if [ "${debs[*]:-}" != "$publish $shell" ]; then
  cat "$work/package.log"
  echo "FAIL: scripts/package printed '${debs[*]:-}', expected $publish and $shell"
  exit 1
fi

# The dev tree trusts the key in the build tree: the script must say so, never call it a release.
grep -qx "package: made a development package: it trusts the development key $build/dev-publisher.key and asks .*; not for distribution" \
  "$work/package.log" || fail "scripts/package did not say it made a development package: $(grep '^package:' "$work/package.log")"

# The files each package carries.
contains() {
  local deb=$1; shift
  local listing
  listing=$(dpkg-deb -c "$deb" | awk '{print $NF}')
  for path in "$@"; do
    grep -qxF ".$path" <<<"$listing" || fail "$(basename "$deb") lacks $path"
  done
}
contains "$shell" /usr/bin/wispkins /usr/share/applications/$id.desktop /usr/share/metainfo/$id.metainfo.xml \
  /usr/share/icons/hicolor/32x32/apps/$id.png /usr/share/icons/hicolor/128x128/apps/$id.png \
  /usr/share/icons/hicolor/256x256/apps/$id.png /usr/share/icons/hicolor/scalable/apps/$id.svg \
  /usr/share/doc/wispkins/copyright /usr/share/doc/wispkins/changelog.gz
contains "$publish" /usr/bin/wispkins-publish /usr/share/doc/wispkins-publish/copyright
if dpkg-deb -c "$publish" | grep -q '/usr/bin/wispkins$'; then fail "the publisher's package carries the shell"; fi

# Dependencies come from the libraries the binaries link.
depends=$(dpkg-deb -f "$shell" Depends)
for lib in libgtk-3-0 libwebkit2gtk-4.1-0 libdbusmenu-glib4 libcurl4; do
  grep -q "\b$lib\b" <<<"$depends" || fail "the shell's Depends lacks $lib: $depends"
done
grep -q '\blibsodium23\b' <<<"$(dpkg-deb -f "$publish" Depends)" || fail "the publisher's Depends lacks libsodium23"

dpkg-deb -x "$shell" "$work/files"
desktop-file-validate "$work/files/usr/share/applications/$id.desktop" || fail "desktop-file-validate"
grep -qx 'MimeType=x-scheme-handler/wispkins;' "$work/files/usr/share/applications/$id.desktop" ||
  fail "the desktop entry does not claim wispkins: links"
appstreamcli validate --no-net "$work/files/usr/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"

echo "lintian:"
lintian --fail-on error "$shell" "$publish" 2>&1 | grep -v 'running with root privileges' || fail "lintian reports errors"

# Install and purge in a scratch root. The maintainer scripts run outside a chroot (the scratch root has no
# shell of its own), so they must honour DPKG_ROOT: the system's applications cache must not change.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status"
system_cache=/usr/share/applications/mimeinfo.cache
cache_before=$(stat -c '%Y %s' "$system_cache" 2>/dev/null || echo none)
dpkg_root() { dpkg --root="$root" --force-script-chrootless --force-depends --log=/dev/null "$@"; }
dpkg_root -i "$shell" "$publish" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
[ -x "$root/usr/bin/wispkins" ] && [ -x "$root/usr/bin/wispkins-publish" ] || fail "the binaries were not installed"
grep -qx "x-scheme-handler/wispkins=$id.desktop;" "$root/usr/share/applications/mimeinfo.cache" 2>/dev/null ||
  fail "installing did not register the wispkins: handler"
dpkg_root -P wispkins wispkins-publish >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -P"; }
left=$(cd "$root" && find . -mindepth 1 -not -path './var/lib/dpkg*' -not -path ./var -not -path ./var/lib \
       -not -path ./usr -not -path ./usr/share -not -path ./usr/share/applications \
       -not -path ./usr/share/applications/mimeinfo.cache | sort)
[ -z "$left" ] || fail "removing left files behind: $left"
if grep -q wispkins "$root/usr/share/applications/mimeinfo.cache" 2>/dev/null; then
  fail "the applications cache still names the shell after removal"
fi
[ "$(stat -c '%Y %s' "$system_cache" 2>/dev/null || echo none)" = "$cache_before" ] ||
  fail "the install touched this machine's own $system_cache"

[ $failures -eq 0 ] || exit 1
echo "packages checked: $(basename "$shell") $(basename "$publish")"

#!/usr/bin/env bash
# The install rules, checked without touching the system: `make install` into a scratch folder,
# the desktop entry and the metainfo through their validators, the files where the desktop and
# the HEIC helper's resolver look for them, `make uninstall`; `make install` and `make uninstall`
# into a scratch prefix refresh the desktop's caches ("Open with"); then the Debian package made
# from the same build, its contents, the dependencies read from the linked libraries, and lintian.
# Usage: tests/install/run.sh BUILD_DIR
set -euo pipefail

build=${1:-build}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# The whole check runs under a time limit: a tool that hangs (a validator, the packager) fails the
# run in the step shown last instead of holding it up. It takes well under a minute.
limit=300
if [ -z "${KESTROVA_INSTALL_TEST_LIMIT:-}" ]; then
  status=0
  KESTROVA_INSTALL_TEST_LIMIT=$limit timeout -k 10 "$limit" bash "${BASH_SOURCE[0]}" "$@" || status=$?
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "install test: FAILED: not finished within $limit s; stopped in the step shown last" >&2
  fi
  exit "$status"
fi
case "$build" in /*) ;; *) build="$root/$build" ;; esac

id=cn.velmaro.kestrova
sizes="16 24 32 48 64 128 256 512"
mime_types="image/jpeg image/png image/gif image/webp image/tiff image/bmp image/heic
  image/heif image/svg+xml"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

stage=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-install-XXXXXX")
trap 'rm -rf "$stage"' EXIT
step() { echo "install test: $*"; }
fail() { echo "install test: FAILED: $*" >&2; exit 1; }

# The files every install holds, relative to the prefix.
expected_files() {
  echo bin/kestrova lib/kestrova/kestrova lib/kestrova/sips lib/kestrova/web-extensions/libkestrova-page-memory.so
  echo "share/applications/$id.desktop share/metainfo/$id.metainfo.xml"
  echo share/doc/kestrova/copyright share/doc/kestrova/changelog.gz share/man/man1/kestrova.1.gz
  for size in $sizes; do echo "share/icons/hicolor/${size}x${size}/apps/$id.png"; done
}

step "make install into a scratch folder"
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
usr="$stage/usr"
for file in $(expected_files); do
  [ -e "$usr/$file" ] || fail "$file was not installed"
done
[ "$(readlink -f "$usr/bin/kestrova")" = "$usr/lib/kestrova/kestrova" ] ||
  fail "bin/kestrova does not lead to lib/kestrova/kestrova"
for program in lib/kestrova/kestrova lib/kestrova/sips; do
  [ -f "$usr/$program" ] && [ -x "$usr/$program" ] || fail "$program is not an executable file"
done
# The helper's resolver looks beside the running executable, which the link resolves to.
[ "$(dirname "$(readlink -f "$usr/bin/kestrova")")" = "$(dirname "$usr/lib/kestrova/sips")" ] ||
  fail "the HEIC helper is not beside the program"

step "desktop entry and metainfo validate"
desktop="$usr/share/applications/$id.desktop"
metainfo="$usr/share/metainfo/$id.metainfo.xml"
report=$(desktop-file-validate "$desktop" 2>&1) && [ -z "$report" ] ||
  fail "desktop-file-validate: $report"
appstreamcli validate --no-net "$metainfo" >/dev/null ||
  { appstreamcli validate --no-net "$metainfo"; fail "appstreamcli validate"; }
grep -qx "Exec=kestrova %U" "$desktop" || fail "Exec is not 'kestrova %U'"
grep -qx "Icon=$id" "$desktop" || fail "Icon is not $id"
mime_line=$(grep '^MimeType=' "$desktop")
for type in $mime_types; do
  [[ "$mime_line" == *"=$type;"* || "$mime_line" == *";$type;"* ]] || fail "MimeType lacks $type"
done
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo has no release $version"
# Naming folders would make it the default program for folders on a desktop without defaults.
[[ "$mime_line" != *inode/* ]] || fail "MimeType names a folder type: $mime_line"
# The window's class is the application identifier (docks match windows by it).
grep -qx "StartupWMClass=$id" "$desktop" || fail "StartupWMClass is not $id"
[ ! -e "$usr/share/applications/mimeinfo.cache" ] && [ ! -e "$usr/share/icons/hicolor/icon-theme.cache" ] ||
  fail "a staged install (DESTDIR) wrote the desktop's caches"
# The copyright file is machine-readable and carries the notices of the code built in.
copyright="$usr/share/doc/kestrova/copyright"
head -1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
for notice in "Copyright: 2026 Velmaro" "License: GPL-3+" "License: IJG" \
  "based in part on the work of the Independent JPEG Group" "License: BSD-3-clause" \
  "License: Zlib" "License: Expat"; do
  grep -qF "$notice" "$copyright" || fail "the copyright file lacks '$notice'"
done
changelog=$(zcat "$usr/share/doc/kestrova/changelog.gz")
grep -qF "kestrova ($version)" <<<"${changelog%%$'\n'*}" ||
  fail "the changelog does not start with version $version"
man_page=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$usr/share/man/man1/kestrova.1.gz" 2>&1)
grep -q '^NAME' <<<"$man_page" && ! grep -qi 'warning' <<<"$man_page" ||
  fail "the manual page does not read cleanly: $(grep -i warning <<<"$man_page" | head -3)"

step "icons have their sizes"
for size in $sizes; do
  read -r width height < <(python3 -c 'import struct, sys
head = open(sys.argv[1], "rb").read(24)
assert head[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
print(*struct.unpack(">II", head[16:24]))' "$usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
  [ "$width $height" = "$size $size" ] || fail "the ${size}x${size} icon is ${width}x${height}"
done

step "make uninstall leaves nothing behind"
# As make uninstall runs it: from the source folder, the build folder named relative to it.
(cd "$root" && DESTDIR="$stage" cmake -DBUILD_DIR="$(realpath --relative-to="$root" "$build")" \
  -DPREFIX=/usr -P cmake/uninstall.cmake >/dev/null)
left=$(find "$stage" \( -type f -o -type l \) -printf '%P\n')
[ -z "$left" ] || fail "left after uninstall: $left"
[ ! -e "$usr/lib/kestrova" ] || fail "lib/kestrova was left"

step "make install into a live prefix refreshes what \"Open with\" reads; make uninstall again"
# An empty DESTDIR, as a user's `make install` has: the caches of the prefix are rebuilt. The
# build is the one given (-o installable: make does not build again).
prefix="$stage/prefix"
# What GLib offers for a type, read whole before it is searched: `gio mime | grep -q` under
# pipefail fails at random when grep stops reading before gio has written its last line.
offered_for() {
  PATH="$prefix/bin:$PATH" XDG_DATA_DIRS="$prefix/share" XDG_DATA_HOME="$stage/none" gio mime "$1"
}
make -s -C "$root" -o installable BUILD="$build" PREFIX="$prefix" DESTDIR= install >/dev/null
grep -q "$id.desktop" "$prefix/share/applications/mimeinfo.cache" 2>/dev/null ||
  fail "make install left no desktop database naming $id.desktop"
[ -s "$prefix/share/icons/hicolor/icon-theme.cache" ] || fail "make install left no icon cache"
for type in image/png image/jpeg image/heif; do
  grep -q "^	$id.desktop\$" <<<"$(offered_for "$type")" ||
    fail "after make install, GLib does not offer $id.desktop for $type"
done
if grep -q "$id.desktop" <<<"$(offered_for inode/directory)"; then
  fail "after make install, GLib offers $id.desktop for folders"
fi
make -s -C "$root" -o installable BUILD="$build" PREFIX="$prefix" DESTDIR= uninstall >/dev/null
[ ! -e "$prefix/share/applications/$id.desktop" ] || fail "make uninstall left the desktop entry"
if grep -q "$id.desktop" "$prefix/share/applications/mimeinfo.cache" 2>/dev/null ||
  grep -q "$id.desktop" <<<"$(offered_for image/png)"; then
  fail "after make uninstall, the desktop database still offers $id.desktop"
fi

step "make deb"
(cd "$build" && cpack -G DEB >/dev/null)
deb="$build/kestrova_${version}_amd64.deb"
[ -f "$deb" ] || fail "$deb was not made"
listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in $(expected_files); do
  grep -qxF "./usr/$file" <<<"$listing" || fail "the package does not hold /usr/$file"
done
depends=$(dpkg-deb -f "$deb" Depends)
for library in libgtk-3-0 libwebkit2gtk-4.1-0 libheif1 libc6; do
  [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
# Neither the desktop's caches nor anything of the build machine travel in the package: dpkg's
# triggers rebuild the caches on the user's machine.
if grep -qE 'mimeinfo\.cache|icon-theme\.cache' <<<"$listing"; then
  fail "the package holds a desktop cache"
fi

step "lintian finds no error in the package"
# Tags of the warning and information levels are shown, not failed on.
report=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v '^running with root privileges' || true)
[ -z "$report" ] || echo "$report" | sed 's/^/  lintian: /'
if grep -q '^E: ' <<<"$report"; then fail "lintian reports errors"; fi
step "passed: $(basename "$deb")"

#!/usr/bin/env bash
# The install rules, checked without touching the system: `make install` into a scratch folder,
# the desktop entry and the metainfo through their validators, the files where the desktop and
# the HEIC helper's resolver look for them, `make uninstall`, then the Debian package made from
# the same build, its contents and the dependencies read from the linked libraries.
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
mime_types="image/jpeg image/png image/gif image/webp image/tiff image/bmp image/avif image/heic
  image/heif image/svg+xml inode/directory"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

stage=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-install-XXXXXX")
trap 'rm -rf "$stage"' EXIT
step() { echo "install test: $*"; }
fail() { echo "install test: FAILED: $*" >&2; exit 1; }

# The files every install holds, relative to the prefix.
expected_files() {
  echo bin/kestrova lib/kestrova/kestrova lib/kestrova/sips
  echo "share/applications/$id.desktop share/metainfo/$id.metainfo.xml"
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

step "GLib offers it for a JPEG and for folders"
# What a package's trigger does, then what "Open with" asks; the cache is not ours to keep.
update-desktop-database "$usr/share/applications"
for type in image/jpeg inode/directory; do
  PATH="$usr/bin:$PATH" XDG_DATA_DIRS="$usr/share" XDG_DATA_HOME="$stage/none" gio mime "$type" |
    grep -q "^	$id.desktop\$" || fail "GLib does not offer $id.desktop for $type"
done
rm "$usr/share/applications/mimeinfo.cache"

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
step "passed: $(basename "$deb")"

#!/usr/bin/env bash
# The install rules, checked without touching the system, from what `make run` leaves behind: a
# build folder of its own, configured as `make configure` configures one, with only the
# application's targets built. From there: `make install` into a scratch folder, the desktop entry
# and the metainfo through their validators, the files where the desktop and the HEIC helper's
# resolver look for them, the manual page, the program's terminal options without a display, and
# `make uninstall` leaving the staged tree as it was, folders included, and removing nothing
# outside the prefix whatever its record says; installs that fail halfway, undone by
# `make uninstall`; `make install` and `make uninstall` into a scratch prefix, which refresh the
# desktop's caches ("Open with") and leave the prefix as it was; both undone again by
# `make uninstall` from another copy of the checkout, the installing copy and its build folder
# gone; then `make deb`, its contents, the dependencies read from the linked libraries, and
# lintian (no error, no hardening tag).
# Usage: tests/install/run.sh [BUILD_DIR]
#   BUILD_DIR, when given and built, lends its built mozjpeg tree so that it is not built again;
#   nothing else is taken from it.
set -euo pipefail

seed=${1:-}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
jobs=${JOBS:-$(nproc)}

# The whole check runs under a time limit: a tool that hangs (a validator, the packager) fails the
# run in the step shown last instead of holding it up. Most of the time goes to building the
# application; the rest takes about a minute.
limit=1800
if [ -z "${KESTROVA_INSTALL_TEST_LIMIT:-}" ]; then
  status=0
  KESTROVA_INSTALL_TEST_LIMIT=$limit timeout -k 10 "$limit" bash "${BASH_SOURCE[0]}" "$@" || status=$?
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "install test: FAILED: not finished within $limit s; stopped in the step shown last" >&2
  fi
  exit "$status"
fi
case "$seed" in "" | /*) ;; *) seed="$root/$seed" ;; esac

id=cn.velmaro.kestrova
sizes="16 24 32 48 64 128 256 512"
# What the entry offers the program for: the types it decodes, AVIF not among them.
mime_types="image/jpeg;image/png;image/gif;image/webp;image/tiff;image/bmp;image/heic;image/heif;image/svg+xml;"

stage=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-install-XXXXXX")
trap 'rm -rf "$stage"' EXIT
step() { echo "install test: $*"; }
fail() { echo "install test: FAILED: $*" >&2; exit 1; }
# Every entry below a folder with its kind (file, folder, link), the folder itself left out.
tree_of() { (cd "$1" && find . -mindepth 1 -printf '%y %P\n' | LC_ALL=C sort); }
same_tree() {
  local now
  now=$(tree_of "$2")
  [ "$now" = "$1" ] || fail "$3: $(diff <(echo "$1") <(echo "$now") | grep '^[<>]' | head -20)"
}
# make, with the build of this test and any further variables.
make_with() { make -s -C "$root" BUILD="$build" JOBS="$jobs" "$@"; }

# The files every install holds, relative to the prefix.
expected_files() {
  echo bin/kestrova lib/kestrova/kestrova lib/kestrova/sips lib/kestrova/web-extensions/libkestrova-page-memory.so
  echo "share/applications/$id.desktop share/metainfo/$id.metainfo.xml"
  echo share/doc/kestrova/copyright share/doc/kestrova/changelog.gz share/man/man1/kestrova.1.gz
  for size in $sizes; do echo "share/icons/hicolor/${size}x${size}/apps/$id.png"; done
}

step "a build of its own with what \`make run\` builds: the application's targets only"
build="$stage/build"
if [ -n "$seed" ] && [ -f "$seed/mozjpeg/mozjpeg/.libs/libjpeg.a" ]; then
  mkdir -p "$build" && cp -a "$seed/mozjpeg" "$build/mozjpeg"
fi
make_with configure >/dev/null || fail "make configure failed"
cmake --build "$build" -j "$jobs" --target kestrova sips kestrova_page_memory >/dev/null || fail "building the application failed"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

step "make install into a scratch folder"
# The staged tree holds some of the prefix's folders and files of others before: they stay.
dest="$stage/dest"
usr="$dest/usr"
mkdir -p "$usr/share/man/man1" "$usr/share/applications"
echo "[Desktop Entry]" >"$usr/share/applications/other.desktop"
before=$(tree_of "$dest")
make_with DESTDIR="$dest" PREFIX=/usr install >/dev/null || fail "make install failed"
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
# Exactly the decodable types: no folder type (it would make the program the default for
# folders on a desktop without defaults), no type the program cannot read.
grep -qxF "MimeType=$mime_types" "$desktop" || fail "MimeType is not $mime_types: $(grep '^MimeType=' "$desktop")"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo has no release $version"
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

step "the manual page: read cleanly, named in UTF-8, dated and versioned, the options listed"
man_file="$usr/share/man/man1/kestrova.1.gz"
man_page=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$man_file" 2>&1)
grep -q '^NAME' <<<"$man_page" && ! grep -qi 'warning' <<<"$man_page" ||
  fail "the manual page does not read cleanly: $(grep -i warning <<<"$man_page" | head -3)"
# What whatis and apropos show is read from the NAME line as written, not through groff.
name_line=$(LC_ALL=C.UTF-8 lexgrog "$man_file")
grep -qF "(Kestrova, 云舟)" <<<"$name_line" || fail "the NAME line is not in UTF-8 characters: $name_line"
footer=$(tail -1 <<<"$man_page")
[[ "$footer" =~ Kestrova\ $version\ +[0-9]{4}-[0-9]{2}-[0-9]{2}\ +KESTROVA\(1\) ]] ||
  fail "the manual page's footer has no version $version and date: $footer"
options=$(sed -n '/^OPTIONS/,/^[A-Z]/p' <<<"$man_page")
for option in "-h, --help" "--version" "--automation"; do
  grep -qF -- "$option" <<<"$options" || fail "the manual page's OPTIONS lack $option"
done
grep -qE '^ +-- +End ' <<<"$options" || fail "the manual page's OPTIONS lack --"

step "icons have their sizes"
for size in $sizes; do
  read -r width height < <(python3 -c 'import struct, sys
head = open(sys.argv[1], "rb").read(24)
assert head[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
print(*struct.unpack(">II", head[16:24]))' "$usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
  [ "$width $height" = "$size $size" ] || fail "the ${size}x${size} icon is ${width}x${height}"
done

step "kestrova --help and --version answer, an unknown option is refused, without a display"
# No display and no session bus: the program would fail at once if it started GTK or sought a
# running window.
status=0; env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS timeout 20 "$usr/bin/kestrova" --frobnicate \
  >/dev/null 2>"$stage/stderr" || status=$?
[ "$status" -eq 2 ] && grep -qF "unknown option '--frobnicate'" "$stage/stderr" ||
  fail "kestrova --frobnicate exited with $status: $(head -3 "$stage/stderr")"
for option in --help -h --version; do
  status=0
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$stage/none" \
    timeout 20 "$usr/bin/kestrova" "$option" 2>"$stage/stderr") || status=$?
  [ "$status" -eq 0 ] || fail "kestrova $option exited with $status: $(head -3 "$stage/stderr")"
  [ ! -s "$stage/stderr" ] || fail "kestrova $option wrote to stderr: $(head -3 "$stage/stderr")"
  case $option in
    --version) [ "$out" = "kestrova $version" ] || fail "kestrova --version printed '$out'" ;;
    *) [[ "$out" == "Usage: kestrova "* ]] || fail "kestrova $option printed '${out%%$'\n'*}'" ;;
  esac
done

step "make uninstall leaves the staged tree as it was, folders included"
make_with DESTDIR="$dest" PREFIX=/usr uninstall >/dev/null || fail "make uninstall failed"
same_tree "$before" "$dest" "the staged tree after install and uninstall differs"

step "make install and make uninstall touch nothing outside the prefix, whatever its record says"
# Under a prefix of the user's own, anything the user runs can write the record. Lines that leave
# the prefix by "..", by a folder of the prefix that links out of it, or that name the prefix
# itself are skipped and named; a recorded link goes, what it leads to stays; the rest goes as
# ever. A link in the record's place is neither read nor written through by the install. Three
# prefixes in one staged tree: one with links out of it, one installed into over a linked record,
# and one the install makes.
planted="$stage/planted"
inside="$planted/usr/local"
own="$planted/opt/kestrova"
outside="$planted/outside"
mkdir -p "$inside/share" "$own" "$outside/empty" "$outside/applications"
echo "not ours" >"$outside/victim.txt"
echo "not ours" >"$outside/applications/mimeinfo.cache"
ln -s ../../../outside "$inside/share/linked"
ln -s ../../../outside/applications "$inside/share/applications"
before=$(tree_of "$planted")
mkdir -p "$inside/bin" "$inside/lib/kestrova" "$own/lib/kestrova"
ln -s ../../../outside/victim.txt "$inside/bin/kestrova"
printf '%s\n' bin/kestrova bin/ lib/ ../../outside/victim.txt ../../outside/empty/ share/linked/victim.txt \
  share/linked/empty/ share/applications/mimeinfo.cache >"$inside/lib/kestrova/install-record"
ln -s ../../../../outside/victim.txt "$own/lib/kestrova/install-record"
notices=$(make_with DESTDIR="$planted" PREFIX=/opt/kestrova install 2>&1 >/dev/null) ||
  fail "make install over a linked record failed"
[ -f "$own/lib/kestrova/install-record" ] && [ ! -L "$own/lib/kestrova/install-record" ] ||
  fail "make install left no record of its own in place of a link"
# As an earlier install would have noted the folder made for the link above.
printf '%s\n' lib/ ./ / >>"$own/lib/kestrova/install-record"
for planted_prefix in /usr/local /opt/kestrova; do
  notices+=$(make_with DESTDIR="$planted" PREFIX="$planted_prefix" uninstall 2>&1 >/dev/null) ||
    fail "make uninstall from $planted_prefix with a planted record failed"
done
same_tree "$before" "$planted" "install and uninstall with a planted record"
[ "$(cat "$outside/victim.txt")" = "not ours" ] || fail "a file outside the prefix was changed"
for named in "$own/lib/kestrova/install-record: it is a link" '"../../outside/victim.txt"' \
  '"../../outside/empty/"' '"./"' '"/"' "$inside/share/linked/victim.txt" "$inside/share/linked/empty" \
  "$inside/share/applications/mimeinfo.cache"; do
  grep -qF "$named" <<<"$notices" || fail "$named is not named as left: $notices"
done
# A prefix that the install makes is the user's place: it stays after the uninstall, as do the
# folders made above it, and neither step has anything to say about the record.
for command in install uninstall; do
  quiet=$(make_with DESTDIR="$planted/made" PREFIX=/prefix "$command" 2>&1 >/dev/null) ||
    fail "make $command into a prefix it makes failed"
  [ -z "$quiet" ] || fail "make $command into a prefix it makes: $quiet"
done
same_tree "d prefix" "$planted/made" "install and uninstall into a prefix they make"

step "a failed install is undone by make uninstall"
# A file the rules install is missing from the build (make is told not to build it again): the
# install stops before it copies anything. A folder cannot be made: it stops halfway. Either way,
# what it left goes with the uninstall, folders it made included.
for failure in missing-file blocked-folder; do
  case $failure in
    missing-file) rm "$build/packaging/changelog.gz" ;;
    # The file taken away above is built again first: the uninstall builds nothing.
    blocked-folder)
      cmake --build "$build" --target kestrova-installable >/dev/null
      rm -rf "$usr/share/man" && echo "not a folder" >"$usr/share/man" ;;
  esac
  before_failure=$(tree_of "$dest")
  if make_with -o installable DESTDIR="$dest" PREFIX=/usr install >/dev/null 2>&1; then
    fail "$failure: the install did not fail"
  fi
  if [ "$failure" = blocked-folder ] && [ ! -e "$usr/lib/kestrova/kestrova" ]; then
    fail "$failure: the install failed before copying"
  fi
  make_with DESTDIR="$dest" PREFIX=/usr uninstall >/dev/null ||
    fail "$failure: make uninstall failed after the failed install"
  same_tree "$before_failure" "$dest" "$failure: the tree after the failed install and uninstall differs"
done
rm -f "$usr/share/man"

step "make install into a live prefix refreshes what \"Open with\" reads; make uninstall leaves the prefix as it was"
# An empty DESTDIR, as a user's `make install` has: the caches of the prefix are rebuilt.
prefix="$stage/prefix"
mkdir -p "$prefix"
before=$(tree_of "$prefix")
# What GLib offers for a type, read whole before it is searched: `gio mime | grep -q` under
# pipefail fails at random when grep stops reading before gio has written its last line.
offered_for() {
  PATH="$prefix/bin:$PATH" XDG_DATA_DIRS="$prefix/share" XDG_DATA_HOME="$stage/none" gio mime "$1"
}
make_with PREFIX="$prefix" DESTDIR= install >/dev/null || fail "make install into the prefix failed"
grep -q "$id.desktop" "$prefix/share/applications/mimeinfo.cache" 2>/dev/null ||
  fail "make install left no desktop database naming $id.desktop"
[ -s "$prefix/share/icons/hicolor/icon-theme.cache" ] || fail "make install left no icon cache"
for type in image/png image/jpeg image/heif; do
  grep -q "^	$id.desktop\$" <<<"$(offered_for "$type")" ||
    fail "after make install, GLib does not offer $id.desktop for $type"
done
for type in inode/directory image/avif; do
  if grep -q "$id.desktop" <<<"$(offered_for "$type")"; then
    fail "after make install, GLib offers $id.desktop for $type"
  fi
done
make_with PREFIX="$prefix" DESTDIR= uninstall >/dev/null || fail "make uninstall from the prefix failed"
same_tree "$before" "$prefix" "the prefix after install and uninstall differs"
if grep -q "$id.desktop" <<<"$(offered_for image/png)"; then
  fail "after make uninstall, GLib still offers $id.desktop"
fi

step "make uninstall from another copy of the checkout, the installing copy and its build folder gone, leaves the tree as it was"
# What to remove is read from the record the install left beside the program, never from the
# checkout or the build folder that installed: the install runs from a copy of the checkout that
# is deleted afterwards, its build folder moved away, and the uninstall from a second copy with no
# build folder, as a fresh clone or `make clean` leaves one. A copy holds the files git tracks, as
# they are in the work tree: what a clone holds, nothing the steps before left in the checkout.
copy_checkout() {
  mkdir -p "$1"
  git -C "$root" ls-files -z |
    tar -C "$root" --null --files-from=- --ignore-failed-read -cf - | tar -C "$1" -xf - ||
    fail "cannot copy the checkout to $1"
}
uninstalling="$stage/checkout-b"
copy_checkout "$uninstalling"
for target in staged live; do
  case $target in
    staged) tree="$dest" && where=(DESTDIR="$dest" PREFIX=/usr) ;;
    live) tree="$prefix" && where=(DESTDIR= PREFIX="$prefix") ;;
  esac
  before=$(tree_of "$tree")
  copy_checkout "$stage/checkout-a"
  # The build holds every file already; the copy has no page built to check it against.
  make -s -C "$stage/checkout-a" -o installable BUILD="$build" "${where[@]}" install >/dev/null ||
    fail "$target: make install from a copy of the checkout failed"
  rm -rf "$stage/checkout-a"
  mv "$build" "$build.away"
  status=0
  make -s -C "$uninstalling" "${where[@]}" uninstall >/dev/null || status=$?
  mv "$build.away" "$build"
  [ "$status" -eq 0 ] || fail "$target: make uninstall from another copy of the checkout failed"
  [ ! -e "$uninstalling/build" ] || fail "$target: make uninstall made a build folder"
  same_tree "$before" "$tree" "$target: the tree after install and uninstall from another copy of the checkout differs"
done

step "make deb"
make_with deb >/dev/null || fail "make deb failed"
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
# dpkg keeps its own list of what a package installed; a record of `make install` would be stale.
if grep -q 'install-record' <<<"$listing"; then fail "the package holds an install record"; fi

step "lintian finds no error and no missing hardening in the package"
# Tags of the warning and information levels are shown, not failed on, except those of the
# hardening the binaries must carry (they are of the information level).
report=$(lintian -I --tag-display-limit 0 "$deb" 2>&1 | grep -v '^running with root privileges' || true)
[ -z "$report" ] || echo "$report" | sed 's/^/  lintian: /'
if grep -q '^E: ' <<<"$report"; then fail "lintian reports errors"; fi
if grep -q ' hardening-' <<<"$report"; then fail "lintian reports missing hardening"; fi
step "passed: $(basename "$deb")"

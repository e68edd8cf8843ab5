#!/usr/bin/env bash
# Builds mozjpeg from the source tarball inside the npm package and links it, together with our
# small encoder entry, into one relocatable object whose only global symbol is that entry.
# The system libjpeg-turbo (used for decoding, and loaded by libtiff, GdkPixbuf and WebKit) can
# then live in the same process without its jpeg_* symbols clashing with mozjpeg's. MEMORY_SOURCE
# is built in place of the library's jmemnobs.c (its system-dependent memory manager). PATCH
# makes the progressive coder and the trellis search faster without changing a byte they write
# (patches/mozjpeg/README.md).
#   build-mozjpeg.sh PACKAGE_TGZ WORK_DIR ENTRY_SOURCE OUTPUT_OBJECT ENTRY_SYMBOL MEMORY_SOURCE PATCH
set -euo pipefail
pkg=$1 work=$2 entry_src=$3 out=$4 symbol=$5 memory_src=$6 patch_file=$7
cc=${CC:-cc}
cflags=${CFLAGS:--g -O2}
export CFLAGS=$cflags

mkdir -p "$work"
src="$work/mozjpeg"
# A tree built with other compiler flags or another patch is built again from the start.
stamp="$cflags $(sha256sum <"$patch_file" | cut -d' ' -f1)"
if [ ! -f "$src/.libs/libjpeg.a" ] || [ "$(cat "$work/cflags" 2>/dev/null)" != "$stamp" ]; then
  rm -rf "$work/package" "$src"
  tar -xzf "$pkg" -C "$work" package/vendor/source/mozjpeg.tar.gz
  mkdir -p "$src"
  tar -xzf "$work/package/vendor/source/mozjpeg.tar.gz" -C "$src" --strip-components=1
  cp "$memory_src" "$src/jmemnobs.c"
  patch -s -p1 -d "$src" <"$patch_file"
  (
    cd "$src"
    autoreconf -fi >/dev/null 2>&1
    ./configure --enable-static --disable-shared --with-pic --without-turbojpeg -q >/dev/null
    make -s -j"$(nproc)" >/dev/null 2>&1 || make -j"$(nproc)"
  )
  printf '%s\n' "$stamp" >"$work/cflags"
elif ! cmp -s "$memory_src" "$src/jmemnobs.c"; then
  # A tree built before with another memory manager: only that file is rebuilt.
  cp "$memory_src" "$src/jmemnobs.c"
  (cd "$src" && make -s -j"$(nproc)" >/dev/null 2>&1 || make -j"$(nproc)")
fi

"$cc" $cflags -fPIC -c "$entry_src" -I"$src" -o "$work/entry.o"
ld -r -o "$work/combined.o" "$work/entry.o" --whole-archive "$src/.libs/libjpeg.a"
objcopy --keep-global-symbol="$symbol" "$work/combined.o" "$out.tmp"
mv "$out.tmp" "$out"

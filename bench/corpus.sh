#!/usr/bin/env bash
# Builds the benchmark corpus once, outside the repository, from the photographs and graphics of
# Debian's plasma-workspace-wallpapers: camera-sized JPEGs (some with an EXIF orientation), PNG
# screenshots and graphics with and without alpha, WebP, HEIC and a few SVGs, plus a folder of
# 2,000 hard links for the inspection job and one of 2,000 small pictures for the allocator's job.
# Prints the corpus folder on its last line.
# A corpus that is already complete is left as it is; delete the folder to rebuild it.
set -euo pipefail

CORPUS=${KESTROVA_BENCH_CORPUS:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrova-bench/corpus-v1}
WALLPAPERS=/usr/share/wallpapers
JOBS=$(nproc)

need_packages() {
  local missing=()
  command -v convert >/dev/null || missing+=(imagemagick)
  command -v exiftool >/dev/null || missing+=(libimage-exiftool-perl)
  command -v heif-enc >/dev/null || missing+=(libheif-examples)
  command -v cwebp >/dev/null || missing+=(webp)
  command -v vips >/dev/null || missing+=(libvips-tools)
  [[ -d $WALLPAPERS/Flow ]] || missing+=(plasma-workspace-wallpapers)
  if ((${#missing[@]})); then
    echo "corpus: installing ${missing[*]}" >&2
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
}

# The largest picture of every wallpaper, photographs and graphics alike.
sources() {
  local dir best
  for dir in "$WALLPAPERS"/*/contents/images; do
    best=$(ls -S "$dir"/*.jpg "$dir"/*.png 2>/dev/null | head -n 1 || true)
    [[ -n $best ]] && echo "$best"
  done
}

# One camera-like JPEG: four different wallpapers tiled 2 x 2 at the camera's size, so the detail
# is real rather than upscaled, with light sensor-like noise, saved as a camera would (quality 92,
# 4:2:0) and tagged with a maker, a model and sometimes an orientation.
make_photo() {
  local index=$1 size=$2 orientation=$3 out=$4
  local w=${size%x*} h=${size#*x}
  local tw=$((w / 2)) th=$((h / 2))
  local a=$5 b=$6 c=$7 d=$8
  local fit=(-resize "${tw}x${th}^" -gravity center -extent "${tw}x${th}")
  convert \( \( "$a" "${fit[@]}" \) \( "$b" "${fit[@]}" \) +append \) \
    \( \( "$c" "${fit[@]}" \) \( "$d" "${fit[@]}" \) +append \) -append +repage \
    -attenuate 0.25 +noise Gaussian -sampling-factor 2x2 -quality 92 "$out.tmp.jpg"
  exiftool -q -overwrite_original -Make=Kestrova-Bench -Model="Tile $index" \
    -Orientation#="$orientation" "$out.tmp.jpg"
  mv "$out.tmp.jpg" "$out"
}

make_photos() {
  mkdir -p "$CORPUS/jpeg"
  local list=("$@") n=${#list[@]} sizes=(4000x3000 4608x3456 5472x3648 6000x4000 5184x3456)
  local i
  for ((i = 0; i < 40; i++)); do
    local out; out=$(printf '%s/jpeg/photo-%02d.jpg' "$CORPUS" "$i")
    [[ -f $out ]] && continue
    # Every fifth photo carries an orientation other than 1 (6, 8, 3 in turn).
    local orientation=1
    ((i % 5 == 4)) && orientation=$(((i / 5) % 3 == 0 ? 6 : (i / 5) % 3 == 1 ? 8 : 3))
    echo "$i ${sizes[i % 5]} $orientation $out ${list[i % n]} ${list[(i + 3) % n]} ${list[(i + 7) % n]} ${list[(i + 11) % n]}"
  done | xargs -r -P "$JOBS" -L 1 bash -c 'make_photo "$@"' _
}

# PNG screenshots and graphics: even ones opaque (a wallpaper with flat "window" panels over it,
# as a screenshot looks), odd ones with alpha (a graphic cut out by a soft round mask).
make_png() {
  local index=$1 src=$2 size=$3 out=$4
  local fit=(-resize "${size}^" -gravity center -extent "$size" +repage)
  if ((index % 2 == 0)); then
    convert "$src" "${fit[@]}" -fill '#f4f4f4' -draw 'rectangle 60,60 900,700' \
      -fill '#2b2b2b' -draw 'rectangle 60,60 900,100' -fill '#3daee9' -draw 'rectangle 100,140 500,180' \
      -fill '#dddddd' -draw 'rectangle 100,220 860,240' -draw 'rectangle 100,260 800,280' \
      -draw 'rectangle 100,300 840,320' -alpha off "$out.tmp.png"
  else
    convert "$src" "${fit[@]}" \( -size "$size" radial-gradient:white-black -level 40%,60% \) \
      -alpha off -compose copy_opacity -composite "$out.tmp.png"
  fi
  mv "$out.tmp.png" "$out"
}

make_pngs() {
  mkdir -p "$CORPUS/png"
  local list=("$@") n=${#list[@]} sizes=(1920x1080 2560x1440 1440x900 3840x2160 1280x800)
  local i out
  for ((i = 0; i < 20; i++)); do
    out=$(printf '%s/png/graphic-%02d.png' "$CORPUS" "$i")
    [[ -f $out ]] || echo "$i ${list[(i * 5) % n]} ${sizes[i % 5]} $out"
  done | xargs -r -P "$JOBS" -L 1 bash -c 'make_png "$@"' _
}

make_webps() {
  mkdir -p "$CORPUS/webp"
  local i
  for ((i = 0; i < 10; i++)); do
    local out; out=$(printf '%s/webp/picture-%02d.webp' "$CORPUS" "$i")
    [[ -f $out ]] || echo "convert $CORPUS/jpeg/photo-$(printf %02d $((i * 4))).jpg -resize 3000x3000 -quality 85 $out"
  done | xargs -r -P "$JOBS" -I{} bash -c '{}'
}

make_heics() {
  mkdir -p "$CORPUS/heic"
  local i
  for ((i = 0; i < 5; i++)); do
    local out; out=$(printf '%s/heic/camera-%02d.heic' "$CORPUS" "$i")
    [[ -f $out ]] && continue
    echo "convert $CORPUS/jpeg/photo-$(printf %02d $((i * 7 + 1))).jpg -resize 4032x4032 $out.png && heif-enc -q 80 -o $out $out.png >/dev/null && rm $out.png"
  done | xargs -r -P "$JOBS" -I{} bash -c '{}'
}

make_svgs() {
  mkdir -p "$CORPUS/svg"
  local i
  for ((i = 0; i < 4; i++)); do
    local out; out=$(printf '%s/svg/drawing-%02d.svg' "$CORPUS" "$i")
    [[ -f $out ]] && continue
    {
      echo "<svg xmlns='http://www.w3.org/2000/svg' width='$((800 + i * 400))' height='$((600 + i * 300))' viewBox='0 0 400 300'>"
      echo "<defs><linearGradient id='g'><stop offset='0' stop-color='#3daee9'/><stop offset='1' stop-color='#e93d8f'/></linearGradient></defs>"
      echo "<rect width='400' height='300' fill='url(#g)'/>"
      local k
      for ((k = 0; k < 40; k++)); do
        echo "<circle cx='$(((k * 37 + i * 11) % 400))' cy='$(((k * 53 + i * 7) % 300))' r='$((5 + k % 30))' fill='#ffffff' fill-opacity='0.$((2 + k % 7))'/>"
      done
      echo "<path d='M20 280 C 120 $((120 + i * 20)), 280 $((200 - i * 20)), 380 40' stroke='#222' stroke-width='6' fill='none'/>"
      echo "</svg>"
    } >"$out"
  done
}

# The memory jobs: eight 96 MP photos (12000 x 8000, four of the camera photos tiled 2 x 2 as a
# camera of that size would take them), and four 1-bit grey PNGs of 16383 x 16383 pixels, each a
# few tens of kilobytes on disk and a gigabyte of RGBA once decoded.
make_big_photo() {
  local out=$1
  shift
  # vips streams the tiles; ImageMagick's default policy refuses pictures of this size.
  vips arrayjoin "$1 $2 $3 $4" "$out.tmp.jpg[Q=92,subsample_mode=on]" --across 2
  mv "$out.tmp.jpg" "$out"
}

make_memory_set() {
  mkdir -p "$CORPUS/big" "$CORPUS/grey-bomb"
  # The 6000 x 4000 photos (every fifth from the fourth), all upright.
  local tiles=(03 08 13 18 23 28 33 38) i k out
  for ((i = 0; i < 8; i++)); do
    out=$(printf '%s/big/photo96-%02d.jpg' "$CORPUS" "$i")
    [[ -f $out ]] && continue
    echo -n "$out"
    for ((k = 0; k < 4; k++)); do echo -n " $CORPUS/jpeg/photo-${tiles[(i + k) % 8]}.jpg"; done
    echo
  done | xargs -r -P 2 -L 1 bash -c 'make_big_photo "$@"' _
  for ((i = 0; i < 4; i++)); do
    out=$(printf '%s/grey-bomb/grey-%02d.png' "$CORPUS" "$i")
    [[ -f $out ]] && continue
    python3 - "$out" <<'PY'
import struct, sys, zlib
side = 16383
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
row = b"\0" + b"\0" * ((side + 7) // 8)  # filter byte, then the row of 1-bit black pixels
packer = zlib.compressobj(9)
body = b"".join(packer.compress(row) for _ in range(side)) + packer.flush()
with open(sys.argv[1] + ".tmp", "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n")
    f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 1, 0, 0, 0, 0)))
    f.write(chunk(b"IDAT", body))
    f.write(chunk(b"IEND", b""))
PY
    mv "$out.tmp" "$out"
  done
}

# 2,000 names for the inspection job: hard links to the corpus files in turn, so they cost no
# space and inspection sees ordinary files.
make_inspect_set() {
  local dir=$CORPUS/inspect-2000
  [[ $(find "$dir" -type f 2>/dev/null | wc -l) -eq 2000 ]] && return
  rm -rf "$dir"
  mkdir -p "$dir"
  mapfile -t files < <(find "$CORPUS/jpeg" "$CORPUS/png" "$CORPUS/webp" "$CORPUS/heic" "$CORPUS/svg" -type f | sort)
  local i n=${#files[@]} src
  for ((i = 0; i < 2000; i++)); do
    src=${files[i % n]}
    ln "$src" "$(printf '%s/%04d-%s' "$dir" "$i" "${src##*/}")"
  done
}

# The small-pictures job: 100 pictures of at most 0.3 MP (ImageMagick's area geometry, 300,000 to
# 76,800 pixels), as a web page or a chat carries them: 75 JPEGs from the photos, upright, at
# quality 88 4:2:0, and 25 PNGs from the graphics, alpha kept; then 2,000 hard links to them in turn.
make_small_set() {
  local dir=$CORPUS/small-2000
  [[ $(find "$dir" -type f 2>/dev/null | wc -l) -eq 2000 ]] && return
  mkdir -p "$CORPUS/small"
  local areas=(300000 200000 120000 76800) i out
  for ((i = 0; i < 100; i++)); do
    if ((i < 75)); then
      out=$(printf '%s/small/photo-%02d.jpg' "$CORPUS" "$i")
      [[ -f $out ]] || echo "convert $CORPUS/jpeg/photo-$(printf %02d $((i % 40))).jpg -auto-orient -resize ${areas[i % 4]}@ -sampling-factor 2x2 -quality 88 $out.tmp.jpg && mv $out.tmp.jpg $out"
    else
      out=$(printf '%s/small/graphic-%02d.png' "$CORPUS" "$i")
      [[ -f $out ]] || echo "convert $CORPUS/png/graphic-$(printf %02d $((i % 20))).png -resize ${areas[i % 4]}@ $out.tmp.png && mv $out.tmp.png $out"
    fi
  done | xargs -r -P "$JOBS" -I{} bash -c '{}'
  rm -rf "$dir"
  mkdir -p "$dir"
  mapfile -t files < <(find "$CORPUS/small" -type f | sort)
  local n=${#files[@]} src
  for ((i = 0; i < 2000; i++)); do
    src=${files[i % n]}
    ln "$src" "$(printf '%s/%04d-%s' "$dir" "$i" "${src##*/}")"
  done
}

main() {
  need_packages
  mkdir -p "$CORPUS"
  mapfile -t all < <(sources)
  mapfile -t photos < <(printf '%s\n' "${all[@]}" | grep '\.jpg$')
  mapfile -t graphics < <(printf '%s\n' "${all[@]}" | grep '\.png$')
  export -f make_photo make_png make_big_photo
  make_photos "${photos[@]}" "${graphics[@]}"
  make_pngs "${graphics[@]}" "${photos[@]}"
  make_webps
  make_heics
  make_svgs
  make_inspect_set
  make_small_set
  make_memory_set
  echo "$CORPUS"
}

main "$@"

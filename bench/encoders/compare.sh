#!/usr/bin/env bash
# Compares the bytes our encoders write with the reference tools at equal settings, on a few
# generated photos:
#   JPEG         ours vs mozjpeg's own cjpeg (same source build, same quality and sampling,
#                progressive with optimised scans by default in both)
#   lossy WebP   ours vs cwebp -q Q -m 5 -sharp_yuv
#   palette PNG  ours vs pngquant --speed 3 --floyd=0.6 N (same colour count and dithering)
# Prints one Markdown table; "ok" means within the bar (JPEG within 0.5 %, WebP equal, palette
# PNG no larger). Usage: bench/encoders/compare.sh [BUILD_DIR]   (default build-bench)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build-bench}
cd "$root"

# pngquant serves only this comparison, so it is fetched here rather than by install-deps.sh.
if ! command -v pngquant >/dev/null 2>&1; then
  echo "compare.sh: installing pngquant for the comparison" >&2
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends pngquant >/dev/null
fi
command -v cwebp >/dev/null 2>&1 || { echo "compare.sh: cwebp missing; run scripts/install-deps.sh" >&2; exit 1; }

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVA_BENCH=ON -DKESTROVA_APP=OFF >/dev/null
cmake --build "$build" --target encode_cli -j 4 >/dev/null
cli=$build/bench/encoders/encode_cli
cjpeg=$build/mozjpeg/mozjpeg/cjpeg  # built with our mozjpeg object, from the same source
[ -x "$cjpeg" ] || { echo "compare.sh: $cjpeg missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

size() { stat -c %s "$1"; }

# quality -> palette colours, as the palette PNG recipe chooses them
colours() {
  local q=$1
  if [ "$q" -lt 30 ]; then echo 32; elif [ "$q" -lt 40 ]; then echo 48
  elif [ "$q" -lt 50 ]; then echo 72; elif [ "$q" -lt 60 ]; then echo 96
  elif [ "$q" -lt 70 ]; then echo 128; elif [ "$q" -lt 80 ]; then echo 160
  elif [ "$q" -lt 88 ]; then echo 192; elif [ "$q" -lt 95 ]; then echo 224; else echo 256; fi
}

# row PHOTO FORMAT SETTING OURS REFERENCE RULE   (RULE: jpeg | equal | not-larger)
row() {
  local photo=$1 format=$2 setting=$3 ours=$4 ref=$5 rule=$6 verdict
  local diff
  diff=$(awk -v a="$ours" -v b="$ref" 'BEGIN { printf "%+.2f %%", (a - b) * 100 / b }')
  case $rule in
    jpeg) verdict=$(awk -v a="$ours" -v b="$ref" 'BEGIN { d = (a - b) / b; if (d < 0) d = -d; print (d <= 0.005) ? "ok" : "OFF" }') ;;
    equal) verdict=$([ "$ours" -eq "$ref" ] && echo ok || echo OFF) ;;
    not-larger) verdict=$([ "$ours" -le "$ref" ] && echo ok || echo OFF) ;;
  esac
  printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$photo" "$format" "$setting" "$ours" "$ref" "$diff" "$verdict"
}

echo "| photo | format | setting | ours (bytes) | reference (bytes) | ours vs reference | bar |"
echo "|---|---|---|---:|---:|---:|---|"
for kind in landscape portrait texture; do
  "$cli" photo "$kind" 1600 1200 "$work/$kind.ppm" "$work/$kind.png"
  photo="$kind 1600×1200"
  for q in 50 75 85 90 95; do
    sample=2x2
    [ "$q" -lt 90 ] || sample=1x1
    "$cli" encode jpeg "$q" 0 "$work/$kind.ppm" "$work/ours.jpg"
    "$cjpeg" -quality "$q" -sample "$sample" -outfile "$work/ref.jpg" "$work/$kind.ppm"
    row "$photo" JPEG "q $q, $sample" "$(size "$work/ours.jpg")" "$(size "$work/ref.jpg")" jpeg
  done
  for q in 50 75 90; do
    "$cli" encode webp "$q" 0 "$work/$kind.ppm" "$work/ours.webp"
    cwebp -quiet -q "$q" -m 5 -sharp_yuv "$work/$kind.png" -o "$work/ref.webp"
    row "$photo" WebP "q $q" "$(size "$work/ours.webp")" "$(size "$work/ref.webp")" equal
  done
  for q in 50 80 100; do
    n=$(colours "$q")
    "$cli" encode png "$q" 0 "$work/$kind.ppm" "$work/ours.png"
    pngquant --speed 3 --floyd=0.6 --strip --force --output "$work/ref.png" "$n" "$work/$kind.png"
    row "$photo" "palette PNG" "q $q, $n colours" "$(size "$work/ours.png")" "$(size "$work/ref.png")" not-larger
  done
done

#!/usr/bin/env bash
# The page-scale benchmark: the real application under Xvfb, driven through its automation mode
# (see page_bench.py). Usage: bench/page/run.sh [BUILD_DIR]  (default: build, as `make build` leaves it)
#
# The photos are made once into ~/.cache/kestrova-bench/page-v1 (KESTROVA_PAGE_CORPUS to move it):
# four real-size pictures and two folders of hard links to them, shoot-5000 and shoot-2000.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
BUILD=${1:-$ROOT/build}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
APP=$BUILD/src/gtk/kestrova
CORPUS=${KESTROVA_PAGE_CORPUS:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrova-bench/page-v1}
OUT=${KESTROVA_PAGE_RESULT:-$CORPUS/result.json}

log() { echo "page-bench: $*" >&2; }

[[ -x $APP ]] || { log "missing $APP: build the application first (make build)"; exit 1; }
missing=()
for pair in convert:imagemagick xvfb-run:xvfb dbus-run-session:dbus WebKitWebDriver:webkit2gtk-driver; do
  command -v "${pair%%:*}" >/dev/null || missing+=("${pair#*:}")
done
if ((${#missing[@]})); then
  log "installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# Photo-like pictures (fractal clouds with sensor-like noise) at four camera sizes, saved as a
# camera would (quality 92); the folders are hard links to them in turn.
if [[ ! -f $CORPUS/.done ]]; then
  log "making the photos in $CORPUS"
  rm -rf "$CORPUS"
  mkdir -p "$CORPUS/photos" "$CORPUS/shoot-5000" "$CORPUS/shoot-2000"
  sizes=(4000x3000 4608x3456 3264x2448 4032x3024)
  for i in "${!sizes[@]}"; do
    convert -seed "$((i + 3))" -size 800x600 plasma:fractal -resize "${sizes[$i]}!" \
      -attenuate 0.25 +noise Gaussian -quality 92 "$CORPUS/photos/photo-$i.jpg"
  done
  python3 - "$CORPUS" <<'PY'
import os, sys
corpus = sys.argv[1]
for n in (5000, 2000):
    for k in range(n):
        os.link(f"{corpus}/photos/photo-{k % 4}.jpg", f"{corpus}/shoot-{n}/img-{k:05d}.jpg")
PY
  touch "$CORPUS/.done"
fi

run=(python3 "$HERE/page_bench.py" "$APP" "$CORPUS" "$OUT")
if [[ -z ${DISPLAY:-} ]]; then
  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "${run[@]}"
else
  "${run[@]}"
fi

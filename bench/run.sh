#!/usr/bin/env bash
# Whole-process benchmarks of the engine against the tools users would pick instead, measured
# side by side in one run. Usage: bench/run.sh JOB... | all | engine | list (engine: every job but
# the page's, which drives the desktop application)
#
# Environment: BENCH_RUNS (timed runs per tool, default 3; the median is quoted; to-avif,
# target-200k and jpeg-resize-96mp run BENCH_SLOW_RUNS times, default 3, and quote the median of
# the per-run ratios, each run's pair listed),
# KESTROVA_BENCH_BUILD (the build folder, default build-bench), BENCH_THUMBS_IN_FLIGHT (previews
# in flight, default 3 as the page asks for them), KESTROVA_BENCH_DRIVER=bridge to send the batch
# jobs through tools/bridge-cli instead of the engine driver, BENCH_LOADED_RUNS and
# BENCH_BUSY_LOOPS (runs and busy loops of jpeg-resize-loaded, default 5 and 8), BENCH_ALLOC_PAIRS
# (pairs of small-2000, default 5).
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(dirname "$HERE")
BUILD=${KESTROVA_BENCH_BUILD:-$ROOT/build-bench}
CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/kestrova-bench
WORK=$CACHE/work
RUNS=${BENCH_RUNS:-3}
SLOW_RUNS=${BENCH_SLOW_RUNS:-3}
# Jobs too slow for many runs: their time ratio is the median of the ratios of the tools run one
# after the other in each run, and the table lists every pair, so that no ratio comes from one run.
SLOW_JOBS=" to-avif target-200k jpeg-resize-96mp "
IN_FLIGHT=${BENCH_THUMBS_IN_FLIGHT:-3}
ENGINE=$BUILD/bench/engine-cli/kestrova-bench-engine
SSIM=$BUILD/bench/ssim/kestrova-bench-ssim
BRIDGE=$BUILD/tools/bridge-cli/bridge-cli
CJPEG=$BUILD/mozjpeg/mozjpeg/cjpeg
DJPEG=$BUILD/mozjpeg/mozjpeg/djpeg
SHARP_DIR=$CACHE/node
SHARP_VERSION=0.33.5
MEMORY_TOOL=$BUILD/bench/memory/kestrova-bench-memory
LIBC_THRESHOLD=$BUILD/bench/allocator/libkestrova-bench-libc-threshold.so
ALL_JOBS=(jpeg-resize jpeg-q to-webp png-palette to-avif target-200k inspect-2000 thumbs small-2000
  jpeg-resize-96mp jpeg-resize-loaded resize-roads memory-factors memory-webp-96mp memory-jpeg-96mp memory-grey-png
  page)

# One worker's peak memory goal per job: the whole engine process on one picture, as a multiple
# of that picture decoded to RGBA, set from what each recipe measured with a little room (see
# bench/README.md, "Memory of one worker"). Every job named here is checked after it runs, on
# the picture memory_input names.
declare -A MEMORY_GOAL=([jpeg-resize]=3 [jpeg-q]=3 [to-webp]=3 [target-200k]=3 [to-avif]=8
  [png-palette]=4)

# The engine's own worker count: the processors clamped to 2..8. Peers get as many threads.
CPUS=$(nproc)
THREADS=$((CPUS < 2 ? 2 : CPUS > 8 ? 8 : CPUS))

log() { echo "bench: $*" >&2; }

install_peers() {
  local missing=() pair
  for pair in vips:libvips-tools cwebp:webp webpmux:webp pngquant:pngquant avifenc:libavif-bin \
    avifdec:libavif-bin exiftool:libimage-exiftool-perl jq:jq convert:imagemagick node:nodejs \
    npm:npm; do
    command -v "${pair%%:*}" >/dev/null || missing+=("${pair#*:}")
  done
  [[ -x /usr/bin/time ]] || missing+=(time)
  if ((${#missing[@]})); then
    log "installing ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
  # sharp ships its libvips (with mozjpeg) inside the npm packages; no other download is needed.
  if [[ ! -d $SHARP_DIR/node_modules/sharp ]]; then
    log "installing sharp@$SHARP_VERSION into $SHARP_DIR"
    mkdir -p "$SHARP_DIR"
    (cd "$SHARP_DIR" && [[ -f package.json ]] || echo '{"private": true}' >package.json)
    npm install --prefix "$SHARP_DIR" --no-audit --no-fund "sharp@$SHARP_VERSION" >&2 ||
      log "sharp could not be installed; its rows are skipped"
  fi
  if NODE_PATH=$SHARP_DIR/node_modules node -e 'require("sharp")' 2>/dev/null; then
    HAVE_SHARP=1
  else
    HAVE_SHARP=0
  fi
  for f in "$ENGINE" "$SSIM" "$CJPEG" "$DJPEG" "$MEMORY_TOOL" "$LIBC_THRESHOLD"; do
    [[ -x $f ]] || { log "missing $f: build with 'make bench' first"; exit 1; }
  done
}

# ---- per-file peer commands, run in parallel through xargs -------------------------------------

stem() { local b=${1##*/}; echo "${b%.*}"; }
peer_vips_resize() {
  vips thumbnail "$1" "$2/$(stem "$1").jpg[Q=78,optimize_coding,strip]" 1920 --height 1920 \
    --size down
}
peer_magick_resize() {
  convert "$1" -auto-orient -filter Lanczos -resize '1920x1920>' -sampling-factor 2x2 \
    -quality 78 -strip "$2/$(stem "$1").jpg"
}
peer_cjpeg() { "$DJPEG" -ppm "$1" | "$CJPEG" -quality 78 >"$2/$(stem "$1").jpg"; }
peer_cwebp() { cwebp -quiet -q 78 -m 5 -sharp_yuv "$1" -o "$2/$(stem "$1").webp"; }
# The peers keep no metadata, as the engine keeps none unless asked: their bytes are the
# picture's alone, as the engine's are (avifenc copies the source's EXIF, XMP and ICC profile by
# default, pngquant the source's chunks).
peer_pngquant() {
  pngquant --speed 3 --floyd=0.6 --strip --force --output "$2/$(stem "$1").png" 160 "$1"
}
# Quantizer 25 is what the engine derives from quality 60; speed 6 and 4:4:4 as it encodes.
peer_avifenc() {
  avifenc -j 1 -s 6 --min 25 --max 25 -y 444 --ignore-exif --ignore-xmp --ignore-icc "$1" \
    "$2/$(stem "$1").avif" >/dev/null
}
export -f stem peer_vips_resize peer_magick_resize peer_cjpeg peer_cwebp peer_pngquant peer_avifenc
export CJPEG DJPEG

# "xargs -P" over the list with one of the functions above.
each() { echo "xargs -a $1 -P ${3:-$THREADS} -I{} bash -c '$2 \"\$1\" \"\$2\"' _ {} \"\$OUT\""; }
sharp_cmd() {
  echo "NODE_PATH=$SHARP_DIR/node_modules UV_THREADPOOL_SIZE=$THREADS node $HERE/peers/sharp.js $1 \"\$OUT\" $THREADS < $2"
}

# ---- the engine's side ---------------------------------------------------------------------------

# The options object as the page sends it, with the job's changes merged in.
options_file() {
  local file=$WORK/options-$1.json
  jq -n --argjson change "$2" '{
      outputFormat: "auto", qualityMode: "quality", quality: 78, targetKB: 200, lossless: false,
      resize: {enabled: false, mode: "longest", percent: 100, longest: 1920, width: 1920,
               height: 1080, lockAspect: true, noUpscale: true},
      keepMetadata: false,
      output: {mode: "custom", dir: "OUT", suffix: "", template: "{name}{suffix}",
               conflict: "overwrite", keepStructure: false},
      onlyIfSmaller: true, concurrency: 0} * $change' >"$file"
  echo "$file"
}

# The command of one batch job; OUT is put into the options when the command runs.
kestrova_cmd() {
  local options=$1 list=$2
  if [[ ${KESTROVA_BENCH_DRIVER:-engine} == bridge ]]; then
    echo "jq -c --arg out \"\$OUT\" '.output.dir = \$out' $options >\"\$OUT.options\" &&" \
      "jq -cRn --slurpfile o \"\$OUT.options\" '[inputs | select(length > 0)] | to_entries |" \
      "map({id: \"f\\(.key)\", path: .value, rootDir: (.value | sub(\"/[^/]*\$\"; \"\"))," \
      "size: 0, width: 0, height: 0}) | {cmd: \"job_start\", args: {files: ., options: \$o[0]," \
      "jobId: \"bench\"}}' <$list | $BRIDGE --data-dir \"\$OUT.data\" >\"\$OUT.log\""
  else
    echo "jq --arg out \"\$OUT\" '.output.dir = \$out' $options >\"\$OUT.options\" &&" \
      "$ENGINE job \"\$OUT.options\" <$list >\"\$OUT.log\""
  fi
}

# ---- measuring -----------------------------------------------------------------------------------

# The nice value the engine's batch workers run at, as the engine driver reports it after a job
# of one photo: the peers of the batch jobs are started at the same one, so that on a machine
# with other work every tool gets the same share of it.
probe_worker_nice() {
  local out=$WORK/priority-probe opts
  rm -rf "$out" && mkdir -p "$out"
  opts=$(options_file priority-probe '{"outputFormat": "jpeg", "onlyIfSmaller": false}')
  jq --arg out "$out" '.output.dir = $out' "$opts" >"$out.options"
  head -n 1 "$LIST_JPEG" | "$ENGINE" job "$out.options" | jq -r .workerNice
}

# A Kestrova batch run whose workers ran at another nice value than its peers is no fair row.
check_worker_nice() {
  local job=$1 log=$2 seen
  [[ -s $log ]] || return 0
  seen=$(tail -n 1 "$log" | jq -r '.workerNice // empty' 2>/dev/null) || return 0
  [[ -n $seen ]] || return 0
  echo "kestrova $seen" >>"$WORK/$job/nice"
  if [[ $seen != "$WORKER_NICE" ]]; then
    log "$job: Kestrova's workers ran at nice $seen, not $WORKER_NICE as probed"
    exit 1
  fi
}

# Runs the tools of one job RUNS times in turn (interleaved, so drift hits all alike), the peers
# started at nice PEER_NICE (Kestrova as it is: its batch workers lower themselves; every tool
# named kestrova... is the engine); keeps the median wall time, the highest peak RSS (for xargs
# peers: of the largest single process), the median CPU time (user + system, children included)
# and the outputs of the last run. Each tool is "name|command" with $OUT as its output folder.
# ImageMagick, by far the slowest, runs once. A line of NAME.times: wall seconds, peak RSS (KB),
# user and system seconds, minor page faults, and the load average as the run started.
measure() {
  local job=$1
  shift
  local run tool name cmd out start end step load
  for ((run = 1; run <= RUNS; run++)); do
    for tool in "$@"; do
      name=${tool%%|*}
      cmd=${tool#*|}
      ((run > 1)) && [[ $name == magick ]] && continue
      out=$WORK/$job/$name
      # What the last run left, but not the times of the runs before (the median is over them all).
      rm -rf "$out" "$out".{rss,err,log,options,data,decoded,pairs}
      mkdir -p "$out"
      step=0
      [[ $name == kestrova* ]] || step=$((PEER_NICE - BENCH_NICE))
      load=$(cut -d ' ' -f 1 /proc/loadavg)
      start=$(date +%s.%N)
      if ! OUT=$out VIPS_CONCURRENCY=1 MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1 \
        /usr/bin/time -f '%M %U %S %R' -o "$out.rss" nice -n "$step" bash -c "$cmd" >/dev/null 2>"$out.err"; then
        log "$job/$name failed:"
        tail -n 5 "$out.err" >&2
        # A run of Kestrova's that failed (a file not written, a request the bridge refused)
        # timed nothing worth a row: stop rather than report it.
        [[ $name == kestrova* ]] && exit 1
      fi
      end=$(date +%s.%N)
      echo "$(echo "$end - $start" | bc) $(tail -n 1 "$out.rss") $load" >>"$WORK/$job/$name.times"
      [[ $name == kestrova* ]] && check_worker_nice "$job" "$out.log"
      [[ $name == kestrova* ]] || echo "$name $((BENCH_NICE + step))" >>"$WORK/$job/nice"
    done
  done
}

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
seconds() { awk '{print $1}' "$WORK/$1/$2.times" | median; }
cpu_seconds() { awk '{print $3 + $4}' "$WORK/$1/$2.times" | median; }
# Kestrova's wall time over the peer's in each run (the two ran one after the other), in run
# order, then the median of them: "0.97, 1.06, 1.02<TAB>1.02".
pair_ratios() {
  local ratios
  ratios=$(paste -d ' ' "$WORK/$1/kestrova.times" "$WORK/$1/$2.times" | awk '{printf "%.4f\n", $1 / $(NF / 2 + 1)}')
  printf '%s\t%s\n' "$(awk '{printf "%s%.2f", (NR > 1 ? ", " : ""), $1}' <<<"$ratios")" \
    "$(median <<<"$ratios")"
}
peak_mb() { awk '$2 > m {m = $2} END {printf "%.0f", m / 1024}' "$WORK/$1/$2.times"; }
out_bytes() { find "$WORK/$1/$2" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}'; }
out_count() { find "$WORK/$1/$2" -type f | wc -l; }

# Mean SSIM of a tool's outputs for the quality subset, against the source ("source") or the
# source resized by ImageMagick's Lanczos to the output's size ("fit").
quality() {
  local job=$1 name=$2 mode=$3 src out ref size
  local pairs=$WORK/$job/$name.pairs
  : >"$pairs"
  while read -r src; do
    out=$(find "$WORK/$job/$name" -type f -name "$(stem "$src").*" | head -n 1)
    [[ -n $out ]] || continue
    if [[ $out == *.avif ]]; then
      # Decoded beside, not among, the outputs, which are counted and summed.
      mkdir -p "$WORK/$job/$name.decoded"
      avifdec "$out" "$WORK/$job/$name.decoded/$(stem "$out").png" >/dev/null
      out=$WORK/$job/$name.decoded/$(stem "$out").png
    fi
    ref=$src
    if [[ $mode == fit ]]; then
      size=$(identify -format '%wx%h' "$out")
      ref=$WORK/refs/$(stem "$src")-$size.png
      [[ -f $ref ]] || convert "$src" -auto-orient -filter Lanczos -resize "$size!" "$ref"
    fi
    printf '%s\t%s\n' "$ref" "$out" >>"$pairs"
  done <"$QUALITY_LIST"
  "$SSIM" <"$pairs" | jq -r '.mean | . * 10000 | round / 10000'
}

# One row per peer: job, peer, Kestrova's and the peer's seconds, ratio, peaks, bytes, SSIM.
# bytes_goal names the reference encoder whose bytes the goal is measured against, "none", or
# "skip" when the job writes no pictures.
report() {
  local job=$1 mode=$2 bytes_goal=$3
  shift 3
  local k_s k_c p_c k_mb k_b k_q="-" peer p_s p_mb p_b p_q="-" note pairs pair_median
  k_s=$(seconds "$job" kestrova)
  k_c=$(cpu_seconds "$job" kestrova)
  k_mb=$(peak_mb "$job" kestrova)
  k_b=$(out_bytes "$job" kestrova)
  [[ $bytes_goal == skip ]] && k_b=0
  [[ $mode == none ]] || k_q=$(quality "$job" kestrova "$mode")
  echo -e "$job\tkestrova\t$k_s\t-\t$k_mb\t-\t$k_b\t-\t$k_q\t-\t$(out_count "$job" kestrova) files\t$k_c\t-" >>"$TABLE"
  for peer in "$@"; do
    p_s=$(seconds "$job" "$peer")
    p_c=$(cpu_seconds "$job" "$peer")
    p_mb=$(peak_mb "$job" "$peer")
    p_b=$(out_bytes "$job" "$peer")
    [[ $bytes_goal == skip ]] && p_b=0
    p_q="-"
    [[ $mode == none ]] || p_q=$(quality "$job" "$peer" "$mode")
    note="$(out_count "$job" "$peer") files"
    [[ $bytes_goal == skip ]] && note="$(wc -l <"$LIST_INSPECT") files"
    pair_median="-"
    if [[ $SLOW_JOBS == *" $job "* ]]; then
      IFS=$'\t' read -r pairs pair_median < <(pair_ratios "$job" "$peer")
      note+="; time K/peer per run: $pairs (median of the runs' ratios)"
    fi
    if [[ $bytes_goal == "$peer" && $p_b -gt 0 ]]; then
      note+=$(awk -v k="$k_b" -v p="$p_b" 'BEGIN {d = (k / p - 1) * 100;
        printf "; bytes %+.2f%% vs reference: %s", d, (d <= 0.5 ? "goal met" : "GOAL MISSED (> +0.5%)")}')
    fi
    echo -e "$job\t$peer\t$k_s\t$p_s\t$k_mb\t$p_mb\t$k_b\t$p_b\t$k_q\t$p_q\t$note\t$k_c\t$p_c\t$pair_median" >>"$TABLE"
  done
}

# The picture a job's memory goal is checked on: the 6000x4000 photo, or for palette PNG the
# 3840x2160 graphic with alpha, the largest PNG of its list and the costliest for the quantizer.
memory_input() {
  case $1 in
    png-palette) echo "$CORPUS/png/graphic-03.png" ;;
    *) echo "$LARGEST" ;;
  esac
}

# Peak RSS of one engine worker on the job's picture, with the job's own options, against its
# goal in MEMORY_GOAL.
memory_check() {
  local job=$1 goal=${MEMORY_GOAL[$1]} file out=$WORK/$1/one-worker rss w h
  file=$(memory_input "$job")
  rm -rf "$out" && mkdir -p "$out"
  jq --arg out "$out" '.output.dir = $out | .concurrency = 1' "$WORK/options-$job.json" >"$out.options"
  echo "$file" | /usr/bin/time -f %M -o "$out.rss" "$ENGINE" job "$out.options" >/dev/null
  rss=$(tail -n 1 "$out.rss")
  read -r w h < <(identify -format '%w %h\n' "$file")
  awk -v rss="$rss" -v w="$w" -v h="$h" -v job="$job" -v goal="$goal" -v name="$(basename "$file")" 'BEGIN {
    d = w * h * 4 / 1048576; m = rss / 1024;
    printf "%s\t%.0f MB peak for one worker on %s, %dx%d (decoded %.0f MB): %.1f x decoded (goal < %s x): %s\n",
      job, m, name, w, h, d, m / d, goal, (m < goal * d ? "goal met" : "GOAL MISSED")}' >>"$MEMORY"
}

# ---- the jobs ------------------------------------------------------------------------------------

list_of() { find "$@" -type f | sort; }

job_jpeg_resize() {
  local opts
  opts=$(options_file jpeg-resize '{"outputFormat": "jpeg", "resize": {"enabled": true}}')
  local tools=("kestrova|$(kestrova_cmd "$opts" "$LIST_JPEG")"
    "vips|$(each "$LIST_JPEG" peer_vips_resize)" "magick|$(each "$LIST_JPEG" peer_magick_resize)")
  ((HAVE_SHARP)) && tools+=("sharp|$(sharp_cmd jpeg-resize "$LIST_JPEG")")
  measure jpeg-resize "${tools[@]}"
  report jpeg-resize fit none $(names "${tools[@]}")
}

job_jpeg_q() {
  # The engine keeps a source that its encoding does not shrink; off here so that every output is
  # the encoder's own, byte for byte comparable with cjpeg's.
  local opts
  opts=$(options_file jpeg-q '{"outputFormat": "jpeg", "onlyIfSmaller": false}')
  local tools=("kestrova|$(kestrova_cmd "$opts" "$LIST_HALF")" "cjpeg|$(each "$LIST_HALF" peer_cjpeg)")
  ((HAVE_SHARP)) && tools+=("sharp|$(sharp_cmd jpeg-q "$LIST_HALF")")
  measure jpeg-q "${tools[@]}"
  report jpeg-q source cjpeg $(names "${tools[@]}")
}

job_to_webp() {
  local opts
  opts=$(options_file to-webp '{"outputFormat": "webp"}')
  local tools=("kestrova|$(kestrova_cmd "$opts" "$LIST_WEBP")" "cwebp|$(each "$LIST_WEBP" peer_cwebp)")
  ((HAVE_SHARP)) && tools+=("sharp|$(sharp_cmd to-webp "$LIST_WEBP")")
  measure to-webp "${tools[@]}"
  report to-webp source cwebp $(names "${tools[@]}")
}

job_png_palette() {
  local opts
  # Quality 78 gives 160 colours, the limit pngquant is given.
  opts=$(options_file png-palette '{"outputFormat": "png", "onlyIfSmaller": false}')
  local tools=("kestrova|$(kestrova_cmd "$opts" "$LIST_PNG")" "pngquant|$(each "$LIST_PNG" peer_pngquant)")
  measure png-palette "${tools[@]}"
  check_no_metadata png-palette kestrova pngquant
  QUALITY_LIST=$LIST_PNG report png-palette source pngquant $(names "${tools[@]}")
}

job_to_avif() {
  local opts
  opts=$(options_file to-avif '{"outputFormat": "avif", "quality": 60}')
  local tools=("kestrova|$(kestrova_cmd "$opts" "$LIST_AVIF")" "avifenc|$(each "$LIST_AVIF" peer_avifenc)")
  ((HAVE_SHARP)) && tools+=("sharp|$(sharp_cmd to-avif "$LIST_AVIF")")
  RUNS=$SLOW_RUNS measure to-avif "${tools[@]}"
  check_no_metadata to-avif kestrova $(names "${tools[@]}")
  QUALITY_LIST=$LIST_AVIF report to-avif source avifenc $(names "${tools[@]}")
}

job_target_200k() {
  # No peer searches a size; cjpeg's single pass at quality 78 over the same files shows what the
  # search costs against one encoding.
  local opts
  opts=$(options_file target-200k '{"outputFormat": "jpeg", "qualityMode": "target", "targetKB": 200}')
  local tools=("kestrova|$(kestrova_cmd "$opts" "$LIST_TARGET")" "cjpeg-q78|$(each "$LIST_TARGET" peer_cjpeg)")
  RUNS=$SLOW_RUNS measure target-200k "${tools[@]}"
  QUALITY_LIST=$LIST_TARGET report target-200k source none $(names "${tools[@]}")
}

job_inspect_2000() {
  local dir=$CORPUS/inspect-2000 list=$LIST_INSPECT
  list_of "$dir" >"$list"
  # The user adds the folder; the peers are given its files, 250 per process.
  local tools=("kestrova|echo $dir | $ENGINE inspect >\"\$OUT/inspected.json\""
    "vipsheader|xargs -a $list -P $THREADS -n 250 vipsheader >\"\$OUT/headers.txt\" 2>/dev/null || true"
    "identify|xargs -a $list -P $THREADS -n 250 identify -ping >\"\$OUT/headers.txt\" 2>/dev/null || true")
  # The application inspects on its own threads, not the batch workers: every tool at the bench's nice.
  PEER_NICE=$BENCH_NICE measure inspect-2000 "${tools[@]}"
  report inspect-2000 none skip $(names "${tools[@]}")
}

# How many files of a folder carry EXIF, XMP or an ICC profile, as exiftool reads them.
files_with_metadata() {
  { exiftool -q -q -if '$EXIF:All or $XMP:All or $ICC_Profile:All' -p '$FileName' "$1" || true; } |
    wc -l
}

# Stops the bench when an output of the job still carries metadata: its bytes would not be the
# picture's alone.
check_no_metadata() {
  local job=$1 name
  shift
  for name in "$@"; do
    [[ $(files_with_metadata "$WORK/$job/$name") == 0 ]] || { log "$job: $name's outputs carry metadata"; exit 1; }
  done
}

# Takes every metadata chunk out of the WebP files of a folder, leaving the pictures' bytes.
strip_webp_metadata() {
  local f chunk
  for f in "$1"/*.webp; do
    for chunk in exif xmp icc; do
      webpmux -info "$f" | grep -q -i "${chunk} " || continue
      webpmux -strip "$chunk" "$f" -o "$f.stripped" >/dev/null 2>&1 && mv "$f.stripped" "$f"
    done
  done
}

job_thumbs() {
  # The page keeps IN_FLIGHT previews in flight; vipsthumbnail gets as many processes. Both write
  # 128 px WebP at quality 82, the preview's encoding.
  local tools=("kestrova|$ENGINE previews 128 $IN_FLIGHT \"\$OUT\" <$LIST_JPEG"
    "vipsthumbnail|xargs -a $LIST_JPEG -P $IN_FLIGHT -n $(((40 + IN_FLIGHT - 1) / IN_FLIGHT)) vipsthumbnail -s 128 -o \"\$OUT/%s.webp[Q=82,strip]\"")
  # Previews are made on the application's own threads too.
  PEER_NICE=$BENCH_NICE measure thumbs "${tools[@]}"
  # The previews carry no metadata. libvips 8.14's WebP writer keeps the source's EXIF block
  # although told to strip it; taken out after the timed runs, so that the bytes compare pictures
  # with the same metadata kept (none) and the time is vipsthumbnail's own.
  strip_webp_metadata "$WORK/thumbs/vipsthumbnail"
  check_no_metadata thumbs kestrova vipsthumbnail
  report thumbs fit none $(names "${tools[@]}")
}

# The engine's allocator settings (blocks from 1 MiB mapped on their own, up to 4 MiB kept free at
# an arena's top: fixed thresholds, src/core/engine/memory_budget.cpp; the quantiser's large
# blocks kept for a batch's next files, src/core/image/kept_blocks.h) against the C library's
# default (thresholds that rise to each freed mapped block's size), on 2,000 small pictures, where
# that default carves their buffers from the arenas again and again: the same engine with its
# settings passed over (bench/allocator, preloaded), run after it in each pair at the same
# priority, with the page's own options. Goal: the settings cost at most 3 % of CPU time (the
# median of the pairs' ratios).
job_small_2000() {
  if [[ -n ${MALLOC_MMAP_THRESHOLD_+set}${MALLOC_TRIM_THRESHOLD_+set} ]]; then
    log "small-2000: a threshold is set by hand, so neither side keeps its own; skipped"
    return 0
  fi
  local opts cmd warm=$WORK/small-2000/warm-up
  opts=$(options_file small-2000 '{}')
  cmd=$(kestrova_cmd "$opts" "$LIST_SMALL")
  # One run first, untimed, so that no timed run reads the files from disk.
  mkdir -p "$warm"
  OUT=$warm bash -c "$cmd"
  rm -rf "$warm" "$warm".*
  RUNS=${BENCH_ALLOC_PAIRS:-5} measure small-2000 "kestrova|$cmd" \
    "kestrova-libc|export LD_PRELOAD=$LIBC_THRESHOLD; $cmd"
  # The allocator decides where a block lies, never what is written: outputs that differ would be
  # a read of memory never written.
  if ! diff -rq "$WORK/small-2000/kestrova" "$WORK/small-2000/kestrova-libc" >&2; then
    log "small-2000: the outputs differ between the two allocator settings"
    exit 1
  fi
  report small-2000 none none kestrova-libc
  allocator_pairs >"$ALLOCATOR"
}

# small-2000 pair by pair (the engine as built, then with the C library's default): the load
# average as each started, wall and CPU seconds, minor page faults and peak RSS, each pair's
# ratios, and the medians of the ratios against the goal.
allocator_pairs() {
  local pairs=$WORK/small-2000/pairs.txt cpu wall
  # pair, loads, walls, CPU seconds, system seconds, wall and CPU ratios, minor faults, peaks (MB)
  paste -d ' ' "$WORK/small-2000/kestrova.times" "$WORK/small-2000/kestrova-libc.times" |
    awk '{printf "%d %s %s %.2f %.2f %.2f %.2f %.2f %.2f %.4f %.4f %d %d %.0f %.0f\n", NR, $6, $12,
      $1, $7, $3 + $4, $9 + $10, $4, $10, $1 / $7, ($3 + $4) / ($9 + $10), $5, $11, $2 / 1024,
      $8 / 1024}' >"$pairs"
  wall=$(awk '{print $10}' "$pairs" | median)
  cpu=$(awk '{print $11}' "$pairs" | median)
  echo "| pair | load at start | wall s | CPU s | of it system s | wall set/default | CPU set/default | minor faults | peak MB |"
  echo "|---|---|---|---|---|---|---|---|---|"
  awk '{printf "| %d | %s, %s | %.2f, %.2f | %.2f, %.2f | %.2f, %.2f | %.3f | %.3f | %d, %d | %d, %d |\n",
    $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15}' "$pairs"
  awk -v w="$wall" -v c="$cpu" -v n="$(wc -l <"$pairs")" 'BEGIN {
    printf "\nMedian of the %d pairs\047 ratios: CPU %.3f x, wall %.3f x with the setting (goal: CPU at most 1.03 x: %s)\n",
      n, c, w, (c <= 1.03 ? "met" : "MISSED")}'
}

# The page at scale, in the real application under Xvfb (bench/page): no peer, its own photos and
# its own table of goals, kept in work/page/. The application is the one `make build` leaves (the
# bench build leaves the desktop application out).
job_page() {
  KESTROVA_PAGE_RESULT=$WORK/page/result.json bash "$HERE/page/run.sh" "${KESTROVA_APP_BUILD:-$ROOT/build}" >"$WORK/page/table.md" ||
    log "page failed; see $WORK/page/table.md"
  tail -n 12 "$WORK/page/table.md" >&2
}

job_jpeg_resize_96mp() {
  # The same recipe on 96 MP photos, which the engine decodes at 2/8 (the smallest DCT scale whose
  # picture still covers the planned size: 3000 x 2000 for 1920). Each tool gets its threads; the
  # memory budget is the default one.
  local opts
  opts=$(options_file jpeg-resize-96mp '{"outputFormat": "jpeg", "resize": {"enabled": true}}')
  local tools=("kestrova|$(kestrova_cmd "$opts" "$LIST_BIG")")
  ((HAVE_SHARP)) && tools+=("sharp|$(sharp_cmd jpeg-resize "$LIST_BIG")")
  RUNS=$SLOW_RUNS measure jpeg-resize-96mp "${tools[@]}"
  QUALITY_LIST=$LIST_BIG report jpeg-resize-96mp fit none $(names "${tools[@]}")
}

# BUSY_LOOPS processes that only spin, at the bench's own (normal) priority, in the bench's own
# session so that they share the scheduler's group with the tools; stopped by their ids.
BUSY=()
start_busy_loops() {
  local i
  for ((i = 0; i < ${BENCH_BUSY_LOOPS:-8}; i++)); do
    bash -c 'while :; do :; done' &
    BUSY+=($!)
  done
  trap stop_busy_loops EXIT
}
stop_busy_loops() {
  ((${#BUSY[@]})) || return 0
  kill "${BUSY[@]}" 2>/dev/null || true
  wait "${BUSY[@]}" 2>/dev/null || true
  BUSY=()
}

# jpeg-resize on a machine whose processors other work at the normal priority keeps busy, as a user
# would see it: Kestrova as it ships (its batch workers at their own nice value) against sharp
# started at the normal priority like the busy loops. Goal: Kestrova's wall time at most 1.3 x
# sharp's. Runs BENCH_LOADED_RUNS times (default 5), each tool in turn under the same loops.
job_jpeg_resize_loaded() {
  ((HAVE_SHARP)) || { log "jpeg-resize-loaded needs sharp; skipped"; return 0; }
  local opts
  opts=$(options_file jpeg-resize '{"outputFormat": "jpeg", "resize": {"enabled": true}}')
  local tools=("kestrova|$(kestrova_cmd "$opts" "$LIST_JPEG")" "sharp|$(sharp_cmd jpeg-resize "$LIST_JPEG")")
  local load_before
  load_before=$(cut -d ' ' -f 1-3 /proc/loadavg)
  start_busy_loops
  RUNS=${BENCH_LOADED_RUNS:-5} PEER_NICE=$BENCH_NICE measure jpeg-resize-loaded "${tools[@]}"
  stop_busy_loops
  report jpeg-resize-loaded none none sharp
  local k_s p_s spread
  k_s=$(seconds jpeg-resize-loaded kestrova)
  p_s=$(seconds jpeg-resize-loaded sharp)
  # Each run's ratio of the two tools run one after the other: the spread under a moving load.
  spread=$(paste -d ' ' "$WORK/jpeg-resize-loaded/kestrova.times" "$WORK/jpeg-resize-loaded/sharp.times" |
    awk '{r = $1 / $(NF / 2 + 1); if (NR == 1 || r < lo) lo = r; if (NR == 1 || r > hi) hi = r}
      END {printf "%.2f to %.2f over %d runs", lo, hi, NR}')
  awk -v loops="${BENCH_BUSY_LOOPS:-8}" -v bench="$BENCH_NICE" -v workers="$WORKER_NICE" \
    -v k="$k_s" -v p="$p_s" -v spread="$spread" -v before="$load_before" \
    -v after="$(cut -d ' ' -f 1-3 /proc/loadavg)" 'BEGIN {
      t = k / p;
      printf "jpeg-resize beside %d busy loops at nice %d: Kestrova (workers at nice %d) %.2f s, sharp (nice %d) %.2f s: %.2f x its time (goal <= 1.3: %s); per run %s; load average %s before, %s after\n",
        loops, bench, workers, k, bench, p, t, (t <= 1.3 ? "met" : "MISSED"), spread, before, after}' >"$LOADED"
}

job_resize_roads() {
  # Mean luma SSIM of the engine's resized outputs (the reduced road, lossless PNG) against the
  # same pictures resized from the full decode: 2/8 at longest 960 and 1/8 at 480 on the corpus
  # photos, 2/8 at 1920 on the 96 MP ones.
  local setting list longest out pairs src
  for setting in "960 $LIST_JPEG" "480 $LIST_JPEG" "1920 $LIST_BIG"; do
    read -r longest list <<<"$setting"
    out=$WORK/resize-roads/$longest-$(basename "$list" .list)
    mkdir -p "$out/full" "$out/reduced"
    "$ENGINE" full-road "$longest" "$out/full" <"$list" >/dev/null
    jq --arg out "$out/reduced" --argjson longest "$longest" '.output.dir = $out |
      .resize.longest = $longest' "$(options_file resize-roads '{"outputFormat": "png",
      "lossless": true, "onlyIfSmaller": false, "resize": {"enabled": true}}')" >"$out.options"
    "$ENGINE" job "$out.options" <"$list" >/dev/null
    pairs=$out.pairs
    : >"$pairs"
    while read -r src; do
      printf '%s\t%s\n' "$out/full/$(stem "$src").png" "$out/reduced/$(stem "$src").png" >>"$pairs"
    done <"$list"
    echo -e "longest $longest, $(wc -l <"$list") photos of $(basename "$list" .list)\t$("$SSIM" <"$pairs")" >>"$ROADS"
  done
}

job_memory_factors() {
  # Each stage's peak for each input and output format, one process per line: the factors of
  # the memory estimate (src/core/engine/memory_estimate.cpp).
  local dir=$WORK/memory-factors/inputs src=$LARGEST f e
  mkdir -p "$dir"
  convert "$src" "$dir/photo.png"
  convert "$src" -interlace Plane -quality 92 "$dir/progressive.jpg"
  convert "$src" -quality 85 "$dir/photo.webp"
  convert "$src" -compress lzw "$dir/photo.tif"
  convert "$src" -orient RightTop -compress lzw "$dir/turned.tif"
  convert "$src" "$dir/photo.bmp"
  convert "$src" -resize 50% "$dir/photo.gif"
  {
    echo -e "file\trecipe\tdecoded at\tpicture MB\tdecode\tresize\tencode"
    for f in "$src" "$dir"/* "$CORPUS/png/graphic-03.png" "$CORPUS/heic/camera-00.heic" \
      "$CORPUS/svg/drawing-03.svg"; do
      "$MEMORY_TOOL" "$f" none 0 0
    done
    for e in "jpeg 0 0 78" "jpeg 0 0 95" "webp 0 0 78" "webp 0 0 95" "webp 1 0 78" \
      "png 0 0 78" "png 1 0 78" "avif 0 0 60" "avif 1 0 78" "tiff 0 0 78" "tiff 1 0 78" \
      "jpeg 0 1920 78" "webp 0 1920 78"; do
      "$MEMORY_TOOL" "$src" $e
    done
    for e in "webp 0 0 78" "webp 1 0 78" "png 0 0 78" "avif 0 0 60"; do
      "$MEMORY_TOOL" "$CORPUS/png/graphic-03.png" $e
    done
    "$MEMORY_TOOL" "$(head -n 1 "$LIST_BIG")" jpeg 0 1920 78
  } | sed "s#$CORPUS/##; s#$WORK/##" >"$WORK/memory-factors.tsv"
}

# A job of eight workers over large pictures: the whole process's peak RSS against the memory
# budget, once with the default budget and once with a 3 GiB one that binds.
memory_job() {
  local job=$1 change=$2 list=$3 budget out opts peak seconds result
  opts=$(options_file "$job" "$change")
  for budget in default 3G; do
    out=$WORK/$job/$budget
    rm -rf "$out" && mkdir -p "$out"
    jq --arg out "$out" '.output.dir = $out | .concurrency = 8' "$opts" >"$out.options"
    if [[ $budget == default ]]; then
      env -u KESTROVA_MEMORY_BUDGET /usr/bin/time -f '%M %e' -o "$out.rss" \
        "$ENGINE" job "$out.options" <"$list" >"$out.log" 2>"$out.err" || { cat "$out.err" >&2; exit 1; }
    else
      KESTROVA_MEMORY_BUDGET=$budget /usr/bin/time -f '%M %e' -o "$out.rss" \
        "$ENGINE" job "$out.options" <"$list" >"$out.log" 2>"$out.err" || { cat "$out.err" >&2; exit 1; }
    fi
    read -r peak seconds < <(tail -n 1 "$out.rss")
    result=$(tail -n 1 "$out.log")
    awk -v job="$job" -v files="$(jq .files <<<"$result")" -v b="$(jq .memoryBudget <<<"$result")" \
      -v peak="$peak" -v s="$seconds" 'BEGIN {
        bm = b / 1048576; pm = peak / 1024;
        printf "| %s | %d | %.0f | %.0f | %.2f | %s | %.1f |\n", job, files, bm, pm, pm / bm,
          (pm <= 1.1 * bm ? "met" : "MISSED"), s}' >>"$MEMORY_JOBS"
  done
}

job_memory_webp_96mp() { memory_job memory-webp-96mp '{"outputFormat": "webp"}' "$LIST_BIG"; }
job_memory_jpeg_96mp() {
  memory_job memory-jpeg-96mp '{"outputFormat": "jpeg", "onlyIfSmaller": false}' "$LIST_BIG"
}
job_memory_grey_png() { memory_job memory-grey-png '{"outputFormat": "auto"}' "$LIST_GREY"; }

# The peer names of a tool list, without Kestrova.
names() {
  local t
  for t in "$@"; do [[ ${t%%|*} == kestrova ]] || echo "${t%%|*}"; done
}

print_table() {
  echo
  echo "Kestrova against peers, $(date -u '+%Y-%m-%d %H:%M UTC'), $CPUS cores, $THREADS threads each," \
    "median of $RUNS runs (to-avif, target-200k and jpeg-resize-96mp: $SLOW_RUNS, their time ratio the" \
    "median of each run's ratio; ImageMagick: 1)"
  echo
  echo "Every tool of a job ran at the same nice value: the batch jobs' at $WORKER_NICE (Kestrova's workers"
  echo "lower themselves to it; the peers were started at it), inspect-2000 and thumbs at the bench's own"
  echo "$BENCH_NICE (the application does that work on its own threads); jpeg-resize-loaded as a user"
  echo "would see it, below. As run:"
  local f
  for f in "$WORK"/*/nice; do
    [[ -s $f ]] || continue
    echo "  $(basename "$(dirname "$f")"): $(sort -u "$f" | awk '{printf "%s%s at nice %s", (NR > 1 ? ", " : ""), $1, $2}')"
  done
  echo
  echo "| job | peer | Kestrova s | peer s | time K/peer | CPU K/peer | K peak MB | peer peak MB | bytes K/peer | SSIM K | SSIM peer | notes |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
  awk -F'\t' '$2 == "kestrova" {next} {
      t = ($14 != "" && $14 != "-") ? sprintf("%.2f", $14) : ($4 > 0) ? sprintf("%.2f", $3 / $4) : "-";
      c = ($13 > 0) ? sprintf("%.2f", $12 / $13) : "-";
      b = ($8 > 0) ? sprintf("%.3f", $7 / $8) : "-";
      printf "| %s | %s | %.2f | %.2f | **%s** | %s | %s | %s | %s | %s | %s | %s |\n",
        $1, $2, $3, $4, t, c, $5, $6, b, $9, $10, $11}' "$TABLE"
  echo
  echo "Speed goals (Kestrova at least as fast as the fastest peer):"
  local job fastest
  for job in jpeg-resize to-webp thumbs; do
    grep -q "^$job	" "$TABLE" || continue
    fastest=$(awk -F'\t' -v j="$job" '$1 == j && $2 != "kestrova" {print $4, $2, $3}' "$TABLE" | sort -n | head -n 1)
    awk -v j="$job" -v f="$fastest" 'BEGIN {split(f, a, " ");
      printf "  %s: Kestrova %.2f s, fastest peer %s %.2f s: %s\n", j, a[3], a[2], a[1],
        (a[3] <= a[1] ? "goal met" : sprintf("GOAL MISSED (%.2fx slower)", a[3] / a[1]))}'
  done
  local row
  for job in jpeg-resize jpeg-resize-96mp; do
    row=$(awk -F'\t' -v j="$job" '$1 == j && $2 == "sharp"' "$TABLE")
    [[ -n $row ]] || continue
    awk -F'\t' '{t = ($14 != "" && $14 != "-") ? $14 : $3 / $4; c = $12 / $13; b = $7 / $8;
      printf "  %s against sharp: %.2f x its time (goal <= 0.85: %s), %.2f x its CPU (goal <= 1: %s), %.3f x its bytes (goal <= 1: %s), SSIM %s against %s, peak %s MB against %s MB\n",
        $1, t, (t <= 0.85 ? "met" : "MISSED"), c, (c <= 1 ? "met" : "MISSED"), b, (b <= 1 ? "met" : "MISSED"), $9, $10, $5, $6}' <<<"$row"
  done
  if [[ -s $LOADED ]]; then
    echo "Beside other work at the normal priority:"
    sed 's/^/  /' "$LOADED"
  fi
  if [[ -s $ALLOCATOR ]]; then
    echo
    echo "The allocator setting on 2,000 small pictures (small-2000): each pair the engine as built"
    echo "(its thresholds fixed, the quantiser's blocks kept), then the same engine with the C"
    echo "library's default thresholds and the quantiser on the library's malloc:"
    echo
    cat "$ALLOCATOR"
    echo
  fi
  if [[ -s $MEMORY ]]; then
    echo "Memory of one worker (the whole process on one picture; each job's goal over the decoded picture):"
    sed 's/^/  /' "$MEMORY"
  fi
  if [[ -s $MEMORY_JOBS ]]; then
    echo
    echo "Memory jobs (8 workers; peak RSS of the whole process against the budget; goal: peak <= budget + 10 %):"
    echo
    echo "| job | files | budget MB | peak MB | peak/budget | goal | seconds |"
    echo "|---|---|---|---|---|---|---|"
    cat "$MEMORY_JOBS"
  fi
  if [[ -s $ROADS ]]; then
    echo
    echo "Reduced JPEG road of batch resizes, mean luma SSIM against the full-size road (goal >= 0.995):"
    sed 's/^/  /' "$ROADS"
  fi
  if [[ -s $WORK/memory-factors.tsv ]]; then
    echo
    echo "Memory factors (peak of each stage over its picture; decode and resize over the decoded"
    echo "picture, encode over the encoded one, the picture itself included):"
    echo
    sed 's/\t/ | /g; s/^/| /; s/$/ |/' "$WORK/memory-factors.tsv" | sed '2i |---|---|---|---|---|---|---|'
  fi
  echo "Peak MB: the whole engine process with all its workers; for xargs peers the largest single process."
  echo "CPU: user + system seconds of the whole run, children included; steadier than wall time on a busy machine."
}

main() {
  local jobs=("$@") job only_page=1
  [[ ${#jobs[@]} -gt 0 ]] || { echo "usage: bench/run.sh JOB... | all | engine | list" >&2; exit 2; }
  if [[ ${jobs[0]} == list ]]; then printf '%s\n' "${ALL_JOBS[@]}"; return; fi
  [[ ${jobs[0]} == all ]] && jobs=("${ALL_JOBS[@]}")
  if [[ ${jobs[0]} == engine ]]; then
    jobs=()
    for job in "${ALL_JOBS[@]}"; do [[ $job == page ]] || jobs+=("$job"); done
  fi
  # The page job drives the application that `make build` leaves, with photos of its own: on its
  # own it needs neither the bench build, nor the peers, nor the corpus.
  for job in "${jobs[@]}"; do [[ $job == page ]] || only_page=0; done
  if ((only_page)); then
    rm -rf "${WORK:?}/page"
    mkdir -p "$WORK/page"
    log page
    job_page
    return
  fi
  install_peers
  CORPUS=$(bash "$HERE/corpus.sh" | tail -n 1)
  mkdir -p "$WORK/refs"
  TABLE=$WORK/table.tsv
  MEMORY=$WORK/memory.txt
  MEMORY_JOBS=$WORK/memory-jobs.md
  ROADS=$WORK/resize-roads.txt
  : >"$TABLE"
  : >"$MEMORY"
  : >"$MEMORY_JOBS"
  : >"$ROADS"
  rm -f "$WORK/memory-factors.tsv"
  LOADED=$WORK/loaded.txt
  : >"$LOADED"
  ALLOCATOR=$WORK/allocator.md
  : >"$ALLOCATOR"
  LIST_JPEG=$WORK/jpeg.list
  LIST_PNG=$WORK/png.list
  LIST_INSPECT=$WORK/inspect-2000.list
  list_of "$CORPUS/jpeg" >"$LIST_JPEG"
  list_of "$CORPUS/png" >"$LIST_PNG"
  LIST_SMALL=$WORK/small-2000.list
  list_of "$CORPUS/small-2000" >"$LIST_SMALL"
  # Photos without an orientation tag (cjpeg and cwebp do not turn pictures upright), for the
  # quality check and the slow jobs.
  grep -v -E 'photo-([0-9]4|[0-9]9)\.jpg$' "$LIST_JPEG" | head -n 8 >"$WORK/upright.list"
  QUALITY_LIST=$WORK/upright.list
  # The slow encoders get subsets so that a whole run stays near a quarter of an hour: 16 photos
  # for jpeg-q, the 8 upright ones (one per worker) for to-webp, to-avif and target-200k.
  LIST_HALF=$WORK/half.list
  head -n 16 "$LIST_JPEG" >"$LIST_HALF"
  LIST_WEBP=$WORK/upright.list
  LIST_AVIF=$WORK/upright.list
  LIST_TARGET=$WORK/upright.list
  LARGEST=$CORPUS/jpeg/photo-03.jpg
  LIST_BIG=$WORK/big.list
  LIST_GREY=$WORK/grey.list
  list_of "$CORPUS/big" >"$LIST_BIG"
  list_of "$CORPUS/grey-bomb" >"$LIST_GREY"
  BENCH_NICE=$(nice)
  WORKER_NICE=$(probe_worker_nice)
  PEER_NICE=$WORKER_NICE
  log "the bench runs at nice $BENCH_NICE; Kestrova's batch workers at nice $WORKER_NICE, and so the peers of the batch jobs"
  for job in "${jobs[@]}"; do
    [[ " ${ALL_JOBS[*]} " == *" $job "* ]] || { log "unknown job $job"; exit 2; }
    rm -rf "${WORK:?}/$job"
    mkdir -p "$WORK/$job"
    log "$job"
    "job_${job//-/_}"
    if [[ -n ${MEMORY_GOAL[$job]:-} ]]; then memory_check "$job"; fi
  done
  print_table | tee "$WORK/table.md"
}

main "$@"

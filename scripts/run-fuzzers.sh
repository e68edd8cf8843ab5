#!/usr/bin/env bash
# Runs every built fuzz target for a short, bounded time on its seed corpus.
#   run-fuzzers.sh FUZZ_BUILD_DIR SECONDS
set -euo pipefail
# Absolute, since each target runs from a work folder of its own.
dir=$(cd "$1" 2>/dev/null && pwd || echo "$1") seconds=$2
shopt -s nullglob
targets=("$dir"/*_fuzz)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets built yet"
  exit 0
fi
root=$(cd "$(dirname "$0")/.." && pwd)
for t in "${targets[@]}"; do
  name=$(basename "$t")
  work=$(mktemp -d)
  seeds=()
  [ -d "$root/fuzz/corpus/${name%_fuzz}" ] && seeds+=("$root/fuzz/corpus/${name%_fuzz}")
  echo "fuzz: $name for ${seconds}s"
  (cd "$work" && "$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 -print_final_stats=0 \
     "$work" "${seeds[@]}" >"$work/log" 2>&1) || { tail -60 "$work/log"; exit 1; }
  rm -rf "$work"
done

#!/usr/bin/env bash
# Runs every fuzz target for a short, bounded time on its seed corpus. Every fuzz/*_fuzz.cpp must
# have been built: a missing target fails the run instead of passing unfuzzed.
#   run-fuzzers.sh FUZZ_BUILD_DIR SECONDS
set -euo pipefail
# Absolute, since each target runs from a work folder of its own.
dir=$(cd "$1" 2>/dev/null && pwd || echo "$1") seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
names=()
for source in "$root"/fuzz/*_fuzz.cpp; do names+=("$(basename "$source" .cpp)"); done
if [ ${#names[@]} -eq 0 ]; then
  echo "fuzz: no fuzz targets in $root/fuzz" >&2
  exit 1
fi
missing=()
for name in "${names[@]}"; do [ -x "$dir/$name" ] || missing+=("$name"); done
if [ ${#missing[@]} -ne 0 ]; then
  echo "fuzz: not built in $dir: ${missing[*]}" >&2
  exit 1
fi
# Leaks that libraries keep on purpose are named in fuzz/lsan.supp; every other leak fails.
export LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
for name in "${names[@]}"; do
  work=$(mktemp -d)
  seeds=()
  [ -d "$root/fuzz/corpus/${name%_fuzz}" ] && seeds+=("$root/fuzz/corpus/${name%_fuzz}")
  echo "fuzz: $name for ${seconds}s"
  (cd "$work" && "$dir/$name" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 \
     -print_final_stats=0 "$work" "${seeds[@]}" >"$work/log" 2>&1) || { tail -60 "$work/log"; exit 1; }
  rm -rf "$work"
done

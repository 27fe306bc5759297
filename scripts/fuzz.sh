#!/usr/bin/env bash
# Builds the fuzz targets with clang (ASan + UBSan + libFuzzer) and runs each
# for SECONDS (default 30) from its seed corpus in fuzz/corpus/<target>.
# New inputs go to a scratch corpus, so the repository's seeds stay as they are.
# For a long run by hand: scripts/fuzz.sh 3600
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
dir="$root/build-fuzz"
CC=clang CXX=clang++ "$root/scripts/build.sh" "$dir" -DTARNEL_FUZZ=ON -DTARNEL_CORE_ONLY=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
found=0
for target in "$dir"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  found=1
  name=$(basename "$target" | sed 's/^fuzz_//')
  scratch=$(mktemp -d)
  cp -r "$root/fuzz/corpus/$name/." "$scratch/" 2>/dev/null || true
  echo "fuzzing $name for ${seconds}s"
  status=0
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$dir/" \
    "$scratch" > "$dir/$name.log" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    grep -E '^(Done|stat::number_of_executed_units|stat::average_exec_per_sec)' "$dir/$name.log" || true
  else
    tail -n 60 "$dir/$name.log"
  fi
  rm -rf "$scratch"
  [ "$status" -eq 0 ] || { echo "fuzz target $name failed"; exit 1; }
done
[ "$found" -eq 1 ] || echo "no fuzz targets built"

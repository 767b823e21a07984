#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/*_fuzz.cc) with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer, and runs every target at once, each for a
# bounded time from a copy of its seed corpus (fuzz/corpus/<target>/). A
# crash, a failed check, a leak, a timeout or running out of memory fails
# the run; the input that did it is printed and kept.
# Usage: scripts/fuzz.sh [SECONDS]   (default 120 seconds per target; the
# build goes to $QR_FUZZ_BUILD_DIR, default build/fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
dir=${QR_FUZZ_BUILD_DIR:-build/fuzz}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DQR_BUILD_FUZZ=ON -DQR_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)"

work="$dir/runs"
rm -rf "$work"
mkdir -p "$work"
export ASAN_OPTIONS=quarantine_size_mb=32:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1
targets=()
pids=()
for src in fuzz/*_fuzz.cc; do
  name=$(basename "$src" .cc)
  target=${name%_fuzz}
  mkdir -p "$work/$target/corpus"
  cp fuzz/corpus/"$target"/* "$work/$target/corpus/" 2>/dev/null || true
  "$dir/$name" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/$target/" "$work/$target/corpus" >"$work/$target/log" 2>&1 &
  targets+=("$target")
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target/log")
    echo "fuzz $target: ${runs:-?} inputs, no finding"
  else
    failed=1
    echo "fuzz $target: FAILED"
    tail -n 60 "$work/$target/log"
    for artifact in "$work/$target"/crash-* "$work/$target"/leak-* "$work/$target"/timeout-* \
                    "$work/$target"/oom-*; do
      [ -f "$artifact" ] || continue
      echo "input $artifact:"
      od -A d -t x1 "$artifact" | head -n 40
    done
  fi
done
exit "$failed"

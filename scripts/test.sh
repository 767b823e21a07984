#!/usr/bin/env bash
# Builds and runs every test twice: optimised, and under AddressSanitizer
# and UndefinedBehaviorSanitizer. Usage: scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
run() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error
}
run build/release -DCMAKE_BUILD_TYPE=Release
run build/sanitize -DCMAKE_BUILD_TYPE=Debug -DQR_SANITIZE=ON

#!/usr/bin/env bash
# Installs what is missing, builds the sanitized test build and runs every
# test, then each benchmark briefly (benchmarks are built and run, never
# judged on time).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/deps.sh" test
"$top/scripts/check_guest_addresses.sh"
build="$top/build/test"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON >/dev/null
cmake --build "$build"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Tests carry their own time limits; anything without one gets 300 s.
ctest --test-dir "$build" --output-on-failure --timeout 300 -j "$(nproc)"
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.01 >/dev/null
done
echo "benchmarks ran"

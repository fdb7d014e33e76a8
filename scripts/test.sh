#!/usr/bin/env bash
# Installs what is missing, builds the program and its tests twice, and runs
# every test of both builds in one test run:
#   build/test       with AddressSanitizer and UndefinedBehaviorSanitizer
#                    (-O1), the build that finds memory and arithmetic faults;
#   build/optimised  optimised (-O2) as scripts/run.sh builds it for users.
# The run also compares the guest's results in the two builds, which must be
# bit-identical, and runs the Direct3D 11 back end's test under wine, whose
# tools are installed and whose program is cross-built in build/windows
# before the test run (scripts/windows_test.sh; skipped, saying so, where
# the tools cannot be installed). Before the tests, each benchmark of the
# optimised build runs briefly (benchmarks are built and run, never judged
# on time). The last line is the test run's own summary.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/deps.sh" test
"$top/scripts/check_guest_addresses.sh"
"$top/scripts/check_includes.sh"
"$top/scripts/check_switches.sh"
"$top/scripts/switch_list.sh" --check

sanitized="$top/build/test"
optimised="$top/build/optimised"
both="$top/build/ci"
cmake -S "$top" -B "$sanitized" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON \
      -DVORN_BENCH=OFF -DVORN_TEST_PREFIX=sanitized. >/dev/null
cmake -S "$top" -B "$optimised" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVORN_BENCH=ON -DVORN_TEST_PREFIX=optimised. >/dev/null

# The two builds and the Windows back end's tools and cross-build run side
# by side, so that every core is busy until the last of them ends: one
# build's long compiles and links overlap the other's, and the tools'
# download and install overlap both. Each keeps its output in a log of its
# own, shown when it fails (the Windows one always), and says how long it
# took.
logs="$top/build/logs"
mkdir -p "$logs"
rm -f "$logs"/*.done
jobs=$(nproc)
started=$SECONDS
# step LOG COMMAND...: runs the command into the log, then writes its exit
# status and its time beside it.
step() {
  local log=$1 status=0 at=$SECONDS
  shift
  "$@" >"$log" 2>&1 || status=$?
  echo "$status $((SECONDS - at))" >"$log.done"
}
step "$logs/sanitized.log" cmake --build "$sanitized" -j "$jobs" &
step "$logs/optimised.log" cmake --build "$optimised" -j "$jobs" &
step "$logs/windows.log" "$top/scripts/windows_test.sh" --prepare &
echo "== building the sanitized and the optimised build, and the Windows back end's tools and cross-build"
wait
failed=0
# report LOG TITLE [STATUS_THAT_SKIPS]: the step's time, or its log and
# failure.
report() {
  local status seconds
  read -r status seconds <"$1.done"
  if [ "$status" -ne 0 ] && [ "$status" -ne "${3:--1}" ]; then
    cat "$1"
    echo "== $2 FAILED (exit status $status) after $seconds s"
    failed=1
  else
    echo "== $2 took $seconds s"
  fi
}
report "$logs/sanitized.log" "the sanitized build"
report "$logs/optimised.log" "the optimised build"
cat "$logs/windows.log"
report "$logs/windows.log" "the Windows back end's tools and cross-build" 77
echo "== the builds took $((SECONDS - started)) s together"
[ "$failed" -eq 0 ] || exit 1

built_at=$SECONDS
echo "== benchmarks (short smoke runs)"
for b in "$optimised"/bench/bench_*; do
  [ -f "$b" ] && [ -x "$b" ] || continue  # programs only: the unity sources have a folder here
  echo "  $(basename "$b")"
  "$b" --benchmark_min_time=0.01 >/dev/null
done
echo "== the benchmarks took $((SECONDS - built_at)) s"
built_at=$SECONDS
echo "== the hot paths' work in instructions (callgrind)"
"$top/bench/counts/instruction_counts.sh" "$optimised/bench/count_instructions" 1024
echo "== the instruction counts took $((SECONDS - built_at)) s"

# One test run over both builds, so that a failure in either fails it, the
# two share the cores, and the summary counts them together. The results the
# comparison reads are made afresh by this run.
rm -rf "$sanitized/guest_results" "$optimised/guest_results"
mkdir -p "$both"
rm -f "$both/CTestTestfile.cmake"
sed -e "s|@SANITIZED@|$sanitized|g" -e "s|@OPTIMISED@|$optimised|g" \
    -e "s|@TOP@|$top|g" "$top/tests/builds/CTestTestfile.cmake.in" > "$both/CTestTestfile.cmake"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
# Mesa is installed above, so every GL test must get its context and draw:
# none may pass by skipping.
export VORN_REQUIRE_GL=1
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Tests carry their own time limits; anything without one gets 300 s.
status=0
built_at=$SECONDS
ctest --test-dir "$both" --output-on-failure --timeout 300 -j "$(nproc)" 2>&1 |
  tee "$both/ctest.log" || status=$?
echo "== the test run took $((SECONDS - built_at)) s"
# The summary again, last, after the timing and the list of failures.
grep -E "^[0-9]+% tests passed" "$both/ctest.log" | tail -n 1 || echo "no test summary"
exit "$status"

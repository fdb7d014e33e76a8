#!/usr/bin/env bash
# The threads of the force feedback, the D9 core, the D9 checker, the
# asset dump, the update and the link under ThreadSanitizer: builds the drive, D9 core,
# D9 checker, menus and link tests with VORN_SANITIZE=thread in build/tsan
# and runs the tests that start the haptic thread, the pad's vibration
# worker or the wheel's stall timer beside the fields, those that run the
# D9 queue's producer and consumer on threads of their own, the D9
# checker's consumer thread, those that start, feed, drain and join the
# asset dump's writer, those that run the update's check, install and
# cleanup threads and stop them, and those of the link's watchdog, which sends beside
# a main thread held in the event pump. Apart from scripts/test.sh, whose
# two builds it would lengthen by a third build of every library.
#   tsan_test.sh [JOBS]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="$top/build/tsan"
jobs="${1:-$(nproc)}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=thread \
      -DVORN_BENCH=OFF -DVORN_TEST_PREFIX=tsan. >/dev/null
cmake --build "$build" --target tests_drive tests_render_d9 tests_render_check tests_menus tests_link -j "$jobs"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
ctest --test-dir "$build" --output-on-failure --timeout 300 -j "$jobs" \
      -R '^tsan\.(FfbThreads|PadWorker|HapticThread|HapticLoop|HapticEndToEnd|WheelForce\.TheStallTimer|D9Threads|D9Queue|D9CheckHarness\.ThreadMode|DumpWriter|AssetDump|DumpTextures\.AFullQueue|Update\.|UpdateHttps\.|LinkWatchdog)'

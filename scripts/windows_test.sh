#!/usr/bin/env bash
# The Windows back ends' tests under wine (Direct3D 11, and Direct3D 9 with
# the test's assembled forms). It installs what it needs when
# that is missing (scripts/deps.sh windows: mingw-w64's posix-threads
# compiler, wine64, Xvfb), cross-builds the test program in build/windows,
# and runs it on a virtual X display with a wine prefix of its own under a
# temporary folder (removed at the end), with a deadline; the program's exit
# status is this script's. Each program draws its test fixtures through its
# back end and holds them to the GL golden pictures
# (tests/render/d3d11/d3d11_test.cpp and tests/render/d3d9/wine/d3d9_test.cpp
# say what they check).
#   windows_test.sh                  install, build and run both
#   windows_test.sh --prepare        install and build only (scripts/test.sh
#                                    does this before its test run)
#   windows_test.sh --run [d3d9]     run only the Direct3D 11 program (the
#                                    combined test run's
#                                    Windows.D3d11BackEndUnderWine), or the
#                                    Direct3D 9 one (Windows.D3d9BackEndUnderWine)
#   windows_test.sh --bench          build and run the Direct3D 9 frame
#                                    benchmark beside Direct3D 11 (bench/wine)
# Where the tools cannot be installed it says so and exits 77 (skipped);
# --run then says the same, from the line --prepare left in build/windows.
set -uo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="$top/build/windows"
program="$build/tests/render/d3d11/vorn_d3d11_test.exe"
[ "${2:-}" = d3d9 ] && program="$build/tests/render/d3d9/wine/vorn_d3d9_test.exe"
arguments=(--golden "Z:$top/tests/render/gl/golden" --out "Z:$build/pictures")
if [ "${1:-}" = --bench ]; then
  program="$build/bench/wine/vorn_d3d9_frame_bench.exe"
  arguments=()
fi
skipped="$build/SKIPPED"
mode="${1:-all}"
case "$mode" in
  all | --prepare | --run | --bench) ;;
  *)
    echo "usage: windows_test.sh [--prepare | --run [d3d9] | --bench]" >&2
    exit 2
    ;;
esac

# The program's run, prefix and display included, ends before the combined
# test run's time limit for it (180 s). Under load a fresh prefix has taken
# 20 s and the run 30 s.
run_deadline_s=150

skip() {
  echo "SKIPPED: $*"
  exit 77
}

prepare() {
  rm -f "$skipped"
  if ! "$top/scripts/deps.sh" windows; then
    mkdir -p "$build"
    echo "the Windows back end's test needs mingw-w64 and wine64, which could not be installed" > "$skipped"
    skip "$(cat "$skipped")"
  fi
  local started=$SECONDS
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" >/dev/null || exit 1
  cmake --build "$build" --target vorn_d3d11_test vorn_d3d9_test || exit 1
  echo "== the Windows test programs were built in $((SECONDS - started)) s"
}

# The wine loader: Debian's wine64 package has it outside the path.
wine_loader() {
  local candidate
  for candidate in "$(command -v wine64 2>/dev/null)" /usr/lib/wine/wine64 "$(command -v wine 2>/dev/null)"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then
      echo "$candidate"
      return 0
    fi
  done
  return 1
}

work=""
xvfb_pid=""
cleanup() {
  # The prefix's own server, and the wine processes it still holds.
  if [ -n "$work" ] && [ -n "${WINEPREFIX:-}" ] && [ -n "${wineserver:-}" ]; then
    "$wineserver" -k 2>/dev/null
    timeout 10 "$wineserver" -w 2>/dev/null
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  [ -n "$work" ] && rm -rf "$work"
}

run() {
  if [ -s "$skipped" ]; then skip "$(cat "$skipped")"; fi
  if [ ! -f "$program" ]; then
    echo "FAIL: $program is not built (scripts/windows_test.sh --prepare builds it)"
    exit 1
  fi
  local wine
  wine=$(wine_loader) || skip "the Windows back end's test needs mingw-w64 and wine64, which could not be installed"
  wineserver="$(dirname "$wine")/wineserver"
  [ -x "$wineserver" ] || wineserver=$(command -v wineserver || true)
  command -v Xvfb >/dev/null || skip "the Windows back end's test needs Xvfb, which is not installed"

  local deadline=$((SECONDS + run_deadline_s))
  work=$(mktemp -d)
  trap cleanup EXIT
  export WINEPREFIX="$work/prefix" WINEDEBUG=-all
  # No installer of wine's .NET or HTML engines when the prefix is made.
  export WINEDLLOVERRIDES="mscoree=;mshtml="
  mkdir -p "$build/pictures"

  # The server picks a free display number itself and writes it to fd 3.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  while [ ! -s "$work/display" ] && kill -0 "$xvfb_pid" 2>/dev/null; do
    if [ $SECONDS -ge $deadline ]; then
      echo "FAIL: Xvfb gave no display number in time"
      exit 1
    fi
    sleep 0.05
  done
  if [ ! -s "$work/display" ]; then
    echo "FAIL: Xvfb did not start: $(cat "$work/xvfb.log")"
    exit 1
  fi
  export DISPLAY=":$(head -1 "$work/display")"

  # Wine shows this machine's root as drive Z:. The prefix is made by the
  # program's first start (wine prints one line about syswow64 then).
  local status=0 started=$SECONDS
  timeout -k 5 $((deadline - SECONDS)) "$wine" "$program" "${arguments[@]}" || status=$?
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "FAIL: the test program did not end within ${run_deadline_s} s"
    status=1
  fi
  echo "== the wine prefix and the test program took $((SECONDS - started)) s"
  exit "$status"
}

case "$mode" in
  --prepare) prepare ;;
  --run) run ;;
  --bench)
    prepare
    cmake --build "$build" --target vorn_d3d9_frame_bench || exit 1
    run
    ;;
  all)
    prepare
    status=0
    "$0" --run || status=$?
    "$0" --run d3d9 || { s=$?; [ "$status" -eq 0 ] && status=$s; }
    exit "$status"
    ;;
esac

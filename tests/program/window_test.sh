#!/usr/bin/env bash
# Runs the program with a synthetic program image on an X display (a virtual one from Xvfb, else
# the display this shell has) and looks at its window while it runs: the
# window must exist with the canvas's size and show the presented picture,
# the black canvas inside the white light-gun border of the settings file.
#   window_test.sh BINARY
# Exits 77 (skipped) only when no X display can be had at all.
set -u
binary=$(readlink -f "$1")

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAIL (window): $*"; exit 1; }

# Called again on the display: runs the program and inspects its window.
if [ "${1:-}" = "--on-display" ]; then
  binary=$2
  for tool in xwininfo xwd od; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps.sh installs it)"
  done
  "$binary" 120 &
  pid=$!
  window=""
  for _ in $(seq 100); do
    window=$(xwininfo -root -tree 2>/dev/null | grep '"Vorn Race' | head -1)
    [ -n "$window" ] && break
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      fail "the program ended (status $?) before its window appeared"
    fi
    sleep 0.05
  done
  [ -n "$window" ] || { kill "$pid"; fail "no window titled 'Vorn Race' appeared"; }
  # A few fields later the picture has been presented.
  sleep 0.5
  id=$(awk '{print $1}' <<<"$window")
  xwd -id "$id" -silent > window.xwd || { kill "$pid"; fail "the window could not be read"; }
  wait "$pid"; status=$?
  [ $status -eq 0 ] || fail "exit status $status, expected 0"
  [ -f shot.ppm ] || fail "no shot.ppm"

  # The dump's header: 32-bit big-endian words.
  word() { od -An -tu4 --endian=big -j $(($1 * 4)) -N 4 window.xwd | tr -d ' '; }
  header=$(word 0); width=$(word 4); height=$(word 5); bpp=$(word 11)
  line=$(word 12); colours=$(word 19)
  [ "${width}x${height}" = "496x384" ] || fail "window ${width}x${height}, expected the canvas's 496x384"
  [ "$bpp" -eq 32 ] || fail "$bpp bits a pixel; this check reads 32"
  pixel() {
    od -An -tx1 -j $((header + colours * 12 + $2 * line + $1 * 4)) -N 3 window.xwd | tr -d ' '
  }
  # sinden=1 on a 384-line picture: a border 15 * 384 / 1000 + 1 = 6 wide.
  for spot in "0 0" "5 100" "100 5" "490 200" "200 378"; do
    [ "$(pixel $spot)" = "ffffff" ] || fail "($spot) is $(pixel $spot), expected the white border"
  done
  for spot in "6 100" "100 6" "248 192" "489 200" "200 377"; do
    [ "$(pixel $spot)" = "000000" ] || fail "($spot) is $(pixel $spot), expected the black canvas"
  done
  echo "ok (window ${width}x${height}, border and canvas as presented)"
  exit 0
fi

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1
mkdir -p roms
head -c 2097152 /dev/zero > roms/vorn_prog.bin
# A window of the canvas's own size and proportion, with the light-gun
# border as the one thing drawn over the black canvas.
printf 'fullscreen=0\nscale=1\naspect43=0\nsinden=1\n' > vornrace.ini
# The X client libraries keep a little memory to the end of the process.
echo "leak:libdbus-1.so" > lsan.supp
export LSAN_OPTIONS="suppressions=$work/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
unset SDL_VIDEODRIVER

self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
if command -v Xvfb >/dev/null; then
  # The server picks a free display number itself and writes it to fd 3,
  # so tests running side by side never race for one.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp 3>display 2>xvfb.log &
  xvfb_pid=$!
  for _ in $(seq 200); do
    [ -s display ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start: $(cat xvfb.log)"
    sleep 0.05
  done
  [ -s display ] || fail "Xvfb gave no display number"
  export DISPLAY=":$(head -1 display)"
  "$self" --on-display "$binary"
elif [ -n "${DISPLAY:-}" ]; then
  "$self" --on-display "$binary"
else
  skip "neither Xvfb nor an X display is available (scripts/deps.sh installs Xvfb)"
fi

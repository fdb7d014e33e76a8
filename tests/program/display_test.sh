#!/usr/bin/env bash
# Runs the program with a synthetic program image on a virtual X display
# with a window manager, as a desktop user has it, and checks what becomes
# of its window and of the program as the window and the display change:
#   resize      a 992 x 768 window (scale 2, square canvas pixels) dragged to 1600 x 1000: the
#               picture follows, every pixel of the window black (the
#               synthetic program's picture is black, and so is the border
#               around it; what the picture does not cover would show the
#               screen's leftovers)
#   f11         the window switched to full screen by F11: the same over the
#               whole screen
#   fullscreen  the program started full screen: the same
#   lost        the X server killed under the running program: it ends with
#               status 1 and a console line, the nv file saved
#   lost-sdl    the same on the SDL renderer
#   destroyed   the window destroyed from outside: the same, its own line
# The GL back end presents in every case but lost-sdl. Every run ends
# through the program's one shut-down: no line in its crash report.
#   display_test.sh CASE BINARY SENDER
set -u
case_name=$1
binary=$(readlink -f "$2")
sender=$(readlink -f "$3")

# Every step waits for a state, all against one deadline that ends before
# CTest's time limit (60 s).
deadline=$((SECONDS + 55))
. "$(dirname "$0")/x_display.sh"

work=$(mktemp -d)
wm_pid=""
cleanup() {
  if running; then
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  for p in $wm_pid $xvfb_pid; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL ($case_name): $*"
  if [ -s "$work/program.log" ]; then
    echo "--- the program's last lines:"
    tail -20 "$work/program.log"
  fi
  exit 1
}

for tool in Xvfb openbox xwininfo xprop; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps.sh test installs it)"
done
[ -x "$sender" ] || fail "no event sender given"
cd "$work" || exit 1
mkdir -p bin roms
ln "$binary" bin/vornrace 2>/dev/null || cp "$binary" bin/vornrace || fail "cannot place the binary"
binary=$work/bin/vornrace
head -c 2097152 /dev/zero > roms/vorn_prog.bin
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
unset SDL_VIDEODRIVER KT_FIELDS

case "$case_name" in
  fullscreen) printf 'fullscreen=1\n' > vornrace.ini ;;
  lost-sdl) printf 'fullscreen=0\nscale=2\naspect43=0\nrenderer=sdl\n' > vornrace.ini ;;
  resize | f11 | lost | destroyed) printf 'fullscreen=0\nscale=2\naspect43=0\n' > vornrace.ini ;;
  *) echo "unknown case $case_name"; exit 2 ;;
esac

# ---- the display and its window manager ---------------------------------------------
screen_w=1920
screen_h=1200
start_xvfb ${screen_w}x${screen_h}
HOME=$work openbox --sm-disable > openbox.log 2>&1 &
wm_pid=$!
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
wait_for wm_running || fail "openbox did not take the display in time: $(cat openbox.log)"

# ---- the program and its window ---------------------------------------------------------
"$binary" > program.log 2>&1 &
pid=$!
window=""
find_window() {
  window=$(xwininfo -root -tree 2>/dev/null | grep '"Vorn Race' | head -1 | awk '{print $1}')
  [ -n "$window" ] || ended
}
wait_for find_window || fail "no window titled 'Vorn Race' appeared in time"
[ -n "$window" ] || { wait "$pid"; fail "the program ended (status $?) before its window appeared"; }

look="the window could not be read"
# True once the window is WxH with every pixel black (or the program ended).
shows_black() {
  ended && return 0
  # Looked up each time: SDL may make the window anew for its renderer.
  find_window
  look=$("$sender" "$window" black 2>&1)
  local status=$?
  [ "${look%% *}" = "$1x$2" ] && [ $status -eq 0 ]
}
expect_black() {
  wait_for shows_black "$1" "$2" || fail "not a black ${1}x${2} window in time: $look"
  ended && { wait "$pid"; fail "the program ended (status $?)"; }
}
# Ends the program as a closed window does: status 0.
quit_normally() {
  "$sender" "$window" close || fail "vorn_xsend could not close the window"
  wait_for ended || fail "the program did not end in time after the close"
  wait "$pid"; local status=$?
  pid=""
  [ $status -eq 0 ] || fail "exit status $status after the close, expected 0"
}
# The program must end by itself with status 1, its line on the console
# and the nv file saved.
ends_lost() {
  wait_for ended || fail "the program did not end in time after $1"
  wait "$pid"; local status=$?
  pid=""
  [ $status -eq 1 ] || fail "exit status $status after $1, expected 1"
  grep -qF "$2" program.log || fail "no console line '$2'"
  [ -f vornrace.nv ] || fail "no vornrace.nv after $1"
  [ "$(stat -c %s vornrace.nv)" -eq 131200 ] || fail "vornrace.nv is not 131200 bytes"
}

case "$case_name" in
  resize)
    expect_black 992 768
    "$sender" "$window" resize 1600 1000 || fail "vorn_xsend could not resize the window"
    expect_black 1600 1000
    quit_normally
    ;;
  f11)
    expect_black 992 768
    "$sender" "$window" f11 || fail "vorn_xsend could not press F11"
    expect_black $screen_w $screen_h
    quit_normally
    grep -qx "fullscreen=1" vornrace.ini || fail "F11's full screen was not saved: $(cat vornrace.ini)"
    ;;
  fullscreen)
    expect_black $screen_w $screen_h
    quit_normally
    ;;
  lost | lost-sdl)
    expect_black 992 768
    kill "$xvfb_pid"
    ends_lost "the X server ended" "[sdl] the X display's connection was lost: the program ends (status 1)"
    ;;
  destroyed)
    expect_black 992 768
    "$sender" "$window" destroy || fail "vorn_xsend could not destroy the window"
    ends_lost "the window was destroyed" "[sdl] the window was destroyed from outside: the program ends (status 1)"
    ;;
esac
no_crash_line
echo "ok ($case_name; $SECONDS s)"

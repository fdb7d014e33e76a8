#!/usr/bin/env bash
# Runs the program with a synthetic program image on an X display (a virtual
# one from Xvfb, else the display this shell has) and looks at its window
# while it runs: the window must exist with the canvas's size and show the
# presented picture. Then the program is ended as QUIT says, saves its nv
# file and exits with 0. Every run must end through the program's one
# shut-down: no line in its crash report.
#   window_test.sh MODE BINARY [QUIT [SENDER]]
# MODE says who presents:
#   gpu       the GL back end, as by default: the black canvas, and the
#             window's title shows the presents a second that only the GPU
#             presenter reports;
#   sdl       the SDL renderer, asked for by the settings (renderer=sdl):
#             the black canvas inside the white light-gun border that only
#             that path draws, and no presents in the title;
#   fallback  the default, on a GL driver that offers no 4.5 context: the
#             console says so once, and the SDL renderer shows the picture
#             as in sdl.
# QUIT says how the run ends:
#   sigterm   (the default) SIGTERM, which the program takes as a window close;
#   close     the window's close request, as a window manager sends it;
#   escape    the Escape key pressed in the window (close and escape go
#             through SENDER, the tests' vorn_xsend);
#   numbered  no window is looked at: the program is started with a number
#             of fields and must end by itself after them with status 0,
#             shot.ppm written and the nv file not saved.
# Exits 77 (skipped) only when no X display can be had at all.
set -u
mode=$1
binary=$(readlink -f "$2")
quit=${3:-sigterm}
sender=${4:-}

# Every step waits for a state, all of them against one deadline that ends
# before CTest's time limit (60 s), so a slow machine only spends more of it.
# Loaded machines have taken 3 s for Xvfb, 14 s for the picture and 8 s for
# the quit (the nv file's fsync).
deadline=$((SECONDS + 55))
. "$(dirname "$0")/x_display.sh"

work=$(mktemp -d)
cleanup() {
  if running; then
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

skip() { echo "SKIPPED: $*"; exit 77; }
fail() {
  echo "FAIL (window): $*"
  if [ -s "$work/program.log" ]; then
    echo "--- the program's last lines:"
    tail -20 "$work/program.log"
  fi
  exit 1
}

cd "$work" || exit 1
# The crash report lies beside the executable: a link to the binary in this
# folder gives the run a report of its own.
mkdir -p bin
ln "$binary" bin/vornrace 2>/dev/null || cp "$binary" bin/vornrace || fail "cannot place the binary"
binary=$work/bin/vornrace
case "$quit" in
  sigterm | close | escape | numbered) ;;
  *) echo "unknown quit $quit"; exit 2 ;;
esac
mkdir -p roms
head -c 2097152 /dev/zero > roms/vorn_prog.bin
# A sound program brings the sound board up, so its board and mixer threads
# run and every way out must stop and join them too. Its reset vectors (the
# stack at 0x2000, the reset entry 0x600120) start the driver's reset, which
# ends in its foreground loop. Beside them the image holds only the closing
# instructions the driver's start-up runs from the program itself: an rts
# where a command is ignored and where a preset walk stops, and
# "move #0x2000,sr; rts" where the sequence starts, the DSP program upload
# and the tone set load end.
head -c 65536 /dev/zero > roms/vorn_snd.bin
sound_words() {  # OFFSET BYTES (as printf escapes)
  printf "$2" | dd of=roms/vorn_snd.bin bs=1 seek=$(($1)) conv=notrunc status=none
}
sound_words 0 '\000\000\040\000\000\140\001\040'
for at in 0x24DE 0x2A56; do sound_words $at '\116\165'; done
for at in 0x2550 0x2574 0x283E 0x27CC; do sound_words $at '\106\374\040\000\116\165'; done
# A window of the canvas's own size and proportion, with the light-gun
# border as the one thing the SDL renderer draws over the black canvas.
printf 'fullscreen=0\nscale=1\naspect43=0\nsinden=1\n' > vornrace.ini
case "$mode" in
  gpu) ;;
  sdl) printf 'renderer=sdl\n' >> vornrace.ini ;;
  # Mesa then offers nothing above 3.3, so the 4.5 core context is refused.
  fallback) export MESA_GL_VERSION_OVERRIDE=3.3 ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
# The X client libraries keep a little memory to the end of the process, and
# SDL unloads them as it quits, so the leak check could name no library to
# pass over: it stays off here (scripts/test.sh turns it off for every test).
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
unset SDL_VIDEODRIVER KT_FIELDS

# ---- a display ------------------------------------------------------------------
if command -v Xvfb >/dev/null; then
  start_xvfb 1280x1024
elif [ -z "${DISPLAY:-}" ]; then
  skip "neither Xvfb nor an X display is available (scripts/deps.sh installs Xvfb)"
fi
for tool in xwininfo xwd od; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps.sh installs it)"
done
display_s=$SECONDS

# ---- a numbered run -----------------------------------------------------------------
if [ "$quit" = numbered ]; then
  fields=600
  "$binary" "$fields" > program.log 2>&1 &
  pid=$!
  wait_for ended || fail "the numbered run of $fields fields did not end in time"
  wait "$pid"; status=$?
  pid=""
  [ $status -eq 0 ] || fail "exit status $status after $fields fields, expected 0"
  no_crash_line
  [ -f shot.ppm ] || fail "no shot.ppm"
  [ "$(head -c 15 shot.ppm | tr '\n' ' ')" = "P6 496 384 255 " ] || fail "shot.ppm's header"
  [ "$(stat -c %s shot.ppm)" -eq $((15 + 496 * 384 * 3)) ] || fail "shot.ppm's size"
  [ ! -e vornrace.nv ] || fail "the numbered run saved the nv file"
  # The GPU presenter tells only its fallback to the SDL renderer.
  case "$mode" in
    gpu) grep -qF "no GPU picture" program.log && fail "the GPU presenter did not start: $(cat program.log)" ;;
    sdl) grep -qF "no GPU picture" program.log && fail "a GPU picture was tried: $(cat program.log)" ;;
  esac
  echo "ok ($mode: $fields fields, shot.ppm written, ended through the shut-down)"
  echo "seconds taken: display $display_s, run $SECONDS"
  exit 0
fi

# ---- the window -------------------------------------------------------------------
# No stop field: the program runs until this script ends it.
"$binary" > program.log 2>&1 &
pid=$!
window=""
find_window() {
  window=$(xwininfo -root -tree 2>/dev/null | grep '"Vorn Race' | head -1)
  [ -n "$window" ] || ended
}
wait_for find_window || fail "no window titled 'Vorn Race' appeared in time"
if [ -z "$window" ]; then
  wait "$pid"
  fail "the program ended (status $?) before its window appeared"
fi
window_s=$SECONDS

# The dump's header: 32-bit big-endian words.
word() { od -An -tu4 --endian=big -j $(($1 * 4)) -N 4 window.xwd | tr -d ' '; }
pixel() {
  od -An -tx1 -j $((header + colours * 12 + $2 * line + $1 * 4)) -N 3 window.xwd | tr -d ' '
}
# sinden=1 on a 384-line picture: a border 15 * 384 / 1000 + 1 = 6 wide,
# drawn by the SDL renderer only.
if [ "$mode" = gpu ]; then
  white_spots=()
  black_spots=("0 0" "5 100" "100 5" "490 200" "200 378" "6 100" "248 192" "495 383")
else
  white_spots=("0 0" "5 100" "100 5" "490 200" "200 378")
  black_spots=("6 100" "100 6" "248 192" "489 200" "200 377")
fi
problem="the window could not be read"
# True once the window shows the presented picture (or the program ended);
# else problem says what the last look saw.
picture_shown() {
  ended && return 0
  # Looked up each time: SDL may make the window anew for its renderer.
  find_window
  local id
  id=$(awk '{print $1}' <<<"$window")
  [ -n "$id" ] || return 1
  xwd -id "$id" -silent > window.xwd 2>/dev/null || return 1
  header=$(word 0); width=$(word 4); height=$(word 5); bpp=$(word 11)
  line=$(word 12); colours=$(word 19)
  if [ "${width}x${height}" != "496x384" ]; then
    problem="window ${width}x${height}, expected the canvas's 496x384"
    return 1
  fi
  [ "$bpp" -eq 32 ] || fail "$bpp bits a pixel; this check reads 32"
  local spot
  for spot in "${white_spots[@]}"; do
    if [ "$(pixel $spot)" != "ffffff" ]; then
      problem="($spot) is $(pixel $spot), expected the white border"
      return 1
    fi
  done
  for spot in "${black_spots[@]}"; do
    if [ "$(pixel $spot)" != "000000" ]; then
      problem="($spot) is $(pixel $spot), expected the black canvas"
      return 1
    fi
  done
}
wait_for picture_shown || fail "not in time: $problem"
if ended; then
  wait "$pid"
  fail "the program ended (status $?) while its window was looked at"
fi
picture_s=$SECONDS

# The title: "<presents> fps  <fields> Hz" once the GPU presenter reports
# its presents (a second after its first), "<fields> Hz" without it.
title_told() {
  ended && return 0
  find_window
  grep -q ' Hz"' <<<"$window"
}
wait_for title_told || fail "no rate in the title in time: $window"
gpu_said="no GPU picture"
case "$mode" in
  gpu)
    wait_for eval 'ended || { find_window; grep -q " fps " <<<"$window"; }' ||
      fail "the title shows no presents a second: $window"
    grep -qF "$gpu_said" program.log && fail "the GPU presenter did not start: $(cat program.log)"
    ;;
  sdl)
    grep -q " fps " <<<"$window" && fail "the title shows presents a second: $window"
    grep -qF "$gpu_said" program.log && fail "a GPU picture was tried: $(cat program.log)"
    ;;
  fallback)
    grep -q " fps " <<<"$window" && fail "the title shows presents a second: $window"
    [ "$(grep -cF "$gpu_said" program.log)" = 1 ] || fail "the fallback is not told once: $(cat program.log)"
    ;;
esac

# ---- the quit -----------------------------------------------------------------------
window_id=$(awk '{print $1}' <<<"$window")
case "$quit" in
  # The program takes SIGTERM as a closed window.
  sigterm) kill -TERM "$pid" ;;
  close | escape)
    [ -n "$sender" ] && [ -x "$sender" ] || fail "no event sender given for $quit"
    "$sender" "$window_id" "$quit" || fail "vorn_xsend could not send $quit"
    ;;
esac
wait_for ended || fail "the program did not end in time after $quit"
wait "$pid"; status=$?
pid=""
[ $status -eq 0 ] || fail "exit status $status after $quit, expected 0"
no_crash_line
[ -f vornrace.nv ] || fail "no vornrace.nv after the window closed"
size=$(stat -c %s vornrace.nv)
[ "$size" -eq 131200 ] || fail "vornrace.nv is $size bytes, expected 131200"
echo "ok ($mode: window ${width}x${height}, the picture as presented; ended by $quit with the nv file saved)"
# How much of the deadline the run used, for whoever watches a slow machine.
echo "seconds taken: display $display_s, window $window_s, picture $picture_s, quit $SECONDS"

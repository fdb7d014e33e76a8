#!/usr/bin/env bash
# Runs the program binary itself, headless, in a scratch folder, and checks
# its exit status, its console text and the files it writes. No run may end
# other than through the program's shut-down: its crash report stays
# without a crash line.
#   program_test.sh CASE BINARY
set -u
case_name=$1
given_binary=$(readlink -f "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy

fail() { echo "FAIL ($case_name): $*"; exit 1; }

# The crash report lies beside the executable: a link to the binary in a
# folder of this run's own gives the run a report of its own.
mkdir -p "$work/.bin"
ln "$given_binary" "$work/.bin/vornrace" 2>/dev/null || cp "$given_binary" "$work/.bin/vornrace" ||
  fail "cannot place the binary"
binary=$work/.bin/vornrace
crash_report=$work/.bin/vornrace_crash.txt

synthetic_program() {
  mkdir -p roms
  head -c 2097152 /dev/zero > roms/vorn_prog.bin
}

# Waiting steps poll for a state against one deadline that ends before
# CTest's time limit (30 s), however slow the machine.
deadline=$((SECONDS + 25))

# Starts the program (with the arguments given) in the background as $pid
# and waits until its handler of SIGTERM stands: from then on to the end of
# the run SIGTERM is a quit, the way a window close quits.
start_and_wait_for_handler() {
  "$binary" "$@" > console.txt 2>&1 &
  pid=$!
  while [ $SECONDS -lt $deadline ]; do
    kill -0 "$pid" 2>/dev/null || { wait "$pid"; fail "the program ended (status $?): $(cat console.txt)"; }
    # Until the shell's child has become the program, its SigCgt is the
    # shell's, which may catch SIGTERM itself.
    if [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$binary" ]; then
      caught=$(awk '/^SigCgt:/ {print $2}' "/proc/$pid/status" 2>/dev/null)
      [ -n "$caught" ] && (( 0x$caught & 0x4000 )) && return 0
    fi
    sleep 0.05
  done
  kill -KILL "$pid"
  fail "the program did not take SIGTERM in time"
}

# Quits the program as a closed window does and waits for its status.
quit_and_wait() {
  kill -TERM "$pid"
  while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.05; done
  kill -0 "$pid" 2>/dev/null && { kill -KILL "$pid"; fail "the program did not quit in time"; }
  wait "$pid"
}

# Runs the program (with the arguments given) until it takes SIGTERM, quits
# it so, and expects status 0.
run_and_quit() {
  start_and_wait_for_handler "$@"
  quit_and_wait; local status=$?
  [ $status -eq 0 ] || fail "exit status $status, expected 0: $(cat console.txt)"
}

case "$case_name" in
  no-roms)
    out=$("$binary" 2>&1); status=$?
    [ $status -eq 2 ] || fail "exit status $status, expected 2"
    grep -q "^No ROMs. Put your romset" <<<"$out" || fail "no 'No ROMs' text: $out"
    ;;
  wrong-archive)
    # This build's chip table is empty, so no archive can be checked: it is
    # refused without blaming the set or a member, and the start ends there
    # although a program image waits in the roms folder.
    synthetic_program
    echo "not a rom set" > readme.txt
    zip -q vorn.zip readme.txt || fail "cannot write the archive"
    out=$("$binary" 2>&1); status=$?
    [ $status -eq 2 ] || fail "exit status $status, expected 2"
    want="/vorn.zip was not checked: this build's ROM set chip table is not filled in, so no"
    want="$want archive can be accepted yet."
    grep -qF "$want" <<<"$out" || fail "no chip-table text: $out"
    grep -q "Please use the split set" <<<"$out" && fail "the set was blamed: $out"
    grep -q "readme.txt" <<<"$out" && fail "a member was blamed: $out"
    ;;
  unreadable-archive)
    echo "not a rom set" > vorn.zip
    out=$("$binary" 2>&1); status=$?
    [ $status -eq 2 ] || fail "exit status $status, expected 2"
    grep -q "cannot be opened as a zip archive" <<<"$out" || fail "no reason: $out"
    grep -q "^No ROMs. Put your romset" <<<"$out" || fail "no 'No ROMs' text: $out"
    ;;
  loose-images)
    # The game's boot routines run from the reset vector into the main loop,
    # which runs a pass a field until the stop field.
    synthetic_program
    "$binary" --zip missing.zip 600; status=$?
    [ $status -eq 0 ] || fail "exit status $status, expected 0"
    [ -f shot.ppm ] || fail "no shot.ppm"
    header=$(head -c 15 shot.ppm | tr '\n' ' ')
    [ "$header" = "P6 496 384 255 " ] || fail "header '$header'"
    size=$(stat -c %s shot.ppm)
    [ "$size" -eq $((15 + 496 * 384 * 3)) ] || fail "size $size"
    [ ! -e vornrace.nv ] || fail "the stop field saved the nv file"
    ;;
  bad-program-image)
    # A program image that is no image is named on the console; it is not
    # taken for a missing one.
    mkdir -p roms
    for variant in folder empty huge; do
      rm -rf roms/vorn_prog.bin
      case $variant in
        folder) mkdir roms/vorn_prog.bin; want="roms/vorn_prog.bin: not a regular file -- not used" ;;
        empty) : > roms/vorn_prog.bin; want="roms/vorn_prog.bin: the file is empty -- not used" ;;
        huge) truncate -s 64G roms/vorn_prog.bin
              want="roms/vorn_prog.bin: 68719476736 bytes, more than the 2097152 of the program image -- not used" ;;
      esac
      out=$("$binary" 2>&1); status=$?
      [ $status -eq 2 ] || fail "$variant: exit status $status, expected 2"
      grep -qF "$want" <<<"$out" || fail "$variant: no '$want': $out"
      grep -q "No ROMs" <<<"$out" && fail "$variant: said 'No ROMs': $out"
    done
    ;;
  quit-saves)
    synthetic_program
    start_and_wait_for_handler --zip missing.zip
    quit_and_wait; status=$?
    [ $status -eq 0 ] || fail "exit status $status, expected 0: $(cat console.txt)"
    [ "$(stat -c %s vornrace.nv 2>/dev/null)" = 131200 ] || fail "no whole vornrace.nv"
    grep -q "^scale=2$" vornrace.ini || fail "no settings file written"
    [ -z "$(ls | grep -F .tmp-)" ] || fail "temporary files left: $(ls)"
    ;;
  saves-fail-aloud)
    # Nothing can be saved where the program runs: it says so, once a file.
    synthetic_program
    mkdir vornrace.nv.new           # where the nv save must write
    printf 'scale=2\n' > vornrace.ini
    chmod 0444 vornrace.ini         # a settings file made read-only
    start_and_wait_for_handler --zip missing.zip
    quit_and_wait; status=$?
    [ $status -eq 0 ] || fail "exit status $status, expected 0: $(cat console.txt)"
    grep -qF "vornrace.nv could not be saved (Is a directory)" console.txt ||
      fail "the nv file's failure is not told: $(cat console.txt)"
    [ "$(grep -cF "vornrace.ini could not be saved (Permission denied)" console.txt)" = 1 ] ||
      fail "the settings' failure is not told once: $(cat console.txt)"
    [ "$(cat vornrace.ini)" = "scale=2" ] || fail "the read-only settings file changed"
    ;;
  unused-nv-kept)
    # An nv file of the wrong size is not used, said so, and kept aside.
    synthetic_program
    printf 'not a board' > vornrace.nv
    start_and_wait_for_handler --zip missing.zip
    quit_and_wait; status=$?
    [ $status -eq 0 ] || fail "exit status $status, expected 0: $(cat console.txt)"
    grep -qF "vornrace.nv: 11 bytes, not the 131200 of the backup RAM + EEPROM -- not used" console.txt ||
      fail "the unused file is not told: $(cat console.txt)"
    [ "$(cat vornrace.nv.bad)" = "not a board" ] || fail "the unused file was not kept"
    [ "$(stat -c %s vornrace.nv)" = 131200 ] || fail "no whole vornrace.nv"
    ;;
  shot-unwritable)
    # A numbered run whose shot cannot be written says why and ends with
    # status 1, leaving what stood at shot.ppm as it was.
    synthetic_program
    for variant in folder read-only; do
      rm -rf shot.ppm
      case $variant in
        folder) mkdir shot.ppm; want="shot.ppm could not be written (Is a directory)" ;;
        read-only) printf 'old' > shot.ppm; chmod 0444 shot.ppm
                   want="shot.ppm could not be written (Permission denied)" ;;
      esac
      out=$("$binary" --zip missing.zip 30 2>&1); status=$?
      [ $status -eq 1 ] || fail "$variant: exit status $status, expected 1: $out"
      grep -qF "$want" <<<"$out" || fail "$variant: no '$want': $out"
      case $variant in
        folder) [ -d shot.ppm ] && [ -z "$(ls -A shot.ppm)" ] || fail "folder: the folder changed" ;;
        read-only) [ "$(cat shot.ppm)" = old ] || fail "read-only: the file changed" ;;
      esac
      [ -z "$(ls | grep -F .tmp-)" ] || fail "$variant: temporary files left: $(ls)"
    done
    ;;
  unusable-nv-mode)
    # An nv file its owner cannot read (mode 000) is kept aside, each such
    # file under a name of its own, and the new file gets a new file's mode:
    # the next start reads it.
    synthetic_program
    want_mode=$(printf '%o' $((0666 & ~$(umask))))
    # Three runs: each gets a deadline of its own, within CTest's 60 s.
    for round in first second; do
      deadline=$((SECONDS + 18))
      printf '%s' "$round" > vornrace.nv
      chmod 000 vornrace.nv
      start_and_wait_for_handler --zip missing.zip
      quit_and_wait; status=$?
      [ $status -eq 0 ] || fail "$round: exit status $status, expected 0: $(cat console.txt)"
      [ "$(stat -c %s vornrace.nv)" = 131200 ] || fail "$round: no whole vornrace.nv"
      [ "$(stat -c %a vornrace.nv)" = "$want_mode" ] ||
        fail "$round: vornrace.nv has mode $(stat -c %a vornrace.nv), expected $want_mode"
    done
    chmod u+r vornrace.nv.bad vornrace.nv.bad.2
    [ "$(cat vornrace.nv.bad)" = first ] || fail "the first unused file was not kept"
    [ "$(cat vornrace.nv.bad.2)" = second ] || fail "the second unused file was not kept"
    # The file the last run saved is used as it is.
    deadline=$((SECONDS + 18))
    start_and_wait_for_handler --zip missing.zip
    quit_and_wait; status=$?
    [ $status -eq 0 ] || fail "third: exit status $status, expected 0: $(cat console.txt)"
    grep -q "not used" console.txt && fail "the saved file was not used: $(cat console.txt)"
    [ ! -e vornrace.nv.bad.3 ] || fail "a used file was kept aside"
    ;;
  no-display)
    # With no display and no video driver asked for, the window cannot be
    # opened: status 1 and the reason, never a run nobody can see.
    synthetic_program
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$binary" --zip missing.zip 60 2>&1); status=$?
    [ $status -eq 1 ] || fail "exit status $status, expected 1: $out"
    grep -q "^\[kaltorrecomp\] no display to open the window on\|^\[kaltorrecomp\] SDL could not start" <<<"$out" ||
      fail "no reason on the console: $out"
    grep -q "^kaltorrecomp_init failed" <<<"$out" || fail "no start-up failure line: $out"
    [ ! -e shot.ppm ] || fail "the run went on without a window"
    # Named, the offscreen driver carries a run without a window. Mesa's
    # libraries keep a little memory to the end of the process, which the
    # leak check could name no library for: it stays off for this run (as
    # the window test and scripts/test.sh do).
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
      env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen "$binary" --zip missing.zip 30 > out.txt 2>&1
    status=$?
    [ $status -eq 0 ] || fail "SDL_VIDEODRIVER=offscreen: exit status $status, expected 0: $(cat out.txt)"
    [ -f shot.ppm ] || fail "SDL_VIDEODRIVER=offscreen: no shot.ppm"
    ;;
  nv-folder)
    # A folder named like the nv file is neither read nor replaced: the save
    # says why and leaves no vornrace.nv.new behind.
    synthetic_program
    mkdir vornrace.nv
    start_and_wait_for_handler --zip missing.zip
    quit_and_wait; status=$?
    [ $status -eq 0 ] || fail "exit status $status, expected 0: $(cat console.txt)"
    grep -qF "vornrace.nv: not a regular file -- not used" console.txt ||
      fail "the folder is not told at start-up: $(cat console.txt)"
    grep -qF "vornrace.nv could not be saved (Is a directory)" console.txt ||
      fail "the failed save is not told: $(cat console.txt)"
    [ -d vornrace.nv ] && [ -z "$(ls -A vornrace.nv)" ] || fail "the folder changed"
    [ ! -e vornrace.nv.new ] || fail "vornrace.nv.new was left behind"
    ;;
  nv-new-kept)
    # A save stopped between its write and its rename leaves a whole
    # vornrace.nv.new beside the older file: the start takes it as the newer
    # save and renames it into place (a numbered run saves nothing itself).
    # A damaged one is not used, and the save keeps it aside before writing.
    synthetic_program
    head -c 131200 /dev/zero > vornrace.nv
    head -c 131200 /dev/zero | tr '\0' 'N' > newer.bin
    cp newer.bin vornrace.nv.new
    out=$("$binary" --zip missing.zip 30 2>&1); status=$?
    [ $status -eq 0 ] || fail "numbered run: exit status $status, expected 0: $out"
    cmp -s vornrace.nv newer.bin || fail "the newer save did not take the nv file's place"
    [ "$(ls | grep -c '^vornrace\.nv')" = 1 ] || fail "files left beside the nv file: $(ls)"
    printf 'half' > vornrace.nv.new
    # The second run gets a deadline of its own, within CTest's 60 s.
    deadline=$((SECONDS + 25))
    run_and_quit --zip missing.zip
    grep -qF "vornrace.nv.new: 4 bytes, not the 131200 of the backup RAM + EEPROM -- not used" console.txt ||
      fail "the damaged .new is not told: $(cat console.txt)"
    grep -qF "the unused vornrace.nv.new is kept as vornrace.nv.new.bad" console.txt ||
      fail "the kept copy is not named at the save: $(cat console.txt)"
    [ "$(cat vornrace.nv.new.bad)" = half ] || fail "the damaged .new was not kept"
    [ "$(stat -c %s vornrace.nv)" = 131200 ] || fail "no whole vornrace.nv"
    [ ! -e vornrace.nv.new ] || fail "vornrace.nv.new was left behind"
    ;;
  ini-kept)
    # A settings file as a user writes it: blanks around "=", a key name
    # mistyped. The settings are read as written, the mistyped line is named
    # once and written back as it stood.
    synthetic_program
    printf 'fullscreen = 0\nkb_map_gas = Upp\n' > vornrace.ini
    run_and_quit --zip missing.zip
    grep -qx "fullscreen=0" vornrace.ini || fail "fullscreen=0 not kept: $(cat vornrace.ini)"
    grep -q "^fullscreen=1" vornrace.ini && fail "fullscreen rewritten as 1: $(cat vornrace.ini)"
    grep -qx "kb_map_gas = Upp" vornrace.ini || fail "the kb_map_gas line not kept: $(cat vornrace.ini)"
    [ "$(grep -c "^kb_map_gas" vornrace.ini)" = 1 ] || fail "kb_map_gas written twice: $(cat vornrace.ini)"
    want="[settings] vornrace.ini: kb_map_gas=Upp: SDL knows no key of that name; the line is kept as written"
    [ "$(grep -cxF "$want" console.txt)" = 1 ] || fail "not told once: $(cat console.txt)"
    ;;
  nv-link)
    # The nv file kept elsewhere through a link: the link stays a link, the
    # file at its end is read and saved, and an unused file is kept beside it.
    synthetic_program
    mkdir data
    printf 'not a board' > data/board.nv
    ln -s data/board.nv vornrace.nv
    run_and_quit --zip missing.zip
    grep -qF "vornrace.nv is kept as data/board.nv.bad when the game saves" console.txt ||
      fail "the kept copy is not named at start-up: $(cat console.txt)"
    grep -qF "the unused vornrace.nv is kept as data/board.nv.bad" console.txt ||
      fail "the kept copy is not named at the save: $(cat console.txt)"
    [ -L vornrace.nv ] || fail "vornrace.nv is no longer a link"
    [ "$(readlink vornrace.nv)" = data/board.nv ] || fail "the link changed: $(readlink vornrace.nv)"
    [ "$(stat -c %s data/board.nv)" = 131200 ] || fail "no whole data/board.nv"
    [ "$(cat data/board.nv.bad)" = "not a board" ] || fail "the unused file was not kept"
    [ -z "$(ls data | grep -F -e .new -e .tmp-)" ] || fail "temporary files left: $(ls data)"
    [ ! -e vornrace.nv.bad ] && [ ! -e vornrace.nv.new ] || fail "files beside the link: $(ls)"
    ;;
  arguments)
    # Arguments the program does not know are named, one line each, and the
    # game starts all the same; --help shows the usage and starts nothing.
    synthetic_program
    run_and_quit --zip missing.zip --rom DIR 600x
    for arg in --rom DIR 600x; do
      want="[kaltorrecomp] argument '$arg' is not a field number or an option -- ignored"
      [ "$(grep -cxF -- "$want" console.txt)" = 1 ] || fail "'$arg' not named once: $(cat console.txt)"
    done
    [ "$(stat -c %s vornrace.nv 2>/dev/null)" = 131200 ] || fail "the game did not run to its quit"
    rm -f vornrace.nv vornrace.ini
    for help in --help -h; do
      out=$("$binary" --zip missing.zip "$help" 2>&1); status=$?
      [ $status -eq 0 ] || fail "$help: exit status $status, expected 0: $out"
      for says in "Usage: vornrace" "--zip PATH" "--roms DIR" "--halvex-dump PATH" FIELDS "--help, -h" \
                  vornrace.ini vornrace.nv; do
        grep -qF -- "$says" <<<"$out" || fail "$help: the usage lacks '$says': $out"
      done
      [ "$(grep -c "^Usage:" <<<"$out")" = 1 ] || fail "$help: the usage shown twice: $out"
      grep -q "No ROMs\|kaltorrecomp_init\|\[sdl\]" <<<"$out" && fail "$help: something started: $out"
      [ ! -e vornrace.ini ] && [ ! -e vornrace.nv ] || fail "$help: the program ran: $(ls)"
    done
    ;;
  sound-image-zeros | sound-image-short | sound-image-random)
    # A sound program image that is no driver program stops the sound
    # board at its first instruction: the console names the image and what
    # failed, once, and the game runs on without sound, to its numbered
    # field or to a quit that saves the nv file.
    synthetic_program
    # A fixed stream of bytes from a seed (the minimal standard generator,
    # exact in awk's doubles), the same on every machine.
    fixed_random_bytes() {  # COUNT SEED
      printf "$(awk -v n="$1" -v x="$2" 'BEGIN { for (i = 0; i < n; i++) {
        x = (16807 * x) % 2147483647; printf "\\%03o", int(x / 8388608) } }')"
    }
    case $case_name in
      sound-image-zeros) head -c 65536 /dev/zero > roms/vorn_snd.bin ;;
      sound-image-short) fixed_random_bytes 100 4099 > roms/vorn_snd.bin ;;
      sound-image-random) fixed_random_bytes 65536 20240 > roms/vorn_snd.bin ;;
    esac
    want="[sound] the sound program image failed: no routine for pc "
    then_says="The sound board stops, and the game runs on without sound"
    told_once() { [ "$(grep -cF "$want" "$1")" = 1 ] && grep -qF "$then_says" "$1"; }
    "$binary" --zip missing.zip 60 > numbered.txt 2>&1; status=$?
    [ $status -eq 0 ] || fail "numbered run: exit status $status, expected 0: $(cat numbered.txt)"
    [ -f shot.ppm ] || fail "numbered run: no shot.ppm"
    told_once numbered.txt || fail "numbered run: the failure is not told once: $(cat numbered.txt)"
    start_and_wait_for_handler --zip missing.zip
    # The board meets the failure in its first field; the quit comes after.
    until grep -qF "$want" console.txt || [ $SECONDS -ge $deadline ]; do sleep 0.05; done
    quit_and_wait; status=$?
    [ $status -eq 0 ] || fail "quit: exit status $status, expected 0: $(cat console.txt)"
    [ "$(stat -c %s vornrace.nv 2>/dev/null)" = 131200 ] || fail "quit: no whole vornrace.nv"
    told_once console.txt || fail "quit: the failure is not told once: $(cat console.txt)"
    ;;
  *)
    fail "unknown case"
    ;;
esac
if grep -q '^\[crash\]' "$crash_report" 2>/dev/null; then
  fail "the crash report has: $(grep '^\[crash\]' "$crash_report")"
fi
echo "ok ($case_name)"

#!/usr/bin/env bash
# Runs the program binary itself, headless, in a scratch folder, and checks
# its exit status, its console text and the files it writes.
#   program_test.sh CASE BINARY
set -u
case_name=$1
binary=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy

fail() { echo "FAIL ($case_name): $*"; exit 1; }

synthetic_program() {
  mkdir -p roms
  head -c 2097152 /dev/zero > roms/vorn_prog.bin
}

case "$case_name" in
  no-roms)
    out=$("$binary" 2>&1); status=$?
    [ $status -eq 2 ] || fail "exit status $status, expected 2"
    grep -q "^No ROMs. Put your romset" <<<"$out" || fail "no 'No ROMs' text: $out"
    ;;
  wrong-archive)
    echo "not a rom set" > readme.txt
    zip -q vorn.zip readme.txt || fail "cannot write the archive"
    out=$("$binary" 2>&1); status=$?
    [ $status -eq 2 ] || fail "exit status $status, expected 2"
    grep -q "Please use the split set" <<<"$out" || fail "no split-set text: $out"
    grep -q "readme.txt is not a file of the standard vorn set" <<<"$out" || fail "no reason: $out"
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
  *)
    fail "unknown case"
    ;;
esac
echo "ok ($case_name)"

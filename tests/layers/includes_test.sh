#!/usr/bin/env bash
# The include check on copies of the tree: the tree passes, and each plant
# of a case fails with its rule's message (or, where the case says so,
# still passes).
#   includes_test.sh SOURCE_ROOT
set -u
source_root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# check_case NAME WANT MESSAGE FILE TEXT: writes TEXT as FILE in a fresh copy
# of the checked folders, runs the check and wants its status WANT (pass or
# fail) and, on fail, a line of its output to match MESSAGE.
check_case() {
  local name=$1 want=$2 message=$3 file=$4 text=$5
  local copy="$work/$name"
  mkdir -p "$copy"
  cp -r "$source_root/scripts" "$source_root/render" "$source_root/runtime" "$copy/"
  if [ -n "$file" ]; then
    mkdir -p "$(dirname "$copy/$file")"
    printf '%s\n' "$text" > "$copy/$file"
  fi
  local output status
  output=$(bash "$copy/scripts/check_includes.sh" "$copy" 2>&1)
  status=$?
  if [ "$want" = pass ] && [ "$status" -ne 0 ]; then
    fail "$name: the check failed:"; echo "$output"
  elif [ "$want" = fail ] && [ "$status" -eq 0 ]; then
    fail "$name: the check passed"
  elif [ "$want" = fail ] && ! grep -qE -- "$message" <<<"$output"; then
    fail "$name: no \"$message\" in:"; echo "$output"
  fi
}

check_case tree pass "" "" ""
check_case gl-includes-sdl fail "^render/gl/planted.cpp:1:#include <SDL2/SDL.h>$" \
  render/gl/planted.cpp '#include <SDL2/SDL.h>'
check_case d3d11-includes-sdl-header fail "a GPU back end above includes SDL" \
  render/d3d11/planted.h '  #  include "SDL_syswm.h"'
check_case gl-includes-host fail "a GPU back end above includes the host" \
  render/gl/planted.cpp '#include "host/platform.h"'
check_case d3d11-includes-menus fail "a GPU back end above includes the host" \
  render/d3d11/planted.cpp '#include "menus/menu.h"'
check_case back-end-on-the-board pass "" \
  render/gl/planted.cpp $'#include "runtime/core/log.h"\n#include "r3d/r3d_types.h"\n// SDL is the host\'s: #include <SDL.h> stays in a comment'
check_case core-includes-diag fail "^runtime/core/planted.cpp:1:#include \"runtime/diag/diag_calls.h\"$" \
  runtime/core/planted.cpp '#include "runtime/diag/diag_calls.h"'
check_case core-includes-startup fail "the runtime's core or devices above include" \
  runtime/core/planted.h '#include "runtime/startup/kaltorrecomp.h"'
check_case devices-include-guest fail "the runtime's core or devices above include" \
  runtime/devices/planted.cpp '#include "runtime/guest/vectors.h"'
check_case core-includes-devices pass "" \
  runtime/core/planted.cpp '#include "runtime/devices/irq.h"'
check_case startup-includes-diag pass "" \
  runtime/startup/planted.cpp '#include "runtime/diag/field_diag.h"'

[ "$failures" -eq 0 ] || exit 1
echo "the include check passes the tree and catches every plant"

#!/usr/bin/env bash
# The switch table's checks on a copy of the tree: the tree as it stands
# passes both (the table against the sources, DEVELOPING.md's list against the
# table), and each plant of a case fails with its message.
#   check_switches_test.sh SOURCE_ROOT
source_root=$1
. "$(dirname "$0")/plant_cases.sh"

table=runtime/core/switch_table.h
# A case's edit of the copy's table (a perl substitution), or none.
edit=""

plant_copy() {
  (cd "$1" && find . -mindepth 1 -maxdepth 1 ! -name build ! -name '.*' -exec cp -r {} "$2/" \;)
  if [ -n "$edit" ]; then perl -pi -e "$edit" "$2/$table"; fi
}
plant_run() { bash "$1/scripts/check_switches.sh" "$1" && bash "$1/scripts/switch_list.sh" --check "$1"; }

# table_case NAME MESSAGE EDIT [FILE TEXT]: a plant with the table edited.
table_case() {
  edit=$3
  plant_case "$1" fail "$2" "${4:-}" "${5:-}"
  edit=""
}

plant_case tree pass ""
plant_case read-unlisted fail "host/planted.cpp:1: reads KT_PLANTED, which is not in the table" \
  host/planted.cpp "int planted() { return kt_switch_on(kt_sw::KT_PLANTED); }"
table_case row-unread "KT_PLANTED: no source reads it" \
  's/^(#define KT_SWITCHES\(X\) \\)$/$1\n  X(KT_PLANTED, "on", "host", "planted") \\/'
plant_case read-outside-owner fail \
  "render/planted.cpp: reads KT_UI_TRACE, whose row's owner \(host menus runtime/startup\) does not hold this folder" \
  render/planted.cpp "int planted() { return kt_switch_on(kt_sw::KT_UI_TRACE); }"
table_case owner-reads-nothing "KT_NO_2D: its owner host holds no source that reads it" \
  's/X\(KT_NO_2D, "on", "render",/X(KT_NO_2D, "on", "render, host",/'
plant_case read-by-another-rule fail "r3d/planted.cpp:1: reads KT_R3D_BOARD_STAT by \"on\"" \
  r3d/planted.cpp "int planted() { return kt_switch_on(kt_sw::KT_R3D_BOARD_STAT); }"
plant_case read-against-another-text fail "r3d/planted.cpp:1: reads KT_R3D_BOARD by \"is 2\"" \
  r3d/planted.cpp "int planted() { return kt_switch_is(kt_sw::KT_R3D_BOARD, \"2\"); }"
table_case meaning-not-a-rule "KT_NO_2D: \"maybe\" is not a rule of the reader" \
  's/X\(KT_NO_2D, "on",/X(KT_NO_2D, "on, maybe",/'
plant_case tests-row-read-by-the-program fail "host/planted.cpp: reads KT_SWITCHES_TEST_PROBE, whose row says tests alone read it" \
  host/planted.cpp "int planted() { return kt_switch_set(kt_sw::KT_SWITCHES_TEST_PROBE); }"
plant_case quoted-unlisted fail "host/planted.cpp:1: names KT_PLANTED, which is not in the table" \
  host/planted.cpp "// The \"KT_PLANTED\" switch turns nothing on."
plant_case environment-past-the-reader fail "runtime/planted.cpp:1: takes a switch from the environment past the reader" \
  runtime/planted.cpp "const char* planted() { return std::getenv(\"KT_UI_TRACE\"); }"
table_case row-unreadable "a row of the table cannot be read:   X\(KT_NO_2D, on," \
  's/X\(KT_NO_2D, "on",/X(KT_NO_2D, on,/'
table_case readme-list-stale "remake it with: scripts/switch_list.sh" \
  's/"no 2D layers drawn"/"no 2D layer drawn"/'

plant_finish "the switch checks pass the tree and catch every plant"

#!/usr/bin/env bash
# The guest-address check on a copy of the tree: the tree as it stands
# passes, and each plant of a case fails with its message (or, where the
# case says so, still passes).
#   check_guest_addresses_test.sh SOURCE_ROOT
source_root=$1
. "$(dirname "$0")/plant_cases.sh"

plant_copy() { cp -r "$1/scripts" "$1/game" "$1/runtime" "$2/"; }
plant_run() { bash "$1/scripts/check_guest_addresses.sh"; }

# check_case NAME WANT MESSAGE FILE TEXT [ALLOW_ENTRY]: a plant, with
# ALLOW_ENTRY added to the copy's allow-list.
check_case() {
  if [ -n "${6:-}" ]; then
    plant_case "$1" "$2" "$3" "$4" "$5" scripts/guest_address_allow.txt "$6"
  else
    plant_case "$1" "$2" "$3" "$4" "$5"
  fi
}

check_case tree pass "" "" ""
map=game/system/system_map.h
check_case map-twin fail \
  "two names for guest address 0x10D0E4: k_effect_status1 \($map:[0-9]+\) and k_planted_twin \($map:[0-9]+\)" \
  $map "constexpr uint32_t k_planted_twin = 0x10D0E4;"
check_case map-twin-in-another-header fail \
  "0xC0000000: k_planted_twin \($map:[0-9]+\) and k_comm_base \(runtime/devices/board_regs.h:[0-9]+\)" \
  $map "constexpr uint32_t k_planted_twin = 0xC0000000u;"
check_case map-twin-allowed pass "" \
  $map "constexpr uint32_t k_planted_size = 0x10D0E4;" \
  "$map:k_planted_size  # a size"
check_case map-twin-by-name pass "" \
  $map "constexpr uint32_t k_planted_view = k_effect_status1;"
check_case constexpr-outside fail "guest address declared outside a memory-map header" \
  game/system/drive.cpp "constexpr uint32_t k_planted_cell = 0x10D0E4;"
check_case wide-constant-outside pass "" \
  runtime/devices/bus.cpp "constexpr uint64_t k_planted_seed = 0xCBF29CE484222325ull;"
check_case handler-enum-outside fail "outside a memory-map header: game/system/console.cpp:[0-9]+:  k_planted_handler" \
  game/system/console.cpp $'enum : uint32_t {\n  k_planted_handler = 0x41F8,\n};'
check_case small-enum-outside pass "" \
  game/system/console.cpp $'enum : uint32_t {\n  k_planted_bit = 0x0800,\n};'
check_case code-alias-number fail "writes a guest address as a number" \
  runtime/ppc/func_table.cpp "void planted() { kt_set_code_alias(0xFFF10000, 0x60000); }"
check_case call-number fail "writes a guest address as a number" \
  game/system/drive.cpp "void planted() { kt_call(0x13C1C); }"
check_case stale-allow-entry fail "names no constant of its file: game/system/drive.cpp:k_gone" \
  "" "" "game/system/drive.cpp:k_gone"

plant_finish "the guest-address check passes the tree and catches every plant"

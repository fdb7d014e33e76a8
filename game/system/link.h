// The link: up to eight cabinets (units) in a ring through the comm board.
// This unit's side of forming the ring, agreeing on the race settings and
// the program version, the link area, the 64-byte unit record every unit
// sends each field, and the lineup of a race.
//
// Unit numbers run from 1 to the unit count; unit 1 is the master. Unit u's
// record is held in slot (count + own - u - 1) mod count, so slot count - 1
// is always this unit's own. Units, counts and grid slots come from peers:
// native code bounds them where it uses them as an index or a count, and
// leaves the guest's bytes as the game wrote them.
#pragma once
#include <cstdint>

#include "game/system/system_map.h"
#include "game/system/system_routines.h"
#include "runtime/guest_map.h"

// ---- the link area (its addresses in system_map.h) ---------------------------------------

constexpr uint32_t k_link_record_size = 64;
constexpr uint32_t k_link_units_max = 8;

// Link states.
constexpr uint8_t k_link_off = 0;
constexpr uint8_t k_link_formed = 1;
constexpr uint8_t k_link_alone = 0xFE;
constexpr uint8_t k_link_lost = 0xFF;

// The unit record's fields.
constexpr uint32_t k_rec_places = 0x00;        // u8 x 8, race host
constexpr uint32_t k_rec_countdown = 0x08;     // s16
constexpr uint32_t k_rec_catch_up = 0x0A;      // u8
constexpr uint32_t k_rec_lineup_count = 0x0B;  // u8, race host
constexpr uint32_t k_rec_host_unit = 0x0C;     // u8, race host; members from +0x0D
constexpr uint32_t k_rec_setting_a = 0x15;     // u8, bit 0x80 once synchronised
constexpr uint32_t k_rec_car = 0x16;
constexpr uint32_t k_rec_course = 0x17;
constexpr uint32_t k_rec_chosen_host = 0x18;
constexpr uint32_t k_rec_flow = 0x19;
constexpr uint32_t k_rec_byte_1a = 0x1A;
constexpr uint32_t k_rec_running = 0x1B;
constexpr uint32_t k_rec_sub_state = 0x1C;
constexpr uint32_t k_rec_game_state = 0x1D;
constexpr uint32_t k_rec_byte_1e = 0x1E;
constexpr uint32_t k_rec_setting_b = 0x1F;
constexpr uint32_t k_rec_member_bytes = 0x20;  // u8 x 8, race host
constexpr uint32_t k_rec_race_clock = 0x28;    // u32, race host
constexpr uint32_t k_rec_lead = 0x2C;          // s32, race host
constexpr uint32_t k_rec_game_mode = 0x30;
constexpr uint32_t k_rec_racer_mask = 0x31;
constexpr uint32_t k_rec_top_lap = 0x32;
constexpr uint32_t k_rec_version = 0x33;
constexpr uint32_t k_rec_frame = 0x34;         // u32
constexpr uint32_t k_rec_byte_38 = 0x38;
constexpr uint32_t k_rec_sum = 0x3C;           // u32, received records only

// The slot of a unit's record: (count + own - unit - 1) mod count, 0 when
// the count is 0. Taken modulo the count, it always lies below it.
constexpr uint32_t link_unit_slot(uint32_t unit, uint32_t own, uint32_t count) {
  if (count == 0) return 0;
  int64_t slot = (int64_t(count) + int64_t(own) - int64_t(unit) - 1) % int64_t(count);
  return uint32_t(slot < 0 ? slot + count : slot);
}
// The same slot, with the count (bounded to 1-8) and the own unit from the
// link area.
uint32_t link_slot_of(uint32_t unit);
// The guest address of a slot's received record.
constexpr uint32_t link_record(uint32_t slot) { return k_link_records + k_link_record_size * slot; }

// ---- the start and the lineup ------------------------------------------------------------

// The link start; result 0 (go on), 1 (restart the program) or -1 (the
// test mode). status: the entry's status byte.
int32_t link_start(uint32_t status);
void link_sync_settings();
void link_check_versions();
// Runs before the game state every field (frame_begin).
void link_before_state();
void link_leave_group();

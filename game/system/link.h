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
#include "runtime/devices/guest_map.h"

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
// The unit count of the link area, bounded to 1-8 (1 outside it), as every
// walk over the records and every slot takes it.
uint32_t link_unit_count();
// The same slot, with that count and the own unit from the link area.
uint32_t link_slot_of(uint32_t unit);
// Reads the board header into a frame on the guest stack and answers its
// heartbeat halfword.
uint32_t link_header_heartbeat();
// The guest address of a slot's received record.
constexpr uint32_t link_record(uint32_t slot) { return k_link_records + k_link_record_size * slot; }

// ---- the start -------------------------------------------------------------------------

// The formation's bounds: fields of phase 1 before the ring counts as
// formed, and passes of an unchanged status before it counts as stalled.
constexpr uint32_t k_link_form_fields = 285;
constexpr uint32_t k_link_stall_passes = 27;
// Fields the start waits when it runs alone, before the program restarts.
constexpr uint32_t k_link_alone_fields = 285;
// Time-base ticks of the wait in every pass of the start and the settings.
constexpr uint32_t k_link_pass_ticks = 16500;

// Status 2's fields during the formation.
constexpr uint32_t link_phase(uint32_t status2) { return status2 >> 13 & 7; }
constexpr uint32_t link_status_own(uint32_t status2) { return status2 & 0x1F; }
constexpr uint32_t link_status_count(uint32_t status2) { return status2 >> 5 & 0x1F; }
constexpr uint32_t k_link_status_lobby = 0x0800;

// What the start leaves besides its result: the master's record offset
// once the ring is formed (-1 before), and the last check of the formation
// (reason 1: the unchanged passes counted; reason 2: the phase; 0 none).
struct link_start_out {
  int32_t master_offset;
  uint32_t reason;
  int32_t value;
};
constexpr uint32_t k_link_reason_stall = 1;
constexpr uint32_t k_link_reason_phase = 2;

// The link start: 0 (go on), 1 (restart the program, which tries again) or
// -1 (the test mode). status: the entry's status byte, which the first pass
// compares with the board's.
int32_t link_start(uint32_t status, link_start_out* out);
// Shows the checking text on the passes whose number has none of the bits
// 0x17 set.
void link_show_checking(uint32_t pass);
// Prints the text at a guest address at a cell, as the argument of a text
// format; returns the cell after it.
uint32_t link_print(uint32_t cell, uint32_t text);
// The wait of every pass.
void link_field_delay();

// ---- settings and version ----------------------------------------------------------------

// With the link on: once a field until every unit's record shows the same
// two race settings (the master's). a and task go on to the per-field
// step. Returns 1 when the step asked for the program's restart, else 0.
uint32_t link_sync_settings(uint32_t a, uint32_t task);
// With the link on: every record's version byte against this unit's; a
// difference halts the game for good. Returns 1 after a check that passed,
// 0 with the link off.
uint32_t link_check_versions();
[[noreturn]] void link_version_mismatch();

// ---- the lineup --------------------------------------------------------------------------

// Runs before the game state every field (frame_begin): with the link on,
// takes the lineup.
void link_before_state();
// Takes the lineup record's race into the link area; 0 when the link state
// is negative, else 1.
uint32_t link_take_lineup();
// A guest of the race: notes its racer index and takes the host's course
// and places.
void link_guest_take_race(uint32_t index);
// The race host (or no race): fills the own record's race fields; returns
// the racer count.
uint32_t link_host_fill_packet(uint32_t index);
// Back to no group, following the own record.
void link_leave_group();
// The first unit whose record counts down an entry; 0 none.
uint32_t link_find_countdown();
// Gathers the units that chose this one as host; returns the lineup count.
uint32_t link_host_collect_members();
// Chooses the lowest-numbered counting unit below this one that names
// itself as host; returns the units whose flow byte is 0.
uint32_t link_pick_host();
// The units whose running state has bit 31 - n set (the link state when it
// is negative); *last_offset: the offset of the last record looked at.
int32_t link_count_state_bit(uint32_t n, uint32_t* last_offset);
// A unit's slot, from the link area.
uint32_t link_slot(uint32_t unit);

// The host's smoothing of the leading distance: per grid slot, a distance
// may run ahead of the last one by at most 7 x (t + 1) after t fields (t at
// most 60), and a drop of more than half the course keeps the last one.
constexpr int32_t k_lead_step = 7;
constexpr uint32_t k_lead_fields_max = 60;
// Tests and start-up only: forgets the kept distances.
void link_lead_reset();

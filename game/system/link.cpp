// The link's start, its settings and version agreement, and the lineup of
// a race, as guest routines at their guest addresses. Everything a peer
// sent (unit numbers, counts, racer counts, grid slots) stays in guest
// memory as it came; where it counts a loop or indexes a native record it
// is bounded first: units to 1-8, racers to 8, grid slots to 0-7.
#include "game/system/link.h"

#include "game/system/car_record_map.h"
#include "game/system/comm.h"
#include "game/system/console.h"
#include "game/system/field_time.h"
#include "game/system/link_field.h"
#include "game/system/system_map.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/guest/guest_sys.h"
#include "runtime/ppc/routine.h"

namespace {

// The car record's flag that the checkpoint bytes switch.
constexpr uint32_t k_car_lapping = 0x0400;

constexpr uint32_t k_grid_slots = 8;
constexpr uint8_t k_state_entry = 14;  // the game state a found countdown enters

// The formation's commands and status.
constexpr uint32_t k_command_form = 0xF000;
// The checking text shows on the passes with none of these bits set.
constexpr uint32_t k_checking_quiet = 0x17;
constexpr uint32_t k_checking_alternate = 0x08;
// A pass of the formation's wait for its command to finish.
constexpr uint32_t k_form_wait_pass = 3;

// The register values the settings' adapter leaves after re-placed cars.
constexpr uint32_t k_replaced_r9 = 28;

// The guest frame around a print: its back chain, then the argument words
// below the argument pointer.
constexpr uint32_t k_print_frame = 32;
constexpr uint32_t k_print_args = 16;
// The frame the board header is read into.
constexpr uint32_t k_header_frame = 48;
constexpr uint32_t k_header_at = 8;
constexpr uint32_t k_heartbeat_at = 4;  // the header's heartbeat halfword

uint32_t link_on() { return kt_r8(k_link_setting); }
bool state_negative() { return int8_t(kt_r8(k_link_state)) < 0; }
bool test_requested() { return kt_r8(k_test_request) != 0; }

// The unit count as a loop bound: 0 stays 0, and a count above 8 counts as
// 1, as the slots take it.
uint32_t units() {
  uint32_t count = kt_r8(k_link_count);
  return count > k_link_units_max ? 1 : count;
}
uint32_t own_unit() { return kt_r8(k_link_own); }
uint32_t unit_record(uint32_t unit) { return link_record(link_slot_of(unit)); }
// The racer count as a loop bound.
uint32_t racers() {
  uint32_t n = kt_r8(k_link_racers);
  return n > k_grid_slots ? k_grid_slots : n;
}

// ---- the printers ----

// Pushes the argument words below a frame of its own and prints the format.
uint32_t con_print_args(uint32_t cell, uint32_t format, uint32_t first, uint32_t second,
                        uint32_t words) {
  uint32_t sp = kt_ctx.r[1];
  uint32_t frame = sp - k_print_frame;
  kt_w32(frame, sp);
  kt_ctx.r[1] = frame;
  uint32_t args = frame + k_print_args;
  kt_w32(args - 4, first);
  if (words > 1) kt_w32(args - 8, second);
  uint32_t next = con_printf(cell, args, format, k_fn_text_draw, 0);
  kt_ctx.r[1] = sp;
  return next;
}
uint32_t con_print_arg1(uint32_t cell, uint32_t format, uint32_t first) {
  return con_print_args(cell, format, first, 0, 1);
}
uint32_t con_print_arg2(uint32_t cell, uint32_t format, uint32_t first, uint32_t second) {
  return con_print_args(cell, format, first, second, 2);
}

void clear_page() { cmd_tilemap_clear(k_link_page); }

// ---- the car chain ----

// A car record that lies whole in guest RAM.
bool car_in_ram(uint32_t car) { return car != 0 && car <= k_player_car_last; }
// The next record of the chain, 0 when it leaves guest RAM.
uint32_t next_car(uint32_t car) {
  uint64_t next = uint64_t(car) + kt_r32(car + k_car_stride);
  return next <= k_player_car_last ? uint32_t(next) : 0;
}
uint32_t grid_slot(uint32_t car) { return kt_r8(car + k_car_grid_slot) & (k_grid_slots - 1); }

// ---- the leading distance ----

struct lead_slot {
  int32_t distance;
  uint32_t field;
  bool kept;
};
struct lead_record {
  bool initialised;
  uint32_t race_fields;
  lead_slot slots[k_grid_slots];
};
lead_record port_lead;

int32_t lead_limited(uint32_t slot, int32_t distance) {
  uint32_t now = kt_r32(k_race_fields);
  if (!port_lead.initialised || now < port_lead.race_fields) {
    port_lead = lead_record{};
    port_lead.initialised = true;
  }
  port_lead.race_fields = now;
  lead_slot& kept = port_lead.slots[slot & (k_grid_slots - 1)];
  int32_t limited = distance;
  if (kept.kept) {
    uint32_t t = now - kept.field;
    if (t > k_lead_fields_max) t = k_lead_fields_max;
    int64_t most = int64_t(kept.distance) + int64_t(k_lead_step) * (t + 1);
    if (limited > most) limited = int32_t(most);
    int32_t course = int32_t(kt_r32(k_course_length));
    if (course > 0 && int64_t(kept.distance) - limited > course / 2) limited = kept.distance;
  }
  kept = lead_slot{limited, now, true};
  return limited;
}

// ---- the settings' registers ----

// What the settings loop's last step left for its adapter: whether it
// re-placed cars, and the player car's float the guest then holds in f1.
struct sync_left_record {
  bool replaced;
  double f1;
};
sync_left_record sync_left;

void compare_field1(int32_t value, int32_t with) { kt_set_crf_cmp(1, value, with); }

}  // namespace

uint32_t link_unit_count() {
  uint32_t count = kt_r8(k_link_count);
  return count >= 1 && count <= k_link_units_max ? count : 1;
}

uint32_t link_slot_of(uint32_t unit) {
  return link_unit_slot(unit, kt_r8(k_link_own), link_unit_count());
}

uint32_t link_header_heartbeat() {
  uint32_t sp = kt_ctx.r[1];
  uint32_t frame = sp - k_header_frame;
  kt_w32(frame, sp);
  kt_ctx.r[1] = frame;
  comm_header_read(frame + k_header_at);
  uint32_t beat = kt_r16(frame + k_header_at + k_heartbeat_at);
  kt_ctx.r[1] = sp;
  return beat;
}

uint32_t link_slot(uint32_t unit) { return link_slot_of(unit); }

void link_lead_reset() { port_lead = lead_record{}; }

// ---- the start -------------------------------------------------------------------------

uint32_t link_print(uint32_t cell, uint32_t text) {
  return con_print_arg1(cell, k_link_text_format, text);
}

void link_show_checking(uint32_t pass) {
  if (pass & k_checking_quiet) return;
  link_print(k_link_cell_checking,
             (pass & k_checking_alternate) ? k_link_text_checking : k_link_text_checking_off);
}

void link_field_delay() { delay_ticks(k_link_pass_ticks); }

namespace {

// Alone: one unit of its own. The wait gives the operator time to press
// TEST before the program restarts and tries again.
int32_t run_alone() {
  kt_w8(k_link_own, 1);
  kt_w8(k_link_state, k_link_alone);
  kt_w8(k_link_count, 1);
  wait_vblank_asm();
  for (uint32_t field = 0; field < k_link_alone_fields; field++) {
    wait_vblank_asm();
    if (test_requested()) return -1;
  }
  return 1;
}

int32_t give_up() {
  link_print(k_link_cell_alone, k_link_text_alone);
  return run_alone();
}

// Waits until the board has finished the formation command; false when it
// still runs after the longest wait on the board.
bool form_command_done() {
  uint64_t since = kt_work;
  while (comm_status() & k_comm_running) {
    if (kt_work - since >= k_comm_wait_limit_us) {
      kt_log_write("[link] the comm board did not finish the formation command\n");
      return false;
    }
    kt_cyc += k_form_wait_pass;
    kt_loop_edge();
  }
  return true;
}

// The ring is formed: the own unit and the count from status 2, the own
// and the master's records. False when either lies outside 1 to 8.
bool take_ring(uint32_t status2, link_start_out* out) {
  kt_w8(k_link_state, k_link_formed);
  uint32_t own = link_status_own(status2);
  uint32_t count = link_status_count(status2);
  kt_w8(k_link_own, own);
  kt_w8(k_link_count, count);
  if (own < 1 || own > k_link_units_max || count < 1 || count > k_link_units_max) return false;
  uint32_t own_record = link_record(count - 1);
  kt_w32(k_link_own_record, own_record);
  kt_w32(k_link_lineup, own_record);
  uint32_t master_slot = (own + count - 2) % count;
  kt_w32(k_link_master, link_record(master_slot));
  out->master_offset = int32_t(k_link_record_size * master_slot);
  return true;
}

}  // namespace

int32_t link_start(uint32_t status, link_start_out* out) {
  *out = link_start_out{-1, 0, 0};
  if (kt_r8(k_link_state) != 0) return 0;
  uint8_t board = uint8_t(kt_r8(k_board_status));
  if (!(board & k_status_comm_present)) {
    clear_page();
    link_print(k_link_cell_no_board, k_link_text_no_board);
    return give_up();
  }
  if (!(board & k_status_comm_loaded)) {
    clear_page();
    link_print(k_link_cell_fault, k_link_text_no_program);
    return give_up();
  }
  uint32_t setting = link_on();
  con_print_arg2(k_link_cell_setting, k_link_setting_format, setting, k_link_setting_text);
  int32_t patch = int8_t(kt_r8(k_link_patch_table + setting));
  kt_w32(k_comm_patch_unit, __builtin_bswap32(uint32_t(patch)));
  kt_w32(k_comm_patch_word, k_comm_patch_value);
  if (!comm_selftest()) {
    clear_page();
    link_print(k_link_cell_fault, k_link_text_no_program);
    return give_up();
  }

  comm_command(k_command_form);
  comm_command_taken();
  if (!form_command_done()) {
    clear_page();
    return give_up();
  }
  uint32_t last = status & 0xFF;
  uint32_t unchanged = 0;
  uint32_t countdown = k_link_form_fields;
  for (uint32_t pass = 1;; pass++) {
    wait_vblank_asm();
    link_field_delay();
    comm_work_clear();
    link_show_checking(pass - 1);
    if (test_requested()) return run_alone();
    uint32_t status2 = comm_status2();
    uint32_t now = comm_status() & 0xFF;
    uint32_t phase = link_phase(status2);
    uint32_t text =
        (status2 & k_link_status_lobby) ? k_link_text_forming_lobby : k_link_text_forming;
    if (phase == 0) {
      if (now == last) unchanged++;
      last = now;
      out->reason = k_link_reason_stall;
      out->value = int32_t(unchanged);
      if (unchanged > k_link_stall_passes) {
        clear_page();
        return give_up();
      }
      link_print(k_link_cell_forming, text);
      continue;
    }
    last = now;
    link_print(k_link_cell_forming, text);
    out->reason = k_link_reason_phase;
    out->value = int32_t(phase);
    if (phase != 1) {
      clear_page();
      return give_up();
    }
    if (--countdown != 0) continue;
    if (!take_ring(status2, out)) {
      clear_page();
      return give_up();
    }
    return 0;
  }
}

// ---- settings and version ----------------------------------------------------------------

namespace {

// Every slot's record shows the own record's two settings bytes.
bool settings_agree() {
  uint32_t a = kt_r8(k_link_send_record + k_rec_setting_a);
  uint32_t b = kt_r8(k_link_send_record + k_rec_setting_b);
  uint32_t count = link_unit_count();
  for (uint32_t slot = 0; slot < count; slot++) {
    uint32_t record = link_record(slot);
    if (kt_r8(record + k_rec_setting_a) != a || kt_r8(record + k_rec_setting_b) != b) return false;
  }
  return true;
}

void header_to_heartbeat() {
  kt_w16(k_link_heartbeat, link_header_heartbeat());
  kt_w16(k_link_still, 0);
}

}  // namespace

uint32_t link_sync_settings(uint32_t a, uint32_t task) {
  sync_left = sync_left_record{};
  if (!link_on()) return 0;
  header_to_heartbeat();
  for (;;) {
    wait_vblank_asm();
    link_field_delay();
    uint32_t replaced = 0;
    uint32_t restart = link_field_in_frame(a, task, &replaced);
    sync_left.replaced = replaced != 0;
    if (sync_left.replaced) {
      sync_left.f1 = kt_rf32(kt_r32(k_player_car) + k_car_speed_factor);
    }
    if (restart) return 1;
    if (test_requested()) return 0;
    if (own_unit() != 1) {
      uint32_t master = kt_r32(k_link_master);
      kt_w8(k_difficulty, kt_r8(master + k_rec_setting_a) & 0x7F);
      kt_w8(k_game_mode, kt_r8(master + k_rec_setting_b) & 0x7F);
    }
    kt_w8(k_link_send_record + k_rec_setting_a, kt_r8(k_difficulty) | 0x80);
    kt_w8(k_link_send_record + k_rec_setting_b, kt_r8(k_game_mode) | 0x80);
    if (settings_agree()) return 0;
  }
}

void link_version_mismatch() {
  clear_page();
  link_print(k_link_cell_fault, k_link_text_version);
  hang();
}

uint32_t link_check_versions() {
  if (!link_on()) return 0;
  // Only the version byte's low four bits count, on both sides: every unit
  // sends its whole byte, so a byte of 16 or more compared whole would fail
  // against this unit's own record and halt every cabinet of the ring.
  uint32_t version = kt_r8(k_ee_version_low) & 0x0F;
  uint32_t count = link_unit_count();
  for (uint32_t slot = 0; slot < count; slot++) {
    if ((kt_r8(link_record(slot) + k_rec_version) & 0x0F) != version) link_version_mismatch();
  }
  return 1;
}

// ---- the lineup --------------------------------------------------------------------------

void link_before_state() {
  if (link_on()) link_take_lineup();
}

uint32_t link_take_lineup() {
  if (state_negative()) return 0;
  kt_w8(k_link_send_record + k_rec_game_mode, kt_r8(k_car_number));
  uint32_t m = kt_r32(k_link_lineup);
  kt_w8(k_link_racers, kt_r8(m + k_rec_lineup_count));
  for (uint32_t i = 0; i < k_grid_slots; i++) {
    kt_w8(k_link_racer_units + i, kt_r8(m + k_rec_host_unit + i));
    kt_w8(k_link_places + i, kt_r8(m + k_rec_places + i));
    kt_w8(k_link_member_bytes + i, kt_r8(m + k_rec_member_bytes + i));
  }
  uint32_t car = kt_r32(k_player_car);
  kt_w32(k_link_player_car, car);
  kt_w32(k_link_lead, kt_r32(m + k_rec_lead));
  kt_w8(k_link_top_lap, kt_r8(m + k_rec_top_lap));
  kt_w32(k_link_racer_mask, kt_r8(m + k_rec_racer_mask));

  if (car_in_ram(car)) {
    uint32_t flags = kt_r32(car + k_car_flags);
    uint32_t lap = kt_r8(car + k_car_checkpoints);
    if (flags & k_car_lapping) {
      if (lap >= kt_r8(car + k_car_checkpoint_events)) {
        kt_w32(car + k_car_flags, flags & ~k_car_lapping);
      }
    } else if (lap < kt_r8(m + k_rec_top_lap)) {
      kt_w32(car + k_car_flags, flags | k_car_lapping);
    }
  }

  uint32_t count = racers();
  uint32_t own = own_unit();
  if (count != 0 && kt_r8(k_link_racer_units) != own) {
    for (uint32_t k = 1; k < count; k++) {
      if (kt_r8(k_link_racer_units + k) == own) {
        link_guest_take_race(k);
        break;
      }
    }
  } else {
    link_host_fill_packet(0);
  }
  return 1;
}

void link_guest_take_race(uint32_t index) {
  kt_w8(k_racer_index, index);
  uint32_t m = kt_r32(k_link_lineup);
  kt_w8(k_course, kt_r8(m + k_rec_course));
  uint32_t car = kt_r32(k_player_car);
  for (uint32_t i = 0; i < racers() && car_in_ram(car); i++, car = next_car(car)) {
    kt_w8(car + k_car_link_place, kt_r8(k_link_places + grid_slot(car)));
  }
}

uint32_t link_host_fill_packet(uint32_t index) {
  kt_w8(k_racer_index, index);
  constexpr uint32_t own = k_link_send_record;
  kt_w32(own + k_rec_race_clock, kt_r32(k_race_clock));
  kt_w8(own + k_rec_course, kt_r8(k_course));
  uint32_t racer_count = kt_r8(k_link_racers);
  if (racer_count == 0) {
    kt_w8(own + k_rec_racer_mask, 0);
    kt_w8(own + k_rec_top_lap, 0);
    kt_w32(own + k_rec_lead, 0);
    return 0;
  }
  kt_w8(own + k_rec_racer_mask, racer_count >= k_grid_slots ? 0xFF : (1u << racer_count) - 1);
  uint32_t top_lap = 0;
  int32_t lead = 0;
  bool any = false;
  uint32_t car = kt_r32(k_player_car);
  for (uint32_t i = 0; i < racers() && car_in_ram(car); i++, car = next_car(car)) {
    uint32_t lap = kt_r8(car + k_car_checkpoints);
    if (lap > top_lap) top_lap = lap;
    uint32_t slot = grid_slot(car);
    kt_w8(own + k_rec_places + slot, kt_r8(car + k_car_link_place));
    int32_t distance = lead_limited(slot, int32_t(kt_r32(car + k_car_race_distance)));
    if (!any || distance > lead) lead = distance;
    any = true;
  }
  kt_w8(own + k_rec_top_lap, top_lap);
  kt_w32(own + k_rec_lead, uint32_t(lead));
  return racer_count;
}

void link_leave_group() {
  if (!link_on()) return;
  constexpr uint32_t own = k_link_send_record;
  kt_w8(own + k_rec_lineup_count, 0);
  kt_w8(own + k_rec_course, kt_r8(k_course));
  kt_w8(own + k_rec_chosen_host, 0);
  kt_w16(k_entry_countdown, 0);
  kt_w8(k_link_racers, 0);
  kt_w8(k_link_group, 0);
  kt_w32(k_link_lineup, kt_r32(k_link_own_record));
  kt_w32(k_link_player_car, kt_r32(k_player_car));
}

uint32_t link_find_countdown() {
  if (!link_on()) return 0;
  for (uint32_t unit = 1; unit <= units(); unit++) {
    uint32_t record = unit_record(unit);
    if (int16_t(kt_r16(record + k_rec_countdown)) > 0) {
      kt_w8(k_game_state, k_state_entry);
      kt_w32(k_link_lineup, record);
      return unit;
    }
  }
  return 0;
}

uint32_t link_pick_host() {
  if (state_negative()) return 0;
  uint32_t idle = 0;
  uint32_t own = own_unit();
  for (uint32_t unit = units(); unit >= 1; unit--) {
    uint32_t record = unit_record(unit);
    if (kt_r8(record + k_rec_flow) == 0) idle++;
    if (int16_t(kt_r16(record + k_rec_countdown)) > 0 &&
        kt_r8(record + k_rec_chosen_host) == unit && unit < own) {
      kt_w32(k_link_lineup, record);
      kt_w8(k_link_send_record + k_rec_chosen_host, unit);
      kt_w16(k_entry_countdown, 0);
    }
  }
  return idle;
}

uint32_t link_host_collect_members() {
  constexpr uint32_t own_record = k_link_send_record;
  uint32_t own = own_unit();
  kt_w8(own_record + k_rec_host_unit, own);
  uint32_t members = 0;
  for (uint32_t unit = 1; unit <= units(); unit++) {
    if (unit == own) continue;
    uint32_t record = unit_record(unit);
    if (kt_r8(record + k_rec_chosen_host) != own) continue;
    kt_w8(own_record + k_rec_host_unit + 1 + members, unit);
    kt_w8(own_record + k_rec_member_bytes + members, kt_r8(record + k_rec_game_mode));
    members++;
  }
  kt_w8(own_record + k_rec_lineup_count, 1 + members);
  return 1 + members;
}

int32_t link_count_state_bit(uint32_t n, uint32_t* last_offset) {
  int8_t state = int8_t(kt_r8(k_link_state));
  if (state < 0) return state;
  uint32_t shift = n & 31;
  int32_t count = 0;
  for (uint32_t slot = 0; slot < units(); slot++) {
    uint32_t running = kt_r8(link_record(slot) + k_rec_running);
    uint32_t rotated = shift ? (running << shift | running >> (32 - shift)) : running;
    if (rotated & 0x80000000u) count++;
    *last_offset = k_link_record_size * slot;
  }
  return count;
}

// ---- adapters ------------------------------------------------------------------------------

// r30 the entry's status byte. Once the ring is formed, r2 holds the
// master's record offset and r9 the received records; CR1 holds the last
// check of the formation against its bound.
void link_start_abi() {
  link_start_out out;
  int32_t result = link_start(kt_ctx.r[30], &out);
  kt_ctx.r[3] = uint32_t(result);
  if (out.master_offset >= 0) {
    kt_ctx.r[2] = uint32_t(out.master_offset);
    kt_ctx.r[9] = k_link_records;
  }
  if (out.reason == k_link_reason_stall) {
    compare_field1(out.value, int32_t(k_link_stall_passes + 1));
  } else if (out.reason == k_link_reason_phase) {
    compare_field1(out.value, 1);
  }
}

// r30 and r12 go on to the per-field step; a restart it asks for leaves
// through the step's own ending.
void link_sync_settings_abi() {
  if (link_sync_settings(kt_ctx.r[30], kt_ctx.r[12])) {
    link_step_restart();
    return;
  }
  if (sync_left.replaced) {
    kt_ctx.f[1] = sync_left.f1;
    kt_ctx.r[9] = k_replaced_r9;
  }
}

void link_check_versions_abi() {
  if (link_check_versions()) kt_ctx.xer |= k_xer_ca;
}

// r3 the bit number in, the count out; r2 the last record's offset.
void link_count_state_bit_abi() {
  uint32_t last = kt_ctx.r[2];
  kt_ctx.r[3] = uint32_t(link_count_state_bit(kt_ctx.r[3], &last));
  kt_ctx.r[2] = last;
}

SYSTEM_LINK_ROUTINES(KT_ROUTINE_FORMS)

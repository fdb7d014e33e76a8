// The link's per-field exchange, as guest routines at their guest addresses.
//
// Once a field the link task runs the per-field step (the carrier check, or
// the alone path once the link is lost), sends the own record, takes every
// unit's record back from the board, posts the player car and the car
// orders, and drives the other players' cars from the blocks they sent.
//
// The board moves the blocks between the units at its own times: a copy from
// it is repeated while its field counter moves, and records carry their sum
// and their frame counter. Units, grid slots and counts taken from guest
// memory are bounded where they index anything; car chains end after eight
// records, at a record outside RAM or at a record size of 0.
#include "game/system/link_field.h"

#include <cmath>

#include "game/system/car_record_map.h"
#include "game/system/comm.h"
#include "game/system/link.h"
#include "game/system/system_map.h"
#include "game/system/system_services.h"
#include "runtime/core/log.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/guest/runtime_routines.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/dq.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

// ---- the car record ------------------------------------------------------------------------

constexpr uint32_t k_flag_order = 0x00000040;
// The flags a car driven from the ring takes from its sender.
constexpr uint32_t k_flags_from_ring = 0x00010204;
constexpr uint32_t k_grid_not_racer = 0x20;
// Bits of the contact word (the four wheels' off-the-ground bits) under
// which a settled car keeps its extrapolated height rather than the ground's.
constexpr uint32_t k_motion_airborne = 0x0000001E;

// What a car driven from the ring takes from its sender's car image: words,
// then halfwords, at the same offsets. The word at k_car_lap_shown carries
// the three lap bytes and the link unit byte.
constexpr uint8_t k_ring_words[] = {
    k_car_speed, k_car_x, k_car_y, k_car_z, k_car_pace, k_car_contact, k_car_stored_height,
    k_car_vx, k_car_vy, k_car_vz, k_car_shell_height, k_car_race_distance, k_car_lap_shown,
    k_car_brake, k_car_steering};
constexpr uint8_t k_ring_halves[] = {
    k_car_pitch, k_car_yaw, k_car_roll, k_car_travel_dir, k_car_view_pitch, k_car_view_yaw,
    k_car_view_roll, k_car_pit_heading, k_car_steer_angle, k_car_view_override,
    k_car_shell_angles, k_car_shell_angles + 2, k_car_shell_angles + 4, k_car_wheel_roll,
    k_car_wheel_roll + 2, k_car_wheel_roll + 4, k_car_wheel_roll + 6, k_car_spin_target,
    k_car_spin_amount};
constexpr uint32_t k_crash_step = 2;
constexpr uint32_t k_model_base = 8;

// ---- states ----------------------------------------------------------------------------

// The state mask's bit of a state: 0x80000000 for state 0.
constexpr uint32_t state_bit(uint32_t state) { return 0x80000000u >> state; }

// The states in which the host gathers the car orders, the other units take
// them, and cars are driven from the ring; the player car itself is taken
// from the ring only in states 12 and 13.
constexpr uint32_t k_states_gather = state_bit(20) | state_bit(21) | state_bit(22) | state_bit(23) |
                                     state_bit(26) | state_bit(27) | state_bit(30) | state_bit(31);
constexpr uint32_t k_states_player_from_ring = state_bit(12) | state_bit(13);
constexpr uint32_t k_states_take = k_states_gather | k_states_player_from_ring;
constexpr uint32_t k_states_ring = k_states_take | state_bit(18) | state_bit(19);
// The states in which the alone step restarts the program.
constexpr uint32_t k_states_restart = state_bit(0) | state_bit(3) | state_bit(5) | state_bit(9) |
                                      state_bit(11) | state_bit(13) | state_bit(15);
static_assert(k_states_gather == 0x00000F33);
static_assert(k_states_take == 0x000C0F33);
static_assert(k_states_ring == 0x000C3F33);
static_assert(k_states_restart == 0x94550000);

// ---- the task record ----------------------------------------------------------------------

constexpr uint32_t k_task_active = 0x00000001;
constexpr uint32_t k_task_size = 0x08;
constexpr uint32_t k_task_routine = 0x0C;
constexpr uint32_t k_task_header = 16;

// ---- the step and the carrier ---------------------------------------------------------------

// An own unit number of 30 keeps the alone step away from the cars.
constexpr uint32_t k_unit_keeps_cars = 30;
constexpr uint32_t k_alone_cars = 7;
// Where the step's frame keeps the caller's r30 and r12.
constexpr uint32_t k_frame_a = k_link_field_frame - 8;
constexpr uint32_t k_frame_task = k_link_field_frame - 4;
// r9 as the step's adapter leaves it when cars were re-placed.
constexpr uint32_t k_replaced_r9 = 28;

constexpr uint32_t k_phase_shift = 13;
constexpr uint32_t k_phase_mask = 7;
constexpr uint32_t k_phase_ring = 1;
// Unchanged heartbeats in a row that still count as a carrier.
constexpr uint32_t k_still_limit = 2;

// ---- send and receive -------------------------------------------------------------------

// The decrementer's distance to the board's taking of the blocks: DEC +
// this - the reload at 0x100030; within the window the send waits for the
// next vblank and a little more.
constexpr uint32_t k_take_bias = 0x46074;
constexpr int32_t k_take_window = 512;
constexpr uint32_t k_after_vblank_ticks = 660;
constexpr uint32_t k_vblank_pass = 3;

// link_receive's frame: the back chain, a record's 16 words, then the
// {expected, sum} pair of every slot.
constexpr uint32_t k_receive_buffer = 8;
constexpr uint32_t k_receive_pairs = k_receive_buffer + k_link_record_size;
constexpr uint32_t k_receive_frame = k_receive_pairs + 8 * k_link_units_max;
constexpr uint32_t k_received_words = k_link_record_size / 4;

// ---- cars and the catch-up ---------------------------------------------------------------

constexpr uint32_t k_cars_max = 8;

constexpr int8_t k_hold_full = 127;
constexpr int32_t k_level_max = 15;
constexpr uint32_t k_racer_weight = 4;
// The bend correction: the path nodes looked at, the heading table's
// entries and the range of heading differences that count.
constexpr int32_t k_bend_back = 168;
constexpr uint32_t k_bend_lap_factor = 28;
constexpr uint32_t k_bend_node_a = 0xC2;
constexpr uint32_t k_bend_node_b = 0x1A;
constexpr uint32_t k_heading_at = 0x3E;
constexpr uint32_t k_heading_entry = 64;
constexpr int32_t k_bend_low = 0x800;
constexpr int32_t k_bend_high = 0x1E00;
constexpr double k_bend_span = 5632.0;

// ---- helpers ---------------------------------------------------------------------------

bool link_state_negative() { return int8_t(kt_r8(k_link_state)) < 0; }

uint32_t racer_count() {
  uint32_t racers = kt_r8(k_link_racers);
  return racers < k_link_units_max ? racers : k_link_units_max;
}

uint32_t race_cars() {
  uint32_t cars = kt_r32(k_race_cars);
  return cars < k_cars_max ? cars : k_cars_max;
}

bool unit_in_ring(uint32_t unit) { return unit >= 1 && unit <= k_link_units_max; }

// The block a unit sent (the unit bounded by the caller).
uint32_t unit_block(uint32_t unit) {
  return k_comm_blocks + k_comm_block_bytes * link_slot_of(unit);
}

uint32_t grid_slot(uint32_t car) { return kt_r8(car + k_car_grid_slot) & (k_link_units_max - 1); }

// A car record lies whole in guest RAM; 0 is no car.
bool car_in_ram(uint32_t car) { return car != 0 && car <= k_player_car_last; }

// The record stride bytes after car, or 0 when the chain ends there.
uint32_t car_after(uint32_t car, uint32_t stride) {
  uint64_t next = uint64_t(car) + stride;
  return stride != 0 && next <= k_player_car_last ? uint32_t(next) : 0;
}
uint32_t car_next(uint32_t car) { return car_after(car, kt_r32(car + k_car_stride)); }

// Runs copy until the board's field counter holds still across it; a board
// that never stops gets its last copy taken as it stands.
template <class Copy>
void copy_from_board(Copy copy, const char* what, uint32_t slot) {
  for (uint32_t retries = 0;; retries++) {
    uint32_t before = kt_r32(k_comm_field_counter);
    copy();
    if (kt_r32(k_comm_field_counter) == before) return;
    if (retries == k_link_copy_retries) {
      kt_log_write("[link] %s of slot %u kept changing through %u copies: the last one stands\n",
                   what, slot, retries + 1);
      return;
    }
  }
}

// The other cars that were waiting for the link, re-placed on their path
// beside the player car (or made rivals); answers how many were re-placed.
uint32_t replace_linked_cars() {
  uint32_t car = kt_r32(k_other_cars);
  if (!car_in_ram(car)) return 0;
  uint32_t player = kt_r32(k_player_car);
  uint32_t stride = kt_r32(car + k_car_stride);
  uint32_t replaced = 0;
  for (uint32_t i = 0; i < k_alone_cars && car != 0; i++, car = car_after(car, stride)) {
    if (kt_r32(car + k_car_state_routine) != k_car_routine_linked) continue;
    if (kt_r32(player + k_car_state_routine) == k_car_routine_1DEBC) {
      system_race().make_rival(car);
      continue;
    }
    uint32_t pace = kt_r32(player + k_car_pace);
    kt_w32(car + k_car_pace, pace);
    kt_w32(car + k_car_prev_pace, pace);
    kt_w32(car + k_car_speed_factor, kt_r32(player + k_car_speed_factor));
    system_cars().put_on_path(car);
    replaced++;
  }
  return replaced;
}

// The own record's fields of this field, sent with it.
void fill_own_record() {
  constexpr uint32_t own = k_link_send_record;
  kt_w32(own + k_rec_frame, kt_r32(k_frame_counter));
  kt_w8(own + k_rec_running, kt_r8(k_state_running));
  kt_w8(own + k_rec_sub_state, kt_r8(k_test_page));
  kt_w16(own + k_rec_countdown, kt_r16(k_entry_countdown));
  kt_w8(own + k_rec_game_state, kt_r8(k_game_state));
  kt_w8(own + k_rec_byte_1e, kt_r32(k_word_1051A0));
  kt_w8(own + k_rec_version, kt_r32(k_ee_version));
  kt_w8(own + k_rec_catch_up, kt_r32(k_catch_up_off));
  kt_w8(own + k_rec_car, kt_r8(k_chosen_car));
  kt_w8(own + k_rec_byte_1a, kt_r8(k_byte_1042C0));
  kt_w8(own + k_rec_byte_38, kt_r8(k_byte_104050));
}

uint32_t link_step(uint32_t* replaced) {
  constexpr uint32_t own = k_link_send_record;
  if (link_state_negative()) {
    uint32_t running = kt_r8(k_state_running);
    kt_w8(own + k_rec_running, running);
    kt_w8(own + k_rec_sub_state, kt_r8(k_test_page));
    kt_w16(own + k_rec_countdown, kt_r16(k_entry_countdown));
    if (running < 32 && (k_states_restart & state_bit(running))) return 1;
    uint32_t unit = kt_r8(k_link_own);
    if (unit == k_unit_keeps_cars) return 0;
    kt_w8(k_link_racer_units, unit);
    kt_w32(k_link_lineup, kt_r32(k_link_own_record));
    *replaced = replace_linked_cars();
    return 0;
  }
  if (link_carrier_check(kt_ctx.r[3]) != 0) {
    // The state and the count of one unit in one halfword.
    kt_w16(k_link_state, uint32_t(k_link_lost) << 8 | 1);
    kt_w32(k_link_own_record, k_link_send_record);
    return 0;
  }
  fill_own_record();
  kt_dcall(k_fn_link_send, [] { link_send(); });
  kt_dcall(k_fn_link_receive, [] { link_receive(); });
  return 0;
}

// A car driven from the ring takes its sender's car image (in the sender's
// block).
void car_from_image(uint32_t car, uint32_t image) {
  for (uint32_t offset : k_ring_words) kt_w32(car + offset, kt_r32(image + offset));
  for (uint32_t offset : k_ring_halves) kt_w16(car + offset, kt_r16(image + offset));
  uint32_t flags = kt_r32(car + k_car_flags) & ~k_flags_from_ring;
  kt_w32(car + k_car_flags, flags | (kt_r32(image + k_car_flags) & k_flags_from_ring));
  kt_w8(car + k_car_weight, kt_r8(image + k_car_weight));
  uint32_t crash = kt_r8(image + k_car_spin_count);
  kt_w8(car + k_car_spin_count, crash < k_crash_step ? 0 : crash - k_crash_step);
  kt_w8(car + k_car_wheelspin_timer, kt_r8(image + k_car_wheelspin_timer));
  kt_w8(car + k_car_unit_byte, kt_r8(car + k_car_unit_byte) & 7);
  uint32_t model = kt_r8(k_model_table + kt_r8(image + k_car_model));
  kt_w8(car + k_car_model, (model >> 2) + k_model_base);
}

// The catch-up factor, bent down on a bend: the heading change between the
// car's path node and one further back.
double bend_corrected(uint32_t car, double factor) {
  uint32_t node = kt_r16(car + k_car_node_row);
  int32_t back = int32_t(node) - k_bend_back;
  if (back < 0) back = int32_t(uint32_t(back) + k_bend_lap_factor * kt_r32(k_course_length));
  uint32_t path = kt_r32(car + k_car_lane_table);
  uint32_t a = kt_r16(path + node + k_bend_node_a);
  uint32_t b = kt_r16(path + uint32_t(back) + k_bend_node_b);
  uint32_t headings = kt_r32(k_heading_table) + k_heading_at;
  int32_t d =
      int16_t(kt_r16(headings + k_heading_entry * b) - kt_r16(headings + k_heading_entry * a));
  if (d < 0) d = -d;
  if (d < k_bend_low) d = k_bend_low;
  if (d > k_bend_high) d = k_bend_high;
  double k = double(d - k_bend_low) / k_bend_span;
  return factor - (factor * k - k);
}

}  // namespace

// ---- the link task and the per-field step ------------------------------------------------

// The link task runs the next record's routine itself, on the host stack,
// and the walk then steps over that record. Records come from the program
// image and from save states: a size of 0 makes the next record this one,
// and a chain of link-task records would run one inside the other, a record
// a level. So a link task leaves a next record that is itself or another
// link task to the walk's step over it, and, whatever way a routine reaches
// a link task again, a link task run from inside another runs no next
// record. A restart that unwinds the host stack from inside can skip the
// flag's reset: every task walk starts with it clear.
namespace {
int g_link_task_running_next;
}  // namespace

void link_task_walk_begin() { g_link_task_running_next = 0; }

void link_task(uint32_t record) {
  kt_w32(k_task_countdown, kt_r32(k_task_countdown) - 1);
  uint32_t next = record + kt_r32(record + k_task_size);
  if (next != record && !g_link_task_running_next && next <= k_ram_size - k_task_header &&
      (kt_r32(next) & k_task_active) && kt_r32(next + k_task_routine) != k_fn_link_task) {
    uint32_t routine = kt_r32(next + k_task_routine);
    kt_ctx.r[3] = routine;
    kt_ctx.r[12] = next;
    g_link_task_running_next = 1;
    if (dq_thunk_fn thunk = dq_handler(routine, 1)) {
      thunk(next);
    } else {
      dq_dispatch_fallback(routine);
    }
    g_link_task_running_next = 0;
  }
  link_cars_field();
  kt_ctx.r[12] = next;
  if (kt_r32(k_task_countdown) != 0) kt_ctx.xer |= k_xer_ca;
}

uint32_t link_cars_field() {
  if (kt_r8(k_link_setting) == 0) {
    kt_w32(k_link_master_frame, kt_r32(k_frame_counter));
    return 0;
  }
  // By guest address: a step that restarts the program goes on at
  // game_restart from there.
  kt_call(k_fn_link_field);
  link_note_master_field(kt_r32(kt_r32(k_link_master) + k_rec_frame));
  link_post_car_orders();
  if (link_state_negative()) {
    kt_w32(k_link_master_frame, kt_r32(k_frame_counter));
    return 1;
  }
  if (kt_r8(k_link_racer_units) == kt_r8(k_link_own)) {
    link_host_gather_orders();
  } else {
    link_take_car_orders();
  }
  link_post_player_car();
  link_cars_from_ring();
  return 2;
}

uint32_t link_field_in_frame(uint32_t a, uint32_t task, uint32_t* replaced) {
  *replaced = 0;
  uint32_t sp = kt_ctx.r[1];
  uint32_t frame = sp - k_link_field_frame;
  kt_w32(frame, sp);
  kt_w32(frame + k_frame_a, a);
  kt_w32(frame + k_frame_task, task);
  kt_ctx.r[1] = frame;
  uint32_t result = link_step(replaced);
  kt_ctx.r[1] = sp;
  return result;
}

void link_step_restart() {
  kt_ctx.r[1] -= k_link_field_frame;
  kt_ctx.r[21] = k_link_send_record;
  kt_ctx.r[28] = kt_r16(k_entry_countdown);
  kt_ctx.r[29] = kt_r8(k_test_page);
  kt_ctx.r[30] = k_states_restart;
  kt_ctx.r[31] = kt_r8(k_state_running);
  kt_cret = k_fn_game_restart;
}

void link_field_abi() {
  uint32_t replaced = 0;
  if (link_field_in_frame(kt_ctx.r[30], kt_ctx.r[12], &replaced) != 0) {
    link_step_restart();
    return;
  }
  if (replaced != 0) kt_ctx.r[9] = k_replaced_r9;
  if (link_state_negative() && kt_r8(k_link_own) != k_unit_keeps_cars) kt_ctx.xer |= k_xer_ca;
}

int32_t link_carrier_check(uint32_t argument) {
  uint32_t phase = comm_status2() >> k_phase_shift & k_phase_mask;
  if (phase != k_phase_ring) {
    kt_w16(k_link_heartbeat, argument);
    return -1;
  }
  uint32_t beat = link_header_heartbeat();

  uint32_t still = kt_r16(k_link_still);
  kt_w16(k_link_still, 0);
  int32_t result = 0;
  if (beat == kt_r16(k_link_heartbeat)) {
    still = (still + 1) & 0xFFFF;
    kt_w16(k_link_still, still);
    if (still > k_still_limit) result = -1;
  }
  kt_w16(k_link_heartbeat, beat);
  return result;
}

// ---- records -----------------------------------------------------------------------------

void link_send() {
  int32_t to_take = int32_t(irq_dec_read() + k_take_bias - kt_r32(k_dec_reload));
  if (to_take <= k_take_window) {
    uint32_t seen = kt_r8(k_vblank_counter);
    while (kt_r8(k_vblank_counter) == seen) kt_idle_to_tick(k_vblank_pass);
    delay_ticks(k_after_vblank_ticks);
  }
  uint32_t sum = words_copy_sum(k_comm_send_record, k_link_send_record, k_record_words);
  kt_w32(k_comm_send_sum, sum);
}

void link_receive() {
  uint32_t sp = kt_ctx.r[1];
  uint32_t frame = sp - k_receive_frame;
  kt_w32(frame, sp);
  kt_ctx.r[1] = frame;
  uint32_t buffer = frame + k_receive_buffer;
  uint32_t count = link_unit_count();
  for (uint32_t slot = 0; slot < count; slot++) {
    uint32_t source = k_comm_blocks + k_comm_block_bytes * slot + k_block_record;
    uint32_t sum = 0;
    copy_from_board(
        [&sum, buffer, source] { sum = words_copy_sum(buffer, source, k_received_words); },
        "the record", slot);
    // The 15 words and their sum word add up to twice the sum word.
    uint32_t expected = 2 * kt_r32(buffer + k_rec_sum);
    uint32_t pair = frame + k_receive_pairs + 8 * slot;
    kt_w32(pair, expected);
    kt_w32(pair + 4, sum);
    if (sum != expected) {
      uint32_t failures = k_link_sum_failures + 4 * slot;
      kt_w32(failures, kt_r32(failures) + 1);
      continue;
    }
    uint32_t record = link_record(slot);
    if (int32_t(kt_r32(buffer + k_rec_frame) - kt_r32(record + k_rec_frame)) < 0) continue;
    for (uint32_t w = 0; w < k_received_words; w++) kt_w32(record + 4 * w, kt_r32(buffer + 4 * w));
  }
  kt_ctx.r[1] = sp;
}

void link_note_master_field(uint32_t frame) { kt_w32(k_link_master_frame, frame); }

// ---- car orders --------------------------------------------------------------------------

void link_post_player_car() {
  uint32_t player = kt_r32(k_player_car);
  if (!car_in_ram(player)) return;
  words_copy_sum(k_comm_send_car, player, k_car_image_words);
}

void link_post_car_orders() {
  uint32_t cars = race_cars();
  if (kt_r8(k_link_racers) == 0 || cars == 0) return;
  uint32_t car = kt_r32(k_player_car);
  if (!car_in_ram(car)) return;
  uint32_t stride = kt_r32(car + k_car_stride);
  for (uint32_t i = 0; i < cars && car != 0; i++, car = car_after(car, stride)) {
    uint32_t order = k_comm_send_orders + 4 * i;
    kt_w16(order, kt_r32(car + k_car_flags));
    kt_w16(order + 2, kt_r16(car + k_car_link_order));
  }
}

void link_host_gather_orders() {
  if ((kt_r32(k_state_mask) & k_states_gather) == 0) return;
  uint32_t racers = racer_count();
  uint32_t cars = race_cars();
  if (cars <= racers) return;
  uint32_t car = kt_r32(k_player_car);
  // The blocks of the other racers, by their cars' grid slots.
  uint32_t blocks[k_cars_max];
  uint32_t block_count = 0;
  uint32_t i = 0;
  for (; i < cars && car_in_ram(car); i++, car = car_next(car)) {
    if (i >= racers) break;
    if (i == 0) continue;
    uint32_t unit = kt_r8(k_link_racer_units + grid_slot(car));
    if (unit_in_ring(unit)) blocks[block_count++] = unit_block(unit);
  }
  for (; i < cars && car_in_ram(car); i++, car = car_next(car)) {
    uint32_t order = k_block_orders + 4 * grid_slot(car);
    uint32_t ordered = 0;
    for (uint32_t b = 0; b < block_count; b++) ordered |= kt_r16(blocks[b] + order) & k_flag_order;
    kt_w32(car + k_car_flags, kt_r32(car + k_car_flags) | ordered);
    kt_w16(car + k_car_link_order, kt_r32(car + k_car_race_distance));
  }
}

void link_take_car_orders() {
  if ((kt_r32(k_state_mask) & k_states_take) == 0) return;
  uint32_t host = kt_r8(kt_r32(k_link_lineup) + k_rec_chosen_host);
  if (!unit_in_ring(host)) return;
  uint32_t block = unit_block(host);
  uint32_t racers = racer_count();
  uint32_t cars = race_cars();
  uint32_t car = kt_r32(k_player_car);
  for (uint32_t i = 0; i < cars && car_in_ram(car); i++, car = car_next(car)) {
    if (i < racers) continue;
    uint32_t order = block + k_block_orders + 4 * grid_slot(car);
    kt_w32(car + k_car_flags, kt_r32(car + k_car_flags) | (kt_r16(order) & k_flag_order));
    kt_w16(car + k_car_link_order, kt_r16(order + 2));
  }
}

// ---- the other players' cars -------------------------------------------------------------

void link_cars_from_ring() {
  uint32_t states = kt_r32(k_state_mask);
  if ((states & k_states_ring) == 0 || kt_r8(k_link_racers) == 0) return;
  uint32_t racer_mask = kt_r32(k_link_racer_mask);
  uint32_t player = kt_r32(k_player_car);
  uint32_t car = player;
  for (uint32_t i = 0; i < k_cars_max && car_in_ram(car); i++, car = car_next(car)) {
    uint32_t grid = kt_r8(car + k_car_grid_slot);
    if ((grid & k_grid_not_racer) || grid >= 32 || !(racer_mask >> grid & 1)) continue;
    if (car == player && (states & k_states_player_from_ring) == 0) continue;
    uint32_t slot = grid & (k_link_units_max - 1);
    uint32_t unit = kt_r8(k_link_racer_units + slot);
    if (!unit_in_ring(unit)) continue;
    uint32_t image = unit_block(unit) + k_block_car;
    copy_from_board([car, image] { car_from_image(car, image); }, "the car", link_slot_of(unit));
    double sent_y = kt_rf32(car + k_car_stored_height);
    double y = kt_rf32(car + k_car_y);
    if (!(sent_y == y)) {
      double drift = guest_single::sub(sent_y, y);
      const double shell = kt_rf32(car + k_car_shell_height);
      kt_wf32(car + k_car_shell_height, guest_single::add(shell, drift));
      kt_w16(car + k_car_view_override, kt_r16(car + k_car_view_override) + 1);
    }
    link_car_settle(car);
  }
}

void link_car_settle(uint32_t car) {
  // Twice the velocity is exact in single precision; the sums are rounded.
  auto ahead = [car](uint32_t position, uint32_t velocity) {
    const double twice = guest_single::mul(2.0, kt_rf32(car + velocity));
    return float(guest_single::add(kt_rf32(car + position), twice));
  };
  float x = ahead(k_car_x, k_car_vx);
  float y = ahead(k_car_y, k_car_vy);
  float z = ahead(k_car_z, k_car_vz);
  kt_w32(car + k_car_x, kt_float_bits(x));
  kt_w32(car + k_car_y, kt_float_bits(y));
  kt_w32(car + k_car_z, kt_float_bits(z));
  ground_probe_result ground{};
  system_cars().ground_probe_car(&ground, x, y, z, int32_t(car),
                                 int32_t(kt_r32(car + k_car_road_polygon)));
  float height = (kt_r32(car + k_car_contact) & k_motion_airborne) ? y : ground.height;
  kt_w32(car + k_car_y, kt_float_bits(height));
  kt_w32(car + k_car_road_polygon, uint32_t(ground.road_polygon));
  kt_w16(car + k_car_surface_mask, ground.kind_mask);
}

// ---- the catch-up --------------------------------------------------------------------------

void link_catch_up() {
  uint32_t racers = kt_r8(k_link_racers);
  if (racers <= 1 || kt_r32(k_catch_up_off) == 1) return;
  uint32_t car = kt_r32(k_player_car);
  if (!car_in_ram(car)) return;

  int32_t gap = 0;
  if ((kt_r32(car + k_car_flags) & k_car_flag_backwards) == 0 &&
      kt_r8(car + k_car_link_place) != 0) {
    uint32_t lead = kt_r32(kt_r32(k_link_lineup) + k_rec_lead);
    gap = int32_t(lead - kt_r32(car + k_car_race_distance));
  }
  if (gap > 0) {
    kt_w8(car + k_car_catch_up_count, uint8_t(k_hold_full));
  } else {
    int32_t hold = int8_t(kt_r8(car + k_car_catch_up_count));
    if (hold <= 0) {
      kt_w32(car + k_car_time_factor, kt_r32(k_image_one));
      return;
    }
    kt_w8(car + k_car_catch_up_count, uint32_t(hold - 1));
  }

  double value = double(gap) * kt_rf32(k_catch_up_gap_scale) + double(k_racer_weight * racers);
  // Nearest, saturating: a value that is not a number comes out as the
  // lowest integer and so as level 0.
  int32_t rounded = kt_round_i32(value);
  int32_t level = rounded < 0 ? 0 : rounded > k_level_max ? k_level_max : rounded;
  kt_w8(car + k_car_catch_up_level, uint32_t(level));

  double factor;
  if (kt_r8(car + k_car_catch_up_count) == 0) {
    factor = kt_rf32(k_image_one);
  } else {
    factor = double(level) / kt_rf32(k_catch_up_divisor) * kt_rf32(k_catch_up_scale) +
             kt_rf32(k_catch_up_offset);
  }
  kt_wf32(car + k_car_time_factor, bend_corrected(car, factor));
}

// ---- the dead reckoning's probe ---------------------------------------------------------

int port_link_car_pos(int unit, double pose[6]) {
  if (unit < 1 || unit > int(k_link_units_max) || pose == nullptr || kt_ram_base == nullptr) {
    return 0;
  }
  uint32_t car = kt_r32(k_player_car);
  for (uint32_t i = 0; i < k_cars_max && car_in_ram(car); i++, car = car_next(car)) {
    if (kt_r32(car + k_car_state_routine) != k_car_routine_linked) continue;
    if (int(kt_r8(car + k_car_unit_byte) & 7) + 1 != unit) continue;
    pose[0] = kt_rf32(car + k_car_x);
    pose[1] = kt_rf32(car + k_car_y);
    pose[2] = kt_rf32(car + k_car_z);
    pose[3] = kt_rf32(car + k_car_stored_height);
    pose[4] = kt_rf32(car + k_car_shell_height);
    pose[5] = double(kt_r32(car + k_car_flags));
    return 1;
  }
  return 0;
}

SYSTEM_LINK_FIELD_ROUTINES(KT_ROUTINE_FORMS)

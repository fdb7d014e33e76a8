// The attract cameo and the leader lamp. From the fourth demo after power-on
// the cameo shows, when the serial counter was odd at its start, an
// animated picture sliding into a window at the lower right, a caption
// sliding along a strip at the bottom and a tileset at the upper right;
// picture and caption follow keyframe lists of the program image and move
// by the per-line scroll tables of layers B and C. The leader lamp blinks on
// the linked cabinet in the lead, and in the attract sequence runs a chase
// pattern across the linked cabinets.
#include "game/race/attract_screens.h"
#include "game/race/overlays_map.h"
#include "game/system/car_record_map.h"
#include "game/race/race_flow.h"
#include "game/race/race_screens.h"
#include "game/system/console.h"
#include "game/system/tilegen.h"
#include "game/system/trig.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/guest/guest_sys.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

constexpr uint32_t k_cameo_bank = 4;
constexpr uint32_t k_demos_before_cameo = 3;
constexpr uint32_t k_cameo_start_word = 58;
constexpr uint32_t k_cameo_start_half = 0x2C29;

constexpr screen_window k_picture_window = {352, 328, 496, 376};
constexpr screen_window k_corner_window = {320, 0, 480, 96};
constexpr screen_window k_caption_window = {64, 328, 496, 328 + 32};

// The layers' line bands the picture and the caption scroll, and the line
// entries' scroll-on bit and scroll bits.
constexpr uint32_t k_picture_first_line = 336;
constexpr uint32_t k_picture_last_line = 377;
constexpr uint32_t k_caption_first_line = 328;
constexpr uint32_t k_caption_last_line = 425;
constexpr uint32_t k_line_on = 0x8000;
constexpr uint32_t k_line_bits = 0x1FF;

// One key of a list: its duration in fields and the start and the end of
// its move.
struct cameo_key {
  uint32_t duration;
  int32_t from, to;
};

// The x of a key after t of its fields: from + (to - from) / duration x t,
// the quotient in double precision rounded to single, the product and the
// sum in single, then rounded to the nearest integer. A key of duration 0
// stands at its start.
int32_t key_x(const cameo_key& key, uint32_t t) {
  if (key.duration == 0) {
    static bool logged = false;
    if (!logged) {
      logged = true;
      kt_log_write("[cameo] a key of duration 0 stands at its start and gives way to the next\n");
    }
    return key.from;
  }
  const double step = guest_single::quo(double(key.to - key.from), double(key.duration));
  const double moved = guest_single::mul(step, double(t));
  return kt_round_i32(guest_single::add(double(key.from), moved));
}

// Moves a key's time on; past its duration the next key, or the first
// after the last index. Answers whether the list wrapped.
bool key_advance(uint32_t duration, uint32_t last, uint32_t* k, uint32_t* t) {
  if (duration >= *t + 1) {
    *t += 1;
    return false;
  }
  *t = 0;
  if (*k + 1 > last) {
    *k = 0;
    return true;
  }
  *k += 1;
  return false;
}

uint32_t line_entry(int32_t x) {
  const uint32_t entry = k_line_on | (uint32_t(x) & k_line_bits);
  return entry << 16 | entry;
}

void variant_lists(uint32_t task, uint32_t* pictures, uint32_t* captions) {
  const uint32_t row = k_cameo_variants + 8 * kt_r32(task + k_cameo_variant);
  *pictures = kt_r32(row);
  *captions = kt_r32(row + 4);
}

void picture_step(uint32_t task, uint32_t phase) {
  uint32_t pictures = 0, captions = 0;
  variant_lists(task, &pictures, &captions);
  const uint32_t variant = kt_r32(task + k_cameo_variant);
  uint32_t k = kt_r16(task + k_cameo_key);
  uint32_t t = kt_r16(task + k_cameo_key_time);
  const uint32_t key = pictures + k_cameo_picture_key_bytes * k;
  const cameo_key move = {kt_r16(key), k_cameo_picture_x - int32_t(kt_r16(key + 4)),
                          k_cameo_picture_x - int32_t(kt_r16(key + k_cameo_picture_key_bytes + 4))};
  uint32_t tileset = kt_r16(key + 2);
  if (variant != 0) tileset += 2 * variant - 2;
  const int32_t x = key_x(move, t);
  if (key_advance(move.duration, kt_r32(pictures - 4), &k, &t)) {
    kt_w32(task + k_cameo_phase, kt_r32(task + k_cameo_phase) + 1);
  }
  kt_w16(task + k_cameo_key, k);
  kt_w16(task + k_cameo_key_time, t);
  cmd_tileset_blank(tileset, k_cameo_picture_cell);
  cmd_tileset_blank(tileset, k_cameo_ended_cell);
  if (phase > 3) return;
  cmd_tileset_draw(tileset, k_cameo_picture_cell);
  tilegen_put(k_layer_b_scroll_reg, k_cameo_scroll_word);
  for (uint32_t line = k_picture_first_line; line <= k_picture_last_line; line += 2) {
    tilegen_put(k_layer_b_lines + 2 * line, line_entry(x));
  }
}

void caption_step(uint32_t task) {
  uint32_t pictures = 0, captions = 0;
  variant_lists(task, &pictures, &captions);
  uint32_t k = kt_r16(task + k_cameo_caption);
  uint32_t t = kt_r16(task + k_cameo_caption_time);
  const uint32_t key = captions + k_cameo_caption_key_bytes * k;
  const int32_t from = 8 * (k_cameo_caption_column - int32_t(kt_r16(key + 2)));
  const int32_t to =
      8 * (k_cameo_caption_column - int32_t(kt_r16(key + k_cameo_caption_key_bytes + 2)));
  const cameo_key move = {kt_r16(key), from, to};
  const int32_t x = key_x(move, t);
  static_cast<void>(key_advance(move.duration, kt_r32(captions - 4), &k, &t));
  kt_w16(task + k_cameo_caption, k);
  kt_w16(task + k_cameo_caption_time, t);
  tilegen_put(k_layer_c_scroll_reg, k_cameo_scroll_word);
  for (uint32_t line = k_caption_first_line; line <= k_caption_last_line; line += 2) {
    tilegen_put(k_layer_c_lines + 2 * line, line_entry(x));
  }
}

void cameo_end(uint32_t task) {
  cmd_tileset_blank(k_cameo_ended_tileset, k_cameo_ended_cell);
  window_close(k_picture_window);
  window_close(k_caption_window);
  kt_w8(task + k_cameo_code_flag, 0);
}

void lamp_set(bool on) {
  const uint32_t lamps = kt_r8(k_lamp_shadow);
  kt_w8(k_lamp_shadow, on ? lamps | k_leader_lamp_bit : lamps & ~uint32_t(k_leader_lamp_bit));
}

// 11 fields on, 5 off, in step with the link layer's field counter.
bool lamp_blink() { return (kt_r8(k_link_field_low) & 0xF) <= k_lamp_blink_on_most; }

}  // namespace

// ---- the cameo ------------------------------------------------------------------------------------

void cameo_init(uint32_t task) {
  kt_w32(task + k_task_routine_word, k_fn_cameo_first_frame);
  const uint32_t n = kt_r32(task + k_cameo_demos) + 1;
  kt_w32(task + k_cameo_demos, n);
  kt_w32(task + k_cameo_fields, 0);
  kt_w32(task + k_cameo_key, 0);
  kt_w32(task + k_cameo_caption, 0);
  kt_w32(task + k_cameo_word_56, k_cameo_start_word);
  kt_w16(task + k_cameo_half_52, k_cameo_start_half);
  uint32_t c = 0;
  if (n > k_demos_before_cameo) {
    const uint32_t d = vorn_next_serial();
    kt_w8(task + k_cameo_phase + 3, d & 1);
    c = d;
  } else {
    kt_w8(task + k_cameo_phase + 3, 0);
    c = kt_r32(k_frame_counter);
  }
  kt_w16(task + k_cameo_phase, 0);
  kt_w8(task + k_cameo_phase + 2, 0);
  kt_w8(task + k_cameo_variant + 3, kt_r8(task + k_cameo_code_flag) == 1 ? 0 : (c & 3) + 1);
  kt_w8(task + k_cameo_variant + 2, 0);
  kt_w16(task + k_cameo_variant, 0);
}

void cameo_first_frame(uint32_t task) {
  kt_w32(task + k_task_routine_word, k_fn_cameo_frame);
  screen_normal();
  static_cast<void>(layer_ctrl_set(k_cameo_layers));
  window_open(k_picture_window);
  window_open(k_corner_window);
  window_open(k_caption_window);
  const uint32_t phase = kt_r32(task + k_cameo_phase);
  cmd_tileset_draw(k_cameo_corner_tileset,
                   k_cameo_corner_row + ((2 * (k_cameo_caption_column - phase / 2)) & 0x7F));
  cmd_tileset_draw(k_cameo_caption_tileset, k_cameo_caption_cell);
}

void cameo_frame(uint32_t task) {
  uint32_t old_bank = 0, word = 0;
  static_cast<void>(crom_set_bank(k_cameo_bank, &old_bank, &word));
  const uint32_t phase = kt_r32(task + k_cameo_phase);
  kt_w32(task + k_cameo_fields, kt_r32(task + k_cameo_fields) + 1);
  if (phase == k_cameo_phase_ended) {
    cameo_end(task);
  } else if (phase != 0) {
    picture_step(task, phase);
    caption_step(task);
  }
  uint32_t bank = 0;
  static_cast<void>(crom_set_bank(old_bank, &bank, &word));
}

// ---- the leader lamp ------------------------------------------------------------------------------

void leader_lamp_race() {
  if (kt_r8(k_link_racers) <= 1) return;
  if (kt_r32(k_state_mask) & k_race_over_states) {
    lamp_set(kt_r8(k_final_place) == 0 && lamp_blink());
  } else {
    lamp_set(kt_r8(kt_r32(k_player_car) + k_car_link_place) == 0 && lamp_blink());
  }
}

void leader_lamp_attract() {
  if (kt_r8(k_link_group) != 0) {
    lamp_set(false);
  } else if (kt_r8(k_state_running) == k_state_attract_title) {
    lamp_set(true);
  } else {
    const uint32_t at = (kt_r32(k_link_master_frame) >> 3) & k_lamp_pattern_mask;
    const uint32_t unit = kt_r8(k_car_number);
    // A unit number of 8 or more has no bit in the pattern.
    lamp_set(unit < 8 && (kt_r8(k_lamp_patterns + at) >> unit & 1) != 0);
  }
}

void main_loop_start_hook() {}
void main_loop_field_hook() {}

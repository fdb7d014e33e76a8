// The polygon load test, the tile viewer and the colour test.
#include "game/testmode/screens/load_test.h"

#include <cmath>

#include "game/cars/car_map.h"
#include "game/cars/controls.h"
#include "game/race/overlay.h"
#include "game/system/console.h"
#include "game/system/io.h"
#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "game/system/tilegen.h"
#include "game/testmode/menu/console.h"
#include "game/testmode/screens/object_viewer.h"
#include "game/testmode/screens/screen_kit.h"
#include "game/testmode/testmode_map.h"
#include "game/world/frame_cycle.h"
#include "game/world/nodes.h"
#include "game/world/transfer.h"
#include "game/world/world_map.h"
#include "runtime/core/log.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/guest/guest_sys.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"

namespace {

// The load test's start count, its last item and its eight objects; the
// latency band (4 x ticks) inside which nothing moves, and the bounds of
// the distance's two smaller steps.
constexpr int32_t k_start_count = 100;
constexpr int32_t k_item_last = 2;
constexpr uint32_t k_choice_mask = 7;
constexpr int32_t k_latency_quiet = 65;
constexpr int32_t k_latency_small = 6600;
constexpr int32_t k_latency_middle = 66000;
constexpr uint32_t k_latency_scale = 4;

// The load test's cells: the six column texts at column 10 of rows 10,
// 20, ... 60; the eight header texts 20 bytes apart along row 0 from
// column 10; the readout at column 10 of rows 10-13; the legend at column
// 2 of rows 40-44. Text strides in the program image.
constexpr uint32_t k_column_cell = text_cell(k_text_layer_0, 10, 10);
constexpr uint32_t k_column_rows = 10;
constexpr uint32_t k_column_texts = 6;
constexpr uint32_t k_column_text_stride = 96;
constexpr uint32_t k_header_cell = text_cell(k_text_layer_0, 10, 0);
constexpr uint32_t k_header_texts = 8;
constexpr uint32_t k_header_cell_stride = 20;
constexpr uint32_t k_header_text_stride = 100;
constexpr uint32_t k_readout_cell = text_cell(k_text_layer_0, 10, 10);
constexpr uint32_t k_legend_cell = text_cell(k_text_layer_0, 2, 40);
constexpr uint32_t k_row_bytes = 128;
constexpr uint32_t k_item_name_bytes = 8;

// The tile viewer's layer-control values, its bank and the tiles' base.
constexpr uint32_t k_layers_start_held = 0x00770000;
constexpr uint32_t k_layers_normal = 0x00330000;
constexpr uint32_t k_tileset_bank = 4;
constexpr uint32_t k_tileset_base = 0x0100;

// The colour test's object and its two polygon words.
constexpr uint32_t k_colour_object = 446;
constexpr uint32_t k_colour_word = 0x0000FC00;
constexpr uint32_t k_colour_word_lever = 0xFF000000;
constexpr uint32_t k_colour_text_cells[2] = {text_cell(k_text_layer_0, 2, 40), text_cell(k_text_layer_0, 2, 41)};

bool tv_bank_ok = false;
// Whether the last spiral that gave up has been reported (once for a run
// of such frames).
bool g_spiral_reported = false;

float float_at(uint32_t address) { return kt_bits_float(kt_r32(address)); }

void print_text(uint32_t cell, uint32_t text) { (void)con_printf_args(cell, text, 0, nullptr); }

void loadtest_texts() {
  for (uint32_t k = 0; k < k_column_texts; k++) {
    print_text(k_column_cell + k_column_rows * k_row_bytes * k, k_loadtest_column_texts + k_column_text_stride * k);
  }
  for (uint32_t k = 0; k < k_header_texts; k++) {
    print_text(k_header_cell + k_header_cell_stride * k, k_loadtest_header_texts + k_header_text_stride * k);
  }
}

bool latency_quiet(int32_t v) { return v >= -k_latency_quiet && v <= k_latency_quiet; }

// The distance's step at a latency v (4 x ticks) outside the quiet band:
// the lower the latency the smaller the step.
float latency_step(int32_t v) {
  if (v < k_latency_small) return float_at(k_loadtest_step_small);
  if (v < k_latency_middle) return float_at(k_loadtest_step_middle);
  return float_at(k_image_tenth);
}

int32_t latency(uint32_t word) { return static_cast<int32_t>(kt_r32(word) * k_latency_scale); }

void add_z(float amount) {
  kt_w32(k_pose_position + 8, kt_float_bits(float_at(k_pose_position + 8) + amount));
}

void loadtest_view() {
  r3d_frame_begin();
  mtx_identity();
  mtx_rotate_z_neg(kt_r16(k_pose_angle_z));
  render_dirty(k_dirty_view_matrix | k_dirty_sun_dir);
  mtx_store(k_view_matrix);
  copy_word(k_sun_dir, k_image_zero);
  copy_word(k_sun_dir + 4, k_image_zero);
  copy_word(k_sun_dir + 8, k_loadtest_sun_z);
  render_dirty(k_dirty_sun_dir);
  viewport_open();
}

void loadtest_count() {
  const uint32_t held = kt_r32(k_switch_record);
  const int32_t count = static_cast<int32_t>(kt_r32(k_loadtest_count));
  if (held & k_sw_start) {
    kt_w32(k_loadtest_count, static_cast<uint32_t>(count + 1));
  } else if (held & k_sw_view_3) {
    if (!latency_quiet(latency(k_irq08_latency))) kt_w32(k_loadtest_count, static_cast<uint32_t>(count + 1));
  }
  if (kt_r32(k_switch_pressed) & k_sw_lever_up) {
    kt_w32(k_pose_choice, (kt_r32(k_pose_choice) + 1) & k_choice_mask);
  }
}

void spiral_gave_up(const char* why, float s, float limit) {
  if (g_spiral_reported) return;
  g_spiral_reported = true;
  kt_log_write("[test] load test spiral %s (step %g, limit %g): stopped early\n", why, s, limit);
}

// The spiral's walk: n positions so far, the copies placed while n is
// within the count.
struct spiral_walk {
  int32_t count;
  float z;
  uint32_t n;
  // Another position; false once the walk may take no more.
  bool step(float x, float y) {
    if (n >= k_spiral_positions_most) return false;
    n++;
    if (static_cast<int64_t>(n) <= count) polytest_place(x, y, z);
    return true;
  }
};

}  // namespace

// ---- the load test -----------------------------------------------------------------------------

void polyload_enter() {
  kt_w8(k_test_page, kt_r8(k_test_page) + 1);
  kt_w32(k_pose_item, 0);  // the item and the halfword after it
  kt_w16(k_pose_angle_y, 0);
  kt_w16(k_pose_angle_z, 0);
  kt_w32(k_loadtest_count, static_cast<uint32_t>(k_start_count));
  kt_w32(k_pose_choice, 0);
  copy_word(k_pose_position + 8, k_loadtest_start_z);
  text_layers_clear();
}

void polytest_controls() {
  const uint32_t edges = kt_r32(k_switch_pressed);
  int32_t item = kt_rs16(k_pose_item);
  if (edges & k_sw_view_2) {
    item = item + 1 > k_item_last ? k_item_last : item + 1;
  } else if (edges & k_sw_view_1) {
    item = item - 1 < 0 ? 0 : item - 1;
  }
  kt_w16(k_pose_item, static_cast<uint32_t>(item));
  const int32_t s = static_cast<int32_t>(kt_r32(k_control_steering));
  if (item == 1) {
    angle_turn(k_pose_angle_z, s);
  } else if (item == 2) {
    angle_turn(k_pose_angle_y, s);
  } else if (item == 0) {
    if (kt_r32(k_switch_record) & k_sw_view_4) {
      const int32_t v = latency(k_irq04_latency);
      if (!latency_quiet(v)) add_z(latency_step(v));
    } else {
      add_z(static_cast<float>(s) * float_at(k_loadtest_z_step));
    }
  }
}

void polytest_print() {
  const uint32_t item = kt_r16(k_pose_item);
  (void)test_printf1(k_readout_cell, k_loadtest_formats[0], k_loadtest_item_names + k_item_name_bytes * item);
  (void)test_printf1(k_readout_cell + k_row_bytes, k_loadtest_formats[1], kt_r32(k_pose_position + 8));
  (void)test_printf1(k_readout_cell + 2 * k_row_bytes, k_loadtest_formats[2], kt_r16(k_pose_angle_z));
  (void)test_printf1(k_readout_cell + 3 * k_row_bytes, k_loadtest_formats[3], kt_r16(k_pose_angle_y));
}

void polytest_place(double x, double y, double z) {
  const uint32_t object = kt_r32(k_loadtest_objects + 4 * kt_r32(k_pose_choice));
  const mtx_saved saved = mtx_save();
  mtx_translate(x, y, z);
  (void)node_add_object_at(object);
  mtx_restore(saved);
}

uint32_t loadtest_spiral(int32_t count, float z) {
  const float s = float_at(k_image_one);
  const float limit = float_at(k_loadtest_spiral_limit);
  float x = float_at(k_image_zero), y = x, r = s;
  spiral_walk walk = {count, z, 1};
  if (count > 0) polytest_place(x, y, z);
  if (!(s > 0.0f) || !std::isfinite(s) || !std::isfinite(limit)) {
    spiral_gave_up("has no step that reaches its limit", s, limit);
  } else {
    // Four legs a round, each at least one step and ending on the step that
    // reaches its bound; the rounds grow by a step until the limit.
    bool going = true;
    while (going) {
      do { x += s; going = walk.step(x, y); } while (going && x < r);
      while (going) { y -= s; going = walk.step(x, y); if (y <= -r) break; }
      while (going) { x -= s; going = walk.step(x, y); if (x <= -r) break; }
      while (going) { y += s; going = walk.step(x, y); if (y >= r) break; }
      r += s;
      if (going && r >= limit) break;
    }
    if (going) {
      g_spiral_reported = false;
    } else {
      spiral_gave_up("reached its most positions", s, limit);
    }
  }
  if (count < 0) return 0;
  return walk.n < static_cast<uint32_t>(count) ? walk.n : static_cast<uint32_t>(count);
}

uint32_t loadtest_frame() {
  loadtest_texts();
  adc_update();
  controls_read();
  polytest_controls();
  polytest_print();
  loadtest_view();
  loadtest_count();
  const uint32_t placed =
      loadtest_spiral(static_cast<int32_t>(kt_r32(k_loadtest_count)), float_at(k_pose_position + 8));
  r3d_frame_end_asm();
  (void)test_exit_check();
  for (uint32_t k = 0; k < 5; k++) print_text(k_legend_cell + k_row_bytes * k, k_loadtest_legends[k]);
  return placed;
}

// ---- the tile viewer ---------------------------------------------------------------------------

void tileview_enter() {
  kt_w8(k_test_page, kt_r8(k_test_page) + 1);
  text_layers_clear();
}

void tileview_step() {
  bus_write32(k_tilegen_layer_ctrl, kt_r32(k_switch_record) & k_sw_start ? k_layers_start_held : k_layers_normal);
  if ((kt_r32(k_switch_pressed) & k_sw_start) == 0) {
    (void)test_exit_check();
    return;
  }
  uint32_t old_bank = 0, word = 0;
  tv_bank_ok = crom_set_bank(k_tileset_bank, &old_bank, &word) == 0;
  text_layers_clear();
  // The position word is the object viewer's index too, so it may come in
  // past the list's end or below its start.
  int32_t position = static_cast<int32_t>(kt_r32(k_pose_choice)) + 1;
  if (position >= static_cast<int32_t>(kt_r32(k_tileview_set_count)) || position < 0) position = 0;
  kt_w32(k_pose_choice, static_cast<uint32_t>(position));
  const uint32_t set = kt_r32(k_tileview_sets + 4 * static_cast<uint32_t>(position));
  kt_w16(k_tile_bases + 2 * set, k_tileset_base);
  uint32_t base = 0, next = 0;
  (void)tileset_upload(set, k_tileset_base, &base, &next);
  cmd_tileset_draw(set, k_text_layer_2);
  (void)test_exit_check();
}

bool tileview_bank_ok() { return tv_bank_ok; }

// ---- the colour test ---------------------------------------------------------------------------

void colortest_enter() {
  kt_w8(k_test_page, kt_r8(k_test_page) + 1);
  text_layers_clear();
  (void)fade_quads_reset();
  test_pose_reset();
}

void r3d_send_word_asm(uint32_t word) {
  kt_w32(k_colortest_word, word);
  (void)kt_dcall(k_fn_r3d_send_raw, [] { r3d_send_words_raw(k_colortest_board_word, k_colortest_word, 1); });
}

void colortest_frame() {
  controls_read();
  r3d_frame_begin();
  uint32_t vector[3];
  light_vector(k_colortest_light_length, vector);
  for (int i = 0; i < 3; i++) kt_w32(k_sun_dir + 4 * i, vector[i]);
  render_dirty(k_dirty_sun_dir);
  pose_viewport_open();
  pose_object_matrix();
  (void)node_add_object(k_colour_object);
  const uint32_t held = kt_r32(k_switch_record);
  r3d_send_word_asm(k_colour_word);
  if (held & k_sw_lever_down) r3d_send_word_asm(k_colour_word_lever);
  kt_w32(k_vp_flag_bit2, held & k_sw_lever_up ? 1 : 0);
  render_dirty(k_dirty_vp_flags);
  for (int i = 0; i < 2; i++) print_text(k_colour_text_cells[i], k_colortest_texts[i]);
  r3d_frame_end_asm();
  (void)test_exit_check();
}

// ---- adapters ----------------------------------------------------------------------------------

// The spiral's next position: the counter in r16 one on, a copy at f12-f14
// while it is within the count.
void polytest_place_next_abi() {
  kt_ctx.r[16] += 1;
  if (static_cast<int32_t>(kt_ctx.r[16]) <= static_cast<int32_t>(kt_r32(k_loadtest_count))) {
    polytest_place(kt_ctx.f[12], kt_ctx.f[13], kt_ctx.f[14]);
  }
}

void polytest_place_abi() { polytest_place(kt_ctx.f[12], kt_ctx.f[13], kt_ctx.f[14]); }

void tileview_frame_abi() { tileview_step(); }

TESTMODE_LOAD_TEST_ROUTINES(KT_ROUTINE_FORMS)

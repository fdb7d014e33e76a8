// The link-entry screen: a backdrop and an overlay list, then each field
// scene 0 with five scrolling rows of 3D objects tinted by this unit's
// number, the followed unit's remaining select time in large digits, and
// one or two of the overlay's tilesets blinking with that countdown.
#include "game/race/attract_screens.h"
#include "game/race/hud_print.h"
#include "game/race/overlays_map.h"
#include "game/race/race_flow.h"
#include "game/race/race_screens.h"
#include "game/system/console.h"
#include "game/system/field_time.h"
#include "game/world/scene_slots.h"
#include "game/world/world_map.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"

namespace {

constexpr uint32_t k_rows_scene = 0;
// The rows' texture offset: 5 steps a unit from 1024, in eighths.
constexpr uint32_t k_tint_base = 1024;
constexpr uint32_t k_tint_step = 5;
// What the texture-offset bytes hold after the rows.
constexpr uint32_t k_tint_after = 0x20000000;
// The guest keeps f8-f15 over the rows.
constexpr int k_kept_first_fpr = 8;
constexpr int k_kept_fprs = 8;

uint32_t overlay_list() {
  return kt_r8(k_region) == 0 ? k_link_overlay_home : k_link_overlay_export;
}

void rows_tint() {
  const uint32_t t = k_tint_step * kt_r8(k_car_number) + k_tint_base;
  kt_w8(k_node_word3_flags + 1, (t << 3) & 0xFF);
  kt_w8(k_node_word3_flags, t >> 5);
  kt_w16(k_node_word3_flags + 2, 0);
}

// Row k of 5 down to 1 through its guest routine, with the registers its
// caller loads from the row record.
void row_call(uint32_t task, uint32_t k) {
  const uint32_t row = k_link_rows_last - k_link_row_bytes * (k_link_rows - k);
  const double pitch = kt_rf32(row + 12);
  kt_ctx.r[3] = row;
  kt_ctx.r[16] = k;
  kt_ctx.r[18] = kt_r32(row);
  kt_ctx.r[17] = kt_r8(row + 4);
  kt_ctx.r[4] = kt_r8(row + 5);
  kt_ctx.r[20] = kt_r8(row + 6);
  kt_ctx.f[15] = pitch;
  kt_ctx.f[17] = kt_rf32(row + 8);
  kt_ctx.f[18] = -pitch;
  kt_ctx.r[12] = task;
  kt_call(k_fn_link_entry_row);
}

}  // namespace

void link_entry_screen_init(uint32_t task) {
  cmd_tileset_draw(k_link_backdrop, k_link_backdrop_cell);
  overlay_draw(overlay_list());
  kt_w32(task + k_task_routine_word, k_fn_link_entry_frame);
  kt_w16(task + k_task_counter, 0);
}

void link_entry_rows(uint32_t task) {
  scene_draw(k_rows_scene);
  rows_tint();
  if (kt_r8(k_frame_counter_low) == 0) {
    kt_w16(task + k_task_counter, kt_r16(task + k_task_counter) + 1);
  }
  double kept[k_kept_fprs];
  for (int i = 0; i < k_kept_fprs; i++) kept[i] = kt_ctx.f[k_kept_first_fpr + i];
  for (uint32_t k = k_link_rows; k >= 1; k--) row_call(task, k);
  for (int i = 0; i < k_kept_fprs; i++) kt_ctx.f[k_kept_first_fpr + i] = kept[i];
  kt_w32(k_node_word3_flags, k_tint_after);
}

void link_entry_time_draw() {
  const uint32_t count = uint32_t(kt_rs16(kt_r32(k_link_lineup) + k_unit_countdown));
  const bool home = kt_r8(k_region) == 0;
  uint32_t hundredths = 0;
  hud_print(home ? k_link_count_cell_home : k_link_count_cell, k_link_count_format,
            k_fn_big_text_draw_5x7, k_link_count_attribute, fields_to_seconds(count, &hundredths));
  const uint32_t list = overlay_list();
  const uint32_t blinking = home ? 1 : 2;
  for (uint32_t i = 0; i < blinking; i++) {
    const uint32_t row = list + k_overlay_row_bytes * i;
    const uint32_t cell = overlay_row_cell(row);
    if (count & k_link_blink_bits) {
      cmd_tileset_draw(kt_r16(row), cell);
    } else {
      cmd_tileset_blank(kt_r16(row), cell);
    }
  }
}

void link_entry_frame(uint32_t task) {
  link_entry_rows(task);
  link_entry_time_draw();
}

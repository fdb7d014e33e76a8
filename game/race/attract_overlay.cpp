// The attract scene's overlay: a few tilesets on the text page, then the
// race camera cycled through the program image's view list, one view every
// 128 fields, by pretending presses of the VIEW buttons, with the four view
// indicators redrawn each field and the current view's animated.
#include "game/race/attract_screens.h"
#include "game/race/overlays_map.h"
#include "game/race/race_flow.h"
#include "game/race/race_screens.h"
#include "game/system/console.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/routine.h"

namespace {

// An overlay list has no more rows than this; one without its end row
// within them draws these.
constexpr uint32_t k_overlay_rows_most = 256;
constexpr uint32_t k_view_indicator_count = 4;
constexpr uint32_t k_view_indicator_row_bytes = 8;

void view_press(uint32_t view) {
  kt_w32(k_main_pressed, kt_r32(k_main_pressed) | k_view_button_first << view);
}

}  // namespace

uint32_t overlay_row_cell(uint32_t row) {
  return k_tilemaps + 128 * kt_r8(row + 3) + 2 * kt_r8(row + 2);
}

void overlay_draw(uint32_t list) {
  for (uint32_t i = 0; i < k_overlay_rows_most; i++) {
    const uint32_t row = list + k_overlay_row_bytes * i;
    const uint32_t tileset = kt_r16(row);
    if (tileset == k_overlay_end) return;
    cmd_tileset_draw(tileset, overlay_row_cell(row));
  }
  static bool logged = false;
  if (!logged) {
    logged = true;
    kt_log_write("[overlay] the list at %08X has no end row within %u rows; only those are drawn\n",
                 list, k_overlay_rows_most);
  }
}

void demo_overlay_init(uint32_t task) {
  overlay_draw(kt_r8(k_region) == 0 ? k_demo_overlay_home : k_demo_overlay_export);
  kt_w8(task + k_overlay_view, k_demo_first_view);
  view_press(k_demo_first_view);
  kt_w16(task + k_task_counter, 0);
  kt_w32(task + k_task_routine_word, k_fn_demo_view_wait);
}

void demo_view_wait(uint32_t task) {
  const uint32_t n = (kt_r16(task + k_task_counter) + 1) & 0xFFFF;
  if (n == k_demo_view_wait) {
    kt_w32(task + k_task_routine_word, k_fn_demo_views_frame);
    kt_w16(task + k_task_counter, 0);
  } else {
    kt_w16(task + k_task_counter, n);
  }
}

void demo_views_frame(uint32_t task) {
  const uint32_t n = (kt_r16(task + k_task_counter) + 1) & 0xFFFF;
  kt_w16(task + k_task_counter, n);
  uint32_t i = n >> k_demo_view_shift;
  const uint32_t count = kt_r8(k_demo_view_count);
  if (count != 0) i %= count;
  const uint32_t view = kt_r8(k_demo_views + i);
  if (view != kt_r8(task + k_overlay_view)) {
    kt_w8(task + k_overlay_view, view);
    if (view <= k_demo_view_most) view_press(view);
  }
  // A new frame of the current view's indicator every 4 fields.
  const uint32_t frame = (kt_r32(k_frame_counter) >> 1) & 6;
  const uint32_t kind = kt_r8(k_view_kind);
  for (uint32_t b = 0; b < k_view_indicator_count; b++) {
    const uint32_t a = b == kind ? frame : 0;
    cmd_tileset_draw(kt_r16(k_view_indicators + k_view_indicator_row_bytes * b + a),
                     k_view_indicator_cell + k_view_indicator_step * b);
  }
}

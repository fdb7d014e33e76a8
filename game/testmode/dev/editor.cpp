// The developer editors' switch, their overlay's opening, closing and
// clearing, and the help lines under every page.
#include "game/testmode/dev/editor.h"

#include "game/system/console.h"
#include "game/system/system_map.h"
#include "game/system/tilegen.h"
#include "game/testmode/dev/gamma.h"
#include "game/world/camera_views.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/routine.h"

namespace {

// The service switch byte's top bit keeps the editors away.
constexpr uint32_t k_service_editors_off = 0x80;
// The layer-control bit of the overlay's layer.
constexpr uint32_t k_layer_editor = 0x2000;

uint32_t state() { return kt_r32(k_view_editor_flags); }
void state_set(uint32_t bits) { kt_w32(k_view_editor_flags, bits); }

}  // namespace

// Runs the overlay's switch as a state machine on this frame's edges. The tests are ordered, and
// each one that matches returns: service bit, opening, closing, page step. So a close pressed
// together with a page step only closes.
uint32_t view_edit_input() {
  // Returns before any state is touched, so an overlay that is already open keeps its flags and
  // page.
  if (kt_r8(k_service_record) & k_service_editors_off) return k_editor_ignored;
  const uint32_t edges = kt_r32(k_switch_pressed);
  if ((state() & k_editor_open) == 0) {
    // 0x10 is read from the held word and 0x100 from the edges. The 0x10 still held after opening
    // makes no new edge, so it does not close the overlay on the next frame.
    if ((kt_r32(k_switch_record) & k_sw_editor) == 0 || (edges & k_sw_previous) == 0) {
      return k_editor_closed;
    }
    state_set(state() | k_editor_open | k_editor_idle);
    editor_screen_open();
    gamma_table_reset();
    return k_editor_opened;
  }
  if (edges & k_sw_editor) {
    state_set(state() & ~(k_editor_open | k_editor_idle | k_editor_readout | k_editor_toggle));
    // Saving has to come before the load below, which would otherwise replace the edited views
    // with the stored ones.
    if (kt_r8(k_editor_page) == k_editor_page_views) cam_views_save();
    cam_views_load();
    kt_w8(k_editor_page, 0);
    kt_w8(k_editor_cursor, 0);
    editor_screen_close();
    return k_editor_closed_now;
  }
  if (edges & (k_sw_page_next | k_sw_page_previous)) {
    kt_w8(k_editor_cursor, 0);
    cam_views_load();
    editor_screen_clear();
    // The next-page edge wins when both are down. A step past either end is clamped but still
    // counts as a change: from page 5, next gives 6, then 5 again, with the cursor reset and the
    // layer cleared.
    int32_t page = static_cast<int32_t>(kt_r8(k_editor_page)) + (edges & k_sw_page_next ? 1 : -1);
    if (page < 0) page = 0;
    if (page > k_editor_page_last) page = k_editor_page_last;
    kt_w8(k_editor_page, static_cast<uint32_t>(page));
    state_set(state() & ~(k_editor_readout | k_editor_toggle));
    return k_editor_page_changed;
  }
  if (kt_r8(k_editor_page) > k_editor_page_last) kt_w8(k_editor_page, k_editor_page_last);
  // The idle bit is dropped just for a frame with an edge of 0x100 and set again on the next one
  // without it.
  state_set(edges & k_sw_previous ? state() & ~k_editor_idle : state() | k_editor_idle);
  return k_editor_still_open;
}

void editor_screen_open() {
  (void)cmd_tilemap_clear(k_text_layer_1);
  (void)layer_ctrl_set(layer_ctrl_set(k_layer_ctrl_read) | k_layer_editor);
  // Clears the line mask over the same window that editor_screen_close sets again, so the two
  // calls belong in pairs.
  cmd_queue(k_fn_tilegen_line_mask_clear, k_editor_window_from, k_editor_window_to);
}

void editor_screen_close() {
  (void)cmd_tilemap_clear(k_text_layer_1);
  (void)layer_ctrl_set(layer_ctrl_set(k_layer_ctrl_read) & ~k_layer_editor);
  cmd_queue(k_fn_tilegen_line_mask_set, k_editor_window_from, k_editor_window_to);
}

void editor_screen_clear() { (void)cmd_tilemap_clear(k_text_layer_1); }

void view_edit_draw_help() {
  (void)con_printf_frame(editor_cell(2, 12), k_editor_title_format, kt_r8(k_editor_page),
                         k_editor_page_names);
  uint32_t cell = editor_cell(1, 35);
  // Each print returns the cell where the next line starts, so the order of the texts is their
  // order on screen.
  for (uint32_t text : k_editor_help_texts) cell = con_printf_frame(cell, text);
}

TESTMODE_EDITOR_ROUTINES(KT_ROUTINE_FORMS)

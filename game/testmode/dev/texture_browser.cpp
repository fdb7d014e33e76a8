// The texture browser.
#include "game/testmode/dev/texture_browser.h"

#include "game/system/system_map.h"
#include "game/system/textures.h"
#include "game/testmode/dev/editor.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/routine.h"

// Runs one frame of the page: it prints the cursor as it stood before any move, then acts on at
// most one switch edge, down before up before action. An action rewinds both queue pointers before
// it queues the set, so earlier entries are dropped. A press against either end still answers
// k_texedit_moved.
uint32_t texedit_page() {
  if (kt_r8(k_editor_page) != k_editor_page_textures) return k_texedit_other_page;
  const uint32_t cursor = kt_r8(k_editor_cursor);
  (void)con_printf_frame(editor_cell(1, 14), k_texedit_cursor_format, cursor);
  const uint32_t next = con_printf_frame(editor_cell(1, 32), k_texedit_help_texts[0]);
  (void)con_printf_frame(next, k_texedit_help_texts[1]);
  const uint32_t edges = kt_r32(k_switch_pressed);
  if (edges & k_sw_down) {
    // The cursor stops at the end rather than wrapping: 6 becomes 7, and 7 stays 7.
    kt_w8(k_editor_cursor, cursor < k_texedit_last ? cursor + 1 : k_texedit_last);
    return k_texedit_moved;
  }
  if (edges & k_sw_up) {
    if (cursor != 0) kt_w8(k_editor_cursor, cursor - 1);
    return k_texedit_moved;
  }
  if (edges & k_sw_action) {
    // The queue starts over with the set.
    kt_w32(k_tex_queue_end, k_tex_queue);
    kt_w32(k_tex_queue_read, k_tex_queue);
    const uint32_t set = kt_r8(k_texedit_sets + kt_r8(k_chosen_car) + cursor);
    (void)tex_queue_set(set, 0, k_texedit_sizes);
    return k_texedit_queued;
  }
  return k_texedit_idle;
}

TESTMODE_TEXTURE_ROUTINES(KT_ROUTINE_FORMS)

// The tweak windows: the table, the drawing, the focus and cursor steps and
// the lever's edit of a value.
#include "game/testmode/screens/tweak.h"

#include "game/system/console.h"
#include "game/testmode/menu/console.h"
#include "game/testmode/screens/screen_kit.h"
#include "game/testmode/testmode_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"

namespace {

// How far the routines lower the stack pointer before they take their
// frame address (F = r1 - 16 then): the registered entry of the walk over
// all values, and every entry behind a prologue.
constexpr uint32_t k_print_values_frame = 80;
constexpr uint32_t k_prologue_frame = 16;
constexpr uint32_t k_frame_below = 16;
// The edit's frame address below r1 in its registered entry.
constexpr uint32_t k_edit_frame = 80;
// The measure's width and the columns between a label and its value.
constexpr uint32_t k_measure_width = 64;
constexpr uint32_t k_value_gap = 3;
constexpr uint32_t k_label_indent = 2;
constexpr uint32_t k_type_mask = 3;
constexpr uint32_t k_register_shift = 2;
constexpr uint32_t k_register_mask = 0x1F;

// The tweak windows print through the register-keeping copy. Its name is
// also the editors' print template's (menu/console.h), which would take a
// call whose arguments are not exactly the copy's types: every print here
// goes through this one call.
uint32_t print_kept(uint32_t cell, uint32_t format, uint32_t count, const uint32_t* words) {
  return con_printf_frame(cell, format, count, words);
}

uint32_t window_descriptor(uint32_t k) { return kt_r32(k_tweak_windows + k_tweak_window_bytes * k); }
uint32_t window_record(uint32_t k) { return kt_r32(k_tweak_windows + k_tweak_window_bytes * k + 4); }
void window_set(uint32_t k, uint32_t descriptor, uint32_t record) {
  kt_w32(k_tweak_windows + k_tweak_window_bytes * k, descriptor);
  kt_w32(k_tweak_windows + k_tweak_window_bytes * k + 4, record);
}

uint32_t item_at(uint32_t descriptor, uint32_t index) { return descriptor + 4 + 8 * index; }
uint32_t item_flags(uint32_t item) { return kt_r32(item) & 0xFF; }
uint32_t item_record(uint32_t item) { return kt_r32(item + 4); }

// The items before the zero flags word, at most 256.
uint32_t item_count(uint32_t descriptor) {
  uint32_t n = 0;
  while (n < k_tweak_items_most && kt_r32(item_at(descriptor, n)) != 0) n++;
  return n;
}

// The items a cursor search walks: also none past the end word 0 names.
uint32_t search_count(uint32_t descriptor) {
  const uint32_t end = kt_r32(descriptor);
  const uint32_t first = item_at(descriptor, 0);
  const uint32_t by_end = end > first ? (end - first) / 8 : 0;
  const uint32_t n = item_count(descriptor);
  return by_end < n ? by_end : n;
}

uint32_t value_type(uint32_t record) { return kt_r8(record + k_tweak_type) & k_type_mask; }

void saved_registers(uint32_t out[4]) {
  for (uint32_t i = 0; i < 4; i++) out[i] = kt_ctx.r[16 + i];
}

uint32_t value_address(uint32_t record, uint32_t frame, const uint32_t saved[4]) {
  const uint32_t reg = kt_r8(record + k_tweak_type) >> k_register_shift & k_register_mask;
  return tweak_value_base(reg, frame, saved) + kt_r32(record + k_tweak_offset);
}

uint32_t print_value_at(uint32_t column, uint32_t row, uint32_t record, uint32_t frame) {
  uint32_t saved[4];
  saved_registers(saved);
  uint32_t measured_column = column;
  uint32_t measured_row = row;
  (void)text_measure(&measured_column, &measured_row, k_measure_width, kt_r32(record + k_tweak_label));
  const uint32_t value = tweak_value_get(value_type(record), value_address(record, frame, saved));
  const uint32_t cell = text_cell(k_text_layer_0, measured_column + k_value_gap, measured_row);
  return print_kept(cell, kt_r32(record + k_tweak_format), 1, &value);
}

void set_default_at(uint32_t record, uint32_t frame) {
  uint32_t saved[4];
  saved_registers(saved);
  tweak_value_set(value_type(record), value_address(record, frame, saved),
                  kt_r32(record + k_tweak_default));
}

// The open's drawing; marked says whether any item has a caption, value or
// first-line flag.
uint32_t open_at(uint32_t descriptor, uint32_t record, uint32_t column, uint32_t row, uint32_t last,
                 uint32_t frame, bool* marked) {
  *marked = false;
  if (tweak_add_window(descriptor, record) < 0) return 0;
  kt_w8(record, column);
  kt_w8(record + 1, row);
  kt_w8(record + 3, last);
  const uint32_t n = item_count(descriptor);
  for (uint32_t i = 0; i < n; i++) {
    const uint32_t item = item_at(descriptor, i);
    const uint32_t flags = item_flags(item);
    const uint32_t line = row + i;
    const uint32_t item_rec = item_record(item);
    if (flags & (k_tweak_caption | k_tweak_value | k_tweak_first_line)) *marked = true;
    if (flags & k_tweak_caption) tweak_print_label(column, line, item_rec);
    if (flags & k_tweak_first_line) {
      tweak_print_home_cursor(column, line);
      kt_w8(record + 2, i);
    }
    if (flags & k_tweak_value) {
      set_default_at(item_rec, frame);
      (void)print_value_at(column, line, item_rec, frame);
    }
  }
  return 1;
}

void print_values_at(uint32_t frame) {
  for (uint32_t k = 0; k < k_tweak_windows_most; k++) {
    const uint32_t descriptor = window_descriptor(k);
    if (descriptor == k_tweak_free) continue;
    const uint32_t record = window_record(k);
    const uint32_t column = kt_r8(record);
    const uint32_t row = kt_r8(record + 1);
    const uint32_t n = item_count(descriptor);
    for (uint32_t i = 0; i < n; i++) {
      const uint32_t item = item_at(descriptor, i);
      if (item_flags(item) & k_tweak_value) (void)print_value_at(column, row + i, item_record(item), frame);
    }
  }
}

// The cursor line a search from line finds, stepping by +1 (down) or -1
// (up) with the wrap of its direction; answers false when no item of the
// window stops the cursor.
bool cursor_search(uint32_t descriptor, uint32_t line, bool down, uint32_t* found) {
  const uint32_t n = search_count(descriptor);
  if (n == 0) return false;
  uint32_t at;
  if (down) {
    at = line + 1 >= n ? 0 : line + 1;
  } else {
    at = line == 0 || line > n ? n - 1 : line - 1;
  }
  for (uint32_t step = 0; step < n; step++) {
    if (item_flags(item_at(descriptor, at)) & k_tweak_stop) {
      *found = at;
      return true;
    }
    if (down) {
      at = at + 1 == n ? 0 : at + 1;
    } else {
      at = at == 0 ? n - 1 : at - 1;
    }
  }
  return false;
}

uint32_t cursor_cell(uint32_t record) {
  return text_cell(k_text_layer_0, kt_r8(record), kt_r8(record + 1) + kt_r8(record + 2));
}

// A float value stepped and held within its limits (single precision).
uint32_t float_stepped(uint32_t value, uint32_t record, bool up) {
  const float step = kt_bits_float(kt_r32(record + k_tweak_step));
  float v = kt_bits_float(value);
  v = up ? v + step : v - step;
  const float least = kt_bits_float(kt_r32(record + k_tweak_least));
  const float most = kt_bits_float(kt_r32(record + k_tweak_most));
  if (v < least) v = least;
  if (v > most) v = most;
  return kt_float_bits(v);
}

// An integer value stepped in 32 bits and held within its limits, compared
// as signed numbers.
uint32_t integer_stepped(uint32_t value, uint32_t record, bool up) {
  const uint32_t step = kt_r32(record + k_tweak_step);
  const uint32_t v = up ? value + step : value - step;
  const int32_t least = static_cast<int32_t>(kt_r32(record + k_tweak_least));
  const int32_t most = static_cast<int32_t>(kt_r32(record + k_tweak_most));
  if (static_cast<int32_t>(v) < least) return static_cast<uint32_t>(least);
  if (static_cast<int32_t>(v) > most) return static_cast<uint32_t>(most);
  return v;
}

// The focus step's search: true and the window found, or false when no
// window is open.
bool next_window(uint32_t* focus) {
  uint32_t at = kt_r8(k_tweak_focus);
  for (uint32_t step = 0; step < k_tweak_windows_most; step++) {
    at = at + 1 >= k_tweak_windows_most ? 0 : at + 1;
    if (window_descriptor(at) != k_tweak_free) {
      *focus = at;
      return true;
    }
  }
  return false;
}

// An entry's work with r1 lowered by lowered, F taken 16 below that.
template <class Body>
void with_frame(uint32_t lowered, Body body) {
  const uint32_t sp = kt_ctx.r[1];
  kt_ctx.r[1] = sp - lowered;
  body(kt_ctx.r[1] - k_frame_below);
  kt_ctx.r[1] = sp;
}

}  // namespace

// ---- the table -----------------------------------------------------------------------------

void tweak_reset() {
  kt_w8(k_tweak_focus, 0);
  kt_w8(k_tweak_count, 0);
  for (uint32_t k = 0; k < k_tweak_windows_most; k++) window_set(k, k_tweak_free, k_tweak_free);
}

// A table whose count says there is room but that has no free window (one
// never reset) refuses the window rather than write past its 15.
int32_t tweak_add_window(uint32_t descriptor, uint32_t record) {
  const uint32_t count = kt_r8(k_tweak_count);
  if (count >= k_tweak_windows_most) return -1;
  for (uint32_t k = 0; k < k_tweak_windows_most; k++) {
    if (window_descriptor(k) != k_tweak_free) continue;
    kt_w8(k_tweak_count, count + 1);
    window_set(k, descriptor, record);
    return static_cast<int32_t>(k);
  }
  return -1;
}

// ---- drawing -------------------------------------------------------------------------------

uint32_t tweak_open_window(uint32_t descriptor, uint32_t record, uint32_t column, uint32_t row,
                           uint32_t last) {
  bool marked;
  return open_at(descriptor, record, column, row, last, kt_ctx.r[1] - k_frame_below, &marked);
}

void tweak_print_values() {
  with_frame(k_print_values_frame, [](uint32_t frame) { print_values_at(frame); });
}

void tweak_print_label(uint32_t column, uint32_t row, uint32_t text_word) {
  const uint32_t text = kt_r32(text_word);
  (void)print_kept(text_cell(k_text_layer_0, column + k_label_indent, row), k_tweak_caption_format,
                         1, &text);
}

void tweak_print_home_cursor(uint32_t column, uint32_t row) {
  const uint32_t mark = k_cursor_glyph;
  (void)print_kept(text_cell(k_text_layer_0, column, row), k_tweak_mark_format, 1, &mark);
}

void tweak_cursor_draw(uint32_t record) {
  const uint32_t mark = k_cursor_glyph;
  (void)print_kept(cursor_cell(record), k_tweak_cursor_format, 1, &mark);
}

void tweak_cursor_erase(uint32_t record) {
  (void)print_kept(cursor_cell(record), k_tweak_erase_format, 0, nullptr);
}

uint32_t tweak_print_value(uint32_t column, uint32_t row, uint32_t record) {
  return print_value_at(column, row, record, kt_ctx.r[1] - k_frame_below);
}

void tweak_set_default(uint32_t record) { set_default_at(record, kt_ctx.r[1] - k_frame_below); }

// ---- focus, cursor and edit ----------------------------------------------------------------

uint32_t tweak_focus_next_window() {
  if ((kt_r32(k_switch_pressed) & k_sw_tweak_focus) == 0) return 0;
  uint32_t focus;
  if (!next_window(&focus)) return 0;
  kt_w8(k_tweak_focus, focus);
  return 1;
}

uint32_t tweak_move_cursor() {
  const uint32_t edges = kt_r32(k_switch_pressed);
  bool down;
  if (edges & k_sw_tweak_down) {
    down = true;
  } else if (edges & k_sw_tweak_up) {
    down = false;
  } else {
    return 0;
  }
  const uint32_t focus = kt_r8(k_tweak_focus);
  const uint32_t descriptor = window_descriptor(focus);
  const uint32_t record = window_record(focus);
  uint32_t line;
  if (!cursor_search(descriptor, kt_r8(record + 2), down, &line)) return 0;
  tweak_cursor_erase(record);
  kt_w8(record + 2, line);
  tweak_cursor_draw(record);
  return 1;
}

uint32_t tweak_edit_value(const uint32_t saved[4], uint32_t frame) {
  const uint32_t focus = kt_r8(k_tweak_focus);
  const uint32_t descriptor = window_descriptor(focus);
  const uint32_t cursor = window_record(focus);
  const uint32_t item = item_at(descriptor, kt_r8(cursor + 2));
  if ((item_flags(item) & k_tweak_value) == 0) return 0;
  const uint32_t held = kt_r32(k_switch_record);
  const uint32_t keys = held & k_sw_tweak_hold ? held : kt_r32(k_switch_pressed);
  bool up;
  if (keys & k_sw_lever_up) {
    up = true;
  } else if (keys & k_sw_lever_down) {
    up = false;
  } else {
    return 0;
  }
  const uint32_t record = item_record(item);
  const uint32_t type = value_type(record);
  const uint32_t address = value_address(record, frame, saved);
  const uint32_t value = tweak_value_get(type, address);
  tweak_value_set(type, address,
                  type == k_tweak_float ? float_stepped(value, record, up)
                                        : integer_stepped(value, record, up));
  return 1;
}

// ---- values ----------------------------------------------------------------------------------

uint32_t tweak_value_base(uint32_t reg, uint32_t frame, const uint32_t saved[4]) {
  if (reg == 0) return 0;
  for (uint32_t i = 0; i < 4; i++) kt_w32(reg + 4 * i, saved[i]);
  return kt_r32(frame + 4 * reg - 80);
}

uint32_t tweak_value_get(uint32_t type, uint32_t address) {
  switch (type & k_type_mask) {
    case k_tweak_u8: return kt_r8(address);
    case k_tweak_u16: return kt_r16(address);
    default: return kt_r32(address);
  }
}

void tweak_value_set(uint32_t type, uint32_t address, uint32_t value) {
  switch (type & k_type_mask) {
    case k_tweak_u8: kt_w8(address, value); break;
    case k_tweak_u16: kt_w16(address, value); break;
    default: kt_w32(address, value); break;
  }
}

// ---- adapters -------------------------------------------------------------------------------

void tweak_open_window_abi() {
  kt_ctx.r[3] = tweak_open_window(kt_ctx.r[3], kt_ctx.r[4], kt_ctx.r[5], kt_ctx.r[6], kt_ctx.r[7]);
}

void tweak_open_window_frame_abi() {
  const uint32_t descriptor = kt_ctx.r[3];
  with_frame(k_prologue_frame, [descriptor](uint32_t frame) {
    bool marked;
    const uint32_t opened =
        open_at(descriptor, kt_ctx.r[4], kt_ctx.r[5], kt_ctx.r[6], kt_ctx.r[7], frame, &marked);
    kt_ctx.r[3] = opened && !marked ? kt_r32(descriptor) : opened;
  });
  frame_pop();
}

void tweak_print_label_abi() { tweak_print_label(kt_ctx.r[24], kt_ctx.r[25], kt_ctx.r[31]); }

void tweak_print_home_cursor_abi() { tweak_print_home_cursor(kt_ctx.r[24], kt_ctx.r[25]); }

void tweak_cursor_draw_abi() { tweak_cursor_draw(kt_ctx.r[4]); }

void tweak_cursor_erase_abi() { tweak_cursor_erase(kt_ctx.r[4]); }

void tweak_print_value_abi() { (void)tweak_print_value(kt_ctx.r[24], kt_ctx.r[25], kt_ctx.r[31]); }

void tweak_set_default_abi() { tweak_set_default(kt_ctx.r[31]); }

void tweak_print_values_abi() { tweak_print_values(); }

void tweak_print_values_frame_abi() {
  with_frame(k_prologue_frame, [](uint32_t frame) { print_values_at(frame); });
  frame_pop();
}

// When the focus moved: r5 the window's table offset and field 0 the
// focused descriptor against 0xFFFFFFFF.
void tweak_next_window_abi() {
  if (!tweak_focus_next_window()) return;
  const uint32_t focus = kt_r8(k_tweak_focus);
  kt_ctx.r[5] = k_tweak_window_bytes * focus;
  kt_set_crf_cmp(0, static_cast<int32_t>(window_descriptor(focus)), static_cast<int32_t>(k_tweak_free));
}

void tweak_next_window_frame_abi() {
  kt_ctx.r[3] = tweak_focus_next_window() ? kt_r8(k_tweak_focus) : 0;
  frame_pop();
}

void tweak_move_cursor_abi() { kt_ctx.r[3] = tweak_move_cursor(); }

void tweak_move_cursor_frame_abi() {
  kt_ctx.r[3] = tweak_move_cursor();
  frame_pop();
}

void tweak_edit_value_abi() {
  uint32_t saved[4];
  saved_registers(saved);
  kt_ctx.r[3] = tweak_edit_value(saved, kt_ctx.r[1] - k_edit_frame);
}

void tweak_edit_value_frame_abi() {
  uint32_t saved[4];
  saved_registers(saved);
  kt_ctx.r[3] = tweak_edit_value(saved, kt_ctx.r[1] - k_frame_below);
  frame_pop();
}

// A full table leaves r3 as it was.
void tweak_add_window_abi() {
  const int32_t index = tweak_add_window(kt_ctx.r[3], kt_ctx.r[4]);
  if (index >= 0) kt_ctx.r[3] = static_cast<uint32_t>(index);
}

void tweak_value_base_abi() {
  uint32_t saved[4];
  saved_registers(saved);
  kt_ctx.r[20] = tweak_value_base(kt_ctx.r[3], kt_ctx.r[1], saved);
}

void tweak_value_get_abi() {
  const uint32_t type = kt_ctx.r[3] & k_type_mask;
  const uint32_t value = tweak_value_get(type, kt_ctx.r[20] + kt_ctx.r[21]);
  if (type == k_tweak_float) {
    kt_ctx.f[1] = kt_bits_float(value);
  } else {
    kt_ctx.r[3] = value;
  }
}

void tweak_value_set_abi() {
  const uint32_t type = kt_ctx.r[4] & k_type_mask;
  const uint32_t value =
      type == k_tweak_float ? kt_float_bits(static_cast<float>(kt_ctx.f[1])) : kt_ctx.r[3];
  tweak_value_set(type, kt_ctx.r[20] + kt_ctx.r[21], value);
}

void tweak_get_u8_abi() { kt_ctx.r[3] = kt_r8(kt_ctx.r[20] + kt_ctx.r[21]); }

void tweak_get_float_abi() { kt_ctx.f[1] = kt_rf32(kt_ctx.r[20] + kt_ctx.r[21]); }

void tweak_set_u8_abi() { kt_w8(kt_ctx.r[20] + kt_ctx.r[21], kt_ctx.r[3]); }

void tweak_set_u32_abi() { kt_w32(kt_ctx.r[20] + kt_ctx.r[21], kt_ctx.r[3]); }

TESTMODE_TWEAK_ROUTINES(KT_ROUTINE_FORMS)

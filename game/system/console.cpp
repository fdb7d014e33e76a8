// The vblank command list, the text console and the big text, as guest
// routines at their guest addresses.
//
// Tilemap words hold two entries, the even one in the upper half, and are
// stored byte-reversed; a text entry is (attributes AND 0xC000) OR
// (character AND 0x7F). The character class tables and the font table are
// guest data: a handler the code does not know is ignored, and a text whose
// table has no end class is read to the end of guest RAM and no further.
#include "game/system/console.h"

#include "game/system/print.h"
#include "game/system/screen.h"
#include "game/system/system_map.h"
#include "game/system/tilegen.h"
#include "runtime/core/log.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/routine.h"

namespace {

constexpr uint32_t k_command_list_end =
    k_command_list + k_command_list_room * k_command_entry_bytes;

constexpr uint32_t k_row_bytes = 128;
constexpr uint32_t k_wide_row_bytes = 256;
constexpr uint32_t k_tab_bytes = 16;  // eight entries
constexpr uint32_t k_attribute_mask = 0xC000;
constexpr uint32_t k_attribute_low = 0x4000;
constexpr uint32_t k_attribute_high = 0x8000;
constexpr uint32_t k_blank_entry = 0x0020;
constexpr uint8_t k_big_text_packed_kind = 16;

bool g_list_bound_logged;

uint32_t row_bytes_of(uint32_t wide) { return wide ? k_wide_row_bytes : k_row_bytes; }
uint32_t display_wide() { return kt_r16(k_display_mode) & k_display_wide; }

bool is_mode_digit(uint32_t c) { return c >= '0' && c <= '2'; }

// The character after p, when it lies in RAM and is '0', '1' or '2'; else
// -1.
int32_t mode_digit_after(uint32_t p) {
  uint32_t next = p + 1;
  if (next >= k_ram_size) return -1;
  uint32_t c = kt_r8(next);
  return is_mode_digit(c) ? int32_t(c - '0') : -1;
}

// Clear, set or toggle (0, 1, 2) an attribute bit.
uint32_t attribute_op(uint32_t attributes, uint32_t bit, uint32_t op) {
  if (op == 0) return attributes & ~bit;
  if (op == 1) return attributes | bit;
  return attributes ^ bit;
}

// The class of a code for drawing: 0-31 their own, 32-127 class 32,
// 160-255 their own as signed bytes, 128-159 class -97.
int32_t draw_class(uint32_t c) {
  if (c < 32) return int32_t(c);
  if (c < 128) return 32;
  if (c < 160) return -97;
  return int32_t(c) - 256;
}

// ---- queueing ------------------------------------------------------------------------------

uint32_t list_pointer() { return kt_r32(k_command_list_pointer); }
void list_advance(uint32_t entry) { kt_w32(k_command_list_pointer, entry + k_command_entry_bytes); }

// The tilemap block (u16 width, u16 height, entries) of a directory's row.
uint32_t tilemap_block(uint32_t directory, uint32_t tileset) {
  return kt_r32(directory + 8 * tileset + 4);
}

void queue_blank(uint32_t routine, uint32_t position, uint32_t block) {
  uint32_t entry = list_pointer();
  kt_w32(entry, routine);
  kt_w32(entry + 4, position);
  kt_w32(entry + 8, kt_r16(block));
  kt_w32(entry + 12, kt_r16(block + 2));
  list_advance(entry);
}

// ---- drawing -------------------------------------------------------------------------------

void row_start(text_draw_state* s) {
  s->word = s->line_start & ~3u;
  s->paired = 0;
  if (s->odd_start) {
    s->pending = tilegen_word(s->word) >> 16;
    s->paired = 1;
  }
}

void flush_pending(text_draw_state* s) {
  if (!s->paired) return;
  s->last_word = text_flush(s->word, s->pending);
  s->paired = 0;
}

void put_entry(text_draw_state* s, uint32_t entry) {
  if (!s->paired) {
    s->pending = entry;
    s->paired = 1;
    return;
  }
  uint32_t word = s->pending << 16 | entry;
  tilegen_put(s->word, word);
  s->last_word = word;
  s->word += 4;
  s->paired = 0;
}

// One character's action; true at the end of the text.
bool draw_one(text_draw_state* s, uint32_t c) {
  uint32_t handler = kt_r32(k_draw_handlers + 4 * uint32_t(draw_class(c)));
  uint32_t row = row_bytes_of(s->wide);
  switch (handler) {
    case k_draw_printable:
      put_entry(s, (s->attributes & k_attribute_mask) | (c & 0x7F));
      return false;
    case k_draw_low_clear:
    case k_draw_low_set:
    case k_draw_low_toggle:
      s->attributes =
          attribute_op(s->attributes, k_attribute_low, (handler - k_draw_low_clear) / 8);
      return false;
    case k_draw_high_clear:
    case k_draw_high_set:
    case k_draw_high_toggle:
      s->attributes =
          attribute_op(s->attributes, k_attribute_high, (handler - k_draw_high_clear) / 8);
      return false;
    case k_draw_high_by_digit:
      if (int32_t op = mode_digit_after(s->text); op >= 0) {
        s->attributes = attribute_op(s->attributes, k_attribute_high, uint32_t(op));
        s->text += 1;
      }
      return false;
    case k_draw_carriage_return:
      flush_pending(s);
      s->word &= ~(row - 1);
      return false;
    case k_draw_tab:
      flush_pending(s);
      s->word = (s->word & ~(k_tab_bytes - 1)) + k_tab_bytes;
      return false;
    case k_draw_new_line:
      flush_pending(s);
      s->line_start += row;
      s->word = (s->word & ~(row - 1)) + row;
      return false;
    case k_draw_line_start_new_line:
      flush_pending(s);
      s->line_start += row;
      row_start(s);
      return false;
    case k_draw_end:
      return true;
    default:
      return false;
  }
}

// The end of a drawing: a pending entry is flushed and counts as drawn.
uint32_t draw_end(text_draw_state* s) {
  if (!s->paired) return s->word;
  flush_pending(s);
  return s->word + 2;
}

void state_to_registers(const text_draw_state& s) {
  kt_ctx.r[3] = s.text;
  kt_ctx.r[5] = s.pending;
  kt_ctx.r[6] = s.attributes;
  kt_ctx.r[7] = s.line_start;
  kt_ctx.r[8] = s.wide;
  kt_ctx.r[9] = s.odd_start;
  kt_ctx.r[10] = s.last_word;
  kt_ctx.r[11] = s.word;
  kt_ctx.r[12] = s.paired;
}

text_draw_state state_from_registers() {
  text_draw_state s;
  s.text = kt_ctx.r[3];
  s.pending = kt_ctx.r[5] & 0xFFFF;
  s.attributes = kt_ctx.r[6];
  s.line_start = kt_ctx.r[7];
  s.wide = kt_ctx.r[8];
  s.odd_start = kt_ctx.r[9];
  s.last_word = kt_ctx.r[10];
  s.word = kt_ctx.r[11];
  s.paired = kt_ctx.r[12] != 0;
  return s;
}

// ---- measuring -----------------------------------------------------------------------------

void column_wrap(uint32_t* column, uint32_t* lines, uint32_t width) {
  if (*column >= width) {
    *column -= width;
    *lines += 1;
  }
}

// ---- big text ------------------------------------------------------------------------------

// Characters up to the NUL, counted inside guest RAM.
uint32_t text_length(uint32_t text) {
  uint32_t n = 0;
  for (uint32_t p = text; p < k_ram_size && kt_r8(p) != 0; p++) n++;
  return n;
}

constexpr uint64_t k_big_text_room = (k_ram_size - k_big_text_block) / 2;

}  // namespace

// ---- the command list ----------------------------------------------------------------------

// The write pointer is guest data: the walk stays inside the list's room,
// and a pointer below the list or off an entry's boundary runs nothing.
void cmd_list_run() {
  uint32_t written = list_pointer();
  if (written != k_command_list) {
    uint32_t end = written;
    if (written < k_command_list || (written - k_command_list) % k_command_entry_bytes != 0) {
      end = k_command_list;
    } else if (written > k_command_list_end) {
      end = k_command_list_end;
    }
    if (end != written && !g_list_bound_logged) {
      g_list_bound_logged = true;
      kt_log_write(
          "[console] command list write pointer %08X lies outside its room; ran up to %08X\n",
          written, end);
    }
    // The game keeps the walk in r16 and r17 and gives its caller theirs
    // back.
    uint32_t kept_r16 = kt_ctx.r[16];
    uint32_t kept_r17 = kt_ctx.r[17];
    for (uint32_t entry = k_command_list; entry < end; entry += k_command_entry_bytes) {
      uint32_t routine = kt_r32(entry);
      kt_ctx.r[5] = routine;
      kt_ctx.r[11] = kt_r32(entry + 4);
      kt_ctx.r[3] = kt_r32(entry + 8);
      kt_ctx.r[4] = kt_r32(entry + 12);
      kt_ctx.r[16] = entry + 12;
      kt_ctx.r[17] = written - 4;
      // The guest branches through CTR, which ignores the low two bits.
      kt_ctx.ctr = routine;
      kt_call(routine & ~3u);
    }
    kt_ctx.r[16] = kept_r16;
    kt_ctx.r[17] = kept_r17;
  }
  kt_w32(k_command_list_pointer, k_command_list);
  kt_w32(k_text_buffer_pointer, k_text_buffer);
}

void cmd_queue(uint32_t routine, uint32_t r3_value, uint32_t r4_value) {
  uint32_t entry = list_pointer();
  kt_w32(entry, routine);
  kt_w32(entry + 8, r3_value);
  kt_w32(entry + 12, r4_value);
  list_advance(entry);
}

uint32_t cmd_tilemap_clear(uint32_t tilemap) {
  uint32_t entry = list_pointer();
  kt_w32(entry, k_fn_tilemap_clear);
  kt_w32(entry + 4, tilemap);
  list_advance(entry);
  return entry + k_command_entry_bytes;
}

void cmd_tileset_draw(uint32_t tileset, uint32_t position) {
  uint32_t entry = list_pointer();
  kt_w32(entry, k_fn_tileset_draw);
  kt_w32(entry + 4, position);
  kt_w32(entry + 8, tileset);
  kt_w32(entry + 12, kt_r16(k_tile_bases + 2 * tileset));
  list_advance(entry);
}

void cmd_tileset_blank(uint32_t tileset, uint32_t position) {
  queue_blank(k_fn_tilemap_fill_blank, position, tilemap_block(kt_r32(k_tileset_dir), tileset));
}

// The extra directory numbers its tilesets after the main ones.
void cmd_extra_tileset_blank(uint32_t tileset, uint32_t position) {
  tiles_select_extra();
  queue_blank(k_fn_extra_blank_fill, position, tilemap_block(kt_r32(k_tileset_dir), tileset));
  tiles_select_main();
}

void cmd_blank_fill(uint32_t position, uint32_t width, uint32_t height) {
  uint32_t entry = list_pointer();
  kt_w32(entry, k_fn_tilemap_fill_blank);
  kt_w32(entry + 4, position);
  kt_w32(entry + 8, width);
  kt_w32(entry + 12, height);
  list_advance(entry);
}

// ---- texts ---------------------------------------------------------------------------------

// The printing is a guest call and is charged as one.
uint32_t con_printf(uint32_t cell, uint32_t args, uint32_t format, uint32_t routine,
                    uint32_t extra) {
  uint32_t entry = list_pointer();
  uint32_t text = kt_r32(k_text_buffer_pointer);
  kt_w32(entry, routine);
  kt_w32(entry + 4, cell);
  kt_w32(entry + 8, text);
  kt_w32(entry + 12, extra);
  uint32_t end = kt_dcall(k_fn_vorn_vsprintf,
                          [text, format, args] { return vorn_vsprintf(text, format, args); });
  kt_w32(k_text_buffer_pointer, end + 1);
  uint32_t position = text_advance(text, cell);
  list_advance(entry);
  return position;
}

uint32_t text_advance(uint32_t text, uint32_t position) {
  uint32_t row = row_bytes_of(display_wide());
  uint32_t line_start = position;
  for (uint32_t p = text; p < k_ram_size; p++) {
    uint32_t c = kt_r8(p);
    if (c >= 160) continue;
    if (c >= 32) {
      position += 2;
      continue;
    }
    switch (kt_r32(k_advance_handlers + 4 * c)) {
      case k_advance_carriage_return:
        position &= ~(row - 1);
        break;
      case k_advance_tab:
        position = (position & ~(k_tab_bytes - 1)) + k_tab_bytes;
        break;
      case k_advance_end:
        return position;
      case k_advance_next_row:
        position = (position & ~(row - 1)) + row;
        break;
      case k_advance_line_start_row:
        line_start += row;
        position = line_start;
        break;
      case k_advance_skip_digit:
        if (mode_digit_after(p) >= 0) p++;
        break;
      default:
        break;
    }
  }
  return position;
}

void text_draw_begin(text_draw_state* state, uint32_t text, uint32_t position) {
  state->text = text - 1;
  state->line_start = position;
  state->attributes = 0;
  state->wide = display_wide();
  state->odd_start = position & 2;
  state->pending = 0;
  state->last_word = 0;
  row_start(state);
}

uint32_t text_draw_char(text_draw_state* s, uint32_t c) {
  for (;;) {
    if (draw_one(s, c & 0xFF)) break;
    uint32_t next = s->text + 1;
    if (next >= k_ram_size) break;
    s->text = next;
    c = kt_r8(next);
  }
  return draw_end(s);
}

namespace {

uint32_t draw_text(text_draw_state* s, uint32_t text, uint32_t position) {
  text_draw_begin(s, text, position);
  if (text >= k_ram_size) return draw_end(s);
  s->text = text;
  return text_draw_char(s, kt_r8(text));
}

}  // namespace

uint32_t text_draw(uint32_t text, uint32_t position) {
  text_draw_state s;
  return draw_text(&s, text, position);
}

uint32_t text_flush(uint32_t position, uint32_t pending) {
  uint32_t address = position & ~3u;
  uint32_t word = ((pending & ~0x80u) & 0xFFFF) << 16 | (tilegen_word(address) & 0xFFFF);
  tilegen_put(address, word);
  return word;
}

uint32_t text_measure(uint32_t* column, uint32_t* lines, uint32_t width, uint32_t text) {
  uint32_t start_column = *column;
  uint32_t p = text;
  for (; p < k_ram_size; p++) {
    uint32_t c = kt_r8(p);
    switch (kt_r32(k_measure_handlers + 4 * kt_r8(k_measure_classes + c))) {
      case k_measure_end:
        return p;
      case k_measure_printable:
        *column += 1;
        column_wrap(column, lines, width);
        break;
      case k_measure_tab:
        *column = (*column & ~7u) + 8;
        column_wrap(column, lines, width);
        break;
      case k_measure_start_column_line:
        *lines += 1;
        *column = start_column;
        break;
      case k_measure_keep_column_line:
        *lines += 1;
        break;
      case k_measure_column0_line:
        *lines += 1;
        *column = 0;
        break;
      case k_measure_column0:
        *column = 0;
        break;
      case k_measure_skip_digit:
        if (mode_digit_after(p) >= 0) p++;
        break;
      default:
        break;
    }
  }
  return p;
}

// ---- big text ------------------------------------------------------------------------------

// Character i's block of width x rows entries lies at column i x width of a
// block whose rows are (length x width) entries long. A block that would
// run past the end of guest RAM is not composed.
uint32_t big_text_compose(uint32_t text, uint32_t first, uint32_t high, uint32_t width,
                          uint32_t rows, uint32_t base, bool packed) {
  uint32_t length = text_length(text);
  uint32_t block_width = length * width;
  if (uint64_t(length) * width * rows > k_big_text_room) {
    kt_log_write("[console] big text of %u characters of %u x %u entries does not fit in RAM\n",
                 length, width, rows);
    return block_width;
  }
  for (uint32_t i = 0; i < length; i++) {
    uint32_t c = kt_r8(text + i);
    uint32_t at = k_big_text_block + 2 * i * width;
    uint32_t g = (c - first) * width * rows;
    uint32_t m = packed ? (g | high) : g + base;
    for (uint32_t r = 0; r < rows; r++, at += 2 * block_width) {
      for (uint32_t x = 0; x < width; x++, m++) {
        uint32_t e;
        if (c == ' ') {
          e = k_blank_entry;
        } else if (packed) {
          e = base + ((m << 15) | (m >> 1));
        } else {
          e = m | ((m << 7) & 0x4000);
        }
        kt_w16(at + 2 * x, e & 0xFFFF);
      }
    }
  }
  return block_width;
}

// A font is {first character, kind, high bits, tileset slot}; the high
// bits go into the tile number shifted left by 15.
uint32_t big_text_draw(uint32_t text, uint32_t font, uint32_t position, uint32_t width,
                       uint32_t rows) {
  uint32_t row = kt_r32(k_big_text_fonts) + 4 * font;
  uint32_t first = kt_r8(row);
  uint32_t kind = kt_r8(row + 1);
  uint32_t high = kt_r8(row + 2) << 15;
  uint32_t base = kt_r16(k_tile_bases + 2 * kt_r8(row + 3));
  uint32_t block_width =
      big_text_compose(text, first, high, width, rows, base, kind == k_big_text_packed_kind);
  return tilemap_blit(k_big_text_source, block_width, rows, 0, position);
}

void console_reset() { g_list_bound_logged = false; }

// ---- adapters ------------------------------------------------------------------------------

void cmd_queue_abi() {
  const uint32_t* r = kt_ctx.r;
  cmd_queue(r[7], r[4] << 16 | (r[3] & 0xFFFF), r[6] << 16 | (r[5] & 0xFFFF));
}

void cmd_tilemap_clear_abi() {
  kt_ctx.r[3] = cmd_tilemap_clear(kt_ctx.r[11]);
  kt_ctx.r[4] = k_fn_tilemap_clear;
}

// The drawing leaves its state in the registers, r11 the final position.
void text_draw_abi() {
  text_draw_state s;
  uint32_t end = draw_text(&s, kt_ctx.r[3], kt_ctx.r[11]);
  state_to_registers(s);
  kt_ctx.r[11] = end;
}

void text_draw_cr_abi() {
  uint32_t r5 = kt_ctx.r[5], r6 = kt_ctx.r[6], r10 = kt_ctx.r[10];
  text_draw_abi();
  kt_ctx.r[5] = r5;
  kt_ctx.r[6] = r6;
  kt_ctx.r[10] = r10;
}

// The character in r4, the drawing's state where the drawing leaves it.
void text_draw_char_abi() {
  text_draw_state s = state_from_registers();
  uint32_t end = text_draw_char(&s, kt_ctx.r[4]);
  state_to_registers(s);
  kt_ctx.r[11] = end;
}

void text_measure_abi() {
  uint32_t column = kt_ctx.r[3], lines = kt_ctx.r[4];
  kt_ctx.r[6] = text_measure(&column, &lines, kt_ctx.r[5], kt_ctx.r[6]);
  kt_ctx.r[3] = column;
  kt_ctx.r[4] = lines;
}

// The packed numbering when condition field 0 holds equal (the font's kind
// compared with 16).
void big_text_compose_abi() {
  const uint32_t* r = kt_ctx.r;
  bool packed = kt_crf(0) & k_cr_eq;
  kt_ctx.r[6] = big_text_compose(r[3], r[4], r[5], r[6], r[7], r[8], packed);
}

// The blit is the last step: its registers are left as it leaves them.
void big_text_draw_abi() {
  const uint32_t* r = kt_ctx.r;
  uint32_t text = r[3], width = r[6], rows = r[7], position = r[11];
  uint32_t length = text_length(text);
  uint32_t end = big_text_draw(text, r[4], position, width, rows);
  tilemap_blit_left(k_big_text_source, length * width, rows, 0, position);
  kt_ctx.r[11] = end;
}

SYSTEM_CONSOLE_ROUTINES(KT_ROUTINE_FORMS)

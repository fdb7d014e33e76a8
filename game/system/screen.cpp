// The screens' tile sets and the tilemap drawing, as guest routines at their
// guest addresses. The blits run directly and, most often, as commands of
// the vblank command list; the scroll commit runs in the vblank routine.
#include "game/system/screen.h"

#include "game/system/console.h"
#include "game/system/system_map.h"
#include "game/system/system_services.h"
#include "game/system/tilegen.h"
#include "runtime/core/log.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/device.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/guest/guest_sys.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"

namespace {

constexpr uint32_t k_source_header = 4;
// No memory of the board shows more than 8 MB in one window: a block of
// more entries than that cannot be a source, and its blit would write for
// billions of steps.
constexpr uint64_t k_blit_max_entries = (uint64_t(8) << 20) / 2;

constexpr uint32_t k_blank_entry = 0x0020;
constexpr uint32_t k_blank_pair = k_blank_entry << 16 | k_blank_entry;

constexpr uint32_t k_layers = 4;
// The scroll registers keep Y in bits 16-24 and X in bits 0-9 (wide) or 0-8.
constexpr uint32_t k_scroll_mask_wide = 0x01FF03FF;
constexpr uint32_t k_scroll_mask = 0x01FF01FF;
constexpr uint32_t k_scroll_layer_off = 0x80000000;  // set while the layer's flag bit is clear
constexpr uint32_t k_scroll_bit15 = 0x8000;
constexpr uint32_t k_scroll_bit15_flags = 4;  // flag bit 4 + i sets layer i's bit 15

// A screen row's position that keeps the current one (the extra load only).
constexpr uint32_t k_position_keep = ~uint32_t{0};
// The tile positions a list load may fill, as the guest compares them.
constexpr uint32_t k_position_bound = k_tile_position_limit + 1;

// A tileset number with this bit ends a list.
constexpr uint32_t k_list_end_bit = 0x8000;

// The LZSS items: a flag bit a literal (set) or a reference (clear); a
// reference's length is its low nibble + 3.
constexpr uint32_t k_lzss_flags_left = 0xFF00;
constexpr uint32_t k_lzss_min_match = 3;
// Guest instructions a window byte cleared and an output byte cost.
constexpr uint32_t k_lzss_clear_insns = 1;
constexpr uint32_t k_lzss_byte_insns = 8;


// Two entries added to the base in both halves as one 32-bit number: a
// carry out of the lower entry goes into the upper one.
uint32_t pair_plus_base(uint32_t upper, uint32_t lower, uint32_t base) {
  return (upper << 16 | lower) + (base << 16 | base);
}

uint32_t words_per_row(uint32_t target, uint32_t width) {
  return uint32_t(((target & 2) + 2 * uint64_t(width) + 3) / 4);
}

// The end (exclusive) of the memory or device window that holds address:
// guest RAM, the tilemaps (which end at palette RAM), the rest of video
// memory, the board's other memories, a register device's window. An
// address in none of them (unassigned space, the ROM windows) has no room.
uint64_t room_end(uint32_t address) {
  struct window {
    uint32_t base;
    uint64_t size;
  };
  const window memories[] = {
      {0, k_ram_size},
      {k_tilemaps, k_tilemaps_end - k_tilemaps},
      {k_vram_base, k_vram_size},
      {k_backup_base, k_backup_size},
      {k_cull_lo_base, k_cull_lo_size},
      {k_cull_hi_base, k_cull_hi_size},
      {k_poly_base, k_poly_size},
  };
  for (const window& w : memories) {
    if (address >= w.base && address - w.base < w.size) return w.base + w.size;
  }
  const kt_device* device = bus_device_at(address);
  if (device && device->size && address - device->base < device->size) {
    return uint64_t(device->base) + device->size;
  }
  return address;
}

// The entries of a blit: a source block's, base added.
struct block_entries {
  uint32_t first;  // the first entry's address
  uint32_t width;
  uint32_t base;
  uint32_t row;  // the current row's first entry
  void row_begin(uint32_t r) { row = first + 2 * width * r; }
  uint32_t one(uint32_t i) const { return (kt_r16(row + 2 * i) + base) & 0xFFFF; }
  uint32_t pair(uint32_t i) const {
    return pair_plus_base(kt_r16(row + 2 * i), kt_r16(row + 2 * i + 2), base);
  }
};

// The entries of a blank fill.
struct blank_entries {
  void row_begin(uint32_t) {}
  uint32_t one(uint32_t) const { return k_blank_entry; }
  uint32_t pair(uint32_t) const { return k_blank_pair; }
};

// Writes width x height entries from target, rows 128 bytes apart: at an odd
// start the first word keeps its upper entry, at an odd end the last word
// keeps its lower entry. No word at or past the end of the target's memory
// is written (every word is 4-aligned, as that end is).
template <class Entries>
void rect_write(uint32_t target, uint32_t width, uint32_t height, Entries entries) {
  uint32_t first_row = target & ~3u;
  uint64_t end = room_end(first_row);
  bool odd_start = target & 2;
  uint64_t row = first_row;
  for (uint32_t r = 0; r < height && row < end; r++, row += k_blit_row_bytes) {
    entries.row_begin(r);
    uint64_t word = row;
    uint32_t i = 0;
    uint32_t left = width;
    if (odd_start && left > 0) {
      uint32_t kept = tilegen_word(uint32_t(word)) & 0xFFFF0000u;
      tilegen_put(uint32_t(word), kept | entries.one(i));
      word += 4;
      i += 1;
      left -= 1;
    }
    for (; left >= 2 && word < end; left -= 2, i += 2, word += 4) {
      tilegen_put(uint32_t(word), entries.pair(i));
    }
    if (left == 1 && word < end) {
      uint32_t kept = tilegen_word(uint32_t(word)) & 0xFFFF;
      tilegen_put(uint32_t(word), entries.one(i) << 16 | kept);
    }
  }
}

bool rect_too_large(const char* what, uint32_t width, uint32_t height, uint32_t target) {
  if (uint64_t(width) * height <= k_blit_max_entries) return false;
  kt_log_write("[screen] a %s of %u x %u entries at %08X exceeds any source: not drawn\n", what,
               width, height, target);
  return true;
}

void tiles_bank_select() {
  uint32_t old_bank = 0, word = 0;
  // The selection goes on whether the board takes the bank or not.
  static_cast<void>(crom_set_bank(k_tiles_crom_bank, &old_bank, &word));
}

// The tilemap block of tileset t of the selected directory, when t is below
// its count.
bool tileset_tilemap_block(uint32_t tileset, uint32_t* block) {
  uint32_t count = kt_r32(k_tileset_count);
  if (tileset >= count) {
    kt_log_write("[screen] tileset %u is not below the directory's count %u: not drawn\n", tileset,
                 count);
    return false;
  }
  *block = kt_r32(kt_r32(k_tileset_dir) + 8 * tileset + 4);
  return true;
}

uint32_t screen_row(uint32_t screen) { return k_screen_rows + 8 * screen; }

// Loads the list of a screen row from the row's position (a position of
// k_position_keep keeps the current one when keep_unset is set).
uint32_t screen_row_load(uint32_t row, bool keep_unset) {
  uint32_t position = kt_r32(row);
  if (!keep_unset || position != k_position_keep) kt_w32(k_tile_next, position);
  return tilesets_load(kt_r32(row + 4));
}

// Whether a list's number at is one the list load uploads.
bool list_number_loads(uint32_t number) {
  return !(number & k_list_end_bit) && number < kt_r32(k_tileset_count);
}

// The registers a screen's list load leaves, the list starting at list.
void list_load_left(uint32_t list, uint32_t stop) {
  uint32_t set_ca = tilesets_load_set_ca(list, stop);
  tilesets_load_left(stop);
  if (set_ca) kt_ctx.xer |= k_xer_ca;
}

// The LZSS input: a host view of the compressed bytes when the device map
// has one, else byte reads through it.
struct lzss_input {
  const uint8_t* view;
  uint32_t source;
  uint32_t length;
  uint32_t at;
  bool more() const { return at < length; }
  uint32_t left() const { return length - at; }
  uint32_t next() {
    uint32_t i = at++;
    return view ? view[i] : bus_read8(source + i);
  }
};

}  // namespace

// ---- directories and tile sets -------------------------------------------------------------

void tiles_init() {
  tiles_select_main();
  kt_w32(k_big_text_fonts, k_big_text_font_table);
  kt_w32(k_palette_queue_count, 0);
  kt_w32(k_palette_queue_read, 0);
}

void tiles_select_main() {
  tiles_bank_select();
  kt_w32(k_tileset_count, kt_r32(k_main_dir_count));
  kt_w32(k_tileset_dir, k_main_dir);
}

// The extra rows lie as far below the extra directory's first row as the
// main directory has rows, so the extra tilesets follow the main numbers.
void tiles_select_extra() {
  tiles_bank_select();
  uint32_t main_count = kt_r32(k_main_dir_count);
  kt_w32(k_tileset_count, main_count + kt_r32(k_extra_dir_count));
  kt_w32(k_tileset_dir, k_extra_dir - 8 * main_count);
}

uint32_t screen_tiles_load(uint32_t screen) {
  tiles_bank_select();
  return screen_row_load(screen_row(screen), false);
}

uint32_t screen_tiles_load_extra(uint32_t screen) {
  tiles_select_extra();
  uint32_t stop = screen_row_load(screen_row(screen), true);
  tiles_select_main();
  return stop;
}

// The list lies in the program image: its walk ends at the end of guest
// RAM when no end mark comes first.
void palettes_reload_listed() {
  tiles_bank_select();
  for (uint32_t at = k_palette_reload_list; at <= k_ram_size - 4; at += 4) {
    uint32_t tileset = kt_r16(at);
    if (tileset == k_palette_reload_end) break;
    palette_reload(tileset, kt_r16(at + 2), 1);
  }
}

// ---- scroll and reset ----------------------------------------------------------------------

void layers_scroll_commit() {
  uint32_t mask = kt_r16(k_display_mode) & k_display_wide ? k_scroll_mask_wide : k_scroll_mask;
  uint32_t flags = kt_r8(k_scroll_flags);
  for (uint32_t i = 0; i < k_layers; i++) {
    uint32_t scroll = kt_r32(k_scroll_words + 4 * i);
    uint32_t v = (scroll << 16 | scroll >> 16) & mask;
    if (!(flags & (1u << i))) v |= k_scroll_layer_off;
    if (flags & (1u << (k_scroll_bit15_flags + i))) v |= k_scroll_bit15;
    tilegen_put(k_tilegen_scroll + 4 * i, v);
  }
}

void screen_reset() {
  for (uint32_t i = 0; i < k_tilemap_count; i++) {
    static_cast<void>(cmd_tilemap_clear(k_tilemaps + k_tilemap_size * i));
  }
  cmd_queue(k_fn_tilegen_line_mask_set, k_reset_line_mask_first, k_reset_line_mask_value);
  kt_w8(k_scroll_flags, 0);
  for (uint32_t i = 0; i < k_layers; i++) kt_w32(k_scroll_words + 4 * i, 0);
  system_world().render_state_defaults();
}

// ---- drawing ---------------------------------------------------------------------------------

uint32_t tilemap_blit(uint32_t source, uint32_t width, uint32_t height, uint32_t base,
                      uint32_t target) {
  uint32_t end = (target & ~3u) + k_blit_row_bytes * height;
  if (rect_too_large("blit", width, height, target)) return end;
  rect_write(target, width, height,
             block_entries{source + k_source_header, width, base & 0xFFFF, 0});
  return end;
}

uint32_t tileset_draw(uint32_t tileset, uint32_t base, uint32_t target) {
  uint32_t block = 0;
  if (!tileset_tilemap_block(tileset, &block)) return target;
  return tilemap_blit(block, kt_r16(block), kt_r16(block + 2), base, target);
}

uint32_t tilemap_fill_blank(uint32_t width, uint32_t height, uint32_t target) {
  uint32_t end = (target & ~3u) + k_blit_row_bytes * height;
  if (rect_too_large("blank fill", width, height, target)) return end;
  rect_write(target, width, height, blank_entries{});
  return end;
}

uint32_t extra_tileset_draw(uint32_t tileset, uint32_t base, uint32_t target) {
  tiles_select_extra();
  uint32_t end = tileset_draw(tileset, base, target);
  tiles_select_main();
  return end;
}

uint32_t extra_blank_fill(uint32_t width, uint32_t height, uint32_t target) {
  tiles_select_extra();
  uint32_t end = tilemap_fill_blank(width, height, target);
  tiles_select_main();
  return end;
}

// ---- LZSS ------------------------------------------------------------------------------------

// The window is guest RAM, so a destination that overlaps it sees the
// window's bytes change under it, as on the board.
uint32_t lzss_unpack_uncharged(uint32_t source, uint32_t length, uint32_t destination) {
  lzss_input in{bus_read_span(source, length), source, length, 0};
  uint64_t room = room_end(destination) - destination;
  for (uint32_t i = 0; i < k_lzss_window_start; i++) kt_w8(k_lzss_window + i, 0);
  uint32_t r = k_lzss_window_start;
  uint32_t flags = 0;
  uint64_t written = 0;
  auto put = [&](uint32_t byte) {
    kt_w8(destination + uint32_t(written), byte);
    kt_w8(k_lzss_window + r, byte);
    r = (r + 1) & (k_lzss_window_bytes - 1);
    written++;
  };
  bool cut = false;  // output was left when the room ran out
  while (written < room) {
    // The marker bits ORed in above the flag byte shift down with it: while
    // bit 8 is set, items of the byte remain.
    flags >>= 1;
    if (!(flags & 0x100)) {
      if (!in.more()) break;
      flags = in.next() | k_lzss_flags_left;
    }
    if (flags & 1) {
      if (!in.more()) break;
      put(in.next());
      continue;
    }
    if (in.left() < 2) break;
    uint32_t low = in.next();
    uint32_t high = in.next();
    uint32_t position = (high >> 4) << 8 | low;
    uint32_t count = (high & 0x0F) + k_lzss_min_match;
    uint32_t k = 0;
    for (; k < count && written < room; k++) {
      put(kt_r8(k_lzss_window + ((position + k) & (k_lzss_window_bytes - 1))));
    }
    cut = k < count;
  }
  if (cut || (written >= room && in.more())) {
    kt_log_write(
        "[screen] an LZSS stream from %08X would pass its destination's end at %08X: cut\n", source,
        uint32_t(destination + room));
  }
  return uint32_t(written);
}

uint32_t lzss_unpack(uint32_t source, uint32_t length, uint32_t destination) {
  uint32_t written = lzss_unpack_uncharged(source, length, destination);
  kt_cyc += k_lzss_window_start * k_lzss_clear_insns + written * k_lzss_byte_insns;
  return written;
}

// ---- the registers the game's routines leave -------------------------------------------------

void tilemap_blit_left(uint32_t source, uint32_t width, uint32_t height, uint32_t base,
                       uint32_t target) {
  uint32_t end = (target & ~3u) + k_blit_row_bytes * height;
  uint32_t words = words_per_row(target, width);
  uint32_t last_row = end - k_blit_row_bytes;
  kt_ctx.r[5] = last_row;
  kt_ctx.r[6] = words;
  kt_ctx.r[7] = 0;
  kt_ctx.r[8] = source + k_source_header + 2 * width * height;
  kt_ctx.r[9] = (base & 0xFFFF) * 0x10001u;
  kt_ctx.r[10] = words ? last_row + 4 * (words - 1) : last_row;
  kt_ctx.r[11] = end;
  kt_set_cr0(0);
}

// A list that stopped at its end mark or at a number out of range compares
// that number with the count; one that stopped on a filled position
// compares the position with the bound. Both compare unsigned.
void tilesets_load_left(uint32_t stop) {
  uint32_t number = kt_r16(stop);
  uint32_t count = kt_r32(k_tileset_count);
  uint32_t position = kt_r32(k_tile_next);
  kt_ctx.r[3] = stop;
  kt_ctx.r[4] = position;
  kt_ctx.r[5] = number;
  kt_ctx.r[6] = kt_r32(k_tileset_dir) + 8 * number;
  kt_ctx.r[7] = count;
  if (list_number_loads(number)) {
    kt_set_cr0(position == k_position_bound ? 0 : position > k_position_bound ? 1 : -1);
  } else {
    kt_set_cr0(number == count ? 0 : number > count ? 1 : -1);
  }
}

// Every number before stop was uploaded; the one at stop only when it did
// not end the list (the load stopped on the positions after it).
uint32_t tilesets_load_set_ca(uint32_t list, uint32_t stop) {
  if (stop < list) return 0;
  uint32_t examined = (stop - list) / 2 + 1;
  uint32_t directory = kt_r32(k_tileset_dir);
  for (uint32_t n = 0; n < examined; n++) {
    uint32_t number = kt_r16(list + 2 * n);
    if (!list_number_loads(number)) break;
    uint32_t kind = kt_r16(kt_r32(directory + 8 * number));
    if (kind == k_tileset_4bpp || kind == k_tileset_8bpp) return 1;
  }
  return 0;
}

void crom_tile_bank_left() {
  uint32_t identity = kt_r32(k_identity_copy);
  kt_ctx.r[5] = identity;
  kt_set_cr0(bus_read32(k_rom_identity) == identity ? 0 : 1);
}

// ---- adapters ------------------------------------------------------------------------------

// The directory selections leave the bank test's registers.
void tiles_init_abi() {
  tiles_init();
  crom_tile_bank_left();
}

void tiles_select_main_abi() {
  tiles_select_main();
  crom_tile_bank_left();
}

void tiles_select_extra_abi() {
  tiles_select_extra();
  crom_tile_bank_left();
}

// r3 the screen; the list load's registers.
void screen_tiles_load_abi() {
  uint32_t row = screen_row(kt_ctx.r[3]);
  uint32_t stop = screen_tiles_load(kt_ctx.r[3]);
  list_load_left(kt_r32(row + 4), stop);
}

// The list load's registers, then the main selection's bank test.
void screen_tiles_load_extra_abi() {
  uint32_t row = screen_row(kt_ctx.r[3]);
  tiles_select_extra();
  uint32_t stop = screen_row_load(row, true);
  list_load_left(kt_r32(row + 4), stop);
  tiles_select_main();
  crom_tile_bank_left();
}

// The source in r8, width r6, height r7, base r4 and target r11; no result
// register of its own.
void tilemap_blit_abi() {
  const uint32_t* r = kt_ctx.r;
  uint32_t source = r[8], width = r[6], height = r[7], base = r[4], target = r[11];
  static_cast<void>(tilemap_blit(source, width, height, base, target));
  tilemap_blit_left(source, width, height, base, target);
}

// r3 the tileset, r4 the base, r11 the target; the blit's registers, none
// for a tileset out of range.
void tileset_draw_abi() {
  uint32_t tileset = kt_ctx.r[3], base = kt_ctx.r[4], target = kt_ctx.r[11];
  uint32_t block = 0;
  if (!tileset_tilemap_block(tileset, &block)) return;
  uint32_t width = kt_r16(block), height = kt_r16(block + 2);
  static_cast<void>(tilemap_blit(block, width, height, base, target));
  tilemap_blit_left(block, width, height, base, target);
}

void extra_tileset_draw_abi() {
  tiles_select_extra();
  tileset_draw_abi();
  tiles_select_main();
  crom_tile_bank_left();
}

void extra_blank_fill_abi() {
  tiles_select_extra();
  tilemap_fill_blank_abi();
  tiles_select_main();
  crom_tile_bank_left();
}

// r3 the source - 1, r4 the compressed length, r5 the destination - 1 (the
// guest's loops step before each byte); no result register.
void lzss_unpack_abi() {
  static_cast<void>(lzss_unpack(kt_ctx.r[3] + 1, kt_ctx.r[4], kt_ctx.r[5] + 1));
}

SYSTEM_SCREEN_ROUTINES(KT_ROUTINE_FORMS)

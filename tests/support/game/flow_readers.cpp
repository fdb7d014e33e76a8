/*
 * Turns the queues and lists that game code leaves in guest memory into vectors a test can
 * compare. The command list is decoded in one place, and the text and screen readers each filter
 * or label that result. Reading consumes nothing, so the same state can be read repeatedly; only
 * the reset writes, and it is what separates one step's commands from the next.
 */
#include "tests/support/game/flow_readers.h"

#include "game/system/system_map.h"
#include "game/system/system_routines.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"

namespace kt_test {

namespace {

constexpr uint32_t k_text_chars_max = 40;

std::string text_at(uint32_t address) {
  std::string text;
  // The range test comes before the read, so an argument that is no RAM address gives an empty
  // string.
  for (uint32_t a = address; a < k_ram_size && kt_r8(a) && text.size() < k_text_chars_max; a++) {
    text += char(kt_r8(a));
  }
  return text;
}

bool in_text_buffer(uint32_t address) {
  // The end is the current write pointer, so right after a reset no address counts as text.
  return address >= k_text_buffer && address < kt_r32(k_text_buffer_pointer);
}

uint32_t byte_swap(uint32_t v) { return __builtin_bswap32(v); }

}  // namespace

std::vector<uint32_t> sound_commands() {
  std::vector<uint32_t> out;
  const uint32_t depth = k_queue_ring_bytes / 4;
  uint32_t count = kt_r8(k_queue_count);
  // A count beyond the ring's depth would return the same entries twice.
  if (count > depth) count = depth;
  uint32_t offset = kt_r8(k_queue_read) % k_queue_ring_bytes;
  for (uint32_t i = 0; i < count; i++) {
    out.push_back(kt_r32(k_queue_ring + offset) & 0xFFFFFF);
    offset = (offset + 4) % k_queue_ring_bytes;
  }
  return out;
}

std::vector<uint8_t> drive_commands() {
  std::vector<uint8_t> out;
  // The byte index wraps by itself: read 254 and write 1 give entries 254, 255 and 0. Equal
  // indices mean empty.
  for (uint8_t i = kt_r8(k_drive_read); i != kt_r8(k_drive_write); i++) {
    out.push_back(kt_r8(k_drive_ring + i));
  }
  return out;
}

std::vector<vblank_command> vblank_commands() {
  std::vector<vblank_command> out;
  const uint32_t end = kt_r32(k_command_list_pointer);
  for (uint32_t e = k_command_list; e < end && e + 16 <= k_ram_size; e += 16) {
    out.push_back({kt_r32(e), kt_r32(e + 4), kt_r32(e + 8), kt_r32(e + 12)});
  }
  return out;
}

std::vector<printed_text> printed() {
  std::vector<printed_text> out;
  for (const vblank_command& c : vblank_commands()) {
    if (in_text_buffer(c.r3)) out.push_back({c.routine, c.r11, text_at(c.r3), c.r4});
  }
  return out;
}

void command_list_reset() {
  // Old entries stay in RAM, but the readers stop at the rewound pointers.
  kt_w32(k_command_list_pointer, k_command_list);
  kt_w32(k_text_buffer_pointer, k_text_buffer);
}

std::vector<queued_text> queued_texts() {
  std::vector<queued_text> out;
  for (const vblank_command& c : vblank_commands())
    out.push_back({c.routine, c.r11, text_at(c.r3)});
  return out;
}

std::vector<screen_op> screen_ops() {
  std::vector<screen_op> out;
  for (const vblank_command& c : vblank_commands()) {
    // Tested first, so a command with buffered text is 'T' whatever its routine.
    if (in_text_buffer(c.r3)) {
      out.push_back({'T', c.r11, c.routine});
    } else if (c.routine == k_fn_tileset_draw) {
      out.push_back({'D', c.r3, c.r11});
    } else if (c.routine == k_fn_tilemap_fill_blank) {
      out.push_back({'B', c.r11, 0});
    } else if (c.routine == k_fn_tilegen_line_mask_clear) {
      out.push_back({'O', c.r3, c.r4});
    } else if (c.routine == k_fn_tilegen_line_mask_set) {
      out.push_back({'C', c.r3, c.r4});
    } else if (c.routine == k_fn_tilemap_clear) {
      out.push_back({'K', c.r11, 0});
    } else {
      // Unknown routines are kept, so the result has one entry per command, in list order.
      out.push_back({'?', c.routine, 0});
    }
  }
  return out;
}

// A cell is half of a byte-reversed word: the word's upper half holds the
// cell at the even address.
uint16_t tile_cell_word(uint32_t page, uint32_t column, uint32_t row) {
  // A row is 64 cells of two bytes. With page 0, column 3, row 1 the cell is at 134, the word read
  // is at 132, and bit 1 selects its lower half.
  const uint32_t cell = page + 128 * row + 2 * column;
  const uint32_t word = byte_swap(bus_read32(cell & ~3u));
  return uint16_t((cell & 2) ? word : word >> 16);
}

uint32_t line_mask_word(uint32_t line) { return byte_swap(bus_read32(k_line_masks + 4 * line)); }

}  // namespace kt_test

// Readers that turn what the game's services left in guest memory into rows
// a test can compare: the sound commands waiting in the ring at 0x100180,
// the drive-board bytes waiting in its ring, the vblank command list and
// the texts queued on it by con_printf, tilemap cells and line-mask words.
//
//   EXPECT_EQ(kt_test::sound_commands(), (std::vector<uint32_t>{0xA01213}));
//   EXPECT_EQ(kt_test::printed().at(0).attribute, 1u);
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kt_test {

// The 24-bit commands waiting in the sound ring, oldest first: from the read
// offset, as many as the count byte says (at most the ring's 32).
std::vector<uint32_t> sound_commands();

// The bytes waiting in the drive board's ring, oldest first: from the read
// index up to the write index.
std::vector<uint8_t> drive_commands();

// The vblank command list from its start up to its write pointer, each
// entry as queued: the routine and its r11, r3 and r4 words.
struct vblank_command {
  uint32_t routine, r11, r3, r4;
  bool operator==(const vblank_command&) const = default;
};
std::vector<vblank_command> vblank_commands();

// The list's entries whose r3 points into the text buffer (the texts of
// con_printf), with that text (at most 40 characters): the draw routine,
// the cell, the text and the attribute word.
struct printed_text {
  uint32_t routine, cell;
  std::string text;
  uint32_t attribute;
  bool operator==(const printed_text&) const = default;
};
std::vector<printed_text> printed();

// Empties the vblank command list and the text buffer, their pointers at
// their starts as vblank_install leaves them.
void command_list_reset();

// Every entry of the list read as a text: the routine, the cell and the
// text its r3 points at.
struct queued_text {
  uint32_t routine, cell;
  std::string text;
  bool operator==(const queued_text&) const = default;
};
std::vector<queued_text> queued_texts();

// The list read as a screen's steps: a tileset drawn ('D', tileset, cell),
// a rectangle blanked ('B', cell), a window opened or closed ('O' or 'C',
// the line-mask routine's two words), a text ('T', cell, draw routine), a
// tilemap page cleared ('K', page), anything else ('?', routine).
struct screen_op {
  char kind;
  uint32_t a, b;
  bool operator==(const screen_op&) const = default;
};
std::vector<screen_op> screen_ops();
// The steps by kind, the rectangle's x taken as 16 bits as the game queues
// it.
inline screen_op drawn(uint32_t tileset, uint32_t cell) { return {'D', tileset, cell}; }
inline screen_op blanked(uint32_t cell) { return {'B', cell, 0}; }
inline uint32_t window_corner(int32_t x, uint32_t y) { return (uint32_t(x) & 0xFFFF) | y << 16; }
inline screen_op opened(int32_t x0, uint32_t y0, int32_t x1, uint32_t y1) {
  return {'O', window_corner(x0, y0), window_corner(x1, y1)};
}
inline screen_op closed(int32_t x0, uint32_t y0, int32_t x1, uint32_t y1) {
  return {'C', window_corner(x0, y0), window_corner(x1, y1)};
}

// A tilemap cell of a page (tile generator memory, page + 128 row + 2
// column) as the game meant it: the byte-reversed store undone.
uint16_t tile_cell_word(uint32_t page, uint32_t column, uint32_t row);
// The line mask's word of a scan line, likewise.
uint32_t line_mask_word(uint32_t line);

}  // namespace kt_test

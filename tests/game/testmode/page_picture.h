// The test pages as pictures: the frame's queued texts drawn into text
// layer 0 as the vblank would, with the console's synthetic font, and the
// layer drawn by the CPU tile generator, every second pixel of every
// second line of the cells asked for.
#pragma once
#include <cstdint>
#include <vector>

namespace kt_test {

// The cells drawn: columns from first_column to the screen's right edge,
// rows first_row to first_row + rows - 1.
struct page_crop {
  uint32_t first_column, first_row, rows;
};

std::vector<uint32_t> page_picture(const page_crop& crop, int* width, int* height);

// What the picture draws its texts with: the console's synthetic font in
// tile memory from its start, its palettes in palette entries 0-0x7FF, and
// the frame's queued texts drawn into their cells.
void page_texts_draw();

}  // namespace kt_test

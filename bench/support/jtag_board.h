// The board's JTAG chain as the 3D board's memory tests drive it, bit-banged
// through the system-control port, shared by their benchmark and the
// instruction counts: one scan of a texture unit's 64-bit data register,
// and one block of the depth test (an address scan, then ten data scans).
#pragma once
#include <cstdint>

constexpr uint32_t k_bench_depth_blocks = 512;
constexpr uint32_t k_bench_depth_block_words = 10;

// A board just powered on, its chain identified as the bring-up leaves it,
// and a texture unit's data word to scan in.
void bench_jtag_board_up();
// One write scan of texture unit 0's data register; its instruction stays
// loaded after the first, so each is the data shift. Answers the first
// word shifted out.
uint32_t bench_jtag_scan_64();
// Block i (0 to 511) of the depth test: its address, then its ten words
// written (pass 0) or verified (pass 1). Answers 1 when a verify differed.
int bench_jtag_depth_block(uint32_t pass, uint32_t i);

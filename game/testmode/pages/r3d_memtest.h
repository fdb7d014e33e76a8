// The 3D board's memory tests: each walks a memory through the test
// registers of one chip of the JTAG chain (a mode word selects the chip's
// test function, an address and a data register are loaded by scans, a
// read is a scan that leaves the register as it was and compares what came
// out), and the video-ROM sums. A passing run shows nothing; a difference
// ends the run and reports code 1 by diag_report.
//
// Each routine keeps its scan buffers and title text in a guest stack frame
// of its own. The quick flag 0 asks diag_menu_choice before each run and
// returns on a choice other than 0; non-zero runs one pass.
#pragma once
#include <cstdint>

#include "game/testmode/pages/r3d_memtest_menu.h"

// The port test of a memory port record: walking one, then walking zero
// over the address bits below the flag; the chip's mode word as found is
// written back. 1 when the last run failed, else 0.
uint32_t memtest_quick_port(const memtest_port_record& port, uint32_t name, uint32_t quick);
// The texture units' form: bits 1 to width - 3 without bit 11, walking
// zero's addresses with bits 0, 11, 12 and 22 clear; the test mode word
// stays in the chip.
uint32_t memtest_texture_port(const memtest_port_record& port, uint32_t name, uint32_t quick);

void memtest_polygon(uint32_t quick);
void memtest_polygon_fifo(uint32_t quick);
void memtest_depth(uint32_t chip, uint32_t quick);
void memtest_video(uint32_t chip, uint32_t quick);
// The sums of the eight video-ROM banks against the halfwords at expected,
// one row a ROM with the name of the pointer at names + 4k.
void diag_rom_checksum(uint32_t expected, uint32_t names);

// ---- charged calls ----------------------------------------------------------------------------
//
// Each test as a charged guest call of its address, its arguments where
// the guest's call puts them: the port tests' record in r3 to r10 and the
// rest of it, the name and the quick flag in a frame of the caller's; the
// others' in r3 and r4.

uint32_t memtest_quick_call(const memtest_port_record& port, uint32_t name, uint32_t quick);
uint32_t memtest_texture_call(const memtest_port_record& port, uint32_t name, uint32_t quick);
void memtest_polygon_call(uint32_t quick);
void memtest_polygon_fifo_call(uint32_t quick);
void memtest_depth_call(uint32_t chip, uint32_t quick);
void memtest_video_call(uint32_t chip, uint32_t quick);
void diag_rom_checksum_call(uint32_t expected, uint32_t names);

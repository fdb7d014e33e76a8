// The R3D board's bring-up at power-on, the upload window and the gamma
// tables.
//
// gfx_jtag_init prepares the JTAG chain block (masks, zero data, the
// boundary-scan error list, the loaded instruction unknown), identifies the
// chain, loads the grey colour ramp, resets the board and checks the chips'
// identification codes. gfx_board_init then configures the board on the PCI
// bus, writes the chips' mode words with the timed scans, sends the first
// command, the power-on scene and the default gamma table, waiting whole
// fields between the steps, and leaves the upload window open.
//
// The upload window is the mode word of chip record k_jtag_chip_i: 4 opens
// it, 0 closes it. Every texture or model upload runs between
// gfx_upload_begin and gfx_upload_end.
//
// A gamma table is staged at k_r3d_staging as two header words and its
// entries (one entry a word) and sent byte-reversed to the staged-block
// port; when the native renderer takes textures it gets the entries too.
//
// Main (guest) thread only. Every field and vblank wait is a timing point;
// the timed scans and the PCI writes have timing points of their own.
#pragma once
#include <cstdint>

#include "game/world/world_map.h"
#include "game/world/world_routines.h"

// The mode words the bring-up writes: the ramp chip's bit that stays set
// after start-up, its value while the ramp loads, the upload window's open
// and closed values and the value chip i takes at bring-up.
constexpr uint32_t k_ramp_chip_keep = 0x04000000;
constexpr uint32_t k_ramp_chip_loading = 0x00100000;
constexpr uint32_t k_upload_window_open = 0x00000004;
constexpr uint32_t k_upload_window_closed = 0x00000000;
constexpr uint32_t k_upload_chip_bring_up = 0x0000000C;

// Gamma tables: the whole table's header, a slot's header, and the base
// of the native renderer's tables.
constexpr uint32_t k_gamma_table_header = 0x0000080C;
constexpr uint32_t k_gamma_slot_header = 0x0000020C;
constexpr uint32_t k_gamma_base = 0x80000000;
constexpr uint32_t k_gamma_table_entries = 256;
constexpr uint32_t k_gamma_slot_entries = 64;
constexpr uint32_t k_gamma_header_words = 2;

// gfx_jtag_init's last ID code, when it is this, leaves CR1 = EQ.
constexpr uint32_t k_last_chip_code = 0x216C6057;

// n charged vblank waits, each followed by a timing point.
void wait_fields(uint32_t n);

// The routines open their guest stack frames below kt_ctx.r[1], where the
// JTAG routines keep their buffers.
//
// The chain set-up and checks; answers the last identification code
// checked.
uint32_t gfx_jtag_init();
// The grey ramp from the program image into the ramp chip.
void gfx_load_grey_ramp();
// The same load with the 256 entries from 256 guest words at source.
void gfx_load_ramp(uint32_t source);
// The ramp chip's mode word: mode | k_ramp_chip_keep.
void gfx_set_mode(uint32_t mode);
void gfx_reset_board();
// The bring-up after the JTAG set-up, with the scene data to send.
void gfx_board_init(uint32_t scene);

// The upload window.
void gfx_upload_begin();
void gfx_upload_end();

void gfx_load_gamma();
// One slot of 64 entries, each a byte at source.
void gfx_load_gamma_slot(uint32_t slot, uint32_t source);

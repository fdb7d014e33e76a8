/*
 * Runs scans over the board's chain through the game's own routines, with input, masks and results
 * passed in guest memory. The set-up must come first, as it resets the machine, fills the mask
 * tables and identifies the chain. The write scans all take their input from k_in, so a depth
 * block replaces the first word that a later 64-bit scan shifts in.
 */
#include "bench/support/jtag_board.h"

#include "game/world/jtag.h"
#include "game/world/world_map.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/jtag.h"
#include "runtime/ppc/field_clock.h"
#include "runtime/ppc/ppc.h"

namespace {

constexpr uint32_t k_stack = 0x1EFF00;
constexpr int k_board_step = 21;
constexpr uint32_t k_mask_words = 81;
constexpr uint32_t k_out = 0x110000;
constexpr uint32_t k_in = 0x111000;
constexpr uint32_t k_expected = 0x112000;

constexpr jtag_insn k_texture_data = {0x0B, 0, 0, 5};
constexpr jtag_insn k_depth_address = {0x0A, 0, 0, 5};
constexpr jtag_insn k_depth_data = {0x0B, 0, 0, 5};
constexpr uint32_t k_depth_flag = 0x100000;
constexpr uint32_t k_block_step = 0x400;

uint32_t scan_length(uint32_t width) { return kt_r32(k_jtag_bypass_bits) + width; }

}  // namespace

void bench_jtag_board_up() {
  kt_rom_image roms[k_rom_count] = {};
  ppc_reset();
  kt_time_reset();
  kt_field_clock_reset();
  irq_init();
  bus_init(roms);
  kt_jtag_init(k_board_step);
  kt_ctx.r[1] = k_stack;
  for (uint32_t i = 0; i < k_mask_words; i++) {
    kt_w32(k_jtag_read_mask + 4 * i, 0);
    kt_w32(k_jtag_write_mask + 4 * i, 0xFFFFFFFF);
    kt_w32(k_jtag_zero_data + 4 * i, 0);
  }
  jtag_tap_forget_insn();
  gfx_jtag_identify_chain(k_stack);
  kt_w32(k_in, 0x12345678);
  kt_w32(k_in + 4, 0x9ABCDEF0);
}

uint32_t bench_jtag_scan_64() {
  jtag_tap_scan(k_out, k_in, k_jtag_write_mask, scan_length(64), k_texture_data, k_jtag_chip_e, k_stack);
  return kt_r32(k_out);
}

int bench_jtag_depth_block(uint32_t pass, uint32_t i) {
  const uint32_t b = i * k_block_step;
  // The flag cannot collide with the address: block 511 gives 0x7FC00, below 0x100000.
  kt_w32(k_in, pass == 0 ? b | k_depth_flag : b);
  jtag_tap_scan(k_out, k_in, k_jtag_write_mask, scan_length(22), k_depth_address, k_jtag_chip_g, k_stack);
  // Each block has its own word (block 1 holds 0xFFFFF800), and the verify pass expects the same
  // value.
  kt_w32(k_in, 0xFFFFFC00 - b);
  kt_w32(k_expected, 0xFFFFFC00 - b);
  int failed = 0;
  for (uint32_t w = 0; w < k_bench_depth_block_words; w++) {
    if (pass == 0) {
      jtag_tap_scan(k_out, k_in, k_jtag_write_mask, scan_length(32), k_depth_data, k_jtag_chip_g, k_stack);
    } else {
      // Results are ORed and the loop runs on, so one differing word marks the block without
      // shortening the work.
      failed |= jtag_tap_scan_verify(k_out, k_jtag_zero_data, k_jtag_read_mask, scan_length(32), k_depth_data,
                                     k_jtag_chip_g, k_expected, k_stack);
    }
  }
  return failed;
}

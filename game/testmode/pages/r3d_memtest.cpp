// The 3D board's memory tests over the JTAG chain's test registers, and the
// video-ROM sums.
#include "game/testmode/pages/r3d_memtest.h"

#include "game/system/field_time.h"
#include "game/testmode/menu/console.h"
#include "game/testmode/testmode_map.h"
#include "game/world/jtag.h"
#include "game/world/world_map.h"
#include "game/world/world_routines.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"

namespace {

// The frame every test keeps: the words a scan shifts out, the data slot it
// shifts in (the pattern, then the word above it), the expected words of a
// verify, the video-ROM sums and the title text.
constexpr uint32_t k_frame_bytes = 256;
constexpr uint32_t k_frame_out = 16;
constexpr uint32_t k_frame_data = 32;
constexpr uint32_t k_frame_expected = 48;
// Eight sums of 4 bytes fill offsets 64 to 95, so the title starts right behind them and has the
// 160 bytes up to the frame's end; a ninth bank would run into the title.
constexpr uint32_t k_frame_sums = 64;
constexpr uint32_t k_frame_title = 96;

// Every test register has a 5-bit instruction; the mode word register is 8.
constexpr uint32_t k_insn_length = 5;
constexpr uint32_t k_modeword_insn = 0x08;
constexpr uint32_t k_modeword_bits = 32;
constexpr uint32_t k_access_write_verify = 0x77;  // 'w'

// Guest time of one location's pass of a walk, beside its scans.
constexpr uint32_t k_location_insns = 7;

// The polygon chip: memory address, command, write and read data; FIFO
// pointers and data; the sum result.
constexpr uint32_t k_poly_chip = k_jtag_chip_h;
constexpr uint32_t k_poly_address_insn = 0x0C, k_poly_address_bits = 28;
constexpr uint32_t k_poly_command_insn = 0x0F, k_poly_command_bits = 24;
constexpr uint32_t k_poly_write_insn = 0x10, k_poly_read_insn = 0x11;
constexpr uint32_t k_poly_data_bits = 32;
constexpr uint32_t k_poly_start = 1;
constexpr uint32_t k_poly_mode_write = 0x2000, k_poly_mode_read = 0x6000;
constexpr uint32_t k_poly_mode_ticks = 5000;
constexpr uint32_t k_poly_bits = 18;
constexpr uint32_t k_poly_mask = 0x3FFFF;
constexpr uint32_t k_fifo_write_pointer = 0x12, k_fifo_read_pointer = 0x13;
constexpr uint32_t k_fifo_pointer_bits = 18;
constexpr uint32_t k_fifo_write_insn = 0x14, k_fifo_read_insn = 0x15;
constexpr uint32_t k_fifo_mode_pointers = 0x38010, k_fifo_mode_write = 0x38000;
constexpr uint32_t k_fifo_mode_read = 0x28000;

// Depth memory: address (flag, upper area) and data.
constexpr uint32_t k_depth_mode = 0x8000;
constexpr uint32_t k_depth_address_insn = 0x0A, k_depth_address_bits = 22;
constexpr uint32_t k_depth_data_insn = 0x0B, k_depth_data_bits = 32;
// Writes set the flag bit in the address and reads leave it clear; the last pair of addresses
// below follows the same rule in the upper area, with the six low bits set.
constexpr uint32_t k_depth_flag = 0x100000, k_depth_upper = 0x200000;
constexpr uint32_t k_depth_walk_bits = 19, k_depth_upper_bits = 6;
constexpr uint32_t k_depth_blocks = 512, k_depth_block_step = 0x400, k_depth_block_words = 10;
constexpr uint32_t k_depth_block_top = 0xFFFFFC00;
constexpr uint32_t k_depth_upper_write = 0x30003F, k_depth_upper_read = 0x20003F;

// Video memory: address (flag) and data; the eight walks' areas.
constexpr uint32_t k_video_mode = 0x10000;
constexpr uint32_t k_video_address_insn = 0x0C, k_video_address_bits = 23;
constexpr uint32_t k_video_data_insn = 0x0D, k_video_data_bits = 48;
constexpr uint32_t k_video_flag = 0x200000;
struct video_area {
  uint32_t base, mask;
};
constexpr video_area k_video_areas[4] = {
    {0, 0x7FFFF}, {0x100000, 0x7FFFF}, {0x400000, 0x3F}, {0x400200, 0x3F}};

// Texture ports: the skipped bit and the walking-zero address mask.
constexpr uint32_t k_texture_skip = 0x800;
// Clears bits 0, 11, 12 and 22 of a walking-zero address; bits 0 and 11 are also ones the texture
// walk itself leaves out.
constexpr uint32_t k_texture_zero_mask = 0xFFBFE7FE;

// The video-ROM sums: mode word, bank address, start command, result.
constexpr uint32_t k_sum_mode = 0x86000;
// Bank 3, for example, is addressed as 0x03000000 | 0x800000 = 0x03800000.
constexpr uint32_t k_sum_bank_shift = 24, k_sum_bank_bit = 0x800000;
constexpr uint32_t k_sum_start = 0x800000;
constexpr uint32_t k_sum_result_insn = 0x16, k_sum_result_bits = 32;
constexpr uint32_t k_sum_banks = 8, k_sum_fields = 32;
constexpr uint32_t k_sum_first_row = 3;
constexpr uint32_t k_sum_verdict_column = 15, k_sum_name_column = 20, k_sum_value_column = 41;

// ---- console and board calls under the guest call contract ------------------------------

uint32_t menu_choice_call(uint32_t title, uint32_t items) {
  return kt_dcall(k_fn_diag_menu_choice, [title, items] { return diag_menu_choice(title, items); });
}

// The verdict screen by guest address, so that whatever stands at it shows it.
void report_call(uint32_t failed, uint32_t name) {
  kt_ctx.r[3] = failed;
  kt_ctx.r[4] = name;
  kt_call(k_fn_diag_report);
}

void delay_call(uint32_t ticks) {
  kt_dcall(k_fn_diag_delay, [ticks] { diag_delay(0, ticks); });
}

void puts_call(uint32_t x, uint32_t y, uint32_t text) {
  kt_dcall(k_fn_diag_puts, [x, y, text] { (void)diag_puts(x, y, text); });
}

void puts_nothing_call(uint32_t x, uint32_t y, uint32_t value) {
  kt_dcall(k_fn_diag_puts_nothing, [x, y, value] { diag_puts_nothing(x, y, value); });
}

// The title text: the test's text followed by the port's name.
uint32_t title_call(uint32_t sp, uint32_t text, uint32_t name) {
  // The title is built in the caller's frame, so the returned address is good only until
  // close_frame or the next title.
  const uint32_t title = sp + k_frame_title;
  kt_dcall(k_fn_diag_strcpy, [title, text] { return diag_strcpy(title, text); });
  kt_dcall(k_fn_diag_strcat, [title, name] { return diag_strcat(title, name); });
  return title;
}

// The chip's mode word written and verified; the word it held before.
uint32_t jtag_modeword_write(uint32_t value, uint32_t chip) {
  return kt_dcall(k_fn_jtag_modeword, [value, chip] {
    return jtag_asic_modeword(k_access_write_verify, value, chip, kt_ctx.r[1]);
  });
}

// ---- scans ----------------------------------------------------------------------------

uint32_t open_frame() {
  // Every path out of a test must reach close_frame, or the guest stack stays 256 bytes low; the
  // tests therefore leave their loops by break, not by return.
  kt_ctx.r[1] -= k_frame_bytes;
  return kt_ctx.r[1];
}

void close_frame() { kt_ctx.r[1] += k_frame_bytes; }

// A scan passes through the other chips of the chain too, so their bypass bits are added to the
// register's width; with 3 bypass bits a 22-bit register takes a 25-bit scan.
uint32_t scan_length(uint32_t width) { return kt_r32(k_jtag_bypass_bits) + width; }

jtag_insn insn_of(uint32_t code) { return {code, 0, 0, k_insn_length}; }

void put_words(uint32_t at, uint32_t low, uint32_t high) {
  kt_w32(at, low);
  kt_w32(at + 4, high);
}

// Shifts the frame's data slot, its pattern set to value, into the register.
void write_scan_at(uint32_t sp, uint32_t chip, const jtag_insn& insn, uint32_t total, uint32_t value) {
  // Only the lower word is set here. The upper one keeps the zero each test stores when it opens
  // its frame, which the 48-bit video data register relies on. Addresses go through this slot as
  // well, so it holds whatever was written last.
  kt_w32(sp + k_frame_data, value);
  jtag_tap_scan(sp + k_frame_out, sp + k_frame_data, k_jtag_write_mask, total, insn, chip, sp);
}

void write_scan(uint32_t sp, uint32_t chip, uint32_t insn, uint32_t width, uint32_t value) {
  write_scan_at(sp, chip, insn_of(insn), scan_length(width), value);
}

// 1 when the register's bits differ from value (and zeros above it).
int verify_scan_at(uint32_t sp, uint32_t chip, const jtag_insn& insn, uint32_t total, uint32_t value) {
  // The scan below shifts in the shared zero data, so a verify leaves the frame's data slot as it
  // was.
  put_words(sp + k_frame_expected, value, 0);
  return jtag_tap_scan_verify(sp + k_frame_out, k_jtag_zero_data, k_jtag_read_mask, total, insn, chip,
                              sp + k_frame_expected, sp);
}

int verify_scan(uint32_t sp, uint32_t chip, uint32_t insn, uint32_t width, uint32_t value) {
  return verify_scan_at(sp, chip, insn_of(insn), scan_length(width), value);
}

uint32_t read_scan(uint32_t sp, uint32_t chip, uint32_t insn, uint32_t width) {
  jtag_tap_scan(sp + k_frame_out, k_jtag_zero_data, k_jtag_read_mask, scan_length(width),
                insn_of(insn), chip, sp);
  // Returns the first word only, enough for the two 32-bit registers read this way, the mode word
  // and the checksum result.
  return kt_r32(sp + k_frame_out);
}

// ---- memory ports ---------------------------------------------------------------------

jtag_insn address_insn(const memtest_port_record& port) {
  // The record keeps the instruction words in the opposite order to jtag_insn, so its last one
  // goes first; data_insn does the same.
  return {port.address_insn[2], port.address_insn[1], port.address_insn[0], k_insn_length};
}

jtag_insn data_insn(const memtest_port_record& port) {
  return {port.data_insn[2], port.data_insn[1], port.data_insn[0], k_insn_length};
}

void port_write(const memtest_port_record& port, uint32_t sp, uint32_t a, uint32_t d) {
  write_scan_at(sp, port.chip, address_insn(port), port.address_length, a);
  write_scan_at(sp, port.chip, data_insn(port), port.data_length, d);
}

int port_verify(const memtest_port_record& port, uint32_t sp, uint32_t a, uint32_t d) {
  write_scan_at(sp, port.chip, address_insn(port), port.address_length, a);
  return verify_scan_at(sp, port.chip, data_insn(port), port.data_length, d);
}

// The walked address bits of a port test: from first up to below the flag
// bit e (or below e / 2), the skipped bit left out, and the mask walking
// zero's addresses keep.
struct port_walk {
  uint32_t first;
  bool below_half;
  uint32_t skip, zero_mask;
  // Not for the callers to choose: they pass 0, and port_test fills it in once it knows e.
  uint32_t limit;
};

bool walked(const port_walk& w, uint32_t v) { return v != w.skip; }

// Walking one, then (when it passed) walking zero; 1 on a difference.
uint32_t port_walks(const memtest_port_record& port, uint32_t sp, uint32_t e, const port_walk& w) {
  // All locations are written before any is read back, so two addresses that land on the same cell
  // show up: the later write replaces the earlier pattern. e set in the address marks a write, and
  // the verifies use the address without it. With e = 0x80000 the plain test walks 1 to 0x40000,
  // and the texture test 2 to 0x20000 without 0x800.
  for (uint32_t v = w.first; v < w.limit; v <<= 1) {
    if (!walked(w, v)) continue;
    kt_idle(k_location_insns);
    port_write(port, sp, e | v, v);
  }
  for (uint32_t t = w.first; t < w.limit; t <<= 1) {
    if (!walked(w, t)) continue;
    kt_idle(k_location_insns);
    if (port_verify(port, sp, t, t)) return 1;
  }
  for (uint32_t v = w.first; v < w.limit; v <<= 1) {
    if (!walked(w, v)) continue;
    kt_idle(k_location_insns);
    // With e = 0x80000, v = 4 and the plain test's mask, the write goes to 0xFFFFFFFB and its
    // verify to 0xFFF7FFFB, both with data 0xFFFFFFFB; e stays set for the write and is cleared
    // for the read.
    port_write(port, sp, (~v | e) & w.zero_mask, ~v);
  }
  for (uint32_t t = w.first; t < w.limit; t <<= 1) {
    if (!walked(w, t)) continue;
    kt_idle(k_location_insns);
    if (port_verify(port, sp, ~(e | t) & w.zero_mask, ~t)) return 1;
  }
  return 0;
}

// The port tests' loop. restore: the chip's mode word is read first and
// written back around every run (the plain port test); else the test mode
// word stays after a run (the texture units').
uint32_t port_test(const memtest_port_record& port, uint32_t name, uint32_t quick, bool restore,
                   uint32_t title_text, uint32_t items, const port_walk& walk_of_e) {
  const uint32_t sp = open_frame();
  // The top bit of the address register: the scan length less the bypass bits is the register's
  // width, so a length of 23 with 3 bypass bits gives e = 1 << 19 = 0x80000.
  const uint32_t e = 1u << (port.address_length - kt_r32(k_jtag_bypass_bits) - 1);
  port_walk walk = walk_of_e;
  walk.limit = walk.below_half ? e / 2 : e;
  put_words(sp + k_frame_data, 0, 0);
  uint32_t saved = 0;
  // Has to be read before the first mode word write, since this value is what every later restore
  // puts back.
  if (restore) saved = read_scan(sp, port.chip, k_modeword_insn, k_modeword_bits);
  uint32_t result = 0;
  bool done = false;
  for (;;) {
    // In the plain test the chip has its own mode word back while the menu is shown and again
    // while the verdict stands; the test's word is in force only around the walks.
    if (restore) (void)jtag_modeword_write(saved, port.chip);
    if (quick == 0) {
      const uint32_t choice = menu_choice_call(title_call(sp, title_text, name), items);
      // The texture variant writes its mode word only when a run follows; the plain one may write
      // it on leaving too, because the restore after the loop puts the saved word back.
      if (restore || choice == 0) (void)jtag_modeword_write(port.mode_word, port.chip);
      if (choice != 0) break;
    } else {
      (void)jtag_modeword_write(port.mode_word, port.chip);
      // Quick mode never asks: the first turn runs and reports, the second writes the test's mode
      // word once more and leaves here, so a texture unit ends in that mode.
      if (done) break;
    }
    result = port_walks(port, sp, e, walk);
    if (restore) (void)jtag_modeword_write(saved, port.chip);
    report_call(result, name);
    done = true;
  }
  if (restore) (void)jtag_modeword_write(saved, port.chip);
  close_frame();
  // The last run's outcome, or 0 when the menu was left before any run.
  return result;
}

// ---- polygon memory and FIFO ------------------------------------------------------------

void poly_set_address(uint32_t sp, uint32_t a) {
  write_scan(sp, k_poly_chip, k_poly_address_insn, k_poly_address_bits, a);
}

void poly_write(uint32_t sp, uint32_t a, uint32_t d) {
  poly_set_address(sp, a);
  write_scan(sp, k_poly_chip, k_poly_write_insn, k_poly_data_bits, d);
  // The address and data have to be in their registers before the start command, so it comes last.
  write_scan(sp, k_poly_chip, k_poly_command_insn, k_poly_command_bits, k_poly_start);
}

int poly_verify(uint32_t sp, uint32_t a, uint32_t d) {
  poly_set_address(sp, a);
  // For a read the start command comes before the data scan, so that the read register is scanned
  // only after the access to this address was started.
  write_scan(sp, k_poly_chip, k_poly_command_insn, k_poly_command_bits, k_poly_start);
  return verify_scan(sp, k_poly_chip, k_poly_read_insn, k_poly_data_bits, d);
}

void poly_set_mode(uint32_t m) {
  (void)jtag_modeword_write(m, k_poly_chip);
  delay_call(k_poly_mode_ticks);
}

// One half of the polygon test: writes of the walked locations, then their
// verifies; 1 on a difference.
uint32_t poly_pass(uint32_t sp, uint32_t flip, bool invert) {
  // One mode change serves all 18 writes and another all 18 verifies, so the delay in
  // poly_set_mode is spent twice in each half.
  poly_set_mode(k_poly_mode_write);
  for (uint32_t k = 0; k < k_poly_bits; k++) {
    kt_idle(k_location_insns);
    // Without flip and invert, address and data are both 1 << k. The second half flips with
    // 0x3FFFF: for k = 0 the address is 0x3FFFE and the data 0xFFFFFFFE, a single zero walking
    // through ones.
    poly_write(sp, (1u << k) ^ flip, invert ? ~(1u << k) : 1u << k);
  }
  poly_set_mode(k_poly_mode_read);
  for (uint32_t k = 0; k < k_poly_bits; k++) {
    kt_idle(k_location_insns);
    if (poly_verify(sp, (1u << k) ^ flip, invert ? ~(1u << k) : 1u << k)) return 1;
  }
  return 0;
}

void fifo_set_pointer(uint32_t sp, uint32_t insn, uint32_t v) {
  write_scan(sp, k_poly_chip, insn, k_fifo_pointer_bits, v);
}

void fifo_write(uint32_t sp, uint32_t v) {
  (void)jtag_modeword_write(k_fifo_mode_pointers, k_poly_chip);
  // Both pointers are set to the value itself, so the pattern serves as position and data at once;
  // the pointers need their own mode word, and the data write another.
  fifo_set_pointer(sp, k_fifo_write_pointer, v);
  fifo_set_pointer(sp, k_fifo_read_pointer, v);
  (void)jtag_modeword_write(k_fifo_mode_write, k_poly_chip);
  write_scan(sp, k_poly_chip, k_fifo_write_insn, k_poly_data_bits, v);
}

int fifo_verify(uint32_t sp, uint32_t v) {
  (void)jtag_modeword_write(k_fifo_mode_pointers, k_poly_chip);
  // Puts the write pointer one past the read pointer, so that the pair spans just the entry to be
  // read; v = 4 gives 5 and 4.
  fifo_set_pointer(sp, k_fifo_write_pointer, v + 1);
  fifo_set_pointer(sp, k_fifo_read_pointer, v);
  (void)jtag_modeword_write(k_fifo_mode_read, k_poly_chip);
  return verify_scan(sp, k_poly_chip, k_fifo_read_insn, k_poly_data_bits, v);
}

uint32_t fifo_pass(uint32_t sp, bool invert) {
  for (uint32_t k = 0; k < k_poly_bits; k++) {
    kt_idle(k_location_insns);
    fifo_write(sp, invert ? ~(1u << k) : 1u << k);
  }
  for (uint32_t k = 0; k < k_poly_bits; k++) {
    kt_idle(k_location_insns);
    if (fifo_verify(sp, invert ? ~(1u << k) : 1u << k)) return 1;
  }
  return 0;
}

// ---- depth and video memory ---------------------------------------------------------------

void dbm_set_address(uint32_t sp, uint32_t chip, uint32_t a) {
  write_scan(sp, chip, k_depth_address_insn, k_depth_address_bits, a);
}

void dbm_write_data(uint32_t sp, uint32_t chip, uint32_t d) {
  write_scan(sp, chip, k_depth_data_insn, k_depth_data_bits, d);
}

int dbm_verify_data(uint32_t sp, uint32_t chip, uint32_t d) {
  return verify_scan(sp, chip, k_depth_data_insn, k_depth_data_bits, d);
}

// Writes of the walked locations, then their verifies, over count bits:
// address (1 << k) ^ write_flip with data (1 << k) ^ data_flip, read back
// at (1 << k) ^ read_flip. 1 on a difference.
uint32_t dbm_walk(uint32_t sp, uint32_t chip, uint32_t count, uint32_t write_flip,
                  uint32_t read_flip, uint32_t data_flip, bool verify) {
  // In the low walk of depth_run, k = 3 writes 8 at address 0x100008 and reads it back at address
  // 8.
  for (uint32_t k = 0; k < count; k++) {
    kt_idle(k_location_insns);
    dbm_set_address(sp, chip, (1u << k) ^ write_flip);
    dbm_write_data(sp, chip, (1u << k) ^ data_flip);
  }
  if (!verify) return 0;
  for (uint32_t k = 0; k < count; k++) {
    kt_idle(k_location_insns);
    dbm_set_address(sp, chip, (1u << k) ^ read_flip);
    if (dbm_verify_data(sp, chip, (1u << k) ^ data_flip)) return 1;
  }
  return 0;
}

uint32_t dbm_blocks(uint32_t sp, uint32_t chip) {
  for (uint32_t i = 0; i < k_depth_blocks; i++) {
    const uint32_t b = i * k_depth_block_step;
    // The address is scanned once per block and the ten data scans follow without another; the
    // verify goes through the same sequence and expects one value for all ten.
    dbm_set_address(sp, chip, b | k_depth_flag);
    for (uint32_t w = 0; w < k_depth_block_words; w++) {
      kt_idle(k_location_insns);
      // Each block has its own value: block 0 gets 0xFFFFFC00, block 1 0xFFFFF800 and block 511
      // 0xFFF80000, so a block that overwrites another is noticed.
      dbm_write_data(sp, chip, k_depth_block_top - b);
    }
  }
  for (uint32_t i = 0; i < k_depth_blocks; i++) {
    const uint32_t b = i * k_depth_block_step;
    dbm_set_address(sp, chip, b);
    for (uint32_t w = 0; w < k_depth_block_words; w++) {
      kt_idle(k_location_insns);
      if (dbm_verify_data(sp, chip, k_depth_block_top - b)) return 1;
    }
  }
  return 0;
}

uint32_t depth_run(uint32_t sp, uint32_t chip) {
  (void)jtag_modeword_write(k_depth_mode, chip);
  const uint32_t low_failed = dbm_walk(sp, chip, k_depth_walk_bits, k_depth_flag, 0, 0, true);
  // The upper area is written whatever the low walk gave.
  if (low_failed) {
    (void)dbm_walk(sp, chip, k_depth_upper_bits, k_depth_flag | k_depth_upper, 0, k_depth_upper, false);
    return 1;
  }
  // In the upper area the data is the read address itself: k = 1 writes 0x200002 at 0x300002 and
  // verifies it at 0x200002.
  if (dbm_walk(sp, chip, k_depth_upper_bits, k_depth_flag | k_depth_upper, k_depth_upper,
               k_depth_upper, true)) {
    return 1;
  }
  if (dbm_blocks(sp, chip)) return 1;
  // The walking zero of the upper area: k = 0 turns 0x30003F into the write address 0x30003E, and
  // 0x20003F into 0x20003E, which is both the read address and the data.
  return dbm_walk(sp, chip, k_depth_upper_bits, k_depth_upper_write, k_depth_upper_read,
                  k_depth_upper_read, true);
}

void vm_set_address(uint32_t sp, uint32_t chip, uint32_t a) {
  write_scan(sp, chip, k_video_address_insn, k_video_address_bits, a);
}

void vm_write_data(uint32_t sp, uint32_t chip, uint32_t d) {
  write_scan(sp, chip, k_video_data_insn, k_video_data_bits, d);
}

// Against the pattern last left in the frame's data slot.
int vm_verify_last(uint32_t sp, uint32_t chip) {
  return verify_scan(sp, chip, k_video_data_insn, k_video_data_bits, kt_r32(sp + k_frame_data));
}

// The walked location of bit c: walking one's c, walking zero's mask
// without c, within the area.
uint32_t vm_location(const video_area& area, uint32_t c, bool zeros) {
  // For the area at 0x400200 and c = 4, walking one gives 0x400204 and walking zero 0x400200 |
  // 0x3B = 0x40023B.
  return area.base | (zeros ? area.mask & ~c : c);
}

uint32_t vm_walk(uint32_t sp, uint32_t chip, const video_area& area, bool zeros, uint32_t* out) {
  for (uint32_t c = 1; c != 0 && c <= area.mask; c <<= 1) {
    kt_idle(k_location_insns);
    vm_set_address(sp, chip, vm_location(area, c, zeros) | k_video_flag);
    // Walking one writes the bare bit without the area's base, walking zero the whole location
    // with it; the verify loop has to rebuild the same pattern.
    vm_write_data(sp, chip, zeros ? vm_location(area, c, zeros) : c);
  }
  for (uint32_t c = 1; c != 0 && c <= area.mask; c <<= 1) {
    kt_idle(k_location_insns);
    *out = c;
    vm_set_address(sp, chip, vm_location(area, c, zeros));
    // Must follow vm_set_address, which leaves the address in the data slot. For walking ones in
    // an area with a base the two differ: c = 4 at base 0x400200 has address 0x400204 but data 4.
    kt_w32(sp + k_frame_data, zeros ? vm_location(area, c, zeros) : c);
    if (vm_verify_last(sp, chip)) return 1;
  }
  return 0;
}

uint32_t vm_walk_ones(uint32_t sp, uint32_t chip, const video_area& area, uint32_t* out) {
  return vm_walk(sp, chip, area, false, out);
}

uint32_t vm_walk_zeros(uint32_t sp, uint32_t chip, const video_area& area, uint32_t* out) {
  return vm_walk(sp, chip, area, true, out);
}

uint32_t video_run(uint32_t sp, uint32_t chip) {
  (void)jtag_modeword_write(k_video_mode, chip);
  uint32_t reached = 0;
  // Walking ones go through all four areas, 19 + 19 + 6 + 6 = 50 locations, before the first
  // walking zero, and the first difference ends the run.
  for (const video_area& area : k_video_areas) {
    if (vm_walk_ones(sp, chip, area, &reached)) return 1;
  }
  for (const video_area& area : k_video_areas) {
    if (vm_walk_zeros(sp, chip, area, &reached)) return 1;
  }
  return 0;
}

// The loop of the tests that ask before each run: until the choice is not
// 0, or once in quick mode.
template <class Run>
void run_loop(uint32_t quick, uint32_t title, uint32_t items, uint32_t name_word, Run run) {
  const uint32_t sp = open_frame();
  put_words(sp + k_frame_data, 0, 0);
  for (;;) {
    // Quick mode skips the menu through the short-circuit, and the check after the report then
    // limits it to one run; otherwise choice 0 runs again and any other leaves.
    if (quick == 0 && menu_choice_call(title, items) != 0) break;
    report_call(run(sp), kt_r32(name_word));
    if (quick != 0) break;
  }
  close_frame();
}

}  // namespace

uint32_t memtest_quick_port(const memtest_port_record& port, uint32_t name, uint32_t quick) {
  // Walks from bit 0 up to below e; a skip of 0 leaves nothing out because the walked value is
  // never 0, and the all-ones mask keeps every address bit.
  return port_test(port, name, quick, true, k_port_test_title, k_port_test_items,
                   {1, false, 0, 0xFFFFFFFF, 0});
}

uint32_t memtest_texture_port(const memtest_port_record& port, uint32_t name, uint32_t quick) {
  return port_test(port, name, quick, false, k_texture_test_title, k_texture_test_items,
                   {2, true, k_texture_skip, k_texture_zero_mask, 0});
}

void memtest_polygon(uint32_t quick) {
  run_loop(quick, k_polygon_test_title, k_polygon_test_items, k_memtest_polygon_name_word,
           [](uint32_t sp) {
             (void)jtag_modeword_write(0, k_poly_chip);
             uint32_t failed = poly_pass(sp, 0, false);
             // The inverted half runs only when the first one passed, with flip and invert set
             // together so that addresses and data both walk a zero.
             if (!failed) failed = poly_pass(sp, k_poly_mask, true);
             // A failed half returns with the chip still in its read mode; this puts the mode word
             // to 0 before the verdict is shown.
             if (failed) (void)jtag_modeword_write(0, k_poly_chip);
             return failed;
           });
}

void memtest_polygon_fifo(uint32_t quick) {
  run_loop(quick, k_fifo_test_title, k_fifo_test_items, k_memtest_fifo_name_word, [](uint32_t sp) {
    uint32_t failed = fifo_pass(sp, false);
    if (!failed) {
      (void)jtag_modeword_write(k_fifo_mode_pointers, k_poly_chip);
      failed = fifo_pass(sp, true);
    }
    return failed;
  });
}

void memtest_depth(uint32_t chip, uint32_t quick) {
  run_loop(quick, k_depth_test_title, k_depth_test_items, k_memtest_depth_name_word,
           [chip](uint32_t sp) { return depth_run(sp, chip); });
}

void memtest_video(uint32_t chip, uint32_t quick) {
  run_loop(quick, k_video_test_title, k_video_test_items, k_memtest_video_name_word,
           [chip](uint32_t sp) { return video_run(sp, chip); });
}

void diag_rom_checksum(uint32_t expected, uint32_t names) {
  const uint32_t sp = open_frame();
  put_words(sp + k_frame_data, 0, 0);
  // There is no quick mode here: the screen asks before every run, and a nonzero choice ends it.
  while (menu_choice_call(k_vrom_sum_title, k_vrom_sum_items) == 0) {
    const uint32_t kept = jtag_modeword_write(k_sum_mode, k_poly_chip);
    for (uint32_t i = 0; i < k_sum_banks; i++) {
      write_scan(sp, k_poly_chip, k_poly_address_insn, k_poly_address_bits,
                 i << k_sum_bank_shift | k_sum_bank_bit);
      write_scan(sp, k_poly_chip, k_poly_command_insn, k_poly_command_bits, k_sum_start);
      // The result is read after a fixed wait, not after a status check: each bank gets 32 fields,
      // so a run takes at least 8 * 32 = 256 field waits.
      for (uint32_t f = 0; f < k_sum_fields; f++) wait_vblank_asm();
      kt_w32(sp + k_frame_sums + 4 * i,
             read_scan(sp, k_poly_chip, k_sum_result_insn, k_sum_result_bits));
    }
    for (uint32_t k = 0; k < 2 * k_sum_banks; k++) {
      // Each bank's word holds two sums, the low half first: k = 5 takes the upper half of bank
      // 2's word, shows it in row 8 and compares it with the sixth expected halfword.
      const uint32_t word = kt_r32(sp + k_frame_sums + 4 * (k / 2));
      const uint32_t sum = (k & 1 ? word >> 16 : word) & 0xFFFF;
      const uint32_t row = k_sum_first_row + k;
      const bool same = sum == kt_r16(expected + 2 * k);
      puts_call(k_sum_verdict_column, row, kt_r32(same ? k_memtest_pass_word : k_memtest_fail_word));
      puts_call(k_sum_name_column, row, kt_r32(names + 4 * k));
      puts_nothing_call(k_sum_value_column, row, sum);
    }
    (void)jtag_modeword_write(kept, k_poly_chip);
  }
  close_frame();
}

// ---- charged calls ----------------------------------------------------------------------------

namespace {

// The port tests' arguments: words 0 to 7 of the record in r3 to r10, then
// at r1 + 8 in the caller's frame words 8 and 9, the name and the quick flag.
constexpr uint32_t k_port_register_words = 8;
constexpr uint32_t k_port_stack_words_at = 8;
constexpr uint32_t k_port_frame_bytes = 32;

void port_record_words(const memtest_port_record& port, uint32_t* words) {
  // This is the call's argument order and has to match port_from_registers, which puts the same
  // ten words back into a record.
  const uint32_t all[10] = {port.mode_word,      port.address_length,  port.address_insn[0],
                            port.address_insn[1], port.address_insn[2], port.data_length,
                            port.data_insn[0],    port.data_insn[1],    port.data_insn[2],
                            port.chip};
  for (uint32_t i = 0; i < 10; i++) words[i] = all[i];
}

memtest_port_record port_from_registers() {
  // Takes r1 as the caller left it, so this has to run before the test opens its own frame; the
  // words at r1 + 8 and r1 + 12 would otherwise be looked for 256 bytes too low.
  const uint32_t sp = kt_ctx.r[1];
  memtest_port_record port;
  port.mode_word = kt_ctx.r[3];
  port.address_length = kt_ctx.r[4];
  port.address_insn[0] = kt_ctx.r[5];
  port.address_insn[1] = kt_ctx.r[6];
  port.address_insn[2] = kt_ctx.r[7];
  port.data_length = kt_ctx.r[8];
  port.data_insn[0] = kt_ctx.r[9];
  port.data_insn[1] = kt_ctx.r[10];
  port.data_insn[2] = kt_r32(sp + k_port_stack_words_at);
  port.chip = kt_r32(sp + k_port_stack_words_at + 4);
  return port;
}

// The caller's side of a port test's call: the arguments placed, the test
// run as a charged call in the caller's frame, its result in r3.
template <class Test>
uint32_t port_test_call(uint32_t address, const memtest_port_record& port, uint32_t name, uint32_t quick,
                        Test test) {
  uint32_t words[10];
  port_record_words(port, words);
  kt_ctx.r[1] -= k_port_frame_bytes;
  const uint32_t frame = kt_ctx.r[1];
  for (uint32_t i = 0; i < k_port_register_words; i++) kt_ctx.r[3 + i] = words[i];
  kt_w32(frame + k_port_stack_words_at, words[8]);
  kt_w32(frame + k_port_stack_words_at + 4, words[9]);
  kt_w32(frame + k_port_stack_words_at + 8, name);
  kt_w32(frame + k_port_stack_words_at + 12, quick);
  // The arguments travel twice: in guest registers and stack for code that reads them there, and
  // captured in the lambda for the C++ test.
  const uint32_t result = kt_dcall(address, [port, name, quick, test] { return test(port, name, quick); });
  kt_ctx.r[1] += k_port_frame_bytes;
  kt_ctx.r[3] = result;
  return result;
}

void place_arguments(uint32_t r3, uint32_t r4) {
  kt_ctx.r[3] = r3;
  kt_ctx.r[4] = r4;
}

}  // namespace

uint32_t memtest_quick_call(const memtest_port_record& port, uint32_t name, uint32_t quick) {
  return port_test_call(k_fn_memtest_quick, port, name, quick,
                        [](const memtest_port_record& p, uint32_t n, uint32_t q) {
                          return memtest_quick_port(p, n, q);
                        });
}

uint32_t memtest_texture_call(const memtest_port_record& port, uint32_t name, uint32_t quick) {
  return port_test_call(k_fn_memtest_texture, port, name, quick,
                        [](const memtest_port_record& p, uint32_t n, uint32_t q) {
                          return memtest_texture_port(p, n, q);
                        });
}

void memtest_polygon_call(uint32_t quick) {
  place_arguments(quick, 0);
  kt_dcall(k_fn_memtest_polygon, [quick] { memtest_polygon(quick); });
}

void memtest_polygon_fifo_call(uint32_t quick) {
  place_arguments(quick, 0);
  kt_dcall(k_fn_memtest_polygon_fifo, [quick] { memtest_polygon_fifo(quick); });
}

void memtest_depth_call(uint32_t chip, uint32_t quick) {
  place_arguments(chip, quick);
  kt_dcall(k_fn_memtest_depth, [chip, quick] { memtest_depth(chip, quick); });
}

void memtest_video_call(uint32_t chip, uint32_t quick) {
  place_arguments(chip, quick);
  kt_dcall(k_fn_memtest_video, [chip, quick] { memtest_video(chip, quick); });
}

void diag_rom_checksum_call(uint32_t expected, uint32_t names) {
  place_arguments(expected, names);
  kt_dcall(k_fn_diag_rom_checksum, [expected, names] { diag_rom_checksum(expected, names); });
}

// ---- adapters ---------------------------------------------------------------------------------

void memtest_quick_abi() {
  const uint32_t sp = kt_ctx.r[1];
  // The name and the quick flag follow the record's last two words, at r1 + 16 and r1 + 20; as
  // arguments they are read before the test moves r1.
  kt_ctx.r[3] = memtest_quick_port(port_from_registers(), kt_r32(sp + k_port_stack_words_at + 8),
                                   kt_r32(sp + k_port_stack_words_at + 12));
}

void memtest_texture_abi() {
  const uint32_t sp = kt_ctx.r[1];
  kt_ctx.r[3] = memtest_texture_port(port_from_registers(), kt_r32(sp + k_port_stack_words_at + 8),
                                     kt_r32(sp + k_port_stack_words_at + 12));
}

TESTMODE_R3D_TEST_ROUTINES(KT_ROUTINE_FORMS)

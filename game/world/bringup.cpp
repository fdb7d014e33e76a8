// The R3D board's bring-up, upload window and gamma tables (see bringup.h).
#include "game/world/bringup.h"

#include "game/system/field_time.h"
#include "game/system/port_additions.h"
#include "game/world/guest_frame.h"
#include "game/world/jtag.h"
#include "game/world/scene_send.h"
#include "game/world/transfer.h"
#include "r3d/front/r3d_game.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/startup/savestate.h"

namespace {

// The copy of the ramp chip's mode word the ramp loaders write back.
constexpr uint32_t k_ramp_mode_copy = k_word_100058;
// The ramp chip and the chip of the upload window.
constexpr uint32_t k_ramp_chip = k_jtag_chip_j;
constexpr uint32_t k_upload_chip = k_jtag_chip_i;

// The chain block's masks and zero data, 81 words each, and the error list
// the boundary-scan test fills.
constexpr uint32_t k_mask_words = 81;
constexpr uint32_t k_all_ones = ~uint32_t{0};

// The ramp's instructions and data lengths.
constexpr jtag_insn k_ramp_select = {16, 0, 0, 5};
constexpr jtag_insn k_ramp_entry = {15, 0, 0, 5};
constexpr jtag_insn k_modeword_insn = {8, 0, 0, 5};
constexpr uint32_t k_ramp_select_bits = 9;
constexpr uint32_t k_ramp_select_value = 0x100;
constexpr uint32_t k_ramp_entry_bits = 24;
constexpr uint32_t k_ramp_entries = 256;
constexpr uint32_t k_ramp_grey = 0x010101;  // a ramp byte to its three colours
constexpr uint32_t k_access_write_verify = 'w';
constexpr uint32_t k_modeword_bits = 32;

// The board reset's chip-i instructions and their data lengths.
constexpr jtag_insn k_reset_short = {10, 0, 0, 5};
constexpr jtag_insn k_reset_long = {11, 0, 0, 5};
constexpr uint32_t k_reset_short_bits = 25;
constexpr uint32_t k_reset_long_bits = 98;
constexpr uint32_t k_reset_mask1 = 1;

// PCI configuration the board takes: the command register and BAR 0.
constexpr uint32_t k_pci_command = 0x04;
constexpr uint32_t k_pci_command_value = 0xFFFF0042;
constexpr uint32_t k_pci_bar0 = 0x10;
constexpr uint32_t k_pci_bar0_value = 0x80000000;

// The first command words.
constexpr uint32_t k_first_command[3] = {0x00005FFC, 0x00000004, 0x00018000};

// The chips whose mode word the bring-up clears, in order, with the
// instructions charged before each scan.
struct zeroed_chip {
  uint32_t record;
  uint32_t insns;
};
constexpr zeroed_chip k_zeroed_chips[] = {
    {k_jtag_chip_h, 22}, {k_jtag_chip_g, 22}, {k_jtag_chip_q, 20}, {k_jtag_chip_e, 22},
    {k_jtag_chip_d, 20}, {k_jtag_chip_o, 20}, {k_jtag_chip_n, 20},
};

// The guest loops of the default gamma table, whose back-edges may take a
// save-state request.
constexpr int64_t k_loop_gamma_rise = 0xC0A8;
constexpr int64_t k_loop_gamma_fall = 0xC0FC;
constexpr uint32_t k_gamma_step = 4;
constexpr uint32_t k_gamma_peak = 252;
constexpr uint32_t k_gamma_half = k_gamma_table_entries / 2;
constexpr uint32_t k_gamma_byte = 0xFF;

// Frames and the buffers in them: the value scanned in (two words, the
// second zero or the reset's mask1), the reset's zeros and the words
// shifted out.
constexpr uint32_t k_ramp_frame_bytes = 64;
constexpr uint32_t k_reset_frame_bytes = 64;
constexpr uint32_t k_board_frame_bytes = 720;
constexpr uint32_t k_window_frame_bytes = 64;
constexpr uint32_t k_frame_in = 24;
constexpr uint32_t k_frame_mask1 = 28;
constexpr uint32_t k_frame_zeros = 32;
constexpr uint32_t k_frame_zero_words = 4;
constexpr uint32_t k_frame_out = 48;
constexpr uint32_t k_arg_chip = 8;

// gfx_reset_board's leftovers: the tile generator's vblank register in r4
// and its last wait's r3.
constexpr uint32_t k_reset_left_r3 = 3;
constexpr uint32_t k_gamma_slot_left_r8 = 63;

void fill_words(uint32_t address, uint32_t value, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) kt_w32(address + 4 * i, value);
}

uint32_t data_total(uint32_t bits) { return bits + kt_r32(k_jtag_bypass_bits); }

// One plain scan of the chip with the write-all mask, from the frame's in
// buffer to its out buffer.
void scan_all(uint32_t frame, const jtag_insn& insn, uint32_t bits, uint32_t chip) {
  kt_w32(frame + k_arg_chip, chip);
  jtag_tap_scan(frame + k_frame_out, frame + k_frame_in, k_jtag_write_mask, data_total(bits), insn,
                chip, frame);
}

// The ramp chip's mode word written and verified, as the guest's call of
// the mode-word routine.
void ramp_modeword(uint32_t value) {
  kt_dcall(k_fn_jtag_modeword, [=] {
    (void)jtag_asic_modeword(k_access_write_verify, value, k_ramp_chip, kt_ctx.r[1]);
  });
}

// The ramp with entry k taken from entry(k).
template <typename Entry>
void load_ramp(Entry entry) {
  uint32_t frame = frame_open(k_ramp_frame_bytes);
  ramp_modeword(k_ramp_chip_loading);
  kt_w32(frame + k_frame_in, k_ramp_select_value);
  kt_w32(frame + k_frame_in + 4, 0);
  scan_all(frame, k_ramp_select, k_ramp_select_bits, k_ramp_chip);
  for (uint32_t k = 0; k < k_ramp_entries; k++) {
    kt_w32(frame + k_frame_in, entry(k));
    scan_all(frame, k_ramp_entry, k_ramp_entry_bits, k_ramp_chip);
  }
  ramp_modeword(kt_r32(k_ramp_mode_copy) | k_ramp_chip_keep);
  frame_close(frame, k_ramp_frame_bytes);
}

void vblank_waits(uint32_t n) {
  for (uint32_t i = 0; i < n; i++) wait_vblank_asm();
}

// PCI configuration of the board with a timing point on each side.
void pci_config_write_timed(uint32_t reg, uint32_t value) {
  kt_timing_point();
  pci_config_write(k_r3d_pci_device, reg, value);
  kt_timing_point();
}

// A mode word with the timed scan, from a frame at base.
void timed_modeword(uint32_t base, uint32_t chip, uint32_t value) {
  kt_w32(base + k_frame_in, value);
  kt_w32(base + k_frame_in + 4, 0);
  kt_w32(base + k_arg_chip, chip);
  jtag_timed_scan(base + k_frame_out, base + k_frame_in, data_total(k_modeword_bits), chip, base);
}

void upload_window(uint32_t value) {
  uint32_t frame = frame_open(k_window_frame_bytes);
  timed_modeword(frame, k_upload_chip, value);
  frame_close(frame, k_window_frame_bytes);
}

void flush_and_fields(uint32_t n) {
  r3d_flush_call();
  wait_fields(n);
}

void scene_send_low_call(uint32_t scene) {
  kt_w32(kt_ctx.r[1] + 4, kt_ctx.lr);
  kt_dcall(k_fn_scene_send_low, [=] { scene_send_low(scene); });
  kt_timing_point();
}

void stage_header(uint32_t header, uint32_t base) {
  kt_w32(k_r3d_staging, header);
  kt_w32(k_r3d_staging + 4, base);
}

void stage_entry(uint32_t k, uint32_t value) {
  kt_w32(k_r3d_staging + 4 * (k_gamma_header_words + k), value);
}

}  // namespace

void wait_fields(uint32_t n) {
  for (uint32_t i = 0; i < n; i++) {
    wait_vblank_asm();
    kt_timing_point();
  }
}

// ---- the JTAG set-up ------------------------------------------------------------------------

uint32_t gfx_jtag_init() {
  fill_words(k_jtag_write_mask, k_all_ones, k_mask_words);
  fill_words(k_jtag_zero_data, 0, k_mask_words);
  fill_words(k_jtag_read_mask, 0, k_mask_words);
  kt_w32(k_jtag_error_list, k_r3d_staging);
  jtag_tap_forget_insn();
  gfx_jtag_identify_chain(kt_ctx.r[1]);
  gfx_load_grey_ramp();
  gfx_reset_board();
  return gfx_jtag_check_chip_ids(kt_ctx.r[1]);
}

void gfx_load_grey_ramp() {
  load_ramp([](uint32_t k) { return kt_r8(k_grey_ramp + k) * k_ramp_grey; });
}

void gfx_load_ramp(uint32_t source) {
  load_ramp([=](uint32_t k) { return kt_r32(source + 4 * k); });
}

void gfx_set_mode(uint32_t mode) {
  uint32_t frame = frame_open(k_ramp_frame_bytes);
  kt_w32(frame + k_frame_in, mode | k_ramp_chip_keep);
  kt_w32(frame + k_frame_in + 4, 0);
  scan_all(frame, k_modeword_insn, k_modeword_bits, k_ramp_chip);
  frame_close(frame, k_ramp_frame_bytes);
}

void gfx_reset_board() {
  uint32_t frame = frame_open(k_reset_frame_bytes);
  uint32_t in = frame + k_frame_in, mask1 = frame + k_frame_mask1;
  kt_w32(in, 1);
  kt_w32(mask1, k_reset_mask1);
  fill_words(frame + k_frame_zeros, 0, k_frame_zero_words);
  kt_w32(frame + k_arg_chip, k_ramp_chip);
  // Only bit 0 driven: the ramp chip's other mode bits go back as read.
  jtag_tap_scan(frame + k_frame_out, in, mask1, data_total(k_modeword_bits), k_modeword_insn,
                k_ramp_chip, frame);
  vblank_waits(3);
  jtag_tap_chain_reset(frame);
  kt_w32(in, k_ramp_chip_keep);
  scan_all(frame, k_modeword_insn, k_modeword_bits, k_ramp_chip);
  vblank_waits(3);
  for (int i = 0; i < 2; i++) {
    pci_config_write(k_r3d_pci_device, k_pci_command, k_pci_command_value);
    pci_config_write(k_r3d_pci_device, k_pci_bar0, k_pci_bar0_value);
  }
  vblank_waits(3);
  kt_w32(frame + k_arg_chip, k_upload_chip);
  jtag_tap_scan(frame + k_frame_out, frame + k_frame_zeros, k_jtag_write_mask,
                data_total(k_reset_short_bits), k_reset_short, k_upload_chip, frame);
  jtag_tap_scan(frame + k_frame_out, frame + k_frame_zeros, k_jtag_write_mask,
                data_total(k_reset_long_bits), k_reset_long, k_upload_chip, frame);
  vblank_waits(2);
  frame_close(frame, k_reset_frame_bytes);
}

// ---- the bring-up ---------------------------------------------------------------------------

void gfx_board_init(uint32_t scene) {
  uint32_t frame = frame_open(k_board_frame_bytes);
  wait_fields(1);
  pci_config_write_timed(k_pci_command, k_pci_command_value);
  pci_config_write_timed(k_pci_bar0, k_pci_bar0_value);
  wait_fields(1);

  timed_modeword(frame, k_upload_chip, k_upload_chip_bring_up);
  for (const zeroed_chip& chip : k_zeroed_chips) {
    kt_cyc += chip.insns;
    timed_modeword(frame, chip.record, 0);
  }
  timed_modeword(frame, k_ramp_chip, k_ramp_chip_keep);
  kt_w32(k_ramp_mode_copy, k_ramp_chip_keep);
  wait_fields(2);

  r3d_command3(k_r3d_unit, k_first_command[0], k_first_command[1], k_first_command[2]);
  for (uint32_t k = 1; k <= 3; k++) {
    wait_fields(k);
    r3d_flush_call();
  }
  wait_fields(2);

  scene_send_high(scene);
  flush_and_fields(2);
  scene_send_low_call(scene);
  flush_and_fields(1);
  scene_send_low_call(scene);
  flush_and_fields(1);

  gfx_upload_begin();
  gfx_load_gamma();
  flush_and_fields(8);
  frame_close(frame, k_board_frame_bytes);
}

// ---- the upload window ----------------------------------------------------------------------

void gfx_upload_begin() { upload_window(k_upload_window_open); }

void gfx_upload_end() {
  upload_window(k_upload_window_closed);
  wait_fields(5);
}

// ---- gamma ----------------------------------------------------------------------------------

void gfx_load_gamma() {
  // Up from 0 to 252 in steps of 4, twice (the byte wraps), then down again.
  stage_header(k_gamma_table_header, k_gamma_base);
  for (uint32_t e = 0; e < k_gamma_half; e++) {
    stage_entry(e, (k_gamma_step * e) & k_gamma_byte);
    kt_safepoint_edge(k_loop_gamma_rise);
  }
  for (uint32_t e = k_gamma_half; e < k_gamma_table_entries; e++) {
    stage_entry(e, (k_gamma_peak - k_gamma_step * (e - k_gamma_half)) & k_gamma_byte);
    kt_safepoint_edge(k_loop_gamma_fall);
  }
  if (r3d_api_tex_active()) gamma_native(k_gamma_base, k_gamma_table_entries);
  r3d_send_call(k_gamma_header_words + k_gamma_table_entries);
}

void gfx_load_gamma_slot(uint32_t slot, uint32_t source) {
  uint32_t base = k_gamma_base + k_gamma_slot_entries * slot;
  stage_header(k_gamma_slot_header, base);
  for (uint32_t k = 0; k < k_gamma_slot_entries; k++) stage_entry(k, kt_r8(source + k));
  (void)gamma_native(base);
  r3d_send_call(k_gamma_header_words + k_gamma_slot_entries);
}

// ---- adapters -------------------------------------------------------------------------------

void gfx_jtag_init_abi() {
  uint32_t last = gfx_jtag_init();
  kt_set_crf_cmpl(1, last, k_last_chip_code);
}

void gfx_load_grey_ramp_abi() {
  gfx_load_grey_ramp();
  kt_set_crf(0, 1);
  kt_set_crf(1, 0);
}

void gfx_reset_board_abi() {
  gfx_reset_board();
  kt_ctx.r[3] = k_reset_left_r3;
  kt_ctx.r[4] = k_tilegen_reg3;
  kt_ctx.r[5] = k_jtag_write_mask;
  kt_ctx.r[6] = data_total(k_reset_long_bits);
  kt_ctx.r[9] = k_jtag_loaded + 4;
  kt_ctx.r[10] = k_upload_chip + 4;
  kt_ctx.xer &= ~k_xer_ca;
  kt_set_crf(0, 1);
}

// The inlined scan leaves the instruction's upper words (zero for the
// mode-word instruction) and CR1 from its compare with the loaded one.
void gfx_upload_begin_abi() {
  bool loaded = jtag_insn_is_loaded(k_modeword_insn, kt_r32(k_upload_chip + 4));
  gfx_upload_begin();
  kt_ctx.r[7] = k_modeword_insn.hi;
  kt_ctx.r[8] = k_modeword_insn.mid;
  kt_set_crf(1, loaded ? 0 : 1);
}

void gfx_upload_end_abi() {
  gfx_upload_end();
  kt_ctx.r[5] = k_jtag_write_mask;
  kt_ctx.r[6] = data_total(k_modeword_bits);
}

void gfx_load_gamma_slot_abi() {
  gfx_load_gamma_slot(kt_ctx.r[3], kt_ctx.r[4]);
  kt_ctx.r[8] = k_gamma_slot_left_r8;
}

WORLD_BRINGUP_ROUTINES(KT_ROUTINE_FORMS)

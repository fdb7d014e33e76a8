// The R3D board transfers (see transfer.h).
#include "game/world/transfer.h"

#include "game/world/guest_frame.h"
#include "game/world/scsidma.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"

namespace {

// The idle passes of the settle after a start: a retry of the 64-bit
// read, a poll while the high word is below the deadline's, and a poll of
// the whole value.
constexpr uint32_t k_retry_pass_insns = 5;
constexpr uint32_t k_high_pass_insns = 3;
constexpr uint32_t k_whole_pass_insns = 4;

// The guest stack frames of the command and the flush, and where their
// words lie in them.
constexpr uint32_t k_command_frame_bytes = 64;
constexpr uint32_t k_command_words_at = 40;
constexpr uint32_t k_command_words = 3;
constexpr uint32_t k_flush_frame_bytes = 32;
constexpr uint32_t k_flush_word_at = 24;

dma_regs g_regs;

uint32_t time_base_high() { return kt_timebase(k_spr_tbu_read); }
uint32_t time_base_low() { return kt_timebase(k_spr_tbl_read); }

// The 64-bit time base as the guest reads it: high, low, high again, and
// all over after an idle pass while the two highs differ.
uint64_t time_base_read() {
  for (;;) {
    uint32_t high = time_base_high();
    uint32_t low = time_base_low();
    if (time_base_high() == high) return uint64_t{high} << 32 | low;
    kt_idle_slow(k_retry_pass_insns);
  }
}

// The settle after the start: idles until the time base has passed the
// deadline 33 ticks on, watching the high word alone while it is below the
// deadline's.
void settle() {
  uint64_t start = time_base_read();
  uint64_t deadline = start + k_scsi_settle_ticks;
  g_regs.deadline_low = uint32_t(deadline);
  g_regs.carry = deadline < start;
  uint32_t deadline_high = uint32_t(deadline >> 32);
  while (time_base_high() < deadline_high) kt_idle_slow(k_high_pass_insns);
  for (;;) {
    uint32_t high = time_base_high();
    uint32_t low = time_base_low();
    g_regs.last_low = low;
    if ((uint64_t{high} << 32 | low) >= deadline) return;
    kt_idle_to_tick(k_whole_pass_insns);
  }
}

// A guest stack frame of its own: r1 lowered and the back chain stored;
// the close puts back the r1 it stored.
void pci_address(uint32_t device, uint32_t reg) {
  uint32_t address = k_pci_config_enable | device << k_pci_device_shift | reg;
  kt_w32(k_pci_address_port, __builtin_bswap32(address));
}

// The registers the adapters of a send with a settle leave: the status read
// before the start, the settle's last sample and its carry.
void leave_settle_regs() {
  kt_ctx.r[2] = g_regs.status;
  kt_ctx.r[6] = g_regs.last_low;
  if (g_regs.carry) {
    kt_ctx.xer |= k_xer_ca;
  } else {
    kt_ctx.xer &= ~k_xer_ca;
  }
  kt_set_cr0(0);
}

// What a walk over count words leaves: the count, CR1 equal, and the base
// address the walk stepped from once it took a word.
void leave_walk_regs(uint32_t base, uint32_t count) {
  kt_ctx.r[9] = count;
  kt_set_crf(1, 0);
  if (count != 0) kt_ctx.r[10] = base;
}

}  // namespace

const dma_regs& dma_regs_left() { return g_regs; }

// ---- the move ---------------------------------------------------------------------------------

void dma_copy_wait(uint32_t board_address, uint32_t source, uint32_t count) {
  kt_timing_point();
  if (scsidma_claimed()) {
    kt_timing_point();
    scsidma_wait();
    kt_timing_point();
  }
  scsidma_flags_set(k_scsi_claimed);
  kt_timing_point();
  g_regs.status = scsidma_ack();
  kt_timing_point();
  scsidma_copy_script(board_address, source, count);
  scsidma_start(k_scsi_copy_script);
  kt_timing_point();
  settle();
  kt_timing_point();
  scsidma_flags_clear(k_scsi_starting);
  kt_timing_point();
  kt_timing_point();
  scsidma_wait();
  kt_timing_point();
}

// ---- sends ------------------------------------------------------------------------------------

void r3d_send_words_raw(uint32_t board_address, uint32_t source, uint32_t count) {
  dma_copy_wait(board_address, source, count);
}

void r3d_send_words(uint32_t board_address, uint32_t source, uint32_t count) {
  swap_words(source, count);
  dma_copy_wait(board_address, source, count);
  swap_words(source, count);
}

void r3d_write_region(uint32_t unit, uint32_t region, uint32_t offset, uint32_t source,
                      uint32_t count) {
  kt_timing_point();
  r3d_send_words(board_address(unit, region, offset), source, count);
  kt_timing_point();
}

void r3d_command3(uint32_t unit, uint32_t w1, uint32_t w2, uint32_t w3) {
  uint32_t frame = frame_open(k_command_frame_bytes);
  uint32_t words = frame + k_command_words_at;
  kt_w32(words, w1);
  kt_w32(words + 4, w2);
  kt_w32(words + 8, w3);
  kt_timing_point();
  r3d_send_words(unit << k_board_unit_shift | k_board_command_region, words, k_command_words);
  kt_timing_point();
  frame_close(frame, k_command_frame_bytes);
}

void r3d_flush_port(uint32_t unit) {
  uint32_t frame = frame_open(k_flush_frame_bytes);
  uint32_t word = frame + k_flush_word_at;
  kt_w32(word, k_flush_word);
  kt_timing_point();
  r3d_send_words(unit << k_board_unit_shift | k_board_flush_region, word, 1);
  kt_timing_point();
  frame_close(frame, k_flush_frame_bytes);
}

// ---- reads ------------------------------------------------------------------------------------

uint32_t r3d_read_words(uint32_t source, uint32_t destination, uint32_t count) {
  uint32_t last = 0;
  for (uint32_t i = 0; i < count; i++) {
    last = __builtin_bswap32(kt_r32(source + 4 * i));
    kt_w32(destination + 4 * i, last);
  }
  return last;
}

void r3d_read_regs(uint32_t unit, uint32_t first, uint32_t destination, uint32_t count) {
  uint32_t source =
      unit << k_board_unit_shift | k_board_status_region | ((4 * first) & k_board_status_regs_bits);
  r3d_read_words(source, destination, count);
}

// ---- PCI configuration ------------------------------------------------------------------------

void pci_config_write(uint32_t device, uint32_t reg, uint32_t value) {
  pci_address(device, reg);
  kt_w32(k_pci_data_port, __builtin_bswap32(value));
}

void pci_config_write_pair(uint32_t device, uint32_t reg1, uint32_t value1, uint32_t reg2,
                           uint32_t value2) {
  pci_config_write(device, reg1, value1);
  pci_config_write(device, reg2, value2);
}

uint32_t pci_config_read(uint32_t device, uint32_t reg) {
  pci_address(device, reg);
  return __builtin_bswap32(kt_r32(k_pci_data_port));
}

// ---- byte order -------------------------------------------------------------------------------

void swap_words(uint32_t address, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    uint32_t at = address + 4 * i;
    kt_timing_point();
    kt_w32(at, __builtin_bswap32(kt_r32(at)));
    kt_timing_point();
    kt_loop_edge();
  }
}

uint32_t r3d_swap32(uint32_t word) { return __builtin_bswap32(word); }

uint32_t read_le32(uint32_t address) { return __builtin_bswap32(kt_r32(address)); }

void write_le32(uint32_t address, uint32_t value) { kt_w32(address, __builtin_bswap32(value)); }

// ---- charged calls ----------------------------------------------------------------------------

void r3d_send_raw_call(uint32_t board_address, uint32_t count) {
  kt_w32(kt_ctx.r[1] + 4, kt_ctx.lr);
  kt_dcall(k_fn_r3d_send_raw, [=] { r3d_send_words_raw(board_address, k_r3d_staging, count); });
  kt_timing_point();
}

void r3d_send_call(uint32_t count) {
  kt_w32(kt_ctx.r[1] + 4, kt_ctx.lr);
  kt_dcall(k_fn_r3d_send, [=] { r3d_send_words(k_texfifo_base, k_r3d_staging, count); });
  kt_timing_point();
}

void r3d_flush_call() {
  kt_w32(kt_ctx.r[1] + 4, kt_ctx.lr);
  kt_dcall(k_fn_r3d_flush, [] { r3d_flush_port(k_r3d_unit); });
  kt_timing_point();
}

// ---- adapters ---------------------------------------------------------------------------------

void swap32_abi() {
  uint32_t word = kt_ctx.r[3];
  kt_ctx.r[3] = r3d_swap32(word);
  kt_ctx.r[10] = word << 24;
}

void r3d_pci_config_write_abi() {
  uint32_t return_address = kt_ctx.lr;
  uint32_t reg = kt_ctx.r[4], value = kt_ctx.r[5];
  pci_config_write(kt_ctx.r[3], reg, value);
  kt_ctx.r[3] = k_pci_data_port;
  kt_ctx.r[4] = value;
  kt_ctx.r[9] = value;
  kt_ctx.r[10] = reg;
  kt_ctx.r[0] = return_address;
}

void pci_config_write_pair_abi() {
  uint32_t return_address = kt_ctx.lr;
  const uint32_t* r = kt_ctx.r;
  pci_config_write_pair(r[3], r[4], r[5], r[6], r[7]);
  kt_ctx.r[0] = return_address;
}

// CR1 from comparing the settle's deadline with its last sample.
void r3d_send_raw_abi() {
  r3d_send_words_raw(kt_ctx.r[3], kt_ctx.r[4], kt_ctx.r[5]);
  leave_settle_regs();
  kt_set_crf_cmpl(1, g_regs.deadline_low, g_regs.last_low);
}

// A count of 0 reverses nothing and leaves r3-r5 as they came.
void r3d_send_abi() {
  uint32_t source = kt_ctx.r[4], count = kt_ctx.r[5];
  r3d_send_words(kt_ctx.r[3], source, count);
  leave_walk_regs(source, count);
  if (count == 0) return;
  uint32_t last = source + 4 * (count - 1);
  kt_ctx.r[3] = last;
  kt_ctx.r[4] = __builtin_bswap32(kt_r32(last));
}

void r3d_read_words_abi() {
  uint32_t destination = kt_ctx.r[4], count = kt_ctx.r[5];
  uint32_t last = r3d_read_words(kt_ctx.r[3], destination, count);
  leave_walk_regs(destination, count);
  if (count != 0) kt_ctx.r[3] = last;
}

void r3d_read_regs_abi() {
  uint32_t destination = kt_ctx.r[5], count = kt_ctx.r[6];
  r3d_read_regs(kt_ctx.r[3], kt_ctx.r[4], destination, count);
  leave_walk_regs(destination, count);
  if (count != 0) kt_ctx.r[3] = kt_r32(destination + 4 * (count - 1));
}

void r3d_command3_abi() {
  r3d_command3(kt_ctx.r[3], kt_ctx.r[4], kt_ctx.r[5], kt_ctx.r[6]);
  kt_ctx.r[2] = g_regs.status;
  kt_set_crf(1, 0);
}

void r3d_flush_abi() {
  uint32_t word = kt_ctx.r[1] - k_flush_frame_bytes + k_flush_word_at;
  r3d_flush_port(kt_ctx.r[3]);
  leave_settle_regs();
  kt_ctx.r[5] = 1;
  kt_ctx.r[9] = 1;
  kt_ctx.r[10] = word;
  kt_set_crf(1, 0);
}

void read_le32_abi() {
  kt_w32(kt_ctx.r[1] - 4, kt_ctx.r[31]);
  kt_ctx.r[3] = read_le32(kt_ctx.r[3]);
}

void write_le32_abi() {
  kt_w32(kt_ctx.r[1] - 4, kt_ctx.r[31]);
  write_le32(kt_ctx.r[3], kt_ctx.r[4]);
}

// Rows whose native routine has another name.
#define KT_ROUTINE_OF_r3d_write KT_NATIVE(r3d_write_region)
WORLD_TRANSFER_ROUTINES(KT_ROUTINE_FORMS)

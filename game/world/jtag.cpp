// The JTAG chain's routines: the TAP clocked through the port byte, shifts
// and scans with the loaded-instruction record, identification of the
// chain's configuration, the ID check, mode words and the boundary scan.
#include "game/world/jtag.h"

#include "game/system/field_time.h"
#include "game/system/system_routines.h"
#include "runtime/core/log.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/ppc.h"
#include "runtime/startup/savestate.h"

namespace {

// Port byte: bit 7 held high, TCK, TDI and TMS; TDO in bit 5 of the read.
constexpr uint32_t k_line_high = 0x80;
constexpr uint32_t k_tck = 0x40;
constexpr int k_tdi_shift = 5;
constexpr int k_tms_shift = 2;
constexpr int k_tdo_bit = 5;

// Under IEEE 1149.1, five clocks with TMS high reach Test-Logic-Reset from any TAP state; this is
// one more than that.
constexpr int k_reset_clocks = 6;

// The loaded-instruction record's fields and its unknown state.
constexpr uint32_t k_loaded_lo = 0;
constexpr uint32_t k_loaded_offset = 4;
constexpr uint32_t k_loaded_length = 8;
constexpr uint32_t k_loaded_hi = 12;
constexpr uint32_t k_loaded_mid = 16;
constexpr uint32_t k_loaded_state = 20;
constexpr uint32_t k_loaded_valid = 0;
// jtag_tap_scan tests the state word only against k_loaded_valid, so any nonzero value makes the
// next scan reset the chain first.
constexpr uint32_t k_loaded_unknown = ~0u;

// Chip record fields.
constexpr uint32_t k_chip_position = 0;
constexpr uint32_t k_chip_offset = 4;

// Where a data shift keeps its last TDO, below its entry's stack pointer.
constexpr uint32_t k_last_tdo_slot = 40;
// The scan's frame, below which its data shift runs.
constexpr uint32_t k_scan_frame = 64;
constexpr uint32_t k_clock_frame = 48;
// The stack argument slots of a scan's caller: chip record, expected
// buffer, care mask.
constexpr uint32_t k_arg_chip = 8;
constexpr uint32_t k_arg_expected = 12;
constexpr uint32_t k_arg_care = 16;

// Timed-copy charges: per port access, per bit and per loop back-edge.
constexpr uint32_t k_cost_before_low = 47;
constexpr uint32_t k_cost_after_low = 10;
constexpr uint32_t k_cost_after_read = 7;
constexpr uint32_t k_cost_before_high = 19;
constexpr uint32_t k_cost_after_high = 10;
constexpr uint32_t k_cost_reset_clock = 7;
constexpr uint32_t k_cost_reset_edge = 5;
constexpr uint32_t k_cost_ir_bit = 8;
constexpr uint32_t k_cost_ir_before = 22;
constexpr uint32_t k_cost_ir_inside = 42;
constexpr uint32_t k_cost_ir_after = 27;
constexpr uint32_t k_cost_ir_last = 1;
constexpr uint32_t k_cost_ir_edge = 5;
constexpr uint32_t k_cost_skip_clock = 8;
constexpr uint32_t k_cost_skip_edge = 7;
constexpr uint32_t k_cost_dr_bit = 6;
constexpr uint32_t k_cost_dr_first = 63;
constexpr uint32_t k_cost_dr_other = 79;
constexpr uint32_t k_cost_dr_masked = 2;
constexpr uint32_t k_cost_dr_after = 7;
constexpr uint32_t k_cost_dr_edge = 7;

// The guest loops whose back-edges may take a save-state request.
constexpr int64_t k_loop_reset = 0xD1C8;
constexpr int64_t k_loop_ir = 0xDA00;
constexpr int64_t k_loop_skip = 0xD604;
constexpr int64_t k_loop_dr = 0xD7E4;

// Identification: the marker code's low 28 bits, the ID reads' lengths and
// its bit positions, the chips skipped before it.
constexpr uint32_t k_marker_code = 0x016C4057;
// Drops a code's top four bits before the compare, so an ID of 0x216C4057 matches the marker
// 0x016C4057.
constexpr uint32_t k_code_low_bits = 0x0FFFFFFF;
constexpr uint32_t k_ids_short = 196;
constexpr uint32_t k_ids_long = 296;
// Counted from the first stored bit, after the k_id_skip bits; 97 and 197 are the positions of the
// same code in the short and the long ID table below.
constexpr uint32_t k_marker_short = 97;
constexpr uint32_t k_marker_long = 197;
constexpr uint32_t k_id_skip = 3;

constexpr uint32_t k_config_none = 0;
constexpr uint32_t k_config_ten = 1;
constexpr uint32_t k_config_seventeen = 2;

// The lengths must agree with the chip tables: the head chips' instruction registers add up to 46
// bits and the tail chips' to 31, which gives 46 and 77 in all, and a head offset of 31 behind the
// seven tail chips. bypass_bits is one less than the number of chips, one bit for each chip that
// is not addressed.
struct chain_shape {
  uint32_t ir_total;
  uint32_t bypass_bits;
  jtag_insn reset_insn;
  uint32_t head_position;
  uint32_t head_offset;
};
// The instruction words are bit patterns (all ones but IDCODE fields).
constexpr chain_shape k_shape_ten = {
    46, 9, {0x8FC63FFFu, 0x00000631u, 0x00000000u, 46}, 0, 0};
constexpr chain_shape k_shape_seventeen = {
    77, 16, {0x8FC63FFFu, 0xC7E31FFFu, 0x00000318u, 77}, 7, 31};

constexpr jtag_chip_entry k_head_chips[] = {
    {k_jtag_chip_a, 4}, {k_jtag_chip_b, 4}, {k_jtag_chip_c, 4}, {k_jtag_chip_d, 5},
    {k_jtag_chip_e, 5}, {k_jtag_chip_f, 4}, {k_jtag_chip_g, 5}, {k_jtag_chip_h, 5},
    {k_jtag_chip_i, 5}, {k_jtag_chip_j, 5},
};
constexpr jtag_chip_entry k_tail_chips[] = {
    {k_jtag_chip_k, 4}, {k_jtag_chip_l, 4}, {k_jtag_chip_m, 4}, {k_jtag_chip_n, 5},
    {k_jtag_chip_o, 5}, {k_jtag_chip_p, 4}, {k_jtag_chip_q, 5},
};
constexpr int k_head_count = int(sizeof k_head_chips / sizeof k_head_chips[0]);
constexpr int k_tail_count = int(sizeof k_tail_chips / sizeof k_tail_chips[0]);

// The chip ID rows: bit position in the ID read, code, error number.
struct id_row {
  // Positions count from the first stored bit. The highest row ends exactly where the read does:
  // 161 + 32 = 196 - 3 in the short table, 261 + 32 = 296 - 3 in the long one.
  uint32_t position;
  uint32_t code;
  uint32_t error;
};
constexpr id_row k_short_ids[] = {
    {161, 0x316C7057, 25}, {129, 0x316C3057, 21}, {97, 0x216C4057, 22},
    {65, 0x316C5057, 23},  {32, 0x216C6057, 24},  {0, 0x216C6057, 24},
};
constexpr id_row k_long_ids[] = {
    {261, 0x316C7057, 25}, {229, 0x316C3057, 21}, {197, 0x216C4057, 22},
    {165, 0x316C5057, 23}, {132, 0x216C6057, 24}, {100, 0x216C6057, 24},
    {65, 0x316C5057, 23},  {32, 0x216C6057, 24},  {0, 0x216C6057, 24},
};
constexpr int k_long_id_count = int(sizeof k_long_ids / sizeof k_long_ids[0]);
// Reported in addition to the row's own error when a code differs in its low 28 bits.
constexpr uint32_t k_error_any_code = 26;

// The mode-word instruction.
constexpr jtag_insn k_modeword_insn = {8, 0, 0, 5};
constexpr uint32_t k_modeword_bits = 32;
constexpr uint32_t k_access_read = 'r';
// An access value that is neither of these two writes without reading back.
constexpr uint32_t k_access_write_verify = 'w';

// Boundary scan: register length, pattern stride, number of checks and the
// two instructions.
constexpr uint32_t k_bscan_bits = 1546;
// In bytes: 49 words, or 1,568 bits, which hold one pattern of 1,546 bits.
constexpr uint32_t k_bscan_stride = 196;
constexpr uint32_t k_bscan_checks = 26;
constexpr jtag_insn k_bscan_preload = {
    0x85021444u, 0x00000210u, 0x00000000u, 46};
constexpr jtag_insn k_bscan_extest = {0, 0, 0, 46};
// Three words: check number, bit index and the bit that was read.
constexpr uint32_t k_error_record_bytes = 12;

// Frames of the routines that keep buffers on the guest stack, and where
// the buffers lie in them.
constexpr uint32_t k_ids_frame = 96;
constexpr uint32_t k_ids_record = 16;  // a chip record {position, offset}
constexpr uint32_t k_ids_buffer = 24;  // ten words: 296 bits
constexpr uint32_t k_ids_list = 64;    // the codes taken, nine words (check)
constexpr uint32_t k_check_frame = 112;
constexpr uint32_t k_modeword_frame = 64;
constexpr uint32_t k_mw_value = 24;   // two words: value, then what follows
constexpr uint32_t k_mw_out = 32;     // two words
constexpr uint32_t k_mw_verify = 40;  // two words
constexpr uint32_t k_mw_mismatch = 48;
constexpr uint32_t k_test_frame = 256;
constexpr uint32_t k_test_record = 24;
constexpr uint32_t k_test_out = 56;  // 49 words: 1,546 bits

// While null, the port goes over the guest bus; the caller keeps ownership of the port object,
// which must outlive its use here.
const world_jtag_port* g_port = nullptr;
// Holds the message about dropped records to one per run; gfx_boundary_scan_test clears it.
bool g_cap_logged = false;

// ---- port and timing ----------------------------------------------------------------------

void port_write(uint32_t byte) {
  if (g_port != nullptr) {
    g_port->write(uint8_t(byte));
  } else {
    kt_w8(k_sysctl_jtag_port, byte);
  }
}

int port_tdo() {
  if (g_port != nullptr) return g_port->read_tdo() & 1;
  return int(kt_r8(k_sysctl_jtag_tdo) >> k_tdo_bit) & 1;
}

bool timed(jtag_timing t) { return t == jtag_timing::timed; }

void charge(jtag_timing t, uint32_t n) {
  if (timed(t)) kt_cyc += n;
}

void charge_tp(jtag_timing t, uint32_t n) {
  if (timed(t)) kt_charge_tp(n);
}

// A timed loop's back-edge: its charge, the back-edge count, and the
// save-state safe point when it is configured at this loop.
void back_edge(jtag_timing t, uint32_t n, int64_t loop) {
  if (!timed(t)) return;
  kt_cyc += n;
  kt_safepoint_edge(loop);
}

// ---- bits of guest buffers ----------------------------------------------------------------

uint32_t buffer_bit(uint32_t buffer, uint64_t i) {
  // Bits run from the lowest of each word upward: bit 37 is bit 5 of the second word.
  return kt_r32(uint32_t(buffer + 4 * (i / 32))) >> (i & 31) & 1;
}

// Bits must be stored in ascending order from a multiple of 32. The first bit of a word overwrites
// the whole word and the others are ORed in, so the buffer needs no clearing, and the unused top
// bits of the last word end up 0.
void store_bit(uint32_t buffer, uint64_t i, uint32_t bit) {
  uint32_t address = uint32_t(buffer + 4 * (i / 32));
  uint32_t shift = uint32_t(i & 31);
  kt_w32(address, shift == 0 ? bit : kt_r32(address) | bit << shift);
}

// 32 bits from bit position, across the word boundary.
uint32_t buffer_word_at(uint32_t buffer, uint32_t position) {
  // The next word is read even when position is a multiple of 32, so it must be readable. Position
  // 261 takes words 8 and 9 and shifts by 5; word 9 is the last of the ten-word ID buffer.
  uint64_t pair = uint64_t(kt_r32(buffer + 4 * (position / 32))) |
                  uint64_t(kt_r32(buffer + 4 * (position / 32 + 1))) << 32;
  return uint32_t(pair >> (position & 31));
}

uint32_t insn_bit(const jtag_insn& insn, uint64_t k) {
  if (k < 32) return insn.lo >> k & 1;
  if (k < 64) return insn.mid >> (k - 32) & 1;
  if (k < 96) return insn.hi >> (k - 64) & 1;
  return 0;
}

// ---- loaded-instruction record ------------------------------------------------------------

void record_insn(const jtag_insn& insn, uint32_t offset) {
  // Must describe what the chips really hold, since jtag_tap_scan leaves out the instruction shift
  // when the record matches.
  kt_w32(k_jtag_loaded + k_loaded_lo, insn.lo);
  kt_w32(k_jtag_loaded + k_loaded_offset, offset);
  kt_w32(k_jtag_loaded + k_loaded_length, insn.length);
  kt_w32(k_jtag_loaded + k_loaded_hi, insn.hi);
  kt_w32(k_jtag_loaded + k_loaded_mid, insn.mid);
  kt_w32(k_jtag_loaded + k_loaded_state, k_loaded_valid);
}

jtag_insn reset_insn() {
  return {kt_r32(k_jtag_reset_lo), kt_r32(k_jtag_reset_mid), kt_r32(k_jtag_reset_hi),
          kt_r32(k_jtag_reset_length)};
}

uint32_t ids_total() { return kt_r8(k_jtag_config) == k_config_ten ? k_ids_short : k_ids_long; }

// Leaves the reset instruction's length and offset to the caller, which takes the length from
// k_jtag_ir_total after this has set it.
void place_shape(const chain_shape& s) {
  kt_w32(k_jtag_ir_total, s.ir_total);
  kt_w32(k_jtag_bypass_bits, s.bypass_bits);
  kt_w32(k_jtag_reset_hi, s.reset_insn.hi);
  kt_w32(k_jtag_reset_mid, s.reset_insn.mid);
  kt_w32(k_jtag_reset_lo, s.reset_insn.lo);
  jtag_place_chips(k_head_chips, k_head_count, s.head_position, s.head_offset);
}

// The chain reset's scan, the ID read, into a buffer of the frame at base:
// a chip record {3, after-reset offset} beside it, zero data, the read mask.
void read_ids(uint32_t base, uint32_t buffer) {
  // The record lies in the caller's frame, so base must already be below the live stack, with room
  // for the buffer above it.
  uint32_t record = base + k_ids_record;
  kt_w32(record + k_chip_position, k_id_skip);
  kt_w32(record + k_chip_offset, kt_r32(k_jtag_reset_offset));
  kt_w32(base + k_arg_chip, record);
  jtag_tap_scan(buffer, k_jtag_zero_data, k_jtag_read_mask, ids_total(), reset_insn(), record, base);
}

// Control comes back here if the guest routine returns, and the ID check then goes on with its
// next row.
void report_error(uint32_t error) {
  kt_ctx.r[3] = error;
  kt_call(k_fn_exception_report);
}

}  // namespace

void world_jtag_set_port(const world_jtag_port* port) { g_port = port; }

// ---- TAP ----------------------------------------------------------------------------------

int jtag_tap_clock(int tdi, int tms, jtag_timing t) {
  // TDI and TMS are set up with TCK low, TDO is sampled, and only then does TCK rise, so the bit
  // read is the one present before this clock shifts. For TDI 1 and TMS 0 the port gets 0xA0, then
  // 0xE0. TCK stays high until the next call lowers it.
  uint32_t low = k_line_high | uint32_t(tdi & 1) << k_tdi_shift | uint32_t(tms & 1) << k_tms_shift;
  charge_tp(t, k_cost_before_low);
  port_write(low);
  charge_tp(t, k_cost_after_low);
  int tdo = port_tdo();
  charge_tp(t, k_cost_after_read);
  charge_tp(t, k_cost_before_high);
  port_write(low | k_tck);
  charge_tp(t, k_cost_after_high);
  return tdo;
}

// Ends in Run-Test/Idle through the last clock with TMS low. The loaded-instruction record is not
// touched; callers must bring it in line themselves.
void jtag_tap_reset(jtag_timing t) {
  for (int i = 0; i < k_reset_clocks; i++) {
    charge(t, k_cost_reset_clock);
    jtag_tap_clock(0, 1, t);
    back_edge(t, k_cost_reset_edge, k_loop_reset);
  }
  jtag_tap_clock(0, 0, t);
}

// Starts in Run-Test/Idle; the four clocks pass Select-DR, Select-IR and Capture-IR into Shift-IR.
// It ends in Select-DR-Scan, not in idle, so the data shift that follows must be called with
// from_select nonzero.
void jtag_tap_shift_ir(const jtag_insn& insn, uint32_t offset, jtag_timing t) {
  jtag_tap_clock(0, 1, t);
  jtag_tap_clock(0, 1, t);
  jtag_tap_clock(0, 0, t);
  jtag_tap_clock(0, 0, t);
  uint64_t total = kt_r32(k_jtag_ir_total);
  // Sixty-four bits keep offset + length from wrapping. With offset 31, length 5 and a total of
  // 46, bits 0-30 and 36-45 go out as ones, which is the BYPASS instruction for the other chips,
  // and bits 31-35 carry insn.
  uint64_t first = offset, end = uint64_t(offset) + insn.length;
  for (uint64_t j = 0; j < total; j++) {
    bool last = j + 1 == total;
    bool inside = j >= first && j < end;
    uint32_t field_cost = j < first ? k_cost_ir_before : inside ? k_cost_ir_inside : k_cost_ir_after;
    charge(t, k_cost_ir_bit + field_cost + (last ? k_cost_ir_last : 0));
    // TMS goes high with the last bit, because the clock that leaves Shift-IR still shifts one
    // bit.
    jtag_tap_clock(inside ? int(insn_bit(insn, j - first)) : 1, last ? 1 : 0, t);
    back_edge(t, k_cost_ir_edge, k_loop_ir);
  }
  // Update-IR, where the new instruction takes effect, then Select-DR-Scan.
  jtag_tap_clock(0, 1, t);
  jtag_tap_clock(0, 1, t);
}

void jtag_tap_shift_dr(uint32_t out, uint32_t in, uint32_t mask, uint32_t total, int from_select,
                       uint32_t skip, uint32_t sp, jtag_timing t) {
  // From Run-Test/Idle one more clock is needed to reach Select-DR-Scan; after an instruction
  // shift the TAP is there already.
  if (from_select == 0) jtag_tap_clock(0, 1, t);
  jtag_tap_clock(0, 0, t);
  jtag_tap_clock(0, 0, t);
  uint32_t last_slot = sp - k_last_tdo_slot;
  // The first skipped clock sends the TDO bit that an earlier shift at the same stack depth left
  // in this slot.
  int previous = int(kt_r32(last_slot) & 1);
  // Passes over the bits of the chips ahead of the addressed one; each clock sends back the bit
  // read by the clock before.
  for (uint32_t k = 0; k < skip; k++) {
    charge(t, k_cost_skip_clock);
    previous = jtag_tap_clock(previous, 0, t);
    back_edge(t, k_cost_skip_edge, k_loop_skip);
  }
  // Reads the first wanted bit, so that o runs one clock ahead of the loop: each pass stores o and
  // then fetches the next.
  uint32_t o = uint32_t(jtag_tap_clock(0, 0, t));
  // total includes the skipped bits: an ID read of 196 with 3 skipped stores 193. It must be
  // greater than skip, since the TMS-high clock that leaves Shift-DR is the loop's last pass.
  int64_t bits = int64_t(total) - int64_t(skip);
  for (int64_t i = 0; i < bits; i++) {
    store_bit(out, uint64_t(i), o);
    uint32_t masked = buffer_bit(mask, uint64_t(i));
    // A set mask bit sends the caller's data; a clear one sends back the bit just read. Both mask
    // and in are indexed from the first bit after the skip.
    uint32_t tdi = masked ? buffer_bit(in, uint64_t(i)) : o;
    // The first bit of each 32-bit word has its own charge: bit 0 with its mask bit set costs 6 +
    // 63 + 2 = 71, bit 1 with it clear 6 + 79 = 85.
    charge(t, k_cost_dr_bit + ((i & 31) == 0 ? k_cost_dr_first : k_cost_dr_other) +
                  (masked ? k_cost_dr_masked : 0));
    o = uint32_t(jtag_tap_clock(int(tdi), i + 1 == bits ? 1 : 0, t));
    charge(t, k_cost_dr_after);
    back_edge(t, k_cost_dr_edge, k_loop_dr);
  }
  // The last bit read belongs to no pass, so it goes to the slot and not to out.
  kt_w32(last_slot, o);
  // Update-DR, then Run-Test/Idle, the state from which the next scan starts.
  jtag_tap_clock(0, 1, t);
  jtag_tap_clock(0, 0, t);
}

// The offset is part of the match because the same instruction at another offset addresses another
// chip. The state word is not looked at; jtag_tap_scan makes the record valid before it asks.
bool jtag_insn_is_loaded(const jtag_insn& insn, uint32_t offset) {
  return kt_r32(k_jtag_loaded + k_loaded_hi) == insn.hi &&
         kt_r32(k_jtag_loaded + k_loaded_mid) == insn.mid &&
         kt_r32(k_jtag_loaded + k_loaded_lo) == insn.lo &&
         kt_r32(k_jtag_loaded + k_loaded_length) == insn.length &&
         kt_r32(k_jtag_loaded + k_loaded_offset) == offset;
}

void jtag_tap_scan(uint32_t out, uint32_t in, uint32_t mask, uint32_t total, const jtag_insn& insn,
                   uint32_t chip_record, uint32_t sp, jtag_timing t) {
  // A TAP reset makes the chips select their reset instruction without a shift, so it can be
  // recorded as loaded. A scan that asks for just that instruction then goes straight to the data
  // register.
  if (kt_r32(k_jtag_loaded + k_loaded_state) != k_loaded_valid) {
    jtag_tap_reset(t);
    record_insn(reset_insn(), kt_r32(k_jtag_reset_offset));
  }
  // The chip's position doubles as the number of bits to skip, one bypass bit for each chip before
  // it.
  uint32_t position = kt_r32(chip_record + k_chip_position);
  uint32_t offset = kt_r32(chip_record + k_chip_offset);
  uint32_t shift_sp = sp - k_scan_frame;
  // No instruction shift has run, so the TAP is still in Run-Test/Idle and the data shift starts
  // from there.
  if (jtag_insn_is_loaded(insn, offset)) {
    jtag_tap_shift_dr(out, in, mask, total, 0, position, shift_sp, t);
    return;
  }
  jtag_tap_shift_ir(insn, offset, t);
  jtag_tap_shift_dr(out, in, mask, total, 1, position, shift_sp, t);
  record_insn(insn, offset);
}

void jtag_timed_scan(uint32_t out, uint32_t in, uint32_t total, uint32_t chip_record, uint32_t sp) {
  jtag_tap_scan(out, in, k_jtag_write_mask, total, k_modeword_insn, chip_record, sp,
                jtag_timing::timed);
}

int jtag_tap_scan_verify(uint32_t out, uint32_t in, uint32_t mask, uint32_t total,
                         const jtag_insn& insn, uint32_t chip_record, uint32_t expected, uint32_t sp) {
  jtag_tap_scan(out, in, mask, total, insn, chip_record, sp);
  // Leaves out the bypass bits, so that only the addressed register is compared: 41 - 9 = 32 bits
  // for a mode word on the chain of ten. The answer is 1 if any bit differs, else 0.
  int64_t bits = int64_t(total) - int64_t(kt_r32(k_jtag_bypass_bits));
  int differs = 0;
  for (int64_t i = 0; i < bits; i++) {
    if (buffer_bit(out, uint64_t(i)) != buffer_bit(expected, uint64_t(i))) differs = 1;
  }
  return differs;
}

// The IDs read are dropped. The scan matters for the record: if that still names another
// instruction after the TAP reset, the scan loads the reset instruction and records it, so chips
// and record agree again.
void jtag_tap_chain_reset(uint32_t sp) {
  jtag_tap_reset();
  uint32_t base = sp - k_ids_frame;
  read_ids(base, base + k_ids_buffer);
}

// Changes the state word only; the next jtag_tap_scan resets the chain and writes a new record.
void jtag_tap_forget_insn() { kt_w32(k_jtag_loaded + k_loaded_state, k_loaded_unknown); }

void jtag_tap_settle() {}

// ---- chain --------------------------------------------------------------------------------

void jtag_place_chips(const jtag_chip_entry* table, int count, uint32_t position, uint32_t offset) {
  // Each chip's offset is the sum of the lengths before it. The head table placed at 7 and 31
  // gives its first chips 7/31, 8/35, 9/39 and 10/43; the fourth is 5 bits long, so the fifth gets
  // 11/48.
  for (int i = 0; i < count; i++) {
    kt_w32(table[i].record + k_chip_position, position++);
    kt_w32(table[i].record + k_chip_offset, offset);
    offset += table[i].ir_length;
  }
}

// Call it directly after jtag_tap_reset: it shifts no instruction and relies on the reset having
// selected the ID registers.
bool jtag_chain_has_id(uint32_t buffer, uint32_t total, uint32_t position, uint32_t sp) {
  jtag_tap_shift_dr(buffer, k_jtag_zero_data, k_jtag_read_mask, total, 0, k_id_skip, sp);
  return (buffer_word_at(buffer, position) & k_code_low_bits) == k_marker_code;
}

void gfx_jtag_identify_chain(uint32_t sp) {
  uint32_t base = sp - k_ids_frame;
  uint32_t buffer = base + k_ids_buffer;
  jtag_tap_reset();
  uint32_t config = k_config_none;
  // Also the shape that is placed when neither read finds the marker; the configuration byte then
  // says none.
  const chain_shape* shape = &k_shape_ten;
  if (jtag_chain_has_id(buffer, k_ids_short, k_marker_short, base)) {
    config = k_config_ten;
  } else {
    // The first try has shifted data through the chain, so the longer read starts from a fresh
    // reset.
    jtag_tap_reset();
    if (jtag_chain_has_id(buffer, k_ids_long, k_marker_long, base)) {
      config = k_config_seventeen;
      shape = &k_shape_seventeen;
    }
  }
  kt_w8(k_jtag_config, config);
  // Must come before the reset length is set, which is read back from the k_jtag_ir_total written
  // here.
  place_shape(*shape);
  kt_w32(k_jtag_reset_offset, 0);
  kt_w32(k_jtag_reset_length, kt_r32(k_jtag_ir_total));
  // The tail records are written in every configuration, starting at the chain's first position.
  jtag_place_chips(k_tail_chips, k_tail_count, 0, 0);
  jtag_tap_reset();
}

// Two passes over the codes: the first reports error 26 for a difference in the low 28 bits, the
// second the row's own error for a difference in any of the 32. A code that differs only in its
// top four bits thus gives one report, a larger difference two. The answer is the code of the last
// row, at bit position 0.
uint32_t gfx_jtag_check_chip_ids(uint32_t sp) {
  uint32_t base = sp - k_check_frame;
  uint32_t buffer = base + k_ids_buffer;
  read_ids(base, buffer);
  bool long_chain = kt_r8(k_jtag_config) == k_config_seventeen;
  const id_row* rows = long_chain ? k_long_ids : k_short_ids;
  int count = long_chain ? k_long_id_count : int(sizeof k_short_ids / sizeof k_short_ids[0]);
  uint32_t list = base + k_ids_list;
  for (int i = 0; i < count; i++) kt_w32(list + 4 * i, buffer_word_at(buffer, rows[i].position));
  for (int i = 0; i < count; i++) {
    if (((kt_r32(list + 4 * i) ^ rows[i].code) & k_code_low_bits) == 0) continue;
    kt_ctx.r[28] = k_jtag_reset_length;
    // Gives the frame's base again, since buffer is base + k_ids_buffer.
    kt_ctx.r[31] = buffer - k_ids_buffer;
    report_error(k_error_any_code);
  }
  for (int i = 0; i < count; i++) {
    if (kt_r32(list + 4 * i) != rows[i].code) report_error(rows[i].error);
  }
  return kt_r32(list + 4 * (count - 1));
}

uint32_t jtag_asic_modeword(uint32_t access, uint32_t value, uint32_t chip_record, uint32_t sp) {
  uint32_t base = sp - k_modeword_frame;
  // 41 bits on the chain of ten, 48 on the chain of seventeen, so two words hold what is shifted
  // out.
  uint32_t total = k_modeword_bits + kt_r32(k_jtag_bypass_bits);
  uint32_t out = base + k_mw_out;
  kt_w32(base + k_arg_chip, chip_record);
  if (access == k_access_read) {
    jtag_tap_scan(out, k_jtag_zero_data, k_jtag_read_mask, total, k_modeword_insn, chip_record, base);
    wait_vblank_asm();
    wait_vblank_asm();
    return kt_r32(out);
  }
  kt_w32(base + k_mw_value, value);
  jtag_tap_scan(out, base + k_mw_value, k_jtag_write_mask, total, k_modeword_insn, chip_record, base);
  wait_vblank_asm();
  wait_vblank_asm();
  // The instruction is already loaded by the write, so this scan shifts data only. The outcome
  // goes to the frame's mismatch word; the return value does not depend on it.
  if (access == k_access_write_verify) {
    kt_w32(base + k_arg_expected, base + k_mw_value);
    kt_w32(base + k_arg_care, k_jtag_verify_note);
    int differs = jtag_tap_scan_verify(base + k_mw_verify, k_jtag_zero_data, k_jtag_read_mask, total,
                                       k_modeword_insn, chip_record, base + k_mw_value, base);
    kt_w32(base + k_mw_mismatch, uint32_t(differs));
  }
  // For a write, this is the word shifted out while the new value went in, not the value read
  // back.
  return kt_r32(out);
}

void jtag_boundary_scan_check(uint32_t out, uint32_t in, uint32_t mask, uint32_t total,
                              const jtag_insn& insn, uint32_t chip_record, uint32_t expected,
                              uint32_t care, uint32_t sp) {
  // Counted up before use: gfx_boundary_scan_test starts the number at 1, so its 26 checks carry
  // the numbers 2 to 27 in the error records.
  uint32_t check = kt_r32(k_jtag_check_number) + 1;
  kt_w32(k_jtag_check_number, check);
  jtag_tap_scan(out, in, mask, total, insn, chip_record, sp);
  uint32_t list = kt_r32(k_jtag_error_list);
  for (uint64_t i = 0; i < total; i++) {
    // Bits whose care bit is clear are never compared.
    if (buffer_bit(care, i) == 0) continue;
    uint32_t bit = buffer_bit(out, i);
    if (bit == buffer_bit(expected, i)) continue;
    uint32_t count = kt_r32(k_jtag_error_count);
    // At the cap the scan still runs to its end, but the count stays and nothing is written beyond
    // the list.
    if (count >= k_jtag_error_cap) {
      if (!g_cap_logged) {
        kt_log_write("[world] boundary scan: more than %u error records, later ones dropped\n",
                     k_jtag_error_cap);
        g_cap_logged = true;
      }
      continue;
    }
    uint32_t record = list + k_error_record_bytes * count;
    kt_w32(record, check);
    kt_w32(record + 4, uint32_t(i));
    kt_w32(record + 8, bit);
    kt_w32(k_jtag_error_count, count + 1);
  }
}

void gfx_boundary_scan_test(uint32_t sp) {
  uint32_t base = sp - k_test_frame;
  uint32_t record = base + k_test_record;
  // 1,546 bits need 49 words, 196 bytes, so the buffer ends at 56 + 196 = 252 of the frame's 256.
  uint32_t out = base + k_test_out;
  g_cap_logged = false;
  kt_w32(k_jtag_error_count, 0);
  kt_w32(k_jtag_check_number, 1);
  kt_w32(record + k_chip_position, 0);
  kt_w32(record + k_chip_offset, 0);
  kt_w32(base + k_arg_chip, record);
  // Puts the first pattern into the boundary register before the checks' instruction takes over.
  // Both instructions are 46 bits long at offset 0, so they fill the instruction registers of the
  // whole chain of ten.
  jtag_tap_scan(out, k_bscan_in, k_jtag_write_mask, k_bscan_bits, k_bscan_preload, record, base);
  for (uint32_t i = 0; i < k_bscan_checks; i++) {
    // A data shift reads the captured result while it moves new data in, so each check reads the
    // response to the pattern before it and supplies the next one. Check 0 sends the pattern at
    // k_bscan_in + 196 and compares with the first expected block; check 25 has no next pattern
    // and sends k_bscan_last_in.
    uint32_t in = i + 1 < k_bscan_checks ? k_bscan_in + k_bscan_stride * (i + 1) : k_bscan_last_in;
    uint32_t expected = k_bscan_expected + k_bscan_stride * i;
    kt_w32(base + k_arg_expected, expected);
    kt_w32(base + k_arg_care, k_bscan_care);
    jtag_boundary_scan_check(out, in, k_jtag_write_mask, k_bscan_bits, k_bscan_extest, record,
                             expected, k_bscan_care, base);
  }
  // Brings the chain back from the boundary scan to its reset instruction before the board itself
  // is reset.
  jtag_tap_chain_reset(base);
  kt_call(k_fn_gfx_reset_board);
}

// ---- adapters -----------------------------------------------------------------------------

namespace {

// The registers hold the high word first, the struct the low word first.
jtag_insn insn_from(uint32_t hi, uint32_t mid, uint32_t lo, uint32_t length) {
  return {lo, mid, hi, length};
}

// The scan family's registers: r3-r6 buffers and length, r7-r9 the
// instruction, r10 its length, the chip record at r1 + 8.
struct scan_args {
  uint32_t out, in, mask, total;
  jtag_insn insn;
  uint32_t chip;
};

scan_args scan_from_regs() {
  const uint32_t* r = kt_ctx.r;
  return {r[3], r[4], r[5], r[6], insn_from(r[7], r[8], r[9], r[10]), kt_r32(r[1] + k_arg_chip)};
}

}  // namespace

void jtag_clock_abi() {
  uint32_t tdi = kt_ctx.r[3] & 1, tms = kt_ctx.r[4] & 1;
  // Leaves the guest routine's local bytes on the stack: TDI, TMS, the TMS line bit and TCK,
  // 0x01010440 when both inputs are 1. The address is r1 - 40, the distance k_last_tdo_slot uses,
  // so a data shift entered at the same r1 takes its first skipped bit from this word, whose low
  // bit is 0.
  kt_w32(kt_ctx.r[1] - k_clock_frame + 8, tdi << 24 | tms << 16 | (tms ? 0x400u : 0u) | k_tck);
  kt_ctx.r[3] = uint32_t(jtag_tap_clock(int(tdi), int(tms)));
}

void jtag_shift_ir_abi() {
  const uint32_t* r = kt_ctx.r;
  jtag_tap_shift_ir(insn_from(r[3], r[4], r[5], r[6]), r[7]);
}

void jtag_shift_dr_abi() {
  const uint32_t* r = kt_ctx.r;
  // Only the low byte of r7 counts as from_select.
  jtag_tap_shift_dr(r[3], r[4], r[5], r[6], int(r[7] & 0xFF), r[8], r[1]);
}

void jtag_scan_abi() {
  scan_args a = scan_from_regs();
  jtag_tap_scan(a.out, a.in, a.mask, a.total, a.insn, a.chip, kt_ctx.r[1]);
}

void jtag_scan_verify_abi() {
  scan_args a = scan_from_regs();
  uint32_t expected = kt_r32(kt_ctx.r[1] + k_arg_expected);
  kt_ctx.r[3] = uint32_t(
      jtag_tap_scan_verify(a.out, a.in, a.mask, a.total, a.insn, a.chip, expected, kt_ctx.r[1]));
}

void jtag_scan_check_abi() {
  scan_args a = scan_from_regs();
  uint32_t expected = kt_r32(kt_ctx.r[1] + k_arg_expected);
  uint32_t care = kt_r32(kt_ctx.r[1] + k_arg_care);
  jtag_boundary_scan_check(a.out, a.in, a.mask, a.total, a.insn, a.chip, expected, care, kt_ctx.r[1]);
}

// Rows whose native routine has another name.
#define KT_ROUTINE_OF_jtag_chain_reset KT_NATIVE(jtag_tap_chain_reset)
#define KT_ROUTINE_OF_jtag_forget_insn KT_NATIVE(jtag_tap_forget_insn)
#define KT_ROUTINE_OF_jtag_settle KT_NATIVE(jtag_tap_settle)
#define KT_ROUTINE_OF_jtag_modeword KT_NATIVE(jtag_asic_modeword)
#define KT_ROUTINE_OF_jtag_identify_chain KT_NATIVE(gfx_jtag_identify_chain)
#define KT_ROUTINE_OF_jtag_check_chip_ids KT_NATIVE(gfx_jtag_check_chip_ids)
WORLD_JTAG_ROUTINES(KT_ROUTINE_FORMS)

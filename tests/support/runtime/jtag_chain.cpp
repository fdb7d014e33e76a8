// The JTAG chain model: IEEE 1149.1 states, the chips' registers shifted in
// chain order, TDO set at the falling edge as a board's chain sets it.
#include "tests/support/runtime/jtag_chain.h"

#include <cstddef>
#include <iterator>

#include "game/world/jtag.h"
#include "runtime/devices/jtag.h"

namespace kt_test {

namespace {

enum : int {
  k_reset = 0, k_idle, k_select_dr, k_capture_dr, k_shift_dr, k_exit1_dr, k_pause_dr, k_exit2_dr,
  k_update_dr, k_select_ir, k_capture_ir, k_shift_ir, k_exit1_ir, k_pause_ir, k_exit2_ir, k_update_ir,
};

// Next state = k_next[2 x state + TMS].
constexpr int k_next[32] = {
    1, 0, 1, 2, 3, 9, 4, 5, 4, 5, 6, 8, 6, 7, 4, 8,
    1, 2, 10, 0, 11, 12, 11, 12, 13, 15, 13, 14, 11, 15, 1, 2,
};

constexpr uint64_t k_idcode = 3;
constexpr uint64_t k_modeword = 8;

// The data registers other than the mode word that chips with an
// identification register have, and their lengths.
struct data_register {
  uint64_t instruction;
  int length;
};
constexpr data_register k_data_registers[] = {{10, 25}, {15, 24}, {16, 9}};

int data_length(uint64_t instruction) {
  for (const data_register& d : k_data_registers) {
    if (d.instruction == instruction) return d.length;
  }
  return 0;
}

jtag_chain* g_active = nullptr;

void active_write(uint8_t byte) { g_active->write(byte); }
int active_tdo() { return g_active->tdo(); }
constexpr world_jtag_port k_model_port = {active_write, active_tdo};

// A ten-chip chain from TDO: three chips without identification, two of
// one code, one without, then four, as the rows of the ID check read them.
// The seventeen-chip chain's seven chips nearest TDO are the first seven.
constexpr jtag_model_chip k_head_chips[] = {
    {4, 0}, {4, 0}, {4, 0}, {5, 0x216C6057}, {5, 0x216C6057},
    {4, 0}, {5, 0x316C5057}, {5, 0x216C4057}, {5, 0x316C3057}, {5, 0x316C7057},
};
constexpr size_t k_tail_chips = 7;

void add_head(std::vector<jtag_model_chip>& chips) {
  chips.insert(chips.end(), std::begin(k_head_chips), std::end(k_head_chips));
}

void add_tail(std::vector<jtag_model_chip>& chips) {
  chips.insert(chips.end(), std::begin(k_head_chips), std::begin(k_head_chips) + k_tail_chips);
}

uint64_t all_ones(int length) { return length >= 64 ? ~uint64_t(0) : (uint64_t(1) << length) - 1; }

}  // namespace

jtag_chain::jtag_chain(int configuration) {
  if (configuration == 2) add_tail(chips);
  add_head(chips);
  reset_chips();
}

jtag_chain::~jtag_chain() {
  if (g_active == this) {
    world_jtag_set_port(nullptr);
    g_active = nullptr;
  }
}

void jtag_chain::install() {
  g_active = this;
  world_jtag_set_port(&k_model_port);
}

int jtag_chain::ir_total() const {
  int total = 0;
  for (const jtag_model_chip& c : chips) total += c.ir_length;
  return total;
}

int jtag_chain::chip_at_id_bit(int position) const {
  int bit = -3;
  for (size_t i = 0; i < chips.size(); i++) {
    if (bit == position && chips[i].idcode != 0) return int(i);
    bit += chips[i].idcode != 0 ? 32 : 1;
  }
  return -1;
}

void jtag_chain::reset_chips() {
  for (jtag_model_chip& c : chips) c.instruction = c.idcode != 0 ? k_idcode : all_ones(c.ir_length);
}

void jtag_chain::write(uint8_t byte) {
  int clock = byte & 0x40 ? 1 : 0;
  if (clock == clock_) return;
  clock_ = clock;
  if (clock) {
    rising(byte & 0x20 ? 1 : 0, byte & 0x04 ? 1 : 0);
  } else {
    falling();
  }
}

void jtag_chain::rising(int tdi, int tms) {
  edges.push_back({tdi, tms});
  switch (tap) {
    case k_reset: reset_chips(); break;
    case k_capture_dr:
      for (jtag_model_chip& c : chips) {
        if (c.idcode != 0 && c.instruction == k_idcode) {
          c.shift = c.idcode, c.shift_length = 32;
        } else if (c.idcode != 0 && c.instruction == k_modeword) {
          c.shift = c.mode_word, c.shift_length = 32;
        } else if (c.idcode != 0 && data_length(c.instruction) != 0) {
          c.shift = 0, c.shift_length = data_length(c.instruction);
        } else {
          c.shift = 0, c.shift_length = 1;
        }
      }
      break;
    case k_capture_ir:
      for (jtag_model_chip& c : chips) c.shift = 1, c.shift_length = c.ir_length;
      break;
    case k_shift_dr:
    case k_shift_ir: {
      int bit = tdi;
      for (size_t i = chips.size(); i-- > 0;) {
        jtag_model_chip& c = chips[i];
        int out = int(c.shift & 1);
        c.shift = c.shift >> 1 | uint64_t(bit) << (c.shift_length - 1);
        bit = out;
      }
      break;
    }
    default: break;
  }
  tap = k_next[2 * tap + tms];
}

void jtag_chain::falling() {
  switch (tap) {
    case k_shift_dr:
    case k_shift_ir: tdo_ = int(chips[0].shift & 1); break;
    case k_update_dr:
      for (size_t i = 0; i < chips.size(); i++) {
        jtag_model_chip& c = chips[i];
        if (c.idcode == 0) continue;
        if (c.instruction == k_modeword) {
          c.mode_word = uint32_t(c.shift);
        } else if (data_length(c.instruction) == 0) {
          continue;
        }
        updates.push_back({int(i), c.instruction, c.shift});
      }
      break;
    case k_update_ir:
      for (jtag_model_chip& c : chips) c.instruction = c.shift & all_ones(c.ir_length);
      break;
    default: break;
  }
}

}  // namespace kt_test

// ---- a stuck bit on the board's own chain ---------------------------------------------

namespace kt_test {

namespace {

jtag_stuck_bit* g_stuck = nullptr;

void stuck_write(uint8_t byte) { g_stuck->write(byte); }
int stuck_tdo() { return g_stuck->tdo(); }
constexpr world_jtag_port k_stuck_port = {stuck_write, stuck_tdo};

constexpr uint32_t k_test_ir_length = 5;

}  // namespace

jtag_stuck_bit::jtag_stuck_bit(uint32_t position, uint32_t ir_offset, uint32_t instruction, int bit,
                               int level)
    : position_(position), target_(position + uint32_t(bit)), ir_offset_(ir_offset),
      instruction_(instruction), level_(level) {}

void jtag_stuck_bit::hold_only_after(uint32_t instruction, int width, uint64_t value) {
  only_insn_ = instruction;
  only_mask_ = width >= 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1;
  only_value_ = value & only_mask_;
}

jtag_stuck_bit::~jtag_stuck_bit() {
  if (g_stuck == this) {
    world_jtag_set_port(nullptr);
    g_stuck = nullptr;
  }
}

void jtag_stuck_bit::install() {
  g_stuck = this;
  world_jtag_set_port(&k_stuck_port);
}

// Follows the controller as the chain does: states on the rising edge,
// data out and updates on the falling one.
void jtag_stuck_bit::write(uint8_t byte) {
  kt_jtag_write(byte);
  if (!(byte & 0x80)) {
    tap_ = k_reset;
    held_ = ~0u;
    return;
  }
  int clock = byte & 0x40 ? 1 : 0;
  if (clock == clock_) return;
  clock_ = clock;
  if (clock) {
    if (tap_ == k_reset) held_ = ~0u;
    if (tap_ == k_capture_ir) ir_bits_ = 0, ir_count_ = 0;
    if (tap_ == k_capture_dr) dr_index_ = 0, shifting_ = false, tdi_index_ = 0, shifted_in_ = 0;
    // A scan clocks one bit more than the chain holds (its first clock
    // reads the chain's first bit out), so the chip's bit b is the data-in
    // bit of clock position + 1 + b.
    if (tap_ == k_shift_dr) {
      uint32_t j = tdi_index_++;
      if (j > position_ && j <= position_ + 64 && (byte & 0x20)) {
        shifted_in_ |= uint64_t(1) << (j - position_ - 1);
      }
    }
    if (tap_ == k_shift_ir) {
      uint32_t j = ir_count_++;
      if (j >= ir_offset_ && j < ir_offset_ + k_test_ir_length && (byte & 0x20)) {
        ir_bits_ |= 1u << (j - ir_offset_);
      }
    }
    tap_ = k_next[2 * tap_ + (byte & 0x04 ? 1 : 0)];
    return;
  }
  if (tap_ == k_shift_dr) {
    if (shifting_) dr_index_++;
    shifting_ = true;
  }
  if (tap_ == k_update_ir) held_ = ir_bits_;
  if (tap_ == k_update_dr && held_ != ~0u) {
    updates.push_back({held_, shifted_in_});
    last_[held_ & 31] = shifted_in_;
  }
}

int jtag_stuck_bit::tdo() const {
  const bool holding = level_ >= 0 && (only_insn_ == ~0u || (last_[only_insn_ & 31] & only_mask_) == only_value_);
  if (holding && tap_ == k_shift_dr && shifting_ && dr_index_ == target_ && held_ == instruction_) return level_;
  return kt_jtag_tdo();
}

}  // namespace kt_test
